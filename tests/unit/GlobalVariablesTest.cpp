// The process-wide values: one shared instance, its push token empty at first.

#include "helper/GlobalVariables.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(GlobalVariablesTest, OneSharedInstanceWhoseTokenStartsEmpty) {
    auto& shared = GlobalVariables::shared();
    EXPECT_EQ(&shared, &GlobalVariables::shared());
    EXPECT_EQ(shared.fcmToken(), "");
    shared.setFcmToken("token-1");
    EXPECT_EQ(GlobalVariables::shared().fcmToken(), "token-1");
    shared.setFcmToken("");
}

}  // namespace
}  // namespace tavrin
