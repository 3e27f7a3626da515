// The bridge without a session screen: the answers bound to the page that
// asked, and the three actions that go back to the session, from trusted
// documents only.

#include "controller/session/SessionBridge.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

namespace tavrin {
namespace {

using Calls = std::vector<std::string>;

class FakeSession : public SessionBridge::Session, public std::enable_shared_from_this<FakeSession> {
public:
    std::shared_ptr<Session> retainSession() override { return shared_from_this(); }
    std::shared_ptr<platform::WebView> answerView() const override { return webView; }
    std::shared_ptr<TavrinVerifyService> sessionHost() const override { return nullptr; }
    void flowSucceeded() override { calls.push_back("succeeded"); }
    void flowFailed() override { calls.push_back("failed"); }
    void deviceDetailsRequested() override { calls.push_back("device details"); }

    std::shared_ptr<platform::WebView> webView;
    Calls calls;
};

class SessionBridgeTest : public test::SimDeviceTest {
protected:
    SessionBridgeTest() {
        session->webView = device.webViews->makeWebView(device.screens->mainScreenBounds(),
                                                        device.webViews->makeConfiguration());
        page = std::static_pointer_cast<sim::SimWebView>(session->webView);
    }
    static platform::ScriptMessage message(const std::string& name, const std::string& origin,
                                           const std::string& topOrigin) {
        return {.name = name, .body = nullptr, .isMainFrame = origin == topOrigin, .origin = origin,
                .topOrigin = topOrigin};
    }

    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    SessionTrust trust;
    std::shared_ptr<sim::SimWebView> page;
};

TEST_F(SessionBridgeTest, AnAnswerReachesOnlyThePageThatAsked) {
    SessionBridge bridge(device.platform, *session, trust);
    test::LogCapture logs;
    const auto asked = trust.page();
    bridge.answer("checkBiometric", std::string(R"({"a":1})"), asked);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(page->evaluated(), Calls{R"(iosCallback("checkBiometric" ,{"a":1}))"});

    trust.committed("https://flow.example/next");
    bridge.answer("checkBiometric", std::string("{}"), asked);
    bridge.answer("signFido", std::nullopt, trust.page());
    bridge.sendData("anyPage()", std::nullopt);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(page->evaluated(), (Calls{R"(iosCallback("checkBiometric" ,{"a":1}))", "anyPage()"}));
    EXPECT_TRUE(logs.contains("Dropped an answer: the page that asked for it is gone"));
    EXPECT_TRUE(logs.contains("Failed to encode the answer for signFido"));
}

TEST_F(SessionBridgeTest, TheSessionsOwnActionsGoBackToItFromTrustedDocumentsOnly) {
    SessionBridge bridge(device.platform, *session, trust);
    trust.serveFlowOf("https://flow.example/");
    test::LogCapture logs;
    bridge.receive(message("success", "https://flow.example", "https://evil.example"));
    bridge.receive(message("failure", "https://evil.example", "https://evil.example"));
    EXPECT_TRUE(session->calls.empty());
    EXPECT_TRUE(logs.contains("Dropped the message \"success\" from https://flow.example in a frame of "
                              "https://evil.example: not an origin this session trusts"));

    for (const char* name : {"success", "failure", "readDeviceDetails", "noSuchAction"})
        bridge.receive(message(name, "https://flow.example", "https://flow.example"));
    EXPECT_EQ(session->calls, (Calls{"succeeded", "failed", "device details"}));
}

}  // namespace
}  // namespace tavrin
