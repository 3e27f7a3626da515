#pragma once

#include <tavrin/Export.h>

// The camera on GStreamer with QR codes read by ZBar: the platform's camera
// over the family's devices (GstCaptureDevice.hpp) and its pipeline
// (GstCaptureSession.hpp), which this header brings.
//
// Linux has no per-app camera question: the permission is whether the device
// node can be opened, so a refused open counts as denied.

#include "GstCaptureDevice.hpp"
#include "GstCaptureSession.hpp"

#include <tavrin/platform/Camera.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace tavrin::linux_ {

struct TAVRIN_API GstCameraOptions {
    /// Where permission answers run: never the main queue.
    std::shared_ptr<platform::Queue> replyQueue;
    /// The cameras, the default first; not set: listV4l2Cameras().
    std::function<std::vector<std::shared_ptr<GstCaptureDevice>>()> devices;
    /// Makes a session's preview (the GTK family's); not set: no preview.
    PreviewMaker previewMaker;
};

class TAVRIN_API GstCamera final : public platform::Camera {
public:
    /// Initialises GStreamer once for the process.
    explicit GstCamera(GstCameraOptions options);

    /// Of the default camera; authorized when there is none (nothing refuses:
    /// the scanner then finds no device).
    platform::CameraAuthorizationStatus authorizationStatus() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    std::shared_ptr<platform::CaptureDevice> defaultVideoDevice() override;
    std::shared_ptr<platform::CaptureSession> makeCaptureSession() override;
    std::shared_ptr<platform::MetadataOutput> makeMetadataOutput() override;

private:
    std::shared_ptr<GstCaptureDevice> firstDevice() const;
    GstCameraOptions options_;
};

}  // namespace tavrin::linux_
