#pragma once

// What the bridge's web-process extension (BridgeExtension.cpp, loaded by
// WebKit into every web process of the SDK's web context) and the SDK's web
// views (platform/gtk/WebKitBrowserView.cpp) agree on.
//
// The extension gives each frame's document its own
// window.webkit.messageHandlers, whose postMessage is a native function bound
// to that frame and that document; each post becomes one user message to the
// view carrying the handler's name, the body as JSON text, what the web
// process itself knows of the posting document (whether it is the main
// frame's, its origin and the origins of the frames that hold it) and which
// top document showed in the main frame then. The page cannot write any of
// these. An answer is evaluated in the main frame behind a guard that runs
// it only while that top document shows there.

#include <cstddef>
#include <cstdint>

namespace tavrin::webkit_bridge {

// ---- web process to view -------------------------------------------------------------

/// A post.
inline constexpr const char* kScriptMessage = "tavrin.script-message";
/// Its parameters: (name, body JSON, is main frame, the document's origin as
/// the page's `self.origin` serialises it, the origins of the frames that
/// hold it (parent first, top document last), the identity of the top
/// document that showed in the main frame when it posted (kDocumentProperty;
/// "" when none), the posting document's own identity). Sent without a
/// reply: the view acknowledges now and then (kAcknowledged).
inline constexpr const char* kScriptMessageType = "(ssbsasss)";

/// Posts the extension dropped itself, told in one message for each reason
/// kTellAfterMs after the first of them, the others dropped meanwhile with it.
inline constexpr const char* kDroppedMessages = "tavrin.dropped-messages";
/// Its parameters: (name of the last one, how many, why (a Drop), is main
/// frame, origin, ancestor origins), the document's facts as for a post.
inline constexpr const char* kDroppedMessagesType = "(suubsas)";
inline constexpr unsigned kTellAfterMs = 100;

/// Why the extension dropped posts.
enum Drop : std::uint32_t {
    /// The body's JSON text is over kMaxBodyBytes: no page can make the host
    /// read and parse an unbounded text (before the host even knows whether
    /// it trusts the page).
    dropBodyTooLarge = 0,
    /// The handler belongs to a document that no longer shows in its frame
    /// (a page kept it past a navigation).
    dropDocumentGone = 1,
    /// The document's posts the view has not acknowledged already came to
    /// kMaxBytesWaiting.
    dropBacklog = 2,
    /// The view refused the document's posts before: the session does not
    /// serve it, and what it posts now is not even sent.
    dropRefused = 3,
};

/// The most one document may have on its way to the view: its posts the
/// view has not acknowledged, each counted as its body's JSON text plus
/// kMessageOverhead. A post beyond it is dropped in the web process and
/// counted (and told); so 16 posts near kMaxBodyBytes may be on their way,
/// or thousands of the small ones a flow page posts in a burst, and however
/// fast a page posts the view never holds more than this of any document.
inline constexpr std::size_t kMaxBytesWaiting = 16 * 1024 * 1024;
inline constexpr std::size_t kMessageOverhead = 1024;

/// The most a posted body's JSON text may hold, in bytes (characters in the
/// page).
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// ---- view to web process ---------------------------------------------------------------

/// The view read this much of a document's posts (each counted as above):
/// told each time what it read of one document since it last said so comes
/// to kAcknowledgeEvery. So nothing is sent back for most posts, and what
/// the view never acknowledges is less than that.
inline constexpr const char* kAcknowledged = "tavrin.acknowledged";
inline constexpr std::size_t kAcknowledgeEvery = 4 * 1024 * 1024;
/// The view will not serve a document's posts (its handler would not take
/// one): the document sends no more of them, nor writes their bodies.
inline constexpr const char* kRefused = "tavrin.refused";
/// Both: (the document's identity, the bytes read (0 for kRefused)).
inline constexpr const char* kDocumentWordType = "(st)";

// ---- documents ------------------------------------------------------------------------

/// Every window the extension installs handlers in carries its document's
/// identity as this own property of its global object in the page's world:
/// a text, "<the web process's random number>-<the document's number>", so
/// documents of two web processes (a view swaps processes for another site)
/// never share one. It can be neither changed nor removed (non-writable,
/// non-configurable, set before any of the page's scripts run), and a
/// window keeps it for its life: an answer for a document is evaluated in
/// the main frame only while its window's property reads that identity, in
/// the same evaluation (WebKitBrowserView::answer).
inline constexpr const char* kDocumentProperty = "tavrinBridgeDocument";

// ---- the module's files --------------------------------------------------------------

/// The extension's folder below the folder of the library that holds the SDK's
/// web views, and its file there.
inline constexpr const char* kExtensionsFolder = "tavrinverify/web-process-extensions";
inline constexpr const char* kExtensionFile = "tavrin-bridge.so";

}  // namespace tavrin::webkit_bridge
