/*
 * Tests EncryptService against results made outside it: SHA-256 and SHA-512 digests as base64,
 * AES-ECB decryption of base64 push payloads under base64 keys, and RSA-OAEP-SHA1 encryption and
 * decryption with base64 PKCS #1 keys. Keys and reference ciphertexts come from the OpenSSL
 * helpers in EncryptTestKeys.hpp, which the service does not use. Each failure case checks the
 * empty result and, through LogCapture, either the console line the service prints or that it
 * prints none.
 */
#include "EncryptTestKeys.hpp"

#include "core/Base64.hpp"
#include "service/EncryptService.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <openssl/encoder.h>

namespace tavrin {
namespace {

using test::LogCapture;

// Byte i is seed + 7*i cut to its low eight bits, so seed 1 gives 1, 8, 15, 22 and wraps past 255
// from i = 37.
Bytes patternBytes(std::size_t n, std::uint8_t seed = 1) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// Only trailing '=' go, so a 16-byte key's 24-character text becomes 22 characters while a 24-byte
// key's 32-character text is unchanged.
std::string stripPadding(std::string text) {
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// ---------------------------------------------------------------- digests

struct DigestCase {
    std::string input;
    std::string sha256;
    // Six bytes encode to exactly eight base64 characters with no padding, so this is the first
    // eight characters of the full SHA-256 text.
    std::string first6;
    std::string sha512;
};

TEST(EncryptServiceDigests, MatchPublishedVectors) {
    // Values from FIPS 180-4 examples, cross-checked with `openssl dgst`.
    const DigestCase cases[] = {
        {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", "47DEQpj8",
         "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
        {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", "ungWv48B",
         "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
    };
    EncryptService service;
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        EXPECT_EQ(service.toSha256Hash(toBytes(c.input)), c.sha256);
        EXPECT_EQ(service.toSha256HashFirst6(toBytes(c.input)), c.first6);
        EXPECT_EQ(service.toSha512(toBytes(c.input)), c.sha512);
    }
}

TEST(EncryptServiceDigests, CombinedHashesDataThenSaltInOnePass) {
    EncryptService service;
    // The digest covers data followed by salt, so swapping the arguments changes it, an empty salt
    // gives the plain digest, and two empty inputs still yield the 44 characters of a 32-byte
    // digest.
    EXPECT_EQ(service.toSha256HashCombined(toBytes("abc"), toBytes("salt")),
              "Fps6Kwl36+4usf05LGqkcKMoHUOf8y8guupzCdf0Duw=");  // SHA-256("abcsalt")
    EXPECT_NE(service.toSha256HashCombined(toBytes("salt"), toBytes("abc")),
              service.toSha256HashCombined(toBytes("abc"), toBytes("salt")));
    EXPECT_EQ(service.toSha256HashCombined(toBytes("abc"), {}), service.toSha256Hash(toBytes("abc")));
    EXPECT_EQ(service.toSha256HashCombined({}, {}).size(), 44u);
}

// ---------------------------------------------------------------- AES payloads

TEST(EncryptServiceAes, DecryptsEveryKeySizeWithOrWithoutKeyPadding) {
    // The escaped slashes and the two-byte é check that the decrypted bytes come back verbatim as
    // UTF-8 text.
    const std::string plaintext = R"({"action":"https:\/\/verify.example\/flow","socket":{"url":"u","requestId":"r"}} é)";
    for (const std::size_t keySize : {16u, 24u, 32u}) {
        const Bytes key = patternBytes(keySize, static_cast<std::uint8_t>(keySize));
        const std::string data = test::aesEcbEncrypt(key, toBytes(plaintext));
        const std::string padded = base64::encode(key);
        // Key text is accepted with its '=' padding removed; for a 32-byte key that is 43
        // characters instead of 44.
        for (const auto& keyText : {padded, stripPadding(padded)}) {
            SCOPED_TRACE(std::to_string(keySize) + "-byte key as \"" + keyText + "\"");
            LogCapture log;
            EXPECT_EQ(EncryptService().decryptPushWithAes(keyText, data), plaintext);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(EncryptServiceAes, RefusesBadInputWithTheRightConsoleLine) {
    const Bytes key = patternBytes(16);
    const std::string keyText = base64::encode(key);
    const std::string data = test::aesEcbEncrypt(key, toBytes("a payload that spans two blocks"));
    // 0xFF and 0xFE never occur in UTF-8, so this decrypts cleanly but cannot become a string.
    const std::string notUtf8 = test::aesEcbEncrypt(key, Bytes{0x7B, 0xFF, 0xFE, 0x7D});
    const std::string otherKey = base64::encode(patternBytes(16, 99));
    // Dropping one byte leaves a ciphertext that is not a whole number of 16-byte blocks.
    Bytes truncated = *base64::decode(data);
    truncated.pop_back();

    struct Case {
        const char* name;
        std::string key;
        std::string data;
        std::string line;  // the start of the one console line, or "" for none
    };
    const std::string failed = "Decryption failed: ";
    const std::string notBase64Key = failed + "Error Domain=EncryptService Code=5 \"the encryption key is not base64";
    // Base64 faults in the key print the Code=5 line, and 21 characters is a length no base64 text
    // has. The ciphertext tolerates a line break or missing padding and then fails without a line.
    // An empty or 20-byte key decodes but cannot key AES, and a wrong key fails the padding check.
    const Case cases[] = {
        {"key text of length 4k+1", keyText.substr(0, 21), data, notBase64Key},
        {"key text with a line break", keyText.substr(0, 10) + "\n" + keyText.substr(10), data, notBase64Key},
        {"empty key decodes to no bytes", "", data, failed},
        {"20-byte key", base64::encode(patternBytes(20)), data, failed},
        {"ciphertext without its padding", keyText, stripPadding(data), ""},
        {"ciphertext with a line break", keyText, data.substr(0, 8) + "\n" + data.substr(8), ""},
        {"ciphertext not a whole block", keyText, base64::encode(truncated), failed},
        {"empty ciphertext", keyText, "", failed},
        {"wrong key breaks the padding", otherKey, data, failed},
        {"plaintext that is not UTF-8", keyText, notUtf8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(EncryptService().decryptPushWithAes(c.key, c.data), std::nullopt);
        if (!c.line.empty()) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].rfind(c.line, 0), 0u) << log.lines()[0];
            // The line must not echo the key text; an empty key searches for "\x01" instead, since
            // find("") always matches at position 0.
            EXPECT_EQ(log.lines()[0].find(c.key.empty() ? "\x01" : c.key), std::string::npos) << "the key is a secret";
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// ---------------------------------------------------------------- RSA

TEST(EncryptServiceRsa, EncryptionIsOaepSha1ThatTheKeyHolderReads) {
    const auto& keys = test::rsaKeyPair();
    const Bytes plaintext = toBytes("challenge bytes");
    LogCapture log;
    const auto first = EncryptService().encryptWithRsa(keys.publicKey, base64::encode(plaintext));
    const auto second = EncryptService().encryptWithRsa(keys.publicKey, base64::encode(plaintext));
    ASSERT_TRUE(first && second);
    // A 2048-bit key yields 256 bytes of ciphertext, which base64 writes as 86 groups of four, 344
    // characters.
    EXPECT_EQ(first->size(), 344u);  // 256 bytes
    EXPECT_NE(*first, *second) << "OAEP must be randomised";
    EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *first), plaintext);
    EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *second), plaintext);
    // Each success prints one line, "result -> " followed by the returned ciphertext.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"result -> " + *first, "result -> " + *second}));
}

// OAEP with SHA-1 costs 2*20+2 = 42 bytes, so a 256-byte modulus carries at most 214 bytes and 215
// is refused.
TEST(EncryptServiceRsa, PlaintextLimitOfA2048BitKeyIs214Bytes) {
    const auto& keys = test::rsaKeyPair();
    LogCapture log;
    const auto fits = EncryptService().encryptWithRsa(keys.publicKey, base64::encode(patternBytes(214)));
    ASSERT_TRUE(fits);
    EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *fits), patternBytes(214));
    EXPECT_EQ(EncryptService().encryptWithRsa(keys.publicKey, base64::encode(patternBytes(215))), std::nullopt);
    // The first line is the success line of the 214-byte call, the second the error for 215 bytes.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].rfind("Error encrypting data: ", 0), 0u) << log.lines()[1];
}

TEST(EncryptServiceRsa, EmptyPlaintextAndLargerKeysWork) {
    const auto& big = test::rsaKeyPair(3072);
    // A 3072-bit key has a 384-byte modulus with room for 342 bytes, so 300 fits and the
    // ciphertext is 512 base64 characters.
    const auto encrypted = EncryptService().encryptWithRsa(big.publicKey, base64::encode(patternBytes(300)));
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 512u);  // 384 bytes
    EXPECT_EQ(test::oaepDecrypt(big.privateKey, *encrypted), patternBytes(300));

