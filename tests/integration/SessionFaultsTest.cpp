// A running session against backends that fail: the npm socket.io server
// killed and started again on its port mid-session, and status endpoints that
// answer 500, never answer, or close the connection in the middle of the body.
// The session screen runs on the simulated device with the real HTTP client.

#include "SocketIOPeerSupport.hpp"

#include "platform/linux/CurlHttpClient.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"
#include "realtime/WebSocketService.hpp"
#include "support/SessionScreenSupport.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

constexpr const char* kFlow = "https://flow.example/start";

/// The real client with every request's time-out cut to one second, so a
/// server that never answers runs into the time-out within the test; the
/// time-outs the SDK asked for are kept.
class ShortTimeoutHttpClient final : public platform::HttpClient {
public:
    explicit ShortTimeoutHttpClient(std::shared_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {}

    void dataTask(platform::HttpRequest request, DataCompletion completion) override {
        request.timeout = shortened(request.timeout);
        inner_->dataTask(std::move(request), std::move(completion));
    }
    void downloadTask(platform::HttpRequest request, DownloadCompletion completion) override {
        request.timeout = shortened(request.timeout);
        inner_->downloadTask(std::move(request), std::move(completion));
    }
    Bytes contentsOf(const std::string& url, std::optional<std::chrono::milliseconds> limit = std::nullopt) override {
        return inner_->contentsOf(url, limit);
    }
    std::shared_ptr<platform::Queue> callbackQueue() const override { return inner_->callbackQueue(); }

    std::vector<std::chrono::milliseconds> askedTimeouts() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::chrono::milliseconds shortened(std::chrono::milliseconds asked) {
        std::lock_guard lock(mutex_);
        asked_.push_back(asked);
        return std::min(asked, std::chrono::milliseconds(1s));
    }

    std::shared_ptr<platform::HttpClient> inner_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> asked_;
};

class SessionFaultsTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        http = std::make_shared<ShortTimeoutHttpClient>(
            std::make_shared<linux_::CurlHttpClient>(device.dispatch->makeSerial("http")));
        device.platform->http = http;
        installPlatform();
        root = device.screens->setUpSingleWindowApp();
    }
    void TearDown() override { WebSocketService().dispose(); }

    test::SessionScreen show(test::SocketIOPeer& peer) {
        return test::presentSession(device, root, test::plainPayload(kFlow, peer.url(), "req-42"), host);
    }
    bool waitFor(const std::function<bool()>& done) { return device.mainLoop->runUntil(done, 30s); }
    static Calls statuses(test::SocketIOPeer& peer) {
        Calls out;
        for (const auto& record : peer.records("STATUS"))
            out.push_back(std::string(record.at("url").as_string()) + " " + std::string(record.at("body").as_string()));
        return out;
    }
    /// Whether the page got the answer call of `name`.
    static bool answered(const std::shared_ptr<sim::SimWebView>& page, const std::string& name) {
        const auto evaluated = page->evaluated();
        return std::any_of(evaluated.begin(), evaluated.end(), [&](const std::string& script) {
            return script.rfind("iosCallback(\"" + name + "\" ,", 0) == 0;
        });
    }
    bool sessionShows(const test::SessionScreen& session) const { return test::presentedAbove(root, session.screen); }

    std::shared_ptr<ShortTimeoutHttpClient> http;
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<platform::Screen> root;
};

