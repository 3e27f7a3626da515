// The realtime client's pure parts: Socket.IO packet text (as it travels
// after the Engine.IO message type), the Engine.IO frames of a connection, the reconnection
// waits, and which server URLs and handshake headers it accepts.

#include "socketio/SocketBackoff.hpp"
#include "socketio/SocketEngine.hpp"
#include "socketio/SocketManager.hpp"
#include "socketio/SocketPacket.hpp"

#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace tavrin {
namespace {

namespace json = boost::json;
using Type = SocketPacket::Type;
using namespace std::chrono_literals;

// Each case is text as it arrives after the Engine.IO message type, followed by the expected type,
// namespace, ack id and JSON payload. The namespace is "/" whenever the text names none, and
// "/admin," sets it explicitly.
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
        // Digits between the type (or namespace) and the JSON are the ack id, so "213[...]" is an
        // event with id 13, not type 21.
        EXPECT_EQ(packet->id, c.id);
        if (c.data) {
            ASSERT_TRUE(packet->data);
            // The payload is compared as parsed JSON values, not as text.
            EXPECT_EQ(*packet->data, json::parse(c.data));
        } else {
            EXPECT_FALSE(packet->data);
        }
        if (packet->type != Type::binaryEvent) {
            // Every packet except a binary event must encode back to exactly the text it came
            // from.
            EXPECT_EQ(packet->encode(), c.text);
        }
    }
}

