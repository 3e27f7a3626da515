#pragma once

#include <tavrin/Bytes.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::linux_ {

/// The passkeys of this computer in the user's Secret Service: one item per
/// credential in the default collection (the keyring the login session
/// unlocks), under the SDK's own schema. The item's attributes name the
/// relying party, the credential id and user handle (base64url), the user
/// name, the algorithm and the signature counter; its secret is the private
/// key (PKCS#8 DER, base64; a key an earlier release kept as SEC1 or PKCS#1
/// is read as well). Blocking D-Bus calls: worker threads only.
/// Each call opens its own connection to the service, so a keyring daemon
/// that restarted between calls is simply found again. A keyring that stays
/// locked is an Error saying so ("The keyring of this computer is locked."),
/// never "no passkey".
class SecretServicePasskeys {
public:
    struct Credential {
        std::string rpId;
        Bytes credentialId;
        Bytes userHandle;
        std::string userName;
        std::int64_t algorithm = 0;
        std::uint32_t signCount = 0;
    };
    struct Used {
        Credential credential;  ///< with the counter as it now stands
        Bytes privateKey;
    };

    /// Whether a Secret Service answers (or can be started) on the session
    /// bus; otherwise `missing` says what is not there.
    static bool available(std::string& missing);

    /// Keeps a new credential. Throws an Error a user may be shown.
    void store(const Credential& credential, const Bytes& privateKey);
    /// Whether `rpId` has a credential the allow list admits (empty: any).
    bool find(const std::string& rpId, const std::vector<Bytes>& allowed);
    /// The newest admitted credential of `rpId`, its counter raised by one
    /// and kept; nothing when there is none. The read, raise and write hold
    /// the user's lock file (`passkey-counters.lock` in userSdkDirectory(),
    /// flock), so processes signing at once never repeat a counter; a lock
    /// held by another process for 30 s fails the call.
    std::optional<Used> useNewest(const std::string& rpId, const std::vector<Bytes>& allowed);
    /// Every credential of `rpId`, oldest first.
    std::vector<Credential> credentials(const std::string& rpId);
};

}  // namespace tavrin::linux_
