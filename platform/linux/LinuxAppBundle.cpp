#include "platform/linux/LinuxAppBundle.hpp"

#include "platform/linux/FileUserDefaults.hpp"

namespace tavrin::linux_ {

LinuxAppBundle::LinuxAppBundle(std::string bundleIdentifier, std::string shortVersionString)
    : bundleIdentifier_(std::move(bundleIdentifier)), shortVersion_(std::move(shortVersionString)) {}

std::filesystem::path LinuxAppBundle::dataDirectory() const {
    auto dir = appDataDirectory(bundleIdentifier_);
    // A folder that cannot be made shows as an error where a file is written.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::filesystem::path LinuxAppBundle::documentsDirectory() const {
    auto dir = appDataDirectory(bundleIdentifier_) / "Documents";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace tavrin::linux_
