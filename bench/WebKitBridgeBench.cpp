// The page-side round trip of a bridge message on WebKitGTK: the page posts
// "isEventSupported", the session screen's dispatcher answers, and the page
// times the answer call's arrival with its own clock. Beside it, in the same
// process and run, a bare WebKitGTK page posts to a C handler that evaluates
// the same answer call at once. Both pages come from a local server with
// COOP/COEP headers, so the page is cross-origin isolated and its clock
// resolves microseconds. Rounds of the two alternate, so drift in the
// machine's load touches both, each kind going first in every other round.
// Reports p50 and p99 of each, their ratios, and messages per second,
// sequential and with 8 messages in flight; besides the pooled
// ratios, the median of each round's own ratio, and per message the CPU time
// and wake-ups of the main thread and of the web processes and the main
// thread's time waiting for a CPU (/proc schedstat), which show where the time
// goes and how loaded the machine was. Console lines go to a sink that drops them,
// so the figures are the bridge's own.
//
// Needs a display: run it as `xvfb-run -a bench_WebKitBridgeBench`, from any
// folder (website data and settings live in a temporary folder).

#include "controller/WebViewController.hpp"
#include "gtk/GtkTestSupport.hpp"
#include "gtk/LocalServer.hpp"
#include "platform/gtk/GtkPlatform.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/gtk/WebKitWebViews.hpp"
#include "platform/sim/SimCore.hpp"

#include <tavrin/Log.hpp>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// `post` is the page's way to send one message; every answer call settles the
// oldest message waiting (answers come in order).
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body><p id="state">ready</p><script>
  window.pending = [];
  window.iosCallback = function (name, value) { const settle = window.pending.shift(); if (settle) settle(); };
  window.runBench = async function (post, count, inFlight) {
    const latencies = [];
    let sent = 0;
    const one = () => new Promise(resolve => {
      const start = performance.now();
      window.pending.push(() => { latencies.push(performance.now() - start); resolve(); });
      post();
    });
    const lane = async () => { while (sent < count) { ++sent; await one(); } };
    const start = performance.now();
    await Promise.all(Array.from({length: inFlight}, lane));
    const elapsed = performance.now() - start;
    let resolution = Infinity;
    for (let i = 0, last = performance.now(); i < 100000 && resolution === Infinity; ++i) {
      const now = performance.now();
      if (now > last) resolution = now - last;
    }
    return {latencies, elapsed, isolated: self.crossOriginIsolated, resolution};
  };
  window.start = function (kind, count, inFlight, withObject) {
    window.result = undefined;
    const body = withObject ? {event: 'isEventSupported', details: {id: 7, tags: ['a', 'b'], note: 'text'}} : null;
    const post = kind === 'sdk'
      ? () => window.webkit.messageHandlers.isEventSupported.postMessage(body)
      : () => window.webkit.messageHandlers.bare.postMessage(body);
    runBench(post, count, inFlight).then(r => { window.result = JSON.stringify(r); });
    return true;
  };
</script></body></html>)";

/// What the scheduler counted for a set of threads (/proc/.../schedstat):
/// time on a CPU, time ready but waiting for one, and times it was put on one.
struct SchedStat {
    double runUs = 0;
    double waitUs = 0;
    double runs = 0;

    SchedStat& operator+=(const SchedStat& o) {
        runUs += o.runUs, waitUs += o.waitUs, runs += o.runs;
        return *this;
    }
    SchedStat operator-(const SchedStat& o) const { return {runUs - o.runUs, waitUs - o.waitUs, runs - o.runs}; }
};

SchedStat readSchedStat(const std::filesystem::path& file) {
    std::ifstream in(file);
    unsigned long long run = 0, wait = 0, slices = 0;
    in >> run >> wait >> slices;
    return {static_cast<double>(run) / 1000.0, static_cast<double>(wait) / 1000.0, static_cast<double>(slices)};
}

/// The parent of `pid` and its command name, from /proc/<pid>/stat.
std::pair<pid_t, std::string> parentAndName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) return {0, {}};
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return {parent, line.substr(open + 1, close - open - 1)};
}

/// The engine's web processes below this one (the sandbox puts bwrap between).
std::vector<pid_t> webProcesses() {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (parentAndName(pid).second.rfind("WebKitWebProces", 0) != 0) continue;
        for (pid_t at = parentAndName(pid).first; at > 1; at = parentAndName(at).first)
            if (at == getpid()) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

/// Every thread of `pids`, summed.
SchedStat processesStat(const std::vector<pid_t>& pids) {
    SchedStat sum;
    for (pid_t pid : pids) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            sum += readSchedStat(task.path() / "schedstat");
    }
    return sum;
}

