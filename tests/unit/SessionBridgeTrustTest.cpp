// Who the bridge serves, on the simulated device: the flow's own documents
// (and frames of the flow's origin inside them), the origin the flow's own
// load lands on after its server's redirects, and the origins the host
// declares; nothing a page does adds to them. A frame of another origin, a
// frame held by one, a top document of another origin, or a document whose
// origin is unknown or opaque reaches no action and hears nothing; a
// hand-off goes out only from a trusted document that shows (or from the
// flow's own load, where its server redirects straight to the outside app),
// and its return is loaded, never trusted. Declared origins bound where the
// flow's own load may land. The engine-level attacks (handlers kept past
// their document, document.domain, unbounded bodies) are GtkBridgeTrustTest's.

#include "support/SessionScreenSupport.hpp"

#include "core/Url.hpp"
#include "enums/Events.hpp"
#include "service/CustomSchemeSingleton.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>

#include <string>
#include <tuple>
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

/// The end of a refusal's console line: why, and which origin a host would
/// declare to serve it (none for an unknown or opaque one).
std::string notTrusted(const std::string& declare = "") {
    std::string line = ": not an origin this session trusts";
    if (!declare.empty())
        line += "; if " + declare +
                " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings of "
                "tavrin_app_create_with_trust)";
    return line;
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
        session = test::presentHeldSession(device, root, host);
        page = test::flowPage(device);
        ASSERT_TRUE(page);
    }

    /// Posts every action from `frame` and checks that nothing ran and nothing
    /// was answered: one console line each, naming the origin and the action.
    void expectEveryActionDropped(const sim::SimFrame& frame, const std::string& described,
                                  const std::string& declare) {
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
            expected.push_back("Dropped the message \"" + name + "\" from " + described + notTrusted(declare));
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
    expectEveryActionDropped({kEvilPage, test::kFlowUrl}, kEvilOrigin + " in a frame of " + kFlowOrigin, kEvilOrigin);
}

TEST_F(SessionBridgeTrustTest, ATopDocumentOfAnotherOriginGetsNothingAndTheFlowPageIsServedAgainAfterGoingBack) {
    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation(kEvilPage);
    expectEveryActionDropped({kEvilPage, std::nullopt}, kEvilOrigin, kEvilOrigin);
    // A frame of the flow's origin inside the other page is not served either.
    test::LogCapture log;
    ASSERT_TRUE(page->postMessage("getFcmToken", nullptr, {test::kFlowUrl + "frame", kEvilPage}));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Dropped the message \"getFcmToken\" from " + kFlowOrigin +
                                                    " in a frame of " + kEvilOrigin + notTrusted(kEvilOrigin)});

    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation(test::kFlowUrl + "step2?back=1");
    expectServed({test::kFlowUrl + "step2?back=1", std::nullopt});
}

TEST_F(SessionBridgeTrustTest, DocumentsOfUnknownOriginAreNotTrusted) {
    const std::vector<std::tuple<sim::SimFrame, std::string, std::string>> cases = {
        {{"about:blank", test::kFlowUrl}, "an unknown origin in a frame of " + kFlowOrigin, ""},
        {{"data:text/html,<script>x</script>", test::kFlowUrl}, "an unknown origin in a frame of " + kFlowOrigin, ""},
        {{"", std::nullopt}, "an unknown origin", ""},
        {{test::kFlowUrl, ""}, kFlowOrigin + " in a frame of an unknown origin", ""},
        {{"http://flow.example/", std::nullopt}, "http://flow.example", "http://flow.example"},
        {{"https://flow.example:8443/", std::nullopt}, "https://flow.example:8443", "https://flow.example:8443"},
    };
    for (const auto& [frame, described, declare] : cases) {
        SCOPED_TRACE(described);
        test::LogCapture log;
        ASSERT_TRUE(page->postMessage("copyToClipboard", json::object{{"text", "x"}}, frame));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Dropped the message \"copyToClipboard\" from " + described +
                                                        notTrusted(declare)});
    }
    EXPECT_TRUE(page->evaluated().empty());
    EXPECT_FALSE(device.pasteboard->string());
}

