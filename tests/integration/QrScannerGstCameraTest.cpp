// The QR scanner and the facade on the GStreamer camera: pictures with codes
// made at test time go through the real decoding pipeline; and a machine
// without a V4L2 camera.

#include "core/Json.hpp"
#include "platform/linux/GstCamera.hpp"
#include "realtime/WebSocketService.hpp"
#include "support/QrImage.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/TavrinVerifyService.hpp>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Records each callback as a tagged string ("error:..." or "closed:...") so a test can compare the
// whole sequence at once.
class RecordingHost final : public TavrinVerifyService {
public:
    void onErrorWithError(const std::string& error) override { events.push_back("error:" + error); }
    void onClosedWithReason(const std::string& reason) override { events.push_back("closed:" + reason); }
    std::vector<std::string> events;
};

/// The facade with its push entry recorded (and not followed further: the
/// session screen is not what these tests look at).
class RecordingFacade final : public TavrinVerifyApp {
public:
    explicit RecordingFacade(std::shared_ptr<const platform::Platform> platform)
        : TavrinVerifyApp(std::move(platform), {}) {}
    // The host argument is dropped; only the data and the key are kept, in the order the pushes
    // arrive.
    void onPushReceived(const boost::json::object& data, std::shared_ptr<TavrinVerifyService>,
                        std::optional<std::string> encryptionKey) override {
        pushes.emplace_back(data, std::move(encryptionKey));
    }
    std::vector<std::pair<boost::json::object, std::optional<std::string>>> pushes;
};

/// The GStreamer camera, keeping the sessions it made for the test.
class KeepingCamera final : public platform::Camera {
public:
    explicit KeepingCamera(std::shared_ptr<linux_::GstCamera> camera) : camera_(std::move(camera)) {}
    platform::CameraAuthorizationStatus authorizationStatus() const override { return camera_->authorizationStatus(); }
    void requestAccess(std::function<void(bool)> completion) override { camera_->requestAccess(std::move(completion)); }
    std::shared_ptr<platform::CaptureDevice> defaultVideoDevice() override { return camera_->defaultVideoDevice(); }
    // Each session is kept as its GStreamer type so tests can call waitUntilFinished and isRunning
    // on it; the static cast relies on the wrapped GstCamera making GstCaptureSession objects.
    std::shared_ptr<platform::CaptureSession> makeCaptureSession() override {
        auto session = camera_->makeCaptureSession();
        sessions.push_back(std::static_pointer_cast<linux_::GstCaptureSession>(session));
        return session;
    }
    std::shared_ptr<platform::MetadataOutput> makeMetadataOutput() override { return camera_->makeMetadataOutput(); }

    std::vector<std::shared_ptr<linux_::GstCaptureSession>> sessions;

private:
    std::shared_ptr<linux_::GstCamera> camera_;
};

class QrScannerGstCameraTest : public test::SimDeviceTest {
protected:
    // The root screen is kept so chain() can list what is presented from it.
    QrScannerGstCameraTest() { root = device.screens->setUpSingleWindowApp(); }
    // Disposes the realtime channel so state reached through the static socket manager does not
    // carry over into the next test.
    ~QrScannerGstCameraTest() override { WebSocketService({}, device.platform).dispose(); }

    /// The facade on a platform whose camera shows `picture` (no picture: the
    /// machine's own V4L2 cameras).
    void useCamera(std::optional<std::filesystem::path> picture) {
        // The camera's work runs on its own serial queue named "camera"; the other two options
        // start empty.
        linux_::GstCameraOptions options{device.dispatch->makeSerial("camera"), {}, {}};
        if (picture)
            options.devices = [file = *picture] { return std::vector{linux_::GstCaptureDevice::pngImage(file)}; };
        camera = std::make_shared<KeepingCamera>(std::make_shared<linux_::GstCamera>(std::move(options)));
        // The camera must be on the platform before installPlatform runs and before the facade is
        // built from device.platform.
        device.platform->camera = camera;
        installPlatform();
        app = std::make_shared<RecordingFacade>(device.platform);
    }

    /// Opens the scanner and waits until its picture went through the pipeline.
    void scan() {
        // The key given here is the one the push entry later receives.
        app->launchQrScanner(host, "a2V5");
        device.mainLoop->runUntilIdle();
        // Two screens: the root plus the presented scanner controller.
        ASSERT_EQ(chain().size(), 2u);
        EXPECT_EQ(chain().back()->title(), "QRScannerController");
        ASSERT_EQ(camera->sessions.size(), 1u);
        auto session = camera->sessions.front();
        // Polls the session with a zero timeout on each main-loop turn, for up to 20 s, so
        // main-queue work keeps running while the pipeline handles the picture.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return session->waitUntilFinished(0ms); }, 20s));
        // Lets the work that the finished pipeline queued on the main loop run before the test
        // checks it.
        device.mainLoop->runUntilIdle();
    }

