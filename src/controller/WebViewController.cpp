// The session screen's life cycle, its web view, the JavaScript path, URL
// loading, the cookie purge, the close button and the close path.

#include "controller/WebViewController.hpp"

#include "api/ApiService.hpp"
#include "api/HttpUrl.hpp"
#include "controller/AlertDialogController.hpp"
#include "controller/session/SessionClosePath.hpp"
#include "core/PlatformRequirements.hpp"
#include "enums/ConnectionStatus.hpp"
#include "enums/Events.hpp"
#include "enums/Status.hpp"
#include "service/NavigationPolicy.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tavrin {
namespace {

std::shared_ptr<const platform::Platform> checked(std::shared_ptr<const platform::Platform> platform) {
    platform = requirePlatform(std::move(platform), "WebViewController", {PlatformService::mainQueue});
    // A session screen is nothing without a screen to show and an engine to run the page.
    const char* missing = !platform->screens ? "screens" : !platform->webViews ? "webViews" : nullptr;
    if (missing) throw std::invalid_argument(std::string("WebViewController: the platform bundle has no ") + missing);
    return platform;
}

}  // namespace

void WebViewController::tellHostError(const std::shared_ptr<TavrinVerifyService>& host, std::string_view error) {
    SessionClosePath::tellHostError(host, error);
}

void WebViewController::tellHostClosed(const std::shared_ptr<TavrinVerifyService>& host, CloseReason reason) {
    SessionClosePath::tellHostClosed(host, reason);
}

std::shared_ptr<WebViewController> WebViewController::create(std::shared_ptr<const platform::Platform> platform) {
    return std::shared_ptr<WebViewController>(new WebViewController(checked(std::move(platform))));
}

WebViewController::WebViewController(std::shared_ptr<const platform::Platform> platform)
    : platform_(std::move(platform)),
      navigator_(std::make_shared<SessionNavigator>(platform_, static_cast<SessionNavigator::Session&>(*this))),
      bridge_(platform_, *this),
      deviceDetails_(std::make_shared<DeviceDetailsFlow>(platform_, static_cast<DeviceDetailsFlow::Session&>(*this))),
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

// ---- life cycle -------------------------------------------------------------------

void WebViewController::viewDidLoad() {
    listening_ = true;
    // Any process can open a return link: only the return of this page's own
    // hand-off is loaded, and anything else leaves the subscription waiting.
    // The stream's texts are the carried URLs as the return link decodes
    // them, the hand-off's are its query values decoded the same way.
    cancellable_ = CustomSchemeSingleton::shared().streamPublisher().sinkFirst(
        [weak = weak_from_this()](const std::string& url) {
            auto self = weak.lock();
            if (!self) return;
            self->listening_ = false;
            self->loadURL(url);
        },
        [weak = weak_from_this()](const std::string& url) {
            auto self = weak.lock();
            return self && self->handOff() && (url == self->handOff()->successLink || url == self->handOff()->failureLink);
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
    if (webView_) webView_->setNavigationDelegate(weak_from_this());
    newWebViewNew();
}

void WebViewController::retireWebView() {
    if (!webView_) return;
    bridge_.nextPage();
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
    if (webView) webView->setNavigationDelegate(weak_from_this());
    return webView;
}

// ---- loading, the JavaScript path, cookies -------------------------------------------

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
    webView_->load({urlText, std::chrono::seconds(60)});
}

void WebViewController::stopListening() {
    listening_ = false;
    cancellable_.cancel();
}

void WebViewController::sendData(const std::string& data) { bridge_.sendData(data, std::nullopt); }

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

void WebViewController::reportStatus(ConnectionStatus status, std::function<void(bool)> completion) {
    std::optional<std::string> url, requestId;
    if (socketData_) {
        url = WebSocketService::trimmed(socketData_->url);
        requestId = WebSocketService::trimmed(socketData_->requestId);
    }
    ApiService(platform_).sendConnectionStatus(status, url, requestId, 0,
                                               std::move(completion));
}

// ---- the bridge's two endings ----------------------------------------------------------

void WebViewController::flowSucceeded() { customDismiss(CloseReason::TranscationCompleted, tavrinVerifyService); }

void WebViewController::flowFailed() {
    WebSocketService(closePathWithoutView(platform_, screen_), platform_).dispose();
    reportStatus(ConnectionStatus::userClosed, [](bool) {});
    customDismiss(CloseReason::TranscationCompleted, tavrinVerifyService);
}

void WebViewController::flowUnreachable() {
    auto host = tavrinVerifyService;
    tellHostError(host, errorName(Status::ConnectionError));
    customDismiss(CloseReason::TranscationCompleted, host);
    stopListening();
}

bool WebViewController::isDownloadURL(std::string_view url) { return tavrin::isDownloadURL(url); }

// ---- close button and close path ---------------------------------------------------

void WebViewController::exit() {
    AlertDialogController::showAlert(
        screen_.lock(),
        [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->reportStatus(ConnectionStatus::userClosed, [](bool) {});
            self->customDismiss(CloseReason::ByUser, self->tavrinVerifyService);
            self->stopListening();
        },
        platform_);
}

void WebViewController::customDismiss(CloseReason resultModel,
                                      const std::shared_ptr<TavrinVerifyService>& tavrinVerify) {
    closePath_.close(resultModel, tavrinVerify, webView_, screen_.lock());
}

WebSocketService::ClosePath WebViewController::closePathWithoutView(std::shared_ptr<const platform::Platform> platform,
                                                                    std::weak_ptr<platform::Screen> sessionScreen) {
    return SessionClosePath::withoutView(std::move(platform), std::move(sessionScreen));
}

}  // namespace tavrin
