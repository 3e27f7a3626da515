// The waits between reconnection attempts.

#include "socketio/SocketBackoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Each case fixes the jitter draw, so the waits are exact. For 0.8, floor(8) is even, so the 1000
// ms base drops by floor(0.8 * 0.5 * 1000) = 400 to 600. The fourth base, 8000, drops by 3200 to
// 4800, which shows the cap is applied after the jitter, not before.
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
        for (std::size_t i = 0; i < c.waits.size(); ++i) EXPECT_EQ(backoff.duration().count(), c.waits[i]) << i;
        EXPECT_EQ(backoff.attempts(), static_cast<std::int64_t>(c.waits.size()));
        // reset() brings the attempt count back, so the next wait is the first one again.
        backoff.reset();
        EXPECT_EQ(backoff.duration().count(), c.waits[0]);
    }
}

TEST(SocketBackoffTest, StaysWithinItsBoundsOverALongOutage) {
    SocketBackoff backoff;
    // Two hundred doublings go far past any 64-bit count, yet every wait must still stay between
    // the floor and five seconds.
    for (int i = 0; i < 200; ++i) {
        const auto wait = backoff.duration();
        EXPECT_GE(wait, i == 0 ? 500ms : 1000ms);
        EXPECT_LE(wait, 5000ms);
    }
}

}  // namespace
}  // namespace tavrin
