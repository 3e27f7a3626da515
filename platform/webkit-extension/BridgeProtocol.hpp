#pragma once

// What the bridge's web-process extension (BridgeExtension.cpp, loaded by
// WebKit into every web process of the SDK's web context) and the SDK's web
// views (platform/gtk/WebKitWebViews.cpp) agree on.
//
// The extension gives each frame's document its own
// window.webkit.messageHandlers, whose postMessage is a native function bound
// to that frame and that document; each post becomes one user message to the
// view carrying the handler's name, the body as JSON text, and what the web
// process itself knows of the posting document: whether it is the main
// frame's, its origin and the origins of the frames that hold it. The page
// cannot write any of these.

#include <cstddef>

namespace tavrin::webkit_bridge {

/// The user message's name.
inline constexpr const char* kScriptMessage = "tavrin.script-message";
/// Its parameters: (name, body JSON, is main frame, the document's origin as
/// the page's `self.origin` serialises it, the origins of the frames that hold
/// it (parent first, top document last), whether the body was over
/// kMaxBodyBytes and left behind (the body is then "")).
inline constexpr const char* kScriptMessageType = "(ssbsasb)";
/// The most a posted body's JSON text may hold, in bytes: a post over it
/// leaves its body in the web process, so no page can make the host read
/// and parse an unbounded text (before the host even knows whether it
/// trusts the page).
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
/// The extension's folder below the folder of the library that holds the SDK's
/// web views, and its file there.
inline constexpr const char* kExtensionsFolder = "tavrinverify/web-process-extensions";
inline constexpr const char* kExtensionFile = "tavrin-bridge.so";

}  // namespace tavrin::webkit_bridge
