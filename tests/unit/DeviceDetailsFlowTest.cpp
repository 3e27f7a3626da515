// The device-details flow without a session screen: the page its answer is
// addressed to, a fix nobody asked for, and a refusal with no screen to ask on.

#include "controller/session/DeviceDetailsFlow.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

namespace tavrin {
namespace {

class FakeSession : public DeviceDetailsFlow::Session {
public:
    std::shared_ptr<platform::Screen> alertScreen() const override { return screen; }
    std::uint64_t shownPage() const override { return page; }
    void answerPage(const std::string& script, std::uint64_t asked) override {
        answers.emplace_back(asked, script);
    }

    std::shared_ptr<platform::Screen> screen;
    std::uint64_t page = 0;
    std::vector<std::pair<std::uint64_t, std::string>> answers;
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

TEST_F(DeviceDetailsFlowTest, TheAnswerIsAddressedToThePageThatAskedNotThePageShown) {
    device.location->setAuthorizationStatus(platform::LocationAuthorizationStatus::authorizedWhenInUse);
    auto flow = makeFlow();
    session.page = 3;
    flow->start();
    session.page = 5;
    device.location->deliverLocations({platform::Location{{48.5, 2.25}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(session.answers.size(), 1u);
    EXPECT_EQ(session.answers[0].first, 3u);
    EXPECT_NE(session.answers[0].second.find(R"("location" : {"lat" : "48.5", "long" : "2.25"})"), std::string::npos)
        << session.answers[0].second;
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
    flow->start();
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

}  // namespace
}  // namespace tavrin
