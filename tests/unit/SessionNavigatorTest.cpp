// The navigator without a session screen: which documents may hand off and
// how their hand-offs are remembered (never trusted), where the flow's own
// load may land, and which commits are the session's own.

#include "controller/session/SessionNavigator.hpp"
#include "service/CustomSchemeSingleton.hpp"
#include "support/SessionScreenSupport.hpp"

namespace tavrin {
namespace {

// This is the session the navigator reports to. holdUntilDecided returns a shared pointer to this
// object, currentWebView returns whichever page the test set, and the two counters record each way
// a flow can end.
class FakeSession : public SessionNavigator::Session, public std::enable_shared_from_this<FakeSession> {
public:
    std::shared_ptr<Session> holdUntilDecided() override { return shared_from_this(); }
    std::shared_ptr<platform::WebView> currentWebView() const override { return webView; }
    void flowUnreachable() override { ++unreachable; }
    void flowLandedOutsideTrust() override { ++landedOutside; }

    // The tests set this to choose whether the page that asks is the current one.
    std::shared_ptr<platform::WebView> webView;
    int unreachable = 0;
    int landedOutside = 0;
};

class SessionNavigatorTest : public test::SimDeviceTest {
protected:
    SessionNavigatorTest() { trust.serveFlowOf("https://flow.example/"); }

