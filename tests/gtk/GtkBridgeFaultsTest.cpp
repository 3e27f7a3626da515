// The session's bridge under a real WebKitGTK page on Xvfb, with pages that
// misbehave: one posts 10,000 messages with random names and bodies, one
// navigates away while a passkey ceremony it started is still running.

#include "GtkSessionSupport.hpp"

#include "enums/Events.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

namespace json = boost::json;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

/// A page that counts the answer calls it gets by name and keeps the last
/// few; `post` posts one message; `storm` posts many with random names and
/// bodies from a seeded generator, counting what was posted by name.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>$TITLE</title></head>
<body><p id="state">$TITLE</p><script>
  window.answers = {};
  window.lastAnswers = [];
  window.bad = 0;
  window.iosCallback = function (name, value) {
    if (typeof value !== 'object' || value === null) window.bad++;
    window.answers[name] = (window.answers[name] || 0) + 1;
    window.lastAnswers.push([name, value]);
    if (window.lastAnswers.length > 8) window.lastAnswers.shift();
  };
  window.post = (name, body) => window.webkit.messageHandlers[name].postMessage(body);

  window.posted = {};
  window.refused = 0;
  let state = 1;
  const next = () => {  // mulberry32
    state = (state + 0x6D2B79F5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(next() * list.length)];
  const text = () => {
    let out = '';
    const length = Math.floor(next() * 24);
    for (let i = 0; i < length; i++) out += String.fromCharCode(pick([32, 34, 47, 92, 65 + Math.floor(next() * 26), 0xe9, 0x4e2d, 0xd83d, 0x1f]));
    return out;
  };
  const value = (depth) => {
    const kind = Math.floor(next() * (depth > 2 ? 5 : 7));
    switch (kind) {
      case 0: return null;
      case 1: return next() < 0.5;
      case 2: return pick([0, -1, 1.5, 1e300, -0, 2 ** 53 + 1, Math.floor(next() * 1e6)]);
      case 3: case 4: return text();
      case 5: { const a = []; for (let i = Math.floor(next() * 4); i > 0; i--) a.push(value(depth + 1)); return a; }
      default: {
        const o = {};
        for (let i = Math.floor(next() * 4); i > 0; i--) o[pick(['url', 'params', 'text', 'challenge', text()])] = value(depth + 1);
        return o;
      }
    }
  };
  window.storm = (seed, count, known, unknown) => {
    state = seed;
    for (let i = 0; i < count; i++) {
      const name = next() < 0.8 ? pick(known) : pick(unknown);
      const handler = window.webkit.messageHandlers[name];
      if (!handler || typeof handler.postMessage !== 'function') { window.refused++; continue; }
      handler.postMessage(value(0));
      window.posted[name] = (window.posted[name] || 0) + 1;
    }
    return true;
  };
</script></body></html>)";

std::string page(const std::string& title) {
    std::string html = kPage;
    for (auto at = html.find("$TITLE"); at != std::string::npos; at = html.find("$TITLE")) html.replace(at, 6, title);
    return html;
}

/// The SDK's console lines, counted and dropped while alive (10,000 messages
/// write tens of thousands of them).
class QuietLog {
public:
    QuietLog() : previous_(setLogSink([this](std::string_view line) {
                     ++lines_;
                     if (line.rfind("Dropped an answer", 0) == 0) ++dropped_;
                 })) {}
    ~QuietLog() { setLogSink(previous_); }
    int dropped() const { return dropped_; }

private:
    std::atomic<int> lines_{0};
    std::atomic<int> dropped_{0};
    LogSink previous_;
};

/// The console lines of dropped posts, counted while alive (a flood writes
/// many), with the posts each one stands for (test::droppedMessagesIn).
class DropLines {
public:
    DropLines() : previous_(setLogSink([this](std::string_view line) {
                      const auto count = test::droppedMessagesIn(line);
                      if (count == 0) return;
                      ++lines_;
                      posts_ += static_cast<std::int64_t>(count);
                      if (line.find(" more messages in the last second") != std::string_view::npos) ++summaries_;
                  })) {}
    ~DropLines() { setLogSink(previous_); }
    std::int64_t lines() const { return lines_; }
    std::int64_t posts() const { return posts_; }
    std::int64_t summaries() const { return summaries_; }

private:
    std::atomic<std::int64_t> lines_{0};
    std::atomic<std::int64_t> posts_{0};
    std::atomic<std::int64_t> summaries_{0};
    LogSink previous_;
};

class GtkBridgeFaultsTest : public test::GtkSessionFixture {
protected:
    void SetUp() override {
        GtkSessionFixture::SetUp();
        if (HasFatalFailure()) return;
        server.page("/flow", page("flow"));
        server.page("/next", page("next"));
    }

