// The navigator inside the session screen, as its page's navigation delegate
// on the simulated engine: the busy indicator, the decision for the page's
// navigations, and the end of the session when the flow's page cannot be
// reached. The navigator alone is in SessionNavigatorTest.cpp.

#include "support/SessionScreenSupport.hpp"

#include <tavrin/platform/HttpClient.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using platform::NavigationActionPolicy;

// Each test starts with a held session presented over a single-window app, the flow's page already
// loaded in the session screen, and no host calls recorded.
class SessionNavigatorInScreenTest : public test::SimDeviceTest {
protected:
    // The order matters: the root window has to exist before the session is presented above it,
    // and the flow's page can only be looked up once presenting the session has created it.
    void SetUp() override {
        root = device.screens->setUpSingleWindowApp();
        session = test::presentHeldSession(device, root, host);
        page = test::flowPage(device);
        ASSERT_TRUE(page);
        // This clears the calls made while presenting the session, so each test's checks on
        // host->calls see only what its own events cause.
        host->calls.clear();
    }

    // This is true while the session screen is still presented above the root, so a test can tell
    // a session that ended from one that stayed open.
    bool sessionShows() const { return test::presentedAbove(root, session.screen); }

    // This receives the session's host callbacks as strings, which the tests compare against exact
    // ordered sequences such as an error followed by a close.
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<platform::Screen> root;
    test::SessionScreen session;
    std::shared_ptr<sim::SimWebView> page;
    test::LogCapture log;
};

