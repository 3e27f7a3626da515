#pragma once

// The session screen on the simulated device, made as the storyboard scene
// makes it, and a host that records what it hears in order.

#include "controller/WebViewController.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/TavrinVerifyService.hpp>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

/// Records the host callbacks as "closed <reason>", "error <name>", "result <req> <auth>".
class RecordingHost : public TavrinVerifyService {
public:
    std::optional<std::string> onPushTokenRequest() override {
        calls.push_back("token?");
        return pushToken;
    }
    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        calls.push_back("result " + reqId + " " + authReqId);
    }
    void onErrorWithError(const std::string& error) override { calls.push_back("error " + error); }
    void onClosedWithReason(const std::string& reason) override { calls.push_back("closed " + reason); }

    std::vector<std::string> calls;
    std::optional<std::string> pushToken;
};

struct SessionScreen {
    std::shared_ptr<WebViewController> controller;
    std::shared_ptr<platform::Screen> screen;
    std::shared_ptr<platform::View> container;
};

/// How a test session's realtime connect goes.
enum class Connect {
    /// The real channel (tests with a socket.io peer, or branches before it).
    real,
    /// The connect never settles: the bootstrap stops where the channel would
    /// connect, as while a slow backend answers, and the screen stays up with
    /// its page. No network is touched.
    held,
    /// The connect and the "started" report are left out: the flow's page
    /// loads at once, as after them.
    skipped,
};

/// The session screen's controller without the realtime channel
/// (Connect::held or Connect::skipped).
class OfflineSessionController final : public WebViewController {
public:
    static std::shared_ptr<OfflineSessionController> create(std::shared_ptr<const platform::Platform> platform,
                                                            Connect connect) {
        auto controller = std::shared_ptr<OfflineSessionController>(new OfflineSessionController(std::move(platform)));
        controller->connect_ = connect;
        return controller;
    }
    void newLoadWebView(const std::string& url) override {
        flowUrls.push_back(url);
        if (connect_ == Connect::skipped) loadFlow({url, std::chrono::seconds(60)});
    }
    /// The flow URLs the bootstrap reached the connect with, in order.
    std::vector<std::string> flowUrls;

private:
    using WebViewController::WebViewController;
    Connect connect_ = Connect::held;
};

/// The session screen whose web view `page` is (its script-message handler).
inline std::shared_ptr<WebViewController> sessionOf(const std::shared_ptr<sim::SimWebView>& page) {
    auto configuration = page ? std::dynamic_pointer_cast<sim::SimWebViewConfiguration>(page->configuration()) : nullptr;
    return configuration ? std::dynamic_pointer_cast<WebViewController>(configuration->handler("success")) : nullptr;
}

/// A screen with the controller as delegate, a container filling its view and
/// the exit control shown.
inline SessionScreen makeSessionScreen(sim::SimDevice& device, const std::string& title = "session",
                                       std::shared_ptr<const platform::Platform> platform = nullptr,
                                       Connect connect = Connect::real) {
    SessionScreen out;
    if (!platform) platform = device.platform;
    if (connect == Connect::real)
        out.controller = WebViewController::create(std::move(platform));
    else
        out.controller = OfflineSessionController::create(std::move(platform), connect);
    out.screen = device.screens->makeScreen(out.controller);
    out.screen->setTitle(title);
    // A storyboard scene's view comes sized to the device's screen.
    out.screen->view()->setFrame(device.screens->mainScreenBounds());
    out.container = device.screens->makeView();
    out.container->setFrame(out.screen->view()->bounds());
    out.screen->view()->addSubview(out.container);
    out.controller->attach(out.screen, out.container);
    return out;
}

/// Makes a session screen with the facade's three fields and the host's
/// `trust` set, presents it on the topmost screen above `root` and runs its
/// appearance.
inline SessionScreen presentSession(sim::SimDevice& device, const std::shared_ptr<platform::Screen>& root,
                                    std::optional<boost::json::object> payload,
                                    std::shared_ptr<TavrinVerifyService> host,
                                    std::optional<std::string> encryptionKey = std::nullopt,
                                    Connect connect = Connect::real, TrustSettings trust = {}) {
    auto session = makeSessionScreen(device, "session", nullptr, connect);
    session.controller->trust().setHostTrust(std::move(trust));
    session.controller->payload = std::move(payload);
    session.controller->encryptionKey = std::move(encryptionKey);
    session.controller->tavrinVerifyService = std::move(host);
    sim::SimScreens::presentedChain(root).back()->present(session.screen, true);
    device.mainLoop->runUntilIdle();
    return session;
}

/// Whether `screen` is among the screens presented above `root` (or is it).
inline bool presentedAbove(const std::shared_ptr<platform::Screen>& root, const std::shared_ptr<platform::Screen>& screen) {
    for (const auto& shown : sim::SimScreens::presentedChain(root))
        if (shown == screen) return true;
    return false;
}

/// Hides `screen` under a full-screen presentation and uncovers it again: a
/// second appearance.
inline void reappear(sim::SimDevice& device, const std::shared_ptr<platform::Screen>& screen) {
    auto cover = device.screens->makeScreen(nullptr);
    cover->setModalPresentationStyle(platform::ModalPresentationStyle::fullScreen);
    screen->present(cover, false);
    device.mainLoop->runUntilIdle();
    cover->dismiss(false);
    device.mainLoop->runUntilIdle();
}

/// The flow page of heldPayload().
inline const std::string kFlowUrl = "https://flow.example/";

/// The realtime endpoint of heldPayload(): never connected to.
inline const std::string kHeldRealtimeUrl = "https://realtime.invalid";

/// A plain session payload whose realtime endpoint a held connect never
/// reaches (Connect::held).
inline boost::json::object heldPayload(const std::string& action = kFlowUrl) {
    return {{"id", "kx_auth"},
            {"isEncrypted", 0},
            {"data", {{"action", action}, {"socket", {{"url", kHeldRealtimeUrl}, {"requestId", "held"}}}}}};
}

/// A session screen on heldPayload(`action`) with its connect held, presented
/// on the topmost screen above `root`: it stays up with its page.
inline SessionScreen presentHeldSession(sim::SimDevice& device, const std::shared_ptr<platform::Screen>& root,
                                        std::shared_ptr<TavrinVerifyService> host,
                                        const std::string& action = kFlowUrl) {
    return presentSession(device, root, heldPayload(action), std::move(host), std::nullopt, Connect::held);
}

/// The session's current web view showing the flow page of heldPayload():
/// the bootstrap stops before its load, so the test stands in for the
/// document the bridge serves.
inline std::shared_ptr<sim::SimWebView> flowPage(sim::SimDevice& device) {
    auto page = device.webViews->lastWebView();
    if (page && !page->committedUrl()) page->showDocument(kFlowUrl);
    return page;
}

/// A plain session payload.
inline boost::json::object plainPayload(const std::string& action, const std::string& socketUrl,
                                        const std::string& requestId) {
    return {{"id", "kx_auth"},
            {"isEncrypted", 0},
            {"data", {{"action", action}, {"socket", {{"url", socketUrl}, {"requestId", requestId}}}}}};
}

/// The texts of the log lines that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const LogCapture& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

}  // namespace tavrin::test