    /// A session showing `path` of the local server.
    void openAt(const std::string& path) {
        openSession();
        session.controller->loadURL(server.url(path));
        ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == path.substr(1); }, 30s));
    }
    json::value read(const std::string& expression) {
        auto text = evaluate("JSON.stringify(" + expression + ")");
        return text ? json::parse(*text) : json::value();
    }
};

/// Bytes the process's allocator holds for the program now.
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(GtkBridgeFaultsTest, TenThousandRandomMessagesAreEachAnsweredOnceWithFlatMemory) {
    openAt("/flow");
    // Every action that answers the page; "success" and "failure" end the
    // session and the device details wait for a position.
    json::array known;
    for (auto event : Events::allValues()) {
        const std::string name(event.rawValue());
        if (name != "success" && name != "failure" && name != "readDeviceDetails") known.push_back(json::string(name));
    }
    const json::array unknown{"", "nope", "ISEVENTSUPPORTED", "checkBiometric ", "__proto__", "toString",
                              "constructor", std::string(300, 'x')};
    const auto knownText = json::serialize(known), unknownText = json::serialize(unknown);

    QuietLog quiet;
    const auto totals = [&](const char* table) {
        std::int64_t sum = 0;
        const auto counts = read(table);
        for (const auto& [name, count] : counts.as_object()) sum += count.as_int64();
        return sum;
    };
    // 20 rounds of 500 messages, each answered in full before the next.
    std::vector<std::size_t> heap;
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(evaluate("storm(" + std::to_string(1000 + round) + ", 500, " + knownText + ", " + unknownText + ")"),
                  "true");
        const auto posted = totals("window.posted");
        ASSERT_TRUE(test::iterateUntil([&] { return totals("window.answers") >= posted; }, 60s))
            << "round " << round << ": " << totals("window.answers") << " of " << posted
            << " answered; posted " << read("window.posted") << ", answered " << read("window.answers");
        if (round % 5 == 4) {
            test::drainMainContext();
            heap.push_back(heapInUse());
        }
    }

    // One last exchange after everything, so a late second answer would show.
    evaluate("post('isEventSupported', null); window.posted.isEventSupported++; true");
    ASSERT_TRUE(test::iterateUntil([&] { return totals("window.answers") == totals("window.posted"); }, 30s));
    test::iterateFor(200ms);
    const auto posted = read("window.posted").as_object();
    const auto answers = read("window.answers").as_object();
    EXPECT_EQ(answers, posted) << "every known action answered exactly once per post";
    EXPECT_EQ(totals("window.posted") + read("window.refused").as_int64(), 10001);
    EXPECT_GT(totals("window.posted"), 7000);
    EXPECT_GT(read("window.refused").as_int64(), 500) << "names without a handler never reach the device";
    EXPECT_EQ(read("window.bad"), 0) << "every answer is an object";
    for (const auto& [name, count] : posted) EXPECT_TRUE(known.end() != std::find(known.begin(), known.end(), json::value(name))) << name;

    // The heap after 5,000 messages and after 10,000: per-message growth
    // would show as several MiB between the two.
    ASSERT_EQ(heap.size(), 4u);
    const auto growth = static_cast<std::int64_t>(heap[3]) - static_cast<std::int64_t>(heap[1]);
    RecordProperty("heap_growth_second_half_bytes", std::to_string(growth));
    EXPECT_LT(growth, 4 << 20) << "heap after 2.5k/5k/7.5k/10k messages: " << heap[0] << " " << heap[1] << " "
                               << heap[2] << " " << heap[3];

    EXPECT_TRUE(host->calls.size() <= 1u || host->calls == Calls(host->calls.size(), "token?"));
    EXPECT_EQ(root->presentedScreen(), session.screen) << "the session is still open";
}

// The passkey options the page posts (byte arrays go as index objects).
constexpr const char* kRegistration =
    "{params: {publicKey: {challenge: new Uint8Array(32).fill(66), rp: {id: 'example.com', name: 'Example'},"
    " user: {id: new Uint8Array([117, 55]), name: 'alice', displayName: 'Alice'},"
    " pubKeyCredParams: [{type: 'public-key', alg: '-7'}]}}}";

