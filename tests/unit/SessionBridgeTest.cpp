// The bridge without a session screen: the answers, each going back the way
// its message came; the three actions that go back to the session, from
// trusted documents only; and the console lines of what it drops, few
// enough that a flood cannot fill the log.

#include "controller/session/SessionBridge.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>

namespace tavrin {
namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// Records the session callbacks the bridge makes. retainSession uses shared_from_this, so the
// object must be owned by a shared_ptr, as the fixture's member is. sessionHost gives no host.
class FakeSession : public SessionBridge::Session, public std::enable_shared_from_this<FakeSession> {
public:
    std::shared_ptr<Session> retainSession() override { return shared_from_this(); }
    std::shared_ptr<TavrinVerifyService> sessionHost() const override { return nullptr; }
    void flowSucceeded() override { calls.push_back("succeeded"); }
    void flowFailed() override { calls.push_back("failed"); }
    void deviceDetailsRequested(std::shared_ptr<platform::ScriptAnswers> answers) override {
        // Records whether a way back came with the request. Messages built by message() carry
        // none.
        calls.push_back(answers ? "device details" : "device details, no way back");
    }

    Calls calls;
};

/// Keeps the messages a page posts, as the engine hands them over.
class Keeper final : public platform::ScriptMessageHandler {
public:
    // Stores a copy of each message, including its answers, the way back to the posting document.
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override { kept.push_back(message); }
    std::vector<platform::ScriptMessage> kept;
};

class SessionBridgeTest : public test::SimDeviceTest {
protected:
    // The keeper is registered only for "checkBiometric", so posted() must use that name. The page
    // shows the flow document before any test posts.
    SessionBridgeTest() {
        auto configuration = device.webViews->makeConfiguration();
        configuration->addScriptMessageHandler(keeper, "checkBiometric");
        page = std::static_pointer_cast<sim::SimWebView>(
            device.webViews->makeWebView(device.screens->mainScreenBounds(), configuration));
        page->showDocument("https://flow.example/");
    }
    /// The way back of a message the page posts now.
    std::shared_ptr<platform::ScriptAnswers> posted() {
        page->postMessage("checkBiometric");
        return keeper->kept.back().answers;
    }
    static platform::ScriptMessage message(const std::string& name, const std::string& origin,
                                           const std::string& topOrigin) {
        // Counts as the main frame exactly when the origin equals the top origin. There is no body
        // and no way back.
        return {.name = name, .body = nullptr, .isMainFrame = origin == topOrigin, .origin = origin,
                .topOrigin = topOrigin};
    }
    // Keeps only lines starting with "Dropped ", minus the answer drops, so only dropped messages
    // are counted.
    std::vector<std::string> dropLines(const test::LogCapture& logs) {
        auto lines = logs.lines();
        std::erase_if(lines, [](const std::string& line) {
            return line.rfind("Dropped ", 0) != 0 || line.rfind("Dropped an answer", 0) == 0;
        });
        return lines;
    }

    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    SessionTrust trust;
    std::shared_ptr<Keeper> keeper = std::make_shared<Keeper>();
    std::shared_ptr<sim::SimWebView> page;
};

TEST_F(SessionBridgeTest, AnAnswerGoesOnlyToTheDocumentThatAsked) {
    const auto& queue = device.platform->mainQueue;
    test::LogCapture logs;
    const auto asked = posted();
    // A JSON answer is wrapped as iosCallback("name" ,text) and goes to the document that asked.
    SessionBridge::answer(queue, "checkBiometric", std::string(R"({"a":1})"), asked);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(page->evaluated(), Calls{R"(iosCallback("checkBiometric" ,{"a":1}))"});

    // Another document shows: the answer for the one before reaches nothing.
    page->fireDidCommitNavigation("https://flow.example/next");
    const auto next = posted();
    SessionBridge::answer(queue, "checkBiometric", std::string("{}"), asked);
    // An answer with no text cannot be encoded. It is logged and nothing is evaluated.
    SessionBridge::answer(queue, "signFido", std::nullopt, next);
    SessionBridge::answerPage(queue, "nowhere()", nullptr);
    SessionBridge::answerPage(queue, "next()", next);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(page->evaluated(), (Calls{R"(iosCallback("checkBiometric" ,{"a":1}))", "next()"}));
    auto lines = logs.lines();
    // The drops are the stale answer to the first document and answerPage with no way back at all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Dropped an answer: the page that asked for it is gone"), 2);
    EXPECT_TRUE(logs.contains("Failed to encode the answer for signFido"));
    // The two scripts that ran are the first answer and "next()".
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "JavaScript executed successfully"), 2);
}

