/*
 * Builds and recognizes the error telling that a page has left its web view, matched on both
 * domain and code.
 */
#include <tavrin/platform/WebView.hpp>

namespace tavrin::platform {

namespace {

constexpr const char* kDomain = "TavrinScriptAnswers";
constexpr std::int64_t kPageGone = 1;

}  // namespace

Error ScriptAnswers::pageGone() {
    return Error(kDomain, kPageGone, "The page that posted the message no longer shows in its web view.");
}

bool ScriptAnswers::isPageGone(const Error& error) { return error.domain() == kDomain && error.code() == kPageGone; }

}  // namespace tavrin::platform