TEST_F(GtkBridgeFaultsTest, APageThatNavigatesAwayMidCeremonyNeverGetsItsAnswer) {
    auto script = authenticator->script();
    script.holdRuns = true;
    authenticator->setScript(script);
    openAt("/flow");
    session.controller->trust().setHostTrust({.relyingPartyIds = {"example.com"}});
    QuietLog quiet;

    // A ceremony that ends while its page still shows is answered there.
    evaluate(std::string("post('registerFido', ") + kRegistration + "); true");
    ASSERT_TRUE(test::iterateUntil([&] { return authenticator->pendingRuns() == 1; }, 30s));
    authenticator->finishRun();
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers.registerFido") == 1; }, 30s));
    EXPECT_EQ(read("window.lastAnswers[0][1].success"), true);

    // The page starts another and leaves for the next page before it ends.
    evaluate(std::string("post('registerFido', ") + kRegistration + "); true");
    ASSERT_TRUE(test::iterateUntil([&] { return authenticator->pendingRuns() == 1; }, 30s));
    evaluate("location.href = '/next'; true");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "next"; }, 30s));
    authenticator->finishRun();
    ASSERT_TRUE(test::iterateUntil([&] { return quiet.dropped() == 1 || read("window.answers") != json::object{}; },
                                   30s));
    EXPECT_EQ(authenticator->pendingRuns(), 0u);
    EXPECT_EQ(authenticator->credentials().size(), 2u) << "the authenticator finished both ceremonies";

    // The new page never heard of it, and its own bridge works.
    EXPECT_EQ(read("window.answers"), json::object{});
    EXPECT_EQ(quiet.dropped(), 1);
    evaluate("post('isJsFidoSupported', null); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers.isJsFidoSupported") == 1; }, 30s));
    EXPECT_EQ(read("Object.keys(window.answers)"), json::array{"isJsFidoSupported"});
    EXPECT_TRUE(host->calls.empty());

    // Ending the session leaves nothing of it behind.
    std::weak_ptr<WebViewController> controller = session.controller;
    evaluate("post('success', {}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return root->presentedScreen() == nullptr; }, 30s));
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    session = {};
    ASSERT_TRUE(test::iterateUntil([&] { return controller.expired(); }, 30s));
}

// A widget of another site floods the bridge: posts just under the body cap,
// ten every turn of its event loop, for 25 s, each a text of half a million
// numbers that costs the host far more to parse than to carry. The host
// neither reads them nor lets them pile up, every post leaves a trace in few
// lines, and the flow page's own messages are still answered throughout.
TEST_F(GtkBridgeFaultsTest, AFloodOfNearCapBodiesFromAWidgetOfAnotherOriginLeavesTheHostAndTheFlowPageAlone) {
    test::LocalServer other;
    other.page("/flood", R"(<!doctype html><body><script>
  const body = new Array(524000).fill(0);  // "[0,0,...]": just under 1 MiB
  window.addEventListener('message', () => {
    const handler = window.webkit.messageHandlers.copyToClipboard;
    const until = Date.now() + 25000;
    let posts = 0;
    const turn = () => {
      for (let i = 0; i < 10; i++) { handler.postMessage(body); posts++; }
      if (Date.now() < until) setTimeout(turn, 0); else parent.postMessage({flooded: posts}, '*');
    };
    turn();
  });
  parent.postMessage({ready: true}, '*');
</script></body>)");
    openAt("/flow");
    evaluate("window.flood = {}; window.addEventListener('message', (e) => Object.assign(window.flood, e.data));"
             "const f = document.createElement('iframe'); f.src = '" + other.url("/flood") +
             "'; document.body.appendChild(f); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.flood.ready") == json::value(true); }, 30s));
    test::iterateFor(300ms);

    DropLines drops;
    const long before = test::peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    evaluate("frames[0].postMessage('go', '*'); true");
    int asked = 0;
    while (!read("window.flood.flooded").is_int64()) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, 300s) << "the flood never ended";
        evaluate("post('isJsFidoSupported', null); true");
        ++asked;
        ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers.isJsFidoSupported") == asked; }, 60s))
            << "the flow page's message " << asked << " during the flood";
        test::iterateFor(1s);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const auto posts = read("window.flood.flooded").as_int64();
    // Every post leaves its trace: its own line, a line for many, or a summary.
    EXPECT_TRUE(test::iterateUntil([&] { return drops.posts() >= posts; }, 30s))
        << drops.posts() << " of " << posts << " posts told";
    test::iterateFor(1500ms);
    const long grown = test::peakResidentKiB() - before;
    RecordProperty("peak_resident_growth_kib", std::to_string(grown));
    RecordProperty("flood_posts", std::to_string(posts));
    EXPECT_LT(grown, 200 * 1024) << "the host's peak resident memory grew by " << grown << " KiB over " << posts
                                 << " posts";
    EXPECT_EQ(drops.posts(), posts);
    EXPECT_GT(posts, 25 * 10) << "the frame flooded";
    EXPECT_LE(drops.lines(), 64 + 5 * (seconds.count() + 2)) << "lines over " << seconds.count() << " s";
    EXPECT_GT(drops.summaries(), 0);
    EXPECT_GE(asked, 20);
    EXPECT_EQ(read("window.answers.copyToClipboard"), json::value()) << "nothing answered the widget";
    EXPECT_TRUE(host->calls.empty());
}

}  // namespace
}  // namespace tavrin::gtk
