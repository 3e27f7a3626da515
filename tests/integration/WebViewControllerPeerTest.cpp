// The session screen against the real peers: the npm socket.io server (which
// also answers the status reports on its port) and the real HTTP client. The
// success road, a report that answers false, a refused connect, the backend's
// reset, the page's "failure", the close button and a second appearance.

#include "SocketIOPeerSupport.hpp"

#include "platform/linux/CurlHttpClient.hpp"
#include "socketio/SocketManager.hpp"
#include "realtime/WebSocketService.hpp"
#include "support/SessionScreenSupport.hpp"

#include <tavrin/TavrinVerifyApp.hpp>

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;
using Calls = std::vector<std::string>;

constexpr const char* kFlow = "https://flow.example/start?step=1";

class WebViewControllerPeerTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(device.dispatch->makeSerial("http"));
        installPlatform();
        root = device.screens->setUpSingleWindowApp();
    }
    void TearDown() override { WebSocketService().dispose(); }

    // Shows a session for the peer's endpoint, given with blanks and line
    // breaks around it as a payload may carry them.
    test::SessionScreen show(test::SocketIOPeer& peer) {
        return test::presentSession(device, root, test::plainPayload(kFlow, " " + peer.url() + "\n", " req-42\n"),
                                    host);
    }
    bool waitForLoad(const std::shared_ptr<sim::SimWebView>& page) {
        return device.mainLoop->runUntil([&] { return !page->loads().empty(); });
    }
    bool waitForLog(const test::LogCapture& log, const std::string& line) {
        return device.mainLoop->runUntil([&] { return log.contains(line); });
    }
    static std::vector<std::string> statuses(test::SocketIOPeer& peer) {
        std::vector<std::string> out;
        for (const auto& record : peer.records("STATUS"))
            out.push_back(std::string(record.at("url").as_string()) + " " + std::string(record.at("body").as_string()));
        return out;
    }
    bool sessionShows(const test::SessionScreen& session) const { return test::presentedAbove(root, session.screen); }

    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<platform::Screen> root;
};

TEST_F(WebViewControllerPeerTest, SuccessRoadConnectsReportsThenLoadsThenPurges) {
    test::SocketIOPeer peer;
    test::LogCapture log;
    device.webViews->cookieStore()->addCookie("old-session");
    device.webViews->dataStore()->addRecord({"flow.example", platform::WebsiteDataType::localStorage});
    auto session = show(peer);
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(session.controller->loadingIndicator()->isAnimating());

    ASSERT_TRUE(waitForLoad(page));
    // The peer has answered both by now; its own lines may still be on their way.
    ASSERT_TRUE(device.mainLoop->runUntil(
        [&] { return !peer.records("CONNECTED").empty() && !statuses(peer).empty(); }));
    device.mainLoop->runUntilIdle();

    const auto connected = peer.records("CONNECTED");
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].at("chatcode"), "req-42");
    EXPECT_EQ(statuses(peer), Calls{R"(/status?key=req-42 {"status":"201"})"});
    ASSERT_EQ(page->loads().size(), 1u);
    EXPECT_EQ(page->loads()[0], (platform::UrlRequest{kFlow, std::chrono::seconds(60)}));
    EXPECT_FALSE(session.controller->loadingIndicator()->isAnimating());

    // Connect, report, then load and purge: the purge's lines follow the report's answer.
    const auto lines = log.lines();
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_LT(at("Request id and url is not empty"), at("Status code: 200"));
    EXPECT_LT(at("Status code: 200"), at("All cookies deleted"));
    EXPECT_TRUE(device.webViews->cookieStore()->cookies().empty());
    EXPECT_TRUE(device.webViews->dataStore()->records().empty());
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(sessionShows(session));
}

TEST_F(WebViewControllerPeerTest, AReportThatAnswersFalseStillLoads) {
    test::SocketIOPeer peer(json::object{{"statusCode", 500}});
    auto session = show(peer);
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(waitForLoad(page));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !statuses(peer).empty(); }));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(statuses(peer), Calls{R"(/status?key=req-42 {"status":"201"})"});
    EXPECT_EQ(page->loads().size(), 1u);
    EXPECT_EQ(device.webViews->cookieStore()->deleteAllCount(), 1);
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(WebViewControllerPeerTest, ARefusedConnectClosesAndReportsTheFailureWithoutStatusReport) {
    test::SocketIOPeer peer(json::object{{"reject", "not allowed"}});
    auto session = show(peer);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return host->calls.size() >= 2; }));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted", "error WebSocketConnectionFailed"}));
    EXPECT_FALSE(sessionShows(session));
    EXPECT_FALSE(session.controller->isListening());
    EXPECT_FALSE(session.controller->loadingIndicator()->isAnimating());
    EXPECT_TRUE(device.webViews->lastWebView()->loads().empty());
    EXPECT_TRUE(statuses(peer).empty());
}

