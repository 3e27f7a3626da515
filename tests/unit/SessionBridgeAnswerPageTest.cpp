// An answer that is still on its way when the page changes: a passkey
// ceremony held by the simulated authenticator ends after the session's web
// view committed another document, after a navigation that failed before
// committing, or after the screen appeared again with a new web view.

#include "support/SessionScreenSupport.hpp"

#include "platform/sim/SimPasskeyAuthenticator.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;

json::object indexObject(std::size_t size, int byte) {
    json::object out;
    for (std::size_t i = 0; i < size; ++i) out[std::to_string(i)] = byte;
    return out;
}

json::value registration() {
    json::object publicKey;
    publicKey["challenge"] = indexObject(32, 0x42);
    publicKey["rp"] = {{"id", "example.com"}, {"name", "Example"}};
    publicKey["user"] = {{"id", indexObject(4, 0x75)}, {"name", "alice"}, {"displayName", "Alice"}};
    publicKey["pubKeyCredParams"] = json::array{{{"type", "public-key"}, {"alg", "-7"}}};
    return {{"params", {{"publicKey", publicKey}}}};
}

std::size_t answers(const std::shared_ptr<sim::SimWebView>& page) {
    const auto& evaluated = page->evaluated();
    return static_cast<std::size_t>(std::count_if(evaluated.begin(), evaluated.end(), [](const std::string& script) {
        return script.rfind("iosCallback(\"registerFido\" ,", 0) == 0;
    }));
}

class SessionBridgeAnswerPageTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        authenticator = std::make_shared<sim::SimPasskeyAuthenticator>(device.mainLoop, dir.path() / "passkeys");
        authenticator->setScript({.holdRuns = true});
        device.platform->authenticator = authenticator;
        installPlatform();
        root = device.screens->setUpSingleWindowApp();
    }

    std::shared_ptr<sim::SimPasskeyAuthenticator> authenticator;
    std::shared_ptr<platform::Screen> root;
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
};

TEST_F(SessionBridgeAnswerPageTest, ACeremonyAnswerGoesOnlyToThePageThatAskedForIt) {
    struct Case {
        const char* name;
        std::function<void(test::SessionScreen&, std::shared_ptr<sim::SimWebView>&)> meanwhile;
        /// Whether the document that asked gets it (it still shows in its web view).
        bool answered;
    };
    const Case cases[] = {
        {"the page stays", [](auto&, auto&) {}, true},
        {"another document committed",
         [](auto&, const auto& page) {
             page->fireDidStartProvisionalNavigation();
             page->fireDidCommitNavigation();
             page->fireDidFinishNavigation();
         },
         false},
        {"a navigation that failed before its commit",
         [](auto&, const auto& page) {
             page->fireDidStartProvisionalNavigation();
             page->fireDidFailProvisionalNavigation(Error("WebKitErrorDomain", 102, "Frame load interrupted"));
         },
         true},
        // The web view it showed in is retired and let go: nothing shows it.
        {"a new web view on a second appearance",
         [this](test::SessionScreen& session, auto& page) {
             test::reappear(device, session.screen);
             page.reset();
         },
         false},
        // A web view retired while something still holds it: the document
        // that asked still shows there, and the answer goes nowhere else.
        {"a new web view while the old one is kept",
         [this](test::SessionScreen& session, auto&) { test::reappear(device, session.screen); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto session = test::presentHeldSession(device, root, host);
        session.controller->trust().setHostTrust({.relyingPartyIds = {"example.com"}});
        auto page = test::flowPage(device);
        ASSERT_TRUE(page->postMessage("registerFido", registration()));
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(authenticator->pendingRuns(), 1u);

        std::weak_ptr<sim::SimWebView> asking = page;
        c.meanwhile(session, page);
        device.mainLoop->runUntilIdle();
        authenticator->finishRun();
        device.mainLoop->runUntilIdle();

        if (auto stillThere = asking.lock()) {
            EXPECT_EQ(answers(stillThere), c.answered ? 1u : 0u);
        }
        if (device.webViews->lastWebView() != asking.lock()) {
            EXPECT_EQ(answers(device.webViews->lastWebView()), 0u) << "the page showing now";
        }
        EXPECT_EQ(log.contains("Dropped an answer: the page that asked for it is gone"), !c.answered);
        EXPECT_TRUE(session.controller->webView());
        session.screen->dismiss(false);
        device.mainLoop->runUntilIdle();
    }
    EXPECT_TRUE(host->calls.empty());
}

// A ceremony that ends after its session went (screen dismissed, every
// reference of the host's and the test's let go) answers into nothing and
// touches nothing freed.
TEST_F(SessionBridgeAnswerPageTest, ACeremonyThatEndsAfterItsSessionWentAnswersNothing) {
    test::LogCapture log;
    std::weak_ptr<WebViewController> controller;
    {
        auto session = test::presentHeldSession(device, root, host);
        session.controller->trust().setHostTrust({.relyingPartyIds = {"example.com"}});
        controller = session.controller;
        ASSERT_TRUE(test::flowPage(device)->postMessage("registerFido", registration()));
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(authenticator->pendingRuns(), 1u);
        session.screen->dismiss(false);
        device.mainLoop->runUntilIdle();
    }
    authenticator->finishRun();
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(controller.expired()) << "the ceremony held the session until it ended, and no longer";
    EXPECT_TRUE(log.contains("Dropped an answer: the page that asked for it is gone"));
    EXPECT_FALSE(log.contains("JavaScript executed successfully"));
}

}  // namespace
}  // namespace tavrin
