// The page-side round trip of a bridge message on WebKitGTK: the page posts
// "isEventSupported", the session screen's dispatcher answers, and the page
// times the answer call's arrival with its own clock. Beside it, in the same
// process and run, two peers on a bare WebKitGTK page:
//  - bare: a C handler that evaluates the same answer call at once;
//  - floor: a C handler that does the least the answer path's contract asks
//    for: the evaluation queued on the main loop as one idle source at
//    default priority (answers are always queued, also from the main thread),
//    and its result read when it completes (the result is logged).
// sdk / bare is the whole cost of the SDK; sdk / floor is the SDK's own cost
// beyond what its contract makes every implementation pay.
// The pages come from a local server with COOP/COEP headers, so they are
// cross-origin isolated and the page clock takes its finest step.
// The first messages after the other page was busy run slower, so where the
// kinds run matters: each round runs the session page twice and then the
// bare page's two kinds, their order switching every round, so every kind
// follows a switch of pages in half of its batches; and before each measured
// batch its page runs 100 messages unmeasured.
// Reports p50 and p99 of each, their ratios, and messages per second,
// sequential and with 8 messages in flight; besides the pooled ratios, the
// median of each round's own ratio, and per message the CPU time and wake-ups
// of the main thread and of the web processes and the main thread's time
// waiting for a CPU (/proc schedstat), which show where the time goes and how
// loaded the machine was. Console lines go to a sink that drops them, so the
// figures are the bridge's own.
//
// And the session page's round trip while a widget of another origin inside
// it floods the bridge (posts just under the body cap, ten every turn of its
// event loop), beside the same round trip in the same rounds without the
// flood: flood / calm, whose goal is within 2x. Each round loads the widget
// afresh, so the first of its posts (those that cross to the host before the
// host refuses the widget's document) fall in every round.
//
// Needs a display: run it as `xvfb-run -a bench_WebKitBridgeBench`, from any
// folder (website data and settings live in a temporary folder).

#include "BenchSupport.hpp"
#include "HeldSession.hpp"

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
#include <map>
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
    // The clock's step: the smallest advance seen.
    let resolution = Infinity;
    for (let i = 0, last = performance.now(); i < 100000; ++i) {
      const now = performance.now();
      if (now > last) resolution = Math.min(resolution, now - last), last = now;
    }
    return {latencies, elapsed, isolated: self.crossOriginIsolated, resolution};
  };
  // The widget of another origin (below the measured pages' figures: it is
  // added only for the flood, after them).
  window.widgetReady = false;
  window.widgetPosted = 0;
  window.addEventListener('message', (e) => {
    if (e.data === 'widget-ready') window.widgetReady = true;
    else if (e.data && typeof e.data.posted === 'number') window.widgetPosted += e.data.posted;
  });
  window.loadWidget = function (url) {
    window.widgetReady = false;
    const old = document.getElementById('widget');
    if (old) old.remove();
    const frame = document.createElement('iframe');
    frame.id = 'widget';
    frame.src = url;
    document.body.appendChild(frame);
    return true;
  };
  window.flood = (on) => { document.getElementById('widget').contentWindow.postMessage(on ? 'go' : 'stop', '*'); return true; };
  window.start = function (kind, count, inFlight, withObject) {
    window.result = undefined;
    const body = withObject ? {event: 'isEventSupported', details: {id: 7, tags: ['a', 'b'], note: 'text'}} : null;
    const handler = window.webkit.messageHandlers[kind === 'sdk' ? 'isEventSupported' : kind];
    const post = () => handler.postMessage(body);
    runBench(post, count, inFlight).then(r => { window.result = JSON.stringify(r); });
    return true;
  };
</script></body></html>)";

