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
