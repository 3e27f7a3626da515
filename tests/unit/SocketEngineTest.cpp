// The Engine.IO frames of a connection: the open packet and the delays it
// may set, then the order in which frames are taken.

#include "socketio/SocketEngine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavrin {
namespace {

// Each delay must be a whole number from 0 to 2147483647 milliseconds. 2147483648 and anything
// larger, negative or fractional is refused. So are a missing or non-text sid and text that is not
// a JSON object.
TEST(SocketEngineTest, ReadsTheOpenPacketAndRefusesDelaysTheClockCannotHold) {
    auto open = SocketEngine::readOpen(
        R"({"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->sid, "abc");
    EXPECT_EQ(open->pingInterval, std::chrono::milliseconds(25000));
    EXPECT_EQ(open->pingTimeout, std::chrono::milliseconds(20000));
    EXPECT_EQ(open->maxPayload, 1000000);
    EXPECT_TRUE(SocketEngine::readOpen(R"({"sid":"s","pingInterval":2147483647,"pingTimeout":0})"));
    // A negative maxPayload is not a refusal; it comes back as 0.
    EXPECT_EQ(SocketEngine::readOpen(R"({"sid":"s","pingInterval":1,"pingTimeout":1,"maxPayload":-1})")->maxPayload, 0);
    // 2^63-1 used to be taken, and interval plus timeout overflowed the watchdog's delay.
    for (const char* text : {R"({"sid":"s","pingInterval":9223372036854775807,"pingTimeout":1})",
                             R"({"sid":"s","pingInterval":1,"pingTimeout":2147483648})",
                             R"({"sid":"s","pingInterval":18446744073709551615,"pingTimeout":1})",
                             R"({"sid":"s","pingInterval":-1,"pingTimeout":1})",
                             R"({"sid":"s","pingInterval":1.5,"pingTimeout":1})", R"({"sid":1,"pingInterval":1,"pingTimeout":1})",
                             R"({"pingInterval":1,"pingTimeout":1})", "[]", "{", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SocketEngine::readOpen(text));
    }
}

// One reader walks the steps in order, because what a frame means depends on whether an open
// packet came before it.
TEST(SocketEngineTest, TakesOnlyTheOpenPacketFirstThenPingsMessagesAndCloses) {
    using Action = SocketEngineFrame::Action;
    struct Step {
        std::string frame;
        Action action;
        std::string text;
    };
    const std::string open = R"(0{"sid":"s","pingInterval":25000,"pingTimeout":20000})";
    // Before the open packet, only an empty frame passes silently. After it, the text is whatever
    // follows the type character, so "42[...]" yields the Socket.IO packet "2[...]", raw bytes
    // included. Pong "3" and noop "6" are dropped without text. A repeated open, "5" and unknown
    // types are dropped with a note.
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
        // Only an open frame carries the parsed open packet.
        EXPECT_EQ(frame.open.has_value(), step.action == Action::open);
    }
    EXPECT_TRUE(reader.opened());

    SocketEngineReader broken;
    // A malformed open packet closes the connection instead of being ignored, and the reader stays
    // unopened.
    const auto frame = broken.read(R"(0{"sid":"s","pingInterval":-1,"pingTimeout":1})");
    EXPECT_EQ(frame.action, Action::close);
    EXPECT_EQ(frame.text, "invalid open packet");
    EXPECT_FALSE(broken.opened());
}

}  // namespace
}  // namespace tavrin
