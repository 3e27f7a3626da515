// The session screen: the order of a session (return stream, web view,
// bootstrap, its endings and the close path), each step done by the
// collaborator that owns it.

#include "controller/WebViewController.hpp"

#include "api/HttpUrl.hpp"
#include "controller/AlertDialogController.hpp"
#include "core/PlatformRequirements.hpp"
#include "enums/ConnectionStatus.hpp"
#include "enums/Events.hpp"
#include "enums/Status.hpp"
#include "service/NavigationPolicy.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <stdexcept>
#include <utility>

namespace tavrin {
namespace {

using BootstrapStep = SessionBootstrap::Step;

std::shared_ptr<const platform::Platform> checked(std::shared_ptr<const platform::Platform> platform) {
    platform = requirePlatform(std::move(platform), "WebViewController", {PlatformService::mainQueue});
    // A session screen is nothing without a screen to show and an engine to run the page.
    const char* missing = !platform->screens ? "screens" : !platform->webViews ? "webViews" : nullptr;
    if (missing) throw std::invalid_argument(std::string("WebViewController: the platform bundle has no ") + missing);
    return platform;
}

}  // namespace

// ---- The screen and its collaborators --------------------------------------------

std::shared_ptr<WebViewController> WebViewController::create(std::shared_ptr<const platform::Platform> platform) {
    return std::shared_ptr<WebViewController>(new WebViewController(checked(std::move(platform))));
}

WebViewController::WebViewController(std::shared_ptr<const platform::Platform> platform)
    : platform_(std::move(platform)),
      navigator_(
          std::make_shared<SessionNavigator>(platform_, static_cast<SessionNavigator::Session&>(*this), trust_)),
      bridge_(platform_, *this, trust_),
      deviceDetails_(std::make_shared<DeviceDetailsFlow>(platform_, static_cast<DeviceDetailsFlow::Session&>(*this))),
      bootstrap_(platform_),
      closePath_(platform_) {}

WebViewController::~WebViewController() {
    // The engine holds handlers and delegates weakly; ending the registrations
    // here keeps a page that outlives the screen from posting into nothing.
    retireWebView();
}

void WebViewController::attach(const std::shared_ptr<platform::Screen>& screen,
                               const std::shared_ptr<platform::View>& appWeb) {
    screen_ = screen;
    appWeb_ = appWeb;
    if (screen) screen->setShowsExitControl(true);
}

// ---- Life cycle: the return stream, a fresh web view, then the bootstrap ----------

void WebViewController::viewDidLoad() {
    listening_ = true;
    // Any process can open a return link: only the return of a hand-off this
    // session sent out is loaded, and anything else leaves the subscription
    // waiting. The stream's texts are the carried URLs as the return link
    // decodes them, the hand-offs' are their query values decoded the same way.
    cancellable_ = CustomSchemeSingleton::shared().streamPublisher().sinkFirst(
        [weak = weak_from_this()](const std::string& url) {
            auto self = weak.lock();
            if (!self) return;
            self->listening_ = false;
            self->loadURL(url);
        },
        [weak = weak_from_this()](const std::string& url) {
            auto self = weak.lock();
            return self && self->trust_.isReturnOf(url);
        });
}

void WebViewController::viewWillAppear(bool) {
    retireWebView();
    auto configuration = configureWebView();
    webView_ = createWebView(std::move(configuration));
    if (!webView_) return;
    navigator_->placeBusyIndicator(webView_);
    if (auto container = appWeb_.lock()) container->addSubview(webView_);
}

void WebViewController::viewDidAppear(bool) {
    if (auto screen = screen_.lock()) screen->setModalInPresentation(true);
    if (webView_) webView_->setNavigationDelegate(navigator_);
    if (auto reason = platform_->webViews->unavailableReason()) {
        // A page that cannot post would keep the user and the host waiting
        // for ever: the session ends before it starts.
        log("The session cannot start: " + *reason);
        closeWithError("The session cannot start: " + *reason, true, tavrinVerifyService);
        return;
    }
    newWebViewNew();
}

// ---- The bootstrap: payload, connect, "started", load, purge ----------------------

void WebViewController::newWebViewNew() {
    loadingIndicator()->startAnimating();
    const auto step = SessionBootstrap::readPayload(payload);
    if (step.kind == BootstrapStep::Kind::decrypt)
        handleEncryptedData(*payload, tavrinVerifyService, encryptionKey);
    else if (step.kind == BootstrapStep::Kind::read)
        readSessionData(step.data);
    else
        closeWithError(errorName(step.status), step.stopListening, tavrinVerifyService);
}

void WebViewController::handleEncryptedData(const boost::json::object& payload,
                                            const std::shared_ptr<TavrinVerifyService>& host,
                                            const std::optional<std::string>& encryptionKey) {
    const auto step = SessionBootstrap::decrypt(payload, encryptionKey);
    if (step.kind == BootstrapStep::Kind::read)
        readSessionData(step.data);
    else
        closeWithError(errorName(step.status), step.stopListening, host);
}

void WebViewController::readSessionData(const boost::json::object& data) {
    const auto step = bootstrap_.readSessionData(data, trust_.hostTrust());
    if (step.kind == BootstrapStep::Kind::load) {
        // The flow's documents are the ones the bridge serves.
        trust_.serveFlowOf(step.flowUrl);
        newLoadWebView(step.flowUrl);
    } else {
        closeWithError(errorName(step.status), step.stopListening, tavrinVerifyService);
    }
}

void WebViewController::newLoadWebView(const std::string& url) {
    const platform::UrlRequest request{url, std::chrono::seconds(60)};
    auto self = shared_from_this();
    bootstrap_.connect(realtimeClosePath(), tavrinVerifyService)
        .then(platform_->mainQueue, [self, request](const bool& connected) {
            self->loadingIndicator()->stopAnimating();
            // The user (or the page) closed the session while it connected:
            // the close was told and the screen is gone. Closing again would
            // dismiss whatever the host shows now, a newer session perhaps,
            // and a closed session reports and loads nothing.
            if (*self->closed_) return;
            if (!connected) {
                if (self->isCovered()) {
                    // A newer session (a push that came while this connect
                    // waited) shows above this one; the close path would take
                    // it away too. The host still hears this session end, and
                    // the newer session's own close takes this screen along.
                    *self->closed_ = true;
                    tellHostClosed(self->tavrinVerifyService, CloseReason::TranscationCompleted);
                    if (self->webView_) self->webView_->stopLoading();
                    tellHostError(self->tavrinVerifyService, errorName(Status::WebSocketConnectionFailed));
                    self->stopListening();
                    return;
                }
                self->closeWithError(errorName(Status::WebSocketConnectionFailed), true, self->tavrinVerifyService);
                return;
            }
            // Whatever the report's outcome, the flow loads.
            self->bootstrap_.report(ConnectionStatus::started, [self, request](bool) {
                self->platform_->mainQueue->async([self, request] { self->loadFlow(request); });
            });
        });
}

void WebViewController::loadFlow(const platform::UrlRequest& request) {
    if (webView_) {
        // Where the verifier's server sends this load is the flow's too.
        trust_.loading(true);
        webView_->load(request);
    }
    cleanAllCookies();
}

void WebViewController::closeWithError(std::string_view status, bool stopListeningAfter,
                                       const std::shared_ptr<TavrinVerifyService>& host) {
    customDismiss(CloseReason::TranscationCompleted, host);
    tellHostError(host, status);
    if (stopListeningAfter) stopListening();
}

bool WebViewController::isCovered() const {
    auto screen = screen_.lock();
    if (!screen) return false;
    // The session's own dialogs (the cancel question, the location refusal)
    // are alerts and go with it; any other screen above is someone else's.
    for (auto above = screen->presentedScreen(); above; above = above->presentedScreen())
        if (!std::dynamic_pointer_cast<platform::AlertController>(above)) return true;
    auto stack = screen->navigationController();
    return stack && stack.get() != screen.get() && stack->topViewController() != screen;
}

// ---- How a session ends: the page says so, the flow is unreachable, the user closes ---

bool WebViewController::endsAgain(std::string_view how) const {
    if (!*closed_) return false;
    // The host heard how this session ended; a page that says so once more
    // (or after the user, the backend or the app ended it) changes nothing.
    log("Ignored " + std::string(how) + ": the session has already ended");
    return true;
}

void WebViewController::flowSucceeded() {
    if (endsAgain("\"success\"")) return;
    customDismiss(CloseReason::TranscationCompleted, tavrinVerifyService);
}

void WebViewController::flowFailed() {
    if (endsAgain("\"failure\"")) return;
    bootstrap_.disconnect(realtimeClosePath());
    bootstrap_.report(ConnectionStatus::userClosed, [](bool) {});
    customDismiss(CloseReason::TranscationCompleted, tavrinVerifyService);
}

void WebViewController::flowUnreachable() {
    // The close path stops the page: a load it cancels fails in the
    // URL-loading domain, and the session already ended.
    if (*closed_) return;
    auto host = tavrinVerifyService;
    tellHostError(host, errorName(Status::ConnectionError));
    customDismiss(CloseReason::TranscationCompleted, host);
    stopListening();
}

void WebViewController::flowLandedOutsideTrust() {
    // As a payload whose flow lies outside the declared origins: nothing of
    // the page there is served, and no return link is loaded afterwards.
    // Unlike that payload, this one connected: the channel goes too, so no
    // result or reset the backend sends later reaches the host for a session
    // it heard refused.
    if (*closed_) return;
    bootstrap_.disconnect(realtimeClosePath());
    closeWithError(errorName(Status::InvalidPayload), true, tavrinVerifyService);
}

void WebViewController::exit() {
    AlertDialogController::showAlert(
        screen_.lock(),
        [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->endsAgain("the user's cancel")) return;
            self->bootstrap_.report(ConnectionStatus::userClosed, [](bool) {});
            self->customDismiss(CloseReason::ByUser, self->tavrinVerifyService);
            self->stopListening();
        },
        platform_);
}