    std::vector<std::shared_ptr<platform::Screen>> chain() { return sim::SimScreens::presentedChain(root); }

    std::shared_ptr<platform::Screen> root;
    std::shared_ptr<KeepingCamera> camera;
    std::shared_ptr<RecordingFacade> app;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    test::LogCapture log;
};

TEST_F(QrScannerGstCameraTest, DecodedPayloadCodeEntersThePushEntryTwoSecondsLater) {
    // The payload includes a non-ASCII character; comparing parsed JSON at the end shows the text
    // survived decoding and delivery.
    const std::string code = R"({"id":"kx_auth","isEncrypted":1,"data":"QUJD","name":"Zoë"})";
    const auto picture = dir.path() / "payload.png";
    test::writeQrPng(picture, {code});
    useCamera(picture);
    scan();
    EXPECT_TRUE(log.contains("Camera always authorized"));
    EXPECT_TRUE(log.contains("Detected QR Code: " + code));
    EXPECT_EQ(chain().size(), 1u) << "the scanner dismissed itself";
    EXPECT_FALSE(camera->sessions.front()->isRunning()) << "and stopped its camera as it went";

    // Nothing arrives at 1999 ms and exactly one push arrives at 2000 ms, which pins the delivery
    // delay to 2 s.
    device.mainLoop->advance(1999ms);
    EXPECT_TRUE(app->pushes.empty());
    device.mainLoop->advance(1ms);
    ASSERT_EQ(app->pushes.size(), 1u);
    const auto& [push, key] = app->pushes[0];
    ASSERT_TRUE(push.contains("payload") && push.at("payload").is_string());
    // Both sides are parsed, so the check compares JSON values rather than exact spelling.
    EXPECT_EQ(parseJson(std::string(push.at("payload").as_string())), parseJson(code));
    EXPECT_EQ(key, "a2V5");
    EXPECT_TRUE(host->events.empty());
}

TEST_F(QrScannerGstCameraTest, PictureWithoutACodeDeliversNothingAndTheScannerStays) {
    const auto picture = dir.path() / "blank.png";
    // An empty list of codes writes a picture that holds no code.
    test::writeQrPng(picture, {});
    useCamera(picture);
    scan();
    // 3 s is past the 2 s delivery delay, so any delivery would have arrived by now.
    device.mainLoop->advance(3s);
    EXPECT_EQ(chain().size(), 2u);
    // rfind with a start position of 0 tests only whether the line begins with the prefix.
    for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("Detected QR Code: ", 0), std::string::npos) << line;
    EXPECT_TRUE(app->pushes.empty());
}

TEST_F(QrScannerGstCameraTest, TwoCodesInOneFrameAreOneDeliveryAndOneReport) {
    const std::string first = R"({"id":"kx_auth","n":1})", second = R"({"id":"kx_auth","n":2})";
    const auto picture = dir.path() / "two.png";
    test::writeQrPng(picture, {first, second});
    useCamera(picture);
    scan();
    device.mainLoop->advance(2s);
    ASSERT_EQ(app->pushes.size(), 1u);
    const auto payload = parseJson(std::string(app->pushes[0].first.at("payload").as_string()));
    // Either code may be the one delivered; the test only requires a single delivery.
    EXPECT_TRUE(payload == parseJson(first) || payload == parseJson(second));
    EXPECT_EQ(chain().size(), 1u);
}

TEST_F(QrScannerGstCameraTest, NoV4l2CameraLogsAndTheExitIsACloseByTheUser) {
    std::error_code ec;
    // Any entry under /sys/class/video4linux means the machine has cameras. If the directory is
    // missing, ec is set and the iterator equals the end, so the test still runs.
    if (std::filesystem::directory_iterator("/sys/class/video4linux", ec) != std::filesystem::directory_iterator())
        GTEST_SKIP() << "this machine has V4L2 devices";
    useCamera(std::nullopt);
    // Launched without a key, since no push is expected.
    app->launchQrScanner(host, std::nullopt);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(chain().size(), 2u);
    EXPECT_TRUE(log.contains("Unable to access the camera."));
    ASSERT_TRUE(device.screens->pressExitControl(chain().back()));
    // Pressing the exit control reports a close by the user, even though the camera was never
    // available.
    EXPECT_EQ(host->events, std::vector<std::string>{"closed:ByUser"});
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(chain().size(), 1u);
}

}  // namespace
}  // namespace tavrin
