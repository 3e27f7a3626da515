// The WebAuthn objects every authenticator family writes with.
#include "platform/shared/WebAuthnCrypto.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(WebAuthnCryptoTest, AuthenticatorDataLaysOutHashFlagsCounterAndCredential) {
    const auto plain = webauthn::authenticatorData("example.com", webauthn::kUserPresent, 0x01020304);
    ASSERT_EQ(plain.size(), 37u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32), webauthn::sha256(toBytes("example.com")));
    EXPECT_EQ(plain[32], webauthn::kUserPresent);
    EXPECT_EQ(Bytes(plain.begin() + 33, plain.end()), (Bytes{1, 2, 3, 4}));

    // An attested credential adds the AT flag, a zero AAGUID, the id's length and the key.
    const Bytes id(300, 0xAB), key{0xA1, 0x01, 0x02};
    const auto attested = webauthn::authenticatorData(
        "example.com", webauthn::kUserPresent | webauthn::kUserVerified, 0, webauthn::AttestedCredential{id, key});
    ASSERT_EQ(attested.size(), 37u + 16 + 2 + id.size() + key.size());
    EXPECT_EQ(attested[32], webauthn::kUserPresent | webauthn::kUserVerified | webauthn::kAttestedCredentialData);
    EXPECT_EQ(Bytes(attested.begin() + 37, attested.begin() + 53), Bytes(16, 0));
    EXPECT_EQ(attested[53], 0x01);  // 300 = 0x012C
    EXPECT_EQ(attested[54], 0x2C);
    EXPECT_EQ(Bytes(attested.end() - 3, attested.end()), key);

    EXPECT_THROW(webauthn::authenticatorData("example.com", 0, 0, webauthn::AttestedCredential{Bytes(0x10000), key}),
                 std::runtime_error);
}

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
