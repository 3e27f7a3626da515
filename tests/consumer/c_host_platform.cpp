/*
 * Gives the C host a simulated device behind plain C calls, all sharing one Device held in
 * current, so the start call must come first. Start builds the Device in a temp folder named after
 * the process id and installs its platform. The other calls drain its main queue, walk the user
 * out of the top screen with its exit control and the "OK" alert, and finally shut dispatch down
 * and remove the folder.
 */
#include "c_host_platform.h"

#include <tavrin/platform/Platform.hpp>
#include <tavrin/sim/SimPlatform.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Device {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tavrin-consumer-c-" + std::to_string(getpid()));
    tavrin::sim::SimDevice device = tavrin::sim::makeDevice(root);
    std::shared_ptr<tavrin::platform::Screen> windowRoot;
};

std::unique_ptr<Device> current;

}  // namespace

extern "C" {

void host_platform_start(void) {
    current = std::make_unique<Device>();
    current->windowRoot = current->device.screens->setUpSingleWindowApp();
    tavrin::platform::install(current->device.platform);
}

void host_platform_run(void) { current->device.mainLoop->runUntilIdle(); }

int host_platform_user_leaves_session(void) {
    auto top = tavrin::sim::SimScreens::presentedChain(current->windowRoot).back();
    // Returns 0 without pressing anything when only the window root is shown or when the top
    // screen has no exit control.
    if (top == current->windowRoot || !current->device.screens->pressExitControl(top)) return 0;
    current->device.mainLoop->runUntilIdle();
    const bool confirmed = current->device.screens->tapAlertAction("OK");
    current->device.mainLoop->runUntilIdle();
    return confirmed ? 1 : 0;
}

void host_platform_stop(void) {
    current->device.dispatch->shutdown();
    std::error_code ignored;
    // The folder is removed before current.reset() because its path is read from the Device, and
    // removal errors are ignored.
    std::filesystem::remove_all(current->root, ignored);
    current.reset();
}

}  // extern "C"
