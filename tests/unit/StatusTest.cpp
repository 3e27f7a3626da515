// The status names the host and the page see, in declaration order.

#include "enums/Status.hpp"
#include "support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

// The list is compared exactly, so adding, dropping or reordering a case, or changing the capitals
// of a name, shows up here. The member and the free errorName must give the same text.
TEST(StatusTest, StatusNamesInDeclarationOrder) {
    const std::vector<std::string> expected = {
        "success", "MissingEncryptionKey", "IdMismatch", "EncryptionKeyMismatch", "InvalidPayload",
        "WebSocketConnectionFailed", "ConnectionError", "appUpdateRequired", "osSmsPermission",
        "osPhonePermission", "osCameraPermission", "osMicPermission", "osOtherPermission",
        "platformNotSupported", "jsMissingFields", "bioNoCredIds", "bioNotAvailable", "bioAuthFailed",
        "bioPublicKeyNotFound", "fidoRegFailed", "fidoVerifyFailed"};
    // test::names maps every case through the lambda, in the order allCases gives them.
    EXPECT_EQ(test::names(Status::allCases(), [](Status s) { return s.errorName(); }), expected);
    EXPECT_EQ(Status(Status::jsMissingFields).errorName(), "jsMissingFields");
    EXPECT_EQ(errorName(Status::bioNoCredIds), "bioNoCredIds");
}

}  // namespace
}  // namespace tavrin
