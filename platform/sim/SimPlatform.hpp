#pragma once

#include "platform/sim/SimCore.hpp"

#include <tavrin/Clock.hpp>
#include <tavrin/Dispatch.hpp>
#include <tavrin/RunLoop.hpp>
#include <tavrin/platform/Platform.hpp>

#include <filesystem>
#include <memory>

namespace tavrin::sim {

/// A whole simulated device: a main run loop on a manual clock, a background
/// pool, and the simulated services, each reachable by its concrete type so
/// a test can script it. `platform` refers to the same objects; features add
/// their own simulated services to it before it is installed.
struct SimDevice {
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RunLoop> mainLoop;
    std::shared_ptr<Dispatch> dispatch;
    std::shared_ptr<MemoryUserDefaults> userDefaults;
    std::shared_ptr<SimDeviceFacts> deviceFacts;
    std::shared_ptr<SimAppBundle> appBundle;
    std::shared_ptr<platform::Platform> platform;
};

/// `root` holds the app's folders (documents, data).
SimDevice makeDevice(const std::filesystem::path& root);

}  // namespace tavrin::sim