TEST_F(SessionNavigatorInScreenTest, TheIndicatorRunsFromAProvisionalStartToTheFinishOrAFailureAfterTheCommit) {
    auto indicator = session.controller->loadingIndicator();
    // The indicator is stopped first, so the later isAnimating check proves that the provisional
    // start set it running.
    indicator->stopAnimating();

    page->fireDidStartProvisionalNavigation();
    // Delegate events take effect on the main loop, so the loop is drained before each check.
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_TRUE(log.contains("-----------New web View open-----------------"));
    EXPECT_TRUE(log.contains(page->description()));

    page->fireDidCommitNavigation();
    page->fireDidFinishNavigation();
    device.mainLoop->runUntilIdle();
    EXPECT_FALSE(indicator->isAnimating());

    // In this second round a failure comes after the commit. It stops the indicator just as a
    // finish does, but unlike a provisional failure it neither ends the session nor calls the
    // host.
    page->fireDidStartProvisionalNavigation();
    page->fireDidCommitNavigation();
    page->fireDidFailNavigation(Error(platform::urlerror::kDomain, platform::urlerror::kNetworkConnectionLost));
    device.mainLoop->runUntilIdle();
    EXPECT_FALSE(indicator->isAnimating());
    EXPECT_TRUE(sessionShows()) << "a failure after the commit is not reported";
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(SessionNavigatorInScreenTest, AnyUrlLoadingFailureBeforeTheCommitEndsTheSession) {
    // The codes mix named URL-loading errors, a raw number and zero. Every one of them must end
    // the session the same way, so the domain decides the outcome, not the code.
    for (auto code : {platform::urlerror::kCancelled, platform::urlerror::kTimedOut,
                      platform::urlerror::kCannotFindHost, std::int64_t{-1009}, std::int64_t{0}}) {
        SCOPED_TRACE(code);
        // Each iteration ends the session, so from the second code on a new held session is
        // presented, and its page is taken as the newest web view.
        if (!sessionShows()) {
            session = test::presentHeldSession(device, root, host);
            page = device.webViews->lastWebView();
            host->calls.clear();
        }
        // Without this guard, a session that never listened would pass the not-listening check
        // below without proving anything.
        ASSERT_TRUE(session.controller->isListening());
        const Error error(platform::urlerror::kDomain, code, "The request failed.");
        page->fireDidFailProvisionalNavigation(error);
        device.mainLoop->runUntilIdle();

        EXPECT_TRUE(log.contains("NsError : " + error.text()));
        // Exactly two host calls are expected, in this order: first the error, then the close. An
        // extra call or a different order fails the check.
        EXPECT_EQ(host->calls, (std::vector<std::string>{"error ConnectionError", "closed TranscationCompleted"}));
        EXPECT_FALSE(session.controller->isListening());
        EXPECT_FALSE(sessionShows());
        // Closing the session must stop the page's loading at least once.
        EXPECT_GE(page->stopLoadingCount(), 1);
    }
}

// The close path stops the page; the load it cancels fails in the
// URL-loading domain after the session ended, and ends nothing more.
TEST_F(SessionNavigatorInScreenTest, AFailureOfTheLoadTheCloseCancelledEndsNothingMore) {
    // Each case pairs one way of closing the session with the host calls that this close alone
    // should produce.
    struct Case {
        const char* name;
        std::function<void()> close;
        std::vector<std::string> heard;
    } cases[] = {
        {"the page's success", [this] { ASSERT_TRUE(page->postMessage("success")); }, {"closed TranscationCompleted"}},
        {"the user's cancel",
         [this] {
             // A cancel by the user takes two steps: the exit control raises an alert, and its
             // "OK" action confirms it.
             ASSERT_TRUE(device.screens->pressExitControl(session.screen));
             ASSERT_TRUE(device.screens->tapAlertAction("OK"));
         },
         {"closed ByUser"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!sessionShows()) {
            session = test::presentHeldSession(device, root, host);
            page = test::flowPage(device);
        }
        host->calls.clear();
        // A load is put in flight first, so the close has a load to cancel.
        page->load({"https://flow.example/next"});
        page->fireDidStartProvisionalNavigation();
        c.close();
        device.mainLoop->runUntilIdle();
        // The cancellation delivered next only makes sense if the close really stopped the page.
        ASSERT_GE(page->stopLoadingCount(), 1);
        // The cancelled load's failure arrives after the session ended and in the URL-loading
        // domain. The host calls must still equal the close's calls alone, so no connection error
        // may be reported for it.
        page->fireDidFailProvisionalNavigation(
            Error(platform::urlerror::kDomain, platform::urlerror::kCancelled, "Load request cancelled"));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls, c.heard);
        EXPECT_FALSE(sessionShows());
    }
}

TEST_F(SessionNavigatorInScreenTest, AFailureOfAnotherDomainLeavesTheSessionOpen) {
    auto indicator = session.controller->loadingIndicator();
    page->fireDidStartProvisionalNavigation();
    // An error outside the URL-loading domain is logged, but it leaves the session open, still
    // listening, and the host uncalled.
    const Error error("WebKitErrorDomain", 102, "Frame load interrupted");
    page->fireDidFailProvisionalNavigation(error);
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(log.contains("NsError : " + error.text()));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(sessionShows());
    EXPECT_TRUE(session.controller->isListening());
    EXPECT_TRUE(indicator->isAnimating()) << "a provisional failure does not stop the indicator";
}

TEST_F(SessionNavigatorInScreenTest, EveryNavigationGetsOneDecisionLaterOnTheMainQueue) {
    // Registering the scheme lets the simulated opener take the hand-off link. Without it, the
    // third case would open nothing.
    device.urlOpener->registerScheme("uaepass");
    struct Case {
        const char* name;
        platform::NavigationAction action;
        NavigationActionPolicy decision;
        std::size_t opened;  // how many links the OS took
    } cases[] = {
        {"the flow's page", {"https://flow.example/next", platform::FrameInfo{}}, NavigationActionPolicy::allow, 0},
        {"no URL", {std::nullopt, std::nullopt}, NavigationActionPolicy::allow, 0},
        {"hand-off the OS takes",
         {"uaepass://x/authorize?successurl=https%3A%2F%2Fa.test&failureurl=https%3A%2F%2Fb.test",
          platform::FrameInfo{}},
         NavigationActionPolicy::cancel, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto openedBefore = device.urlOpener->opened().size();
        auto request = page->requestPolicy(c.action);
        // The decision must be deferred: requestPolicy returns before the handler runs.
        EXPECT_FALSE(request->decision) << "never within the call";
        // The main loop is spun until a decision arrives. The assertion stops the case if none
        // comes.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
        EXPECT_EQ(*request->decision, c.decision);
        // The handler must be called exactly once for each navigation.
        EXPECT_EQ(request->calls, 1);
        EXPECT_EQ(device.urlOpener->opened().size() - openedBefore, c.opened);
    }
    // The hand-off case is listed last, so the opener's newest entry is the link it took.
    const auto taken = device.urlOpener->opened().back();
    // An rfind at position 0 checks for a prefix: the link's scheme, host and path go out
    // unchanged.
    EXPECT_EQ(taken.rfind("uaepass://x/authorize?", 0), 0u);
    // The page's own success URL is not passed on as it stands. The opened link carries a
    // successurl pointing back into the app, wrapping the page's URL encoded once more, so %3A
    // becomes %253A.
    EXPECT_NE(taken.find("successurl=com.tavrin.demo:/uaepass/success?url%3Dhttps%253A%252F%252Fa%252Etest"),
              std::string::npos)
        << taken;
    EXPECT_TRUE(sessionShows()) << "a hand-off leaves the session open";
}

TEST_F(SessionNavigatorInScreenTest, APendingDecisionKeepsTheScreenAlive) {
    // The decision is requested first. Then the screen is dismissed and the test drops its own
    // session references before the loop runs.
    auto request = page->requestPolicy({"https://flow.example/next", platform::FrameInfo{}});
    session.screen->dismiss(false);
    session = {};
    device.mainLoop->runUntilIdle();
    // The pending decision must still arrive and allow the flow's page, even though the test no
    // longer holds the screen.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
    EXPECT_EQ(*request->decision, NavigationActionPolicy::allow);
}

TEST_F(SessionNavigatorInScreenTest, AServerRedirectLogsTheServerTrustOnly) {
    // Only the redirect that carries a trust description writes a "Server Trust : " line. The
    // nullopt redirect writes none.
    page->fireDidReceiveServerRedirect(std::string("SecTrust: CN=flow.example, evaluated"));
    page->fireDidReceiveServerRedirect(std::nullopt);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(test::linesStartingWith(log, "Server Trust : "),
              std::vector<std::string>{"Server Trust : SecTrust: CN=flow.example, evaluated"});
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(WebViewController::isDownloadURL("https://flow.example/receipt.PDF"));
}

}  // namespace
}  // namespace tavrin
