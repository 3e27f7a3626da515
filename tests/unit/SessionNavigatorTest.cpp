// The navigator without a session screen: which documents may hand off and
// how their hand-offs are remembered (never trusted), and which commits are
// the session's own.

#include "controller/session/SessionNavigator.hpp"
#include "service/CustomSchemeSingleton.hpp"
#include "support/TestSupport.hpp"

namespace tavrin {
namespace {

class FakeSession : public SessionNavigator::Session, public std::enable_shared_from_this<FakeSession> {
public:
    std::shared_ptr<Session> holdUntilDecided() override { return shared_from_this(); }
    std::shared_ptr<platform::WebView> currentWebView() const override { return webView; }
    void flowUnreachable() override { ++unreachable; }

    std::shared_ptr<platform::WebView> webView;
    int unreachable = 0;
};

class SessionNavigatorTest : public test::SimDeviceTest {
protected:
    SessionNavigatorTest() { trust.serveFlowOf("https://flow.example/"); }

    std::shared_ptr<sim::SimWebView> makePage() {
        return std::static_pointer_cast<sim::SimWebView>(
            device.webViews->makeWebView(device.screens->mainScreenBounds(), device.webViews->makeConfiguration()));
    }
    /// The decision for `url` asked by `page` in the frame `target`.
    platform::NavigationActionPolicy decide(SessionNavigator& navigator, const std::shared_ptr<sim::SimWebView>& page,
                                            const std::string& url,
                                            std::optional<platform::FrameInfo> target = platform::FrameInfo{}) {
        std::optional<platform::NavigationActionPolicy> decision;
        navigator.decidePolicyForNavigationAction(page, {url, target},
                                                  [&](platform::NavigationActionPolicy policy) { decision = policy; });
        EXPECT_TRUE(device.mainLoop->runUntil([&] { return decision.has_value(); }));
        return decision.value_or(platform::NavigationActionPolicy::allow);
    }

    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    SessionTrust trust;
};

const std::string kHandOff =
    "uaepass://x/authorize?successurl=https%3A%2F%2Fa.test%2Fok&failureurl=https%3A%2F%2Fb.test";

TEST_F(SessionNavigatorTest, AHandOffGoesOutOnlyFromATrustedDocumentThatShowsAndAddsNoOrigin) {
    device.urlOpener->registerScheme("uaepass");
    struct Case {
        const char* name;
        std::optional<std::string> committed;
        std::optional<std::string> provisional;
        std::optional<platform::FrameInfo> target;
        bool current;
        bool handedOff;
    } cases[] = {
        {"the flow's page, main frame", "https://flow.example/step", std::nullopt, platform::FrameInfo{}, true, true},
        {"a frame or named target of the flow's page", "https://flow.example/step", std::nullopt,
         platform::FrameInfo{false}, true, true},
        {"a new window of the flow's page", "https://flow.example/step", std::nullopt, std::nullopt, true, true},
        {"another site's page", "https://other.example/", std::nullopt, platform::FrameInfo{}, true, false},
        {"another site's page while a flow URL loads", "https://other.example/", "https://flow.example/204",
         platform::FrameInfo{}, true, false},
        {"nothing committed yet", std::nullopt, "https://flow.example/", platform::FrameInfo{}, true, false},
        {"a web view no longer current", "https://flow.example/step", std::nullopt, platform::FrameInfo{}, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTrust caseTrust;
        caseTrust.serveFlowOf("https://flow.example/");
        auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, caseTrust);
        auto page = makePage();
        session->webView = c.current ? page : makePage();
        if (c.committed) page->showDocument(*c.committed);
        if (c.provisional) page->load({*c.provisional});
        test::LogCapture log;
        const auto opened = device.urlOpener->opened().size();
        EXPECT_EQ(decide(*navigator, page, kHandOff, c.target), platform::NavigationActionPolicy::cancel);
        EXPECT_EQ(device.urlOpener->opened().size(), opened + (c.handedOff ? 1 : 0));
        EXPECT_EQ(caseTrust.isReturnOf("https://a.test/ok"), c.handedOff);
        EXPECT_EQ(caseTrust.isReturnOf("https://b.test"), c.handedOff);
        EXPECT_FALSE(caseTrust.trustsOrigin("https://a.test"));
        if (!c.handedOff && c.target) {
            EXPECT_TRUE(log.contains("Hand-off cancelled: the page that asked for it is not one this session trusts"));
        }
    }
}

TEST_F(SessionNavigatorTest, ANewHandOffLetsItsReturnComeBackThoughTheLastSessionTookTheSameURL) {
    device.urlOpener->registerScheme("uaepass");
    // An earlier session came back through the same fixed return URL.
    bool earlierTook = false;
    auto earlier = CustomSchemeSingleton::shared().streamPublisher().sinkFirst([&](const std::string&) {
        earlierTook = true;
    });
    CustomSchemeSingleton::shared().sendData("https://a.test/ok");
    ASSERT_TRUE(earlierTook);

    auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, trust);
    auto page = makePage();
    session->webView = page;
    page->showDocument("https://flow.example/step");
    decide(*navigator, page, kHandOff);
    std::vector<std::string> returned;
    auto later = CustomSchemeSingleton::shared().streamPublisher().sinkFirst(
        [&](const std::string& url) { returned.push_back(url); });
    CustomSchemeSingleton::shared().sendData("https://a.test/ok");
    EXPECT_EQ(returned, std::vector<std::string>{"https://a.test/ok"});
}

TEST_F(SessionNavigatorTest, OnlyACommitOfTheCurrentWebViewIsWhereTheFlowsLoadLanded) {
    auto navigator = std::make_shared<SessionNavigator>(device.platform, *session, trust);
    session->webView = makePage();
    trust.loading(true);
    auto retired = makePage();
    retired->showDocument("https://other.example/");
    navigator->didCommitNavigation(retired);
    navigator->didCommitNavigation(nullptr);
    EXPECT_FALSE(trust.trustsOrigin("https://other.example")) << "a retired web view still finishing its load";
    std::static_pointer_cast<sim::SimWebView>(session->webView)->showDocument("https://www.flow.example/a");
    navigator->didCommitNavigation(session->webView);
    EXPECT_TRUE(trust.trustsOrigin("https://www.flow.example"));
}

}  // namespace
}  // namespace tavrin
