#pragma once

#include <tavrin/Bytes.hpp>
#include <tavrin/Error.hpp>
#include <tavrin/Export.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The WebAuthn work every authenticator of the SDK does the same way, on
// OpenSSL and libcbor: keys, client data, authenticator data, COSE keys,
// "none" attestation, assertion signatures. Keys travel as PKCS#8 DER so a
// store can keep them. Every function throws std::runtime_error when a
// library refuses. Exported from the core library for the platform families
// (and the tests' software security key); no installed header declares it.
namespace tavrin::webauthn {

constexpr std::int64_t kES256 = -7;
constexpr std::int64_t kRS256 = -257;

/// Authenticator data flags.
constexpr std::uint8_t kUserPresent = 0x01;
constexpr std::uint8_t kUserVerified = 0x04;
constexpr std::uint8_t kAttestedCredentialData = 0x40;

TAVRIN_API Bytes randomBytes(std::size_t count);
TAVRIN_API Bytes sha256(const Bytes& data);

/// A new private key for the COSE algorithm (kES256: P-256, kRS256: RSA 2048).
TAVRIN_API Bytes generatePrivateKey(std::int64_t algorithm);

/// The public half of `privateKey` as a COSE_Key map in CBOR.
TAVRIN_API Bytes cosePublicKey(const Bytes& privateKey, std::int64_t algorithm);

/// SHA-256 signature over `message`: ECDSA (DER) or RSASSA-PKCS1-v1_5.
TAVRIN_API Bytes sign(const Bytes& privateKey, const Bytes& message);

/// The "none" attestation object {"fmt": "none", "attStmt": {}, "authData": ...}.
TAVRIN_API Bytes noneAttestationObject(const Bytes& authenticatorData);

/// The bytes of a CBOR byte string item (`encoded` holds that one item alone).
TAVRIN_API std::optional<Bytes> cborByteString(const Bytes& encoded);

/// The client data JSON of a ceremony: `type` is "webauthn.create" or
/// "webauthn.get"; the challenge is written in base64url.
TAVRIN_API Bytes clientData(const std::string& type, const Bytes& challenge, const std::string& origin);

/// The credential a registration attests: its id and COSE public key.
struct AttestedCredential {
    Bytes credentialId;
    Bytes cosePublicKey;
};

/// Authenticator data: the rpId hash, `flags`, the counter and, for a
/// registration, the attested credential (AAGUID of zeros; the AT flag is
/// added here).
TAVRIN_API Bytes authenticatorData(const std::string& rpId, std::uint8_t flags, std::uint32_t signCount,
                                   const std::optional<AttestedCredential>& attested = std::nullopt);

/// The assertion signature: over the authenticator data followed by the
/// SHA-256 of the client data.
TAVRIN_API Bytes assertionSignature(const Bytes& privateKey, const Bytes& authenticatorData,
                                    const Bytes& clientDataHash);

/// The first of `requested` (COSE numbers, in the page's order) that these
/// authenticators make; kES256 when the list is empty; nothing when none is known.
TAVRIN_API std::optional<std::int64_t> chooseAlgorithm(const std::vector<std::int64_t>& requested);

/// The error every authenticator reports when the user cancels a ceremony:
/// the same domain, code and text whatever authenticator ran it.
TAVRIN_API Error canceledError();
/// Any other failure of a ceremony, with a text a user may be shown.
TAVRIN_API Error failedError(const std::string& description);
/// A run that offered no request the answering authenticator handles.
TAVRIN_API Error notHandledError(const std::string& description);

}  // namespace tavrin::webauthn
