// The passkey answers the page receives must satisfy a real relying party:
// @simplewebauthn/server verifies the "data" objects of "registerFido" and
// "signFido" answers made by the simulated authenticator.
#include "platform/shared/WebAuthnCrypto.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"
#include "support/RelyingParty.hpp"

namespace tavrin {
namespace {

namespace json = boost::json;
using sim::SimPasskeyAuthenticator;

// A simulated authenticator is installed as the platform's authenticator. A FidoService and a
// RelyingParty for "example.com", run on the main loop, make and verify the answers; the three
// helpers forward to rp.
class WebAuthnRelyingPartyTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        // The authenticator gets the main loop and the app bundle's data directory.
        authenticator = std::make_shared<SimPasskeyAuthenticator>(device.mainLoop, device.appBundle->dataDirectory());
        device.platform->authenticator = authenticator;
        installPlatform();
        service = std::make_unique<FidoService>();
        rp = std::make_unique<test::RelyingParty>(*service, *device.mainLoop, "example.com");
    }

    json::object registerAnswer(const Bytes& challenge, const Bytes& userId, const std::vector<std::string>& algs) {
        return rp->registerAnswer(challenge, userId, algs);
    }
    json::object signAnswer(const Bytes& challenge, const Bytes& credentialId) {
        return rp->signAnswer(challenge, credentialId);
    }
    json::value verify(const std::string& route, const json::value& response, const Bytes& challenge) {
        return rp->verify(route, response, challenge);
    }

    std::shared_ptr<SimPasskeyAuthenticator> authenticator;
    std::unique_ptr<FidoService> service;
    std::unique_ptr<test::RelyingParty> rp;
};

TEST_F(WebAuthnRelyingPartyTest, RegistrationAndSignInVerifyAndTamperingIsCaught) {
    struct Case {
        std::string name;
        SimPasskeyAuthenticator::Kind kind;
        std::vector<std::string> algs;
        const char* attachment;
    };
    // The algs are COSE identifiers as text: -7 is ES256 and -257 is RS256. A device passkey must
    // report "platform" and a security key "cross-platform".
    const Case cases[] = {
        {"passkey of the device", SimPasskeyAuthenticator::Kind::platform, {"-7", "-257"}, "platform"},
        {"security key, ES256", SimPasskeyAuthenticator::Kind::securityKey, {"-7"}, "cross-platform"},
        {"security key, RS256 only", SimPasskeyAuthenticator::Kind::securityKey, {"-257"}, "cross-platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selects which kind of authenticator answers the next ceremonies.
        authenticator->setScript({.answeringKind = c.kind});

        // Each ceremony gets a fresh 32-byte challenge, and verify is given the same challenge to
        // check it against.
        const auto regChallenge = webauthn::randomBytes(32);
        const auto registered = registerAnswer(regChallenge, toBytes("user-" + c.name), c.algs);
        ASSERT_EQ(registered.at("success"), true);
        EXPECT_EQ(registered.at("data").at("authenticatorAttachment"), c.attachment);
        const auto regResult = verify("/register", registered.at("data"), regChallenge);
        ASSERT_EQ(regResult.at("verified"), true) << json::serialize(regResult);

        // rawId is base64url text; decoding it yields the credential id that the sign-in requests.
        const auto credentialId = base64::decodeUrl(std::string(registered.at("data").at("rawId").as_string()));
        ASSERT_TRUE(credentialId);
        const auto signChallenge = webauthn::randomBytes(32);
        const auto signedIn = signAnswer(signChallenge, *credentialId);
        ASSERT_EQ(signedIn.at("success"), true);
        const auto authResult = verify("/authenticate", signedIn.at("data"), signChallenge);
        EXPECT_EQ(authResult.at("verified"), true) << json::serialize(authResult);
        // Each assertion carries the next counter value: 1 here, and 2 for the next one below.
        EXPECT_EQ(authResult.at("newCounter"), 1);

        // A fresh assertion with one bit of its signature flipped is refused
        // for the signature; the same assertion untouched then verifies.
        const auto nextChallenge = webauthn::randomBytes(32);
        const auto next = signAnswer(nextChallenge, *credentialId);
        // auto deduces a json::value, so tampered is a copy and next's data stays untouched for
        // the check after it.
        auto tampered = next.at("data");
        auto& signature = tampered.at("response").at("signature").as_string();
        auto bytes = base64::decodeUrl(std::string(signature));
        ASSERT_TRUE(bytes && !bytes->empty());
        // Flips the lowest bit of the signature's last byte, and the re-encoded text replaces the
        // signature inside tampered.
        bytes->back() ^= 0x01;
        signature = base64::encodeUrl(*bytes);
        const auto tamperedResult = verify("/authenticate", tampered, nextChallenge);
        EXPECT_EQ(tamperedResult.at("verified"), false);
        // No "error" key means the relying party parsed the assertion and refused it at the
        // signature check.
        EXPECT_FALSE(tamperedResult.as_object().contains("error"))
            << "refused for its signature, not for its shape: " << json::serialize(tamperedResult);
        const auto untouched = verify("/authenticate", next.at("data"), nextChallenge);
        EXPECT_EQ(untouched.at("verified"), true) << json::serialize(untouched);
        EXPECT_EQ(untouched.at("newCounter"), 2);

        // An assertion over another challenge is no answer to this one.
        const auto other = signAnswer(webauthn::randomBytes(32), *credentialId);
        // The assertion was made over a fresh random challenge, so verifying it against
        // nextChallenge fails.
        EXPECT_EQ(verify("/authenticate", other.at("data"), nextChallenge).at("verified"), false);
    }
}

TEST_F(WebAuthnRelyingPartyTest, CeremoniesTheRelyingPartyRuleAcceptsVerify) {
    struct Case {
        const char* name;
        RelyingPartyScope scope;
    };
    // The three accepted scopes are an id the host declares (matched here as "EXAMPLE.com" against
    // example.com), the page's own host, and a page on login.example.com with a port, whose parent
    // is example.com.
    const Case cases[] = {
        {"declared by the host", {.declaredIds = {"other.test", "EXAMPLE.com"}}},
        {"the page's own host", {.pageOrigin = "https://example.com"}},
        {"a parent of the page's host", {.pageOrigin = "https://login.example.com:8443"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scope is set before each registration, which is when the rule is applied.
        rp->scope = c.scope;
        const auto regChallenge = webauthn::randomBytes(32);
        const auto registered = registerAnswer(regChallenge, toBytes(std::string("user-") + c.name), {"-7"});
        ASSERT_EQ(registered.at("success"), true);
        // The relying party checks the client data's origin "https://<rpId>".
        EXPECT_EQ(verify("/register", registered.at("data"), regChallenge).at("verified"), true);

        const auto credentialId = base64::decodeUrl(std::string(registered.at("data").at("rawId").as_string()));
        ASSERT_TRUE(credentialId);
        const auto signChallenge = webauthn::randomBytes(32);
        const auto signedIn = signAnswer(signChallenge, *credentialId);
        ASSERT_EQ(signedIn.at("success"), true);
        EXPECT_EQ(verify("/authenticate", signedIn.at("data"), signChallenge).at("verified"), true);
    }
    // A page of another site gets no credential to present.
    rp->scope = {.pageOrigin = "https://phish.test"};
    // A page on phish.test matches no accepted scope, so registration answers success false and
    // carries no data.
    const auto refused = registerAnswer(webauthn::randomBytes(32), toBytes("user-phished"), {"-7"});
    EXPECT_EQ(refused.at("success"), false);
    EXPECT_FALSE(refused.contains("data"));
}

}  // namespace
}  // namespace tavrin
