#pragma once

#include "controller/session/SessionTrust.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/Screens.hpp>
#include <tavrin/platform/WebView.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tavrin {

/// The session web view's navigation delegate: the busy indicator from a
/// provisional start to a finish or a failure after the commit, one policy
/// decision per navigation (later, on the main queue) with the hand-offs to
/// outside identity apps recorded, the committed documents, and the end of
/// the session when the flow's page cannot be reached or its server sends it
/// outside the origins the host declares. Main thread.
class SessionNavigator final : public platform::NavigationDelegate,
                               public std::enable_shared_from_this<SessionNavigator> {
public:
    /// What the navigator needs of the session it serves.
    class Session {
    public:
        virtual ~Session() = default;
        /// Holds the session until a navigation's decision is given.
        virtual std::shared_ptr<Session> holdUntilDecided() = 0;
        /// The session's current web view.
        virtual std::shared_ptr<platform::WebView> currentWebView() const = 0;
        /// The flow's page cannot be reached: the session ends.
        virtual void flowUnreachable() = 0;
        /// The verifier's server sent the flow's own load to an origin the
        /// host did not declare: the session ends as for a payload outside
        /// them.
        virtual void flowLandedOutsideTrust() = 0;
    };

    /// Makes the busy indicator. `session` and `trust` must outlive the
    /// navigator (the session owns all three).
    SessionNavigator(std::shared_ptr<const platform::Platform> platform, Session& session, SessionTrust& trust);

    const std::shared_ptr<platform::BusyIndicator>& busyIndicator() const { return busyIndicator_; }
    /// Puts the busy indicator in the middle of a new web view.
    void placeBusyIndicator(const std::shared_ptr<platform::WebView>& webView);

    void decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>& webView,
                                         const platform::NavigationAction& action,
                                         platform::PolicyDecisionHandler decisionHandler) override;
    void didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView) override;
    void didReceiveServerRedirectForProvisionalNavigation(
        const std::shared_ptr<platform::WebView>& webView,
        const std::optional<std::string>& serverTrustDescription) override;
    void didFailProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView, const Error& error) override;
    void didCommitNavigation(const std::shared_ptr<platform::WebView>& webView) override;
    void didFinishNavigation(const std::shared_ptr<platform::WebView>& webView) override;
    void didFailNavigation(const std::shared_ptr<platform::WebView>& webView, const Error& error) override;

private:
    /// Whether `webView` is the session's current one: a retired web view
    /// still finishing a load changes nothing.
    bool isCurrent(const std::shared_ptr<platform::WebView>& webView) const;
    /// The origin of `url` when the flow's own load may not land there (a
    /// web URL outside the origins the host declares), after the console
    /// line that says so and what to declare. Nothing otherwise.
    std::optional<std::string> landingRefused(const std::string& url) const;

    std::shared_ptr<const platform::Platform> platform_;
    Session& session_;
    SessionTrust& trust_;
    const std::shared_ptr<platform::BusyIndicator> busyIndicator_;
};

}  // namespace tavrin