TEST_F(WebViewControllerPeerTest, AResetFromTheServerRunsTheClosePathAndDismissesTheScreen) {
    test::SocketIOPeer peer;
    auto session = show(peer);
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(waitForLoad(page));

    ASSERT_EQ(peer.emit(json::array{json::object{{"status", "205"}}}), 200);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !host->calls.empty(); }));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    EXPECT_FALSE(sessionShows(session));
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);
    EXPECT_EQ(page->stopLoadingCount(), 0) << "the channel's close path has no web view to stop";
    EXPECT_EQ(statuses(peer).size(), 1u) << "a reset is not reported";
}

// The page's "success" leaves the channel connected, so the backend may still
// reset the session it ended; and after a reset the page may still say
// "success". Either way the host hears the session end once.
TEST_F(WebViewControllerPeerTest, AResetAndThePagesSuccessEndTheSessionOnce) {
    for (const bool resetFirst : {false, true}) {
        SCOPED_TRACE(resetFirst ? "reset, then the page's success" : "the page's success, then a reset");
        host->calls.clear();
        test::SocketIOPeer peer;
        test::LogCapture log;
        auto session = show(peer);
        auto page = device.webViews->lastWebView();
        ASSERT_TRUE(waitForLoad(page));
        page->fireDidCommitNavigation();
        if (resetFirst) {
            ASSERT_EQ(peer.emit(json::array{json::object{{"status", "205"}}}), 200);
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return !host->calls.empty(); }));
            ASSERT_TRUE(page->postMessage("success", json::object{}));
            EXPECT_TRUE(log.contains("Ignored \"success\": the session has already ended"));
        } else {
            ASSERT_TRUE(page->postMessage("success", json::object{}));
            ASSERT_EQ(peer.emit(json::array{json::object{{"status", "205"}}}), 200);
            ASSERT_TRUE(waitForLog(log, "Ignored the backend's reset: the session has already ended"));
        }
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
        EXPECT_FALSE(sessionShows(session));
        WebSocketService().dispose();
    }
}

TEST_F(WebViewControllerPeerTest, PageFailureDropsTheChannelReports403AndClosesAtOnce) {
    test::SocketIOPeer peer;
    auto session = show(peer);
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(waitForLoad(page));
    device.mainLoop->runUntilIdle();

    page->fireDidCommitNavigation();  // the flow page shows, then posts
    ASSERT_TRUE(page->postMessage("failure", json::object{}));
    // Closed within the dispatch, before the report could have an answer.
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return statuses(peer).size() == 2; }));
    ASSERT_TRUE(peer.process().waitForLine("DISCONNECTED"));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(statuses(peer),
              (Calls{R"(/status?key=req-42 {"status":"201"})", R"(/status?key=req-42 {"status":"403"})"}));
    EXPECT_FALSE(sessionShows(session));
    EXPECT_TRUE(page->evaluated().empty());
}

// A host that declares its verifier's origin, whose flow's server sends the
// first load elsewhere: the session is refused, and the channel it connected
// goes with it, so nothing the backend sends later reaches the host.
TEST_F(WebViewControllerPeerTest, AFlowLandingOutsideTheDeclaredOriginsIsRefusedAndDropsTheChannel) {
    test::SocketIOPeer peer;
    auto session = test::presentSession(device, root, test::plainPayload(kFlow, peer.url(), "req-42"), host,
                                        std::nullopt, test::Connect::real,
                                        {.trustedOrigins = {"https://flow.example"}});
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(waitForLoad(page));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !statuses(peer).empty(); }));
    page->fireDidStartProvisionalNavigation();
    auto redirect = page->requestPolicy({"https://elsewhere.example/landing", platform::FrameInfo{}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return redirect->decision.has_value(); }));
    EXPECT_EQ(redirect->decision, platform::NavigationActionPolicy::cancel);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted", "error InvalidPayload"}));
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);
    ASSERT_TRUE(peer.process().waitForLine("DISCONNECTED"));
    // Whatever the backend sends now reaches no one.
    peer.emit(json::array{json::object{{"status", "205"}}});
    peer.emit(json::array{json::object{{"auth_req_id", "auth-1"}}});
    device.mainLoop->runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(host->calls.size(), 2u);
    EXPECT_EQ(statuses(peer), Calls{R"(/status?key=req-42 {"status":"201"})"}) << "a refusal is no status";
}

