#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

/// Who asks for a passkey ceremony: the relying-party ids the host app is
/// associated with, and the page that posted the request.
struct RelyingPartyScope {
    /// The host's declared relying-party ids (TrustSettings::relyingPartyIds).
    std::vector<std::string> declaredIds;
    /// The origin ("scheme://host[:port]") of the document that asked; empty
    /// when the engine could not tell.
    std::string pageOrigin;
};

/// Why a ceremony for `rpId` must not run for `scope`, or nothing when it
/// may. A phone lets an app use passkeys only of the domains it is associated
/// with; without that bound any page could get credentials of any site.
///
/// `rpId` must name a host: a host name of non-empty labels, or an IP address
/// written as one (IPv6 bare or in brackets). With declared ids, `rpId` must
/// be one of them. Without, it must be the
/// asking page's host or a parent domain of it that is registrable: never a
/// public suffix ("co.uk", "github.io"), and an IP address only when it is the
/// host itself. Letter case does not matter; a trailing dot of a declared id
/// or of the page's host is ignored, one of `rpId` is not (that names another
/// relying party to the authenticator).
std::optional<std::string> relyingPartyRefusal(std::string_view rpId, const RelyingPartyScope& scope);

}  // namespace tavrin
