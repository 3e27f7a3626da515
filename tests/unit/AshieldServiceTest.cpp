/*
 * Checks that ashieldInit answers before it returns, with a fixed not-supported reply that echoes
 * the two transaction ids only when they are strings, followed by the simulated device's info and
 * one error code.
 */
#include "service/AshieldService.hpp"

#include "core/Json.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

class AshieldServiceTest : public test::SimDeviceTest {
protected:
    // The expected device part comes from the same platform the service uses, so it matches
    // whatever the simulated device reports.
    std::string deviceJson() { return *JsHandler(device.platform).getDeviceInfo().jsonString(); }
    AshieldService service{device.platform};
};

TEST_F(AshieldServiceTest, AnswersNotSupportedEchoingTheIds) {
    struct Case {
        const char* body;
        const char* ids;  // the id keys expected between "message" and "device"
    };
    // The reply lists authTransactionId before regTransactionId whatever order the body used,
    // writes "/" as "\/", and matches key names exactly, so "authTransactionID" is ignored.
    const Case cases[] = {
        {R"({"authTransactionId":"a-1","regTransactionId":"r/2"})",
         R"("authTransactionId":"a-1","regTransactionId":"r\/2",)"},
        {R"({"regTransactionId":"r","authTransactionId":"a","extra":{"k":1}})",
         R"("authTransactionId":"a","regTransactionId":"r",)"},
        {R"({"authTransactionId":"","regTransactionId":""})", R"("authTransactionId":"","regTransactionId":"",)"},
        // Malformed page input: the ids that are not texts are left out.
        {R"({"authTransactionId":"a"})", R"("authTransactionId":"a",)"},
        {R"({"authTransactionId":5,"regTransactionId":"r"})", R"("regTransactionId":"r",)"},
        {R"({"authTransactionId":null,"regTransactionId":["r"]})", ""},
        {R"({"authTransactionID":"a","regTransactionID":"r"})", ""},
        {"{}", ""},
        {"null", ""},
        {R"("a")", ""},
        {R"([{"authTransactionId":"a"}])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<AshieldResponseModel> answer;
        service.ashieldInit(*parseJson(c.body), [&](AshieldResponseModel m) { answer = m; });
        ASSERT_TRUE(answer) << "answer must come before the call returns";
        EXPECT_EQ(*answer->jsonString(), std::string(R"({"success":false,"message":"Platform not supported!",)") +
                                             c.ids + R"("device":)" + deviceJson() +
                                             R"(,"errorCodes":["platformNotSupported"]})");
    }
}

}  // namespace
}  // namespace tavrin