/// This process's main thread (the GLib main loop: GTK, the engine's UI side, the SDK).
SchedStat mainThreadStat() {
    static const pid_t main = gettid();
    return readSchedStat("/proc/self/task/" + std::to_string(main) + "/schedstat");
}

struct Batch {
    std::vector<double> latenciesUs;
    double elapsedMs = 0;
    bool isolated = false;
    double resolutionUs = 0;
    SchedStat mainThread;
    SchedStat web;
};

/// One evaluation with a text result, as each page kind offers it.
using Evaluate = std::function<void(const std::string& script, std::function<void(std::optional<std::string>)>)>;

/// Starts a batch in the page and waits for its result, asking every 50 ms.
Batch runBatch(const Evaluate& evaluate, const std::string& kind, int count, int inFlight, bool withObject = false) {
    static const auto web = webProcesses();
    const auto mainBefore = mainThreadStat();
    const auto webBefore = processesStat(web);
    bool started = false;
    evaluate("start('" + kind + "', " + std::to_string(count) + ", " + std::to_string(inFlight) + ", " +
                 (withObject ? "true" : "false") + ")",
             [&](std::optional<std::string>) { started = true; });
    if (!test::iterateUntil([&] { return started; }, 30s)) throw std::runtime_error("the page did not start");
    std::optional<std::string> result;
    bool asking = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!result && std::chrono::steady_clock::now() < deadline) {
        test::iterateFor(50ms);
        if (asking) continue;
        asking = true;
        evaluate("window.result", [&](std::optional<std::string> text) {
            asking = false;
            if (text && !text->empty()) result = text;
        });
    }
    test::iterateUntil([&] { return !asking; }, 10s);
    if (!result) throw std::runtime_error("the page did not finish its batch");
    const auto mainAfter = mainThreadStat();
    const auto webAfter = processesStat(web);
    const auto value = json::parse(*result).as_object();
    Batch out;
    for (const auto& ms : value.at("latencies").as_array()) out.latenciesUs.push_back(ms.to_number<double>() * 1000.0);
    out.elapsedMs = value.at("elapsed").to_number<double>();
    out.isolated = value.at("isolated").as_bool();
    out.resolutionUs = value.at("resolution").is_number() ? value.at("resolution").to_number<double>() * 1000.0 : -1;
    out.mainThread = mainAfter - mainBefore;
    out.web = webAfter - webBefore;
    return out;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

/// Both pages, loaded and ready, for the whole program.
class Pages {
public:
    static Pages& shared() {
        static Pages pages;
        return pages;
    }

    Evaluate sdk() {
        return [this](const std::string& script, std::function<void(std::optional<std::string>)> done) {
            controller_->webView()->evaluateJavaScript(
                script, [done](const std::optional<std::string>& text, const std::optional<Error>&) { done(text); });
        };
    }
    Evaluate bare() {
        return [this](const std::string& script, std::function<void(std::optional<std::string>)> done) {
            auto* box = new std::function<void(std::optional<std::string>)>(std::move(done));
            webkit_web_view_evaluate_javascript(
                bare_, script.c_str(), -1, nullptr, nullptr, nullptr,
                +[](GObject* view, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
                        static_cast<std::function<void(std::optional<std::string>)>*>(data));
                    std::optional<std::string> text;
                    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                        if (jsc_value_is_string(value)) {
                            char* s = jsc_value_to_string(value);
                            text = s;
                            g_free(s);
                        }
                        g_object_unref(value);
                    }
                    (*callback)(text);
                },
                box);
        };
    }

