// The QR scanner on a simulated device, entered through the facade: the
// camera's permission, the codes it reports, the result the host gets and the
// preview.

#include "controller/QRScannerController.hpp"
#include "core/Json.hpp"
#include "model/QrScannerResult.hpp"
#include "support/FacadeTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using namespace test::facade;
using platform::CameraAuthorizationStatus;

// ---- the QR scanner -------------------------------------------------------------------------

class QrScannerTest : public TavrinVerifyAppTest {
protected:
    /// Launches and lets the camera start.
    std::shared_ptr<sim::SimCaptureSession> launch(std::optional<std::string> key = "a2V5") {
        // The launch only queues the presentation and the permission check; runUntilIdle lets them
        // happen.
        app->launchQrScanner(host, std::move(key));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(top()->title(), "QRScannerController");
        // Returns nullptr when no capture session was created, as when camera access is denied.
        if (device.camera->sessions().empty()) return nullptr;
        auto session = device.camera->sessions().back();
        // Waits until the session runs or turns out to have no input, which covers the
        // broken-camera cases where it never starts.
        EXPECT_TRUE(device.mainLoop->runUntil([&] { return session->isRunning() || !session->hasInput(); }));
        return session;
    }

    void show(const std::vector<std::string>& codes) {
        device.camera->showQRCodes(codes);
        device.mainLoop->runUntilIdle();
    }

    std::size_t linesStartingWith(const std::string& prefix) {
        std::size_t n = 0;
        // rfind(prefix, 0) == 0 is a prefix test, and each match adds one to n.
        for (const auto& line : log.lines()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(QrScannerTest, APayloadCodeDismissesAtOnceAndEntersAsAPushTwoSecondsLater) {
    auto session = launch();
    ASSERT_TRUE(session);
    EXPECT_TRUE(log.contains("Camera always authorized"));
    EXPECT_TRUE(top()->isModalInPresentation());
    // Escaped slashes, a float and a unicode escape make the payload's round trip meaningful; the
    // pushed text is compared as parsed JSON, not as text.
    const std::string code =
        R"({"id":"kx_auth","isEncrypted":0,"data":{"action":"https:\/\/flow.example\/","socket":{"url":"https:\/\/realtime.invalid","requestId":"held"}},"n":[1,2.5,{"u":"\u00e9"}]})";

    show({code});
    EXPECT_TRUE(log.contains("Detected QR Code: " + code));
    // A chain of one means only the root screen remains: the scanner was dismissed before the
    // push.
    EXPECT_EQ(chain().size(), 1u) << "dismissed at once";
    EXPECT_FALSE(session->isRunning()) << "stopped as it went";
    EXPECT_TRUE(app->pushes.empty());

    // At 1999 ms there is no push yet; the next 1 ms reaches exactly 2 s and the push arrives.
    device.mainLoop->advance(1999ms);
    EXPECT_TRUE(app->pushes.empty());
    device.mainLoop->advance(1ms);
    ASSERT_EQ(app->pushes.size(), 1u);
    const auto& push = app->pushes[0];
    ASSERT_EQ(push.size(), 1u);
    // The push holds a single key, payload, whose value is the code re-serialised as
    // pretty-printed JSON.
    const std::string text(push.at("payload").as_string());
    EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed: " << text;
    EXPECT_EQ(parseJson(text), parseJson(code));
    EXPECT_TRUE(log.contains("payload : " + jsonText(push)));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0]->payload, object(code));
    // The session keeps both the scanned object and the key given to launch.
    EXPECT_EQ(sessions()[0]->encryptionKey, "a2V5");
    EXPECT_EQ(top(), sessions()[0]->screen());
    EXPECT_TRUE(host->events.empty());
}

TEST_F(QrScannerTest, ACodeThatIsNoObjectUsesUpTheScannerUntilExit) {
    struct Case {
        const char* name;
        std::string code;
        bool parseErrorLine;
    } cases[] = {
        {"array", R"([{"id":"kx_auth"}])", false},
        {"bare number", "42", true},
        {"not JSON", "https://example.test/pay", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->events.clear();
        // Counted before launch so parse-error lines from earlier cases are not counted.
        const auto errorsBefore = linesStartingWith("Error converting JSON string to dictionary: ");
        auto session = launch();
        ASSERT_TRUE(session);
        show({c.code});
        // The array is valid JSON, so it logs no parse error, but like the bare number and the
        // plain link it is not an object and opens nothing.
        EXPECT_EQ(linesStartingWith("Error converting JSON string to dictionary: ") - errorsBefore,
                  c.parseErrorLine ? 1u : 0u);
        EXPECT_EQ(chain().size(), 2u) << "the scanner stays";
        // Later codes are ignored, even a payload.
        show({R"({"id":"kx_auth"})"});
        device.mainLoop->advance(3s);
        EXPECT_TRUE(app->pushes.empty());
        EXPECT_TRUE(host->events.empty());

        ASSERT_TRUE(device.screens->pressExitControl(top()));
        EXPECT_EQ(host->events, std::vector<std::string>{"closed:ByUser"});
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(chain().size(), 1u);
    }
}

// Four codes arrive in one delivery: the first two are not payloads, the third is. Three
// "Detected" lines show the fourth is never reached. The session gets the third code, and the
// scanner is dismissed once.
TEST_F(QrScannerTest, SeveralCodesInOneDeliveryGiveOneReport) {
    launch();
    const std::string first = R"({"id":"kx_auth","isEncrypted":0,"data":{"action":"https://flow.example/","socket":{"url":"https://realtime.invalid","requestId":"held"}},"n":1})";
    show({"not json", "[1]", first, R"({"id":"kx_auth","n":2})"});
    EXPECT_EQ(linesStartingWith("Detected QR Code: "), 3u) << "the loop stops at the first report";
    device.mainLoop->advance(2s);
    ASSERT_EQ(app->pushes.size(), 1u);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(sessions()[0]->payload, object(first));
    const auto journal = device.screens->journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& line) { return line.rfind("dismiss 'QRScannerController'", 0) == 0; }),
              1);
}

