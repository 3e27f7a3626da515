/*
 * These tests check the silent binding service against what a backend would compute by itself.
 * Registration encrypts the base64 SHA-256 hash of the vendor identifier under the caller's RSA
 * public key. Verification hashes the decoded challenge followed by that hash's raw digest. The
 * fixture puts a fixed vendor identifier on the simulated device, and registerWith and verifyWith
 * require each call to answer exactly once before returning. The failure cases check that a failed
 * answer keeps the same JSON keys, empty results and the device info, with a message naming the
 * first check that failed.
 */
#include "EncryptTestKeys.hpp"

#include "core/Base64.hpp"
#include "core/Json.hpp"
#include "interface/JsHandler.hpp"
#include "service/SilentBindingService.hpp"

#include "support/JsonKeys.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tavrin {
namespace {

namespace json = boost::json;

// The identifier is in upper case, and its exact bytes are what gets hashed.
constexpr const char* kVendorId = "5A1C2F4E-8B3D-4E6A-9C7B-0D1E2F3A4B5C";

// What the backend computes from the identifier on its own.
std::string bindingHashOf(const std::string& id) { return base64::encode(test::sha256(toBytes(id))); }

using test::keysOf;

class SilentBindingServiceTest : public test::SimDeviceTest {
protected:
    SilentBindingServiceTest() {
        device.deviceFacts->set({.identifierForVendor = kVendorId});
    }

    // Each operation must answer exactly once, before it returns.
    RegisterSilentBindingModel registerWith(const json::value& data) {
        std::vector<RegisterSilentBindingModel> answers;
        service.registerBinding(data, [&](const RegisterSilentBindingModel& m) { answers.push_back(m); });
        EXPECT_EQ(answers.size(), 1u);
        return answers.at(0);
    }
    VerifySilentBindingModel verifyWith(const json::value& data) {
        std::vector<VerifySilentBindingModel> answers;
        service.verify(data, [&](const VerifySilentBindingModel& m) { answers.push_back(m); });
        EXPECT_EQ(answers.size(), 1u);
        return answers.at(0);
    }