private:
    Pages() {
        // As the GTK tests run: no accessibility bus, software drawing.
        setenv("GTK_A11Y", "none", 0);
        setenv("GSK_RENDERER", "cairo", 0);
        setenv("GSETTINGS_BACKEND", "memory", 0);
        setenv("NO_AT_BRIDGE", "1", 0);
        gtk_init();
        setLogSink([this](std::string_view line) {
            if (answer_.empty() && line.rfind("send data -> ", 0) == 0) answer_ = line.substr(13);
        });
        char pattern[] = "/tmp/tavrin-webkit-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        dir_ = pattern;

        server_.page("/bench", kPage, {{"Cross-Origin-Opener-Policy", "same-origin"},
                                       {"Cross-Origin-Embedder-Policy", "require-corp"}});

        // The session screen on the GTK platform, its website data in the temporary folder.
        linux_::LinuxPlatformOptions options;
        options.bundleIdentifier = "com.example.bench";
        options.shortVersionString = "1.0";
        auto p = gtk::makePlatform({options, nullptr});
        p->userDefaults = std::make_shared<sim::MemoryUserDefaults>();
        p->webViews = std::make_shared<gtk::WebKitWebViews>(dir_ / "sdk", p->mainQueue);
        platform_ = p;
        platform::install(platform_);
        auto screens = std::dynamic_pointer_cast<gtk::GtkScreens>(p->screens);
        root_ = screens->makeScreen(nullptr);
        sdkWindow_ = screens->makeWindow(root_, 480, 640);
        controller_ = WebViewController::create(platform_);
        screen_ = screens->makeScreen(controller_);
        screen_->view()->setFrame(sdkWindow_->bounds());
        auto container = screens->makeView();
        container->setFrame(screen_->view()->bounds());
        screen_->view()->addSubview(container);
        controller_->attach(screen_, container);
        controller_->payload = json::object{{"isEncrypted", 0}, {"data", {{"action", "https://flow.example/"}}}};
        root_->present(screen_, false);
        if (!test::iterateUntil([&] { return controller_->webView() != nullptr; }, 30s))
            throw std::runtime_error("no session web view");
        controller_->loadURL(server_.url("/bench"));
        waitForPage(sdk());

        // The bare page: one handler whose C callback evaluates the answer at once.
        WebKitNetworkSession* session =
            webkit_network_session_new((dir_ / "bare" / "data").c_str(), (dir_ / "bare" / "cache").c_str());
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, "bare", nullptr);
        g_signal_connect(content, "script-message-received::bare",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer data) {
                             auto* self = static_cast<Pages*>(data);
                             webkit_web_view_evaluate_javascript(self->bare_, self->answer_.c_str(),
                                                                 static_cast<gssize>(self->answer_.size()), nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr);
                         }),
                         this);
        bare_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                             "user-content-manager", content, nullptr));
        g_object_unref(session);
        g_object_unref(content);
        bareWindow_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(bareWindow_, 480, 640);
        gtk_window_set_child(bareWindow_, GTK_WIDGET(bare_));
        gtk_window_present(bareWindow_);
        webkit_web_view_load_uri(bare_, server_.url("/bench").c_str());
        waitForPage(bare());

        // One SDK message gives the exact answer call the bare handler sends.
        runBatch(sdk(), "sdk", 1, 1);
        if (answer_.empty()) throw std::runtime_error("the session screen sent no answer");
        setLogSink([](std::string_view) {});
    }

    void waitForPage(const Evaluate& evaluate) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            bool answered = false;
            evaluate("typeof window.start === 'function' ? 'yes' : 'no'", [&](std::optional<std::string> text) {
                answered = true;
                ready = text == "yes";
            });
            test::iterateUntil([&] { return answered; }, 10s);
            if (!ready) test::iterateFor(50ms);
        }
        if (!ready) throw std::runtime_error("the bench page did not load");
    }

    std::filesystem::path dir_;
    test::LocalServer server_;
    std::shared_ptr<platform::Platform> platform_;
    std::shared_ptr<platform::Screen> root_;
    std::shared_ptr<gtk::GtkScreenWindow> sdkWindow_;
    std::shared_ptr<WebViewController> controller_;
    std::shared_ptr<platform::Screen> screen_;
    WebKitWebView* bare_ = nullptr;
    GtkWindow* bareWindow_ = nullptr;
    std::string answer_;
};

