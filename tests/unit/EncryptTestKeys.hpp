#pragma once

// Test-side cryptography written straight on OpenSSL's EVP API, independent of
// EncryptService, so tests can stand where the page's backend stands: make RSA
// key pairs, decrypt what the SDK encrypted, and encrypt payloads for it.

#include "core/Base64.hpp"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrin::test {

/// A key pair as the page and its backend hold it: base64 of PKCS #1 DER.
struct RsaKeyPair {
    std::string publicKey;   ///< RSAPublicKey
    std::string privateKey;  ///< RSAPrivateKey
};

inline std::string encodeKey(EVP_PKEY* key, int selection) {
    std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", "type-specific", nullptr), &OSSL_ENCODER_CTX_free);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1)
        throw std::runtime_error("cannot encode test key");
    Bytes der(data, data + length);
    OPENSSL_free(data);
    return base64::encode(der);
}

/// One key pair per size for the whole test program (key generation is slow).
inline const RsaKeyPair& rsaKeyPair(unsigned bits = 2048) {
    static std::mutex mutex;
    static std::map<unsigned, RsaKeyPair> pairs;
    std::lock_guard lock(mutex);
    if (auto it = pairs.find(bits); it != pairs.end()) return it->second;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits));
    if (!key) throw std::runtime_error("cannot make test key");
    RsaKeyPair pair{encodeKey(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY), encodeKey(key, OSSL_KEYMGMT_SELECT_KEYPAIR)};
    EVP_PKEY_free(key);
    return pairs.emplace(bits, pair).first->second;
}

/// RSA-OAEP-SHA1 decryption of base64 ciphertext with a base64 RSAPrivateKey,
/// as the backend does it; nothing when it fails.
inline std::optional<Bytes> oaepDecrypt(const std::string& privateKey, const std::string& ciphertext) {
    const auto der = base64::decode(privateKey);
    const auto data = base64::decode(ciphertext);
    if (!der || !data) return std::nullopt;
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr,
                                      nullptr),
        &OSSL_DECODER_CTX_free);
    const unsigned char* cursor = der->data();
    std::size_t left = der->size();
    if (!decoder || OSSL_DECODER_from_data(decoder.get(), &cursor, &left) != 1) return std::nullopt;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, raw, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    std::size_t length = 0;
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), "SHA1", nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), "SHA1", nullptr) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data->data(), data->size()) != 1)
        return std::nullopt;
    Bytes out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, data->data(), data->size()) != 1) return std::nullopt;
    out.resize(length);
    return out;
}

/// AES-ECB/PKCS#7 encryption under a 16-, 24- or 32-byte key, as base64.
inline std::string aesEcbEncrypt(const Bytes& key, const Bytes& plaintext) {
    const char* name = key.size() == 16 ? "AES-128-ECB" : key.size() == 24 ? "AES-192-ECB" : "AES-256-ECB";
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                  &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes out(plaintext.size() + 16);
    int written = 0, last = 0;
    if (EVP_EncryptInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1)
        throw std::runtime_error("cannot encrypt test payload");
    out.resize(static_cast<std::size_t>(written + last));
    return base64::encode(out);
}

/// Raw SHA-256.
inline Bytes sha256(const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
    return Bytes(out, out + length);
}

}  // namespace tavrin::test
