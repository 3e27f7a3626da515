// The session screen as its web view's navigation delegate: the busy
// indicator around loads, the policy for every navigation the page starts
// (with the hand-off to outside identity apps), and the session's end when
// the flow's page cannot be reached.

#include "controller/WebViewController.hpp"

#include "enums/CloseReason.hpp"
#include "enums/Status.hpp"
#include "service/CustomSchemeService.hpp"
#include "service/NavigationPolicy.hpp"

#include <tavrin/Log.hpp>

namespace tavrin {

void WebViewController::decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>& webView,
                                                        const platform::NavigationAction& action,
                                                        platform::PolicyDecisionHandler decisionHandler) {
    // A hand-off started in the main frame of the current web view is the one
    // whose return the session then waits for. Only one the flow's own page
    // starts also makes its return pages trusted; one started under another
    // top document is only passed on.
    const bool fromMainFrame = action.targetFrame && action.targetFrame->isMainFrame && webView == webView_;
    const auto shown = webView ? webView->url() : std::nullopt;
    const bool fromFlowPage = fromMainFrame && shown && trustsOrigin(platform::originOf(*shown));
    std::function<void(const CustomSchemeModel&)> handedOff;
    if (fromMainFrame)
        handedOff = [weak = weak_from_this(), fromFlowPage](const CustomSchemeModel& handOff) {
            auto self = weak.lock();
            if (!self) return;
            self->handOff_ = handOff;
            if (fromFlowPage) self->bridge_.trustHandOff(handOff.successLink, handOff.failureLink);
        };
    // The screen stays alive until its decision is given.
    decideNavigationPolicy(
        action, std::make_shared<CustomSchemeService>(platform_), platform_,
        [self = shared_from_this(), decisionHandler = std::move(decisionHandler)](
            platform::NavigationActionPolicy policy) { decisionHandler(policy); },
        std::move(handedOff));
}

void WebViewController::didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView) {
    log("-----------New web View open-----------------");
    logDebug(webView ? webView->description() : std::string("(no web view)"));
    loadingIndicator_->startAnimating();
}

void WebViewController::didReceiveServerRedirectForProvisionalNavigation(
    const std::shared_ptr<platform::WebView>&, const std::optional<std::string>& serverTrustDescription) {
    if (serverTrustDescription) log("Server Trust : " + *serverTrustDescription);
}

void WebViewController::didFailProvisionalNavigation(const std::shared_ptr<platform::WebView>&, const Error& error) {
    log("NsError : " + error.text());
    // The engine's own failures leave the session open; a URL-loading one,
    // whatever its code, means the flow cannot go on.
    if (!closesSessionOnProvisionalFailure(error)) return;
    auto host = tavrinVerifyService;
    tellHostError(host, errorName(Status::ConnectionError));
    customDismiss(CloseReason::TranscationCompleted, host);
    stopListening();
}

void WebViewController::didCommitNavigation(const std::shared_ptr<platform::WebView>& webView) {
    // Another document now shows: answers to the one before it are dropped.
    if (!webView || webView == webView_) bridge_.nextPage();
}

void WebViewController::didFinishNavigation(const std::shared_ptr<platform::WebView>&) {
    loadingIndicator_->stopAnimating();
}

void WebViewController::didFailNavigation(const std::shared_ptr<platform::WebView>&, const Error&) {
    loadingIndicator_->stopAnimating();
}

bool WebViewController::isDownloadURL(std::string_view url) { return tavrin::isDownloadURL(url); }

}  // namespace tavrin
