#pragma once

#include <tavrin/Bytes.hpp>

#include <optional>
#include <string>

namespace tavrin {

/// The SDK's cryptography: RSA-OAEP (SHA-1) with keys handed in as base64
/// PKCS #1 DER, AES-ECB decryption of encrypted session payloads, and SHA-2
/// digests as base64. Holds no state and no keys; any thread may call it, and
/// every operation runs synchronously on the caller's thread. Failures give
/// an absent result. Each RSA failure also writes one console line naming the
/// cause, and so does an AES key of the wrong size or a failed AES decryption;
/// AES input that is not base64 and AES plaintext that is not UTF-8 give the
/// absent result alone.
class EncryptService {
public:
    EncryptService() = default;
    virtual ~EncryptService() = default;

    /// RSA-OAEP-SHA1 ciphertext, as base64, of the bytes that `challenge`
    /// (base64) holds, under `publicKey` (base64 of an RSAPublicKey of at least
    /// 2048 bits). A 2048-bit key takes at most 214 bytes.
    virtual std::optional<std::string> encryptWithRsa(const std::string& publicKey, const std::string& challenge);

    /// The UTF-8 plaintext of `encryptedData` (base64), decrypted with
    /// `privateKey` (base64 of an RSAPrivateKey) under RSA-OAEP-SHA1.
    virtual std::optional<std::string> decryptWithRsa(const std::string& privateKey,
                                                      const std::string& encryptedData);

    /// The UTF-8 plaintext of `encryptedData` (padded base64 of AES-ECB/PKCS#7
    /// ciphertext) under `key` (base64 of 16, 24 or 32 bytes; its "=" padding
    /// may be left off).
    virtual std::optional<std::string> decryptPushWithAes(const std::string& key, const std::string& encryptedData);

    /// base64 of SHA-256(data): 44 characters.
    virtual std::string toSha256Hash(const Bytes& dataToDigest);
    /// base64 of the first 6 bytes of SHA-256(data): 8 characters.
    virtual std::string toSha256HashFirst6(const Bytes& dataToDigest);
    /// base64 of SHA-256(data followed by salt): 44 characters.
    virtual std::string toSha256HashCombined(const Bytes& dataToDigest, const Bytes& salt);
    /// base64 of SHA-512(data): 88 characters.
    virtual std::string toSha512(const Bytes& dataToDigest);
};

}  // namespace tavrin
