#pragma once

#include <tavrin/Export.h>

// The GStreamer pipeline of the camera, with QR codes read by ZBar.
//
// A session is a pipeline: the device's source, then a tee with a decoding
// branch (grey frames into an appsink; each frame is scanned by libzbar and
// its codes, when there are any, are one delivery to the metadata outputs)
// and, when the camera has a preview maker, a preview branch (RGBA frames for
// the GTK family's preview). libzbar on appsink frames rather than the zbar
// element: a frame's codes come back from one scan as one batch (the element
// posts one bus message per code), the raw bytes are there to tell text from
// binary content, and no gst-plugins-bad is needed.
//
#include "GstCaptureDevice.hpp"

#include <tavrin/platform/QueuedMetadataOutput.hpp>

#include <tavrin/platform/Camera.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::linux_ {

class TAVRIN_API GstMetadataOutput final : public QueuedMetadataOutput {};

/// One RGBA frame for a preview.
struct TAVRIN_API VideoFrame {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> rgba;
};

class GstCaptureSession;
using PreviewMaker = std::function<std::shared_ptr<platform::CameraPreview>(std::shared_ptr<GstCaptureSession>)>;

class TAVRIN_API GstCaptureSession final : public platform::CaptureSession,
                                public std::enable_shared_from_this<GstCaptureSession> {
public:
    explicit GstCaptureSession(PreviewMaker previewMaker);
    ~GstCaptureSession() override;

    void addInput(const std::shared_ptr<platform::CaptureDevice>& device) override;
    bool canAddOutput(const std::shared_ptr<platform::MetadataOutput>& output) const override;
    void addOutput(std::shared_ptr<platform::MetadataOutput> output) override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override { return running_; }
    std::shared_ptr<platform::CameraPreview> makePreview() override;

    /// Preview frames go to `sink` on the pipeline's thread while the session
    /// runs (sessions of a camera with a preview maker only). Returns an id for
    /// removeFrameSink().
    std::uint64_t addFrameSink(std::function<void(std::shared_ptr<const VideoFrame>)> sink);
    void removeFrameSink(std::uint64_t id);

    /// Waits until the source ended (a still image after its frame), failed
    /// or was stopped, every delivery of it posted. False when `timeout`
    /// passed first.
    bool waitUntilFinished(std::chrono::milliseconds timeout);

    struct Pipeline;

private:
    friend struct PipelineCallbacks;
    void deliver(const std::vector<platform::MetadataObject>& objects);
    void showFrame(std::shared_ptr<const VideoFrame> frame);
    void finish();

    PreviewMaker previewMaker_;
    mutable std::mutex mutex_;
    std::shared_ptr<GstCaptureDevice> input_;
    std::vector<std::shared_ptr<GstMetadataOutput>> outputs_;
    std::map<std::uint64_t, std::function<void(std::shared_ptr<const VideoFrame>)>> frameSinks_;
    std::uint64_t nextSink_ = 1;
    bool finished_ = false;
    std::condition_variable finishedChanged_;

    std::mutex stateMutex_;  ///< start and stop, one at a time
    std::unique_ptr<Pipeline> pipeline_;
    std::atomic<bool> running_ = false;
};

}  // namespace tavrin::linux_
