// "readDeviceDetails" on the session screen with the GeoClue location
// service: the real libgeoclue client speaking D-Bus to a stand-in GeoClue
// on a private bus (or to a bus without it).

#include "platform/linux/GeoClueLocation.hpp"
#include "support/PrivateBus.hpp"
#include "support/SessionScreenSupport.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

class GeoClueDeviceDetailsTest : public test::SimDeviceTest {
protected:
    /// The session screen on a platform whose location is GeoClue on `bus`.
    void open(const std::string& busAddress) {
        device.platform->location = std::make_shared<linux_::GeoClueLocationServices>(
            linux_::GeoClueOptions{device.mainLoop, "com.tavrin.verifier", busAddress});
        installPlatform();
        root = device.screens->setUpSingleWindowApp();
        session = test::presentHeldSession(device, root, std::make_shared<test::RecordingHost>());
        page = test::flowPage(device);
        ASSERT_TRUE(page);
    }

    /// Asks the page's question and returns the answer once it came.
    std::string ask() {
        EXPECT_TRUE(page->postMessage("readDeviceDetails", boost::json::object{}));
        const auto answered = [&] { return !answers().empty(); };
        EXPECT_TRUE(device.mainLoop->runUntil(answered, std::chrono::seconds(20)));
        return answers().empty() ? std::string() : answers().front();
    }

    std::vector<std::string> answers() const {
        std::vector<std::string> out;
        for (const auto& script : page->evaluated())
            if (script.rfind("iosCallback(\"readDeviceDetails\" , ", 0) == 0) out.push_back(script);
        return out;
    }

    test::TempDir busDir;
    std::shared_ptr<platform::Screen> root;
    test::SessionScreen session;
    std::shared_ptr<sim::SimWebView> page;
};

TEST_F(GeoClueDeviceDetailsTest, PositionUpdateAnswersWithItsCoordinates) {
    test::GeoClueBus bus(busDir.path());
    bus.startService("allow", 51.5072, -0.1276, 2500);
    open(bus.address());
    const auto answer = ask();
    EXPECT_NE(answer.find("\"success\" : true,\n\"message\" : \"\",\n"
                          "\"location\" : {\"lat\" : \"51.5072\", \"long\" : \"-0.1276\"},\n"),
              std::string::npos)
        << answer;
    // The screen stopped the updates with its answer: the client goes.
    EXPECT_TRUE(bus.service().waitForLine("DeleteClient /org/freedesktop/GeoClue2/Client/2"));
    EXPECT_EQ(device.screens->visibleAlert(), nullptr);
}

TEST_F(GeoClueDeviceDetailsTest, RefusalLeadsToThePermissionDialog) {
    test::GeoClueBus bus(busDir.path());
    bus.startService("deny", 0, 0, 0);
    open(bus.address());
    EXPECT_TRUE(page->postMessage("readDeviceDetails", boost::json::object{}));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return device.screens->visibleAlert() != nullptr; },
                                          std::chrono::seconds(20)));
    EXPECT_EQ(device.screens->visibleAlert()->title(), "Location Access Denied");
    EXPECT_TRUE(answers().empty());

    ASSERT_TRUE(device.screens->tapAlertAction("Cancel"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_NE(answers()[0].find("\"success\" : false,\n\"message\" : \"location access denied\""), std::string::npos);
}

TEST_F(GeoClueDeviceDetailsTest, MissingServiceGivesAFailureAnswer) {
    test::GeoClueBus bus(busDir.path());  // a bus without GeoClue on it
    open(bus.address());
    const auto answer = ask();
    EXPECT_NE(answer.find("\"success\" : false,\n\"message\" : \"The location service (GeoClue) is not available: "),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("org.freedesktop.GeoClue2"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"location\" : \"\",\n"), std::string::npos) << answer;
    EXPECT_EQ(device.screens->visibleAlert(), nullptr);
}

}  // namespace
}  // namespace tavrin