// Each text must decode to nullopt without throwing. The list covers unknown type digits, events
// with no name string, payloads of the wrong JSON kind for their type, an id too large for int64,
// binary events without an attachment count, text after the JSON, a namespace without its comma,
// unterminated arrays and numbers beyond double range.
TEST(SocketPacketTest, RefusesTextThatIsNoPacketWithoutStopping) {
    for (const char* text : {"", "7", "x", "2", "2{", "2[]", "2[{}]", "2{\"a\":1}", "1{}", "4", "4[1]", "0[1]",
                             "3{}", "299999999999999999999[\"a\"]", "5[\"a\"]", "5-", "2[\"a\"]trailing",
                             "2/admin", "2[\"a\"", "0{\"sid\":1}x", "2[\"e\",1e999]", "2[\"e\",-1e999]",
                             "3[{\"deep\":[1,2e400]}]", "0{\"sid\":\"s\",\"n\":1e309}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SocketPacket::decode(text));
    }
}

TEST(SocketPacketTest, EncodesWhatTheClientSends) {
    // The Engine.IO message type "4" in front is the engine's.
    EXPECT_EQ((SocketPacket{.type = Type::connect}).encode(), "0");
    EXPECT_EQ((SocketPacket{.type = Type::disconnect}).encode(), "1");
    EXPECT_EQ((SocketPacket{.type = Type::disconnect, .nsp = "/admin"}).encode(), "1/admin,");
    EXPECT_EQ((SocketPacket{.type = Type::ack, .id = 5, .data = json::array{"ok", 1}}).encode(), "35[\"ok\",1]");
}

TEST(EngineOpenTest, ReadsTheOpenPacketAndRefusesDelaysTheClockCannotHold) {
    // readOpen reads the open packet's JSON into the session id, the ping interval and timeout as
    // milliseconds, and maxPayload.
    auto open = SocketEngine::readOpen(
        R"({"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->sid, "abc");
    EXPECT_EQ(open->pingInterval, std::chrono::milliseconds(25000));
    EXPECT_EQ(open->pingTimeout, std::chrono::milliseconds(20000));
    EXPECT_EQ(open->maxPayload, 1000000);
    // Each delay may be as large as 2147483647 ms and as small as 0; a timeout of 2147483648 is
    // refused below.
    EXPECT_TRUE(SocketEngine::readOpen(R"({"sid":"s","pingInterval":2147483647,"pingTimeout":0})"));
    // A negative maxPayload is clamped to 0 instead of failing the whole packet.
    EXPECT_EQ(SocketEngine::readOpen(R"({"sid":"s","pingInterval":1,"pingTimeout":1,"maxPayload":-1})")->maxPayload, 0);
    // 2^63-1 used to be taken, and interval plus timeout overflowed the watchdog's delay.
    for (const char* text : {R"({"sid":"s","pingInterval":9223372036854775807,"pingTimeout":1})",
                             R"({"sid":"s","pingInterval":1,"pingTimeout":2147483648})",
                             R"({"sid":"s","pingInterval":18446744073709551615,"pingTimeout":1})",
                             R"({"sid":"s","pingInterval":-1,"pingTimeout":1})",
                             R"({"sid":"s","pingInterval":1.5,"pingTimeout":1})", R"({"sid":1,"pingInterval":1,"pingTimeout":1})",
                             R"({"pingInterval":1,"pingTimeout":1})", "[]", "{", ""}) {
        SCOPED_TRACE(text);
        // Refused: delays too large, negative or fractional; an id that is not a string or is
        // missing; JSON that is not an object or is malformed; and empty text.
        EXPECT_FALSE(SocketEngine::readOpen(text));
    }
}

// The reader keeps state: before the open packet it ignores everything, and after it "2" is a
// ping, "4" a message and "1" a close. A second open packet is then reported as an unknown type.
TEST(EngineReaderTest, TakesOnlyTheOpenPacketFirstThenPingsMessagesAndCloses) {
    using Action = SocketEngineFrame::Action;
    struct Step {
        std::string frame;
        Action action;
        std::string text;
    };
    const std::string open = R"(0{"sid":"s","pingInterval":25000,"pingTimeout":20000})";
    // The steps run in order against one reader, so each expected action depends on the steps
    // before it.
    const std::vector<Step> steps = {
        {"", Action::ignore, ""},
        {"2", Action::ignore, "Ignoring a packet before the open packet"},
        {"40{}", Action::ignore, "Ignoring a packet before the open packet"},
        {open, Action::open, ""},
        {"", Action::ignore, ""},
        {"2", Action::ping, ""},
        {"2probe", Action::ping, "probe"},
        {"42[\"e\"]", Action::message, "2[\"e\"]"},
        {"4", Action::message, ""},
        {std::string("4\0\xff", 3), Action::message, std::string("\0\xff", 2)},
        {"3", Action::ignore, ""},
        {"6", Action::ignore, ""},
        {open, Action::ignore, "Ignoring an unknown packet type"},  // a second open is no news
        {"5", Action::ignore, "Ignoring an unknown packet type"},
        {"x", Action::ignore, "Ignoring an unknown packet type"},
        {"1", Action::close, "transport close"},
    };
    SocketEngineReader reader;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.frame);
        const auto frame = reader.read(step.frame);
        EXPECT_EQ(frame.action, step.action);
        EXPECT_EQ(frame.text, step.text);
        EXPECT_EQ(frame.open.has_value(), step.action == Action::open);
    }
    EXPECT_TRUE(reader.opened());

    SocketEngineReader broken;
    // An open packet whose fields readOpen refuses ends the connection with "invalid open packet"
    // and leaves the reader unopened.
    const auto frame = broken.read(R"(0{"sid":"s","pingInterval":-1,"pingTimeout":1})");
    EXPECT_EQ(frame.action, Action::close);
    EXPECT_EQ(frame.text, "invalid open packet");
    EXPECT_FALSE(broken.opened());
}

