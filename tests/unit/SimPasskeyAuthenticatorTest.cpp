/*
 * Drives the simulated passkey authenticator through whole registration and assertion runs and
 * checks what it reports down to the byte. Each run gives performRequests one Recorder that acts
 * as both delegate and presentation-context provider. Results arrive only after the device's main
 * loop runs, and each run must report exactly one outcome and ask for one anchor. Attestation
 * objects and public keys are parsed with libcbor through small helpers, and authenticator data is
 * read by the WebAuthn layout: RP ID hash, flags, counter, AAGUID, credential ID length,
 * credential ID, then the COSE key. Credentials are kept in the app's data folder, so a new
 * instance over the same folder is how the tests restart it.
 */
#include "core/Base64.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"
#include "support/TestSupport.hpp"

#include <boost/json.hpp>
#include <cbor.h>

#include <gtest/gtest.h>

#include <fstream>

namespace tavrin {
namespace {

using sim::SimPasskeyAuthenticator;
using Kind = SimPasskeyAuthenticator::Kind;

/// Records what one run reports.
struct Recorder final : platform::AuthorizationControllerDelegate,
                        platform::AuthorizationPresentationContextProviding {
    // Every successful result, in the order reported; run expects one entry here or in errors,
    // never both.
    std::vector<platform::AuthorizationCredential> credentials;
    std::vector<Error> errors;
    // Counts presentationAnchor calls; run expects exactly one per performRequests.
    int anchorsAsked = 0;
    void didCompleteWithAuthorization(const platform::AuthorizationCredential& c) override { credentials.push_back(c); }
    void didCompleteWithError(const Error& e) override { errors.push_back(e); }
    platform::PresentationAnchor presentationAnchor() override {
        ++anchorsAsked;
        return {};
    }
};

// Deleter for libcbor items: cbor_decref takes the pointer's address, drops one reference and
// frees the item when none remain.
struct CborFree {
    void operator()(cbor_item_t* p) const { cbor_decref(&p); }
};
using Cbor = std::unique_ptr<cbor_item_t, CborFree>;

// Parses one CBOR item from the whole buffer. A parse error is only an EXPECT failure and yields a
// null item, so callers ASSERT that the result is non-null before using it.
Cbor load(const Bytes& bytes) {
    cbor_load_result result{};
    Cbor item(cbor_load(bytes.data(), bytes.size(), &result));
    EXPECT_EQ(result.error.code, CBOR_ERR_NONE);
    return item;
}

/// The value under a text key (or an integer key) of a CBOR map.
cbor_item_t* entry(cbor_item_t* map, const std::string& textKey, std::optional<std::int64_t> intKey = {}) {
    // Scans the pairs in order and returns the first match. With intKey set, text keys are skipped
    // and textKey is ignored, which is why callers pass an empty string for integer labels.
    auto* pairs = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i) {
        auto* key = pairs[i].key;
        if (!intKey && cbor_isa_string(key) &&
            std::string(reinterpret_cast<const char*>(cbor_string_handle(key)), cbor_string_length(key)) == textKey)
            return pairs[i].value;
        if (intKey && cbor_is_int(key)) {
            const auto v = static_cast<std::int64_t>(cbor_get_int(key));
            // libcbor stores a negative integer n as -1 - n, so the raw value is mapped back:
            // label -2 is stored as 1, and -1 - 1 gives -2.
            if ((cbor_isa_negint(key) ? -1 - v : v) == *intKey) return pairs[i].value;
        }
    }
    return nullptr;
}

// Same mapping as in entry: a negint with raw value 6 reads as -7.
std::int64_t intValue(cbor_item_t* item) {
    const auto v = static_cast<std::int64_t>(cbor_get_int(item));
    return cbor_isa_negint(item) ? -1 - v : v;
}

Bytes byteString(cbor_item_t* item) {
    return Bytes(cbor_bytestring_handle(item), cbor_bytestring_handle(item) + cbor_bytestring_length(item));
}

// Sign counter as a big-endian 32-bit value from the four bytes after the 32-byte RP ID hash and
// the flags byte; bytes 0, 0, 0, 2 give 2.
std::uint32_t counterOf(const Bytes& authData) {
    return (std::uint32_t(authData[33]) << 24) | (std::uint32_t(authData[34]) << 16) |
           (std::uint32_t(authData[35]) << 8) | authData[36];
}

class SimPasskeyAuthenticatorTest : public test::SimDeviceTest {
protected:
    // Every instance is built over the same data directory, so a later make() reads what an
    // earlier instance saved.
    std::shared_ptr<SimPasskeyAuthenticator> make() {
        return std::make_shared<SimPasskeyAuthenticator>(device.mainLoop, device.appBundle->dataDirectory());
    }

