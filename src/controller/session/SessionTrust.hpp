#pragma once

#include "model/CustomSchemeModel.hpp"

#include <tavrin/TrustSettings.hpp>
#include <tavrin/platform/WebView.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// Which documents a session serves, which one shows, and which hand-offs
/// to outside identity apps it sent out.
///
/// Trust comes from the host and the verifier only, never from anything a
/// page does: the origin of the payload's "action", the origin where the
/// session's own load of that URL lands after the server's HTTP redirects
/// (the verifier's server chose it; within the origins the host declares,
/// when it declares any), and the origins the host declares. A
/// page that navigates elsewhere, frames another site or hands the user to
/// an outside app adds nothing.
///
/// The session screen owns it and hands it to the bridge (who may post) and
/// the navigator (commits, hand-offs). Which document shows is the engine's
/// to say (WebView::committedUrl), and so is where an answer may go
/// (platform::ScriptAnswers). Main thread.
class SessionTrust {
public:
    /// At most this many hand-offs are remembered for their returns; an older
    /// one's return is then ignored like any unknown return link.
    static constexpr std::size_t kMaxHandOffs = 16;

    // ---- origins -------------------------------------------------------------------
    /// What the host vouches for (the facade's settings).
    void setHostTrust(TrustSettings trust) { host_ = std::move(trust); }
    const TrustSettings& hostTrust() const { return host_; }
    /// Whether `url` is of an origin among `trust`'s, compared as originOf()
    /// writes them (never a URL without a web origin).
    static bool declares(const TrustSettings& trust, const std::string& url);
    /// Whether a flow or a backend at `url` is refused: `trust` declares the
    /// verifiers' origins and `url` is of none of them. With nothing declared
    /// every verifier is taken at the payload's or the link's word.
    static bool refusesVerifier(const TrustSettings& trust, const std::string& url) {
        return !trust.trustedOrigins.empty() && !declares(trust, url);
    }
    /// Nothing when every entry of `trust.trustedOrigins` is an origin
    /// ("https://verifier.example", "http://127.0.0.1:8080"; a bare "/" path
    /// may follow); otherwise a text naming the first entry that is not one
    /// and why (no http(s) scheme, no host, a path, query, fragment or user
    /// name, a port out of range, an escaped host).
    static std::optional<std::string> problemWith(const TrustSettings& trust);
    /// What a developer reads where a document of `origin` was not served:
    /// "if <origin> is the verifier's, add it to TrustSettings::trustedOrigins
    /// (C: ...)".
    static std::string addOriginHint(const std::string& origin);
    /// The flow's own documents are those of the origin of `actionUrl`.
    void serveFlowOf(const std::string& actionUrl);
    /// Whether documents of `origin` (as originOf() writes it) are served.
    /// Never the empty origin.
    bool trustsOrigin(const std::string& origin) const;
    /// Nothing when `message` may be served: the posting document, every
    /// frame that holds it and the top document are all of trusted origins.
    /// Otherwise who posted it, for the console ("<origin> in a frame of
    /// <top>"; unknown origins written as "an unknown origin").
    std::optional<std::string> refusal(const platform::ScriptMessage& message) const;

    // ---- the current web view's documents -----------------------------------------
    /// A new web view: nothing of it has committed yet.
    void newWebView();
    /// The session itself loads `url` in its web view: the flow's URL
    /// (`flow`, whose landing origin becomes trusted) or a return page.
    void loading(bool flow);
    /// The main frame committed the document at `url` (nothing: unknown).
    void committed(const std::optional<std::string>& url);
    /// The load in progress failed before its commit.
    void loadFailed() { awaitingFlowLanding_ = false; }
    /// Whether the session's own load of the flow's URL is under way and
    /// nothing of it has committed yet: what the engine asks about now is
    /// that load or where the verifier's server redirects it, never a page's.
    bool awaitsFlowLanding() const { return awaitingFlowLanding_; }
    /// Whether the document at `url` is one the session trusts (never
    /// nothing: before the first commit nothing shows).
    bool trustsDocument(const std::optional<std::string>& url) const {
        return url && trustsOrigin(platform::originOf(*url));
    }

    // ---- hand-offs -------------------------------------------------------------------
    /// The OS took a hand-off the shown document sent out: its return URLs
    /// are ones the session loads.
    void handedOff(const CustomSchemeModel& handOff);
    /// Whether `url` is the success or failure URL of a hand-off this session
    /// sent out (both as the links decode them).
    bool isReturnOf(const std::string& url) const;
    /// The hand-offs sent out, oldest first.
    const std::vector<CustomSchemeModel>& handOffs() const { return handOffs_; }

private:
    TrustSettings host_;
    std::string flowOrigin_;
    /// Where the session's own loads of the flow's URL landed.
    std::vector<std::string> landedOrigins_;
    bool awaitingFlowLanding_ = false;
    std::vector<CustomSchemeModel> handOffs_;
};

}  // namespace tavrin