void WebViewController::windowWillClose() {
    // A session already closed (or told its host it closed) ends nothing more.
    if (*closed_) return;
    bootstrap_.report(ConnectionStatus::userClosed, [](bool) {});
    customDismiss(CloseReason::ByUser, tavrinVerifyService);
    stopListening();
}

// ---- The close path and the host --------------------------------------------------

void WebViewController::customDismiss(CloseReason resultModel,
                                      const std::shared_ptr<TavrinVerifyService>& tavrinVerify) {
    *closed_ = true;
    closePath_.close(resultModel, tavrinVerify, webView_, screen_.lock());
}

WebSocketService::ClosePath WebViewController::realtimeClosePath() {
    // The flag, not the screen: a reset may come after the closed screen went.
    return [closed = closed_, withoutView = closePathWithoutView(platform_, screen_)](
               CloseReason reason, const std::shared_ptr<TavrinVerifyService>& host) {
        // The backend's reset ends the session as its other endings do: once.
        // A session that already ended (the page, the user, the app) is not
        // told again, and one that ends this way ends nothing more later.
        if (std::exchange(*closed, true)) {
            log("Ignored the backend's reset: the session has already ended");
            return;
        }
        withoutView(reason, host);
    };
}

WebSocketService::ClosePath WebViewController::closePathWithoutView(std::shared_ptr<const platform::Platform> platform,
                                                                    std::weak_ptr<platform::Screen> sessionScreen) {
    return SessionClosePath::withoutView(std::move(platform), std::move(sessionScreen));
}

