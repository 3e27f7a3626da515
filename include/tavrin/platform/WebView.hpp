#pragma once

#include <tavrin/Export.h>

// The browser engine as the session screen uses it: a configuration with
// media flags and named script-message handlers, a web view that loads
// requests, evaluates scripts and reports its navigations to a delegate, the
// engine's website-data store and the process's HTTP cookie store.
//
// Everything here is main thread only. Completions and delegate calls come on
// the main queue, never before the call that started them returns (the
// navigation delegate hears a load's events on later main-queue turns).

#include <tavrin/Error.hpp>
#include <tavrin/platform/ScreenView.hpp>

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

class WebView;

/// A request for the web view to load. The cache policy is always the
/// platform's default.
struct TAVRIN_API UrlRequest {
    /// An absolute URL text.
    std::string url;
    /// How long the load may go without progress before it fails.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};

    bool operator==(const UrlRequest&) const = default;
};

/// Where the answers to one posted message go: the main frame of the page
/// that posted it, for as long as the top document that showed there when
/// it posted still shows. A navigation that commits another document ends
/// it for good; a page the back/forward cache gives back is that document
/// again. The engine makes one with each message; it holds its web view
/// weakly.
class TAVRIN_API ScriptAnswers {
public:
    /// What the evaluation gave: its text (nothing for undefined or null),
    /// or the error (the script threw or did not parse, or pageGone()).
    using Completion =
        std::function<void(const std::optional<std::string>& result, const std::optional<Error>& error)>;

    virtual ~ScriptAnswers() = default;
    /// Evaluates `script` in the main frame of the posting page, in one step
    /// with the check that the top document that posted (or held the frame
    /// that posted) still shows there: nothing of it runs in any other
    /// document. Otherwise, and when the web view is gone, `completion` gets
    /// pageGone(). Main thread; `completion` (may be empty) runs once, later,
    /// on the main queue.
    virtual void evaluateJavaScript(const std::string& script, Completion completion) = 0;

    /// The error of an answer whose page is gone (isPageGone()).
    static Error pageGone();
    static bool isPageGone(const Error& error);
};

/// One message the page posted with
/// `window.webkit.messageHandlers.<name>.postMessage(body)`.
struct TAVRIN_API ScriptMessage {
    /// The name of the handler the page posted to.
    std::string name;
    /// What the page posted, as JSON: an object keeps the page's own key order;
    /// a string, number, Boolean, list or null stays what it was; `undefined`,
    /// a function or anything else JSON cannot hold arrives as null.
    boost::json::value body;
    /// Whether the main frame's document posted it (false for a frame inside it).
    bool isMainFrame = true;
    /// The origin ("scheme://host[:port]", default ports left out) of the
    /// document that posted it; empty when the engine cannot tell, and for a
    /// document whose origin is opaque (a sandboxed frame or document, data:).
    std::string origin;
    /// The origin of the top document of the page the posting frame belongs
    /// to (the same as `origin` for the main frame); empty when unknown.
    std::string topOrigin;
    /// The origins of the frames that hold the posting frame, its parent
    /// first and the top document last (empty for the main frame), each
    /// written as `origin` is. A frame of one site inside a widget of another
    /// inside the first site's page has that widget among them.
    std::vector<std::string> ancestorOrigins;
    /// Where answers to this message go (see ScriptAnswers); nothing when
    /// the engine gave no way back.
    std::shared_ptr<ScriptAnswers> answers;
};

/// The origin of a web URL as the bridge compares origins:
/// "scheme://host[:port]" with the scheme and host in lower case and the
/// scheme's default port left out ("HTTPS://Flow.Example:443/a" gives
/// "https://flow.example"). Empty for anything that has no such origin (not
/// an "http" or "https" URL with a host, a port out of range, no URL at all):
/// an empty origin is never trusted. Every engine fills ScriptMessage's
/// origins with it, and the session compares with it.
TAVRIN_API std::string originOf(std::string_view url);

/// Hears the messages posted to the names it is registered under.
class TAVRIN_API ScriptMessageHandler {
public:
    /// Asked first for each posted message, with everything but its body
    /// (null): whether to take it. When it says no, the engine never reads
    /// the body and the message goes no further; the handler says why where
    /// it must. On the main thread; the default takes every message.
    virtual bool shouldReceiveScriptMessage(const ScriptMessage& message) {
        (void)message;
        return true;
    }
    /// On the main thread, once per posted message it took.
    virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
    /// The engine dropped `count` posts to this handler's name before they
    /// could be asked for (`message`: the last of them, without its body or
    /// a way back). `reason` says why, for the console ("its body is over
    /// 1 MiB"); nothing when this handler had refused that document's
    /// messages before, and the engine dropped these without asking again.
    /// On the main thread; the default says nothing.
    virtual void didDropScriptMessages(const ScriptMessage& message, std::size_t count,
                                       const std::optional<std::string>& reason) {
        (void)message;
        (void)count;
        (void)reason;
    }

protected:
    ~ScriptMessageHandler() = default;
};

/// Which media need a user gesture before they play.
enum class MediaTypes : std::uint8_t {
    none = 0,
    audio = 1,
    video = 2,
    all = 3,
};

/// How a web view is set up. Made by WebViews::makeConfiguration(); a web view
/// keeps the configuration it was made with, and the script-message handlers
/// stay changeable afterwards (adding or removing one takes effect for the
/// page's next post).
class TAVRIN_API WebViewConfiguration {
public:
    virtual ~WebViewConfiguration() = default;

    /// Video plays inside the page rather than only full screen. Engines that
    /// always play inline keep the value and ignore it.
    virtual bool allowsInlineMediaPlayback() const = 0;
    virtual void setAllowsInlineMediaPlayback(bool allows) = 0;
    /// Media may go to an external player (AirPlay or the platform's like).
    virtual bool allowsAirPlayForMediaPlayback() const = 0;
    virtual void setAllowsAirPlayForMediaPlayback(bool allows) = 0;
    virtual bool allowsPictureInPictureMediaPlayback() const = 0;
    virtual void setAllowsPictureInPictureMediaPlayback(bool allows) = 0;
    virtual MediaTypes mediaTypesRequiringUserActionForPlayback() const = 0;
    virtual void setMediaTypesRequiringUserActionForPlayback(MediaTypes types) = 0;

    /// Registers `handler` under `name`: the page's posts to that name reach
    /// it. The configuration holds the handler weakly (a handler that is gone
    /// hears nothing). False, and nothing changes, when `name` is taken.
    virtual bool addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) = 0;
    /// Ends the registration under `name`; nothing when there is none. Posts
    /// to the name are dropped from then on.
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
    /// The names registered now, in registration order.
    virtual std::vector<std::string> scriptMessageHandlerNames() const = 0;
};

/// The frame a navigation would load into.
struct TAVRIN_API FrameInfo {
    bool isMainFrame = true;
};

/// A navigation the page (or a load) asks for.
struct TAVRIN_API NavigationAction {
    /// The request's URL; nothing when the request has none.
    std::optional<std::string> requestUrl;
    /// Nothing when the page asks for a new window (a link with a target, or
    /// window.open).
    std::optional<FrameInfo> targetFrame;
};

enum class NavigationActionPolicy { cancel, allow };

/// Decides one navigation action. Call it exactly once, on the main thread,
/// at once or later; calls after the first are ignored. A handler dropped
/// without a call leaves the navigation to the engine's default (WebKitGTK
/// allows it); the SDK always calls it.
using PolicyDecisionHandler = std::function<void(NavigationActionPolicy policy)>;

/// Hears a web view's navigations. A navigation goes: policy decision,
/// provisional start, any server redirects, then either a provisional failure
/// or the commit, and after the commit either the finish or a failure. All
/// calls on the main thread; every method has a default (the policy one
/// allows).
class TAVRIN_API NavigationDelegate {
public:
    virtual void decidePolicyForNavigationAction(const std::shared_ptr<WebView>& webView, const NavigationAction& action,
                                                 PolicyDecisionHandler decisionHandler) {
        (void)webView;
        (void)action;
        decisionHandler(NavigationActionPolicy::allow);
    }
    virtual void didStartProvisionalNavigation(const std::shared_ptr<WebView>& webView) { (void)webView; }
    /// The server redirected the provisional load. `serverTrustDescription`
    /// describes the connection's server trust (certificate chain and its
    /// evaluation) when the load is over TLS; nothing otherwise.
    virtual void didReceiveServerRedirectForProvisionalNavigation(
        const std::shared_ptr<WebView>& webView, const std::optional<std::string>& serverTrustDescription) {
        (void)webView;
        (void)serverTrustDescription;
    }
    /// The load failed before anything of the new page showed. URL-loading
    /// failures (host not found, refused, time-out, TLS, cancelled) come in
    /// the domain "NSURLErrorDomain" with the phone's codes; the engine's own
    /// failures in a domain of its own.
    virtual void didFailProvisionalNavigation(const std::shared_ptr<WebView>& webView, const Error& error) {
        (void)webView;
        (void)error;
    }
    virtual void didCommitNavigation(const std::shared_ptr<WebView>& webView) { (void)webView; }
    virtual void didFinishNavigation(const std::shared_ptr<WebView>& webView) { (void)webView; }
    /// The load failed after the commit.
    virtual void didFailNavigation(const std::shared_ptr<WebView>& webView, const Error& error) {
        (void)webView;
        (void)error;
    }

protected:
    ~NavigationDelegate() = default;
};

/// A browser engine's view, placed in a screen's view tree like any view of
/// its platform family.
class TAVRIN_API WebView : public virtual View {
public:
    /// The completion of an evaluation: the result's text form (nothing for
    /// a result of undefined or null), or the error (a script that throws or
    /// does not parse, or a page that is gone).
    using JavaScriptCompletion =
        std::function<void(const std::optional<std::string>& result, const std::optional<Error>& error)>;

    /// The configuration the web view was made with.
    virtual std::shared_ptr<WebViewConfiguration> configuration() const = 0;

    /// Held weakly; nothing: no delegate (every navigation is allowed).
    virtual void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) = 0;
    virtual std::shared_ptr<NavigationDelegate> navigationDelegate() const = 0;

    /// Starts loading `request` in the main frame, stopping a load in progress.
    /// The load goes through the navigation delegate's policy decision.
    virtual void load(const UrlRequest& request) = 0;
    /// Stops the load in progress, if any.
    virtual void stopLoading() = 0;
    virtual bool isLoading() const = 0;
    /// The URL of the page shown or being loaded; nothing before the first load.
    /// While a navigation is provisional this is already its target, though
    /// the document before it still shows and runs: never decide by it what
    /// the shown document may do.
    virtual std::optional<std::string> url() const = 0;
    /// The URL of the main frame's committed document, the one that shows
    /// and runs (after a server's redirects, the URL they ended at); nothing
    /// before the first commit.
    virtual std::optional<std::string> committedUrl() const = 0;

    /// Evaluates `script` in the page's main frame. `completion` (may be
    /// empty) runs once, later, on the main queue.
    virtual void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) = 0;

    /// A text for the console: the kind of view, its address and its URL.
    virtual std::string description() const = 0;
};

/// Kinds of data a website keeps on the device; a set is a bit mask.
enum class WebsiteDataType : std::uint32_t {
    cookies = 1u << 0,
    memoryCache = 1u << 1,
    diskCache = 1u << 2,
    offlineWebApplicationCache = 1u << 3,
    sessionStorage = 1u << 4,
    localStorage = 1u << 5,
    indexedDBDatabases = 1u << 6,
    serviceWorkerRegistrations = 1u << 7,
    fetchCache = 1u << 8,
    hstsCache = 1u << 9,
};

/// A set of data kinds.
class TAVRIN_API WebsiteDataTypes {
public:
    constexpr WebsiteDataTypes() = default;
    constexpr WebsiteDataTypes(WebsiteDataType type) : bits_(static_cast<std::uint32_t>(type)) {}
    /// Every kind there is.
    static constexpr WebsiteDataTypes all() { return WebsiteDataTypes(allBits); }

    constexpr bool contains(WebsiteDataType type) const { return (bits_ & static_cast<std::uint32_t>(type)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::uint32_t bits() const { return bits_; }
    constexpr WebsiteDataTypes operator|(WebsiteDataTypes other) const {
        return WebsiteDataTypes((bits_ | other.bits_) & allBits);
    }
    /// The kinds in both sets.
    constexpr WebsiteDataTypes operator&(WebsiteDataTypes other) const { return WebsiteDataTypes(bits_ & other.bits_); }
    /// The kinds of this set that are not in `other`.
    constexpr WebsiteDataTypes without(WebsiteDataTypes other) const { return WebsiteDataTypes(bits_ & ~other.bits_); }
    constexpr bool operator==(const WebsiteDataTypes&) const = default;

private:
    static constexpr std::uint32_t allBits = (1u << 10) - 1;
    constexpr explicit WebsiteDataTypes(std::uint32_t bits) : bits_(bits) {}
    std::uint32_t bits_ = 0;
};

constexpr WebsiteDataTypes operator|(WebsiteDataType a, WebsiteDataType b) {
    return WebsiteDataTypes(a) | WebsiteDataTypes(b);
}

/// The data one site keeps, by kind.
struct TAVRIN_API WebsiteDataRecord {
    /// The site, usually its registrable domain ("example.com").
    std::string displayName;
    WebsiteDataTypes dataTypes;

    bool operator==(const WebsiteDataRecord&) const = default;
};

/// The kinds' names for the console, e.g. "Cookies, LocalStorage" (empty for none).
TAVRIN_API std::string describe(WebsiteDataTypes types);

/// The record's text for the console:
/// "<WebsiteDataRecord: displayName = example.com; dataTypes = { Cookies, LocalStorage }>".
TAVRIN_API std::string describe(const WebsiteDataRecord& record);

/// The engine's default (persistent) store of website data, shared by every
/// web view the platform makes.
class TAVRIN_API WebsiteDataStore {
public:
    virtual ~WebsiteDataStore() = default;

    /// The records of every site that keeps data of one of `types`, each with
    /// the kinds (of those asked for) it keeps. `completion` runs once, later,
    /// on the main queue.
    virtual void fetchDataRecords(WebsiteDataTypes types,
                                  std::function<void(std::vector<WebsiteDataRecord> records)> completion) = 0;
    /// Removes the data of `types` that `records` keep. `completion` (may be
    /// empty) runs once the data is gone, later, on the main queue.
    virtual void removeData(WebsiteDataTypes types, const std::vector<WebsiteDataRecord>& records,
                            std::function<void()> completion) = 0;
};

/// The process's shared HTTP cookie store (the one the platform's HTTP
/// loading uses outside the web views; engines that keep one cookie jar for
/// both use that).
class TAVRIN_API HttpCookieStore {
public:
    virtual ~HttpCookieStore() = default;
    /// Removes every cookie; done when it returns.
    virtual void deleteAllCookies() = 0;
};

/// The browser engine: makes configurations and web views, and gives the
/// stores they share.
class TAVRIN_API WebViews {
public:
    virtual ~WebViews() = default;

    /// A configuration with the engine's defaults and no handlers.
    virtual std::shared_ptr<WebViewConfiguration> makeConfiguration() = 0;
    /// A web view with `frame` and `configuration` (one made by this engine),
    /// showing nothing, without a navigation delegate.
    virtual std::shared_ptr<WebView> makeWebView(Rect frame, std::shared_ptr<WebViewConfiguration> configuration) = 0;
    virtual std::shared_ptr<WebsiteDataStore> defaultDataStore() = 0;
    virtual std::shared_ptr<HttpCookieStore> sharedCookieStore() = 0;
    /// Why a page of this engine could not reach its script-message handlers
    /// (a part of the engine's installation is missing), for the console
    /// and the host; nothing when it can. A session does not start on an
    /// engine that cannot: it would wait for ever for a page that cannot post.
    virtual std::optional<std::string> unavailableReason() const { return std::nullopt; }
};

}  // namespace tavrin::platform