TEST_F(QrScannerTest, ExitBeforeAnyCodeIsACloseByTheUser) {
    // No encryption key; exiting before any code gives one "closed:ByUser" and nothing more after
    // 3 s.
    launch(std::nullopt);
    ASSERT_TRUE(device.screens->pressExitControl(top()));
    EXPECT_EQ(host->events, std::vector<std::string>{"closed:ByUser"});
    device.mainLoop->advance(3s);
    EXPECT_EQ(chain().size(), 1u);
    EXPECT_EQ(host->events.size(), 1u);
    EXPECT_TRUE(app->pushes.empty());
}

// Denied access shows a two-action alert whose second action is Cancel. "Go to Settings" opens the
// app settings URL, and the scanner stays with no session to receive codes.
TEST_F(QrScannerTest, RefusedCameraShowsTheSettingsDialogAndTheScannerStays) {
    device.camera->setAuthorizationStatus(CameraAuthorizationStatus::denied);
    device.screens->setAppSettingsUrl("app-settings:com.tavrin.demo");
    device.urlOpener->registerScheme("app-settings");
    app->launchQrScanner(host, "k");
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return device.screens->visibleAlert() != nullptr; }));
    EXPECT_TRUE(log.contains("Camera denied"));
    auto alert = device.screens->visibleAlert();
    EXPECT_EQ(alert->title(), "Camera Access Denied");
    EXPECT_EQ(alert->message(),
              "This app requires access to the camera to function properly. Please enable camera access in Settings.");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[1].title, "Cancel");
    EXPECT_EQ(alert->actions()[1].style, platform::AlertController::ActionStyle::cancel);

    ASSERT_TRUE(device.screens->tapAlertAction("Go to Settings"));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(device.urlOpener->opened(), std::vector<std::string>{"app-settings:com.tavrin.demo"});
    EXPECT_EQ(top()->title(), "QRScannerController");
    EXPECT_EQ(device.camera->showQRCodes({R"({"id":"kx_auth"})"}), 0) << "no camera set up";
    EXPECT_TRUE(host->events.empty());
}

TEST_F(QrScannerTest, AnUndecidedUserIsAskedAndAGrantSetsTheCameraUp) {
    // Undecided access is requested exactly once; after the grant the session gains its one output
    // and then starts.
    device.camera->setAuthorizationStatus(CameraAuthorizationStatus::notDetermined);
    auto session = launch();
    ASSERT_TRUE(session);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return session->outputCount() == 1; }));
    EXPECT_TRUE(log.contains("Camera granted"));
    EXPECT_EQ(device.camera->accessRequests(), 1);
    // The session starts on a background queue; a code shown before it runs is never seen.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return session->isRunning(); }));
    show({R"({"id":"kx_auth"})"});
    // After the code, only the root screen is left.
    EXPECT_EQ(chain().size(), 1u);
    // The hand-off to the push entry holds the app until it runs.
    device.mainLoop->advance(2s);
    EXPECT_EQ(app->pushes.size(), 1u);
}

