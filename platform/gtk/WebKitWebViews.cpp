#include "platform/gtk/WebKitWebViews.hpp"

#include "platform/webkit-extension/BridgeProtocol.hpp"

#include <tavrin/Log.hpp>

#include <dlfcn.h>
#include <link.h>

#include <vector>

namespace tavrin::gtk {

namespace {

/// The first of `folders` that holds the extension's module; empty when none does.
std::filesystem::path folderHoldingTheModule(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / webkit_bridge::kExtensionFile, ec))
            return std::filesystem::absolute(folder, ec);
    }
    return {};
}

}  // namespace

WebKitWebViews::WebKitWebViews(std::filesystem::path dataDirectory, std::shared_ptr<platform::Queue> mainQueue,
                               const std::vector<std::filesystem::path>& extensionFolders)
    : mainQueue_(std::move(mainQueue)) {
    std::error_code ec;
    std::filesystem::create_directories(dataDirectory / "Cache", ec);
    std::filesystem::permissions(dataDirectory, std::filesystem::perms::owner_all, ec);
    session_ = webkit_network_session_new(dataDirectory.c_str(), (dataDirectory / "Cache").c_str());
    // A web context of the SDK's own: its web processes load the bridge's
    // extension, and the host's other web views stay as the host set them.
    context_ = webkit_web_context_new();
    const auto extensions = folderHoldingTheModule(extensionFolders);
    if (extensions.empty()) {
        std::string searched;
        for (const auto& folder : extensionFolders) searched += (searched.empty() ? "" : ", ") + folder.string();
        unavailable_ = std::string("the bridge's web-process module ") + webkit_bridge::kExtensionFile +
                       " is in none of the folders searched (" + (searched.empty() ? "none" : searched) +
                       "): pages cannot post to the SDK";
        log("WebKit: " + *unavailable_ + ", and sessions do not start");
    } else {
        webkit_web_context_set_web_process_extensions_directory(context_, extensions.c_str());
    }
    webkit_network_session_set_tls_errors_policy(session_, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    dataStore_ = std::make_shared<WebKitDataStore>(session_, mainQueue_);
}

WebKitWebViews::~WebKitWebViews() {
    g_object_unref(context_);
    g_object_unref(session_);
}

std::vector<std::filesystem::path> bridgeExtensionsCandidates() {
    namespace fs = std::filesystem;
    // The folder of the object file this code is in: the shared library, or
    // the program a static library was linked into.
    fs::path object;
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&bridgeExtensionsCandidates), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) &&
        map && map->l_name && *map->l_name) {
        object = map->l_name;
    } else {
        std::error_code ec;
        object = fs::read_symlink("/proc/self/exe", ec);
    }
    std::vector<fs::path> candidates;
    if (!object.empty()) {
        const auto folder = object.parent_path();
        // Installed: beside the library. Build tree: the programs sit one folder below.
        candidates.push_back(folder / webkit_bridge::kExtensionsFolder);
        candidates.push_back(folder.parent_path() / webkit_bridge::kExtensionsFolder);
    }
    // A host that linked the static library finds the installed SDK's.
    candidates.push_back(fs::path(TAVRIN_INSTALL_LIBDIR) / webkit_bridge::kExtensionsFolder);
    return candidates;
}

std::filesystem::path bridgeExtensionsFolder() { return folderHoldingTheModule(bridgeExtensionsCandidates()); }

std::shared_ptr<platform::WebViewConfiguration> WebKitWebViews::makeConfiguration() {
    return std::make_shared<WebKitConfiguration>();
}

std::shared_ptr<platform::WebView> WebKitWebViews::makeWebView(
    platform::Rect frame, std::shared_ptr<platform::WebViewConfiguration> configuration) {
    auto ours = std::dynamic_pointer_cast<WebKitConfiguration>(configuration);
    if (!ours) {
        log("WebKit: a configuration of another engine; the web view gets the defaults");
        ours = std::make_shared<WebKitConfiguration>();
    }
    return std::make_shared<WebKitBrowserView>(frame, std::move(ours), session_, context_, mainQueue_);
}

}  // namespace tavrin::gtk
