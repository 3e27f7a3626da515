// The headless cost of one posted bridge message to its evaluated answer:
// the simulated page posts, the dispatcher calls the service, the answer call
// is queued on the main queue and evaluated. Beside it, in alternating
// rounds of the same run, a bare handler on another simulated web view that
// queues the same answer call on the main queue at once. Reports p50 and p99
// of both and their ratio, the process's resident memory after 100 and after
// 10,000 messages, and the bytes written to storage per message. Console
// lines go to a sink that drops them, so the figures are the SDK's own.

#include "BenchSupport.hpp"
#include "HeldSession.hpp"

#include "controller/WebViewController.hpp"
#include "platform/sim/SimPlatform.hpp"

#include <tavrin/Log.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// The bare peer: one handler that queues a fixed answer call.
class BareHandler final : public platform::ScriptMessageHandler {
public:
    BareHandler(std::shared_ptr<platform::MainQueue> queue, std::string answer)
        : queue_(std::move(queue)), answer_(std::move(answer)) {}
    void didReceiveScriptMessage(const platform::ScriptMessage&) override {
        queue_->async([page = page, answer = answer_] {
            if (auto view = page.lock()) view->evaluateJavaScript(answer, nullptr);
        });
    }
    std::weak_ptr<platform::WebView> page;

private:
    std::shared_ptr<platform::MainQueue> queue_;
    std::string answer_;
};

void measure(benchmark::State& state, const std::string& name) {
    // The whole run's messages (resident memory is read after 100 and after
    // all), then rounds of each side.
    const int messages = bench::scaled(10000, 200);
    const int rounds = bench::scaled(10, 2), perRound = bench::scaled(1000, 20);
    setLogSink([](std::string_view) {});
    const auto root = std::filesystem::temp_directory_path() / ("tavrin-bench-" + std::to_string(getpid()));
    {
        auto device = sim::makeDevice(root);
        platform::install(device.platform);
        auto app = device.screens->setUpSingleWindowApp();
        auto controller = bench::HeldSession::make(device.platform);
        auto screen = device.screens->makeScreen(controller);
        screen->view()->setFrame(device.screens->mainScreenBounds());
        auto container = device.screens->makeView();
        screen->view()->addSubview(container);
        controller->attach(screen, container);
        // A whole session's data; its realtime endpoint is never reached.
        controller->payload = boost::json::object{
            {"isEncrypted", 0},
            {"data",
             {{"action", "https://flow.example/"},
              {"socket", {{"url", "https://realtime.invalid"}, {"requestId", "bench"}}}}}};
        app->present(screen, false);
        device.mainLoop->runUntilIdle();
        auto page = device.webViews->lastWebView();
        if (!page) throw std::runtime_error("the session screen made no web view");
        // The bootstrap stops before its load: the page stands for the flow's
        // document, whose origin the session trusts.
        page->showDocument("https://flow.example/");

        // One message gives the exact answer call the bare handler sends.
        page->postMessage(name, nullptr);
        device.mainLoop->runUntilIdle();
        if (page->evaluated().empty()) throw std::runtime_error("the session screen sent no answer");
        if (page->evaluated().front().rfind("iosCallback(\"" + name + "\"", 0) != 0)
            throw std::runtime_error("the session screen's answer is not one for " + name + ": " +
                                     page->evaluated().front());
        auto handler = std::make_shared<BareHandler>(device.mainLoop, page->evaluated().front());
        page->forgetEvaluations();
        auto configuration = device.webViews->makeConfiguration();
        configuration->addScriptMessageHandler(handler, name);
        auto bare = std::dynamic_pointer_cast<sim::SimWebView>(
            device.webViews->makeWebView(device.screens->mainScreenBounds(), configuration));
        handler->page = bare;

        auto once = [&](sim::SimWebView& view) {
            const auto start = std::chrono::steady_clock::now();
            view.postMessage(name, nullptr);
            device.mainLoop->runUntilIdle();
            const auto end = std::chrono::steady_clock::now();
            if (view.evaluated().size() != 1) throw std::runtime_error("a message did not get exactly one answer");
            view.forgetEvaluations();
            return std::chrono::duration<double, std::micro>(end - start).count();
        };

        std::vector<double> sdk, peer;
        long rssAt100 = 0, rssAtEnd = 0;
        long long writesBefore = 0, writesAfter = 0;
        for (auto _ : state) {
            for (int i = 1; i <= messages; ++i) {
                once(*page);
                if (i == 100) {
                    rssAt100 = residentKiB();
                    writesBefore = bytesWritten();
                }
            }
            rssAtEnd = residentKiB();
            writesAfter = bytesWritten();
            // Rounds of the two alternate, each going first in every other round.
            for (int round = 0; round < rounds; ++round) {
                for (int kind = 0; kind < 2; ++kind) {
                    const bool isSdk = (kind == 0) == (round % 2 == 0);
                    for (int i = 0; i < perRound; ++i) (isSdk ? sdk : peer).push_back(once(isSdk ? *page : *bare));
                }
            }
        }
        state.counters["sdk_p50_us"] = bench::percentile(sdk, 0.5);
        state.counters["sdk_p99_us"] = bench::percentile(sdk, 0.99);
        state.counters["bare_p50_us"] = bench::percentile(peer, 0.5);
        state.counters["bare_p99_us"] = bench::percentile(peer, 0.99);
        state.counters["sdk_per_bare"] = bench::percentile(sdk, 0.5) / bench::percentile(peer, 0.5);
        state.counters["rss_after_100_KiB"] = static_cast<double>(rssAt100);
        state.counters["rss_after_10000_KiB"] = static_cast<double>(rssAtEnd);
        state.counters["written_bytes_per_msg"] =
            static_cast<double>(writesAfter - writesBefore) / static_cast<double>(messages - 100);
        bare.reset();
        screen.reset();
        app.reset();
        controller.reset();
        device.dispatch->shutdown();
        platform::install(nullptr);
        device.screens->closeApp();
    }
    std::filesystem::remove_all(root);
    setLogSink({});
}

void postToAnswer(benchmark::State& state, const std::string& name) {
    try {
        measure(state, name);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_IsEventSupported(benchmark::State& state) { postToAnswer(state, "isEventSupported"); }
void BM_CheckBiometric(benchmark::State& state) { postToAnswer(state, "checkBiometric"); }

BENCHMARK(BM_IsEventSupported)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBiometric)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin
