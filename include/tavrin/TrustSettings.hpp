#pragma once

#include <tavrin/Export.h>

#include <string>
#include <vector>

namespace tavrin {

/// What the host app vouches for beyond the session's own pages. On a phone
/// the operating system bounds a session's web view and passkeys to the
/// app's own domains; a desktop does not, so the host says which they are.
struct TAVRIN_API TrustSettings {
    /// Origins ("https://example.com", "https://example.com:8443") whose
    /// documents the session's bridge serves besides the flow's own origin and
    /// the return pages its flow handed off. Empty by default.
    std::vector<std::string> trustedOrigins;
    /// Relying-party ids (domains) the host app is associated with, as a
    /// phone app declares its associated domains. Empty: a passkey ceremony is
    /// allowed only for the host of the page that asks, or a registrable
    /// parent domain of it.
    std::vector<std::string> relyingPartyIds;
};

}  // namespace tavrin
