/*
 * Answers camera questions from whichever device the devices function lists first, and makes a
 * fresh capture session or metadata output on each call.
 */
#include "platform/linux/GstCamera.hpp"

#include "platform/linux/GstSupport.hpp"

#include <stdexcept>

namespace tavrin::linux_ {

using platform::CameraAuthorizationStatus;

GstCamera::GstCamera(GstCameraOptions options) : options_(std::move(options)) {
    // A reply queue is required because requestAccess always answers through it.
    if (!options_.replyQueue) throw std::invalid_argument("TavrinVerify: the camera needs a reply queue");
    // The default lists sysfs on every call, so a camera that is plugged in or removed shows up at
    // the next question.
    if (!options_.devices) options_.devices = [] { return listV4l2Cameras(); };
    initGStreamer();
}

std::shared_ptr<GstCaptureDevice> GstCamera::firstDevice() const {
    auto devices = options_.devices();
    return devices.empty() ? nullptr : devices.front();
}

CameraAuthorizationStatus GstCamera::authorizationStatus() const {
    auto device = firstDevice();
    return device ? device->access() : CameraAuthorizationStatus::authorized;
}

void GstCamera::requestAccess(std::function<void(bool granted)> completion) {
    // Nothing is asked: granted just means the first device opens now. The answer still arrives
    // asynchronously on the reply queue.
    const bool granted = authorizationStatus() == CameraAuthorizationStatus::authorized;
    options_.replyQueue->async([completion = std::move(completion), granted] {
        if (completion) completion(granted);
    });
}

std::shared_ptr<platform::CaptureDevice> GstCamera::defaultVideoDevice() { return firstDevice(); }

std::shared_ptr<platform::CaptureSession> GstCamera::makeCaptureSession() {
    return std::make_shared<GstCaptureSession>(options_.previewMaker);
}

std::shared_ptr<platform::MetadataOutput> GstCamera::makeMetadataOutput() {
    return std::make_shared<GstMetadataOutput>();
}

}  // namespace tavrin::linux_
