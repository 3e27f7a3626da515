#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/DeviceFacts.hpp>

#include <filesystem>

namespace tavrin::linux_ {

/// Device facts from the OS: the DMI product name, /etc/os-release and
/// uname. The vendor identifier is the machine id keyed with the vendor part
/// of the host's bundle identifier (HMAC-SHA-256), written as an upper-case
/// UUID: stable per machine and vendor, and it never reveals the machine id.
class TAVRIN_API LinuxDeviceFacts final : public platform::DeviceFacts {
public:
    struct Sources {
        std::filesystem::path osRelease = "/etc/os-release";
        std::filesystem::path productName = "/sys/class/dmi/id/product_name";
        std::filesystem::path machineId = "/etc/machine-id";
        std::filesystem::path fallbackMachineId = "/var/lib/dbus/machine-id";
        /// Read only when `osRelease` does not exist.
        std::filesystem::path fallbackOsRelease = "/usr/lib/os-release";
    };

    explicit LinuxDeviceFacts(std::string bundleIdentifier);
    LinuxDeviceFacts(std::string bundleIdentifier, Sources sources);

    std::string model() const override;
    std::string systemName() const override;
    std::string systemVersion() const override;
    std::optional<std::string> identifierForVendor() const override;

    /// "com.example.wallet" → "com.example": what apps of one vendor share.
    static std::string vendorOf(const std::string& bundleIdentifier);

private:
    std::optional<std::string> osRelease(const std::string& key) const;

    std::string bundleIdentifier_;
    Sources sources_;
};

}  // namespace tavrin::linux_