void WebViewController::tellHostError(const std::shared_ptr<TavrinVerifyService>& host, std::string_view error) {
    SessionClosePath::tellHostError(host, error);
}

void WebViewController::tellHostClosed(const std::shared_ptr<TavrinVerifyService>& host, CloseReason reason) {
    SessionClosePath::tellHostClosed(host, reason);
}

// ---- The web view, loading, the JavaScript path, cookies --------------------------

void WebViewController::retireWebView() {
    if (!webView_) return;
    trust_.newWebView();
    webView_->removeFromSuperview();
    webView_->stopLoading();
    webView_->setNavigationDelegate({});
    if (auto configuration = webView_->configuration())
        for (auto event : Events::allValues()) configuration->removeScriptMessageHandler(std::string(event.rawValue()));
    webView_.reset();
}

std::shared_ptr<platform::WebViewConfiguration> WebViewController::configureWebView() {
    auto configuration = platform_->webViews->makeConfiguration();
    configuration->setAllowsInlineMediaPlayback(true);
    configuration->setAllowsAirPlayForMediaPlayback(true);
    configuration->setAllowsPictureInPictureMediaPlayback(true);
    for (auto event : Events::allValues())
        configuration->addScriptMessageHandler(weak_from_this(), std::string(event.rawValue()));
    configuration->setMediaTypesRequiringUserActionForPlayback(platform::MediaTypes::none);
    return configuration;
}

std::shared_ptr<platform::WebView> WebViewController::createWebView(
    std::shared_ptr<platform::WebViewConfiguration> configuration) {
    auto screen = screen_.lock();
    const platform::Rect frame = screen ? screen->view()->bounds() : platform_->screens->mainScreenBounds();
    auto webView = platform_->webViews->makeWebView(frame, std::move(configuration));
    if (webView) webView->setNavigationDelegate(navigator_);
    return webView;
}

void WebViewController::loadURL(const std::string& urlText) {
    // Whatever the session web view loads gets the whole bridge: only web pages.
    if (!isHttpUrl(urlText)) {
        log("Invalid URL: " + urlText);
        return;
    }
    if (!webView_) {
        log("Error: webView is nil");
        return;
    }
    trust_.loading(false);
    webView_->load({urlText, std::chrono::seconds(60)});
}

void WebViewController::stopListening() {
    listening_ = false;
    cancellable_.cancel();
}

void WebViewController::sendData(const std::string& data) {
    // The screen's own way into the page, for no message in particular: the
    // page its web view shows when the task runs. The screen stays until then.
    platform_->mainQueue->async([self = shared_from_this(), data] {
        logDebug("send data -> " + data);
        if (self->webView_) self->webView_->evaluateJavaScript(data, SessionBridge::logEvaluation);
    });
}

void WebViewController::cleanAllCookies() {
    if (auto cookies = platform_->webViews->sharedCookieStore()) cookies->deleteAllCookies();
    log("All cookies deleted");
    auto store = platform_->webViews->defaultDataStore();
    if (!store) return;
    store->fetchDataRecords(platform::WebsiteDataTypes::all(),
                            [store](std::vector<platform::WebsiteDataRecord> records) {
                                for (const auto& record : records) {
                                    store->removeData(record.dataTypes, {record}, {});
                                    log("Cookie ::: " + platform::describe(record) + " deleted");
                                }
                            });
}

bool WebViewController::isDownloadURL(std::string_view url) { return tavrin::isDownloadURL(url); }

}  // namespace tavrin
