#pragma once

#include <tavrin/Export.h>

// A scriptable camera: the test sets the permission and the user's answer,
// whether the device has a camera and whether it opens, and shows the camera
// codes, which every running session delivers to its metadata outputs.

#include "SimScreens.hpp"

#include <tavrin/platform/QueuedMetadataOutput.hpp>

#include <tavrin/platform/Camera.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

class TAVRIN_API SimCaptureDevice final : public platform::CaptureDevice {
public:
    explicit SimCaptureDevice(std::optional<Error> openError = std::nullopt) : openError(std::move(openError)) {}
    std::string localizedName() const override { return "Simulated Camera"; }
    /// Set for a camera that is there but cannot be opened (taken by another app).
    std::optional<Error> openError;
};

/// Posts the objects of the chosen types, if any, to the delegate's queue.
class TAVRIN_API SimMetadataOutput final : public QueuedMetadataOutput {};

class TAVRIN_API SimCameraPreview final : public SimView, public platform::CameraPreview {
public:
    platform::VideoGravity videoGravity() const override { return gravity_; }
    void setVideoGravity(platform::VideoGravity gravity) override { gravity_ = gravity; }

private:
    platform::VideoGravity gravity_ = platform::VideoGravity::resizeAspect;
};

class TAVRIN_API SimCaptureSession final : public platform::CaptureSession {
public:
    explicit SimCaptureSession(bool refuseOutputs) : refuseOutputs_(refuseOutputs) {}

    void addInput(const std::shared_ptr<platform::CaptureDevice>& device) override;
    bool canAddOutput(const std::shared_ptr<platform::MetadataOutput>& output) const override;
    void addOutput(std::shared_ptr<platform::MetadataOutput> output) override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override { return running_; }
    std::shared_ptr<platform::CameraPreview> makePreview() override;

    bool hasInput() const;
    std::size_t outputCount() const;
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    /// Delivers to this session's outputs when it runs.
    bool deliver(const std::vector<platform::MetadataObject>& objects);

private:
    bool refuseOutputs_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::CaptureDevice> input_;
    std::vector<std::shared_ptr<SimMetadataOutput>> outputs_;
    std::atomic<bool> running_ = false;
    std::atomic<int> starts_ = 0;
    std::atomic<int> stops_ = 0;
};

class TAVRIN_API SimCamera final : public platform::Camera {
public:
    /// Permission answers come on `replyQueue`.
    explicit SimCamera(std::shared_ptr<platform::Queue> replyQueue) : replyQueue_(std::move(replyQueue)) {}

    platform::CameraAuthorizationStatus authorizationStatus() const override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    std::shared_ptr<platform::CaptureDevice> defaultVideoDevice() override;
    std::shared_ptr<platform::CaptureSession> makeCaptureSession() override;
    std::shared_ptr<platform::MetadataOutput> makeMetadataOutput() override;

    // ---- scripting ---------------------------------------------------------
    void setAuthorizationStatus(platform::CameraAuthorizationStatus status);
    /// What the user answers when asked (default: grants).
    void setUserGrants(bool grants);
    /// The device has no camera.
    void removeDevice();
    /// Opening the camera as input fails with `error`.
    void failInput(Error error);
    /// Sessions refuse metadata outputs.
    void refuseOutputs();

    /// Shows the camera these objects in one frame; returns how many running
    /// sessions delivered them.
    int show(const std::vector<platform::MetadataObject>& objects);
    /// Shows QR codes with these texts in one frame.
    int showQRCodes(const std::vector<std::string>& texts);

    /// The sessions made so far.
    std::vector<std::shared_ptr<SimCaptureSession>> sessions() const;
    int accessRequests() const;

private:
    friend class SimCaptureSession;
    std::shared_ptr<platform::Queue> replyQueue_;
    mutable std::mutex mutex_;
    platform::CameraAuthorizationStatus status_ = platform::CameraAuthorizationStatus::authorized;
    bool userGrants_ = true;
    bool hasDevice_ = true;
    bool refuseOutputs_ = false;
    std::optional<Error> inputError_;
    int accessRequests_ = 0;
    std::vector<std::shared_ptr<SimCaptureSession>> sessions_;
};

}  // namespace tavrin::sim
