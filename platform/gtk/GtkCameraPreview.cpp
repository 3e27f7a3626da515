/*
 * Shows a capture session's frames in a GtkPicture. Frames arrive through a frame sink that attach
 * registers and are parked in a shared Pending slot. Only a frame that lands in an empty slot
 * posts a task to the main queue; that task takes whatever frame is newest and shows it, so frames
 * arriving before it runs replace one another. The sink holds only a weak pointer to the preview,
 * and the destructor removes the sink.
 */
#include "platform/gtk/GtkCameraPreview.hpp"

namespace tavrin::gtk {

linux_::PreviewMaker GtkCameraPreview::maker(std::shared_ptr<platform::Queue> mainQueue) {
    return [mainQueue](std::shared_ptr<linux_::GstCaptureSession> session) -> std::shared_ptr<platform::CameraPreview> {
        auto preview = std::make_shared<GtkCameraPreview>(mainQueue);
        // attach runs after make_shared because it needs shared_from_this, which cannot be used
        // inside the constructor.
        preview->attach(session);
        return preview;
    };
}

GtkCameraPreview::GtkCameraPreview(std::shared_ptr<platform::Queue> mainQueue)
    : mainQueue_(std::move(mainQueue)), picture_(GTK_PICTURE(gtk_picture_new())) {
    gtk_picture_set_can_shrink(picture_, TRUE);
    setVideoGravity(gravity_);
    setBackgroundColor(platform::Color::black());
    setFillChild(GTK_WIDGET(picture_));
}

GtkCameraPreview::~GtkCameraPreview() {
    if (auto session = session_.lock()) session->removeFrameSink(sink_);
}

void GtkCameraPreview::setVideoGravity(platform::VideoGravity gravity) {
    gravity_ = gravity;
    switch (gravity) {
    case platform::VideoGravity::resizeAspect: gtk_picture_set_content_fit(picture_, GTK_CONTENT_FIT_CONTAIN); break;
    case platform::VideoGravity::resizeAspectFill: gtk_picture_set_content_fit(picture_, GTK_CONTENT_FIT_COVER); break;
    case platform::VideoGravity::resize: gtk_picture_set_content_fit(picture_, GTK_CONTENT_FIT_FILL); break;
    }
}

void GtkCameraPreview::attach(const std::shared_ptr<linux_::GstCaptureSession>& session) {
    session_ = session;
    std::weak_ptr<GtkCameraPreview> weak = std::static_pointer_cast<GtkCameraPreview>(shared_from_this());
    sink_ = session->addFrameSink([weak, pending = pending_, main = mainQueue_](
                                      std::shared_ptr<const linux_::VideoFrame> frame) {
        {
            std::lock_guard lock(pending->mutex);
            // A non-null slot means a task is already posted, and that task will pick up this
            // newer frame.
            const bool posted = pending->frame != nullptr;
            pending->frame = std::move(frame);
            if (posted) return;
        }
        main->async([weak, pending] {
            std::shared_ptr<const linux_::VideoFrame> newest;
            {
                std::lock_guard lock(pending->mutex);
                newest.swap(pending->frame);
            }
            auto self = weak.lock();
            if (self && newest) self->show(*newest);
        });
    });
}

void GtkCameraPreview::show(const linux_::VideoFrame& frame) {
    // Copies the frame's RGBA bytes into GBytes, so the texture does not depend on the frame's
    // storage once this returns.
    GBytes* bytes = g_bytes_new(frame.rgba.data(), frame.rgba.size());
    GdkTexture* texture =
        gdk_memory_texture_new(frame.width, frame.height, GDK_MEMORY_R8G8B8A8, bytes, frame.stride);
    g_bytes_unref(bytes);
    gtk_picture_set_paintable(picture_, GDK_PAINTABLE(texture));
    g_object_unref(texture);
    ++shown_;
}

}  // namespace tavrin::gtk
