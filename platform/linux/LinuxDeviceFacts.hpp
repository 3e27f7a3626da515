#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/DeviceFacts.hpp>

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::linux_ {

/// Device facts from the OS: the DMI product name, /etc/os-release and
/// uname. The vendor identifier is HMAC-SHA-256 over the vendor part of the
/// host's bundle identifier, keyed with 32 random bytes kept once per user
/// (`vendor-secret` in userSdkDirectory(), shared by every host app of the
/// user), written as an upper-case UUID (version 8): as on a phone, one per
/// vendor across that vendor's apps, stable across runs, and no one who
/// cannot read that file can compute it. Where the user has none yet, the
/// secret this app's earlier release kept in its own data folder becomes the
/// user's (the app keeps its identifier), else a fresh one is made; either
/// is written 0600 and linked to the name, under a lock file beside it
/// where the file system gives locks. The file is read without following a
/// link; one that others may read is made private and kept. One that is not
/// this user's 32-byte regular file is replaced by a fresh secret under the
/// lock, with a console line (the identifier changes once); a link there is
/// left alone, and there is then no vendor identifier.
class TAVRIN_API LinuxDeviceFacts final : public platform::DeviceFacts {
public:
    struct Sources {
        std::filesystem::path osRelease = "/etc/os-release";
        std::filesystem::path productName = "/sys/class/dmi/id/product_name";
        /// Read only when `osRelease` does not exist.
        std::filesystem::path fallbackOsRelease = "/usr/lib/os-release";
        /// The secret file; empty: "vendor-secret" in the user's SDK folder
        /// (userSdkDirectory()).
        std::filesystem::path vendorSecret;
    };

    explicit LinuxDeviceFacts(std::string bundleIdentifier);
    LinuxDeviceFacts(std::string bundleIdentifier, Sources sources);

    std::string model() const override;
    std::string systemName() const override;
    std::string systemVersion() const override;
    std::optional<std::string> identifierForVendor() const override;

    /// "com.example.wallet" → "com.example": what apps of one vendor share.
    static std::string vendorOf(const std::string& bundleIdentifier);

    /// Where the secret file is: `Sources::vendorSecret`, or its default.
    std::filesystem::path vendorSecretFile() const;

private:
    std::optional<std::string> osRelease(const std::string& key) const;

    std::string bundleIdentifier_;
    Sources sources_;
    mutable std::mutex mutex_;
    /// The secret once read or made; read at most once per object.
    mutable std::optional<std::array<unsigned char, 32>> secret_;
};

}  // namespace tavrin::linux_