    SilentBindingService service;
    const test::RsaKeyPair& keys = test::rsaKeyPair();
};

TEST_F(SilentBindingServiceTest, BackendDecryptsTheHashOfTheVendorIdentifier) {
    // The extra key is ignored and does not make the request fail.
    const auto first = registerWith(json::object{{"remotePublicKey", keys.publicKey}, {"ignored", 1}});
    const auto second = registerWith(json::object{{"remotePublicKey", keys.publicKey}});

    const auto object = parseJson(*first.jsonString())->as_object();
    // keysOf keeps the keys' order, so this fixes both which JSON fields appear and their order.
    EXPECT_EQ(keysOf(object), (std::vector<std::string>{"success", "message", "encryptedDeviceId", "device"}));
    EXPECT_EQ(object.at("success"), true);
    EXPECT_EQ(object.at("message"), "");
    EXPECT_EQ(first.device, JsHandler().getDeviceInfo());

    const std::string expected = bindingHashOf(kVendorId);
    // A 32-byte SHA-256 digest is 44 base64 characters long, including one "=" of padding.
    ASSERT_EQ(expected.size(), 44u);
    EXPECT_NE(expected, bindingHashOf("5a1c2f4e-8b3d-4e6a-9c7b-0d1e2f3a4b5c")) << "the upper-case text is hashed";
    // The two ciphertexts differ, yet both decrypt to the same expected hash.
    EXPECT_NE(first.encryptedDeviceID, second.encryptedDeviceID) << "OAEP is randomised";
    for (const auto& answer : {first, second})
        EXPECT_EQ(test::oaepDecrypt(keys.privateKey, *answer.encryptedDeviceID), toBytes(expected));
}

TEST_F(SilentBindingServiceTest, VerificationMatchesWhatTheBackendComputes) {
    const Bytes challenge = toBytes("fresh challenge from the backend");
    const auto answer = verifyWith(json::object{{"challenge", base64::encode(challenge)}});

    const auto object = parseJson(*answer.jsonString())->as_object();
    EXPECT_EQ(keysOf(object),
              (std::vector<std::string>{"success", "message", "challengeHash", "keyHashFirst6", "device"}));
    EXPECT_EQ(answer.success, true);
    EXPECT_EQ(answer.message, "");

    // The backend holds the binding hash from the registration.
    const Bytes digest = *base64::decode(bindingHashOf(kVendorId));
    // challengeHash is the base64 of SHA-256 over the challenge bytes followed by the 32 digest
    // bytes. keyHashFirst6 is the base64 of the digest's first 6 bytes, which is 8 characters.
    Bytes salted = challenge;
    salted.insert(salted.end(), digest.begin(), digest.end());
    EXPECT_EQ(answer.challengeHash, base64::encode(test::sha256(salted)));
    EXPECT_EQ(answer.keyHashFirst6, base64::encode(Bytes(digest.begin(), digest.begin() + 6)));

    // The same challenge yields an identical answer. A new challenge changes only challengeHash.
    const auto again = verifyWith(json::object{{"challenge", base64::encode(challenge)}});
    EXPECT_EQ(again, answer);
    const auto other = verifyWith(json::object{{"challenge", base64::encode(toBytes("another one"))}});
    EXPECT_NE(other.challengeHash, answer.challengeHash);
    EXPECT_EQ(other.keyHashFirst6, answer.keyHashFirst6);
}

TEST_F(SilentBindingServiceTest, RegistrationFailuresKeepTheAnswerShape) {
    struct Case {
        const char* name;
        json::value data;
        bool hasVendorId;
        std::string message;
    };
    // The checks run in this order: the arguments' shape, then the key's type, then the binding
    // id, then encryption. Each message names the first check that fails, so an empty object with
    // no vendor identifier still reports the key.
    const Case cases[] = {
        {"posted text", "remotePublicKey", true, "Invalid request: the arguments must be an object"},
        {"posted list", json::array{json::object{{"remotePublicKey", keys.publicKey}}}, true,
         "Invalid request: the arguments must be an object"},
        {"posted null", nullptr, true, "Invalid request: the arguments must be an object"},
        {"key missing", json::object{{"publicKey", keys.publicKey}}, true,
         "Invalid request: remotePublicKey must be a string"},
        {"key null", json::object{{"remotePublicKey", nullptr}}, true,
         "Invalid request: remotePublicKey must be a string"},
        {"key a number", json::object{{"remotePublicKey", 5}}, true,
         "Invalid request: remotePublicKey must be a string"},
        {"arguments are checked before the binding id", json::object{}, false,
         "Invalid request: remotePublicKey must be a string"},
        {"no vendor identifier", json::object{{"remotePublicKey", keys.publicKey}}, false,
         "Unable to generate binding ID"},
        {"key not base64", json::object{{"remotePublicKey", keys.publicKey + "\n"}}, true,
         "Unable to encrypt binding ID"},
        {"key refused", json::object{{"remotePublicKey", test::rsaKeyPair(1024).publicKey}}, true,
         "Unable to encrypt binding ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vendor identifier is set again for each case, so a missing one does not carry into
        // the next case.
        device.deviceFacts->set({.identifierForVendor = c.hasVendorId ? std::optional<std::string>(kVendorId)
                                                                       : std::nullopt});
        const auto answer = registerWith(c.data);
        EXPECT_EQ(answer.success, false);
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.encryptedDeviceID, "");
        EXPECT_EQ(answer.device, JsHandler().getDeviceInfo());
        // A failed answer still has four keys, like a successful registration.
        EXPECT_EQ(keysOf(parseJson(*answer.jsonString())->as_object()).size(), 4u);
    }
}

TEST_F(SilentBindingServiceTest, VerificationFailuresKeepTheAnswerShape) {
    const std::string padded = base64::encode(toBytes("challenge!"));  // "Y2hhbGxlbmdlIQ=="
    struct Case {
        const char* name;
        json::value data;
        bool hasVendorId;
        std::string message;
    };
    // Verification checks the challenge's type first, then the binding id, and decodes the
    // challenge only after both.
    const Case cases[] = {
        {"posted number", 12, true, "Invalid request: the arguments must be an object"},
        {"challenge missing", json::object{}, true, "Invalid request: challenge must be a string"},
        {"challenge null", json::object{{"challenge", nullptr}}, true, "Invalid request: challenge must be a string"},
        {"challenge an object", json::object{{"challenge", json::object{}}}, true,
         "Invalid request: challenge must be a string"},
        {"no vendor identifier", json::object{{"challenge", padded}}, false, "Unable to generate binding ID"},
        {"binding id is checked before the challenge", json::object{{"challenge", "%%%"}}, false,
         "Unable to generate binding ID"},
        {"challenge without padding", json::object{{"challenge", padded.substr(0, padded.size() - 2)}}, true,
         "Failed to convert base64 encoded string to Data"},
        {"challenge with a line break", json::object{{"challenge", padded.substr(0, 4) + "\n" + padded.substr(4)}},
         true, "Failed to convert base64 encoded string to Data"},
        {"url-safe challenge", json::object{{"challenge", "ab-_"}}, true,
         "Failed to convert base64 encoded string to Data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.deviceFacts->set({.identifierForVendor = c.hasVendorId ? std::optional<std::string>(kVendorId)
                                                                       : std::nullopt});
        const auto answer = verifyWith(c.data);
        EXPECT_EQ(answer.success, false);
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.challengeHash, "");
        EXPECT_EQ(answer.keyHashFirst6, "");
        EXPECT_EQ(answer.device, JsHandler().getDeviceInfo());
        // A failed verification still has five keys, like a successful one.
        EXPECT_EQ(keysOf(parseJson(*answer.jsonString())->as_object()).size(), 5u);
    }
}

}  // namespace
}  // namespace tavrin
