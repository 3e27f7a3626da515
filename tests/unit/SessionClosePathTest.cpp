// The close path on its own, without a session screen's controller: the
// order of its steps, a host that throws, and an app without a window.

#include "controller/session/SessionClosePath.hpp"
#include "support/SessionScreenSupport.hpp"

#include <functional>
#include <stdexcept>

namespace tavrin {
namespace {

using Calls = std::vector<std::string>;

// Notes, when the host hears the close, whether the page had stopped and
// whether any screen had been dismissed yet.
class WitnessHost : public TavrinVerifyService {
public:
    std::function<std::string()> state;
    Calls calls;
    bool throws = false;
    void onClosedWithReason(const std::string& reason) override {
        calls.push_back("closed " + reason + " " + state());
        if (throws) throw std::runtime_error("host fault");
    }
    void onErrorWithError(const std::string& error) override {
        calls.push_back("error " + error);
        if (throws) throw 7;
    }
};

class SessionClosePathTest : public test::SimDeviceTest {
protected:
    std::shared_ptr<platform::WebView> page() {
        return device.webViews->makeWebView(device.screens->mainScreenBounds(),
                                             device.webViews->makeConfiguration());
    }
};

TEST_F(SessionClosePathTest, TheHostHearsFirstThenThePageStopsThenTheRootDismisses) {
    auto root = device.screens->setUpSingleWindowApp();
    auto session = device.screens->makeScreen(nullptr);
    session->setTitle("session");
    root->present(session, false);
    device.mainLoop->runUntilIdle();
    auto webView = std::static_pointer_cast<sim::SimWebView>(page());
    auto host = std::make_shared<WitnessHost>();
    const auto journalBefore = device.screens->journal().size();
    host->state = [&] {
        return "stops=" + std::to_string(webView->stopLoadingCount()) +
               " dismissals=" + std::to_string(device.screens->journal().size() - journalBefore);
    };

    SessionClosePath(device.platform).close(CloseReason::ByUser, host, webView, session);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed ByUser stops=0 dismissals=0"});
    EXPECT_EQ(webView->stopLoadingCount(), 1);
    EXPECT_FALSE(test::presentedAbove(root, session));
}

TEST_F(SessionClosePathTest, AThrowingHostIsLoggedAndTheCloseGoesOn) {
    auto root = device.screens->setUpSingleWindowApp();
    auto session = device.screens->makeScreen(nullptr);
    root->present(session, false);
    device.mainLoop->runUntilIdle();
    auto host = std::make_shared<WitnessHost>();
    host->throws = true;
    host->state = [] { return std::string("-"); };
    test::LogCapture logs;

    SessionClosePath(device.platform).close(CloseReason::TranscationCompleted, host, nullptr, session);
    SessionClosePath::tellHostError(host, "ConnectionError");
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted -", "error ConnectionError"}));
    EXPECT_TRUE(logs.contains("onClosedWithReason failed: host fault"));
    EXPECT_TRUE(logs.contains("onErrorWithError failed"));
    EXPECT_FALSE(test::presentedAbove(root, session));
}

TEST_F(SessionClosePathTest, WithoutAPlatformTheChannelsClosePathOnlyTellsTheHost) {
    auto root = device.screens->setUpSingleWindowApp();
    auto session = device.screens->makeScreen(nullptr);
    root->present(session, false);
    device.mainLoop->runUntilIdle();
    auto host = std::make_shared<test::RecordingHost>();

    SessionClosePath::withoutView(nullptr, session)(CloseReason::ByUser, host);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed ByUser"});
    EXPECT_TRUE(test::presentedAbove(root, session));
}

// A desktop app with two windows: the session stands over the second one,
// whose root the close path's dismissal of the first window's root leaves
// alone. It goes all the same, by either close path, and the first window's
// presentations go as they always do.
TEST_F(SessionClosePathTest, ASessionOverAWindowThatIsNotTheFirstGoesToo) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<platform::Screen>&, const std::shared_ptr<TavrinVerifyService>&)> close;
    };
    const Case cases[] = {
        {"the session's own", [&](const auto& session, const auto& host) {
             SessionClosePath(device.platform).close(CloseReason::ByUser, host, nullptr, session);
         }},
        {"the realtime channel's", [&](const auto& session, const auto& host) {
             SessionClosePath::withoutView(device.platform, session)(CloseReason::ByUser, host);
         }},
    };
    auto firstRoot = device.screens->setUpSingleWindowApp("first");
    auto scene = std::dynamic_pointer_cast<sim::SimWindowScene>(device.screens->connectedScenes().front());
    ASSERT_TRUE(scene);
    auto second = device.screens->addWindow(scene);
    auto secondRoot = device.screens->makeScreen(nullptr);
    secondRoot->setTitle("second");
    second->setRootScreen(secondRoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hostSheet = device.screens->makeScreen(nullptr);
        firstRoot->present(hostSheet, false);
        auto session = device.screens->makeScreen(nullptr);
        session->setTitle("session");
        secondRoot->present(session, false);
        device.mainLoop->runUntilIdle();
        auto host = std::make_shared<test::RecordingHost>();

        c.close(session, host);
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls, Calls{"closed ByUser"});
        EXPECT_FALSE(test::presentedAbove(secondRoot, session));
        EXPECT_FALSE(test::presentedAbove(firstRoot, hostSheet)) << "the first window's root dismissed as before";
    }
}

}  // namespace
}  // namespace tavrin
