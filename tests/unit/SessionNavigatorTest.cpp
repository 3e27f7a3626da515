// The navigator without a session screen: which hand-offs it records and
// which of them make their return pages trusted, and which commits count as
// a new page.

#include "controller/session/SessionNavigator.hpp"
#include "support/TestSupport.hpp"

namespace tavrin {
namespace {

class FakeSession : public SessionNavigator::Session, public std::enable_shared_from_this<FakeSession> {
public:
    std::shared_ptr<Session> holdUntilDecided() override { return shared_from_this(); }
    std::shared_ptr<platform::WebView> currentWebView() const override { return webView; }
    bool servesOrigin(const std::string& origin) const override { return origin == "https://flow.example"; }
    void trustReturnsOf(const CustomSchemeModel& handOff) override { trusted.push_back(handOff.successLink); }
    void pageCommitted() override { ++commits; }
    void flowUnreachable() override { ++unreachable; }

    std::shared_ptr<platform::WebView> webView;
    std::vector<std::string> trusted;
    int commits = 0;
    int unreachable = 0;
};

class SessionNavigatorTest : public test::SimDeviceTest {
protected:
    std::shared_ptr<sim::SimWebView> makePage(const std::string& shows) {
        auto page = std::static_pointer_cast<sim::SimWebView>(device.webViews->makeWebView(
            device.screens->mainScreenBounds(), device.webViews->makeConfiguration()));
        page->showDocument(shows);
        return page;
    }
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
};

TEST_F(SessionNavigatorTest, OnlyTheCurrentMainFrameRecordsAHandOffAndOnlyTheFlowsPageTrustsItsReturns) {
    device.urlOpener->registerScheme("uaepass");
    const std::string handOff = "uaepass://x/authorize?successurl=https%3A%2F%2Fa.test%2Fok&failureurl=https%3A%2F%2Fb.test";
    struct Case {
        const char* name;
        const char* shows;
        bool mainFrame;
        bool current;
        bool recorded;
        bool trusted;
    } cases[] = {
        {"the flow's page", "https://flow.example/step", true, true, true, true},
        {"another site's page", "https://other.example/", true, true, true, false},
        {"a frame of the flow's page", "https://flow.example/step", false, true, false, false},
        {"a web view no longer current", "https://flow.example/step", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->trusted.clear();
        auto navigator = std::make_shared<SessionNavigator>(device.platform, *session);
        auto page = makePage(c.shows);
        session->webView = c.current ? page : makePage(c.shows);
        std::optional<platform::NavigationActionPolicy> decision;
        navigator->decidePolicyForNavigationAction(page, {handOff, platform::FrameInfo{c.mainFrame}},
                                                   [&](platform::NavigationActionPolicy policy) { decision = policy; });
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return decision.has_value(); }));
        EXPECT_EQ(*decision, platform::NavigationActionPolicy::cancel) << "the OS takes the hand-off either way";
        EXPECT_EQ(navigator->handOff().has_value(), c.recorded);
        if (c.recorded) {
            EXPECT_EQ(navigator->handOff()->successLink, "https://a.test/ok");
        }
        EXPECT_EQ(session->trusted, c.trusted ? std::vector<std::string>{"https://a.test/ok"} : std::vector<std::string>{});
    }
}

TEST_F(SessionNavigatorTest, OnlyACommitOfTheCurrentWebViewStartsANewPage) {
    SessionNavigator navigator(device.platform, *session);
    session->webView = makePage("https://flow.example/");
    navigator.didCommitNavigation(makePage("https://flow.example/"));
    EXPECT_EQ(session->commits, 0) << "a retired web view still finishing its load";
    navigator.didCommitNavigation(session->webView);
    navigator.didCommitNavigation(nullptr);
    EXPECT_EQ(session->commits, 2);
}

}  // namespace
}  // namespace tavrin
