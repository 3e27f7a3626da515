#pragma once

#include <tavrin/Export.h>

// The browser engine on WebKitGTK 6.0. A page posts with
// window.webkit.messageHandlers.<name>.postMessage(body), as on a phone; each
// handler is registered by name on the configuration's content manager (which
// gives the page the name), and the post itself comes from the bridge's
// web-process extension as a user message to the view: the body as the page's
// own JSON.stringify text (key order kept), whether the main frame posted, and
// the origins of the posting document and of every frame that holds it, as
// the web process knows them.
// Navigations come from decide-policy, load-changed and load-failed; website
// data lives in the network session's website-data manager, under the host's
// own data folder. Main thread only.

#include "GtkScreens.hpp"
#include "HttpClientCookieStore.hpp"
#include "WebKitBrowserView.hpp"
#include "WebKitConfiguration.hpp"
#include "WebKitDataStore.hpp"

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/WebView.hpp>

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::gtk {

/// The folders the bridge's web-process extension is looked for in, in
/// order: beside the library that holds this code (the installed SDK), one
/// folder above the program that linked it (the build tree), the installed
/// SDK's.
TAVRIN_API std::vector<std::filesystem::path> bridgeExtensionsCandidates();

/// The first of bridgeExtensionsCandidates() that holds the extension; empty
/// when none does (pages then cannot post).
TAVRIN_API std::filesystem::path bridgeExtensionsFolder();

/// The engine: one network session whose data lives in `dataDirectory`
/// (cache in its "Cache" folder), and a web context of its own whose web
/// processes load the bridge's extension from the first of `extensionFolders`
/// that holds it. When none does, unavailableReason() names the folders and
/// sessions do not start.
class TAVRIN_API WebKitWebViews final : public platform::WebViews {
public:
    WebKitWebViews(std::filesystem::path dataDirectory, std::shared_ptr<platform::Queue> mainQueue,
                   const std::vector<std::filesystem::path>& extensionFolders = bridgeExtensionsCandidates());
    ~WebKitWebViews() override;
    WebKitWebViews(const WebKitWebViews&) = delete;
    WebKitWebViews& operator=(const WebKitWebViews&) = delete;

    std::shared_ptr<platform::WebViewConfiguration> makeConfiguration() override;
    std::shared_ptr<platform::WebView> makeWebView(platform::Rect frame,
                                                   std::shared_ptr<platform::WebViewConfiguration> configuration) override;
    std::shared_ptr<platform::WebsiteDataStore> defaultDataStore() override { return dataStore_; }
    std::shared_ptr<platform::HttpCookieStore> sharedCookieStore() override { return cookies_; }
    std::optional<std::string> unavailableReason() const override { return unavailable_; }

    WebKitNetworkSession* session() const { return session_; }

private:
    WebKitNetworkSession* session_;
    WebKitWebContext* context_;
    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<WebKitDataStore> dataStore_;
    std::shared_ptr<HttpClientCookieStore> cookies_ = std::make_shared<HttpClientCookieStore>();
    std::optional<std::string> unavailable_;
};

}  // namespace tavrin::gtk