    const auto& keys = test::rsaKeyPair();
    // An empty challenge decodes to zero bytes, which still encrypts and decrypts back to nothing.
    const auto empty = EncryptService().encryptWithRsa(keys.publicKey, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *empty), Bytes{});
}

// Reads the base64 PKCS #1 public key into an EVP_PKEY and writes it back as SubjectPublicKeyInfo
// DER, giving a well-formed key in a structure the service must refuse.
std::string spkiOf(const std::string& pkcs1PublicKey) {
    const auto der = *base64::decode(pkcs1PublicKey);
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                              OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr, nullptr);
    const unsigned char* cursor = der.data();
    std::size_t left = der.size();
    OSSL_DECODER_from_data(decoder, &cursor, &left);
    OSSL_DECODER_CTX_free(decoder);
    OSSL_ENCODER_CTX* encoder =
        OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "DER", "SubjectPublicKeyInfo", nullptr);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    OSSL_ENCODER_to_data(encoder, &data, &length);
    Bytes spki(data, data + length);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(encoder);
    EVP_PKEY_free(key);
    return base64::encode(spki);
}

TEST(EncryptServiceRsa, EncryptionRefusesBadInputWithTheRightConsoleLine) {
    const auto& keys = test::rsaKeyPair();
    const std::string challenge = base64::encode(toBytes("hello"));
    Bytes trailing = *base64::decode(keys.publicKey);
    // One zero byte after a complete DER key, so trailing bytes must be refused.
    trailing.push_back(0);

    struct Case {
        const char* name;
        std::string key;
        std::string challenge;
        std::string linePrefix;
    };
    // The RSA path is stricter than the AES one: line breaks, missing padding and the URL-safe
    // alphabet are all base64 errors, printed as exactly "Invalid base64 input"; key errors, a
    // 1024-bit key included, start with "Error creating SecKey: ".
    const Case cases[] = {
        {"key with a line break", keys.publicKey.substr(0, 64) + "\n" + keys.publicKey.substr(64), challenge,
         "Invalid base64 input"},
        {"challenge with a line break", keys.publicKey, "aGVs\nbG8=", "Invalid base64 input"},
        {"challenge without padding", keys.publicKey, "aGVsbG8", "Invalid base64 input"},
        {"url-safe challenge", keys.publicKey, "-_-_", "Invalid base64 input"},
        {"key that is not DER", base64::encode(toBytes("not a key at all")), challenge, "Error creating SecKey: "},
        {"empty key", "", challenge, "Error creating SecKey: "},
        {"private key where a public one goes", keys.privateKey, challenge, "Error creating SecKey: "},
        {"SubjectPublicKeyInfo instead of PKCS #1", spkiOf(keys.publicKey), challenge, "Error creating SecKey: "},
        {"bytes after the key", base64::encode(trailing), challenge, "Error creating SecKey: "},
        {"1024-bit key", test::rsaKeyPair(1024).publicKey, challenge, "Error creating SecKey: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(EncryptService().encryptWithRsa(c.key, c.challenge), std::nullopt);
        ASSERT_EQ(log.lines().size(), 1u);
        if (c.linePrefix == "Invalid base64 input")
            EXPECT_EQ(log.lines()[0], c.linePrefix);
        else
            EXPECT_EQ(log.lines()[0].rfind(c.linePrefix, 0), 0u) << log.lines()[0];
    }
}

TEST(EncryptServiceRsa, DecryptionReadsOwnCiphertextAndReportsEachFailure) {
    const auto& keys = test::rsaKeyPair();
    // A separate 3072-bit pair, whose private key cannot read ciphertext made for the 2048-bit
    // one.
    const auto& otherKeys = test::rsaKeyPair(3072);
    const std::string text = "binding hash text ✓";
    const auto ciphertext = *EncryptService().encryptWithRsa(keys.publicKey, base64::encode(toBytes(text)));
    // 0xC3 starts a two-byte sequence but 0x28 is not a continuation byte, so decryption succeeds
    // and only the text conversion fails.
    const auto notUtf8 = *EncryptService().encryptWithRsa(keys.publicKey, base64::encode(Bytes{0xC3, 0x28}));

    {
        LogCapture log;
        EXPECT_EQ(EncryptService().decryptWithRsa(keys.privateKey, ciphertext), text);
        EXPECT_TRUE(log.lines().empty()) << "success prints nothing";
    }

    struct Case {
        const char* name;
        std::string key;
        std::string data;
        std::string linePrefix;
    };
    // "AAAA" overwrites the first three ciphertext bytes with zeros, which OAEP decryption
    // rejects.
    const Case cases[] = {
        {"ciphertext not base64", keys.privateKey, ciphertext + "\n", "Invalid base64 input"},
        {"key not base64", "@@@@", ciphertext, "Invalid base64 input"},
        {"public key where a private one goes", keys.publicKey, ciphertext, "Error creating SecKey: "},
        {"another key pair", otherKeys.privateKey, ciphertext, "Error decrypting data: "},
        {"tampered ciphertext", keys.privateKey, "AAAA" + ciphertext.substr(4), "Error decrypting data: "},
        {"plaintext that is not UTF-8", keys.privateKey, notUtf8, "Error converting decrypted data to string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(EncryptService().decryptWithRsa(c.key, c.data), std::nullopt);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind(c.linePrefix, 0), 0u) << log.lines()[0];
    }
}

}  // namespace
}  // namespace tavrin
