#pragma once

#include "controller/session/DeviceDetailsFlow.hpp"
#include "controller/session/SessionBootstrap.hpp"
#include "controller/session/SessionBridge.hpp"
#include "controller/session/SessionClosePath.hpp"
#include "controller/session/SessionNavigator.hpp"
#include "controller/session/SessionTrust.hpp"
#include "enums/CloseReason.hpp"
#include "model/CustomSchemeModel.hpp"
#include "realtime/SocketData.hpp"
#include "realtime/WebSocketService.hpp"
#include "service/CustomSchemeSingleton.hpp"

#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/TrustSettings.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/Screen.hpp>
#include <tavrin/platform/ScreenResources.hpp>
#include <tavrin/platform/WebView.hpp>

#include <boost/json/object.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The session screen: runs one verification flow in a web view, answers the
/// page's 21 bridge actions, and owns the SDK's one close path.
///
/// The controller is the delegate of its platform screen, which owns it. The
/// scene "WebViewController" of the SDK's storyboard makes the screen with
/// the controller as delegate and hands both the screen and its container
/// view "appWeb" to attach() (through awakeFromScene), showing the screen's
/// exit control. The facade then sets `payload`, `encryptionKey` and
/// `tavrinVerifyService` and pushes or presents the screen.
///
/// The screen runs a session's steps in their order and hands each job to
/// the class that does it: the bridge (SessionBridge), the device details
/// (DeviceDetailsFlow, the location manager's delegate), the bootstrap's
/// pieces (SessionBootstrap), the web view's navigation delegate
/// (SessionNavigator) and the close path (SessionClosePath). What the session
/// trusts, which document shows and the hand-offs it sent out are one object
/// (SessionTrust) that the screen owns and hands to them. The screen stays
/// the web view's script-message handler and forwards to the bridge.
///
/// Main thread only, except sendData(), which may be called from any thread.
class WebViewController : public platform::SceneController,
                          public platform::ScriptMessageHandler,
                          public std::enable_shared_from_this<WebViewController>,
                          private SessionBridge::Session,
                          private DeviceDetailsFlow::Session,
                          private SessionNavigator::Session {
public:
    /// Throws std::invalid_argument when the platform lacks the main queue,
    /// the screens or the browser engine. A platform without location
    /// services answers every device-details request without a position.
    static std::shared_ptr<WebViewController> create(
        std::shared_ptr<const platform::Platform> platform = platform::current());
    ~WebViewController() override;

    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    /// Binds the controller to the screen that owns it (held weakly) and to
    /// the container every web view goes into (held weakly, as an outlet).
    void attach(const std::shared_ptr<platform::Screen>& screen, const std::shared_ptr<platform::View>& appWeb);
    /// The storyboard scene's hand-over: attach() with its screen and "appWeb".
    void awakeFromScene(const platform::SceneConnections& connections) override {
        auto appWeb = connections.outlets.find("appWeb");
        attach(connections.screen, appWeb != connections.outlets.end() ? appWeb->second : nullptr);
    }
    std::shared_ptr<platform::Screen> screen() const { return screen_.lock(); }

    // ---- fields the facade sets before the screen shows ----------------------
    std::optional<boost::json::object> payload;
    std::optional<std::string> encryptionKey;
    std::shared_ptr<TavrinVerifyService> tavrinVerifyService;
    /// What the session trusts: the facade declares the host's settings here
    /// (setHostTrust) before the screen shows.
    SessionTrust& trust() { return trust_; }
    const SessionTrust& trust() const { return trust_; }

    // ---- state ---------------------------------------------------------------
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::optional<SocketData>& socketData() const { return bootstrap_.socketData(); }
    std::shared_ptr<platform::View> appWeb() const { return appWeb_.lock(); }
    const std::shared_ptr<platform::BusyIndicator>& loadingIndicator() const { return navigator_->busyIndicator(); }
    const std::shared_ptr<platform::LocationManager>& locationManager() const {
        return deviceDetails_->locationManager();
    }
    /// Whether the return-stream subscription is still waiting.
    bool isListening() const { return listening_; }
    /// The clock of the device-details answers.
    void setDeviceClock(DeviceClock clock) { deviceDetails_->setDeviceClock(std::move(clock)); }

    // ---- life cycle (ScreenDelegate) -------------------------------------------
    /// Subscribes to the return stream for its first text that is a return
    /// URL of a hand-off the session sent out (SessionTrust::isReturnOf).
    void viewDidLoad() override;
    /// Replaces the web view: the previous one leaves the container, stops and
    /// loses its handlers; a new one with the 21 handlers goes in.
    void viewWillAppear(bool animated) override;
    /// Makes the screen modal and runs the bootstrap.
    void viewDidAppear(bool animated) override;
    /// The close button.
    void exitControlPressed() override { exit(); }
    /// The session's window goes without the SDK asking (the app destroyed
    /// it, or is quitting): the session ends as when its user confirms the
    /// close button, with no window left to ask in: "userClosed" (403) is
    /// reported, the host hears the close "ByUser", listening stops.
    void windowWillClose() override;

    // ---- operations --------------------------------------------------------------
    /// Loads `urlText` in the current web view (60 s time-out).
    virtual void loadURL(const std::string& urlText);
    /// Ends the return-stream subscription.
    virtual void stopListening();
    /// The bootstrap: reads (and decrypts) the payload, then connects, reports
    /// and loads.
    virtual void newWebViewNew();
    /// The encrypted branch of the bootstrap; failures go to `host`.
    virtual void handleEncryptedData(const boost::json::object& payload,
                                     const std::shared_ptr<TavrinVerifyService>& host,
                                     const std::optional<std::string>& encryptionKey);
    /// Connects the realtime channel, reports "started", then loads `url`.
    virtual void newLoadWebView(const std::string& url);
    /// Removes every cookie of the shared cookie store and every site's data
    /// of the default website-data store.
    virtual void cleanAllCookies();
    /// The close button's action: asks the user to confirm the cancel.
    virtual void exit();
    /// Evaluates `data` in the page. Queues the evaluation on the main queue
    /// and returns at once, from any thread; calls from one thread are
    /// evaluated in call order.
    virtual void sendData(const std::string& data);

    /// The close path: tells `host` (when there is one) the reason, stops the
    /// web view's loading, asks the root screen of the first window of the
    /// first connected scene to dismiss what it presents (this screen itself
    /// when there is no such root), dismisses this screen when it still shows
    /// alone (in a window of its own, or over another window), and takes it
    /// off a navigation stack it was pushed onto.
    virtual void customDismiss(CloseReason resultModel, const std::shared_ptr<TavrinVerifyService>& tavrinVerify);

    /// The close path run by an object without a web view or a screen of its
    /// own (the realtime channel's reset): it tells the host and asks the
    /// root screen to dismiss what it presents. A session screen given here
    /// (held weakly) is also dismissed when it still shows alone, and taken
    /// off a navigation stack it was pushed onto.
    static WebSocketService::ClosePath closePathWithoutView(std::shared_ptr<const platform::Platform> platform,
                                                            std::weak_ptr<platform::Screen> sessionScreen = {});

    /// Calls the host's `onErrorWithError` / `onClosedWithReason` when there is
    /// a host. Host code runs under the page's and the engine's callbacks: what
    /// it throws is logged and goes no further.
    static void tellHostError(const std::shared_ptr<TavrinVerifyService>& host, std::string_view error);
    static void tellHostClosed(const std::shared_ptr<TavrinVerifyService>& host, CloseReason reason);

    // ---- bridge ------------------------------------------------------------------------
    /// Whether the bridge takes a message, before its body is read: one from
    /// a document the session does not trust (or from a frame inside one) is
    /// dropped, with one console line.
    bool shouldReceiveScriptMessage(const platform::ScriptMessage& message) override {
        return bridge_.admits(message);
    }
    /// The dispatcher: one posted message to one service operation.
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override { bridge_.receive(message); }
    /// Posts the engine dropped before they reached the bridge: a console line.
    void didDropScriptMessages(const platform::ScriptMessage& message, std::size_t count,
                               const std::optional<std::string>& reason) override {
        bridge_.dropped(message, count, reason);
    }
    /// The "Location Access Denied" dialog.
    virtual void showPermissionDeniedAlert() { deviceDetails_->showPermissionDeniedAlert(); }

    /// True when the URL's path extension, in any letter case, is "pdf".
    static bool isDownloadURL(std::string_view url);

protected:
    explicit WebViewController(std::shared_ptr<const platform::Platform> platform);

    const std::shared_ptr<const platform::Platform>& platform() const { return platform_; }
    /// The bootstrap's last step, once "started" was reported: loads the
    /// flow's page (where its server sends it is the flow's too), then purges
    /// cookies and website data.
    void loadFlow(const platform::UrlRequest& request);

private:
    std::shared_ptr<platform::WebViewConfiguration> configureWebView();
    std::shared_ptr<platform::WebView> createWebView(std::shared_ptr<platform::WebViewConfiguration> configuration);
    /// Takes the web view out of the container, stops it and ends its handlers.
    void retireWebView();
    /// Reads the session data object (both bootstrap branches).
    void readSessionData(const boost::json::object& data);
    /// The bootstrap's closing branches: close, then the host error.
    void closeWithError(std::string_view status, bool stopListeningAfter,
                        const std::shared_ptr<TavrinVerifyService>& host);
    /// Whether another screen now shows above this session's screen (one
    /// presented above it that is not a dialog of its own, or one pushed
    /// above it on its navigation stack).
    bool isCovered() const;
    /// Whether the session already ended, with a console line naming `how`
    /// it would have ended again: the host hears one ending per session.
    bool endsAgain(std::string_view how) const;
    /// The close path the realtime channel runs on the backend's reset: the
    /// one without a web view, once per session.
    WebSocketService::ClosePath realtimeClosePath();

    // ---- what the bridge asks of the session ----------------------------------------
    std::shared_ptr<SessionBridge::Session> retainSession() override {
        return {shared_from_this(), static_cast<SessionBridge::Session*>(this)};
    }
    std::shared_ptr<TavrinVerifyService> sessionHost() const override { return tavrinVerifyService; }
    void flowSucceeded() override;
    void flowFailed() override;
    void deviceDetailsRequested(std::shared_ptr<platform::ScriptAnswers> answers) override {
        deviceDetails_->start(std::move(answers));
    }

    // ---- what the device-details flow asks of the session ---------------------------
    std::shared_ptr<platform::Screen> alertScreen() const override { return screen_.lock(); }
    void answerPage(const std::string& script, std::shared_ptr<platform::ScriptAnswers> answers) override {
        SessionBridge::answerPage(platform_->mainQueue, script, std::move(answers));
    }

    // ---- what the navigator asks of the session ----------------------------------------
    std::shared_ptr<SessionNavigator::Session> holdUntilDecided() override {
        return {shared_from_this(), static_cast<SessionNavigator::Session*>(this)};
    }
    std::shared_ptr<platform::WebView> currentWebView() const override { return webView_; }
    void flowUnreachable() override;
    void flowLandedOutsideTrust() override;

    std::shared_ptr<const platform::Platform> platform_;
    std::weak_ptr<platform::Screen> screen_;
    std::shared_ptr<platform::WebView> webView_;
    std::weak_ptr<platform::View> appWeb_;
    SessionTrust trust_;
    const std::shared_ptr<SessionNavigator> navigator_;
    SessionBridge bridge_;
    const std::shared_ptr<DeviceDetailsFlow> deviceDetails_;
    SessionBootstrap bootstrap_;
    const SessionClosePath closePath_;
    Cancellable cancellable_;
    bool listening_ = false;
    /// The close path ran (or the host was told the close): what the
    /// bootstrap still had on its way (the realtime connect) ends there, and
    /// the session closes no more. Shared with the realtime channel's close
    /// path, which may outlive the screen.
    const std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

}  // namespace tavrin