    // Returns both a platform and a security-key registration request with the same 32-byte
    // challenge of 0x33; the script's answeringKind decides which of the two is answered. algs
    // applies only to the security key.
    static std::vector<platform::AuthorizationRequest> registrationRequests(std::vector<std::int64_t> algs,
                                                                            const std::string& rp = "example.com") {
        const Bytes challenge(32, 0x33);
        platform::SecurityKeyRegistrationRequest key{rp, challenge, "alice", "alice", toBytes("uid"), std::move(algs)};
        return {platform::PlatformRegistrationRequest{rp, challenge, "alice", toBytes("uid")}, key};
    }
    static std::vector<platform::AuthorizationRequest> assertionRequests(std::vector<Bytes> allow = {},
                                                                         const std::string& rp = "example.com") {
        // Both assertion requests share the 32-byte 0x44 challenge and the same allow list; the
        // security-key entries add a USB transport.
        platform::PlatformAssertionRequest p{rp, Bytes(32, 0x44), {}};
        platform::SecurityKeyAssertionRequest s{rp, Bytes(32, 0x44), {}};
        for (const auto& id : allow) {
            p.allowedCredentials.push_back({id});
            s.allowedCredentials.push_back({id, {platform::SecurityKeyTransport::usb}});
        }
        return {p, s};
    }

