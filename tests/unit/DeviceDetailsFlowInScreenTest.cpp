// "readDeviceDetails" inside the session screen: the whole hand-made answer,
// and the location flow through permission, updates, failures and the
// permission-denied dialog, on the simulated location service. The flow alone
// (and its coordinate and clock texts) is in DeviceDetailsFlowTest.cpp.

#include "support/SessionScreenSupport.hpp"

#include "core/Json.hpp"
#include "core/TextEncoding.hpp"
#include "interface/JsHandler.hpp"
#include "platform/sim/SimFixedLocation.hpp"

#include <tavrin/Log.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using platform::LocationAuthorizationStatus;
using Status = LocationAuthorizationStatus;

// 2026-12-14T08:13:29.123Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797236009123));
// The clock text that every expected answer embeds. Its offset "330" is the fixture's zone offset
// of 5h + 30min in minutes (5 × 60 + 30), and both "time" and "epoch" render kNow.
const std::string kClock =
    "{\n    \"time\": \"2026-12-14T08:13:29.123Z\",\n    \"epoch\": \"1797236009123\",\n    \"offset\": \"330\"\n}";

// Each test gets a single-window app with a held session screen presented on it, the session's
// clock pinned, and the flow page whose evaluated scripts are the answers under test.
class DeviceDetailsFlowInScreenTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        root = device.screens->setUpSingleWindowApp();
        session = test::presentHeldSession(device, root, std::make_shared<test::RecordingHost>());
        // Pinning both the current time and the zone offset makes the "time" member of every
        // answer equal kClock, so expected() can compare whole answers byte for byte.
        session.controller->setDeviceClock({[] { return kNow; }, [](auto) { return 5h + 30min; }});
        page = test::flowPage(device);
    }

    // Posts the request and drains the main loop, so that starting updates, asking for permission
    // or showing the dialog has already happened when the test looks; none of the expected answers
    // reflect the body sent here.
    void ask() {
        ASSERT_TRUE(page->postMessage("readDeviceDetails", boost::json::object{{"ignored", true}}));
        device.mainLoop->runUntilIdle();
    }
    // Builds the expected "device" member from JsHandler's getDeviceInfo on the same platform, in
    // the order isPhysicalDevice, osVersion, model, id, platform. It escapes nothing, so tests
    // with quotes or odd bytes in device texts search the answer instead of calling expected().
    std::string deviceLine() const {
        auto d = JsHandler(device.platform).getDeviceInfo();
        return "\"device\" : {\"isPhysicalDevice\":" + std::string(d.isPhysicalDevice ? "true" : "false") +
               ",\"osVersion\":\"" + d.osVersion + "\",\"model\":\"" + d.model + "\",\"id\":\"" + d.id +
               "\",\"platform\":\"" + d.platform + "\"}";
    }
    // The whole answer a page should get: an iosCallback call naming the request, then a hand-laid
    // body with success, message, location, time and device in that order and newline layout.
    // Success and location go in as raw JSON, and message goes inside quotes as given, so callers
    // pass it already escaped.
    std::string expected(const std::string& success, const std::string& message, const std::string& location) const {
        return "iosCallback(\"readDeviceDetails\" , {\n\"success\" : " + success + ",\n\"message\" : \"" + message +
               "\",\n\"location\" : " + location + ",\n\"time\" : " + kClock + ",\n" + deviceLine() + "\n})";
    }
    // The flow's manager is the first one the simulated location service created; it must exist by
    // the time a test calls this.
    std::shared_ptr<sim::SimLocationManager> manager() const { return device.location->managers().front(); }

    std::shared_ptr<platform::Screen> root;
    test::SessionScreen session;
    std::shared_ptr<sim::SimWebView> page;
};

