// What a session trusts: origins named by the verifier and the host, the
// document that shows, and the hand-offs it sent out.

#include "controller/session/SessionTrust.hpp"

#include "core/Url.hpp"

#include <tavrin/Log.hpp>

#include <boost/url/scheme.hpp>

#include <algorithm>
#include <utility>

namespace tavrin {
namespace {

std::string shown(const std::string& origin) { return origin.empty() ? std::string("an unknown origin") : origin; }

/// Why `entry` is not an origin as the engine writes one; nothing when it is.
/// A trailing "/" is how many write an origin (and what a browser's URL
/// reader adds to one): it is taken and means nothing.
std::optional<std::string> notAnOrigin(const std::string& entry) {
    if (entry.empty()) return "it is empty";
    const auto url = parseUrl(entry);
    if (!url) return "it is no URL";
    if (!url->has_scheme() || !url->has_authority()) return "it is not written scheme://host[:port]";
    if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https)
        return "its scheme is not http or https";
    if (url->encoded_host().empty()) return "it has no host";
    if (url->has_userinfo()) return "it has a user name or password";
    if (!url->encoded_path().empty() && url->encoded_path() != "/") return "it has a path";
    if (url->has_query()) return "it has a query";
    if (url->has_fragment()) return "it has a fragment";
    // The engine writes a name past ASCII in its xn-- form, and never an
    // escape: such an entry would match no document.
    if (url->encoded_host().find('%') != boost::core::string_view::npos)
        return "its host has escapes (write a name past ASCII in its xn-- form)";
    if (platform::originOf(entry).empty()) return "its port is out of range";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> SessionTrust::problemWith(const TrustSettings& trust) {
    for (const auto& entry : trust.trustedOrigins)
        if (auto why = notAnOrigin(entry))
            return "TrustSettings::trustedOrigins holds \"" + entry + "\", which is not an origin: " + *why +
                   " (an origin is scheme://host[:port], e.g. https://verifier.example)";
    return std::nullopt;
}

std::string SessionTrust::addOriginHint(const std::string& origin) {
    return "if " + origin +
           " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings of "
           "tavrin_app_create_with_trust)";
}

bool SessionTrust::declares(const TrustSettings& trust, const std::string& url) {
    const auto origin = platform::originOf(url);
    return !origin.empty() &&
           std::any_of(trust.trustedOrigins.begin(), trust.trustedOrigins.end(),
                       [&](const std::string& declared) { return platform::originOf(declared) == origin; });
}

void SessionTrust::serveFlowOf(const std::string& actionUrl) { flowOrigin_ = platform::originOf(actionUrl); }

bool SessionTrust::trustsOrigin(const std::string& origin) const {
    if (origin.empty()) return false;
    if (origin == flowOrigin_) return true;
    if (std::find(landedOrigins_.begin(), landedOrigins_.end(), origin) != landedOrigins_.end()) return true;
    return declares(host_, origin);
}

std::optional<std::string> SessionTrust::refusal(const platform::ScriptMessage& message) const {
    const auto& ancestors = message.ancestorOrigins;
    const bool held = std::all_of(ancestors.begin(), ancestors.end(),
                                  [&](const std::string& origin) { return trustsOrigin(origin); });
    if (trustsOrigin(message.origin) && trustsOrigin(message.topOrigin) && held) return std::nullopt;
    std::string who = shown(message.origin);
    if (!message.isMainFrame) who += " in a frame of " + shown(message.topOrigin);
    // A trusted frame inside a trusted page can still sit in a widget of
    // another site between them: name the first such frame.
    if (!held && ancestors.size() > 1) {
        const auto between = std::find_if(ancestors.begin(), ancestors.end() - 1,
                                          [&](const std::string& origin) { return !trustsOrigin(origin); });
        if (between != ancestors.end() - 1) who += ", inside a frame of " + shown(*between);
    }
    return who;
}

void SessionTrust::newWebView() { awaitingFlowLanding_ = false; }

void SessionTrust::loading(bool flow) { awaitingFlowLanding_ = flow; }

void SessionTrust::committed(const std::optional<std::string>& url) {
    if (!std::exchange(awaitingFlowLanding_, false)) return;
    // The first commit after the session's own load of the flow's URL is
    // where the verifier's server sent it: no page has run yet that could
    // have chosen it. Later navigations, a meta refresh or a script's among
    // them, are the page's.
    const auto origin = platform::originOf(url.value_or(""));
    if (origin.empty() || trustsOrigin(origin)) return;
    // The host bounds where its verifiers' servers may send the flow: the
    // navigator refuses the session instead.
    if (refusesVerifier(host_, *url)) return;
    landedOrigins_.push_back(origin);
    log("The flow's server sent its page to " + origin + ": documents of that origin are served too");
}

void SessionTrust::handedOff(const CustomSchemeModel& handOff) {
    if (isReturnOf(handOff.successLink) && isReturnOf(handOff.failureLink)) return;
    if (handOffs_.size() == kMaxHandOffs) handOffs_.erase(handOffs_.begin());
    handOffs_.push_back(handOff);
}

bool SessionTrust::isReturnOf(const std::string& url) const {
    return std::any_of(handOffs_.begin(), handOffs_.end(), [&](const CustomSchemeModel& handOff) {
        return url == handOff.successLink || url == handOff.failureLink;
    });
}

}  // namespace tavrin
