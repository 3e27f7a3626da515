// The host lets go of the facade while a deep-link fetch and a session it
// started are still running: both finish against their real peers (the HTTP
// peer holding the fetch's answer, the npm socket.io server holding the
// namespace connect), every host callback arrives at a live object, and once
// the session ends nothing of it stays alive.

#include "HttpPeerSupport.hpp"
#include "SocketIOPeerSupport.hpp"

#include "controller/WebViewController.hpp"
#include "core/Json.hpp"
#include "core/Url.hpp"
#include "realtime/WebSocketService.hpp"
#include "support/SessionScreenSupport.hpp"

#include <tavrin/TavrinVerifyApp.hpp>

#include <boost/json.hpp>

#include <mutex>

namespace tavrin {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

/// Records the host callbacks from any thread.
class LockedHost final : public TavrinVerifyService {
public:
    void onTransactionRequestWithPayload(const json::object& payload) override { add("transaction " + jsonText(payload)); }
    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        add("result " + reqId + " " + authReqId);
    }
    void onErrorWithError(const std::string& error) override { add("error " + error); }
    void onClosedWithReason(const std::string& reason) override { add("closed " + reason); }

    Calls calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool heard(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& call : calls_)
            if (call.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    Calls calls_;
};

class FacadeReleaseTest : public test::HttpPeerTest {
protected:
    void SetUp() override {
        HttpPeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        root = device.screens->setUpSingleWindowApp();
    }
    void TearDown() override { WebSocketService().dispose(); }

    bool waitFor(const std::function<bool()>& done) { return device.mainLoop->runUntil(done, 30s); }

    std::shared_ptr<platform::Screen> root;
};

TEST_F(FacadeReleaseTest, ADeepLinkFetchAndASessionInFlightFinishAfterTheFacadeIsGone) {
    test::SocketIOPeer realtime(json::object{{"hold", true}});
    auto host = std::make_shared<LockedHost>();
    auto app = TavrinVerifyApp::create(device.platform);
    std::weak_ptr<TavrinVerifyApp> released = app;

    // A session whose namespace connect the server holds.
    const auto payload = test::plainPayload("https://flow.example/start", realtime.url(), "req-7");
    app->onPushReceived({{"payload", jsonText(payload)}}, host, std::nullopt);
    device.mainLoop->runUntilIdle();
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(page);
    std::weak_ptr<WebViewController> controller = test::sessionOf(page);
    ASSERT_FALSE(controller.expired());
    ASSERT_TRUE(waitFor([&] { return !realtime.records("HANDSHAKE").empty(); }));

    // A deep link whose payload the HTTP peer holds.
    const std::string marker = test::unique("deeplink");
    const std::string base = peer->base() + "/held/" + marker + test::answer(200, R"({"id":"kx_auth"})");
    app->onDeeplinkRequest(host, "https://verifier.example/deeplink?base_url=" + encodeQueryComponent(base) +
                                     "&action_token=token-1&id=7&realm_id=realm-1");
    ASSERT_TRUE(peer->waitForRequest(marker));

    app.reset();
    EXPECT_TRUE(released.expired()) << "nothing in flight keeps the facade";
    EXPECT_TRUE(host->calls().empty());

    // Both go on to their ends.
    device.platform->http->contentsOf(peer->base() + "/release/" + marker);
    ASSERT_EQ(realtime.control({{"action", "release"}}), 200);
    ASSERT_TRUE(waitFor([&] { return host->heard("transaction ") && !page->loads().empty(); }));
    EXPECT_EQ(host->calls(), Calls{R"(transaction {"payload":"{\n  \"id\" : \"kx_auth\"\n}"})"});
    ASSERT_TRUE(waitFor([&] { return realtime.records("STATUS").size() == 1; }));

    ASSERT_EQ(realtime.emit(json::array{json::object{{"auth_req_id", "auth-7"}}}), 200);
    ASSERT_TRUE(waitFor([&] { return host->heard("result "); }));
    page->fireDidCommitNavigation();  // the flow page shows, then posts
    ASSERT_TRUE(page->postMessage("success", json::object{}));
    ASSERT_TRUE(waitFor([&] { return realtime.records("STATUS").size() == 2; }));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls().size(), 3u);
    EXPECT_EQ(host->calls().back(), "closed TranscationCompleted");

    // The closed session leaves nothing behind once its page is let go.
    page.reset();
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(controller.expired());
}

}  // namespace
}  // namespace tavrin
