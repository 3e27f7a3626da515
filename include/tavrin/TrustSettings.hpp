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
    /// documents the session's bridge serves besides the flow's own origin.
    /// Once any is declared they also bound the verifier: a flow, a deep
    /// link's backend or the page the flow's server redirects its first
    /// load to outside them is refused. Each is "scheme://host[:port]" with
    /// scheme http or https, compared with the scheme and host in lower case
    /// and the default port left out; a bare "/" may follow. An entry with a
    /// path, query, fragment or user name, or without a scheme, is refused
    /// when the facade is made. Empty by default.
    std::vector<std::string> trustedOrigins;
    /// Relying-party ids (domains) the host app is associated with, as a
    /// phone app declares its associated domains. Empty: a passkey ceremony is
    /// allowed only for the host of the page that asks, or a registrable
    /// parent domain of it.
    std::vector<std::string> relyingPartyIds;
};

}  // namespace tavrin
