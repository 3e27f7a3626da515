// The session's navigation delegate: the busy indicator around loads, the
// policy for every navigation the page starts (with the hand-off to outside
// identity apps), the documents that commit, and the session's end when the
// flow's page cannot be reached or lands outside what the host trusts.

#include "controller/session/SessionNavigator.hpp"

#include "service/CustomSchemeService.hpp"
#include "service/CustomSchemeSingleton.hpp"
#include "service/NavigationPolicy.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

namespace tavrin {

SessionNavigator::SessionNavigator(std::shared_ptr<const platform::Platform> platform, Session& session,
                                   SessionTrust& trust)
    : platform_(std::move(platform)),
      session_(session),
      trust_(trust),
      busyIndicator_(platform_->screens->makeBusyIndicator(platform::BusyIndicator::Style::medium)) {}

void SessionNavigator::placeBusyIndicator(const std::shared_ptr<platform::WebView>& webView) {
    const auto bounds = webView->bounds();
    busyIndicator_->setCenter({bounds.size.width / 2, bounds.size.height / 2});
    busyIndicator_->setHidesWhenStopped(true);
    busyIndicator_->setColor(platform::Color::black());
    webView->addSubview(busyIndicator_);
}

bool SessionNavigator::isCurrent(const std::shared_ptr<platform::WebView>& webView) const {
    return webView && webView == session_.currentWebView();
}

std::optional<std::string> SessionNavigator::landingRefused(const std::string& url) const {
    auto origin = platform::originOf(url);
    if (origin.empty() || !SessionTrust::refusesVerifier(trust_.hostTrust(), url)) return std::nullopt;
    log("The flow's server sent its page to " + origin + ", not an origin this app trusts: the session is refused; " +
        SessionTrust::addOriginHint(origin));
    return origin;
}

void SessionNavigator::decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>& webView,
                                                       const platform::NavigationAction& action,
                                                       platform::PolicyDecisionHandler decisionHandler) {
    const bool current = isCurrent(webView);
    // The session's own load of the flow's URL, before anything of this web
    // view committed: what the engine asks about is that load or where the
    // verifier's server redirects it, as an identity provider's authorize
    // endpoint sends the user straight on to the outside app. No page exists
    // yet that could have chosen it.
    const bool flowsOwnLoad = current && trust_.awaitsFlowLanding() && !webView->committedUrl();
    if (flowsOwnLoad && action.requestUrl && landingRefused(*action.requestUrl)) {
        // Refused before it loads: the page there never runs.
        platform_->mainQueue->async([session = session_.holdUntilDecided(), decide = std::move(decisionHandler)] {
            decide(platform::NavigationActionPolicy::cancel);
            session->flowLandedOutsideTrust();
        });
        return;
    }
    // A hand-off sends the user to an outside app with return URLs the page
    // chose, and the session then waits for their return. Only a document
    // the session trusts may start one: the one that shows in the main frame
    // (never the target of a navigation still in progress), a frame or a
    // window it opened. The engine may not say which frame started it, so a
    // frame of another site inside a trusted page can start one too; its
    // return is then only loaded, and trusted no more than any page.
    const bool mayHandOff = current && (flowsOwnLoad || trust_.trustsDocument(webView->committedUrl()));
    std::function<void(const CustomSchemeModel&)> handedOff;
    if (mayHandOff)
        handedOff = [weak = weak_from_this()](const CustomSchemeModel& handOff) {
            auto self = weak.lock();
            if (!self) return;
            self->trust_.handedOff(handOff);
            // Another session may have come back through the same fixed
            // return URL: this one's return is no repeat of that.
            CustomSchemeSingleton::shared().forget({handOff.successLink, handOff.failureLink});
        };
    // A page of a web origin the session does not trust would hand off once
    // the host declared it; a document without one (nothing shown yet,
    // about:blank, data:) or a retired web view would not.
    std::string refusalHint;
    if (current && !mayHandOff)
        if (const auto origin = platform::originOf(webView->committedUrl().value_or("")); !origin.empty())
            refusalHint = SessionTrust::addOriginHint(origin);
    // The session stays alive until its decision is given.
    decideNavigationPolicy(
        action, std::make_shared<CustomSchemeService>(platform_), platform_,
        [session = session_.holdUntilDecided(), decisionHandler = std::move(decisionHandler)](
            platform::NavigationActionPolicy policy) { decisionHandler(policy); },
        std::move(handedOff), mayHandOff ? HandOffs::allowed : HandOffs::refused, std::move(refusalHint));
}

void SessionNavigator::didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView) {
    log("-----------New web View open-----------------");
    logDebug(webView ? webView->description() : std::string("(no web view)"));
    busyIndicator_->startAnimating();
}

void SessionNavigator::didReceiveServerRedirectForProvisionalNavigation(
    const std::shared_ptr<platform::WebView>&, const std::optional<std::string>& serverTrustDescription) {
    if (serverTrustDescription) log("Server Trust : " + *serverTrustDescription);
}

void SessionNavigator::didFailProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView,
                                                    const Error& error) {
    log("NsError : " + error.text());
    if (isCurrent(webView)) trust_.loadFailed();
    // The engine's own failures leave the session open; a URL-loading one,
    // whatever its code, means the flow cannot go on.
    if (!closesSessionOnProvisionalFailure(error)) return;
    session_.flowUnreachable();
}

void SessionNavigator::didCommitNavigation(const std::shared_ptr<platform::WebView>& webView) {
    // Another document now shows: answers to the one before it are dropped,
    // and what it may do is decided by its own URL.
    if (!isCurrent(webView)) return;
    const bool flowLanding = trust_.awaitsFlowLanding();
    const auto url = webView->committedUrl();
    trust_.committed(url);
    // An engine that did not ask about the redirect's target: the page there
    // is refused as it commits, before the session serves it anything.
    if (flowLanding && url && landingRefused(*url)) session_.flowLandedOutsideTrust();
}

void SessionNavigator::didFinishNavigation(const std::shared_ptr<platform::WebView>&) {
    busyIndicator_->stopAnimating();
}

void SessionNavigator::didFailNavigation(const std::shared_ptr<platform::WebView>&, const Error&) {
    busyIndicator_->stopAnimating();
}

}  // namespace tavrin
