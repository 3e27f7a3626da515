#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/UserDefaults.hpp>

#include <mutex>
#include <stdexcept>

namespace tavrin::platform {
namespace {
std::mutex installMutex;
std::shared_ptr<const Platform> installed;
}  // namespace

void install(std::shared_ptr<const Platform> platform) {
    // Every feature needs these; a bundle without one is a host programming
    // error, reported here rather than as a crash in the first feature that runs.
    if (platform) {
        const char* missing = !platform->mainQueue      ? "mainQueue"
                              : !platform->dispatch     ? "dispatch"
                              : !platform->userDefaults ? "userDefaults"
                              : !platform->deviceFacts  ? "deviceFacts"
                              : !platform->appBundle    ? "appBundle"
                                                        : nullptr;
        if (missing)
            throw std::invalid_argument(std::string("TavrinVerify: the platform bundle has no ") + missing);
    }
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
    if (value && value->is_string()) return std::string(value->as_string());
    return std::nullopt;
}

std::optional<boost::json::object> UserDefaults::dictionary(const std::string& key) const {
    auto value = object(key);
    if (value && value->is_object()) return value->as_object();
    return std::nullopt;
}

}  // namespace tavrin::platform