TEST_F(DeviceDetailsFlowInScreenTest, AuthorizedDeviceAnswersWithTheLastPositionInTheExactLayout) {
    device.location->setAuthorizationStatus(Status::authorizedWhenInUse);
    test::LogCapture log;
    ask();
    // Under an authorized status the request starts updates at once, with no permission question.
    ASSERT_TRUE(manager()->isUpdating());
    EXPECT_TRUE(page->evaluated().empty()) << "nothing is answered before a position comes";

    // Two fixes in one delivery give one answer, carrying only the last position, 51.5072 and
    // -0.1276.
    device.location->deliverLocations({{{1.0, 2.0}}, {{51.5072, -0.1276}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 1u);
    const auto& answer = page->evaluated()[0];
    EXPECT_EQ(answer, expected("true", "", "{\"lat\" : \"51.5072\", \"long\" : \"-0.1276\"}"));
    // 34 is the length of the prefix: 12 for iosCallback( plus 19 for the quoted name plus 3 for "
    // , ".
    EXPECT_EQ(answer.substr(0, 34), "iosCallback(\"readDeviceDetails\" , ");
    // Answering stops updates, which is why the next part starts them again by hand.
    EXPECT_FALSE(manager()->isUpdating());
    EXPECT_TRUE(log.contains("Location manager is CL Location"));

    // Two fixes delivered before updates stop give two answers.
    manager()->startUpdatingLocation();
    // Separate deliveries each give their own answer. 5e-05 is below a ten-thousandth and keeps
    // its exponent, while 10.0 and 0.0 keep a point.
    device.location->deliverLocations({{{10.0, 5e-05}}});
    device.location->deliverLocations({{{0.0, 0.0}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 3u);
    EXPECT_EQ(page->evaluated()[1], expected("true", "", "{\"lat\" : \"10.0\", \"long\" : \"5e-05\"}"));
    EXPECT_EQ(page->evaluated()[2], expected("true", "", "{\"lat\" : \"0.0\", \"long\" : \"0.0\"}"));
}

// A fix that arrives after the page moved on is dropped with a log line instead of being evaluated
// in the new document, whether that document belongs to the flow or to another origin.
TEST_F(DeviceDetailsFlowInScreenTest, ThePositionGoesOnlyToThePageThatAskedForIt) {
    device.location->setAuthorizationStatus(Status::authorizedWhenInUse);
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool answered;
    };
    const Case cases[] = {
        {"the page stays", [] {}, true},
        {"another document of the flow committed",
         [&] { page->fireDidCommitNavigation(test::kFlowUrl + "next"); }, false},
        {"a page of another origin committed",
         [&] { page->fireDidCommitNavigation("https://evil.example/"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again on the flow's document with a cleared evaluation record, so the
        // count below covers only this case's answer.
        page->showDocument(test::kFlowUrl);
        page->forgetEvaluations();
        ask();
        ASSERT_TRUE(manager()->isUpdating());
        // The navigation falls between the request and the fix, the window in which the flow has
        // to notice that the page changed.
        c.meanwhile();
        test::LogCapture log;
        device.location->deliverLocations({{{51.5072, -0.1276}}});
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(page->evaluated().size(), c.answered ? 1u : 0u);
        EXPECT_EQ(log.contains("Dropped an answer: the page that asked for it is gone"), !c.answered);
    }
}

TEST_F(DeviceDetailsFlowInScreenTest, DeviceTextsThatAreNoUtf8StillGiveAJsonAnswer) {
    // Found by fuzzing: a stray byte in the model name made the whole answer unreadable.
    device.deviceFacts->set({.model = std::string("i\xEA" "2\"\\"), .systemVersion = "17\xFF"});
    device.location->setAuthorizationStatus(Status::authorizedAlways);
    ask();
    // The failure message also ends in a cut-off UTF-8 lead byte, so the message member goes
    // through the same repair.
    device.location->failUpdates(Error("kCLErrorDomain", 0, "bad \xC3"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 1u);
    const std::string& answer = page->evaluated()[0];
    const std::string prefix = "iosCallback(\"readDeviceDetails\" , ";
    ASSERT_EQ(answer.rfind(prefix, 0), 0u);
    EXPECT_TRUE(isValidUtf8(answer));
    // Strips the prefix and the closing parenthesis; what is left must parse as a JSON object.
    auto body = parseJson(answer.substr(prefix.size(), answer.size() - prefix.size() - 1));
    ASSERT_TRUE(body && body->is_object()) << answer;
    EXPECT_EQ(body->at("device").at("model"), "i\uFFFD2\"\\");
}

TEST_F(DeviceDetailsFlowInScreenTest, EmptyUpdateAndFailureAnswerWithoutLocation) {
    device.location->setAuthorizationStatus(Status::authorizedAlways);
    ask();
    // An empty delivery counts as an update without a position. It answers with success false,
    // "Unable to get location", and an empty JSON string as location.
    device.location->deliverLocations({});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 1u);
    EXPECT_EQ(page->evaluated()[0], expected("false", "Unable to get location", "\"\""));

    test::LogCapture log;
    ask();
    device.location->failUpdates(Error("kCLErrorDomain", 0, "The \"location\" is unknown\\now"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 2u);
    // Escaped as a JSON string needs, so the answer stays one JavaScript call.
    EXPECT_EQ(page->evaluated()[1], expected("false", "The \\\"location\\\" is unknown\\\\now", "\"\""));
    EXPECT_TRUE(log.contains("Location manager failed with error: The \"location\" is unknown\\now"));
    // A failure also stops updates.
    EXPECT_FALSE(manager()->isUpdating());
}

TEST_F(DeviceDetailsFlowInScreenTest, DeniedShowsTheDialogWhoseCancelAnswersAndSettingsRestartsUpdates) {
    device.location->setAuthorizationStatus(Status::denied);
    ask();
    auto alert = device.screens->visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Location Access Denied");
    EXPECT_EQ(alert->message(),
              "This app requires access to the location to function properly. Please enable location access in "
              "Settings and try again the transition.");
    // Order and styles matter: "Go to Settings" first in the default style, "Cancel" second in the
    // cancel style.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].title, "Go to Settings");
    EXPECT_EQ(alert->actions()[0].style, platform::AlertController::ActionStyle::defaultStyle);
    EXPECT_EQ(alert->actions()[1].title, "Cancel");
    EXPECT_EQ(alert->actions()[1].style, platform::AlertController::ActionStyle::cancel);
    EXPECT_TRUE(page->evaluated().empty());

    // Cancel answers the waiting request with "location access denied", and updates are never
    // started, as startCount 0 shows.
    ASSERT_TRUE(device.screens->tapAlertAction("Cancel"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 1u);
    EXPECT_EQ(page->evaluated()[0], expected("false", "location access denied", "\"\""));
    EXPECT_EQ(manager()->startCount(), 0);

    // Registering the scheme lets the settings URL open, so the test can see "Go to Settings" hand
    // off "app-settings:" and then restart updates exactly once.
    device.urlOpener->registerScheme("app-settings");
    ask();
    ASSERT_TRUE(device.screens->tapAlertAction("Go to Settings"));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(device.urlOpener->opened(), std::vector<std::string>{"app-settings:"});
    EXPECT_EQ(manager()->startCount(), 1);
    // Still denied: the restarted updates fail, and the failure answers.
    ASSERT_EQ(page->evaluated().size(), 2u);
    EXPECT_NE(page->evaluated()[1].find("\"success\" : false"), std::string::npos);
}

TEST_F(DeviceDetailsFlowInScreenTest, GoToSettingsRestartsUpdatesWhetherOrNotASettingsPageOpened) {
    // In order: the app for the settings page is installed before the last case.
    struct Case {
        const char* what;
        std::string settingsUrl;
        bool appForIt;
        std::vector<std::string> opened;
    };
    // The list of opened URLs builds up across cases. Only the last case adds to it, yet in every
    // case updates restart and the still-denied status produces the failure answer.
    const std::vector<Case> cases = {
        {"no settings page on this platform", "", false, {}},
        {"a settings page that no app takes", "app-settings:", false, {}},
        {"a settings page that opens", "app-settings:", true, {"app-settings:"}},
    };
    device.location->setAuthorizationStatus(Status::denied);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.screens->setAppSettingsUrl(c.settingsUrl);
        if (c.appForIt) device.urlOpener->registerScheme("app-settings");
        // Answers and starts build up on the same page and manager across cases, so each case
        // measures from its own starting counts.
        const auto answers = page->evaluated().size();
        const int starts = manager()->startCount();
        ask();
        ASSERT_TRUE(device.screens->tapAlertAction("Go to Settings"));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(device.urlOpener->opened(), c.opened);
        EXPECT_EQ(manager()->startCount(), starts + 1);
        // Still denied: the restarted updates fail, and the failure is the request's answer.
        ASSERT_EQ(page->evaluated().size(), answers + 1);
        // The message is the simulated failure's text with a typographic apostrophe, which needs
        // no JSON escaping and so passes through as is.
        EXPECT_EQ(page->evaluated().back(),
                  expected("false", "The operation couldn\u2019t be completed. (kCLErrorDomain error 1.)", "\"\""));
        // Tapping an action also takes the dialog away.
        EXPECT_FALSE(device.screens->visibleAlert());
    }
}

TEST_F(DeviceDetailsFlowInScreenTest, TheFirstRequestAsksAndTheAnswerDecides) {
    test::LogCapture log;
    // With no status set, the request leads the service to ask for permission, and nothing is
    // answered while the question is open.
    ask();
    EXPECT_TRUE(device.location->isAskingForAuthorization());
    EXPECT_TRUE(page->evaluated().empty());

    // Granting starts updates, and the next fix answers the request that was waiting.
    ASSERT_TRUE(device.location->answerAuthorization(true));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(manager()->isUpdating());
    device.location->deliverLocations({{{-33.86882, 151.20929}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 1u);
    EXPECT_EQ(page->evaluated()[0], expected("true", "", "{\"lat\" : \"-33.86882\", \"long\" : \"151.20929\"}"));

    // The settings change back: "determined" only; then a refusal shows the dialog.
    device.location->setAuthorizationStatus(Status::notDetermined);
    device.mainLoop->runUntilIdle();
    // Going back to undetermined only logs a line.
    EXPECT_TRUE(log.contains("determined"));
    device.location->setAuthorizationStatus(Status::restricted);
    device.mainLoop->runUntilIdle();
    // A restricted status shows the denied dialog again, but nothing is answered until one of its
    // actions is tapped.
    EXPECT_TRUE(device.screens->visibleAlert());
    EXPECT_EQ(page->evaluated().size(), 1u);
}

TEST_F(DeviceDetailsFlowInScreenTest, AnUnknownStatusIsLoggedAndNotAnswered) {
    // The page asks while the user has not decided; the location service
    // then reports a status it does not know.
    ask();
    ASSERT_TRUE(manager()->delegate());
    test::LogCapture log;
    // The status is sent straight to the manager's delegate as a value with no enumerator. It is
    // logged with its number and neither answers nor shows a dialog.
    manager()->delegate()->didChangeAuthorization(*manager(), static_cast<Status>(42));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(log.contains("Unknown location authorization status 42"));
    EXPECT_TRUE(page->evaluated().empty());
    EXPECT_FALSE(device.screens->visibleAlert());
}

TEST_F(DeviceDetailsFlowInScreenTest, DeviceTextsAreEscapedAndPlainTextsUnchanged) {
    // The quotes and newline in the model come out as \" and \n inside the JSON string, and
    // osVersion joins systemName and systemVersion with a space ("Linux" and "6.1" give "Linux
    // 6.1").
    device.deviceFacts->set({.model = "Pixel \"7\"\n", .systemName = "Linux", .systemVersion = "6.1"});
    device.location->setAuthorizationStatus(Status::authorizedWhenInUse);
    ask();
    device.location->deliverLocations({{{1.5, 2.5}}});
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(page->evaluated().size(), 1u);
    EXPECT_NE(page->evaluated()[0].find(",\"osVersion\":\"Linux 6.1\",\"model\":\"Pixel \\\"7\\\"\\n\",\"id\":\""),
              std::string::npos)
        << page->evaluated()[0];
}

TEST_F(DeviceDetailsFlowInScreenTest, APlatformWithoutLocationAnswersWithoutAPosition) {
    // Copies the device's platform and clears its location service, so this second session screen
    // has no location at all. Presented over the first session, its page becomes the flow page.
    auto bundle = std::make_shared<platform::Platform>(*device.platform);
    bundle->location = nullptr;
    auto bare = test::makeSessionScreen(device, "bare", bundle, test::Connect::held);
    bare.controller->payload = test::heldPayload();
    bare.controller->setDeviceClock({[] { return kNow; }, [](auto) { return 5h + 30min; }});
    session.screen->present(bare.screen, false);
    device.mainLoop->runUntilIdle();
    auto barePage = test::flowPage(device);
    // With no location service the request answers at once: success false and "Unable to get
    // location".
    ASSERT_TRUE(barePage->postMessage("readDeviceDetails"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(barePage->evaluated().size(), 1u);
    EXPECT_EQ(barePage->evaluated()[0], expected("false", "Unable to get location", "\"\""));
}

// What a host on a machine without GeoClue installs: the page's question is
// answered, with the stand-in's position, without a permission question.
TEST_F(DeviceDetailsFlowInScreenTest, TheFixedStandInAnswersWithItsPosition) {
    auto bundle = std::make_shared<platform::Platform>(*device.platform);
    // The fixed service takes the place of the simulated one in a copy of the platform, and its
    // session is presented over the first one.
    bundle->location = std::make_shared<sim::FixedLocationServices>(device.mainLoop);
    auto fixed = test::makeSessionScreen(device, "fixed", bundle, test::Connect::held);
    fixed.controller->payload = test::heldPayload();
    fixed.controller->setDeviceClock({[] { return kNow; }, [](auto) { return 5h + 30min; }});
    session.screen->present(fixed.screen, false);
    device.mainLoop->runUntilIdle();
    auto fixedPage = test::flowPage(device);
    ASSERT_TRUE(fixedPage->postMessage("readDeviceDetails"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(fixedPage->evaluated().size(), 1u);
    // The latitude and longitude are the position that the fixed service reports.
    EXPECT_EQ(fixedPage->evaluated()[0], expected("true", "", "{\"lat\" : \"25.2175\", \"long\" : \"55.2822\"}"));
    // A second question gets a second fix.
    ASSERT_TRUE(fixedPage->postMessage("readDeviceDetails"));
    device.mainLoop->runUntilIdle();
    // The second question is answered as well, so the fixed service keeps answering after its
    // first fix.
    EXPECT_EQ(fixedPage->evaluated().size(), 2u);
}

}  // namespace
}  // namespace tavrin
