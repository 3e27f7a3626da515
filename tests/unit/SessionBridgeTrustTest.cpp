// Who the bridge serves, on the simulated device: the flow's own documents
// (and frames of the flow's origin inside them), the return pages of a
// hand-off the flow page started, and the origins the host declares. A frame
// of another origin, a top document of another origin, or a document whose
// origin is unknown reaches no action and hears nothing.

#include "support/SessionScreenSupport.hpp"

#include "enums/Events.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;

const std::string kFlowOrigin = "https://flow.example";
const std::string kEvilPage = "https://evil.example:8443/widget.html";
const std::string kEvilOrigin = "https://evil.example:8443";

TEST(OriginOf, SchemeHostAndPortNormalisedAndEverythingElseUnknown) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://flow.example/", "https://flow.example"},
        {"HTTPS://Flow.EXAMPLE:443/a/b?c#d", "https://flow.example"},
        {"http://flow.example:80", "http://flow.example"},
        {"http://flow.example:0080/", "http://flow.example"},
        {"http://flow.example:443/", "http://flow.example:443"},
        {"https://flow.example:8443/x", "https://flow.example:8443"},
        {"https://user:secret@flow.example/", "https://flow.example"},
        {"http://127.0.0.1:5000/flow", "http://127.0.0.1:5000"},
        {"http://[::1]:5000/", "http://[::1]:5000"},
        {"https://flow.example:/", "https://flow.example"},
        {"https://flow.example:65536/", ""},
        {"https://flow.example:0/", ""},
        {"about:blank", ""},
        {"data:text/html,<p>x</p>", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"uaepass://x/authorize", ""},
        {"https:///no-host", ""},
        {"/relative/path", ""},
        {"", ""},
        {"not a url", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(platform::originOf(url), origin) << url;
}

// A passkey registration the flow page may ask for (its own host as relying
// party); byte arrays go as index objects, as the page's Uint8Arrays do.
json::value fidoRegistration() {
    json::object challenge;
    for (int i = 0; i < 32; ++i) challenge[std::to_string(i)] = 0x42;
    auto body = json::parse(R"({"params":{"publicKey":{"rp":{"id":"flow.example","name":"Flow"},
        "user":{"id":{"0":117,"1":55},"name":"alice","displayName":"Alice"},
        "pubKeyCredParams":[{"type":"public-key","alg":"-7"}]}}})");
    body.at("params").at("publicKey").as_object()["challenge"] = std::move(challenge);
    return body;
}

// A body for every action that would do something if it ran.
std::vector<std::pair<std::string, json::value>> everyAction() {
    std::vector<std::pair<std::string, json::value>> out;
    for (auto event : Events::allValues()) {
        const std::string name(event.rawValue());
        json::value body = json::object{};
        if (name == "copyToClipboard") body = json::object{{"text", "stolen"}};
        if (name == "registerBiometric") body = json::object{{"publicKey", "attacker-key"}, {"credentialId", "cred"}};
        if (name == "registerFido") body = fidoRegistration();
        out.emplace_back(name, std::move(body));
    }
    return out;
}

class SessionBridgeTrustTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        host->pushToken = "push-secret";
        // Ceremonies wait for the test, so one can end after its page changed.
        authenticator = std::make_shared<sim::SimPasskeyAuthenticator>(device.mainLoop, dir.path() / "passkeys");
        authenticator->setScript({.holdRuns = true});
        device.platform->authenticator = authenticator;
        installPlatform();
        root = device.screens->setUpSingleWindowApp();
        session = test::presentSession(device, root, test::silentPayload(), host);
        page = test::flowPage(device);
        ASSERT_TRUE(page);
    }

    /// Posts every action from `frame` and checks that nothing ran and nothing
    /// was answered: one console line each, naming the origin and the action.
    void expectEveryActionDropped(const sim::SimFrame& frame, const std::string& described) {
        test::LogCapture log;
        const auto evaluatedBefore = page->evaluated().size();
        const auto defaultsBefore = device.userDefaults->snapshot();
        for (const auto& [name, body] : everyAction()) {
            ASSERT_TRUE(page->postMessage(name, body, frame)) << name;
            device.mainLoop->runUntilIdle();
        }
        device.clock->advance(std::chrono::seconds(30));
        device.mainLoop->runUntilIdle();
        std::vector<std::string> expected;
        for (const auto& [name, body] : everyAction())
            expected.push_back("Dropped the message \"" + name + "\" from " + described +
                               ": not an origin this session trusts");
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(page->evaluated().size(), evaluatedBefore) << "nothing answered";
        EXPECT_TRUE(host->calls.empty()) << "no push token asked, the session not ended";
        EXPECT_TRUE(test::presentedAbove(root, session.screen)) << "still open";
        EXPECT_FALSE(device.pasteboard->string()) << "nothing copied";
        EXPECT_EQ(authenticator->pendingRuns(), 0u) << "no passkey ceremony";
        EXPECT_FALSE(device.screens->visibleAlert()) << "no dialog";
        EXPECT_EQ(device.location->authorizationRequestCount(), 0) << "no location asked";
        for (const auto& manager : device.location->managers()) EXPECT_EQ(manager->startCount(), 0);
        EXPECT_EQ(device.userDefaults->snapshot(), defaultsBefore) << "no key stored";
    }

    void expectServed(const sim::SimFrame& frame) {
        const auto before = page->evaluated().size();
        ASSERT_TRUE(page->postMessage("checkBiometric", nullptr, frame));
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(page->evaluated().size(), before + 1) << "answered in the top document";
        EXPECT_EQ(page->evaluated().back().rfind(R"(iosCallback("checkBiometric" ,)", 0), 0u);
    }

    std::shared_ptr<sim::SimPasskeyAuthenticator> authenticator;
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<platform::Screen> root;
    test::SessionScreen session;
    std::shared_ptr<sim::SimWebView> page;
};

