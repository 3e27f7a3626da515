#include "platform/linux/LinuxAppBundle.hpp"

#include "platform/linux/FileUserDefaults.hpp"

namespace tavrin::linux_ {

LinuxAppBundle::LinuxAppBundle(std::string bundleIdentifier, std::string shortVersionString)
    : bundleIdentifier_(std::move(bundleIdentifier)), shortVersion_(std::move(shortVersionString)) {}

std::filesystem::path LinuxAppBundle::dataDirectory() const {
    auto dir = appDataDirectory(bundleIdentifier_);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path LinuxAppBundle::documentsDirectory() const {
    auto dir = appDataDirectory(bundleIdentifier_) / "Documents";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tavrin::linux_