TEST_F(SessionFaultsTest, AServerKilledAndStartedAgainMidSessionGetsTheSessionBack) {
    auto peer = std::make_unique<test::SocketIOPeer>();
    const int port = peer->port();
    auto session = show(*peer);
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(waitFor([&] { return !page->loads().empty(); }));
    auto manager = WebSocketService::socketManager();
    ASSERT_TRUE(manager);

    test::LogCapture log;
    peer->kill();
    ASSERT_TRUE(waitFor([&] { return manager->isReconnectScheduled(); }));
    // A retry while the server is down is refused; the client keeps trying.
    device.mainLoop->advance(5s);
    ASSERT_TRUE(waitFor([&] { return test::linesStartingWith(log, "SocketManager: Trying to reconnect").size() >= 2; }));
    EXPECT_EQ(WebSocketService::socketManager(), manager);

    // The page keeps its bridge while the channel is down.
    page->fireDidCommitNavigation();  // the flow page shows, then posts
    ASSERT_TRUE(page->postMessage("isEventSupported", nullptr));
    ASSERT_TRUE(waitFor([&] { return answered(page, "isEventSupported"); }));

    // The server comes back where it was; the next retry joins the namespace again.
    test::SocketIOPeer restarted(json::object{{"port", port}});
    device.mainLoop->advance(5s);
    ASSERT_TRUE(waitFor([&] { return manager->defaultSocket()->status() == SocketIOStatus::connected; }));
    ASSERT_TRUE(waitFor([&] { return !restarted.records("CONNECTED").empty(); }));
    ASSERT_EQ(restarted.records("CONNECTED").size(), 1u);
    EXPECT_EQ(restarted.records("CONNECTED").at(0).at("chatcode"), "req-42");

    // The backend's result reaches the host over the new connection, and its
    // report goes to the restarted server; "started" is not sent again.
    ASSERT_EQ(restarted.emit(json::array{json::object{{"auth_req_id", "auth-after-restart"}}}), 200);
    ASSERT_TRUE(waitFor([&] { return !host->calls.empty(); }));
    EXPECT_EQ(host->calls, Calls{"result req-42 auth-after-restart"});
    ASSERT_TRUE(waitFor([&] { return log.contains("Status code: 200") && !statuses(restarted).empty(); }));
    EXPECT_EQ(statuses(restarted), Calls{R"(/status?key=req-42 {"status":"200"})"});
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);

    // The page finishes the flow; the return link is still awaited until then.
    EXPECT_TRUE(session.controller->isListening());
    EXPECT_EQ(page->loads().size(), 1u);
    ASSERT_TRUE(page->postMessage("success", json::object{}));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, (Calls{"result req-42 auth-after-restart", "closed TranscationCompleted"}));
    EXPECT_FALSE(sessionShows(session));
}

TEST_F(SessionFaultsTest, AFailingStatusEndpointAnswersFalseAndTheSessionGoesOn) {
    struct Case {
        const char* name;
        json::object config;
        std::string line;  // the report's console line, once per report
    };
    const Case cases[] = {
        {"answers 500", {{"statusCode", 500}}, "Status code: 500"},
        {"never answers", {{"statusFault", "hang"}},
         R"(Error: Error Domain=NSURLErrorDomain Code=-1001 "The request timed out.")"},
        {"closes mid-body", {{"statusFault", "cut"}},
         R"(Error: Error Domain=NSURLErrorDomain Code=-1005 "The network connection was lost.")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->calls.clear();
        test::SocketIOPeer peer(c.config);
        test::LogCapture log;
        const auto reportLines = [&] {
            return test::linesStartingWith(log, "Status code: ").size() +
                   test::linesStartingWith(log, "Error: Error Domain=NSURLErrorDomain").size();
        };
        const auto cookiePurges = device.webViews->cookieStore()->deleteAllCount();
        auto session = show(peer);
        auto page = device.webViews->lastWebView();

        // "started" fails: the flow loads all the same, once.
        ASSERT_TRUE(waitFor([&] { return !page->loads().empty(); }));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(test::linesStartingWith(log, c.line), Calls{c.line});
        EXPECT_EQ(page->loads().size(), 1u);
        EXPECT_EQ(device.webViews->cookieStore()->deleteAllCount(), cookiePurges + 1);
        EXPECT_FALSE(session.controller->loadingIndicator()->isAnimating());
        EXPECT_TRUE(host->calls.empty());

        // The backend's result reaches the host without waiting for its report.
        ASSERT_EQ(peer.emit(json::array{json::object{{"auth_req_id", "auth-1"}}}), 200);
        ASSERT_TRUE(waitFor([&] { return !host->calls.empty(); }));
        EXPECT_EQ(host->calls, Calls{"result req-42 auth-1"});

        // The page's "failure" closes at once; its report fails on its own time.
        page->fireDidCommitNavigation();  // the flow page shows, then posts
        ASSERT_TRUE(page->postMessage("failure", json::object{}));
        EXPECT_EQ(host->calls, (Calls{"result req-42 auth-1", "closed TranscationCompleted"}));
        EXPECT_FALSE(sessionShows(session));

        // Every report completed (false), none is left running.
        ASSERT_TRUE(waitFor([&] { return test::linesStartingWith(log, c.line).size() == 3; }));
        // The peer's own line for the last report may come after its answer.
        ASSERT_TRUE(waitFor([&] { return statuses(peer).size() == 3; }));
        EXPECT_EQ(statuses(peer), (Calls{R"(/status?key=req-42 {"status":"201"})",
                                         R"(/status?key=req-42 {"status":"200"})",
                                         R"(/status?key=req-42 {"status":"403"})"}));
        EXPECT_EQ(reportLines(), 3u) << "one outcome per report";
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls.size(), 2u);
    }
    // Each report asked for the 60 s time-out (shortened here).
    for (const auto asked : http->askedTimeouts()) EXPECT_EQ(asked, std::chrono::milliseconds(60s));
}

}  // namespace
}  // namespace tavrin