// SocketBackoff takes a minimum, a maximum, a jitter factor and a draw function. Each duration()
// call returns the next wait and counts one attempt, and reset() starts the count over. The jitter
// is applied to the doubled wait before it is capped. With draw 0.8, the fourth wait is 8000 minus
// floor(0.8 × 0.5 × 8000) = 3200, which gives 4800, under the 5000 cap.
TEST(SocketBackoffTest, DoublesFromOneToFiveSecondsMovedByTheDrawnJitter) {
    struct Case {
        double draw;
        std::vector<std::int64_t> waits;  // ms, attempt by attempt
    };
    const Case cases[] = {
        // floor(draw * 10) even: moved down by floor(draw * 0.5 * wait).
        {0.0, {1000, 2000, 4000, 5000, 5000}},
        {0.2, {900, 1800, 3600, 5000, 5000}},
        // odd: moved up, then capped at the maximum.
        {0.1, {1050, 2100, 4200, 5000, 5000}},
        {0.99, {1495, 2990, 5000, 5000, 5000}},
        {0.8, {600, 1200, 2400, 4800, 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draw);
        SocketBackoff backoff(1s, 5s, 0.5, [draw = c.draw] { return draw; });
        // With draw 0.99, floor(9.9) = 9 is odd, so the first 1000 ms moves up by floor(0.99 × 0.5
        // × 1000) = 495 to 1495. The third wait, 4000 + 1980, is capped at 5000.
        for (std::size_t i = 0; i < c.waits.size(); ++i) EXPECT_EQ(backoff.duration().count(), c.waits[i]) << i;
        EXPECT_EQ(backoff.attempts(), static_cast<std::int64_t>(c.waits.size()));
        backoff.reset();
        // After reset the first wait comes back, so reset also clears the doubling.
        EXPECT_EQ(backoff.duration().count(), c.waits[0]);
    }
}

TEST(SocketBackoffTest, StaysWithinItsBoundsOverALongOutage) {
    // Uses the default bounds and the real random draw. The first wait is at least 500 ms, every
    // later one at least 1000 ms, and none ever exceeds 5000 ms, even after 200 doublings that
    // would pass any 64-bit count uncapped.
    SocketBackoff backoff;
    for (int i = 0; i < 200; ++i) {
        const auto wait = backoff.duration();
        EXPECT_GE(wait, i == 0 ? 500ms : 1000ms);
        EXPECT_LE(wait, 5000ms);
    }
}

// isUsableURL and make must agree. Only http, https, ws and wss URLs pass, with the scheme in any
// letter case, a non-empty host and a port from 1 to 65535. make returns nullptr for everything
// else.
TEST(SocketManagerURLTest, AcceptsOnlyWebAndSocketURLsWithAHost) {
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3000", true},
        {"https://rt.example.com", true},
        {"HTTPS://rt.example.com/base/path?q=1", true},
        {"ws://[::1]:8080", true},
        {"wss://rt.example.com:443/", true},
        {"https://rt.example.com/socket#session-1", true},
        {"", false},
        {"rt.example.com", false},
        {"not a url", false},
        {"file:///etc/passwd", false},
        {"ftp://rt.example.com", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"http:///path", false},
        {"http://host:0", false},
        {"http://host:99999", false},
        {"http://ho st", false},
    };
    auto loop = std::make_shared<RunLoop>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SocketManager::isUsableURL(c.url), c.usable);
        EXPECT_EQ(SocketManager::make(c.url, {}, loop) != nullptr, c.usable);
    }
}

// Each extraHeaders entry is checked. A value may hold tabs, spaces and non-ASCII bytes, but no
// CR, LF or NUL. Names must be non-empty, with no space, colon or line break. A value of 8192
// bytes passes and one of 70000 is refused.
TEST(SocketManagerURLTest, RefusesHandshakeHeadersThatWouldBreakOutOfTheirLine) {
    struct Case {
        std::string name;
        std::string value;
        bool usable;
    };
    const Case cases[] = {
        {"chatcode", "req-1", true},
        {"chatcode", "", true},
        {"chatcode", "a\tb c\xC3\xA9", true},
        {"chatcode", std::string(8192, 'r'), true},
        {"chatcode", "req-1\r\nx-injected: yes", false},
        {"chatcode", "req-1\nx", false},
        {"chatcode", "req-1\rx", false},
        {"chatcode", std::string("req\0x", 5), false},
        // Past what one header line can hold.
        {"chatcode", std::string(70000, 'r'), false},
        {"", "v", false},
        {"chat code", "v", false},
        {"chatcode:", "v", false},
        {"chat\r\ncode", "v", false},
    };
    auto loop = std::make_shared<RunLoop>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " = " + c.value.substr(0, 30));
        SocketManagerOptions options;
        // A valid header comes first, so a bad second entry must still make the whole make call
        // fail.
        options.extraHeaders = {{"x-first", "ok"}, {c.name, c.value}};
        EXPECT_EQ(SocketManager::make("http://127.0.0.1:3000", std::move(options), loop) != nullptr, c.usable);
    }
}

}  // namespace
}  // namespace tavrin
