/*
 * Checks that GetFcmService answers each push-token request by asking the host object, then
 * passing the answer to a callback that has already run when getFcmToken returns. The answer holds
 * the token, the fixed push type "firebase" and a device record. ScriptedHost plays the host: it
 * returns whatever token the test sets, or throws instead, and counts every call. The table test
 * covers tokens passed on unchanged, an empty token, no token, a throwing host and a null host,
 * and checks the console line logged for each.
 */
#include "service/GetFcmService.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavrin {
namespace {

// A host whose answers the test scripts; counts how often it is asked.
class ScriptedHost final : public TavrinVerifyService {
public:
    // The count goes up before the throw, so a call that throws still counts as asked;
    // std::nullopt in token stands for a host with no token.
    std::optional<std::string> onPushTokenRequest() override {
        ++asked;
        if (throws) throw std::runtime_error("host failed");
        return token;
    }
    std::optional<std::string> token;
    bool throws = false;
    int asked = 0;
};

class GetFcmServiceTest : public test::SimDeviceTest {
protected:
    // Builds the expected device record from the same simulated platform the service uses, so
    // answers are compared by equality instead of against fixed values.
    DeviceModel deviceRecord() { return JsHandler(device.platform).getDeviceInfo(); }
    GetFcmService service{device.platform};
    ScriptedHost host;
};

TEST_F(GetFcmServiceTest, AnswersWithTheHostTokenAsReturned) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        bool throws;
        bool noHost;
        std::string pushToken;
        std::string logLine;
    };
    // A host with no token (nullopt, a throw or a null host) gives an empty pushToken but logs
    // "fcm token" after the colon, while a real empty-string token logs nothing there.
    const Case cases[] = {
        {"token", std::string("fcm:abc/def+=="), false, false, "fcm:abc/def+==", "fcmTOken : fcm:abc/def+=="},
        {"token with blanks kept", std::string(" t \n"), false, false, " t \n", "fcmTOken :  t \n"},
        {"empty token", std::string(""), false, false, "", "fcmTOken : "},
        // No token: the page still gets its one answer, with the empty text.
        {"no token", std::nullopt, false, false, "", "fcmTOken : fcm token"},
        {"host throws", std::nullopt, true, false, "", "fcmTOken : fcm token"},
        {"no host object", std::nullopt, false, true, "", "fcmTOken : fcm token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by every row, so both fields are reset on each pass; rows with noHost
        // pass nullptr and never reach it.
        host.token = c.token;
        host.throws = c.throws;
        // A fresh capture per row makes log.contains see only this row's output.
        test::LogCapture log;
        std::optional<GetFcmModel> answer;
        service.getFcmToken(c.noHost ? nullptr : &host, [&](GetFcmModel m) { answer = m; });
        ASSERT_TRUE(answer) << "answer must come before the call returns";
        EXPECT_EQ(answer->pushToken, c.pushToken);
        EXPECT_EQ(answer->pushType, "firebase");
        EXPECT_EQ(answer->device, deviceRecord());
        EXPECT_TRUE(log.contains(c.logLine));
    }
}

// Key order is pushToken, pushType, device, and the device's own JSON text is embedded unchanged.
TEST_F(GetFcmServiceTest, AnswerTextHasTheThreeKeysInOrder) {
    host.token = "tok";
    std::optional<GetFcmModel> answer;
    service.getFcmToken(&host, [&](GetFcmModel m) { answer = m; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->jsonString(),
              R"({"pushToken":"tok","pushType":"firebase","device":)" + *deviceRecord().jsonString() + "}");
}

// Nothing is cached: two requests make two host calls, and each answer carries the token the host
// held at that call.
TEST_F(GetFcmServiceTest, EveryRequestAsksTheHostAgain) {
    std::vector<std::string> tokens;
    for (const char* token : {"first", "second"}) {
        host.token = token;
        service.getFcmToken(&host, [&](GetFcmModel m) { tokens.push_back(m.pushToken); });
    }
    EXPECT_EQ(host.asked, 2);
    EXPECT_EQ(tokens, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace tavrin