TEST_F(SessionBridgeTrustTest, AFrameOfAnotherOriginInsideTheFlowPageReachesNothing) {
    expectEveryActionDropped({kEvilPage, test::kFlowUrl}, kEvilOrigin + " in a frame of " + kFlowOrigin);
}

TEST_F(SessionBridgeTrustTest, ATopDocumentOfAnotherOriginGetsNothingAndTheFlowPageIsServedAgainAfterGoingBack) {
    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation(kEvilPage);
    expectEveryActionDropped({kEvilPage, std::nullopt}, kEvilOrigin);
    // A frame of the flow's origin inside the other page is not served either.
    test::LogCapture log;
    ASSERT_TRUE(page->postMessage("getFcmToken", nullptr, {test::kFlowUrl + "frame", kEvilPage}));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Dropped the message \"getFcmToken\" from " + kFlowOrigin +
                                                    " in a frame of " + kEvilOrigin +
                                                    ": not an origin this session trusts"});

    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation(test::kFlowUrl + "step2?back=1");
    expectServed({test::kFlowUrl + "step2?back=1", std::nullopt});
}

TEST_F(SessionBridgeTrustTest, DocumentsOfUnknownOriginAreNotTrusted) {
    const std::vector<std::pair<sim::SimFrame, std::string>> cases = {
        {{"about:blank", test::kFlowUrl}, "an unknown origin in a frame of " + kFlowOrigin},
        {{"data:text/html,<script>x</script>", test::kFlowUrl}, "an unknown origin in a frame of " + kFlowOrigin},
        {{"", std::nullopt}, "an unknown origin"},
        {{test::kFlowUrl, ""}, kFlowOrigin + " in a frame of an unknown origin"},
        {{"http://flow.example/", std::nullopt}, "http://flow.example"},
        {{"https://flow.example:8443/", std::nullopt}, "https://flow.example:8443"},
    };
    for (const auto& [frame, described] : cases) {
        SCOPED_TRACE(described);
        test::LogCapture log;
        ASSERT_TRUE(page->postMessage("copyToClipboard", json::object{{"text", "x"}}, frame));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Dropped the message \"copyToClipboard\" from " + described +
                                                        ": not an origin this session trusts"});
    }
    EXPECT_TRUE(page->evaluated().empty());
    EXPECT_FALSE(device.pasteboard->string());
}

TEST_F(SessionBridgeTrustTest, AFrameOfTheFlowsOriginIsServedAndItsAnswerGoesToTheTopDocument) {
    expectServed({"HTTPS://FLOW.example:443/embedded/frame.html", test::kFlowUrl});
    expectServed({test::kFlowUrl, std::nullopt});
}

TEST_F(SessionBridgeTrustTest, OriginsTheHostDeclaresAreServedComparedNormalised) {
    session.controller->trust.trustedOrigins = {"HTTPS://Partner.Example:443", "not an origin"};
    expectServed({"https://partner.example/frame", test::kFlowUrl});
    page->fireDidCommitNavigation("https://partner.example/own-page");
    expectServed({"https://partner.example/own-page", std::nullopt});
    expectEveryActionDropped({kEvilPage, "https://partner.example/own-page"},
                             kEvilOrigin + " in a frame of https://partner.example");
}

TEST_F(SessionBridgeTrustTest, AHandOffTheFlowPageStartedTrustsItsReturnPagesOnly) {
    device.urlOpener->registerScheme("uaepass");
    const std::string link =
        "uaepass://x/authorize?successurl=https%3A%2F%2Freturn.example%3A9443%2Fok&failureurl=http%3A%2F%2Ffailed.example%2Fno";
    // Started under another top document: passed on, its return pages not trusted.
    page->fireDidCommitNavigation(kEvilPage);
    auto foreign = page->requestPolicy({"uaepass://x/authorize?successurl=https%3A%2F%2Fother.example&failureurl=x",
                                        platform::FrameInfo{}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return foreign->decision.has_value(); }));
    ASSERT_EQ(foreign->decision, platform::NavigationActionPolicy::cancel);
    EXPECT_FALSE(session.controller->trustsOrigin("https://other.example"));

    page->fireDidCommitNavigation(test::kFlowUrl);
    auto request = page->requestPolicy({link, platform::FrameInfo{}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
    ASSERT_EQ(request->decision, platform::NavigationActionPolicy::cancel) << "the OS took the hand-off";
    EXPECT_TRUE(session.controller->trustsOrigin("https://return.example:9443"));
    EXPECT_TRUE(session.controller->trustsOrigin("http://failed.example"));
    EXPECT_FALSE(session.controller->trustsOrigin("https://return.example"));

    page->fireDidCommitNavigation("https://return.example:9443/ok?code=1");
    expectServed({"https://return.example:9443/ok?code=1", std::nullopt});
}

TEST_F(SessionBridgeTrustTest, ACeremonyTheFlowPageStartedIsNotDeliveredOnceAnotherOriginShows) {
    ASSERT_TRUE(page->postMessage("registerFido", fidoRegistration()));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(authenticator->pendingRuns(), 1u);
    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation(kEvilPage);
    test::LogCapture log;
    authenticator->finishRun();
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(page->evaluated().empty());
    EXPECT_EQ(test::linesStartingWith(log, "Dropped an answer").size(), 1u);
}

}  // namespace
}  // namespace tavrin
