// Debug lines on the simulated device: the lines that carry what the page,
// the clipboard, the host or the backend handed the SDK reach the host's sink
// only while debug lines are on, with their texts as they always were; the
// other lines come either way.

#include "support/SessionScreenSupport.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/TavrinVerifyApp.hpp>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;

class DebugLinesTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        root = device.screens->setUpSingleWindowApp();
        host->pushToken = "push-123";
    }

    /// What a host's sink sees of one run through the clipboard check, a push,
    /// and a session whose page asks for the push token and starts a face
    /// verification with its token.
    std::vector<std::string> linesOfARun(bool debug) {
        test::LogCapture capture(test::LogCapture::debugLinesOff);
        setDebugLogging(debug);
        device.pasteboard->setString("https://verify.test/deeplink?id=7");
        auto app = TavrinVerifyApp::create(device.platform);
        app->sdkInit(host, false);
        app->onPushReceived(json::object{{"payload", R"({"id":"other"})"}}, host, std::nullopt);

        auto session = test::presentHeldSession(device, root, host);
        auto page = test::flowPage(device);
        EXPECT_TRUE(page);
        if (!page) return {};
        const auto before = page->evaluated().size();
        EXPECT_TRUE(page->postMessage("getFcmToken", nullptr));
        EXPECT_TRUE(page->postMessage("registerIproov", json::object{{"streamingUrl", "ftp://face.test/"},
                                                                     {"token", "face-token-abc"}}));
        device.mainLoop->runUntilIdle();
        answers = {page->evaluated().begin() + static_cast<std::ptrdiff_t>(before), page->evaluated().end()};
        session.screen->dismiss(false);
        device.mainLoop->runUntilIdle();
        setDebugLogging(false);
        return capture.lines();
    }

    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::shared_ptr<platform::Screen> root;
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::vector<std::string> answers;  // the answer calls the page got in the last run
};

TEST_F(DebugLinesTest, DebugLinesShowOnlyWhenTurnedOnAndKeepTheirTexts) {
    const auto off = linesOfARun(false);
    const auto offAnswers = answers;
    const auto on = linesOfARun(true);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers, offAnswers) << "the switch changes what the console shows, nothing else";

    struct Line {
        const char* what;
        std::string text;
    };
    const Line debugLines[] = {
        {"the clipboard", "Clipboard data: https://verify.test/deeplink?id=7"},
        {"the push", R"(on push received data : {"payload":"{\"id\":\"other\"}"})"},
        {"the action's name", "Message name from : getFcmToken"},
        {"the page's value", "Message body from : null"},
        {"the push token", "fcmTOken : push-123"},
        {"the face-verification token",
         R"(Message body from : {"streamingUrl":"ftp://face.test/","token":"face-token-abc"})"},
        {"the answer", "send data -> " + answers[0]},
        {"the other answer", "send data -> " + answers[1]},
    };
    for (const auto& line : debugLines) {
        SCOPED_TRACE(line.what);
        EXPECT_TRUE(contains(on, line.text)) << ::testing::PrintToString(on);
        EXPECT_FALSE(contains(off, line.text));
    }
    // Nothing that starts like a debug line, and no secret anywhere, while off.
    for (const auto& line : off) {
        for (const char* prefix : {"Clipboard data: ", "on push received data : ", "Message name from : ",
                                   "Message body from : ", "fcmTOken : ", "send data -> ",
                                   "result executing JavaScript: "})
            EXPECT_NE(line.rfind(prefix, 0), 0u) << line;
        for (const char* secret : {"push-123", "face-token-abc"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // The other lines come either way.
    for (const auto& line : off) EXPECT_TRUE(contains(on, line)) << line;
    EXPECT_TRUE(contains(off, "JavaScript executed successfully"));
}

}  // namespace
}  // namespace tavrin