TEST_F(SessionBridgeTest, TheSessionsOwnActionsGoBackToItFromTrustedDocumentsOnly) {
    SessionBridge bridge(device.platform, *session, trust);
    trust.serveFlowOf("https://flow.example/");
    test::LogCapture logs;
    // Success is refused from a trusted origin inside an untrusted top frame. Failure is refused
    // from an untrusted origin outright.
    bridge.receive(message("success", "https://flow.example", "https://evil.example"));
    bridge.receive(message("failure", "https://evil.example", "https://evil.example"));
    EXPECT_TRUE(session->calls.empty());
    // The drop line names the untrusted top origin in its hint.
    EXPECT_TRUE(logs.contains("Dropped the message \"success\" from https://flow.example in a frame of "
                              "https://evil.example: not an origin this session trusts; if https://evil.example is the "
                              "verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings of "
                              "tavrin_app_create_with_trust)"));

    // From the trusted main frame, the three session actions arrive and the unknown name is
    // ignored. readDeviceDetails has no way back, because message() gives none.
    for (const char* name : {"success", "failure", "readDeviceDetails", "noSuchAction"})
        bridge.receive(message(name, "https://flow.example", "https://flow.example"));
    EXPECT_EQ(session->calls, (Calls{"succeeded", "failed", "device details, no way back"}));
}

TEST_F(SessionBridgeTest, EveryDroppedMessageHasALineThatSaysWhoAndWhy) {
    SessionBridge bridge(device.platform, *session, trust);
    trust.serveFlowOf("https://flow.example/");
    // A third-party frame inside the trusted flow page.
    auto widget = message("getFcmToken", "https://ads.example", "https://flow.example");
    widget.ancestorOrigins = {"https://flow.example"};
    auto framed = message("copyToClipboard", "https://flow.example", "https://flow.example");
    framed.isMainFrame = false;
    // The flow's own origin, nested under an untrusted ancestor. The refusal names that ancestor
    // in the drop line.
    framed.ancestorOrigins = {"https://ads.example", "https://flow.example"};
    // An empty origin is logged as "an unknown origin". It gets no hint, since there is no origin
    // to add.
    auto opaque = message("success", "", "https://flow.example");
    opaque.ancestorOrigins = {"https://flow.example"};
    const auto own = message("checkBiometric", "https://flow.example", "https://flow.example");
    test::LogCapture logs;

    EXPECT_FALSE(bridge.admits(widget));
    EXPECT_FALSE(bridge.admits(framed));
    EXPECT_FALSE(bridge.admits(opaque));
    EXPECT_TRUE(bridge.admits(own));
    // A count of 1 gives the "Dropped the message" form. Larger counts name the last action
    // instead, and a missing reason takes the trust reason or the earlier refusal.
    bridge.dropped(own, 1, "its body is over 1 MiB");
    bridge.dropped(framed, 1, "it went through a handler of a document that no longer shows");
    bridge.dropped(own, 37, "16 messages of its document were already on their way to the host");
    bridge.dropped(widget, 120, std::nullopt);
    bridge.dropped(own, 2, std::nullopt);
    const std::string hint = "; if https://ads.example is the verifier's, add it to TrustSettings::trustedOrigins (C: "
                             "the trust settings of tavrin_app_create_with_trust)";
    EXPECT_EQ(dropLines(logs),
              (Calls{
                  "Dropped the message \"getFcmToken\" from https://ads.example in a frame of https://flow.example: not "
                  "an origin this session trusts" + hint,
                  "Dropped the message \"copyToClipboard\" from https://flow.example in a frame of "
                  "https://flow.example, inside a frame of https://ads.example: not an origin this session trusts" + hint,
                  "Dropped the message \"success\" from an unknown origin in a frame of https://flow.example: not an "
                  "origin this session trusts",
                  "Dropped the message \"checkBiometric\" from https://flow.example: its body is over 1 MiB",
                  "Dropped the message \"copyToClipboard\" from https://flow.example in a frame of "
                  "https://flow.example: it went through a handler of a document that no longer shows",
                  "Dropped 37 messages from https://flow.example, the last to \"checkBiometric\": 16 messages of its "
                  "document were already on their way to the host",
                  "Dropped 120 messages from https://ads.example in a frame of https://flow.example, the last to "
                  "\"getFcmToken\": not an origin this session trusts" + hint,
                  "Dropped 2 messages from https://flow.example, the last to \"checkBiometric\": the session refused "
                  "its document's messages before",
              }));
}

