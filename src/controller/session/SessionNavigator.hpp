#pragma once

#include "model/CustomSchemeModel.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/Screens.hpp>
#include <tavrin/platform/WebView.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tavrin {

/// What the session does with its web view's navigations: the busy indicator
/// from a provisional start to a finish or a failure after the commit, one
/// policy decision per navigation (later, on the main queue) with the
/// hand-off to outside identity apps recorded, and the end of the session
/// when the flow's page cannot be reached. Main thread.
///
/// The session screen stays the web view's navigation delegate and forwards
/// each call here.
class SessionNavigator : public std::enable_shared_from_this<SessionNavigator> {
public:
    /// What the navigator needs of the session it serves.
    class Session {
    public:
        virtual ~Session() = default;
        /// Holds the session until a navigation's decision is given.
        virtual std::shared_ptr<Session> holdUntilDecided() = 0;
        /// The session's current web view.
        virtual std::shared_ptr<platform::WebView> currentWebView() const = 0;
        /// Whether the bridge serves documents of `origin`.
        virtual bool servesOrigin(const std::string& origin) const = 0;
        /// The flow's own page handed off: its return pages become trusted.
        virtual void trustReturnsOf(const CustomSchemeModel& handOff) = 0;
        /// Another document of the current web view shows.
        virtual void pageCommitted() = 0;
        /// The flow's page cannot be reached: the session ends.
        virtual void flowUnreachable() = 0;
    };

    /// Makes the busy indicator. `session` must outlive the navigator (it owns it).
    SessionNavigator(std::shared_ptr<const platform::Platform> platform, Session& session);

    const std::shared_ptr<platform::BusyIndicator>& busyIndicator() const { return busyIndicator_; }
    /// Puts the busy indicator in the middle of a new web view.
    void placeBusyIndicator(const std::shared_ptr<platform::WebView>& webView);
    /// The last hand-off the current web view's main frame sent out that the
    /// OS opened (its return URLs are the ones the session loads).
    const std::optional<CustomSchemeModel>& handOff() const { return handOff_; }

    void decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>& webView,
                                         const platform::NavigationAction& action,
                                         platform::PolicyDecisionHandler decisionHandler);
    void didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>& webView);
    void didReceiveServerRedirectForProvisionalNavigation(const std::optional<std::string>& serverTrustDescription);
    void didFailProvisionalNavigation(const Error& error);
    void didCommitNavigation(const std::shared_ptr<platform::WebView>& webView);
    void didFinishNavigation();
    void didFailNavigation();

private:
    std::shared_ptr<const platform::Platform> platform_;
    Session& session_;
    const std::shared_ptr<platform::BusyIndicator> busyIndicator_;
    std::optional<CustomSchemeModel> handOff_;
};

}  // namespace tavrin
