// The session's navigation delegate: the busy indicator around loads, the
// policy for every navigation the page starts (with the hand-off to outside
// identity apps), and the session's end when the flow's page cannot be
// reached.

#include "controller/session/SessionNavigator.hpp"

#include "service/CustomSchemeService.hpp"
#include "service/NavigationPolicy.hpp"

#include <tavrin/Log.hpp>

namespace tavrin {

SessionNavigator::SessionNavigator(std::shared_ptr<const platform::Platform> platform, Session& session)
    : platform_(std::move(platform)),
      session_(session),
      busyIndicator_(platform_->screens->makeBusyIndicator(platform::BusyIndicator::Style::medium)) {}

void SessionNavigator::placeBusyIndicator(const std::shared_ptr<platform::WebView>& webView) {
    const auto bounds = webView->bounds();
    busyIndicator_->setCenter({bounds.size.width / 2, bounds.size.height / 2});
    busyIndicator_->setHidesWhenStopped(true);
    busyIndicator_->setColor(platform::Color::black());
    webView->addSubview(busyIndicator_);
}

void SessionNavigator::decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>& webView,
                                                       const platform::NavigationAction& action,
                                                       platform::PolicyDecisionHandler decisionHandler) {
    // A hand-off started in the main frame of the current web view is the one
    // whose return the session then waits for. Only one the flow's own page
    // starts also makes its return pages trusted; one started under another
    // top document is only passed on.
    const bool fromMainFrame =
        action.targetFrame && action.targetFrame->isMainFrame && webView == session_.currentWebView();
    const auto shown = webView ? webView->url() : std::nullopt;
    const bool fromFlowPage = fromMainFrame && shown && session_.servesOrigin(platform::originOf(*shown));
    std::function<void(const CustomSchemeModel&)> handedOff;
    if (fromMainFrame)
        handedOff = [weak = weak_from_this(), fromFlowPage](const CustomSchemeModel& handOff) {
            auto self = weak.lock();
            if (!self) return;
            self->handOff_ = handOff;
            if (fromFlowPage) self->session_.trustReturnsOf(handOff);
        };
    // The session stays alive until its decision is given.
    decideNavigationPolicy(
        action, std::make_shared<CustomSchemeService>(platform_), platform_,
        [session = session_.holdUntilDecided(), decisionHandler = std::move(decisionHandler)](
            platform::NavigationActionPolicy policy) { decisionHandler(policy); },
        std::move(handedOff));
}

void SessionNavigator::didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView) {
    log("-----------New web View open-----------------");
    logDebug(webView ? webView->description() : std::string("(no web view)"));
    busyIndicator_->startAnimating();
}

void SessionNavigator::didReceiveServerRedirectForProvisionalNavigation(
    const std::optional<std::string>& serverTrustDescription) {
    if (serverTrustDescription) log("Server Trust : " + *serverTrustDescription);
}

void SessionNavigator::didFailProvisionalNavigation(const Error& error) {
    log("NsError : " + error.text());
    // The engine's own failures leave the session open; a URL-loading one,
    // whatever its code, means the flow cannot go on.
    if (!closesSessionOnProvisionalFailure(error)) return;
    session_.flowUnreachable();
}

void SessionNavigator::didCommitNavigation(const std::shared_ptr<platform::WebView>& webView) {
    // Another document now shows: answers to the one before it are dropped.
    if (!webView || webView == session_.currentWebView()) session_.pageCommitted();
}

void SessionNavigator::didFinishNavigation() { busyIndicator_->stopAnimating(); }

void SessionNavigator::didFailNavigation() { busyIndicator_->stopAnimating(); }

}  // namespace tavrin
