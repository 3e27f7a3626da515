// The session screen as its web view's navigation delegate. Every navigation
// event of the current web view arrives here; the navigation policy is built
// on these operations.

#include "controller/WebViewController.hpp"

namespace tavrin {

void WebViewController::decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>&,
                                                        const platform::NavigationAction&,
                                                        platform::PolicyDecisionHandler decisionHandler) {
    decisionHandler(platform::NavigationActionPolicy::allow);
}

void WebViewController::didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>&) {}

void WebViewController::didReceiveServerRedirectForProvisionalNavigation(const std::shared_ptr<platform::WebView>&,
                                                                         const std::optional<std::string>&) {}

void WebViewController::didFailProvisionalNavigation(const std::shared_ptr<platform::WebView>&, const Error&) {}

void WebViewController::didCommitNavigation(const std::shared_ptr<platform::WebView>&) {}

void WebViewController::didFinishNavigation(const std::shared_ptr<platform::WebView>&) {}

void WebViewController::didFailNavigation(const std::shared_ptr<platform::WebView>&, const Error&) {}

}  // namespace tavrin
