// The WebAuthn objects every authenticator family writes with.
#include "platform/shared/WebAuthnCrypto.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tavrin {
namespace {

TEST(WebAuthnCryptoTest, AuthenticatorDataLaysOutHashFlagsCounterAndCredential) {
    // Without a credential, the output is the 32-byte SHA-256 of the relying-party id, one flag
    // byte and the sign counter in four bytes: 32 + 1 + 4 = 37.
    const auto plain = webauthn::authenticatorData("example.com", webauthn::kUserPresent, 0x01020304);
    ASSERT_EQ(plain.size(), 37u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32), webauthn::sha256(toBytes("example.com")));
    EXPECT_EQ(plain[32], webauthn::kUserPresent);
    // The counter is written big-endian: 0x01020304 becomes bytes 1, 2, 3, 4.
    EXPECT_EQ(Bytes(plain.begin() + 33, plain.end()), (Bytes{1, 2, 3, 4}));

    // An attested credential adds the AT flag, a zero AAGUID, the id's length and the key.
    const Bytes id(300, 0xAB), key{0xA1, 0x01, 0x02};
    const auto attested = webauthn::authenticatorData(
        "example.com", webauthn::kUserPresent | webauthn::kUserVerified, 0, webauthn::AttestedCredential{id, key});
    // 37 bytes, plus 16 for the AAGUID, 2 for the id length, 300 for the id and 3 for the key,
    // gives 358 bytes.
    ASSERT_EQ(attested.size(), 37u + 16 + 2 + id.size() + key.size());
    // The caller passes only UP and UV; authenticatorData adds the attested-credential flag itself
    // when a credential is given.
    EXPECT_EQ(attested[32], webauthn::kUserPresent | webauthn::kUserVerified | webauthn::kAttestedCredentialData);
    EXPECT_EQ(Bytes(attested.begin() + 37, attested.begin() + 53), Bytes(16, 0));
    EXPECT_EQ(attested[53], 0x01);  // 300 = 0x012C
    EXPECT_EQ(attested[54], 0x2C);
    EXPECT_EQ(Bytes(attested.end() - 3, attested.end()), key);

    // The id length has only two bytes, so an id of 0x10000 bytes (65536) cannot be written and
    // throws runtime_error.
    EXPECT_THROW(webauthn::authenticatorData("example.com", 0, 0, webauthn::AttestedCredential{Bytes(0x10000), key}),
                 std::runtime_error);
}

// chooseAlgorithm walks the requested COSE identifiers in order and returns the first one it can
// make keys for. An empty request defaults to ES256, and a request with no usable entry gives
// nullopt. For example, {-257, -7} yields RS256 because -257 comes first.
TEST(WebAuthnCryptoTest, AlgorithmIsTheFirstRequestedThatIsMade) {
    struct Case {
        std::vector<std::int64_t> requested;
        std::optional<std::int64_t> chosen;
    };
    const Case cases[] = {
        {{}, webauthn::kES256},
        {{-257, -7}, webauthn::kRS256},
        {{-8, -7}, webauthn::kES256},
        {{-8, -35}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(webauthn::chooseAlgorithm(c.requested), c.chosen);
}

// Keys are made as PKCS#8 PrivateKeyInfo (read here with OpenSSL alone);
// a key in its type's own form (SEC1, PKCS#1), as earlier releases kept
// them, still gives the same public key and signs.
TEST(WebAuthnCryptoTest, KeysAreMadeAsPkcs8AndTheirTypesOwnFormStillServes) {
    using Info = std::unique_ptr<PKCS8_PRIV_KEY_INFO, void (*)(PKCS8_PRIV_KEY_INFO*)>;
    using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
    for (const auto algorithm : {webauthn::kES256, webauthn::kRS256}) {
        SCOPED_TRACE(algorithm);
        const auto made = webauthn::generatePrivateKey(algorithm);
        const unsigned char* p = made.data();
        // d2i advances p past the bytes it parsed; the next check requires p to stop exactly at
        // the end of the buffer.
        Info info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(made.size())), PKCS8_PRIV_KEY_INFO_free);
        ASSERT_TRUE(info);
        EXPECT_EQ(p, made.data() + made.size()) << "nothing after the PrivateKeyInfo";
        Key key(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
        ASSERT_TRUE(key);
        // The key type must match the algorithm: EC for ES256, RSA for RS256.
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), algorithm == webauthn::kES256 ? EVP_PKEY_EC : EVP_PKEY_RSA);

        unsigned char* der = nullptr;
        // i2d_PrivateKey allocates der and writes the key in its type's own DER; the buffer must
        // be released with OPENSSL_free.
        const int length = i2d_PrivateKey(key.get(), &der);
        ASSERT_GT(length, 0);
        const Bytes own(der, der + length);
        OPENSSL_free(der);
        ASSERT_NE(own, made) << "the type's own form differs from PKCS#8";
        // cosePublicKey must accept both encodings and derive the identical COSE key from each.
        EXPECT_EQ(webauthn::cosePublicKey(own, algorithm), webauthn::cosePublicKey(made, algorithm));

        // A signature with either form verifies with the one public key.
        const auto message = toBytes("signed");
        // The signature is made with the own-form key but verified with the key parsed from
        // PKCS#8, which shows both encodings hold the same private key.
        const auto signature = webauthn::sign(own, message);
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // SHA-256 is the digest for both ES256 and RS256, so one verify setup serves both loop
        // passes.
        ASSERT_EQ(EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
        EXPECT_EQ(EVP_DigestVerify(verify.get(), signature.data(), signature.size(), message.data(), message.size()), 1);
    }
}

// cborByteString accepts only input that is exactly one definite-length CBOR byte string. In the
// cases, 0x42 is major type 2 with length 2, so exactly three bytes must be present. 0x62 is a
// text string of the same length and 0x5F opens an indefinite byte string, and both are refused.
TEST(WebAuthnCryptoTest, CborByteStringTakesOneDefiniteByteStringAlone) {
    struct Case {
        const char* name;
        Bytes encoded;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"two bytes", {0x42, 0x01, 0x02}, Bytes{0x01, 0x02}},
        {"empty", {0x40}, Bytes{}},
        {"trailing byte", {0x42, 0x01, 0x02, 0x00}, std::nullopt},
        {"cut short", {0x42, 0x01}, std::nullopt},
        {"a text string", {0x62, 0x61, 0x62}, std::nullopt},
        {"indefinite", {0x5F, 0x41, 0x01, 0xFF}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webauthn::cborByteString(c.encoded), c.bytes);
    }
}

}  // namespace
}  // namespace tavrin
