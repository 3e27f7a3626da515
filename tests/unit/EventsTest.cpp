// The bridge's action names: every case in its order, each known by its
// exact name only.

#include "enums/Events.hpp"
#include "support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {
namespace {

TEST(EventsTest, EventsAllValuesOrderAndNames) {
    const std::vector<std::string> expected = {
        "isEventSupported", "success", "failure", "checkBiometric", "registerBiometric", "verifyBiometric",
        "registerAshield", "authenticateAshield", "registerFido", "signFido", "getFcmToken",
        "isJsFidoSupported", "registerSilentBinding", "verifySilentBinding", "readDeviceDetails",
        "copyToClipboard", "registerIproov", "verifyIproov", "getCurrentNetwork", "loadSekuraSessionUrl",
        "isCustomSchemeRegisteredOnApp"};
    EXPECT_EQ(test::names(Events::allValues(), [](Events e) { return e.rawValue(); }), expected);
    for (const auto e : Events::allValues()) {
        EXPECT_EQ(e.eventName(), e.rawValue());
        // init(rawValue:) gives back the very case.
        ASSERT_TRUE(Events::init(e.rawValue()));
        EXPECT_EQ(*Events::init(e.rawValue()), e);
    }
}

TEST(EventsTest, EventsInitTakesOnlyTheExactName) {
    const char* rejected[] = {"CheckBiometric", "checkbiometric", "CHECKBIOMETRIC", " checkBiometric",
                              "checkBiometric ", "checkBiometric\n", "\tcheckBiometric", "", "check Biometric",
                              "unknownAction"};
    for (const char* text : rejected) EXPECT_FALSE(Events::init(text)) << '"' << text << '"';
    // A text with an embedded NUL after the name is not the name.
    EXPECT_FALSE(Events::init(std::string_view("checkBiometric\0", 15)));
    EXPECT_EQ(Events::init("checkBiometric"), Events(Events::checkBiometric));
}

}  // namespace
}  // namespace tavrin