// 64 lines at once, then 4 a second: a page that posts without end gets a
// few lines a second, and one more each second counts what had no line.
TEST_F(SessionBridgeTest, AFloodOfDroppedMessagesGetsFewLinesThatStillCountEveryMessage) {
    // The test checks rate-limited drop lines across bursts, steady flooding, a long pause and
    // bridge destruction.
    SessionBridge bridge(device.platform, *session, trust);
    trust.serveFlowOf("https://flow.example/");
    const auto widget = message("getFcmToken", "https://ads.example", "https://ads.example");
    test::LogCapture logs;
    const auto told = [&] {
        std::size_t messages = 0;
        for (const auto& line : dropLines(logs))
            messages += line.rfind("Dropped the message ", 0) == 0 ? 1 : std::stoul(line.substr(8));
        return messages;
    };

    for (int i = 0; i < 100; ++i) bridge.admits(widget);
    // That makes 100 single drops plus one batch of 50, which is 150 messages. The first 64 get
    // lines; the remaining 36 singles and the batch make 86.
    bridge.dropped(widget, 50, std::nullopt);
    EXPECT_EQ(dropLines(logs).size(), 64u);
    device.mainLoop->advance(1s);
    auto lines = dropLines(logs);
    ASSERT_EQ(lines.size(), 65u);
    EXPECT_EQ(lines.back(), "Dropped 86 more messages in the last second: their own lines were left out (at most 4 "
                            "lines a second of dropped messages)");
    EXPECT_EQ(told(), 150u);

    // A second later the rate holds: four lines, the rest in one.
    for (int i = 0; i < 10; ++i) bridge.admits(widget);
    device.mainLoop->advance(1s);
    // Ten more drops in a second: 4 get lines, and a summary counts the other 6.
    EXPECT_EQ(dropLines(logs).size(), 65u + 4 + 1);
    EXPECT_EQ(told(), 160u);

    // Quiet for a while, the burst comes back whole.
    device.mainLoop->advance(60s);
    // After a long quiet spell, the full burst of 64 lines is allowed again.
    for (int i = 0; i < 64; ++i) bridge.admits(widget);
    EXPECT_EQ(dropLines(logs).size(), 70u + 64);
    EXPECT_EQ(told(), 224u);

    // Left out when the session ends: told then.
    bridge.admits(widget);
    {
        SessionBridge gone(device.platform, *session, trust);
        for (int i = 0; i < 66; ++i) gone.admits(widget);
    }
    // All 66 drops of the destroyed bridge are counted by the time it is gone, without waiting.
    EXPECT_EQ(told(), 224u + 66);
    device.mainLoop->advance(1s);
    // The one left-out drop of the outer bridge is told once a second has passed.
    EXPECT_EQ(told(), 225u + 66);
}

}  // namespace
}  // namespace tavrin
