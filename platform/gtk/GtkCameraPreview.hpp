#pragma once

#include <tavrin/Export.h>

// The camera's live picture on GTK: a view whose GtkPicture shows the RGBA
// frames of a GStreamer capture session's preview branch.

#include "GtkScreens.hpp"
#include "../linux/GstCamera.hpp"

#include <tavrin/platform/Camera.hpp>
#include <tavrin/platform/Queue.hpp>

#include <gtk/gtk.h>

#include <memory>
#include <mutex>

namespace tavrin::gtk {

class TAVRIN_API GtkCameraPreview final : public GtkView, public platform::CameraPreview {
public:
    /// The preview maker a GStreamer camera takes: each preview shows its
    /// session's frames, set on `mainQueue` (the GLib main queue).
    static linux_::PreviewMaker maker(std::shared_ptr<platform::Queue> mainQueue);

    explicit GtkCameraPreview(std::shared_ptr<platform::Queue> mainQueue);
    ~GtkCameraPreview() override;

    platform::VideoGravity videoGravity() const override { return gravity_; }
    void setVideoGravity(platform::VideoGravity gravity) override;

    GtkPicture* picture() const { return picture_; }
    /// Frames put on screen so far.
    std::uint64_t framesShown() const { return shown_; }

private:
    void attach(const std::shared_ptr<linux_::GstCaptureSession>& session);
    void show(const linux_::VideoFrame& frame);

    /// The newest frame not yet shown: a slow main loop skips frames instead
    /// of queueing them.
    struct Pending {
        std::mutex mutex;
        std::shared_ptr<const linux_::VideoFrame> frame;
    };

    std::shared_ptr<platform::Queue> mainQueue_;
    GtkPicture* picture_;
    platform::VideoGravity gravity_ = platform::VideoGravity::resizeAspect;
    std::weak_ptr<linux_::GstCaptureSession> session_;
    std::uint64_t sink_ = 0;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    std::uint64_t shown_ = 0;
};

}  // namespace tavrin::gtk
