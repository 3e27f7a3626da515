#pragma once

#include <tavrin/Export.h>

#include <tavrin/Bytes.hpp>
#include <tavrin/Error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::platform {

/// How an external security key may be reached. Descriptors list them in the
/// order the SDK appends them: Bluetooth, NFC, USB.
enum class SecurityKeyTransport { bluetooth, nfc, usb };

/// Names a credential a passkey of the device may use.
struct TAVRIN_API PlatformCredentialDescriptor {
    Bytes credentialID;
};

/// Names a credential on a security key and how the key can be reached.
struct TAVRIN_API SecurityKeyCredentialDescriptor {
    Bytes credentialID;
    std::vector<SecurityKeyTransport> transports;
};

/// Create a passkey of the device for `relyingPartyIdentifier`.
struct TAVRIN_API PlatformRegistrationRequest {
    std::string relyingPartyIdentifier;
    Bytes challenge;
    std::string name;
    Bytes userID;
};

/// Create a credential on an external security key. `credentialParameters`
/// holds COSE algorithm numbers (-7 ES256, -257 RS256, ...) in order of
/// preference; empty leaves the choice to the authenticator.
struct TAVRIN_API SecurityKeyRegistrationRequest {
    std::string relyingPartyIdentifier;
    Bytes challenge;
    std::string displayName;
    std::string name;
    Bytes userID;
    std::vector<std::int64_t> credentialParameters;
};

/// Sign `challenge` with a passkey of the device. An empty allow list lets the
/// user pick any passkey of the relying party.
struct TAVRIN_API PlatformAssertionRequest {
    std::string relyingPartyIdentifier;
    Bytes challenge;
    std::vector<PlatformCredentialDescriptor> allowedCredentials;
};

/// Sign `challenge` with a security key.
struct TAVRIN_API SecurityKeyAssertionRequest {
    std::string relyingPartyIdentifier;
    Bytes challenge;
    std::vector<SecurityKeyCredentialDescriptor> allowedCredentials;
};

using AuthorizationRequest = std::variant<PlatformRegistrationRequest, SecurityKeyRegistrationRequest,
                                          PlatformAssertionRequest, SecurityKeyAssertionRequest>;

/// Makes the requests of the device's own passkeys for one relying party.
class TAVRIN_API PlatformPublicKeyCredentialProvider {
public:
    explicit PlatformPublicKeyCredentialProvider(std::string relyingPartyIdentifier)
        : relyingPartyIdentifier_(std::move(relyingPartyIdentifier)) {}
    const std::string& relyingPartyIdentifier() const { return relyingPartyIdentifier_; }

    PlatformRegistrationRequest createCredentialRegistrationRequest(Bytes challenge, std::string name,
                                                                    Bytes userID) const {
        return {relyingPartyIdentifier_, std::move(challenge), std::move(name), std::move(userID)};
    }
    PlatformAssertionRequest createCredentialAssertionRequest(Bytes challenge) const {
        return {relyingPartyIdentifier_, std::move(challenge), {}};
    }

private:
    std::string relyingPartyIdentifier_;
};

/// Makes the requests of external security keys for one relying party.
class TAVRIN_API SecurityKeyPublicKeyCredentialProvider {
public:
    explicit SecurityKeyPublicKeyCredentialProvider(std::string relyingPartyIdentifier)
        : relyingPartyIdentifier_(std::move(relyingPartyIdentifier)) {}
    const std::string& relyingPartyIdentifier() const { return relyingPartyIdentifier_; }

    SecurityKeyRegistrationRequest createCredentialRegistrationRequest(Bytes challenge, std::string displayName,
                                                                       std::string name, Bytes userID) const {
        return {relyingPartyIdentifier_, std::move(challenge), std::move(displayName), std::move(name),
                std::move(userID), {}};
    }
    SecurityKeyAssertionRequest createCredentialAssertionRequest(Bytes challenge) const {
        return {relyingPartyIdentifier_, std::move(challenge), {}};
    }

private:
    std::string relyingPartyIdentifier_;
};

/// A credential made by a passkey of the device. `rawAttestationObject` is
/// the CBOR attestation object; an authenticator always supplies it.
struct TAVRIN_API PlatformCredentialRegistration {
    Bytes credentialID;
    Bytes rawClientDataJSON;
    std::optional<Bytes> rawAttestationObject;
};

/// A credential made by a security key.
struct TAVRIN_API SecurityKeyCredentialRegistration {
    Bytes credentialID;
    Bytes rawClientDataJSON;
    std::optional<Bytes> rawAttestationObject;
};

/// An assertion by a passkey of the device; `userID` is the user handle
/// stored with the credential, when it has one.
struct TAVRIN_API PlatformCredentialAssertion {
    Bytes credentialID;
    Bytes rawClientDataJSON;
    std::optional<Bytes> userID;
    Bytes rawAuthenticatorData;
    Bytes signature;
};

/// An assertion by a security key.
struct TAVRIN_API SecurityKeyCredentialAssertion {
    Bytes credentialID;
    Bytes rawClientDataJSON;
    std::optional<Bytes> userID;
    Bytes rawAuthenticatorData;
    Bytes signature;
};

/// The credential a finished authorization reports: one of four kinds.
using AuthorizationCredential = std::variant<SecurityKeyCredentialRegistration, PlatformCredentialRegistration,
                                             PlatformCredentialAssertion, SecurityKeyCredentialAssertion>;

/// Where the authenticator shows its sheet: the application window with this
/// index in the application's window list (0 is the first window).
struct TAVRIN_API PresentationAnchor {
    std::size_t windowIndex = 0;
};

/// Hears how one authorization run ended. Exactly one of the two calls comes,
/// once, on the host's main queue, never inside performRequests().
class TAVRIN_API AuthorizationControllerDelegate {
public:
    virtual void didCompleteWithAuthorization(const AuthorizationCredential& credential) = 0;
    /// `error.localizedDescription()` is the text a user may be shown (the
    /// user's cancel included).
    virtual void didCompleteWithError(const Error& error) = 0;

protected:
    ~AuthorizationControllerDelegate() = default;
};

/// Answers where the authenticator may present itself; asked once per run,
/// on the main queue, before the sheet shows.
class TAVRIN_API AuthorizationPresentationContextProviding {
public:
    virtual PresentationAnchor presentationAnchor() = 0;

protected:
    ~AuthorizationPresentationContextProviding() = default;
};

/// The device's public-key credential authenticator (passkeys of the device
/// and external security keys).
class TAVRIN_API PasskeyAuthenticator {
public:
    virtual ~PasskeyAuthenticator() = default;

    /// Whether the authorization services exist on this system at all. When
    /// false, performRequests() must not be called.
    virtual bool servicesAvailable() const = 0;

    /// Runs one authorization over `requests` (the user picks what answers
    /// among them). Returns at once; the run keeps `delegate` and
    /// `presentation` alive until it has reported to the delegate, exactly once.
    virtual void performRequests(std::vector<AuthorizationRequest> requests,
                                 std::shared_ptr<AuthorizationControllerDelegate> delegate,
                                 std::shared_ptr<AuthorizationPresentationContextProviding> presentation) = 0;
};

}  // namespace tavrin::platform