    std::shared_ptr<Recorder> run(SimPasskeyAuthenticator& authenticator,
                                  std::vector<platform::AuthorizationRequest> requests) {
        auto recorder = std::make_shared<Recorder>();
        authenticator.performRequests(std::move(requests), recorder, recorder);
        // Outcomes must be delivered through the main loop, never from inside performRequests.
        EXPECT_TRUE(recorder->credentials.empty() && recorder->errors.empty()) << "reported inside the call";
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(recorder->credentials.size() + recorder->errors.size(), 1u);
        EXPECT_EQ(recorder->anchorsAsked, 1);
        return recorder;
    }
};

template <class... T>
struct Overloaded : T... {
    using T::operator()...;
};

/// credentialID, client data and attestation object of a registration.
std::tuple<Bytes, Bytes, Bytes> registrationParts(const platform::AuthorizationCredential& c) {
    // The fallback lambda gives empty parts for any non-registration credential, so a wrong kind
    // fails the length checks instead of throwing.
    return std::visit(
        Overloaded{
            [](const platform::PlatformCredentialRegistration& r) {
                return std::tuple{r.credentialID, r.rawClientDataJSON, r.rawAttestationObject.value_or(Bytes{})};
            },
            [](const platform::SecurityKeyCredentialRegistration& r) {
                return std::tuple{r.credentialID, r.rawClientDataJSON, r.rawAttestationObject.value_or(Bytes{})};
            },
            [](const auto&) { return std::tuple{Bytes{}, Bytes{}, Bytes{}}; }},
        c);
}

TEST_F(SimPasskeyAuthenticatorTest, RegistrationMakesANoneAttestationWithTheRequestedKey) {
    struct Case {
        Kind kind;
        std::vector<std::int64_t> algs;
        std::int64_t alg;
    };
    // The security key uses the first algorithm in request order that it supports, and ES256 when
    // the list is empty: for {-8, -257}, -8 is skipped and -257 is chosen. The platform kind
    // ignores the list.
    const Case cases[] = {
        {Kind::platform, {-257}, -7},  // passkeys of the device are always ES256
        {Kind::securityKey, {}, -7},
        {Kind::securityKey, {-7, -257}, -7},
        {Kind::securityKey, {-8, -257}, -257},
        {Kind::securityKey, {-257, -7}, -257},
    };
    auto authenticator = make();
    for (const auto& c : cases) {
        authenticator->setScript({.answeringKind = c.kind});
        const auto recorder = run(*authenticator, registrationRequests(c.algs));
        ASSERT_EQ(recorder->credentials.size(), 1u);
        const auto& credential = recorder->credentials[0];
        EXPECT_EQ(c.kind == Kind::platform,
                  std::holds_alternative<platform::PlatformCredentialRegistration>(credential));
        const auto [id, clientData, attestation] = registrationParts(credential);
        EXPECT_EQ(id.size(), 32u);

        const auto client = boost::json::parse(toString(clientData)).as_object();
        EXPECT_EQ(client.at("type"), "webauthn.create");
        EXPECT_EQ(client.at("challenge"), base64::encodeUrl(Bytes(32, 0x33)).c_str());
        EXPECT_EQ(client.at("origin"), "https://example.com");

        const auto object = load(attestation);
        ASSERT_TRUE(object && cbor_isa_map(object.get()));
        auto* fmt = entry(object.get(), "fmt");
        ASSERT_TRUE(fmt && cbor_isa_string(fmt));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cbor_string_handle(fmt)), cbor_string_length(fmt)),
                  "none");
        auto* statement = entry(object.get(), "attStmt");
        ASSERT_TRUE(statement && cbor_isa_map(statement));
        EXPECT_EQ(cbor_map_size(statement), 0u);
        const auto authData = byteString(entry(object.get(), "authData"));

        // 55 bytes cover the fixed part: 32 hash, 1 flags, 4 counter, 16 AAGUID and 2 length
        // bytes; the credential ID starts at offset 55.
        ASSERT_GT(authData.size(), 55u);
        EXPECT_EQ(Bytes(authData.begin(), authData.begin() + 32), webauthn::sha256(toBytes("example.com")));
        // 0x45 is the user-present bit 0x01, user-verified 0x04 and attested-data 0x40.
        EXPECT_EQ(authData[32], 0x45) << "UP, UV and AT";
        EXPECT_EQ(counterOf(authData), 0u);
        EXPECT_EQ(Bytes(authData.begin() + 37, authData.begin() + 53), Bytes(16, 0)) << "AAGUID";
        EXPECT_EQ((authData[53] << 8) | authData[54], 32);
        EXPECT_EQ(Bytes(authData.begin() + 55, authData.begin() + 87), id);
        // The COSE key runs to the end of authData, so the test expects no extensions after it.
        const auto key = load(Bytes(authData.begin() + 87, authData.end()));
        ASSERT_TRUE(key && cbor_isa_map(key.get()));
        EXPECT_EQ(intValue(entry(key.get(), "", 3)), c.alg);
        // COSE key type 2 is an elliptic-curve key and 3 is RSA; EC keys carry 32-byte x (-2) and
        // y (-3) coordinates, RSA keys a 256-byte modulus (-1).
        EXPECT_EQ(intValue(entry(key.get(), "", 1)), c.alg == -7 ? 2 : 3);
        if (c.alg == -7) {
            EXPECT_EQ(cbor_bytestring_length(entry(key.get(), "", -2)), 32u);
            EXPECT_EQ(cbor_bytestring_length(entry(key.get(), "", -3)), 32u);
        } else {
            EXPECT_EQ(cbor_bytestring_length(entry(key.get(), "", -1)), 256u);
        }
        EXPECT_EQ(authenticator->credentials().back().algorithm, c.alg);
    }
}

