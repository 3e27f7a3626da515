// The realtime channel's status codes: each case its code, a case only from
// its code.

#include "enums/ConnectionStatus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

namespace tavrin {
namespace {

// Pins the numeric code each case sends; connection() gives the same code as rawValue.
TEST(ConnectionStatusTest, ConnectionStatusCodes) {
    EXPECT_EQ(rawValue(ConnectionStatus::started), 201);
    EXPECT_EQ(rawValue(ConnectionStatus::completed), 200);
    EXPECT_EQ(rawValue(ConnectionStatus::connectionReset), 205);
    EXPECT_EQ(rawValue(ConnectionStatus::userClosed), 403);
    EXPECT_EQ(ConnectionStatus(ConnectionStatus::connectionReset).connection(), 205);
}

TEST(ConnectionStatusTest, ConnectionStatusFromItsCodeOnly) {
    // Known codes map to their case; zero, a neighbour of a known code, a negated code and an
    // unrelated code all give nullopt.
    const std::pair<std::int64_t, std::optional<ConnectionStatus>> cases[] = {
        {201, ConnectionStatus::started},   {200, ConnectionStatus::completed}, {205, ConnectionStatus::connectionReset},
        {403, ConnectionStatus::userClosed}, {0, std::nullopt},                  {202, std::nullopt},
        {-201, std::nullopt},                {404, std::nullopt},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ConnectionStatus::init(code), expected);
        if (expected) {
            // A found case gives back exactly the code it came from.
            EXPECT_EQ(ConnectionStatus::init(code)->rawValue(), code);
        }
    }
    // Cases compare and hash by their code.
    const std::unordered_set<ConnectionStatus> seen = {ConnectionStatus::started, *ConnectionStatus::init(201),
                                                       ConnectionStatus::userClosed};
    // started built directly and from 201 are one element, so the set holds two, not three.
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace tavrin
