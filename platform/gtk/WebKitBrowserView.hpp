#pragma once

#include <tavrin/Export.h>

#include "GtkView.hpp"
#include "WebKitConfiguration.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/WebView.hpp>

#include <webkit/webkit.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrin::gtk {

/// One web view: a `GtkView` whose fill child is the `WebKitWebView`; its
/// navigations come from decide-policy, load-changed and load-failed.
class TAVRIN_API WebKitBrowserView final : public GtkView, public platform::WebView {
public:
    WebKitBrowserView(platform::Rect frame, std::shared_ptr<WebKitConfiguration> configuration,
                      WebKitNetworkSession* session, WebKitWebContext* context,
                      std::shared_ptr<platform::Queue> mainQueue);
    ~WebKitBrowserView() override;

    std::shared_ptr<platform::WebViewConfiguration> configuration() const override { return configuration_; }
    void setNavigationDelegate(std::weak_ptr<platform::NavigationDelegate> delegate) override;
    std::shared_ptr<platform::NavigationDelegate> navigationDelegate() const override { return delegate_.lock(); }
    void load(const platform::UrlRequest& request) override;
    void stopLoading() override;
    bool isLoading() const override;
    std::optional<std::string> url() const override;
    std::optional<std::string> committedUrl() const override;
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) override;
    std::string description() const override;

    ::WebKitWebView* webView() const { return view_; }

    /// Evaluates `script` in the main frame of the page only while the top
    /// document whose identity (from the bridge's extension) is `top` shows
    /// there, checked in the same evaluation; otherwise `completion` gets
    /// ScriptAnswers::pageGone(). The answer path of that document's posts.
    void answer(const std::string& top, const std::string& script, platform::ScriptAnswers::Completion completion);

private:
    static gboolean decidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
    static void loadChanged(::WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean loadFailed(::WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer data);
    static gboolean userMessageReceived(::WebKitWebView*, WebKitUserMessage* message, gpointer data);
    static gboolean loadFailedWithTlsErrors(::WebKitWebView*, char* uri, GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer data);
    std::shared_ptr<platform::WebView> self();
    /// The view read a post of the document `poster` (its identity) with a
    /// body of `bodyBytes`, or refused it: the word the extension needs back.
    void read(const std::string& poster, std::size_t bodyBytes, bool refused);
    /// Reports the load's failure once: nothing after an earlier failure or an abandoned load.
    void failed(bool provisional, const Error& error);
    void tellFailure(bool provisional, const Error& error);
    void cancelTimeout();

    std::shared_ptr<WebKitConfiguration> configuration_;
    std::shared_ptr<platform::Queue> mainQueue_;
    ::WebKitWebView* view_;
    std::weak_ptr<platform::NavigationDelegate> delegate_;
    std::optional<std::string> committedUrl_;
    /// Where the current load is.
    enum class LoadState {
        /// Asked for; the engine has not begun it.
        requested,
        /// It timed out before the engine began it: what the engine still
        /// reports of it is dropped.
        abandoned,
        /// Begun, not committed.
        provisional,
        committed,
        /// Its failure was reported; nothing finishes it any more.
        failed,
    };
    LoadState load_ = LoadState::requested;
    /// The time limit stopped the load: the failure the stop brings is
    /// reported as a time-out (whatever state the load reached meanwhile).
    bool timedOut_ = false;
    guint timeout_ = 0;
    /// Per document that posted, what of its posts was read and not yet
    /// acknowledged to the extension; the documents told they are refused.
    static constexpr std::size_t kDocumentsKept = 256;
    std::unordered_map<std::string, std::size_t> unacknowledged_;
    std::deque<std::string> refusedTold_;
};

}  // namespace tavrin::gtk
