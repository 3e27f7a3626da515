// The reasons a session closes with, spelt as the host receives them.

#include "enums/CloseReason.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(CloseReasonTest, CloseReasonNamesKeepTheirSpelling) {
    EXPECT_EQ(CloseReason(CloseReason::ByUser).errorName(), "ByUser");
    EXPECT_EQ(CloseReason(CloseReason::ByNewTransaction).errorName(), "ByNewTransaction");
    EXPECT_EQ(errorName(CloseReason::TranscationCompleted), "TranscationCompleted");
}

}  // namespace
}  // namespace tavrin
