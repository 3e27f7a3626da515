// The SDK's error value: its text form and how two compare.

#include <tavrin/Error.hpp>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ErrorTest, TextFormWithAndWithoutDescription) {
    EXPECT_EQ(Error("JSONDecoding", 0).text(), R"x(Error Domain=JSONDecoding Code=0 "(null)")x");
    EXPECT_EQ(Error("NSURLErrorDomain", -1009, "The Internet connection appears to be offline.").text(),
              R"(Error Domain=NSURLErrorDomain Code=-1009 "The Internet connection appears to be offline.")");
    EXPECT_STREQ(Error("d", 1, "x").what(), R"(Error Domain=d Code=1 "x")");
    EXPECT_EQ(Error("d", 1), Error("d", 1));
    EXPECT_NE(Error("d", 1), Error("d", 1, "x"));
    EXPECT_NE(Error("d", 1), Error("e", 1));
}

}  // namespace
}  // namespace tavrin