/// A widget of another origin that floods the bridge while told to: posts
/// just under the body cap, ten every turn of its event loop, each half a
/// million numbers (far more to parse than to carry).
constexpr const char* kFloodingWidget = R"(<!doctype html><html><body><script>
  const body = new Array(524000).fill(0);  // "[0,0,...]": just under 1 MiB
  const handler = window.webkit.messageHandlers.copyToClipboard;
  let on = false, posted = 0;
  const turn = () => {
    if (!on) return;
    for (let i = 0; i < 10; i++) handler.postMessage(body);
    posted += 10;
    setTimeout(turn, 0);
  };
  window.addEventListener('message', (e) => {
    if (e.data === 'go' && !on) { on = true; turn(); }
    else if (e.data === 'stop') { on = false; parent.postMessage({posted}, '*'); }
  });
  parent.postMessage('widget-ready', '*');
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

    /// Adds another batch of the same kind's figures to these.
    Batch& operator+=(const Batch& o) {
        latenciesUs.insert(latenciesUs.end(), o.latenciesUs.begin(), o.latenciesUs.end());
        elapsedMs += o.elapsedMs;
        mainThread += o.mainThread, web += o.web;
        return *this;
    }
    double p50() const { return bench::percentile(latenciesUs, 0.50); }
    double p99() const { return bench::percentile(latenciesUs, 0.99); }
    /// Messages per second.
    double rate() const { return static_cast<double>(latenciesUs.size()) / (elapsedMs / 1000.0); }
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

/// Both pages, loaded and ready, for the whole program. The session screen
/// holds its realtime connect, and the bench page is the flow's own, so the
/// bridge serves it.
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

    /// A fresh widget of another origin in the session page, ready to flood.
    void loadWidget() {
        static int loads = 0;
        bool done = false;
        sdk()("loadWidget('" + other_.url("/flood?" + std::to_string(++loads)) + "')",
              [&](std::optional<std::string>) { done = true; });
        if (!test::iterateUntil([&] { return done; }, 30s)) throw std::runtime_error("the widget was not added");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            bool answered = false;
            sdk()("String(window.widgetReady)", [&](std::optional<std::string> text) {
                answered = true;
                ready = text == "true";
            });
            test::iterateUntil([&] { return answered; }, 10s);
            if (!ready) test::iterateFor(20ms);
        }
        if (!ready) throw std::runtime_error("the widget did not load");
    }
    /// The widget starts or stops its flood.
    void flood(bool on) {
        bool done = false;
        sdk()(std::string("flood(") + (on ? "true" : "false") + ")", [&](std::optional<std::string>) { done = true; });
        if (!test::iterateUntil([&] { return done; }, 30s)) throw std::runtime_error("the widget was not told");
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
        // The widget: a frame of another origin (the other server's port)
        // that a cross-origin isolated page may embed.
        other_.page("/flood", kFloodingWidget, {{"Cross-Origin-Embedder-Policy", "require-corp"},
                                                {"Cross-Origin-Resource-Policy", "cross-origin"}});

        // The session screen on the GTK platform, its website data in the temporary folder.
        linux_::LinuxPlatformOptions options;
        options.bundleIdentifier = "com.example.bench";
        options.shortVersionString = "1.0";
        auto p = gtk::makePlatform({options, nullptr, gtk::Authenticators::none});
        p->userDefaults = std::make_shared<sim::MemoryUserDefaults>();
        p->webViews = std::make_shared<gtk::WebKitWebViews>(dir_ / "sdk", p->mainQueue);
        platform_ = p;
        platform::install(platform_);
        auto screens = std::dynamic_pointer_cast<gtk::GtkScreens>(p->screens);
        root_ = screens->makeScreen(nullptr);
        sdkWindow_ = screens->makeWindow(root_, 480, 640);
        controller_ = bench::HeldSession::make(platform_);
        screen_ = screens->makeScreen(controller_);
        screen_->view()->setFrame(sdkWindow_->bounds());
        auto container = screens->makeView();
        container->setFrame(screen_->view()->bounds());
        screen_->view()->addSubview(container);
        controller_->attach(screen_, container);
        controller_->payload = json::object{
            {"isEncrypted", 0},
            {"data",
             {{"action", server_.url("/bench")}, {"socket", {{"url", "https://realtime.invalid"}, {"requestId", "b"}}}}}};
        root_->present(screen_, false);
        if (!test::iterateUntil([&] { return controller_->webView() != nullptr; }, 30s))
            throw std::runtime_error("no session web view");
        controller_->loadURL(server_.url("/bench"));
        waitForPage(sdk());

        // The bare page, in a web process of its own: its handlers are the two peers.
        WebKitNetworkSession* session =
            webkit_network_session_new((dir_ / "bare" / "data").c_str(), (dir_ / "bare" / "cache").c_str());
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, "bare", nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "floor", nullptr);
        g_signal_connect(content, "script-message-received::bare",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer data) {
                             static_cast<Pages*>(data)->evaluateAnswer(nullptr);
                         }),
                         this);
        g_signal_connect(content, "script-message-received::floor",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer data) {
                             g_idle_add_full(
                                 G_PRIORITY_DEFAULT,
                                 +[](gpointer data) -> gboolean {
                                     static_cast<Pages*>(data)->evaluateAnswer(+[](GObject* view, GAsyncResult* result,
                                                                                   gpointer) {
                                         JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                                             WEBKIT_WEB_VIEW(view), result, nullptr);
                                         if (!value) return;
                                         if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                                             char* text = jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                                                     : jsc_value_to_json(value, 0);
                                             g_free(text);
                                         }
                                         g_object_unref(value);
                                     });
                                     return G_SOURCE_REMOVE;
                                 },
                                 data, nullptr);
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

        // One SDK message gives the exact answer call the bare handler sends,
        // read off the "send data -> " debug line; the measured messages then
        // run as a host's do, with debug lines off.
        setDebugLogging(true);
        runBatch(sdk(), "sdk", 1, 1);
        setDebugLogging(false);
        if (answer_.empty()) throw std::runtime_error("the session screen sent no answer");
        setLogSink([](std::string_view) {});
    }

    /// The answer call, evaluated in the bare page.
    void evaluateAnswer(GAsyncReadyCallback done) {
        webkit_web_view_evaluate_javascript(bare_, answer_.c_str(), static_cast<gssize>(answer_.size()), nullptr,
                                            nullptr, nullptr, done, nullptr);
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
    test::LocalServer other_;
    std::shared_ptr<platform::Platform> platform_;
    std::shared_ptr<platform::Screen> root_;
    std::shared_ptr<gtk::GtkScreenWindow> sdkWindow_;
    std::shared_ptr<WebViewController> controller_;
    std::shared_ptr<platform::Screen> screen_;
    WebKitWebView* bare_ = nullptr;
    GtkWindow* bareWindow_ = nullptr;
    std::string answer_;
};

