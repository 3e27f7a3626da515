// The QR scanner's result statuses and their names.

#include "enums/QrStatus.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(QrStatusTest, QrStatusRoundTripsItsNames) {
    for (const auto* name : {"success", "failed", "cancelled", "encryptionKeyError"}) {
        auto status = QrStatus::init(name);
        ASSERT_TRUE(status) << name;
        EXPECT_EQ(status->rawValue(), name);
    }
    EXPECT_FALSE(QrStatus::init("Success"));
}

}  // namespace
}  // namespace tavrin