    // This makes a fresh simulated page at screen size. The factory returns the platform type, so
    // it is cast back to the simulated web view.
    std::shared_ptr<sim::SimWebView> makePage() {
        return std::static_pointer_cast<sim::SimWebView>(
            device.webViews->makeWebView(device.screens->mainScreenBounds(), device.webViews->makeConfiguration()));
    }
    /// The decision for `url` asked by `page` in the frame `target`.
    platform::NavigationActionPolicy decide(SessionNavigator& navigator, const std::shared_ptr<sim::SimWebView>& page,
                                            const std::string& url,
                                            std::optional<platform::FrameInfo> target = platform::FrameInfo{}) {
        // The navigator answers through a callback, so the answer is captured here and the main
        // loop is spun until it arrives.
        std::optional<platform::NavigationActionPolicy> decision;
        navigator.decidePolicyForNavigationAction(page, {url, target},
                                                  [&](platform::NavigationActionPolicy policy) { decision = policy; });
        EXPECT_TRUE(device.mainLoop->runUntil([&] { return decision.has_value(); }));
        // If no decision came, the EXPECT above has already failed. Allow is returned only so the
        // test can go on.
        return decision.value_or(platform::NavigationActionPolicy::allow);
    }

    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    SessionTrust trust;
};

const std::string kHandOff =
    "uaepass://x/authorize?successurl=https%3A%2F%2Fa.test%2Fok&failureurl=https%3A%2F%2Fb.test";

/// What the session itself loads in the web view before a case's decision.
enum class OwnLoad {
    none,
    /// The flow's URL, still loading (its server's redirects come now).
    flow,
    /// The flow's URL, whose load failed before it committed.
    flowFailed,
    /// A return page.
    returnPage,
};

TEST_F(SessionNavigatorTest, AHandOffGoesOutOnlyFromATrustedDocumentThatShowsOrTheFlowsOwnLoadAndAddsNoOrigin) {
    device.urlOpener->registerScheme("uaepass");
    // In these cases the advice is added to the refusal line only when the document that asked has
    // another site's origin. With nothing committed, no origin, a web view that is no longer
    // current, or the flow's own or a return page's load, the line stays bare.
    const std::string hint = "if https://other.example is the verifier's, add it to TrustSettings::trustedOrigins "
                             "(C: the trust settings of tavrin_app_create_with_trust)";
    struct Case {
        const char* name;
        OwnLoad load;
        std::optional<std::string> committed;
        std::optional<std::string> provisional;
        std::optional<platform::FrameInfo> target;
        // This says whether the asking page is the session's current web view. When it is false,
        // another fresh page is made current instead.
        bool current;
        // This says whether the link goes to the opener and its returns are remembered. The page's
        // decision is cancel in every case either way.
        bool handedOff;
        /// What the line of a refused hand-off ends with (after "; ").
        std::string hint;
    } cases[] = {
        {"the flow's page, main frame", OwnLoad::none, "https://flow.example/step", std::nullopt, platform::FrameInfo{},
         true, true, ""},
        {"a frame or named target of the flow's page", OwnLoad::none, "https://flow.example/step", std::nullopt,
         platform::FrameInfo{false}, true, true, ""},
        {"a new window of the flow's page", OwnLoad::none, "https://flow.example/step", std::nullopt, std::nullopt,
         true, true, ""},
        {"another site's page", OwnLoad::none, "https://other.example/", std::nullopt, platform::FrameInfo{}, true,
         false, hint},
        {"another site's page while a flow URL loads", OwnLoad::none, "https://other.example/",
         "https://flow.example/204", platform::FrameInfo{}, true, false, hint},
        {"another site's page while the session loads a return page", OwnLoad::returnPage, "https://other.example/",
         std::nullopt, platform::FrameInfo{}, true, false, hint},
        {"nothing committed yet", OwnLoad::none, std::nullopt, "https://flow.example/", platform::FrameInfo{}, true,
         false, ""},
        {"a document of no origin", OwnLoad::none, "about:blank", std::nullopt, platform::FrameInfo{}, true, false,
         ""},
        {"a web view no longer current", OwnLoad::none, "https://other.example/", std::nullopt, platform::FrameInfo{},
         false, false, ""},
        // The verifier's server redirects the session's own first load there.
        {"the flow's own load, before anything committed", OwnLoad::flow, std::nullopt, "https://flow.example/",
         platform::FrameInfo{}, true, true, ""},
        {"the flow's own load in a web view no longer current", OwnLoad::flow, std::nullopt, "https://flow.example/",
         platform::FrameInfo{}, false, false, ""},
        {"the flow's own load after it failed", OwnLoad::flowFailed, std::nullopt, "https://flow.example/",
         platform::FrameInfo{}, true, false, ""},
        {"a return page's load before anything committed", OwnLoad::returnPage, std::nullopt,
         "https://a.test/ok", platform::FrameInfo{}, true, false, ""},
    };
    // Each case builds its own trust and navigator, so remembered returns and load state do not
    // carry over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTrust caseTrust;
        caseTrust.serveFlowOf("https://flow.example/");
        // loading(true) marks the in-flight load as the flow's own, and loading(false) marks it as
        // a return page. loadFailed then records that the flow's load failed before any commit.
        if (c.load != OwnLoad::none) caseTrust.loading(c.load != OwnLoad::returnPage);
        if (c.load == OwnLoad::flowFailed) caseTrust.loadFailed();
        auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, caseTrust);
        auto page = makePage();
        session->webView = c.current ? page : makePage();
        // showDocument sets a committed document. load sets only a provisional URL, as an engine
        // has before the commit.
        if (c.committed) page->showDocument(*c.committed);
        if (c.provisional) page->load({*c.provisional});
        test::LogCapture log;
        const auto opened = device.urlOpener->opened().size();
        // The decision is cancel in every case: the page never loads the hand-off link itself,
        // whether it goes to the OS or is refused.
        EXPECT_EQ(decide(*navigator, page, kHandOff, c.target), platform::NavigationActionPolicy::cancel);
        EXPECT_EQ(device.urlOpener->opened().size(), opened + (c.handedOff ? 1 : 0));
        // Both returns are remembered exactly when the link was handed off, and a.test is never
        // trusted as an origin, even then.
        EXPECT_EQ(caseTrust.isReturnOf("https://a.test/ok"), c.handedOff);
        EXPECT_EQ(caseTrust.isReturnOf("https://b.test"), c.handedOff);
        EXPECT_FALSE(caseTrust.trustsOrigin("https://a.test"));
        if (!c.handedOff) {
            // A refused hand-off logs exactly one line. The hint follows "; " only when the case
            // carries one.
            EXPECT_EQ(test::linesStartingWith(log, "Hand-off cancelled: "),
                      std::vector<std::string>{"Hand-off cancelled: the page that asked for it is not one this "
                                               "session trusts" + (c.hint.empty() ? "" : "; " + c.hint)});
        }
        // No hand-off case may report the flow landing outside trust. Only the bound tested next
        // does that.
        EXPECT_EQ(session->landedOutside, 0);
    }
}

