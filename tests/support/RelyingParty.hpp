#pragma once

// The page's side of a passkey ceremony and the relying party that checks it:
// "registerFido" and "signFido" through a FidoService, and their "data"
// objects verified by @simplewebauthn/server (tests/peers/webauthn-rp.js).

#include "core/Base64.hpp"
#include "service/FidoService.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/RunLoop.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

namespace tavrin::test {

class RelyingParty {
public:
    RelyingParty(FidoService& service, RunLoop& mainLoop, std::string rpId)
        : scope{.declaredIds = {rpId}}, service_(service), mainLoop_(mainLoop), rpId_(std::move(rpId)),
          peer_("webauthn-rp.js") {}

    /// What the ceremonies run under: by default the host declares the relying party.
    RelyingPartyScope scope;

    const std::string& rpId() const { return rpId_; }
    std::string origin() const { return "https://" + rpId_; }

    /// The JSON text the page would receive for "registerFido", parsed.
    boost::json::object registerAnswer(const Bytes& challenge, const Bytes& userId,
                                       const std::vector<std::string>& algs) {
        namespace json = boost::json;
        json::array params;
        for (const auto& alg : algs) params.push_back(json::object{{"type", "public-key"}, {"alg", alg}});
        json::object publicKey{{"challenge", indexObject(challenge)},
                               {"rp", {{"id", rpId_}, {"name", "Example"}}},
                               {"user", {{"id", indexObject(userId)}, {"name", "alice"}, {"displayName", "Alice"}}},
                               {"pubKeyCredParams", params}};
        std::optional<std::string> text;
        service_.registerFido(json::object{{"params", {{"publicKey", publicKey}}}}, scope,
                              [&](const FidoRegisterResultModel& a) { text = a.jsonString(); });
        mainLoop_.runUntil([&] { return text.has_value(); }, std::chrono::seconds(30));
        EXPECT_TRUE(text);
        return json::parse(text.value_or("{}")).as_object();
    }

    /// The answer to "signFido"; an empty `credentialId` sends an empty allow list.
    boost::json::object signAnswer(const Bytes& challenge, const Bytes& credentialId) {
        namespace json = boost::json;
        json::array allowed;
        if (!credentialId.empty()) allowed.push_back(json::object{{"id", indexObject(credentialId)}, {"type", "public-key"}});
        json::object publicKey{{"challenge", indexObject(challenge)}, {"rpId", rpId_}, {"allowCredentials", allowed}};
        std::optional<std::string> text;
        service_.signFido(json::object{{"params", {{"publicKey", publicKey}}}}, scope,
                          [&](const FidoVerifyResultModel& a) { text = a.jsonString(); });
        mainLoop_.runUntil([&] { return text.has_value(); }, std::chrono::seconds(30));
        EXPECT_TRUE(text);
        return json::parse(text.value_or("{}")).as_object();
    }

    /// What the relying party says of a "data" object ("/register" or "/authenticate").
    boost::json::value verify(const std::string& route, const boost::json::value& response, const Bytes& challenge) {
        return post(route, boost::json::object{{"response", response},
                                               {"challenge", base64::encodeUrl(challenge)},
                                               {"origin", origin()},
                                               {"rpID", rpId_}});
    }

    static boost::json::object indexObject(const Bytes& bytes) {
        boost::json::object o;
        for (std::size_t i = 0; i < bytes.size(); ++i) o[std::to_string(i)] = bytes[i];
        return o;
    }

private:
    /// POSTs `body` to the peer on 127.0.0.1 and returns the parsed JSON answer.
    boost::json::value post(const std::string& target, const boost::json::value& body) {
        namespace http = boost::beast::http;
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer_.port())});
        // A peer that never answers fails the test instead of hanging it.
        timeval timeout{30, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/json");
        request.body() = boost::json::serialize(body);
        request.prepare_payload();
        http::write(socket, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        return boost::json::parse(response.body());
    }

    FidoService& service_;
    RunLoop& mainLoop_;
    std::string rpId_;
    PeerProcess peer_;
};

}  // namespace tavrin::test