TEST_F(QrScannerTest, ACameraThatCannotBeUsedIsOnlyLogged) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::string line;
    } cases[] = {
        {"no camera", [&] { device.camera->removeDevice(); }, "Unable to access the camera."},
        {"camera busy", [&] { device.camera->failInput(Error("AVFoundationErrorDomain", -11814, "Cannot Record")); },
         "Cannot Record"},
        {"no room for the output", [&] { device.camera->refuseOutputs(); }, "Unable to add metadata output to session."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh camera on its own serial queue for each case, installed both on the device and
        // in the bundle, so one case's breakage never carries into the next.
        device.camera = std::make_shared<sim::SimCamera>(device.dispatch->makeSerial("camera"));
        device.platform->camera = device.camera;
        c.script();
        host->events.clear();
        launch();
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(device.camera->showQRCodes({R"({"id":"kx_auth"})"}), 0);
        ASSERT_TRUE(device.screens->pressExitControl(top()));
        EXPECT_EQ(host->events, std::vector<std::string>{"closed:ByUser"});
        device.mainLoop->runUntilIdle();
    }
}

TEST_F(QrScannerTest, ALaunchWhileAnUpdateIsRequiredOpensAndTheScanIsRefused) {
    // With an update required the scanner still opens and scans, but after 2 s the host gets
    // "error:appUpdateRequired" and no session opens.
    app->updateAvailable = true;
    launch();
    show({R"({"id":"kx_auth"})"});
    device.mainLoop->advance(2s);
    EXPECT_EQ(host->events, std::vector<std::string>{"error:appUpdateRequired"});
    EXPECT_TRUE(sessions().empty());
}

TEST_F(QrScannerTest, EveryResultStatusReachesTheHost) {
    // Results given straight to handleQrResult: success without data and failed with or without
    // data give InvalidPayload; cancelled gives "closed:ByUser" even with data; encryptionKeyError
    // gives MissingEncryptionKey. Each is reported at once, with nothing added after 3 s and no
    // push.
    struct Case {
        QrStatus status;
        bool data;
        std::vector<std::string> events;
    } cases[] = {
        {QrStatus::success, false, {"error:InvalidPayload"}},
        {QrStatus::failed, true, {"error:InvalidPayload"}},
        {QrStatus::failed, false, {"error:InvalidPayload"}},
        {QrStatus::cancelled, true, {"closed:ByUser"}},
        {QrStatus::encryptionKeyError, false, {"error:MissingEncryptionKey"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status.rawValue()));
        host->events.clear();
        std::optional<boost::json::object> data;
        if (c.data) data = object(R"({"id":"kx_auth"})");
        app->handleQrResult({data, c.status}, host, std::nullopt);
        EXPECT_EQ(host->events, c.events) << "at once";
        device.mainLoop->advance(3s);
        EXPECT_EQ(host->events, c.events);
        EXPECT_TRUE(app->pushes.empty());
    }
}

TEST_F(QrScannerTest, ACodeWithANumberJsonCannotHoldStillOpensTheSession) {
    // "1e999" in a scanned code reads as an infinity; its payload text used to
    // fail to be written, and the scan ended with a console line only.
    auto data = object(kQuietPayload);
    // The array holds a value too large for a double; in the pushed payload text it appears as
    // null, and the session still opens.
    data["n"] = parseJson("[1e999]")->as_array();
    app->handleQrResult({data, QrStatus::success}, host, std::nullopt);
    device.mainLoop->advance(3s);
    ASSERT_EQ(app->pushes.size(), 1u);
    const auto payload = parseJson(app->pushes[0].at("payload").as_string());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->at("n"), boost::json::array{nullptr});
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_TRUE(host->events.empty());
}

TEST_F(QrScannerTest, ThePreviewFillsTheCameraViewOnEveryAppearance) {
    auto session = launch();
    ASSERT_TRUE(session);
    auto scanner = top();
    // The scanner's first subview is the camera view, which holds exactly one preview set to
    // aspect-fill.
    const auto cameraView = scanner->view()->subviews().front();
    ASSERT_EQ(cameraView->subviews().size(), 1u);
    auto preview = std::dynamic_pointer_cast<platform::CameraPreview>(cameraView->subviews().front());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->videoGravity(), platform::VideoGravity::resizeAspectFill);

    // Covered and uncovered again: stopped, then started with a new preview.
    auto cover = device.screens->makeScreen(nullptr);
    // A full-screen cover makes the scanner disappear, which stops the session; dismissing it
    // starts the session again.
    cover->setModalPresentationStyle(platform::ModalPresentationStyle::fullScreen);
    scanner->present(cover, false);
    device.mainLoop->runUntilIdle();
    EXPECT_FALSE(session->isRunning());
    cover->dismiss(false);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return session->isRunning(); }));
    EXPECT_EQ(session->starts(), 2);
    // The second start adds a new preview, so the camera view then holds two subviews.
    EXPECT_EQ(cameraView->subviews().size(), 2u);
}


}  // namespace
}  // namespace tavrin
