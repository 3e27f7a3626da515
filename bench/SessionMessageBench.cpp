// The headless cost of one posted bridge message to its evaluated answer:
// the simulated page posts, the dispatcher calls the service, the answer call
// is queued on the main queue and evaluated. Reports each message's median
// and p99, the process's resident memory after 100 and after 10,000
// messages, and the bytes written to storage per message. Console lines go to
// a sink that drops them, so the figures are the SDK's own.

#include "controller/WebViewController.hpp"
#include "platform/sim/SimPlatform.hpp"

#include <tavrin/Log.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrin {
namespace {

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long long bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return -1;
}

void postToAnswer(benchmark::State& state, const std::string& name) {
    setLogSink([](std::string_view) {});
    const auto root = std::filesystem::temp_directory_path() / ("tavrin-bench-" + std::to_string(getpid()));
    {
        auto device = sim::makeDevice(root);
        platform::install(device.platform);
        auto app = device.screens->setUpSingleWindowApp();
        auto controller = WebViewController::create(device.platform);
        auto screen = device.screens->makeScreen(controller);
        screen->view()->setFrame(device.screens->mainScreenBounds());
        auto container = device.screens->makeView();
        screen->view()->addSubview(container);
        controller->attach(screen, container);
        // No socket in the session data: the page stays up without a network.
        controller->payload =
            boost::json::object{{"isEncrypted", 0}, {"data", {{"action", "https://flow.example/"}}}};
        app->present(screen, false);
        device.mainLoop->runUntilIdle();
        auto page = device.webViews->lastWebView();

        std::vector<double> samples;
        samples.reserve(10000);
        long rssAt100 = 0, rssAtEnd = 0;
        long long writesBefore = 0, writesAfter = 0;
        for (auto _ : state) {
            samples.clear();
            for (int i = 1; i <= 10000; ++i) {
                const auto start = std::chrono::steady_clock::now();
                page->postMessage(name, nullptr);
                device.mainLoop->runUntilIdle();
                const auto end = std::chrono::steady_clock::now();
                samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
                page->forgetEvaluations();
                if (i == 100) {
                    rssAt100 = residentKiB();
                    writesBefore = bytesWritten();
                }
            }
            rssAtEnd = residentKiB();
            writesAfter = bytesWritten();
        }
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
        state.counters["rss_after_100_KiB"] = static_cast<double>(rssAt100);
        state.counters["rss_after_10000_KiB"] = static_cast<double>(rssAtEnd);
        state.counters["written_bytes_per_msg"] = static_cast<double>(writesAfter - writesBefore) / 9900.0;
        screen.reset();
        app.reset();
        controller.reset();
        device.dispatch->shutdown();
        platform::install(nullptr);
    }
    std::filesystem::remove_all(root);
    setLogSink({});
}

void BM_IsEventSupported(benchmark::State& state) { postToAnswer(state, "isEventSupported"); }
void BM_CheckBiometric(benchmark::State& state) { postToAnswer(state, "checkBiometric"); }

BENCHMARK(BM_IsEventSupported)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBiometric)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin
