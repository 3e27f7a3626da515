// The camera's preview on GTK: the frames of a GStreamer session shown in a
// GtkPicture, beside the codes the same pipeline decodes; and the camera and
// location in the GTK platform bundle.

#include "GtkTestSupport.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkCameraPreview.hpp"
#include "platform/gtk/GtkPlatform.hpp"
#include "platform/linux/GeoClueLocation.hpp"
#include "platform/linux/GstCamera.hpp"
#include "support/QrImage.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Dispatch.hpp>

#include <gtest/gtest.h>

namespace tavrin::gtk {
namespace {

// Records each batch the metadata output delivers, in arrival order, so the test can count runs
// and read the decoded string of the first batch.
struct Deliveries final : platform::MetadataOutputObjectsDelegate {
    void metadataOutput(const std::vector<platform::MetadataObject>& objects) override { batches.push_back(objects); }
    std::vector<std::vector<platform::MetadataObject>> batches;
};

TEST(GtkCameraPreviewTest, ShowsTheSessionsFramesWhileTheSamePipelineDecodes) {
    test::initGtk();
    test::TempDir dir;
    const auto picture = dir.path() / "code.png";
    test::writeQrPng(picture, {"shown and read"});
    // Delegate calls and preview updates arrive on this GLib main queue, so the test has to
    // iterate the main loop to observe them.
    auto main = std::make_shared<GLibMainQueue>();
    auto dispatch = std::make_shared<Dispatch>(1);
    // The camera gets a serial queue from a one-thread dispatch, a device list whose only device
    // yields the PNG just written, and a preview maker bound to the main queue.
    linux_::GstCamera camera({dispatch->makeSerial("camera"),
                              [picture] { return std::vector{linux_::GstCaptureDevice::pngImage(picture)}; },
                              GtkCameraPreview::maker(main)});
    // The static cast relies on this camera making GstCaptureSession objects; waitUntilFinished is
    // used below.
    auto session = std::static_pointer_cast<linux_::GstCaptureSession>(camera.makeCaptureSession());
    session->addInput(camera.defaultVideoDevice());
    auto output = camera.makeMetadataOutput();
    session->addOutput(output);
    auto deliveries = std::make_shared<Deliveries>();
    output->setMetadataObjectsDelegate(deliveries, main);
    output->setMetadataObjectTypes({platform::kMetadataObjectTypeQRCode});

    auto preview = std::dynamic_pointer_cast<GtkCameraPreview>(session->makePreview());
    ASSERT_TRUE(preview);
    // Each gravity must map to its content fit. Ending on resizeAspect leaves the picture at
    // GTK_CONTENT_FIT_CONTAIN.
    const std::pair<platform::VideoGravity, GtkContentFit> fits[] = {
        {platform::VideoGravity::resizeAspectFill, GTK_CONTENT_FIT_COVER},
        {platform::VideoGravity::resize, GTK_CONTENT_FIT_FILL},
        {platform::VideoGravity::resizeAspect, GTK_CONTENT_FIT_CONTAIN},
    };
    for (const auto& [gravity, fit] : fits) {
        preview->setVideoGravity(gravity);
        EXPECT_EQ(preview->videoGravity(), gravity);
        EXPECT_EQ(gtk_picture_get_content_fit(preview->picture()), fit);
    }
    // Nothing is shown until the session produces a frame.
    EXPECT_EQ(gtk_picture_get_paintable(preview->picture()), nullptr);

    session->startRunning();
    ASSERT_TRUE(session->waitUntilFinished(std::chrono::seconds(20)));
    ASSERT_TRUE(test::iterateUntil([&] { return preview->framesShown() == 1 && deliveries->batches.size() == 1; }));
    GdkPaintable* shown = gtk_picture_get_paintable(preview->picture());
    ASSERT_TRUE(shown);
    // The shown paintable must have the PNG's own pixel size, read back from the file, so the
    // frame reaches the picture unscaled.
    int width = 0, height = 0;
    GError* error = nullptr;
    GdkPixbuf* source = gdk_pixbuf_new_from_file(picture.c_str(), &error);
    ASSERT_TRUE(source) << (error ? error->message : "");
    width = gdk_pixbuf_get_width(source);
    height = gdk_pixbuf_get_height(source);
    g_object_unref(source);
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown), width);
    EXPECT_EQ(gdk_paintable_get_intrinsic_height(shown), height);
    EXPECT_EQ(deliveries->batches[0].at(0).stringValue, "shown and read");

    // A preview that goes stops hearing the session.
    preview.reset();
    session->stopRunning();
    session->startRunning();
    ASSERT_TRUE(session->waitUntilFinished(std::chrono::seconds(20)));
    // A second run adds exactly one batch, so decoding goes on after the preview is dropped.
    test::iterateFor(std::chrono::milliseconds(50));
    EXPECT_EQ(deliveries->batches.size(), 2u);
    session->stopRunning();
}

TEST(GtkCameraPreviewTest, TheGtkBundleHasTheCameraWithItsPreviewAndGeoClueLocation) {
    test::initGtk();
    // The test checks only the types of the camera and location services that the bundle chooses.
    auto p = makePlatform({.linuxServices = {.bundleIdentifier = "com.example.gtkhost", .shortVersionString = "1.0"}});
    ASSERT_TRUE(std::dynamic_pointer_cast<linux_::GstCamera>(p->camera));
    EXPECT_TRUE(std::dynamic_pointer_cast<GtkCameraPreview>(p->camera->makeCaptureSession()->makePreview()));
    EXPECT_TRUE(std::dynamic_pointer_cast<linux_::GeoClueLocationServices>(p->location));
    // A new location manager starts with no authorization decision.
    EXPECT_EQ(p->location->makeLocationManager()->authorizationStatus(),
              platform::LocationAuthorizationStatus::notDetermined);
}

}  // namespace
}  // namespace tavrin::gtk