/// What one kind of page gathered over the rounds.
struct Side {
    Batch all;
    std::vector<double> roundP50s, roundRates;

    /// One round's batches of this kind, together.
    void add(const Batch& round) {
        all += round;
        roundP50s.push_back(round.p50());
        roundRates.push_back(round.rate());
    }

    void report(benchmark::State& state, const std::string& kind) const {
        state.counters[kind + "_p50_us"] = all.p50();
        state.counters[kind + "_p99_us"] = all.p99();
        state.counters[kind + "_msgs_per_s"] = all.rate();
        // Per message: CPU time of the main thread and of the web processes,
        // and how often their threads were put on a CPU (wake-ups); the main
        // thread's time ready but waiting for a CPU shows how busy the machine was.
        const auto n = static_cast<double>(all.latenciesUs.size());
        state.counters[kind + "_main_cpu_us"] = all.mainThread.runUs / n;
        state.counters[kind + "_main_wakeups"] = all.mainThread.runs / n;
        state.counters[kind + "_main_wait_us"] = all.mainThread.waitUs / n;
        state.counters[kind + "_web_cpu_us"] = all.web.runUs / n;
        state.counters[kind + "_web_wakeups"] = all.web.runs / n;
    }
};

/// `a` beside `peer`: pooled ratios, and the median of each round's own ratio
/// (a burst of load elsewhere on the machine touches one round, and the
/// median of the rounds leaves it out).
void compare(benchmark::State& state, const Side& a, const Side& peer, const std::string& suffix) {
    std::vector<double> p50s, rates;
    for (std::size_t i = 0; i < a.roundP50s.size(); ++i) {
        p50s.push_back(a.roundP50s[i] / peer.roundP50s[i]);
        rates.push_back(a.roundRates[i] / peer.roundRates[i]);
    }
    state.counters["p50_ratio" + suffix] = a.all.p50() / peer.all.p50();
    state.counters["p99_ratio" + suffix] = a.all.p99() / peer.all.p99();
    state.counters["throughput_ratio" + suffix] = a.all.rate() / peer.all.rate();
    state.counters["p50_ratio" + suffix + "_median_round"] = bench::percentile(p50s, 0.50);
    state.counters["throughput_ratio" + suffix + "_median_round"] = bench::percentile(rates, 0.50);
}

