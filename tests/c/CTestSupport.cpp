#include "CTestSupport.h"

#include "support/TestSupport.hpp"

#include <memory>
#include <optional>
#include <string>

namespace {

struct World {
    tavrin::test::TempDir dir;
    tavrin::sim::SimDevice device = tavrin::sim::makeDevice(dir.path());
    std::shared_ptr<tavrin::platform::Screen> root;
    std::string title;
};

std::unique_ptr<World> world;

std::shared_ptr<tavrin::platform::Screen> top() {
    return tavrin::sim::SimScreens::presentedChain(world->root).back();
}

}  // namespace

extern "C" {

void test_device_start(void) {
    world = std::make_unique<World>();
    world->root = world->device.screens->setUpSingleWindowApp();
    tavrin::platform::install(world->device.platform);
}

void test_device_stop(void) {
    world->device.dispatch->shutdown();
    world.reset();
}

int test_platform_installed(void) {
    try {
        tavrin::platform::current();
        return 1;
    } catch (const std::logic_error&) {
        return 0;
    }
}

void test_run_main(void) { world->device.mainLoop->runUntilIdle(); }

void test_advance_ms(int ms) { world->device.mainLoop->advance(std::chrono::milliseconds(ms)); }

int test_presented_count(void) {
    return static_cast<int>(tavrin::sim::SimScreens::presentedChain(world->root).size()) - 1;
}

const char* test_top_title(void) {
    world->title = top()->title();
    return world->title.c_str();
}

int test_press_exit_on_top(void) { return world->device.screens->pressExitControl(top()) ? 1 : 0; }

int test_tap_alert(const char* title) {
    const bool tapped = world->device.screens->tapAlertAction(title);
    world->device.mainLoop->runUntilIdle();
    return tapped ? 1 : 0;
}

void test_show_qr_code(const char* text) {
    auto camera = world->device.camera;
    for (const auto& session : camera->sessions())
        world->device.mainLoop->runUntil([&] { return session->isRunning(); });
    camera->showQRCodes({text});
}

}  // extern "C"
