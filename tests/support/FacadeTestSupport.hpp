// The facade on a simulated device, shared by the facade's tests and the QR
// scanner's: a recording host, the facade with its QR entry opened up, and a
// fixture with a single-window app, the facade and a log capture.

#pragma once

#include "controller/WebViewController.hpp"
#include "core/Json.hpp"
#include "realtime/WebSocketService.hpp"
#include "support/SessionScreenSupport.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/TavrinVerifyApp.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test::facade {

/// A host that records its callbacks, in order, as "<callback>:<text>".
class RecordingHost final : public TavrinVerifyService {
public:
    void onErrorWithError(const std::string& error) override { events.push_back("error:" + error); }
    void onClosedWithReason(const std::string& reason) override { events.push_back("closed:" + reason); }
    void onTransactionRequestWithPayload(const boost::json::object& payload) override {
        events.push_back("transaction:" + jsonText(payload));
    }
    std::vector<std::string> events;
};

class TestFacade final : public TavrinVerifyApp {
public:
    explicit TestFacade(std::shared_ptr<const platform::Platform> platform) : TavrinVerifyApp(std::move(platform), {}) {}

    /// Sessions on heldPayload()'s endpoint hold their realtime connect (and
    /// stay up with their page); every other session is the SDK's own.
    std::shared_ptr<WebViewController> makeSessionController() override {
        struct Held final : public WebViewController {
            explicit Held(std::shared_ptr<const platform::Platform> platform) : WebViewController(std::move(platform)) {}
            void newLoadWebView(const std::string& url) override {
                if (socketData() && socketData()->url == kHeldRealtimeUrl) return;
                WebViewController::newLoadWebView(url);
            }
        };
        return std::make_shared<Held>(platform());
    }

    void onPushReceived(const boost::json::object& data, std::shared_ptr<TavrinVerifyService> host,
                        std::optional<std::string> encryptionKey) override {
        pushes.push_back(data);
        TavrinVerifyApp::onPushReceived(data, std::move(host), std::move(encryptionKey));
    }
    using TavrinVerifyApp::handleQrResult;

    std::vector<boost::json::object> pushes;
};

inline boost::json::object object(std::string_view text) { return parseJson(text)->as_object(); }

/// A session payload whose realtime connect the test facade holds: the screen
/// stays with its page (heldPayload()).
inline const std::string kQuietPayload = jsonText(heldPayload());

class TavrinVerifyAppTest : public SimDeviceTest {
protected:
    TavrinVerifyAppTest() { root = device.screens->setUpSingleWindowApp(); }
    ~TavrinVerifyAppTest() override { WebSocketService({}, device.platform).dispose(); }

    /// Sets up a realtime channel, so a test can see whether the push entry
    /// disposed of it. Its peer listens but never accepts: the connection
    /// neither fails nor opens while the test looks (a refused one would end
    /// the channel whenever the refusal came back).
    void openRealtimeChannel() {
        const auto url = "ws://127.0.0.1:" + std::to_string(silentPeer.local_endpoint().port());
        WebSocketService({}, device.platform).tryConnect(SocketData(url, "req-1"), nullptr);
        device.mainLoop->runUntilIdle();
        ASSERT_NE(WebSocketService::socketManager(), nullptr);
    }

    boost::asio::io_context silentIo;
    boost::asio::ip::tcp::acceptor silentPeer{silentIo, {boost::asio::ip::address_v4::loopback(), 0}};

    /// A session payload for the SDK's own session screen whose realtime
    /// connect the silent peer holds (the screen stays up with its page).
    std::string silentPayload() const {
        const auto url = "ws://127.0.0.1:" + std::to_string(silentPeer.local_endpoint().port());
        return jsonText(plainPayload(kFlowUrl, url, "req-silent"));
    }

    std::vector<std::shared_ptr<platform::Screen>> chain() { return sim::SimScreens::presentedChain(root); }

    /// The session screens alive now, oldest first (each runs one web view).
    std::vector<std::shared_ptr<WebViewController>> sessions() {
        std::vector<std::shared_ptr<WebViewController>> out;
        for (const auto& page : device.webViews->webViews())
            if (auto session = sessionOf(page))
                out.push_back(session);
        return out;
    }

    boost::json::object quietPush() const { return {{"payload", kQuietPayload}}; }

    std::shared_ptr<platform::Screen> top() { return chain().back(); }

    std::shared_ptr<TestFacade> app = std::make_shared<TestFacade>(device.platform);
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<platform::Screen> root;
    LogCapture log;
};

}  // namespace tavrin::test::facade
