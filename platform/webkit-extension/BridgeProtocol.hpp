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
// these. Answers go back as user messages to the page, each evaluated only
// in that top document.

#include <cstddef>
#include <cstdint>

namespace tavrin::webkit_bridge {

// ---- web process to view -------------------------------------------------------------

/// A post.
inline constexpr const char* kScriptMessage = "tavrin.script-message";
/// Its parameters: (name, body JSON, is main frame, the document's origin as
/// the page's `self.origin` serialises it, the origins of the frames that
/// hold it (parent first, top document last), the top document that showed
/// in the main frame when it posted (a document identity, below)).
inline constexpr const char* kScriptMessageType = "(ssbsas(tt))";

/// Posts the extension dropped itself, told in one message.
inline constexpr const char* kDroppedMessages = "tavrin.dropped-messages";
/// Its parameters: (name of the last one, how many, why (a Drop), is main
/// frame, origin, ancestor origins), the document's facts as for a post.
inline constexpr const char* kDroppedMessagesType = "(suubsas)";

/// Why the extension dropped posts.
enum Drop : std::uint32_t {
    /// The body's JSON text is over kMaxBodyBytes: no page can make the host
    /// read and parse an unbounded text (before the host even knows whether
    /// it trusts the page).
    dropBodyTooLarge = 0,
    /// The handler belongs to a document that no longer shows in its frame
    /// (a page kept it past a navigation).
    dropDocumentGone = 1,
    /// The document's messages waiting for the view's reply already came to
    /// kMaxBytesWaiting.
    dropBacklog = 2,
    /// The view refused the document's posts before: the session does not
    /// serve it, and what it posts now is not even sent.
    dropRefused = 3,
};

/// The view's reply to either message (webkit_user_message_send_reply), sent
/// once it has dealt with it: an empty message of this name, or, when the
/// view refuses every post of that document (its handler would not take
/// it), kRefused. Until the reply comes a message counts as waiting.
inline constexpr const char* kReceived = "tavrin.received";
inline constexpr const char* kRefused = "tavrin.refused";

/// The most one document may have on its way to the view: the messages
/// (posts and drop reports) waiting for the view's reply, each counted as
/// its body's JSON text plus kMessageOverhead. A post beyond it is dropped in
/// the web process and counted, and the count is told once a reply frees
/// room. So 16 posts of near kMaxBodyBytes may wait, or thousands of the
/// small ones a flow page posts in a burst, and however fast a page posts
/// the view never holds more than this of any document.
inline constexpr std::size_t kMaxBytesWaiting = 16 * 1024 * 1024;
inline constexpr std::size_t kMessageOverhead = 1024;

/// The most a posted body's JSON text may hold, in bytes (characters in the
/// page).
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// ---- view to web process -------------------------------------------------------------

/// An answer: a script for the main frame of one top document.
inline constexpr const char* kAnswer = "tavrin.answer";
/// Its parameters: (the top document's identity, the script).
inline constexpr const char* kAnswerType = "((tt)s)";
/// The reply: (an AnswerOutcome, whether there is a text, the result's text
/// or the exception's message).
inline constexpr const char* kAnswered = "tavrin.answered";
inline constexpr const char* kAnsweredType = "(ubs)";

enum AnswerOutcome : std::uint32_t {
    /// It ran; the text is its result (a string as it is, anything else as
    /// JSON; none for undefined and null).
    answerEvaluated = 0,
    /// It threw (or did not parse); the text is the exception's message.
    answerThrew = 1,
    /// The top document it was for no longer shows: nothing ran.
    answerPageGone = 2,
};

// A document identity is (the web process's own random number, the document's
// number in that process): documents of two web processes (a view swaps
// processes on a navigation to another site) never share one. (0, 0) names
// no document.

// ---- the module's files --------------------------------------------------------------

/// The extension's folder below the folder of the library that holds the SDK's
/// web views, and its file there.
inline constexpr const char* kExtensionsFolder = "tavrinverify/web-process-extensions";
inline constexpr const char* kExtensionFile = "tavrin-bridge.so";

}  // namespace tavrin::webkit_bridge