TEST_F(WebViewControllerPeerTest, CloseButtonOkReports403AndLeavesTheChannelConnected) {
    test::SocketIOPeer peer;
    auto session = show(peer);
    ASSERT_TRUE(waitForLoad(device.webViews->lastWebView()));
    ASSERT_TRUE(device.screens->pressExitControl(session.screen));
    ASSERT_TRUE(device.screens->tapAlertAction("OK"));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return statuses(peer).size() == 2; }));
    EXPECT_EQ(statuses(peer).back(), R"(/status?key=req-42 {"status":"403"})");
    EXPECT_EQ(host->calls, Calls{"closed ByUser"});
    EXPECT_NE(WebSocketService::socketManager(), nullptr);
    EXPECT_TRUE(peer.records("DISCONNECTED").empty());
}

TEST_F(WebViewControllerPeerTest, ASecondAppearanceConnectsReportsAndLoadsAgain) {
    test::SocketIOPeer peer;
    auto session = show(peer);
    auto first = device.webViews->lastWebView();
    ASSERT_TRUE(waitForLoad(first));

    test::reappear(device, session.screen);
    auto second = device.webViews->lastWebView();
    ASSERT_NE(first, second);
    ASSERT_TRUE(waitForLoad(second));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return peer.records("CONNECTED").size() == 2; }));
    // The report follows the connect: wait for the peer to have read it.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return statuses(peer).size() >= 2; }));
    device.mainLoop->runUntilIdle();

    EXPECT_EQ(statuses(peer), (Calls{R"(/status?key=req-42 {"status":"201"})", R"(/status?key=req-42 {"status":"201"})"}));
    EXPECT_EQ(second->loads()[0].url, kFlow);
    EXPECT_FALSE(first->postMessage("checkBiometric"));
    EXPECT_TRUE(host->calls.empty());
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// A new push while the earlier session still waits for its namespace: the
// push entry's dispose settles that connect as failed, so the earlier session
// ends the way any failed connect ends instead of waiting for ever.
TEST_F(WebViewControllerPeerTest, ANewPushDuringTheEarlierSessionsConnectEndsThatSessionAsFailed) {
    test::SocketIOPeer held({{"hold", true}});
    test::SocketIOPeer next;
    auto app = TavrinVerifyApp::create(device.platform);
    const auto push = [&](test::SocketIOPeer& peer, const std::string& requestId,
                          const std::shared_ptr<TavrinVerifyService>& to) {
        app->onPushReceived({{"payload", json::serialize(test::plainPayload(kFlow, peer.url(), requestId))}}, to,
                            std::nullopt);
        device.mainLoop->runUntilIdle();
        auto page = device.webViews->lastWebView();
        return std::make_pair(page, test::sessionOf(page));
    };

    auto earlierHost = std::make_shared<test::RecordingHost>();
    auto [earlierPage, earlier] = push(held, "req-1", earlierHost);
    ASSERT_TRUE(earlier);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !held.records("HANDSHAKE").empty(); }));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(earlier->loadingIndicator()->isAnimating());
    EXPECT_TRUE(earlierHost->calls.empty());

    auto [page, session] = push(next, "req-2", host);
    EXPECT_EQ(earlierHost->calls, (Calls{"closed TranscationCompleted", "error WebSocketConnectionFailed"}));
    EXPECT_FALSE(earlier->loadingIndicator()->isAnimating());
    EXPECT_FALSE(earlier->isListening());
    EXPECT_TRUE(earlierPage->loads().empty());

    // The new session runs on, still shown above the stopped one:
    // connected, "started" reported, its flow loaded.
    ASSERT_NE(session, earlier);
    EXPECT_TRUE(test::presentedAbove(root, session->screen()));
    EXPECT_EQ(earlier->screen()->presentedScreen(), session->screen());
    ASSERT_TRUE(waitForLoad(page));
    EXPECT_EQ(page->loads().at(0).url, kFlow);
    // The peer prints what it read on its own time: wait for the report's line.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !statuses(next).empty(); }));
    EXPECT_EQ(statuses(next), (std::vector<std::string>{R"(/status?key=req-2 {"status":"201"})"}));
    EXPECT_TRUE(held.records("STATUS").empty());
    EXPECT_TRUE(host->calls.empty());

    // Its own close takes both screens away.
    page->fireDidCommitNavigation();  // the flow page shows, then posts
    ASSERT_TRUE(page->postMessage("success", json::object{}));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    EXPECT_FALSE(test::presentedAbove(root, session->screen()));
    EXPECT_FALSE(test::presentedAbove(root, earlier->screen()));
    EXPECT_EQ(earlierHost->calls.size(), 2u);
}

}  // namespace
}  // namespace tavrin
