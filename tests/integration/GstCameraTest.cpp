// The GStreamer camera's decoding pipeline fed a still picture with QR codes
// made at test time, and the camera's answers on a machine without V4L2
// devices (as the test machines are).

#include "platform/linux/GstCamera.hpp"
#include "support/QrImage.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

namespace tavrin::linux_ {
namespace {

using platform::CameraAuthorizationStatus;
using platform::MetadataObject;

// Each delegate call is kept as one batch, so a test can tell one frame's codes in a single call
// apart from several calls.
struct Deliveries final : platform::MetadataOutputObjectsDelegate {
    void metadataOutput(const std::vector<MetadataObject>& objects) override { batches.push_back(objects); }
    std::vector<std::vector<MetadataObject>> batches;
};

class GstCameraTest : public ::testing::Test {
protected:
    /// A camera whose one device is `picture`.
    std::shared_ptr<GstCamera> cameraShowing(const std::filesystem::path& picture) {
        // The camera's device list always holds the one PNG-image device, and its replies go to a
        // serial queue of the one-thread dispatch.
        return std::make_shared<GstCamera>(GstCameraOptions{
            dispatch->makeSerial("camera.replies"),
            [picture] { return std::vector{GstCaptureDevice::pngImage(picture)}; },
            {},
        });
    }

    /// Runs a session of `camera` over its default device until the picture
    /// was decoded, and returns what its QR output delivered on the main queue.
    std::vector<std::vector<MetadataObject>> run(platform::Camera& camera) {
        // The cast reaches GstCaptureSession members such as `waitUntilFinished`, which the run
        // below relies on.
        auto session = std::static_pointer_cast<GstCaptureSession>(camera.makeCaptureSession());
        session->addInput(camera.defaultVideoDevice());
        auto output = camera.makeMetadataOutput();
        EXPECT_TRUE(session->canAddOutput(output));
        session->addOutput(output);
        auto deliveries = std::make_shared<Deliveries>();
        // Deliveries are posted to `main`, so nothing lands in `batches` until the loop runs,
        // which the check below enforces.
        output->setMetadataObjectsDelegate(deliveries, main);
        // Without QR in the types the output delivers nothing, as the untyped-output test shows.
        output->setMetadataObjectTypes({platform::kMetadataObjectTypeQRCode});
        session->startRunning();
        EXPECT_TRUE(session->isRunning());
        // A still picture is a finite source, so the session finishes by itself; the bound only
        // limits a hang.
        EXPECT_TRUE(session->waitUntilFinished(std::chrono::seconds(20)));
        EXPECT_TRUE(deliveries->batches.empty()) << "deliveries come on the main queue";
        main->runUntilIdle();
        // The session is stopped only after the main loop is drained, so every queued batch is
        // already collected.
        session->stopRunning();
        EXPECT_FALSE(session->isRunning());
        return deliveries->batches;
    }