// The flow's own load, and where the verifier's server redirects it, may go
// only where the host's declared origins allow: elsewhere the session ends
// before the page there loads, or, with an engine that did not ask, as it
// commits. Nothing declared, or a page's own navigation later: no bound.
TEST_F(SessionNavigatorTest, DeclaredOriginsBoundWhereTheFlowsOwnLoadLands) {
    device.urlOpener->registerScheme("uaepass");
    const std::vector<std::string> declared = {"https://flow.example", "https://partner.example"};
    struct Case {
        const char* name;
        std::vector<std::string> declared;
        bool flowLoad;           // the session's own load of the flow, nothing committed
        std::string url;         // asked about, or committed when `commits`
        bool commits;            // the engine did not ask: the commit comes straight
        bool refused;
    } cases[] = {
        {"a redirect outside the declared origins", declared, true, "https://other.example/landing", false, true},
        {"the same, written otherwise", declared, true, "HTTPS://Other.Example:443/", false, true},
        {"http where https is declared", declared, true, "http://flow.example/", false, true},
        {"a redirect to another declared origin", declared, true, "https://partner.example/x", false, false},
        {"nothing declared", {}, true, "https://other.example/landing", false, false},
        {"a hand-off link", declared, true, kHandOff, false, false},
        {"a page's own navigation after the flow showed", declared, false, "https://other.example/", false, false},
        {"a commit outside, unasked", declared, true, "https://other.example/landing", true, true},
        {"a commit at a declared origin, unasked", declared, true, "https://partner.example/", true, false},
        {"a commit outside, nothing declared", {}, true, "https://other.example/landing", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTrust caseTrust;
        // The declared origins are set for each case. An empty list means no bound at all.
        caseTrust.setHostTrust({.trustedOrigins = c.declared});
        caseTrust.serveFlowOf("https://flow.example/");
        auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, caseTrust);
        auto page = makePage();
        session->webView = page;
        session->landedOutside = 0;
        // With flowLoad, the session's own flow load is in flight with nothing committed.
        // Otherwise the flow's page has already shown, so later navigations are the page's own.
        if (c.flowLoad) {
            caseTrust.loading(true);
            page->load({"https://flow.example/"});
        } else {
            page->showDocument("https://flow.example/step");
        }
        test::LogCapture log;
        // With commits, the engine asked nothing: the document is shown and its commit is reported
        // straight to the navigator.
        if (c.commits) {
            page->showDocument(c.url);
            navigator->didCommitNavigation(page);
        } else {
            const auto decision = decide(*navigator, page, c.url);
            // A cancel is expected for a refused navigation and also for the hand-off link, which
            // the page never loads even when the link is allowed out.
            EXPECT_EQ(decision == platform::NavigationActionPolicy::cancel, c.refused || c.url == kHandOff);
        }
        // landedOutside counts ends of the session for a landing outside trust. It was reset for
        // this case above, so the count is 1 for a refusal and 0 otherwise.
        EXPECT_EQ(session->landedOutside, c.refused ? 1 : 0);
        const auto origin = platform::originOf(c.url);
        // The refusal line names the origin computed from the URL and repeats the advice on how to
        // declare it.
        EXPECT_EQ(log.contains("The flow's server sent its page to " + origin +
                               ", not an origin this app trusts: the session is refused; if " + origin +
                               " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings of "
                               "tavrin_app_create_with_trust)"),
                  c.refused);
        if (c.commits) {
            // After an unasked commit that is not refused, whether at a declared origin or with
            // nothing declared, the landing origin is trusted. A refused one is not.
            EXPECT_EQ(caseTrust.trustsOrigin(origin), !c.refused);
        }
    }
}

TEST_F(SessionNavigatorTest, ANewHandOffLetsItsReturnComeBackThoughTheLastSessionTookTheSameURL) {
    device.urlOpener->registerScheme("uaepass");
    // An earlier session came back through the same fixed return URL.
    bool earlierTook = false;
    // An earlier subscriber takes the first return sent through the shared singleton, standing for
    // the last session that used the same fixed URL.
    auto earlier = CustomSchemeSingleton::shared().streamPublisher().sinkFirst([&](const std::string&) {
        earlierTook = true;
    });
    CustomSchemeSingleton::shared().sendData("https://a.test/ok");
    ASSERT_TRUE(earlierTook);

    auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, trust);
    auto page = makePage();
    session->webView = page;
    page->showDocument("https://flow.example/step");
    // The hand-off from the flow's page records its returns. The decision itself is not checked
    // here.
    decide(*navigator, page, kHandOff);
    std::vector<std::string> returned;
    // A new subscriber after the hand-off must receive the same URL again, exactly once, even
    // though an earlier session already took it.
    auto later = CustomSchemeSingleton::shared().streamPublisher().sinkFirst(
        [&](const std::string& url) { returned.push_back(url); });
    CustomSchemeSingleton::shared().sendData("https://a.test/ok");
    EXPECT_EQ(returned, std::vector<std::string>{"https://a.test/ok"});
}

TEST_F(SessionNavigatorTest, OnlyACommitOfTheCurrentWebViewIsWhereTheFlowsLoadLanded) {
    auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, trust);
    session->webView = makePage();
    // The session's own flow load is marked in flight, so the first commit that counts adds its
    // landing origin.
    trust.loading(true);
    auto retired = makePage();
    retired->showDocument("https://other.example/");
    // Commits from a web view that is not current, and from a null one, add nothing, so the
    // current view's later commit can still count as the landing.
    navigator->didCommitNavigation(retired);
    navigator->didCommitNavigation(nullptr);
    EXPECT_FALSE(trust.trustsOrigin("https://other.example")) << "a retired web view still finishing its load";
    std::static_pointer_cast<sim::SimWebView>(session->webView)->showDocument("https://www.flow.example/a");
    navigator->didCommitNavigation(session->webView);
    EXPECT_TRUE(trust.trustsOrigin("https://www.flow.example"));
}

}  // namespace
}  // namespace tavrin
