/*
 * Builds the device record from the platform's device facts and a persistent id kept in user
 * defaults. Once an id is stored it is returned as is. Only a call that finds no stored id
 * generates a random UUID, uppercases it and saves it, all under a process-wide mutex so that
 * racing callers cannot store different ids.
 */
#include "helper/DeviceInfoService.hpp"

#include "core/PlatformRequirements.hpp"

#include <tavrin/platform/DeviceFacts.hpp>
#include <tavrin/platform/UserDefaults.hpp>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tavrin {
namespace {
constexpr const char* kDeviceIdKey = "device_id";
// There is one lock for every instance, because JsHandler::getDeviceInfo builds a fresh service on
// each call.
std::mutex deviceIdMutex;
}  // namespace

DeviceInfoService::DeviceInfoService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "DeviceInfoService",
                                {PlatformService::deviceFacts, PlatformService::userDefaults})) {}

DeviceModel DeviceInfoService::getDeviceInfo() {
    const auto& facts = *platform_->deviceFacts;
    const std::string model = facts.model();
    const std::string version = facts.systemVersion();
    const std::string name = facts.systemName();
    const std::string id = getOrCreateDeviceId();
    DeviceModel device;
    device.model = model;
    device.isPhysicalDevice = isPhysicalDevice();
    device.osVersion = name + " " + version;
    device.id = id;
    device.platform = "ios";
    return device;
}

std::string DeviceInfoService::getOrCreateDeviceId() {
    auto& defaults = *platform_->userDefaults;
    // The lock is held across read, generate and store, so a second caller waits and then reads
    // the id the first caller stored.
    std::lock_guard lock(deviceIdMutex);
    if (auto stored = defaults.string(kDeviceIdKey)) return *stored;
    std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
    // The generator prints lowercase hex; uppercasing changes only the letters and leaves the
    // digits and dashes as they are.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
    defaults.set(boost::json::string(id), kDeviceIdKey);
    return id;
}

}  // namespace tavrin