    test::TempDir dir;
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>();
    std::shared_ptr<Dispatch> dispatch = std::make_shared<Dispatch>(1);
};

// Sorting makes the check independent of the order in which codes in one frame are decoded, and a
// code without text shows as "<no text>".
std::vector<std::string> textsOf(const std::vector<MetadataObject>& batch) {
    std::vector<std::string> texts;
    for (const auto& object : batch) {
        EXPECT_EQ(object.type, platform::kMetadataObjectTypeQRCode);
        EXPECT_TRUE(object.isMachineReadableCode);
        texts.push_back(object.stringValue.value_or("<no text>"));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST_F(GstCameraTest, OneFrameIsOneDeliveryOfItsCodes) {
    // The payload has JSON punctuation and a non-ASCII letter, so the text must survive decoding
    // byte for byte.
    const std::string payload = R"({"sessionId":"a1b2","url":"https://verify.example/s/1","name":"Zoë"})";
    struct Case {
        const char* name;
        std::vector<std::string> codes;
        std::vector<std::vector<std::string>> expected;
    };
    // "no code" expects no batch at all, not one empty batch. With two codes the sorted batch puts
    // "second code" before the payload because 's' sorts below '{'.
    const Case cases[] = {
        {"one code", {payload}, {{payload}}},
        {"no code", {}, {}},
        {"two codes", {payload, "second code"}, {{"second code", payload}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own picture, named after the case, and gets its own camera showing
        // only that picture.
        const auto picture = dir.path() / (std::string(c.name) + ".png");
        test::writeQrPng(picture, c.codes);
        auto camera = cameraShowing(picture);
        std::vector<std::vector<std::string>> texts;
        for (const auto& batch : run(*camera)) texts.push_back(textsOf(batch));
        EXPECT_EQ(texts, c.expected);
    }
}

TEST_F(GstCameraTest, BinaryContentIsACodeWithoutText) {
    const auto picture = dir.path() / "binary.png";
    // The explicit length of 11 keeps the embedded zero byte: four raw bytes plus " binary"
    // (seven). Content that is not text yields a code whose `stringValue` is empty.
    test::writeQrPng(picture, {std::string("\xff\xfe\x00\x81 binary", 11)});
    auto batches = run(*cameraShowing(picture));
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_TRUE(batches[0][0].isMachineReadableCode);
    EXPECT_EQ(batches[0][0].stringValue, std::nullopt);
}

// This output has a delegate but no object types, and adding it a second time is refused.
TEST_F(GstCameraTest, OutputWithoutTypesOrDelegateDeliversNothing) {
    const auto picture = dir.path() / "code.png";
    test::writeQrPng(picture, {"hello"});
    auto camera = cameraShowing(picture);
    auto session = std::static_pointer_cast<GstCaptureSession>(camera->makeCaptureSession());
    session->addInput(camera->defaultVideoDevice());
    auto untyped = camera->makeMetadataOutput();
    auto deliveries = std::make_shared<Deliveries>();
    untyped->setMetadataObjectsDelegate(deliveries, main);
    session->addOutput(untyped);
    EXPECT_FALSE(session->canAddOutput(untyped)) << "an output is added once";
    session->startRunning();
    ASSERT_TRUE(session->waitUntilFinished(std::chrono::seconds(20)));
    main->runUntilIdle();
    EXPECT_TRUE(deliveries->batches.empty());
}

TEST_F(GstCameraTest, InputThatCannotBeOpenedThrowsWithADescription) {
    // With an empty PreviewMaker the session can be built directly, without a camera.
    auto session = std::make_shared<GstCaptureSession>(PreviewMaker{});
    for (const auto& device : {GstCaptureDevice::pngImage(dir.path() / "missing.png"),
                               GstCaptureDevice::v4l2(dir.path() / "video7", "Gone Camera")}) {
        SCOPED_TRACE(device->localizedName());
        // For both device kinds, a path that does not exist throws an Error in
        // "AVFoundationErrorDomain" whose description gives the device's name, its path and the
        // system's reason.
        try {
            session->addInput(device);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "AVFoundationErrorDomain");
            EXPECT_EQ(error.localizedDescription(), "Cannot open " + device->localizedName() + " (" +
                                                        device->path().string() + "): No such file or directory");
        }
    }
    // The capture starts after the failed inputs, so only messages from `startRunning` are
    // checked.
    test::LogCapture log;
    session->startRunning();
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(log.contains("Unable to start the camera: the session has no input."));
    EXPECT_EQ(session->makePreview(), nullptr) << "no preview without a preview maker";
}

// Opening the input succeeds, but playing fails once the file is gone; the start is then undone
// and logged both as a general failure and as a "Camera error: " line.
TEST_F(GstCameraTest, SourceThatFailsStopsTheStartWithTheErrorLogged) {
    // The picture goes between opening the input and starting, as an
    // unplugged camera would.
    const auto picture = dir.path() / "gone.png";
    test::writeQrPng(picture, {"x"});
    auto camera = cameraShowing(picture);
    auto session = std::static_pointer_cast<GstCaptureSession>(camera->makeCaptureSession());
    session->addInput(camera->defaultVideoDevice());
    std::filesystem::remove(picture);
    test::LogCapture log;
    session->startRunning();
    EXPECT_TRUE(session->waitUntilFinished(std::chrono::seconds(10)));
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(log.contains("Unable to start the camera: the pipeline does not play."));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.rfind("Camera error: ", 0) == 0; }));
}

TEST_F(GstCameraTest, WithoutV4l2DevicesThereIsNoDefaultCameraAndNothingRefuses) {
    std::error_code ec;
    // With an error code, a missing directory gives the end iterator instead of throwing, so a
    // machine without that folder also runs the test.
    if (std::filesystem::directory_iterator("/sys/class/video4linux", ec) != std::filesystem::directory_iterator())
        GTEST_SKIP() << "this machine has V4L2 devices";
    auto replies = dispatch->makeSerial("camera.replies");
    GstCamera camera(GstCameraOptions{replies, {}, {}});
    EXPECT_EQ(camera.defaultVideoDevice(), nullptr);
    EXPECT_TRUE(listV4l2Cameras().empty());
    // Without V4L2 devices the status is still authorized, and a request for access is granted.
    EXPECT_EQ(camera.authorizationStatus(), CameraAuthorizationStatus::authorized);

    // The answer comes on the reply queue's thread, so a promise carries it back, together with
    // whether that queue was current when it ran.
    std::promise<std::pair<bool, bool>> answer;  // granted, on the reply queue
    camera.requestAccess([&](bool granted) { answer.set_value({granted, replies->isCurrent()}); });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(true, true));
}

// The node with index 1 is skipped before its device file is opened, video10 has no device file,
// and video0's file opens but answers no V4L2 query, so the list comes out empty.
TEST_F(GstCameraTest, V4l2ListingTakesEachDevicesFirstCaptureNode) {
    // A sysfs tree of three nodes whose device files are plain files: they
    // open but answer no V4L2 query, so none counts as a camera; a second
    // node (index 1) is not even opened.
    const auto sysfs = dir.path() / "sys", dev = dir.path() / "dev";
    for (const auto* name : {"video0", "video1", "video10"}) {
        std::filesystem::create_directories(sysfs / name);
        std::ofstream(sysfs / name / "name") << "Camera " << name << "\n";
        std::ofstream(sysfs / name / "index") << (std::string(name) == "video1" ? "1" : "0") << "\n";
    }
    std::filesystem::create_directories(dev);
    std::ofstream(dev / "video0") << "";
    EXPECT_TRUE(listV4l2Cameras(sysfs, dev).empty());
}

}  // namespace
}  // namespace tavrin::linux_
