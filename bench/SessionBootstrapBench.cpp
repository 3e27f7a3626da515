// The session bootstrap on the simulated device, against the npm socket.io
// server on loopback (which also answers the status reports, as the backend
// does on the channel's host): from the push entry to the flow page's load
// request on the simulated web view. Beside it, in the same run and on the
// same main loop, its two network parts: our channel's connect to its first
// event, and one status report POST through the curl client until its
// completion reaches the main loop. Rounds go through every order of the
// three, so each follows each other as often. Reports p50 and p90 of each,
// the sum of the parts' p50s and how far the bootstrap is from it. Console
// lines go to a sink that drops them, so the figures are the SDK's own.

#include "BenchSupport.hpp"

#include "api/ApiService.hpp"
#include "enums/ConnectionStatus.hpp"
#include "platform/linux/CurlHttpClient.hpp"
#include "platform/sim/SimPlatform.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"
#include "realtime/WebSocketService.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/TavrinVerifyApp.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono;
using namespace tavrin::bench;

constexpr const char* kRequestId = "bench";
constexpr const char* kFlow = "https://flow.example/start";

class Host final : public TavrinVerifyService {
public:
    void onResultWithReqId(const std::string&, const std::string&) override {}
    void onErrorWithError(const std::string& error) override { failure = "error " + error; }
    void onClosedWithReason(const std::string& reason) override { failure = "closed " + reason; }
    std::string failure;
};

struct Bench {
    sim::SimDevice& device;
    std::shared_ptr<TavrinVerifyApp> app;
    std::shared_ptr<platform::Screen> root;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::string url;

    template <class Done>
    void waitFor(Done done, const char* what) {
        if (!device.mainLoop->runUntil(done, seconds(10))) throw std::runtime_error(std::string("no ") + what);
    }

    // Push entry to the load request, then the session is closed and its
    // screen dismissed, outside the time.
    nanoseconds bootstrap() {
        const boost::json::object payload{
            {"id", "kx_auth"},
            {"isEncrypted", 0},
            {"data", {{"action", kFlow}, {"socket", {{"url", url}, {"requestId", kRequestId}}}}}};
        const boost::json::object push{{"payload", boost::json::serialize(payload)}};
        const auto before = device.webViews->lastWebView();
        const auto start = steady_clock::now();
        app->onPushReceived(push, host, std::nullopt);
        waitFor(
            [&] {
                auto page = device.webViews->lastWebView();
                return page != before && page && !page->loads().empty();
            },
            "load request");
        const auto elapsed = steady_clock::now() - start;
        if (!host->failure.empty()) throw std::runtime_error("bootstrap: " + host->failure);
        WebSocketService({}, device.platform).dispose();
        root->dismiss(false, nullptr);
        device.mainLoop->runUntilIdle();
        return duration_cast<nanoseconds>(elapsed);
    }

    // The channel's own options, so the part costs what it costs in the bootstrap.
    nanoseconds connectToFirstEvent() {
        bool received = false;
        const auto start = steady_clock::now();
        auto manager = SocketManager::make(
            url, {.log = true, .compress = true, .extraHeaders = {{"chatcode", kRequestId}}, .reconnects = false},
            device.mainLoop);
        manager->defaultSocket()->on(kRequestId, [&](const auto&, auto) { received = true; });
        manager->connect();
        waitFor([&] { return received; }, "first event");
        const auto elapsed = steady_clock::now() - start;
        manager->disconnect();
        return duration_cast<nanoseconds>(elapsed);
    }

    // The completion comes on the HTTP queue; the bootstrap goes on from
    // there on the main queue, and so does this.
    nanoseconds statusPost() {
        bool done = false;
        const auto start = steady_clock::now();
        ApiService(device.platform)
            .sendConnectionStatus(ConnectionStatus::started, url, std::string(kRequestId), 0,
                                  [loop = device.mainLoop, &done](bool) { loop->async([&done] { done = true; }); });
        waitFor([&] { return done; }, "status answer");
        return duration_cast<nanoseconds>(steady_clock::now() - start);
    }
};

void BM_SessionBootstrap(benchmark::State& state) {
    setLogSink([](std::string_view) {});
    const auto dir = std::filesystem::temp_directory_path() / ("tavrin-bench-bootstrap-" + std::to_string(getpid()));
    try {
        NodeChild server({"socketio-server.js", R"({"onConnect":[{"action":"emit","items":[{"status":"ready"}]}]})"});
        const auto listening = server.readLine();
        if (listening.rfind("LISTENING ", 0) != 0) throw std::runtime_error("server: " + listening);

        auto device = sim::makeDevice(dir);
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(device.dispatch->makeSerial("http"));
        platform::install(device.platform);
        Bench bench{device, TavrinVerifyApp::create(device.platform), device.screens->setUpSingleWindowApp()};
        bench.url = "http://127.0.0.1:" + listening.substr(10);
        device.mainLoop->runUntilIdle();

        enum Part { kBootstrap, kConnect, kPost };
        // A status report leaves no connection behind; the other two wait
        // until the server has seen theirs go.
        auto run = [&](Part part) {
            switch (part) {
            case kBootstrap: {
                const auto elapsed = bench.bootstrap();
                waitForDisconnect(server);
                return elapsed;
            }
            case kConnect: {
                const auto elapsed = bench.connectToFirstEvent();
                waitForDisconnect(server);
                return elapsed;
            }
            case kPost:
                return bench.statusPost();
            }
            return nanoseconds(0);
        };
        for (int i = 0; i < scaled(10, 1); ++i)
            for (auto part : {kBootstrap, kConnect, kPost}) run(part);

        std::array<std::vector<double>, 3> samples;
        std::array<Part, 3> order{kBootstrap, kConnect, kPost};
        for (auto _ : state) {
            std::next_permutation(order.begin(), order.end());
            for (auto part : order) {
                const auto elapsed = run(part);
                samples[part].push_back(duration<double, std::micro>(elapsed).count());
                if (part == kBootstrap) state.SetIterationTime(duration<double>(elapsed).count());
            }
        }
        const double bootstrap = percentile(samples[kBootstrap], 0.5);
        const double sum = percentile(samples[kConnect], 0.5) + percentile(samples[kPost], 0.5);
        state.counters["bootstrap_p50_us"] = bootstrap;
        state.counters["connect_p50_us"] = percentile(samples[kConnect], 0.5);
        state.counters["post_p50_us"] = percentile(samples[kPost], 0.5);
        state.counters["parts_sum_p50_us"] = sum;
        state.counters["bootstrap_p90_us"] = percentile(samples[kBootstrap], 0.9);
        state.counters["connect_p90_us"] = percentile(samples[kConnect], 0.9);
        state.counters["post_p90_us"] = percentile(samples[kPost], 0.9);
        state.counters["bootstrap_per_parts_sum"] = bootstrap / sum;
        state.counters["bootstrap_minus_sum_us"] = bootstrap - sum;

        bench.app.reset();
        bench.root.reset();
        device.dispatch->shutdown();
        platform::install(nullptr);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    std::filesystem::remove_all(dir);
    setLogSink({});
}
BENCHMARK(BM_SessionBootstrap)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(scaled(150, 3));

}  // namespace
}  // namespace tavrin
