#include "service/EncryptService.hpp"

#include "core/Base64.hpp"
#include "core/OpenSsl.hpp"
#include "core/TextEncoding.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/Log.hpp>

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

namespace tavrin {
namespace {

// Keys handed in by the page must be at least this strong; smaller ones are
// refused at import, as a key of the wrong form would be.
constexpr int kMinimumRsaBits = 2048;

using openssl::Pkey;
using openssl::PkeyCtx;

constexpr const char* kOwnDomain = "EncryptService";

// `what` failed: the SDK's error text with OpenSSL's most recent reason of
// this thread, which also empties the thread's error queue.
std::string opensslError(const char* what) {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return Error("OpenSSL", 0, what).text();
    const char* reason = ERR_reason_error_string(code);
    return Error("OpenSSL", ERR_GET_REASON(code), reason ? std::string(what) + ": " + reason : what).text();
}

// An RSA key from its PKCS #1 DER form. Trailing bytes after the key make the
// data another thing than a key, so they are refused too.
Pkey importRsaKey(const Bytes& der, int selection, std::string& error) {
    ERR_clear_error();
    EVP_PKEY* raw = nullptr;
    openssl::DecoderCtx decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "RSA", selection, nullptr, nullptr));
    const char* refused = selection == OSSL_KEYMGMT_SELECT_PUBLIC_KEY ? "RSA public key creation from data failed"
                                                                     : "RSA private key creation from data failed";
    if (!decoder) {
        error = opensslError(refused);
        return nullptr;
    }
    const unsigned char* cursor = der.data();
    std::size_t left = der.size();
    if (der.empty() || OSSL_DECODER_from_data(decoder.get(), &cursor, &left) != 1 || raw == nullptr) {
        EVP_PKEY_free(raw);
        error = opensslError(refused);
        return nullptr;
    }
    Pkey key(raw);
    if (left != 0) {
        ERR_clear_error();
        error = Error(kOwnDomain, 2, std::string(refused) + ": trailing data after the key").text();
        return nullptr;
    }
    // OpenSSL's decoder also takes the key wrapped in other structures
    // (SubjectPublicKeyInfo, PKCS #8). The data must be PKCS #1 itself, which,
    // DER being canonical, is exactly what encoding the key back gives.
    openssl::EncoderCtx encoder(
        OSSL_ENCODER_CTX_new_for_pkey(key.get(), selection, "DER", "type-specific", nullptr));
    unsigned char* encoded = nullptr;
    std::size_t encodedLength = 0;
    const bool same = encoder && OSSL_ENCODER_to_data(encoder.get(), &encoded, &encodedLength) == 1 &&
                      Bytes(encoded, encoded + encodedLength) == der;
    OPENSSL_free(encoded);
    ERR_clear_error();
    if (!same) {
        error = Error(kOwnDomain, 2, std::string(refused) + ": not a PKCS #1 key").text();
        return nullptr;
    }
    return key;
}

// A context for RSAES-OAEP with SHA-1 for the hash and for MGF1, empty label.
PkeyCtx oaepContext(EVP_PKEY* key, bool encrypt) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) return nullptr;
    const int init = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (init != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA1", nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA1", nullptr) != 1)
        return nullptr;
    return ctx;
}

Bytes digest(const char* name, const Bytes& first, const Bytes* second = nullptr) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    openssl::Md md(EVP_MD_fetch(nullptr, name, nullptr));
    // Only an OpenSSL without its default provider fails here; that is a
    // broken installation, not an input the caller can get wrong.
    if (!ctx || !md || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
        (second && EVP_DigestUpdate(ctx.get(), second->data(), second->size()) != 1) ||
        EVP_DigestFinal_ex(ctx.get(), out, &length) != 1)
        throw std::runtime_error(std::string("OpenSSL cannot compute ") + name);
    return Bytes(out, out + length);
}

}  // namespace

std::optional<std::string> EncryptService::encryptWithRsa(const std::string& publicKey, const std::string& challenge) {
    const auto keyData = base64::decode(publicKey);
    const auto plaintext = keyData ? base64::decode(challenge) : std::nullopt;
    if (!keyData || !plaintext) {
        log("Invalid base64 input");
        return std::nullopt;
    }

    std::string error;
    Pkey key = importRsaKey(*keyData, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, error);
    if (key && EVP_PKEY_get_bits(key.get()) < kMinimumRsaBits) {
        error = Error(kOwnDomain, 1,
                      "RSA public key of " + std::to_string(EVP_PKEY_get_bits(key.get())) + " bits is below " +
                          std::to_string(kMinimumRsaBits) + " bits")
                    .text();
        key.reset();
    }
    if (!key) {
        log("Error creating SecKey: " + error);
        return std::nullopt;
    }

    ERR_clear_error();
    PkeyCtx ctx = oaepContext(key.get(), true);
    std::size_t length = 0;
    Bytes ciphertext;
    bool ok = ctx && EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plaintext->data(), plaintext->size()) == 1;
    if (ok) {
        ciphertext.resize(length);
        ok = EVP_PKEY_encrypt(ctx.get(), ciphertext.data(), &length, plaintext->data(), plaintext->size()) == 1;
    }
    if (!ok) {
        log("Error encrypting data: " + opensslError("RSA-OAEP encryption failed"));
        return std::nullopt;
    }
    ciphertext.resize(length);
    std::string result = base64::encode(ciphertext);
    logDebug("result -> " + result);
    return result;
}

