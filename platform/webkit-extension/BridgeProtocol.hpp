#pragma once

// What the bridge's web-process extension (BridgeExtension.cpp, loaded by
// WebKit into every web process of the SDK's web context) and the SDK's web
// views (platform/gtk/WebKitWebViews.cpp) agree on.
//
// The extension gives each frame's document its own
// window.webkit.messageHandlers, whose postMessage is a native function bound
// to that frame; each post becomes one user message to the view carrying the
// handler's name, the body as JSON text, and what the web process itself knows
// of the posting frame: whether it is the main frame, the URI of its document
// and the URI of the page's top document. The page cannot write any of these.

namespace tavrin::webkit_bridge {

/// The user message's name.
inline constexpr const char* kScriptMessage = "tavrin.script-message";
/// Its parameters: (name, body JSON, is main frame, document URI, top document URI).
inline constexpr const char* kScriptMessageType = "(ssbss)";
/// The extension's folder below the folder of the library that holds the SDK's
/// web views, and its file there.
inline constexpr const char* kExtensionsFolder = "tavrinverify/web-process-extensions";
inline constexpr const char* kExtensionFile = "tavrin-bridge.so";

}  // namespace tavrin::webkit_bridge