TEST_F(SessionBridgeTrustTest, AFrameOfTheFlowsOriginIsServedAndItsAnswerGoesToTheTopDocument) {
    expectServed({"HTTPS://FLOW.example:443/embedded/frame.html", test::kFlowUrl});
    expectServed({test::kFlowUrl, std::nullopt});
}

TEST_F(SessionBridgeTrustTest, OriginsTheHostDeclaresAreServedComparedNormalised) {
    session.controller->trust().setHostTrust({.trustedOrigins = {"HTTPS://Partner.Example:443", "not an origin"}});
    expectServed({"https://partner.example/frame", test::kFlowUrl});
    page->fireDidCommitNavigation("https://partner.example/own-page");
    expectServed({"https://partner.example/own-page", std::nullopt});
    expectEveryActionDropped({kEvilPage, "https://partner.example/own-page"},
                             kEvilOrigin + " in a frame of https://partner.example", kEvilOrigin);
}

TEST_F(SessionBridgeTrustTest, AFrameHeldByAWidgetOfAnotherOriginAndASandboxedDocumentReachNothing) {
    // The flow's own origin, framed by another site's widget inside the flow page.
    sim::SimFrame nested{test::kFlowUrl + "inner", test::kFlowUrl, {kEvilPage}};
    expectEveryActionDropped(nested, kFlowOrigin + " in a frame of " + kFlowOrigin + ", inside a frame of " + kEvilOrigin,
                             kEvilOrigin);
    // A sandboxed frame or document at a URL of the flow's origin has an opaque origin.
    expectEveryActionDropped({test::kFlowUrl + "sandboxed", test::kFlowUrl, {}, true},
                             "an unknown origin in a frame of " + kFlowOrigin, "");
    expectEveryActionDropped({test::kFlowUrl, std::nullopt, {}, true}, "an unknown origin", "");
}

/// The hand-off link for these return URLs.
std::string handOffLink(const std::string& success, const std::string& failure) {
    return "uaepass://uaepass.ae/authorize?successurl=" + encodeQueryComponent(success) +
           "&failureurl=" + encodeQueryComponent(failure);
}