std::optional<std::string> EncryptService::decryptWithRsa(const std::string& privateKey,
                                                          const std::string& encryptedData) {
    const auto keyData = base64::decode(privateKey);
    const auto ciphertext = keyData ? base64::decode(encryptedData) : std::nullopt;
    if (!keyData || !ciphertext) {
        log("Invalid base64 input");
        return std::nullopt;
    }

    std::string error;
    Pkey key = importRsaKey(*keyData, OSSL_KEYMGMT_SELECT_KEYPAIR, error);
    if (!key) {
        log("Error creating SecKey: " + error);
        return std::nullopt;
    }

    ERR_clear_error();
    PkeyCtx ctx = oaepContext(key.get(), false);
    std::size_t length = 0;
    Bytes plaintext;
    bool ok = ctx && EVP_PKEY_decrypt(ctx.get(), nullptr, &length, ciphertext->data(), ciphertext->size()) == 1;
    if (ok) {
        plaintext.resize(length);
        ok = EVP_PKEY_decrypt(ctx.get(), plaintext.data(), &length, ciphertext->data(), ciphertext->size()) == 1;
    }
    if (!ok) {
        log("Error decrypting data: " + opensslError("RSA-OAEP decryption failed"));
        return std::nullopt;
    }
    plaintext.resize(length);
    std::string text = toString(plaintext);
    if (!isValidUtf8(text)) {
        log("Error converting decrypted data to string");
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> EncryptService::decryptPushWithAes(const std::string& key,
                                                              const std::string& encryptedData) {
    // Hosts often hand over the key with its "=" padding cut off; only the key
    // gets it back. A 4k+1 length cannot be padded into base64 and fails below.
    std::string paddedKey = key;
    if (const auto rest = paddedKey.size() % 4; rest != 0) paddedKey.append(4 - rest, '=');
    const auto keyBytes = base64::decode(paddedKey);
    if (!keyBytes) {
        // Named on its own: otherwise a mistyped key looks the same to the
        // host as a payload made for another key. The key itself is a secret
        // and is never written.
        log("Decryption failed: " + Error(kOwnDomain, 5,
                                          "the encryption key is not base64 (a 16, 24 or 32-byte AES key in base64, "
                                          "its \"=\" padding optional)")
                                        .text());
        return std::nullopt;
    }
    const auto ciphertext = base64::decode(encryptedData);
    if (!ciphertext) return std::nullopt;

    const char* name = nullptr;
    switch (keyBytes->size()) {
        case 16: name = "AES-128-ECB"; break;
        case 24: name = "AES-192-ECB"; break;
        case 32: name = "AES-256-ECB"; break;
        default:
            log("Decryption failed: " + Error(kOwnDomain, 3,
                                              "AES key of " + std::to_string(keyBytes->size()) +
                                                  " bytes; the cipher takes 16, 24 or 32")
                                            .text());
            return std::nullopt;
    }
    if (ciphertext->size() > static_cast<std::size_t>(INT_MAX - 32)) {
        log("Decryption failed: " + Error(kOwnDomain, 4, "ciphertext too long").text());
        return std::nullopt;
    }

    ERR_clear_error();
    openssl::Cipher cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    openssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    Bytes plaintext(ciphertext->size() + 32);
    int written = 0;
    int finalWritten = 0;
    // ECB: no initialisation vector; PKCS#7 padding is the cipher's default.
    const bool ok = cipher && ctx && EVP_DecryptInit_ex2(ctx.get(), cipher.get(), keyBytes->data(), nullptr, nullptr) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plaintext.data(), &written, ciphertext->data(),
                                      static_cast<int>(ciphertext->size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + written, &finalWritten) == 1;
    if (!ok) {
        log("Decryption failed: " + opensslError("AES decryption failed"));
        return std::nullopt;
    }
    plaintext.resize(static_cast<std::size_t>(written + finalWritten));
    std::string text = toString(plaintext);
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

std::string EncryptService::toSha256Hash(const Bytes& dataToDigest) {
    return base64::encode(digest("SHA256", dataToDigest));
}

std::string EncryptService::toSha256HashFirst6(const Bytes& dataToDigest) {
    Bytes first6 = digest("SHA256", dataToDigest);
    first6.resize(6);
    return base64::encode(first6);
}

std::string EncryptService::toSha256HashCombined(const Bytes& dataToDigest, const Bytes& salt) {
    return base64::encode(digest("SHA256", dataToDigest, &salt));
}

std::string EncryptService::toSha512(const Bytes& dataToDigest) { return base64::encode(digest("SHA512", dataToDigest)); }

}  // namespace tavrin
