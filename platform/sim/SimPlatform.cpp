#include "platform/sim/SimPlatform.hpp"

namespace tavrin::sim {

SimDevice makeDevice(const std::filesystem::path& root) {
    SimDevice device;
    device.clock = std::make_shared<ManualClock>();
    device.mainLoop = std::make_shared<RunLoop>(device.clock);
    device.dispatch = std::make_shared<Dispatch>(4);
    device.userDefaults = std::make_shared<MemoryUserDefaults>();
    device.deviceFacts = std::make_shared<SimDeviceFacts>();
    device.appBundle = std::make_shared<SimAppBundle>(root);
    device.platform = std::make_shared<platform::Platform>();
    device.platform->mainQueue = device.mainLoop;
    device.platform->dispatch = device.dispatch;
    device.platform->userDefaults = device.userDefaults;
    device.platform->deviceFacts = device.deviceFacts;
    device.platform->appBundle = device.appBundle;
    return device;
}

}  // namespace tavrin::sim
