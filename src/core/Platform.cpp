/*
 * Keeps the one installed platform bundle behind a mutex, checks bundles for the services features
 * need, and reads typed values out of user defaults. install() validates through requirePlatform()
 * before taking the lock, so a bad bundle throws and leaves the previous one installed. current()
 * hands out a shared reference and throws until a bundle is installed.
 */
#include "core/PlatformRequirements.hpp"

#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/UserDefaults.hpp>

#include <mutex>
#include <stdexcept>
#include <string>

namespace tavrin::platform {
namespace {
std::mutex installMutex;
std::shared_ptr<const Platform> installed;
}  // namespace

void install(std::shared_ptr<const Platform> platform) {
    // Every feature needs these; a bundle without one is a host programming
    // error, reported here rather than as a crash in the first feature that runs.
    if (platform)
        requirePlatform(platform, "the SDK",
                        {PlatformService::mainQueue, PlatformService::dispatch, PlatformService::userDefaults,
                         PlatformService::deviceFacts, PlatformService::appBundle});
    // A null bundle skips the check and uninstalls, after which current() throws again.
    std::lock_guard lock(installMutex);
    installed = std::move(platform);
}

std::shared_ptr<const Platform> current() {
    std::lock_guard lock(installMutex);
    if (!installed) throw std::logic_error("TavrinVerify: no platform installed; call tavrin::platform::install first");
    return installed;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    // Only a string value is returned, as a copy; a missing key or a value of another kind gives
    // nothing.
    if (value && value->is_string()) return std::string(value->as_string());
    return std::nullopt;
}

std::optional<boost::json::object> UserDefaults::dictionary(const std::string& key) const {
    auto value = object(key);
    if (value && value->is_object()) return value->as_object();
    return std::nullopt;
}

}  // namespace tavrin::platform

namespace tavrin {

std::shared_ptr<const platform::Platform> requirePlatform(std::shared_ptr<const platform::Platform> platform,
                                                          std::string_view user,
                                                          std::initializer_list<PlatformService> needs) {
    const std::string prefix = "TavrinVerify: " + std::string(user) + " needs ";
    // A null bundle fails before any service is looked at.
    if (!platform) throw std::invalid_argument(prefix + "a platform bundle");
    // Needs are checked in the order given and the first missing one throws: a bundle without
    // dispatch, checked as install does, gives "TavrinVerify: the SDK needs the platform's
    // dispatch".
    for (const auto need : needs) {
        const char* name = nullptr;
        switch (need) {
            case PlatformService::mainQueue:
                if (!platform->mainQueue) name = "mainQueue";
                break;
            case PlatformService::dispatch:
                if (!platform->dispatch) name = "dispatch";
                break;
            case PlatformService::userDefaults:
                if (!platform->userDefaults) name = "userDefaults";
                break;
            case PlatformService::deviceFacts:
                if (!platform->deviceFacts) name = "deviceFacts";
                break;
            case PlatformService::appBundle:
                if (!platform->appBundle) name = "appBundle";
                break;
        }
        if (name) throw std::invalid_argument(prefix + "the platform's " + name);
    }
    // The bundle is passed back so a caller can check it and store it in one expression.
    return platform;
}

}  // namespace tavrin
