// The device-details flow without a session screen: the way back its answers
// take, a fix nobody asked for, a refusal with no screen to ask on, and the
// coordinate and clock texts of its answer.

#include "controller/session/DeviceDetailsFlow.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

/// A way back to a page; the fake session only records which one an answer took.
class Page final : public platform::ScriptAnswers {
public:
    void evaluateJavaScript(const std::string&, Completion) override {}
};

class FakeSession : public DeviceDetailsFlow::Session {
public:
    std::shared_ptr<platform::Screen> alertScreen() const override { return screen; }
    void answerPage(const std::string& script, std::shared_ptr<platform::ScriptAnswers> answers) override {
        this->answers.emplace_back(std::move(answers), script);
    }

    std::shared_ptr<platform::Screen> screen;
    std::vector<std::pair<std::shared_ptr<platform::ScriptAnswers>, std::string>> answers;
};

class DeviceDetailsFlowTest : public test::SimDeviceTest {
protected:
    std::shared_ptr<DeviceDetailsFlow> makeFlow() {
        auto flow = std::make_shared<DeviceDetailsFlow>(device.platform, session);
        flow->setDeviceClock({[] { return std::chrono::system_clock::time_point{}; },
                              [](auto) { return std::chrono::seconds(0); }});
        return flow;
    }
    FakeSession session;
};

TEST_F(DeviceDetailsFlowTest, EachAnswerGoesBackTheWayOfTheLastRequest) {
    device.location->setAuthorizationStatus(platform::LocationAuthorizationStatus::authorizedWhenInUse);
    auto flow = makeFlow();
    const auto first = std::make_shared<Page>(), second = std::make_shared<Page>();
    flow->start(first);
    device.location->deliverLocations({platform::Location{{48.5, 2.25}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(session.answers.size(), 1u);
    EXPECT_EQ(session.answers[0].first, first);
    EXPECT_NE(session.answers[0].second.find(R"("location" : {"lat" : "48.5", "long" : "2.25"})"), std::string::npos)
        << session.answers[0].second;

    // Another request (another page, or the same one asking again) takes
    // the next answers; the first one's way back is let go.
    flow->start(second);
    device.location->deliverLocations({platform::Location{{1.0, 2.0}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(session.answers.size(), 2u);
    EXPECT_EQ(session.answers[1].first, second);
}

TEST_F(DeviceDetailsFlowTest, AFixNobodyAskedForIsDropped) {
    auto flow = makeFlow();
    test::LogCapture logs;
    flow->didUpdateLocations(*flow->locationManager(), {platform::Location{{1.0, 2.0}}});
    EXPECT_TRUE(session.answers.empty());
    EXPECT_TRUE(logs.contains("Dropped an answer: the page that asked for it is gone"));
}

TEST_F(DeviceDetailsFlowTest, ARefusalWithoutAScreenToAskOnLeavesTheRequestWaiting) {
    device.location->setAuthorizationStatus(platform::LocationAuthorizationStatus::denied);
    auto flow = makeFlow();
    flow->start(std::make_shared<Page>());
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(session.answers.empty());

    // Once a screen is there, the refusal shows the dialog on it.
    auto root = device.screens->setUpSingleWindowApp();
    session.screen = root;
    flow->didChangeAuthorization(*flow->locationManager(), platform::LocationAuthorizationStatus::denied);
    device.mainLoop->runUntilIdle();
    auto alert = root->presentedScreen();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(session.answers.empty());
}

// 2026-12-14T08:13:29.123Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797236009123));

TEST(CoordinateText, ShortestRoundTripWithAPointAndExponentsBelowATenThousandth) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"},          {10.0, "10.0"},      {51.5072, "51.5072"}, {-0.1276, "-0.1276"},
        {5e-05, "5e-05"},      {-1.5e-05, "-1.5e-05"}, {0.0001, "0.0001"}, {180.0, "180.0"},
        {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0.0"}, {-33.868820000000007, "-33.86882000000001"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(coordinateText(value), text);
        EXPECT_EQ(std::stod(text), value) << text << " reads back";
    }
}

TEST(ReadDeviceTime, UtcTimeEpochMillisecondsAndTheZoneOffsetInMinutes) {
    const std::vector<std::pair<std::chrono::seconds, std::string>> offsets = {
        {0s, "0"}, {5h + 30min, "330"}, {-(3h + 30min), "-210"}, {-5h, "-300"}, {-(59s), "0"}, {20min + 59s, "20"},
    };
    for (const auto& [offset, minutes] : offsets) {
        EXPECT_EQ(readDeviceTime(kNow, offset),
                  "{\n    \"time\": \"2026-12-14T08:13:29.123Z\",\n    \"epoch\": \"1797236009123\",\n"
                  "    \"offset\": \"" + minutes + "\"\n}");
    }
    // The device's own clock: the same layout, a time ending in Z.
    const auto text = readDeviceTime();
    EXPECT_EQ(text.rfind("{\n    \"time\": \"", 0), 0u);
    EXPECT_NE(text.find("Z\",\n    \"epoch\": \""), std::string::npos);
}

}  // namespace
}  // namespace tavrin