// A widget of another site inside the flow page sends the user to the
// outside app with its own return URLs, and then moves the top document to
// its own page: nothing of the session becomes its.
TEST_F(SessionBridgeTrustTest, AWidgetsHandOffTrustsNothingAndItsPageGetsNothing) {
    device.urlOpener->registerScheme("uaepass");
    const std::string widgetReturn = kEvilOrigin + "/x?" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    auto request = page->requestPolicy({handOffLink(widgetReturn, kEvilOrigin + "/y"), platform::FrameInfo{false}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
    EXPECT_EQ(request->decision, platform::NavigationActionPolicy::cancel);
    EXPECT_FALSE(session.controller->trust().trustsOrigin(kEvilOrigin));

    // The widget moves the top document to its own page, which posts everything.
    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation(kEvilPage);
    expectEveryActionDropped({kEvilPage, std::nullopt}, kEvilOrigin, kEvilOrigin);

    // The outside app comes back to the widget's return URL: it loads, as
    // the engine cannot say which frame sent the user out, but it is served
    // nothing.
    CustomSchemeSingleton::shared().sendData(widgetReturn);
    ASSERT_EQ(page->loads().size(), 1u);
    EXPECT_EQ(page->loads().back().url, widgetReturn);
    page->fireDidCommitNavigation();
    expectEveryActionDropped({widgetReturn, std::nullopt}, kEvilOrigin, kEvilOrigin);
}

// A top document of another site starts a navigation to a URL of the flow's
// origin that never commits (an empty answer, a download): it is still the
// document that shows, and neither its hand-off nor its posts are the flow's.
TEST_F(SessionBridgeTrustTest, ADocumentOfAnotherSiteIsNotTheFlowsWhileItsNavigationToTheFlowIsProvisional) {
    device.urlOpener->registerScheme("uaepass");
    page->fireDidCommitNavigation(kEvilPage);
    page->load({test::kFlowUrl + "no-content"});
    page->fireDidStartProvisionalNavigation();
    ASSERT_EQ(page->url(), test::kFlowUrl + "no-content");
    test::LogCapture log;
    const auto opened = device.urlOpener->opened().size();
    for (const auto& target : {std::optional<platform::FrameInfo>{platform::FrameInfo{}}, std::optional<platform::FrameInfo>{}}) {
        auto request = page->requestPolicy({handOffLink(kEvilOrigin + "/ok", kEvilOrigin + "/no"), target});
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
        EXPECT_EQ(request->decision, platform::NavigationActionPolicy::cancel);
    }
    EXPECT_EQ(device.urlOpener->opened().size(), opened) << "no outside app started";
    EXPECT_TRUE(session.controller->trust().handOffs().empty());
    EXPECT_EQ(test::linesStartingWith(log, "Hand-off cancelled: ").size(), 2u);
    // The navigation ends without a commit: the page still shows and gets nothing.
    page->fireDidFailProvisionalNavigation(Error("WebKitErrorDomain", 102));
    expectEveryActionDropped({kEvilPage, std::nullopt}, kEvilOrigin, kEvilOrigin);
}

// The flow page's hand-offs, from its main frame, from a frame or through a
// new window, are all remembered: whichever comes back is loaded, and the
// outside app is started with the rewritten link.
TEST_F(SessionBridgeTrustTest, HandOffsOfTheFlowPageFromAnyFrameOrWindowComeBack) {
    device.urlOpener->registerScheme("uaepass");
    struct Case {
        const char* name;
        std::optional<platform::FrameInfo> target;
    } cases[] = {
        {"main frame", platform::FrameInfo{}},
        {"a frame of the page", platform::FrameInfo{false}},
        {"a new window (target=_blank)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = test::presentHeldSession(device, root, host);
        auto flow = test::flowPage(device);
        const std::string unique = std::string(c.name) + std::to_string(reinterpret_cast<std::uintptr_t>(&c));
        const std::string success = test::kFlowUrl + "done?" + encodeQueryComponent(unique);
        const auto opened = device.urlOpener->opened().size();
        auto request = flow->requestPolicy({handOffLink(success, test::kFlowUrl + "failed"), c.target});
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
        EXPECT_EQ(request->decision, platform::NavigationActionPolicy::cancel);
        ASSERT_EQ(device.urlOpener->opened().size(), opened + 1);
        EXPECT_TRUE(device.urlOpener->opened().back().starts_with("uaepass://uaepass.ae/authorize?"))
            << device.urlOpener->opened().back();
        CustomSchemeSingleton::shared().sendData(success);
        ASSERT_EQ(flow->loads().size(), 1u);
        EXPECT_EQ(flow->loads().back().url, success);
        held.controller->customDismiss(CloseReason::ByUser, nullptr);
        device.mainLoop->runUntilIdle();
    }
}

// Two sessions, one after the other, whose hand-offs share one fixed return
// URL: the second comes back too.
TEST_F(SessionBridgeTrustTest, ASecondSessionWithTheSameFixedReturnUrlResumes) {
    device.urlOpener->registerScheme("uaepass");
    const std::string fixed = test::kFlowUrl + "uaepass/return?" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto held = test::presentHeldSession(device, root, host);
        auto flow = test::flowPage(device);
        auto request = flow->requestPolicy({handOffLink(fixed, fixed), platform::FrameInfo{}});
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
        test::LogCapture log;
        CustomSchemeSingleton::shared().sendData(fixed);
        ASSERT_EQ(flow->loads().size(), 1u);
        EXPECT_FALSE(log.contains("Return link ignored: no session is waiting for it from a hand-off"));
        held.controller->customDismiss(CloseReason::TranscationCompleted, nullptr);
        device.mainLoop->runUntilIdle();
    }
}

// The verifier's server sends the flow's own load elsewhere (http to https,
// another host, another port): the page it lands on is the flow's, and can
// end the session. Where the page goes next is not.
TEST_F(SessionBridgeTrustTest, WhereTheFlowsServerRedirectsItsFirstLoadIsTheFlowsToo) {
    auto redirected = test::presentSession(device, root, test::heldPayload("http://flow.example/start"), host,
                                           std::nullopt, test::Connect::skipped);
    auto flow = device.webViews->lastWebView();
    ASSERT_EQ(flow->loads().size(), 1u);
    flow->fireDidStartProvisionalNavigation();
    flow->fireDidReceiveServerRedirect(std::nullopt);
    flow->fireDidCommitNavigation("https://www.flow.example:8443/start");
    ASSERT_TRUE(flow->postMessage("checkBiometric"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(flow->evaluated().size(), 1u);

    // A script (or a meta refresh) moves the page on: that page is not the flow's.
    flow->fireDidStartProvisionalNavigation();
    flow->fireDidCommitNavigation("https://next.example/");
    test::LogCapture log;
    ASSERT_TRUE(flow->postMessage("success"));
    EXPECT_TRUE(log.contains("Dropped the message \"success\" from https://next.example" +
                             notTrusted("https://next.example")));
    EXPECT_TRUE(host->calls.empty());

    flow->fireDidCommitNavigation("https://www.flow.example:8443/step2");
    ASSERT_TRUE(flow->postMessage("success"));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
}

// The verifier's server answers the flow's first load with a redirect
// straight to the outside identity app, as an identity provider's authorize
// endpoint does: no page could have asked for it, so it goes out; the load
// it interrupted leaves the session open, and the return page ends it.
TEST_F(SessionBridgeTrustTest, AFlowUrlItsServerRedirectsStraightToTheHandOffGoesOutAndComesBack) {
    device.urlOpener->registerScheme("uaepass");
    const std::string back = test::kFlowUrl + "back?" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    auto own = test::presentSession(device, root, test::heldPayload(test::kFlowUrl + "authorize"), host, std::nullopt,
                                    test::Connect::skipped);
    auto flow = device.webViews->lastWebView();
    ASSERT_EQ(flow->loads().size(), 1u);
    auto load = flow->requestPolicy({test::kFlowUrl + "authorize", platform::FrameInfo{}});
    flow->fireDidStartProvisionalNavigation();
    flow->fireDidReceiveServerRedirect(std::nullopt);
    const auto opened = device.urlOpener->opened().size();
    auto redirect = flow->requestPolicy({handOffLink(back, test::kFlowUrl + "no"), platform::FrameInfo{}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return load->decision && redirect->decision; }));
    EXPECT_EQ(load->decision, platform::NavigationActionPolicy::allow);
    EXPECT_EQ(redirect->decision, platform::NavigationActionPolicy::cancel);
    ASSERT_EQ(device.urlOpener->opened().size(), opened + 1);
    EXPECT_TRUE(device.urlOpener->opened().back().starts_with("uaepass://uaepass.ae/authorize?successurl=com.tavrin.demo"))
        << device.urlOpener->opened().back();

    flow->fireDidFailProvisionalNavigation(Error("WebKitErrorDomain", 102, "Frame load interrupted"));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(test::presentedAbove(root, own.screen));
    EXPECT_TRUE(own.controller->isListening());

    CustomSchemeSingleton::shared().sendData(back);
    ASSERT_EQ(flow->loads().size(), 2u);
    EXPECT_EQ(flow->loads().back().url, back);
    flow->fireDidCommitNavigation();
    ASSERT_TRUE(flow->postMessage("success"));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
}

// A host that declares its verifier's origin bounds where the verifier's
// server may send the flow's first load (an open redirect, a logout or
// single-sign-on hop): elsewhere the session is refused as a payload outside
// the declared origins is, at the redirect's decision or, with an engine that
// does not ask, as the page there commits. That page is served nothing.
TEST_F(SessionBridgeTrustTest, DeclaredOriginsRefuseASessionWhoseFlowsServerSendsItElsewhere) {
    for (const bool engineAsks : {true, false}) {
        SCOPED_TRACE(engineAsks ? "refused at the redirect's decision" : "refused as it commits");
        host->calls.clear();
        auto declared = test::presentSession(device, root, test::heldPayload(test::kFlowUrl + "start"), host,
                                             std::nullopt, test::Connect::skipped, {.trustedOrigins = {kFlowOrigin}});
        auto flow = device.webViews->lastWebView();
        ASSERT_EQ(flow->loads().size(), 1u);
        flow->fireDidStartProvisionalNavigation();
        flow->fireDidReceiveServerRedirect(std::nullopt);
        test::LogCapture log;
        if (engineAsks) {
            auto request = flow->requestPolicy({kEvilPage, platform::FrameInfo{}});
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
            EXPECT_EQ(request->decision, platform::NavigationActionPolicy::cancel) << "never loaded";
        } else {
            flow->fireDidCommitNavigation(kEvilPage);
        }
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls, (std::vector<std::string>{"closed TranscationCompleted", "error InvalidPayload"}));
        EXPECT_FALSE(declared.controller->isListening());
        EXPECT_FALSE(test::presentedAbove(root, declared.screen));
        EXPECT_TRUE(log.contains("The flow's server sent its page to " + kEvilOrigin +
                                 ", not an origin this app trusts: the session is refused; if " + kEvilOrigin +
                                 " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings "
                                 "of tavrin_app_create_with_trust)"));
        EXPECT_FALSE(declared.controller->trust().trustsOrigin(kEvilOrigin));
        // What that page posts, had it loaded, reaches nothing.
        ASSERT_TRUE(flow->postMessage("getFcmToken", nullptr, {kEvilPage, std::nullopt}));
        ASSERT_TRUE(flow->postMessage("copyToClipboard", json::object{{"text", "stolen"}}, {kEvilPage, std::nullopt}));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls.size(), 2u) << "no push token asked";
        EXPECT_FALSE(device.pasteboard->string());
        EXPECT_TRUE(flow->evaluated().empty());
        // The refused load's own failure ends nothing more.
        flow->fireDidFailProvisionalNavigation(Error("WebKitErrorDomain", 102, "Frame load interrupted"));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls.size(), 2u);
    }
}