TEST_F(SimPasskeyAuthenticatorTest, AssertionsCountAndSurviveARestart) {
    auto first = make();
    // The first instance is scripted with another origin; the restarted one has no script, so its
    // client data carries the default origin.
    first->setScript({.origin = std::string("https://login.example.com")});
    run(*first, registrationRequests({}));
    const auto stored = first->credentials().at(0);

    auto restarted = make();  // the same data folder, a new process
    ASSERT_EQ(restarted->credentials().size(), 1u);
    EXPECT_EQ(restarted->credentials()[0].credentialId, stored.credentialId);

    for (std::uint32_t expected : {1u, 2u}) {
        const auto recorder = run(*restarted, assertionRequests({stored.credentialId}));
        ASSERT_EQ(recorder->credentials.size(), 1u);
        const auto& a = std::get<platform::PlatformCredentialAssertion>(recorder->credentials[0]);
        EXPECT_EQ(a.credentialID, stored.credentialId);
        EXPECT_EQ(a.userID, toBytes("uid"));
        // 37 bytes is the header alone: no attested credential data in an assertion.
        ASSERT_EQ(a.rawAuthenticatorData.size(), 37u);
        EXPECT_EQ(a.rawAuthenticatorData[32], 0x05) << "UP and UV";
        // The counter rises by one per assertion and survives the restart: 1, then 2.
        EXPECT_EQ(counterOf(a.rawAuthenticatorData), expected);
        const auto client = boost::json::parse(toString(a.rawClientDataJSON)).as_object();
        EXPECT_EQ(client.at("type"), "webauthn.get");
        EXPECT_EQ(client.at("origin"), "https://example.com");
        EXPECT_FALSE(a.signature.empty());
    }
    // A third instance reads the count of 2 back from disk, so each assertion saves the new count.
    EXPECT_EQ(make()->credentials().at(0).signCount, 2u);

    const auto file = device.appBundle->dataDirectory() / "SimPasskeys" / "credentials.json";
    const auto perms = std::filesystem::status(file).permissions();
    // The credentials file must give no permission bits to group or others.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(SimPasskeyAuthenticatorTest, ScriptedOriginGoesIntoClientData) {
    auto authenticator = make();
    authenticator->setScript({.origin = std::string("https://login.example.com")});
    const auto recorder = run(*authenticator, registrationRequests({}));
    const auto [id, clientData, attestation] = registrationParts(recorder->credentials.at(0));
    EXPECT_EQ(boost::json::parse(toString(clientData)).at("origin"), "https://login.example.com");
}

TEST_F(SimPasskeyAuthenticatorTest, FailuresReportOneErrorWithADescription) {
    auto authenticator = make();
    run(*authenticator, registrationRequests({}));  // a passkey of the device for example.com
    const auto storedId = authenticator->credentials().at(0).credentialId;
    struct Case {
        std::string name;
        SimPasskeyAuthenticator::Script script;
        std::vector<platform::AuthorizationRequest> requests;
        std::int64_t code;
    };
    // One authenticator serves all cases, with the script replaced each time. The code is checked,
    // but the text only for being present.
    const Case cases[] = {
        {"user cancels", {.userAction = SimPasskeyAuthenticator::UserAction::cancel}, registrationRequests({}), 1001},
        {"no algorithm the key knows", {.answeringKind = Kind::securityKey}, registrationRequests({-8}), 1004},
        {"other relying party", {}, assertionRequests({}, "other.example"), 1004},
        {"credential not allowed", {}, assertionRequests({{1, 2, 3}}), 1004},
        {"security key holds none", {.answeringKind = Kind::securityKey}, assertionRequests({storedId}), 1004},
        {"kind not offered", {.answeringKind = Kind::securityKey},
         {platform::PlatformAssertionRequest{"example.com", {1}, {}}}, 1003},
    };
    for (const auto& c : cases) {
        authenticator->setScript(c.script);
        const auto recorder = run(*authenticator, c.requests);
        ASSERT_EQ(recorder->errors.size(), 1u) << c.name;
        EXPECT_EQ(recorder->errors[0].code(), c.code) << c.name;
        EXPECT_TRUE(recorder->errors[0].localizedDescription().has_value()) << c.name;
    }
    // None of the failing runs stored a credential; only the first registration remains.
    EXPECT_EQ(authenticator->credentials().size(), 1u);
}

TEST_F(SimPasskeyAuthenticatorTest, UnreadableStoreStartsEmpty) {
    const auto folder = device.appBundle->dataDirectory() / "SimPasskeys";
    std::filesystem::create_directories(folder);
    // An unparsable file, an object instead of an array, and an array holding a bare number, an
    // entry with only rpId and a fully shaped entry whose credentialId is "!!": each must load as
    // an empty list.
    for (const char* content : {"not json", "{}", R"([1,{"rpId":"x"},{"rpId":"x","kind":"platform",)"
                                                  R"("credentialId":"!!","userHandle":"","userName":"",)"
                                                  R"("privateKey":"","alg":-7,"signCount":0}])"}) {
        std::ofstream(folder / "credentials.json") << content;
        EXPECT_TRUE(make()->credentials().empty()) << content;
    }
    auto authenticator = make();
    run(*authenticator, registrationRequests({}));
    // Registering after an unreadable load writes a store that the next instance can read.
    EXPECT_EQ(make()->credentials().size(), 1u) << "a new credential replaces the unreadable store";
}

}  // namespace
}  // namespace tavrin