/// Alternating rounds of the session page and the bare page.
void roundTrip(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    const bool withObject = state.range(1) != 0;
    constexpr int kRounds = 10, kPerRound = 1000;
    auto& pages = Pages::shared();
    // Warm both pages up (JIT, caches) before measuring.
    runBatch(pages.sdk(), "sdk", 200, inFlight, withObject);
    runBatch(pages.bare(), "bare", 200, inFlight, withObject);
    std::vector<double> sdk, bare;
    double sdkMs = 0, bareMs = 0, resolution = 0;
    SchedStat sdkMain, bareMain, sdkWeb, bareWeb;
    // Each round's own ratios: a burst of load elsewhere on the machine
    // touches one round, and the median of the rounds leaves it out.
    std::vector<double> roundP50Ratios, roundRateRatios;
    bool isolated = true;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each kind goes first in every other round.
            Batch a, b;
            if (round % 2 == 0) {
                a = runBatch(pages.sdk(), "sdk", kPerRound, inFlight, withObject);
                b = runBatch(pages.bare(), "bare", kPerRound, inFlight, withObject);
            } else {
                b = runBatch(pages.bare(), "bare", kPerRound, inFlight, withObject);
                a = runBatch(pages.sdk(), "sdk", kPerRound, inFlight, withObject);
            }
            sdk.insert(sdk.end(), a.latenciesUs.begin(), a.latenciesUs.end());
            bare.insert(bare.end(), b.latenciesUs.begin(), b.latenciesUs.end());
            sdkMs += a.elapsedMs;
            bareMs += b.elapsedMs;
            sdkMain += a.mainThread, bareMain += b.mainThread;
            sdkWeb += a.web, bareWeb += b.web;
            roundP50Ratios.push_back(percentile(a.latenciesUs, 0.50) / percentile(b.latenciesUs, 0.50));
            roundRateRatios.push_back(b.elapsedMs / a.elapsedMs);
            isolated = isolated && a.isolated && b.isolated;
            resolution = std::max({resolution, a.resolutionUs, b.resolutionUs});
        }
    }
    const double sdkP50 = percentile(sdk, 0.50), sdkP99 = percentile(sdk, 0.99);
    const double bareP50 = percentile(bare, 0.50), bareP99 = percentile(bare, 0.99);
    const double sdkRate = static_cast<double>(sdk.size()) / (sdkMs / 1000.0);
    const double bareRate = static_cast<double>(bare.size()) / (bareMs / 1000.0);
    state.counters["sdk_p50_us"] = sdkP50;
    state.counters["sdk_p99_us"] = sdkP99;
    state.counters["bare_p50_us"] = bareP50;
    state.counters["bare_p99_us"] = bareP99;
    state.counters["p50_ratio"] = sdkP50 / bareP50;
    state.counters["p99_ratio"] = sdkP99 / bareP99;
    state.counters["p50_ratio_median_round"] = percentile(roundP50Ratios, 0.50);
    state.counters["throughput_ratio_median_round"] = percentile(roundRateRatios, 0.50);
    state.counters["sdk_msgs_per_s"] = sdkRate;
    state.counters["bare_msgs_per_s"] = bareRate;
    state.counters["throughput_ratio"] = sdkRate / bareRate;
    // Per message: CPU time of the main thread and of the web processes, and
    // how often their threads were put on a CPU (wake-ups); the main thread's
    // time ready but waiting for a CPU shows how busy the machine was.
    const auto perMessage = [](double total, const std::vector<double>& of) {
        return total / static_cast<double>(of.size());
    };
    state.counters["sdk_main_cpu_us"] = perMessage(sdkMain.runUs, sdk);
    state.counters["bare_main_cpu_us"] = perMessage(bareMain.runUs, bare);
    state.counters["sdk_main_wakeups"] = perMessage(sdkMain.runs, sdk);
    state.counters["bare_main_wakeups"] = perMessage(bareMain.runs, bare);
    state.counters["sdk_main_wait_us"] = perMessage(sdkMain.waitUs, sdk);
    state.counters["bare_main_wait_us"] = perMessage(bareMain.waitUs, bare);
    state.counters["sdk_web_cpu_us"] = perMessage(sdkWeb.runUs, sdk);
    state.counters["bare_web_cpu_us"] = perMessage(bareWeb.runUs, bare);
    state.counters["sdk_web_wakeups"] = perMessage(sdkWeb.runs, sdk);
    state.counters["bare_web_wakeups"] = perMessage(bareWeb.runs, bare);
    state.counters["isolated"] = isolated ? 1 : 0;
    state.counters["clock_resolution_us"] = resolution;
}

// The page posts null, as the session page does for this action; the third
// posts an object, which the SDK's page script carries as its JSON text (the
// bare page's handler takes the same object as the engine hands it over).
BENCHMARK(roundTrip)->Name("BM_BridgeRoundTrip/sequential")->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(roundTrip)->Name("BM_BridgeRoundTrip/in_flight_8")->Args({8, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(roundTrip)
    ->Name("BM_BridgeRoundTrip/in_flight_8_object_body")
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin
