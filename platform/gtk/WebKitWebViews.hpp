#pragma once

#include <tavrin/Export.h>

// The browser engine on WebKitGTK 6.0. A page posts with
// window.webkit.messageHandlers.<name>.postMessage(body), as on a phone; each
// handler is registered by name on the configuration's content manager (which
// gives the page the name), and the post itself comes from the bridge's
// web-process extension as a user message to the view: the body as the page's
// own JSON.stringify text (key order kept), the posting frame's kind and the
// URIs of its document and top document, as the web process knows them.
// Navigations come from decide-policy, load-changed and load-failed; website
// data lives in the network session's website-data manager, under the host's
// own data folder. Main thread only.

#include "GtkScreens.hpp"

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/WebView.hpp>

#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::gtk {

class TAVRIN_API WebKitConfiguration final : public platform::WebViewConfiguration,
                                  public std::enable_shared_from_this<WebKitConfiguration> {
public:
    WebKitConfiguration();
    ~WebKitConfiguration() override;

    bool allowsInlineMediaPlayback() const override { return inline_; }
    void setAllowsInlineMediaPlayback(bool allows) override { inline_ = allows; }
    bool allowsAirPlayForMediaPlayback() const override { return airPlay_; }
    void setAllowsAirPlayForMediaPlayback(bool allows) override { airPlay_ = allows; }
    bool allowsPictureInPictureMediaPlayback() const override { return pictureInPicture_; }
    void setAllowsPictureInPictureMediaPlayback(bool allows) override { pictureInPicture_ = allows; }
    platform::MediaTypes mediaTypesRequiringUserActionForPlayback() const override { return gesture_; }
    void setMediaTypesRequiringUserActionForPlayback(platform::MediaTypes types) override;
    bool addScriptMessageHandler(std::weak_ptr<platform::ScriptMessageHandler> handler,
                                 const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;
    std::vector<std::string> scriptMessageHandlerNames() const override;

    WebKitUserContentManager* contentManager() const { return contentManager_; }
    /// The engine's settings these flags map to (no developer extras).
    WebKitSettings* settings() const { return settings_; }

    /// One post the bridge's extension reported: hands it to the handler
    /// registered under `name`, with the origins of the posting document and
    /// of its top document. False when no live handler has the name.
    bool receive(const std::string& name, std::string_view json, bool isMainFrame, std::string_view documentUri,
                 std::string_view topUri) const;

private:
    struct Registration {
        std::string name;
        std::weak_ptr<platform::ScriptMessageHandler> handler;
    };

    WebKitUserContentManager* contentManager_;
    WebKitSettings* settings_;
    std::vector<std::unique_ptr<Registration>> registrations_;
    bool inline_ = true;
    bool airPlay_ = true;
    bool pictureInPicture_ = true;
    platform::MediaTypes gesture_ = platform::MediaTypes::all;
};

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
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) override;
    std::string description() const override;

    ::WebKitWebView* webView() const { return view_; }

private:
    static gboolean decidePolicy(::WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data);
    static void loadChanged(::WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean loadFailed(::WebKitWebView*, WebKitLoadEvent event, char* uri, GError* error, gpointer data);
    static gboolean userMessageReceived(::WebKitWebView*, WebKitUserMessage* message, gpointer data);
    static gboolean loadFailedWithTlsErrors(::WebKitWebView*, char* uri, GTlsCertificate* certificate,
                                            GTlsCertificateFlags errors, gpointer data);
    std::shared_ptr<platform::WebView> self();
    void failed(bool provisional, const Error& error);
    void cancelTimeout();

    std::shared_ptr<WebKitConfiguration> configuration_;
    std::shared_ptr<platform::Queue> mainQueue_;
    ::WebKitWebView* view_;
    std::weak_ptr<platform::NavigationDelegate> delegate_;
    bool started_ = false;
    bool committed_ = false;
    bool failed_ = false;
    bool timedOut_ = false;
    /// The load timed out before the engine began it: what it still reports is dropped.
    bool abandoned_ = false;
    guint timeout_ = 0;
};

/// The website data of the network session, by site.
class TAVRIN_API WebKitDataStore final : public platform::WebsiteDataStore {
public:
    WebKitDataStore(WebKitNetworkSession* session, std::shared_ptr<platform::Queue> mainQueue);
    ~WebKitDataStore() override;
    void fetchDataRecords(platform::WebsiteDataTypes types,
                          std::function<void(std::vector<platform::WebsiteDataRecord>)> completion) override;
    void removeData(platform::WebsiteDataTypes types, const std::vector<platform::WebsiteDataRecord>& records,
                    std::function<void()> completion) override;

private:
    WebKitWebsiteDataManager* manager_;
    std::shared_ptr<platform::Queue> mainQueue_;
};

/// The SDK's HTTP client keeps no cookies between requests: its store has
/// nothing to delete.
class TAVRIN_API HttpClientCookieStore final : public platform::HttpCookieStore {
public:
    void deleteAllCookies() override {}
};

/// The folder of the bridge's web-process extension: beside the library
/// that holds this code (the installed SDK), one folder above the program
/// that linked it (the build tree), or the installed SDK's; empty when none
/// holds it (pages then cannot post).
TAVRIN_API std::filesystem::path bridgeExtensionsFolder();

/// The engine: one network session whose data lives in `dataDirectory`
/// (cache in its "Cache" folder), and a web context of its own whose web
/// processes load the bridge's extension.
class TAVRIN_API WebKitWebViews final : public platform::WebViews {
public:
    WebKitWebViews(std::filesystem::path dataDirectory, std::shared_ptr<platform::Queue> mainQueue);
    ~WebKitWebViews() override;
    WebKitWebViews(const WebKitWebViews&) = delete;
    WebKitWebViews& operator=(const WebKitWebViews&) = delete;

    std::shared_ptr<platform::WebViewConfiguration> makeConfiguration() override;
    std::shared_ptr<platform::WebView> makeWebView(platform::Rect frame,
                                                   std::shared_ptr<platform::WebViewConfiguration> configuration) override;
    std::shared_ptr<platform::WebsiteDataStore> defaultDataStore() override { return dataStore_; }
    std::shared_ptr<platform::HttpCookieStore> sharedCookieStore() override { return cookies_; }

    WebKitNetworkSession* session() const { return session_; }

private:
    WebKitNetworkSession* session_;
    WebKitWebContext* context_;
    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<WebKitDataStore> dataStore_;
    std::shared_ptr<HttpClientCookieStore> cookies_ = std::make_shared<HttpClientCookieStore>();
};

}  // namespace tavrin::gtk
