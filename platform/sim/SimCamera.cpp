#include "platform/sim/SimCamera.hpp"

#include <algorithm>

namespace tavrin::sim {

using platform::CameraAuthorizationStatus;

void SimCaptureSession::addInput(const std::shared_ptr<platform::CaptureDevice>& device) {
    // A scripted open error throws before the input is stored, so the session stays without input;
    // devices that are not SimCaptureDevice are always accepted.
    if (auto sim = std::dynamic_pointer_cast<SimCaptureDevice>(device); sim && sim->openError) throw *sim->openError;
    std::lock_guard lock(mutex_);
    input_ = device;
}

bool SimCaptureSession::canAddOutput(const std::shared_ptr<platform::MetadataOutput>& output) const {
    return !refuseOutputs_ && std::dynamic_pointer_cast<SimMetadataOutput>(output) != nullptr;
}

void SimCaptureSession::addOutput(std::shared_ptr<platform::MetadataOutput> output) {
    // A refused output is dropped silently; callers are expected to check canAddOutput first.
    if (!canAddOutput(output)) return;
    std::lock_guard lock(mutex_);
    outputs_.push_back(std::static_pointer_cast<SimMetadataOutput>(std::move(output)));
}

void SimCaptureSession::startRunning() {
    // exchange counts only real transitions, so calling startRunning twice adds just one start.
    if (!running_.exchange(true)) ++starts_;
}

void SimCaptureSession::stopRunning() {
    if (running_.exchange(false)) ++stops_;
}

std::shared_ptr<platform::CameraPreview> SimCaptureSession::makePreview() { return std::make_shared<SimCameraPreview>(); }

bool SimCaptureSession::hasInput() const {
    std::lock_guard lock(mutex_);
    return input_ != nullptr;
}

std::size_t SimCaptureSession::outputCount() const {
    std::lock_guard lock(mutex_);
    return outputs_.size();
}

bool SimCaptureSession::deliver(const std::vector<platform::MetadataObject>& objects) {
    if (!running_) return false;
    std::vector<std::shared_ptr<SimMetadataOutput>> outputs;
    {
        std::lock_guard lock(mutex_);
        if (!input_) return false;
        // Outputs are copied under the lock and delivered outside it, so the session's mutex is
        // not held while outputs run.
        outputs = outputs_;
    }
    bool delivered = false;
    // The output's deliver is evaluated first, so every output receives the frame even after an
    // earlier one returns true.
    for (const auto& output : outputs) delivered = output->deliver(objects) || delivered;
    return delivered;
}

CameraAuthorizationStatus SimCamera::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void SimCamera::requestAccess(std::function<void(bool granted)> completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        ++accessRequests_;
        // Only a notDetermined status changes here, settled by userGrants_; a status that is
        // already set is reported unchanged.
        if (status_ == CameraAuthorizationStatus::notDetermined)
            status_ = userGrants_ ? CameraAuthorizationStatus::authorized : CameraAuthorizationStatus::denied;
        granted = status_ == CameraAuthorizationStatus::authorized;
    }
    // The answer is posted to replyQueue even when the status was already decided, and never runs
    // while the mutex is held.
    replyQueue_->async([completion = std::move(completion), granted] {
        if (completion) completion(granted);
    });
}

std::shared_ptr<platform::CaptureDevice> SimCamera::defaultVideoDevice() {
    std::lock_guard lock(mutex_);
    if (!hasDevice_) return nullptr;
    // Each call returns a new device carrying the current scripted input error.
    return std::make_shared<SimCaptureDevice>(inputError_);
}

std::shared_ptr<platform::CaptureSession> SimCamera::makeCaptureSession() {
    std::lock_guard lock(mutex_);
    auto session = std::make_shared<SimCaptureSession>(refuseOutputs_);
    sessions_.push_back(session);
    return session;
}

std::shared_ptr<platform::MetadataOutput> SimCamera::makeMetadataOutput() { return std::make_shared<SimMetadataOutput>(); }

void SimCamera::setAuthorizationStatus(CameraAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void SimCamera::setUserGrants(bool grants) {
    std::lock_guard lock(mutex_);
    userGrants_ = grants;
}

void SimCamera::removeDevice() {
    std::lock_guard lock(mutex_);
    hasDevice_ = false;
}

void SimCamera::failInput(Error error) {
    std::lock_guard lock(mutex_);
    inputError_ = std::move(error);
}

void SimCamera::refuseOutputs() {
    std::lock_guard lock(mutex_);
    refuseOutputs_ = true;
}

int SimCamera::show(const std::vector<platform::MetadataObject>& objects) {
    int delivered = 0;
    // Counts sessions that delivered, not outputs; sessions() returns a copy, so delivery runs
    // without the camera's lock.
    for (const auto& session : sessions()) delivered += session->deliver(objects) ? 1 : 0;
    return delivered;
}

int SimCamera::showQRCodes(const std::vector<std::string>& texts) {
    std::vector<platform::MetadataObject> objects;
    for (const auto& text : texts) objects.push_back({platform::kMetadataObjectTypeQRCode, true, text});
    return show(objects);
}

std::vector<std::shared_ptr<SimCaptureSession>> SimCamera::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

int SimCamera::accessRequests() const {
    std::lock_guard lock(mutex_);
    return accessRequests_;
}

}  // namespace tavrin::sim
