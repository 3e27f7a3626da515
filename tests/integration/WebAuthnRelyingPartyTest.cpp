// The passkey answers the page receives must satisfy a real relying party:
// @simplewebauthn/server verifies the "data" objects of "registerFido" and
// "signFido" answers made by the simulated authenticator.
#include "core/Base64.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"
#include "service/FidoService.hpp"
#include "support/TestSupport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace tavrin {
namespace {

namespace json = boost::json;
namespace http = boost::beast::http;
using sim::SimPasskeyAuthenticator;

constexpr const char* kRpId = "example.com";
constexpr const char* kOrigin = "https://example.com";

/// POSTs `body` to the peer on 127.0.0.1 and returns the parsed JSON answer.
json::value post(int port, const std::string& target, const json::value& body) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // A peer that never answers fails the test instead of hanging it.
    timeval timeout{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = json::serialize(body);
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return json::parse(response.body());
}

json::object indexObject(const Bytes& bytes) {
    json::object o;
    for (std::size_t i = 0; i < bytes.size(); ++i) o[std::to_string(i)] = bytes[i];
    return o;
}

class WebAuthnRelyingPartyTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        if (!test::peersAvailable()) GTEST_SKIP() << "Node.js peers not installed (run ./run test)";
        authenticator = std::make_shared<SimPasskeyAuthenticator>(device.mainLoop, device.appBundle->dataDirectory());
        device.platform->authenticator = authenticator;
        installPlatform();
        service = std::make_unique<FidoService>();
        peer = std::make_unique<test::PeerProcess>("webauthn-rp.js");
    }

    /// The JSON text the page would receive for "registerFido", parsed.
    json::object registerAnswer(const Bytes& challenge, const Bytes& userId, const std::vector<std::string>& algs) {
        json::array params;
        for (const auto& alg : algs) params.push_back(json::object{{"type", "public-key"}, {"alg", alg}});
        json::object publicKey{{"challenge", indexObject(challenge)},
                               {"rp", {{"id", kRpId}, {"name", "Example"}}},
                               {"user", {{"id", indexObject(userId)}, {"name", "alice"}, {"displayName", "Alice"}}},
                               {"pubKeyCredParams", params}};
        std::optional<std::string> text;
        service->registerFido(json::object{{"params", {{"publicKey", publicKey}}}},
                              [&](const FidoRegisterResultModel& a) { text = a.jsonString(); });
        device.mainLoop->runUntilIdle();
        EXPECT_TRUE(text);
        return json::parse(text.value_or("{}")).as_object();
    }

    json::object signAnswer(const Bytes& challenge, const Bytes& credentialId) {
        json::object publicKey{
            {"challenge", indexObject(challenge)},
            {"rpId", kRpId},
            {"allowCredentials", json::array{json::object{{"id", indexObject(credentialId)}, {"type", "public-key"}}}}};
        std::optional<std::string> text;
        service->signFido(json::object{{"params", {{"publicKey", publicKey}}}},
                          [&](const FidoVerifyResultModel& a) { text = a.jsonString(); });
        device.mainLoop->runUntilIdle();
        EXPECT_TRUE(text);
        return json::parse(text.value_or("{}")).as_object();
    }

    json::value verify(const std::string& route, const json::value& response, const Bytes& challenge) {
        return post(peer->port(), route,
                    json::object{{"response", response},
                                 {"challenge", base64::encodeUrl(challenge)},
                                 {"origin", kOrigin},
                                 {"rpID", kRpId}});
    }

    std::shared_ptr<SimPasskeyAuthenticator> authenticator;
    std::unique_ptr<FidoService> service;
    std::unique_ptr<test::PeerProcess> peer;
};

TEST_F(WebAuthnRelyingPartyTest, RegistrationAndSignInVerifyAndTamperingIsCaught) {
    struct Case {
        std::string name;
        SimPasskeyAuthenticator::Kind kind;
        std::vector<std::string> algs;
        const char* attachment;
    };
    const Case cases[] = {
        {"passkey of the device", SimPasskeyAuthenticator::Kind::platform, {"-7", "-257"}, "platform"},
        {"security key, ES256", SimPasskeyAuthenticator::Kind::securityKey, {"-7"}, "cross-platform"},
        {"security key, RS256 only", SimPasskeyAuthenticator::Kind::securityKey, {"-257"}, "cross-platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authenticator->setScript({.answeringKind = c.kind});

        const auto regChallenge = webauthn::randomBytes(32);
        const auto registered = registerAnswer(regChallenge, toBytes("user-" + c.name), c.algs);
        ASSERT_EQ(registered.at("success"), true);
        EXPECT_EQ(registered.at("data").at("authenticatorAttachment"), c.attachment);
        const auto regResult = verify("/register", registered.at("data"), regChallenge);
        ASSERT_EQ(regResult.at("verified"), true) << json::serialize(regResult);

        const auto credentialId = base64::decodeUrl(std::string(registered.at("data").at("rawId").as_string()));
        ASSERT_TRUE(credentialId);
        const auto signChallenge = webauthn::randomBytes(32);
        const auto signedIn = signAnswer(signChallenge, *credentialId);
        ASSERT_EQ(signedIn.at("success"), true);
        const auto authResult = verify("/authenticate", signedIn.at("data"), signChallenge);
        EXPECT_EQ(authResult.at("verified"), true) << json::serialize(authResult);
        EXPECT_EQ(authResult.at("newCounter"), 1);

        // A fresh assertion with one bit of its signature flipped is refused
        // for the signature; the same assertion untouched then verifies.
        const auto nextChallenge = webauthn::randomBytes(32);
        const auto next = signAnswer(nextChallenge, *credentialId);
        auto tampered = next.at("data");
        auto& signature = tampered.at("response").at("signature").as_string();
        auto bytes = base64::decodeUrl(std::string(signature));
        ASSERT_TRUE(bytes && !bytes->empty());
        bytes->back() ^= 0x01;
        signature = base64::encodeUrl(*bytes);
        const auto tamperedResult = verify("/authenticate", tampered, nextChallenge);
        EXPECT_EQ(tamperedResult.at("verified"), false);
        EXPECT_FALSE(tamperedResult.as_object().contains("error"))
            << "refused for its signature, not for its shape: " << json::serialize(tamperedResult);
        const auto untouched = verify("/authenticate", next.at("data"), nextChallenge);
        EXPECT_EQ(untouched.at("verified"), true) << json::serialize(untouched);
        EXPECT_EQ(untouched.at("newCounter"), 2);

        // An assertion over another challenge is no answer to this one.
        const auto other = signAnswer(webauthn::randomBytes(32), *credentialId);
        EXPECT_EQ(verify("/authenticate", other.at("data"), nextChallenge).at("verified"), false);
    }
}

}  // namespace
}  // namespace tavrin