// What opens in a new window outside the session: a web link in the system
// browser, a hand-off link for the outside app; any other scheme would start
// whatever program claims it with the page's arguments, and is refused.
TEST_F(SessionBridgeTrustTest, ANewWindowOpensOutsideOnlyForWebAndHandOffLinks) {
    for (const char* scheme : {"http", "https", "uaepass", "mailto", "file"}) device.urlOpener->registerScheme(scheme);
    device.urlOpener->registerScheme("ms-settings");
    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://help.example/faq", true},
        {"HTTP://help.example/", true},
        {"uaepass://uaepass.ae/authorize?no-return-urls", true},
        {"ms-settings:privacy-location", false},
        {"file:///etc/passwd", false},
        {"mailto:someone@example.com?body=x", false},
        {"javascript:alert(1)", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        test::LogCapture log;
        const auto opened = device.urlOpener->opened().size();
        auto request = page->requestPolicy({c.url, std::nullopt});
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
        EXPECT_EQ(request->decision, platform::NavigationActionPolicy::cancel);
        EXPECT_EQ(device.urlOpener->opened().size(), opened + (c.opened ? 1 : 0));
        EXPECT_EQ(test::linesStartingWith(log, "New-window navigation cancelled: ").size(), c.opened ? 0u : 1u);
    }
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
