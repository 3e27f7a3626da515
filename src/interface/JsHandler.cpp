/*
 * Shared argument helpers for the bridge services. processArgs accepts only an object as the first
 * argument and returns a copy of it, and validateRequiredFields lists the keys that object lacks.
 * getDeviceInfo builds a new DeviceInfoService on the same platform for every call.
 */
#include "interface/JsHandler.hpp"

#include "core/PlatformRequirements.hpp"
#include "helper/DeviceInfoService.hpp"

namespace tavrin {

// Every device record reads the device facts and the stored device id.
JsHandler::JsHandler(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "JsHandler",
                                {PlatformService::deviceFacts, PlatformService::userDefaults})) {}

std::vector<std::string> JsHandler::validateRequiredFields(const boost::json::object& args,
                                                           const std::vector<std::string>& fieldKeys) {
    std::vector<std::string> missing;
    for (const auto& key : fieldKeys)
        if (!args.contains(key)) missing.push_back(key);
    return missing;
}

std::optional<boost::json::object> JsHandler::processArgs(const std::vector<boost::json::value>& args) {
    // Both [] and ["x"] give nothing, while [{"a":1}, 2] gives {"a":1} and ignores the later
    // elements.
    if (args.empty() || !args.front().is_object()) return std::nullopt;
    return args.front().get_object();
}

DeviceModel JsHandler::getDeviceInfo() { return DeviceInfoService(platform_).getDeviceInfo(); }

}  // namespace tavrin
