// Socket.IO packet text, as it travels after the Engine.IO message type:
// what the server sends, what is no packet, what the client sends.

#include "socketio/SocketPacket.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdint>
#include <optional>

namespace tavrin {
namespace {

namespace json = boost::json;
using Type = SocketPacket::Type;

// Without a namespace the packet is in "/". A namespace is ended by a comma. Digits right after
// the type or after that comma are the ack id, so "213[...]" gives id 13 and data starting at the
// bracket.
TEST(SocketPacketTest, DecodesWhatTheServerSends) {
    struct Case {
        const char* text;
        Type type;
        const char* nsp;
        std::optional<std::int64_t> id;
        const char* data;  // JSON text, or nullptr for none
    };
    const Case cases[] = {
        {"0{\"sid\":\"abc\"}", Type::connect, "/", std::nullopt, R"({"sid":"abc"})"},
        {"0", Type::connect, "/", std::nullopt, nullptr},
        {"1", Type::disconnect, "/", std::nullopt, nullptr},
        {"2[\"room\",{\"status\":\"205\"}]", Type::event, "/", std::nullopt, R"(["room",{"status":"205"}])"},
        {"2[\"room\"]", Type::event, "/", std::nullopt, R"(["room"])"},
        {"213[\"room\",1]", Type::event, "/", 13, R"(["room",1])"},
        {"2/admin,7[\"x\"]", Type::event, "/admin", 7, R"(["x"])"},
        {"4{\"message\":\"nope\"}", Type::connectError, "/", std::nullopt, R"({"message":"nope"})"},
        {"3/admin,2[]", Type::ack, "/admin", 2, "[]"},
        {"51-[\"file\",{\"_placeholder\":true,\"num\":0}]", Type::binaryEvent, "/", std::nullopt,
         R"(["file",{"_placeholder":true,"num":0}])"},
        {"2[\"caf\xC3\xA9\",\"\xE2\x9C\x93\"]", Type::event, "/", std::nullopt, "[\"caf\xC3\xA9\",\"\xE2\x9C\x93\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto packet = SocketPacket::decode(c.text);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->type, c.type);
        EXPECT_EQ(packet->nsp, c.nsp);
        EXPECT_EQ(packet->id, c.id);
        if (c.data) {
            ASSERT_TRUE(packet->data);
            // Data is compared as parsed JSON, so spacing and key order in the case text do not
            // matter here.
            EXPECT_EQ(*packet->data, json::parse(c.data));
        } else {
            EXPECT_FALSE(packet->data);
        }
        // Encoding must give back the exact input text, except for binary events, whose round trip
        // is not checked.
        if (packet->type != Type::binaryEvent) {
            EXPECT_EQ(packet->encode(), c.text);
        }
    }
}

// Each bad text must give an empty result, and a throw would fail the test. The refused cases
// include: an event without an array starting with a text name, a disconnect with data, a connect
// error that is not an object, an id past the integer range, a binary event without an attachment
// count, trailing text, and numbers beyond double range.
TEST(SocketPacketTest, RefusesTextThatIsNoPacketWithoutStopping) {
    for (const char* text : {"", "7", "x", "2", "2{", "2[]", "2[{}]", "2{\"a\":1}", "1{}", "4", "4[1]", "0[1]",
                             "3{}", "299999999999999999999[\"a\"]", "5[\"a\"]", "5-", "2[\"a\"]trailing",
                             "2/admin", "2[\"a\"", "0{\"sid\":1}x", "2[\"e\",1e999]", "2[\"e\",-1e999]",
                             "3[{\"deep\":[1,2e400]}]", "0{\"sid\":\"s\",\"n\":1e309}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SocketPacket::decode(text));
    }
}

// A namespace other than "/" is written with its closing comma, and an ack writes its id before
// its data.
TEST(SocketPacketTest, EncodesWhatTheClientSends) {
    // The Engine.IO message type "4" in front is the engine's.
    EXPECT_EQ((SocketPacket{.type = Type::connect}).encode(), "0");
    EXPECT_EQ((SocketPacket{.type = Type::disconnect}).encode(), "1");
    EXPECT_EQ((SocketPacket{.type = Type::disconnect, .nsp = "/admin"}).encode(), "1/admin,");
    EXPECT_EQ((SocketPacket{.type = Type::ack, .id = 5, .data = json::array{"ok", 1}}).encode(), "35[\"ok\",1]");
}

}  // namespace
}  // namespace tavrin