/// Rounds of the session page and the two peers.
void roundTrip(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    const bool withObject = state.range(1) != 0;
    const int kRounds = bench::scaled(20, 2), kPerBatch = bench::scaled(1000, 20), kWarmUp = bench::scaled(100, 5);
    auto& pages = Pages::shared();
    const auto evaluate = [&](const std::string& kind) { return kind == "sdk" ? pages.sdk() : pages.bare(); };
    // Warm every page up (JIT, caches) before measuring.
    for (const char* kind : {"sdk", "bare", "floor"})
        runBatch(evaluate(kind), kind, bench::scaled(200, 10), inFlight, withObject);
    // Each round runs the session page twice, then the bare page's two kinds,
    // their order switching every round: every kind then follows a switch of
    // pages in half of its batches.
    const std::vector<std::string> orders[] = {{"sdk", "sdk", "bare", "floor"}, {"sdk", "sdk", "floor", "bare"}};
    std::map<std::string, Side> sides;
    double resolution = 0;
    bool isolated = true;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::map<std::string, Batch> inRound;
            for (const auto& kind : orders[round % 2]) {
                runBatch(evaluate(kind), kind, kWarmUp, inFlight, withObject);
                const auto batch = runBatch(evaluate(kind), kind, kPerBatch, inFlight, withObject);
                inRound[kind] += batch;
                isolated = isolated && batch.isolated;
                resolution = std::max(resolution, batch.resolutionUs);
            }
            for (const auto& [kind, batch] : inRound) sides[kind].add(batch);
        }
    }
    for (const char* kind : {"sdk", "bare", "floor"}) sides[kind].report(state, kind);
    compare(state, sides["sdk"], sides["bare"], "");
    compare(state, sides["sdk"], sides["floor"], "_to_floor");
    state.counters["isolated"] = isolated ? 1 : 0;
    state.counters["clock_resolution_us"] = resolution;
}

/// Rounds of the session page's round trip during a flood from a widget of
/// another origin and without one, their order switching every round.
void underFlood(benchmark::State& state) {
    constexpr int kRounds = 10, kPerBatch = 300, kWarmUp = 50;
    auto& pages = Pages::shared();
    const auto sdk = pages.sdk();
    Side flood, calm;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            pages.loadWidget();
            for (const bool flooding : {round % 2 == 0, round % 2 != 0}) {
                if (flooding) pages.flood(true);
                runBatch(sdk, "sdk", kWarmUp, 1);
                const auto batch = runBatch(sdk, "sdk", kPerBatch, 1);
                if (flooding) pages.flood(false);
                (flooding ? flood : calm).add(batch);
            }
        }
    }
    flood.report(state, "flood");
    calm.report(state, "calm");
    // How hard the widget flooded: its posts (warm-ups included) per second
    // of the flood's measured batches.
    std::optional<std::string> posted;
    bool read = false;
    sdk("String(window.widgetPosted)", [&](std::optional<std::string> text) {
        posted = text;
        read = true;
    });
    test::iterateUntil([&] { return read; }, 10s);
    state.counters["flood_widget_posts_per_s"] = std::stod(posted.value_or("0")) / (flood.all.elapsedMs / 1000.0);
    state.counters["flood_per_calm"] = flood.all.p50() / calm.all.p50();
    std::vector<double> rounds;
    for (std::size_t i = 0; i < flood.roundP50s.size(); ++i) rounds.push_back(flood.roundP50s[i] / calm.roundP50s[i]);
    state.counters["flood_per_calm_median_round"] = bench::percentile(rounds, 0.50);
    state.counters["flood_p99_per_calm_p99"] = flood.all.p99() / calm.all.p99();
}

// The page posts null, as the session page does for this action; the third
// posts an object, which the SDK's page script carries as its JSON text (the
// peers take the same object as the engine hands it over).
BENCHMARK(roundTrip)->Name("BM_BridgeRoundTrip/sequential")->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(roundTrip)->Name("BM_BridgeRoundTrip/in_flight_8")->Args({8, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(roundTrip)
    ->Name("BM_BridgeRoundTrip/in_flight_8_object_body")
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(underFlood)->Name("BM_BridgeRoundTrip/flood_from_another_origin")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin
