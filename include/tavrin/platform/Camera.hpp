#pragma once

#include <tavrin/Export.h>

#include <tavrin/Error.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/ScreenView.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

/// What the user allowed for the camera.
enum class CameraAuthorizationStatus { notDetermined, restricted, denied, authorized };

/// The type name of a QR code among machine-readable codes.
constexpr const char* kMetadataObjectTypeQRCode = "org.iso.QRCode";

/// One object the camera's metadata output recognised in a frame.
struct TAVRIN_API MetadataObject {
    /// A code type (kMetadataObjectTypeQRCode, ...) or another kind's name ("face").
    std::string type;
    /// True for a machine-readable code (QR, EAN, ...), the only kind with a text.
    bool isMachineReadableCode = false;
    /// The decoded text of a machine-readable code; nothing when the code
    /// holds no text (binary content) or the object is no code.
    std::optional<std::string> stringValue;
};

/// Hears the codes a metadata output recognises, on the queue given with it.
class TAVRIN_API MetadataOutputObjectsDelegate {
public:
    /// One delivery: every object recognised in one frame, in the order found.
    virtual void metadataOutput(const std::vector<MetadataObject>& objects) = 0;

protected:
    ~MetadataOutputObjectsDelegate() = default;
};

/// A capture session's output that recognises codes in the video frames.
class TAVRIN_API MetadataOutput {
public:
    virtual ~MetadataOutput() = default;
    /// Deliveries go to `delegate` (held weakly) on `queue`.
    virtual void setMetadataObjectsDelegate(std::weak_ptr<MetadataOutputObjectsDelegate> delegate,
                                            std::shared_ptr<Queue> queue) = 0;
    /// The types reported; empty (the default) reports nothing. Set after the
    /// output was added to a session.
    virtual void setMetadataObjectTypes(std::vector<std::string> types) = 0;
    virtual std::vector<std::string> metadataObjectTypes() const = 0;
};

/// A camera of the device.
class TAVRIN_API CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    virtual std::string localizedName() const = 0;
};

/// How a preview fills its frame.
enum class VideoGravity { resizeAspect, resizeAspectFill, resize };

/// A live picture of a capture session, placed in a view like any view of its
/// platform family.
class TAVRIN_API CameraPreview : public virtual View {
public:
    virtual VideoGravity videoGravity() const = 0;
    virtual void setVideoGravity(VideoGravity gravity) = 0;
};

/// Frames flowing from a camera input to outputs.
class TAVRIN_API CaptureSession {
public:
    virtual ~CaptureSession() = default;

    /// Opens `device` as this session's input; throws an Error (with a
    /// localized description) when the device cannot be opened.
    virtual void addInput(const std::shared_ptr<CaptureDevice>& device) = 0;
    virtual bool canAddOutput(const std::shared_ptr<MetadataOutput>& output) const = 0;
    virtual void addOutput(std::shared_ptr<MetadataOutput> output) = 0;

    /// Starts the flow of frames. Blocks until the camera runs: call it off
    /// the main thread.
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
    /// Any thread.
    virtual bool isRunning() const = 0;

    /// A new preview of this session's picture (main thread).
    virtual std::shared_ptr<CameraPreview> makePreview() = 0;
};

/// The device's cameras and the permission to use them.
class TAVRIN_API Camera {
public:
    virtual ~Camera() = default;

    virtual CameraAuthorizationStatus authorizationStatus() const = 0;
    /// Asks the user when the status is not determined; answers at once
    /// otherwise (granted only when authorized). `completion` runs once on a
    /// queue of the implementation, never the main queue, and never before
    /// the call returns.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;

    /// The default camera for video; nothing when the device has none.
    virtual std::shared_ptr<CaptureDevice> defaultVideoDevice() = 0;
    virtual std::shared_ptr<CaptureSession> makeCaptureSession() = 0;
    virtual std::shared_ptr<MetadataOutput> makeMetadataOutput() = 0;
};

}  // namespace tavrin::platform
