/*
 * Gives the C interface test a simulated device driven by plain C calls. test_device_start builds
 * one World (a fresh temp directory, a simulated device with its root screen, a silent listener)
 * and installs its platform. Every screen, page, camera and queue call then reads that World, so
 * these run only between start and test_device_stop. Screen queries follow the chain presented
 * above the root, and page calls use the last web view made. Log lines are gathered under a mutex
 * into one list that outlives the World. Returned strings sit in World fields until the next call
 * of the same kind.
 */
#include "CTestSupport.h"
#include "SilentListener.hpp"

// Built in the tree and, by tests/consumer, against the installed SDK
// (TAVRIN_INSTALLED_SDK), so it uses the installed API only.
#ifdef TAVRIN_INSTALLED_SDK
#include <tavrin/sim/SimPlatform.hpp>
#else
#include "platform/sim/SimPlatform.hpp"
#endif
#include <tavrin/Log.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json/parse.hpp>


#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// mkdtemp replaces the XXXXXX in place with a unique name. On failure it throws, so constructing
// the World fails too.
std::filesystem::path makeTempDir() {
    std::string path = (std::filesystem::temp_directory_path() / "tavrin-c-XXXXXX").string();
    if (!mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
    return path;
}

// Members are built in declaration order, so dir exists before device is made inside it.
struct World {
    std::filesystem::path dir = makeTempDir();
    tavrin::sim::SimDevice device = tavrin::sim::makeDevice(dir);
    std::shared_ptr<tavrin::platform::Screen> root;
    std::string title;
    tavrin::test::SilentListener silent;
    std::string heldPush;
};

std::unique_ptr<World> world;

std::mutex logMutex;
std::vector<std::string> logLines;

// Prints before taking the lock. logLines is never cleared, so counts add up over the whole run.
void keepLine(std::string_view line) {
    std::cout << line << '\n';
    std::lock_guard lock(logMutex);
    logLines.emplace_back(line);
}

std::shared_ptr<tavrin::platform::Screen> top() {
    // The chain starts at the root, so back() is the root itself when nothing is presented.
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
    // Dispatch shuts down before the World is destroyed. The path is copied first because
    // world.reset() destroys dir.
    world->device.dispatch->shutdown();
    const auto dir = world->dir;
    world.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

int test_platform_installed(void) {
    try {
        tavrin::platform::current();
        return 1;
    } catch (const std::logic_error&) {
        // A logic_error from current() is read as no platform installed.
        return 0;
    }
}

void test_run_main(void) { world->device.mainLoop->runUntilIdle(); }

const char* test_held_session_push(void) {
    world->heldPush = R"({"payload":"{\"id\":\"kx_auth\",\"isEncrypted\":0,\"data\":{\"action\":)"
                      R"(\"https://flow.example/\",\"socket\":{\"url\":\"ws://127.0.0.1:)" +
                      std::to_string(world->silent.port()) + R"(\",\"requestId\":\"req-c\"}}}"})";
    return world->heldPush.c_str();
}

void test_advance_ms(int ms) { world->device.mainLoop->advance(std::chrono::milliseconds(ms)); }

int test_presented_count(void) {
    // Subtracts the root: a chain of root plus one session screen gives 1.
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

int test_page_post(const char* document_url, const char* name, const char* body_json) {
    auto page = world->device.webViews->lastWebView();
    if (!page) return 0;
    page->showDocument(document_url);
    // The body goes through boost::json::parse, which throws on text that is not JSON.
    const bool posted = page->postMessage(name, boost::json::parse(body_json));
    world->device.mainLoop->runUntilIdle();
    return posted ? 1 : 0;
}

int test_page_answer_count(void) {
    auto page = world->device.webViews->lastWebView();
    return page ? static_cast<int>(page->evaluated().size()) : 0;
}

int test_passkey_runs(void) { return static_cast<int>(world->device.authenticator->runs().size()); }

void test_log_keep(void) { tavrin::setLogSink(keepLine); }

int test_log_count(const char* text) {
    // A line logged while another thread (the realtime engine's) was in the
    // sink is delivered by that thread a moment later: setting the sink again
    // waits until every line logged so far is delivered.
    tavrin::setLogSink(keepLine);
    std::lock_guard lock(logMutex);
    int count = 0;
    // A line counts once, however often it holds the text.
    for (const auto& line : logLines) count += line.find(text) != std::string::npos;
    return count;
}

}  // extern "C"
