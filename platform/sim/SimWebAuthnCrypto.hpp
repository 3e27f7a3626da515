#pragma once

#include <tavrin/Bytes.hpp>

#include <cstdint>
#include <cstddef>

// The key and CBOR work of the simulated authenticator, on OpenSSL and
// libcbor. Keys travel as PKCS#8 DER so the store can keep them; every
// function throws std::runtime_error when the library refuses.
namespace tavrin::sim::webauthn {

constexpr std::int64_t kES256 = -7;
constexpr std::int64_t kRS256 = -257;

Bytes randomBytes(std::size_t count);
Bytes sha256(const Bytes& data);

/// A new private key for the COSE algorithm (kES256: P-256, kRS256: RSA 2048).
Bytes generatePrivateKey(std::int64_t algorithm);

/// The public half of `privateKey` as a COSE_Key map in CBOR.
Bytes cosePublicKey(const Bytes& privateKey, std::int64_t algorithm);

/// SHA-256 signature over `message`: ECDSA (DER) or RSASSA-PKCS1-v1_5.
Bytes sign(const Bytes& privateKey, const Bytes& message);

/// The "none" attestation object {"fmt": "none", "attStmt": {}, "authData": ...}.
Bytes noneAttestationObject(const Bytes& authenticatorData);

}  // namespace tavrin::sim::webauthn
