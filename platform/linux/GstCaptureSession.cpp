/*
 * Runs a GStreamer pipeline from one capture device. A tee splits it into a GRAY8 branch, whose
 * frames ZBar scans for QR codes, and, when a preview maker is set, an RGBA branch whose frames
 * are copied to the frame sinks. The appsink callbacks and the bus sync handler run on GStreamer's
 * threads and reach the session through Pipeline, which owns the pipeline and the scanner.
 * stateMutex_ orders start, stop and destruction, while mutex_ guards the input, outputs, sinks
 * and the finished flag that waitUntilFinished reads.
 */
#include "platform/linux/GstCaptureSession.hpp"

#include "core/TextEncoding.hpp"
#include "platform/linux/GstSupport.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/Log.hpp>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <zbar.h>

using namespace zbar;  // its C API, which zbar.h puts in a namespace for C++

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace tavrin::linux_ {

using platform::MetadataObject;

namespace {

// The phone's capture error domain and the codes of its two cases.
constexpr const char* kErrorDomain = "AVFoundationErrorDomain";
constexpr int kNotAuthorized = -11852;
constexpr int kDeviceNotAvailable = -11814;
// How long a start may take before the camera counts as not starting.
constexpr GstClockTime kStartTimeout = 10 * GST_SECOND;

// Throws instead of returning null, so startRunning's catch logs the missing element and the
// partly built pipeline is released.
GstElement* element(const char* factory, const char* name = nullptr) {
    GstElement* made = gst_element_factory_make(factory, name);
    if (!made) throw std::runtime_error(std::string("the GStreamer element \"") + factory + "\" is not installed");
    return made;
}

/// The QR codes of one grey frame, in the order ZBar found them.
std::vector<MetadataObject> decode(zbar_image_scanner_t* scanner, const std::uint8_t* grey, int width, int height,
                                   std::size_t stride) {
    // ZBar wants the rows without padding.
    std::vector<std::uint8_t> tight(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Example: width 640 with stride 704 copies 640 bytes from offset row × 704 to offset row ×
    // 640.
    for (int row = 0; row < height; ++row)
        std::memcpy(tight.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                    grey + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(width));
    zbar_image_t* image = zbar_image_create();
    // Y800 is a single 8-bit luma plane, the same layout as the GRAY8 frames decoded here.
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // No cleanup handler is given, so tight must outlive the scan; it does, since it lives until
    // after zbar_image_destroy.
    zbar_image_set_data(image, tight.data(), tight.size(), nullptr);
    std::vector<MetadataObject> objects;
    // zbar_scan_image returns the number of symbols found; zero, or a negative error, yields no
    // objects.
    if (zbar_scan_image(scanner, image) > 0) {
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol;
             symbol = zbar_symbol_next(symbol)) {
            if (zbar_symbol_get_type(symbol) != ZBAR_QRCODE) continue;
            std::string bytes(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
            MetadataObject object{platform::kMetadataObjectTypeQRCode, true, std::nullopt};
            // The raw bytes (ZBar's binary mode): a code whose content is no
            // UTF-8 text has no text, rather than a guessed one.
            if (isValidUtf8(bytes)) object.stringValue = std::move(bytes);
            objects.push_back(std::move(object));
        }
    }
    zbar_image_destroy(image);
    return objects;
}

}  // namespace

struct GstCaptureSession::Pipeline {
    GstCaptureSession* session;
    GstElement* pipeline = nullptr;
    /// Used on the decoding branch's thread only.
    zbar_image_scanner_t* scanner = nullptr;

    // Every symbology is disabled first and then only QR is enabled, in binary mode, so that the
    // data arrives as raw bytes.
    explicit Pipeline(GstCaptureSession* session) : session(session) {
        scanner = zbar_image_scanner_create();
        zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
        zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
        zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    }
    ~Pipeline() {
        // Setting NULL joins the streaming threads: no callback runs after.
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        // The scanner is destroyed only after the pipeline's threads are stopped, so no callback
        // can still be using it.
        zbar_image_scanner_destroy(scanner);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
};

GstCaptureSession::GstCaptureSession(PreviewMaker previewMaker) : previewMaker_(std::move(previewMaker)) {}

// The lock makes destruction wait for a start or stop that is in progress on another thread.
GstCaptureSession::~GstCaptureSession() {
    std::lock_guard lock(stateMutex_);
    pipeline_.reset();
}

void GstCaptureSession::addInput(const std::shared_ptr<platform::CaptureDevice>& device) {
    // Only devices of this family can feed the pipeline.
    auto camera = std::dynamic_pointer_cast<GstCaptureDevice>(device);
    if (!camera) throw Error(kErrorDomain, kDeviceNotAvailable, "This camera belongs to another platform.");
    // fail always throws, so the close below never runs on a failed open. A refusal maps to
    // kNotAuthorized; any other errno maps to kDeviceNotAvailable.
    const auto fail = [&](int error) {
        throw Error(kErrorDomain, refused(error) ? kNotAuthorized : kDeviceNotAvailable,
                    "Cannot open " + camera->localizedName() + " (" + camera->path().string() +
                        "): " + std::strerror(error));
    };
    // The device is opened once now so that a refusal surfaces here, as a thrown error, rather
    // than later as a pipeline failure.
    if (camera->kind() == GstCaptureDevice::Kind::v4l2) {
        const int fd = openNode(camera->path());
        if (fd < 0) fail(errno);
        ::close(fd);
    } else if (::access(camera->path().c_str(), R_OK) != 0) {
        fail(errno);
    }
    std::lock_guard lock(mutex_);
    // Replaces any earlier input; the change takes effect at the next startRunning.
    input_ = std::move(camera);
}

// Rejects outputs of other families and an output that was already added.
bool GstCaptureSession::canAddOutput(const std::shared_ptr<platform::MetadataOutput>& output) const {
    auto gst = std::dynamic_pointer_cast<GstMetadataOutput>(output);
    if (!gst) return false;
    std::lock_guard lock(mutex_);
    return std::find(outputs_.begin(), outputs_.end(), gst) == outputs_.end();
}

// A rejected output is ignored silently.
void GstCaptureSession::addOutput(std::shared_ptr<platform::MetadataOutput> output) {
    if (!canAddOutput(output)) return;
    std::lock_guard lock(mutex_);
    outputs_.push_back(std::static_pointer_cast<GstMetadataOutput>(std::move(output)));
}

namespace {

/// A frame of an appsink's sample, mapped for reading while alive.
class MappedFrame {
public:
    // Mapping needs a buffer, caps and video info that can be read; when any is missing, ok() is
    // false and the frame is skipped.
    explicit MappedFrame(GstSample* sample) {
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        mapped_ = buffer && caps && gst_video_info_from_caps(&info, caps) &&
                  gst_video_frame_map(&frame_, &info, buffer, GST_MAP_READ);
    }
    ~MappedFrame() {
        if (mapped_) gst_video_frame_unmap(&frame_);
    }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;

    bool ok() const { return mapped_; }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, 0)); }
    int width() const { return GST_VIDEO_FRAME_WIDTH(&frame_); }
    int height() const { return GST_VIDEO_FRAME_HEIGHT(&frame_); }
    std::size_t stride() const { return static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0)); }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

}  // namespace

/// What the pipeline's threads call; they reach the session through its pipeline.
struct PipelineCallbacks {
    /// Runs `use` on the sink's next frame, mapped for reading.
    template <typename Use>
    static GstFlowReturn withFrame(GstAppSink* sink, Use use) {
        // A null sample still returns OK; appsink gives none once it is flushing or at end of
        // stream.
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) return GST_FLOW_OK;
        {
            // The frame is scoped so that it is unmapped before the sample that owns its buffer is
            // released.
            MappedFrame frame(sample);
            // An unmapped frame is skipped but the flow stays OK, so one bad frame does not stop
            // the stream.
            if (frame.ok()) use(frame);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstFlowReturn onGreyFrame(GstAppSink* sink, gpointer data) {
        auto* pipeline = static_cast<GstCaptureSession::Pipeline*>(data);
        return withFrame(sink, [&](const MappedFrame& frame) {
            auto objects = decode(pipeline->scanner, frame.data(), frame.width(), frame.height(), frame.stride());
            // Outputs hear only frames that hold at least one QR code.
            if (!objects.empty()) pipeline->session->deliver(objects);
        });
    }

    static GstFlowReturn onPreviewFrame(GstAppSink* sink, gpointer data) {
        auto* pipeline = static_cast<GstCaptureSession::Pipeline*>(data);
        return withFrame(sink, [&](const MappedFrame& frame) {
            auto copy = std::make_shared<VideoFrame>();
            copy->width = frame.width();
            copy->height = frame.height();
            copy->stride = frame.stride();
            // The copy keeps the row padding, so readers must step by stride. Example: RGBA at
            // 640×480 with stride 2560 copies 2560 × 480 bytes.
            copy->rgba.assign(frame.data(), frame.data() + frame.stride() * static_cast<std::size_t>(frame.height()));
            pipeline->session->showFrame(std::move(copy));
        });
    }
};

void GstCaptureSession::startRunning() {
    std::lock_guard state(stateMutex_);
    // A second start while running does nothing.
    if (running_) return;
    std::shared_ptr<GstCaptureDevice> input;
    {
        std::lock_guard lock(mutex_);
        input = input_;
        // finished_ is reset so that waitUntilFinished waits for the end of this run rather than
        // an earlier one.
        finished_ = false;
    }
    if (!input) {
        log("Unable to start the camera: the session has no input.");
        return;
    }
    // built owns everything added to the pipeline; if anything below throws, its destructor sets
    // the pipeline to NULL and releases it.
    auto built = std::make_unique<Pipeline>(this);
    try {
        initGStreamer();
        GstElement* pipeline = gst_pipeline_new("tavrin-camera");
        built->pipeline = pipeline;
        GstElement* source;
        GstElement* head;
        const bool live = input->kind() == GstCaptureDevice::Kind::v4l2;
        if (live) {
            source = element("v4l2src");
            g_object_set(source, "device", input->path().c_str(), nullptr);
            gst_bin_add(GST_BIN(pipeline), source);
            head = source;
        } else {
            source = element("filesrc");
            g_object_set(source, "location", input->path().c_str(), nullptr);
            GstElement* decoder = element("pngdec");
            gst_bin_add_many(GST_BIN(pipeline), source, decoder, nullptr);
            gst_element_link(source, decoder);
            head = decoder;
        }
        GstElement* tee = element("tee");
        gst_bin_add(GST_BIN(pipeline), tee);
        if (!gst_element_link(head, tee)) throw std::runtime_error("the camera's source does not link");

        // A branch: queue ! videoconvert ! caps(format) ! appsink. A live
        // camera drops frames the scanner or the screen has no time for; a
        // still image's one frame is never dropped.
        const auto branch = [&](const char* format, const GstAppSinkCallbacks* callbacks) {
            GstElement* queue = element("queue");
            // leaky 2 drops the oldest queued buffer when a new one arrives, keeping at most one.
            if (live) g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 1u, nullptr);
            GstElement* convert = element("videoconvert");
            GstElement* filter = element("capsfilter");
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr);
            g_object_set(filter, "caps", caps, nullptr);
            gst_caps_unref(caps);
            GstElement* sink = element("appsink");
            g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, "max-buffers", 1u, "drop", live ? TRUE : FALSE,
                         nullptr);
            // The callbacks get the Pipeline, not the session, and Pipeline's destructor stops the
            // streaming threads before anything is freed.
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), const_cast<GstAppSinkCallbacks*>(callbacks), built.get(),
                                       nullptr);
            gst_bin_add_many(GST_BIN(pipeline), queue, convert, filter, sink, nullptr);
            if (!gst_element_link_many(tee, queue, convert, filter, sink, nullptr))
                throw std::runtime_error(std::string("the ") + format + " branch does not link");
        };

        // The callback tables are built once and shared by every session.
        static const GstAppSinkCallbacks decoding = [] {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &PipelineCallbacks::onGreyFrame;
            return callbacks;
        }();
        branch("GRAY8", &decoding);
        // Without a preview maker only the decoding branch exists.
        if (previewMaker_) {
            static const GstAppSinkCallbacks preview = [] {
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = &PipelineCallbacks::onPreviewFrame;
                return callbacks;
            }();
            branch("RGBA", &preview);
        }

        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        // The sync handler runs on whichever thread posts the message. An error is logged, and
        // both an error and the end of stream mark the session finished for waitUntilFinished.
        gst_bus_set_sync_handler(
            bus,
            [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
                auto* self = static_cast<GstCaptureSession*>(data);
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    GError* error = nullptr;
                    gst_message_parse_error(message, &error, nullptr);
                    log(std::string("Camera error: ") + (error ? error->message : "unknown error"));
                    if (error) g_error_free(error);
                    self->finish();
                } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                    self->finish();
                }
                // Nothing reads the bus otherwise: keep no messages.
                return GST_BUS_DROP;
            },
            this, nullptr);
        // Releases only this function's reference to the bus; the handler stays installed.
        gst_object_unref(bus);

    } catch (const std::exception& error) {
        log(std::string("Unable to start the camera: ") + error.what());
        return;  // `built` releases what was made
    }
    // Running from the first frame on: codes can arrive (and a screen stop
    // the session) before the pipeline has settled, and such a stop must find
    // the session running, waiting for this start to end.
    GstElement* pipeline = built->pipeline;
    pipeline_ = std::move(built);
    running_ = true;
    // set_state may return ASYNC; get_state then waits up to kStartTimeout (10 s). On failure,
    // resetting the Pipeline sets the pipeline to NULL and frees it.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline, nullptr, nullptr, kStartTimeout) == GST_STATE_CHANGE_FAILURE) {
        log("Unable to start the camera: the pipeline does not play.");
        pipeline_.reset();
        running_ = false;
    }
}

void GstCaptureSession::stopRunning() {
    std::lock_guard state(stateMutex_);
    // Destroying the Pipeline joins the streaming threads, so no deliver or showFrame call runs
    // after this line.
    pipeline_.reset();
    running_ = false;
    // Nothing more comes: a waiter need not wait for an end that was cut off.
    finish();
}

std::shared_ptr<platform::CameraPreview> GstCaptureSession::makePreview() {
    // shared_from_this requires the session to be owned by a shared_ptr, as makeCaptureSession
    // does.
    return previewMaker_ ? previewMaker_(shared_from_this()) : nullptr;
}

std::uint64_t GstCaptureSession::addFrameSink(std::function<void(std::shared_ptr<const VideoFrame>)> sink) {
    std::lock_guard lock(mutex_);
    // Ids come from a counter and are never reused, so removing one sink cannot remove another.
    const auto id = nextSink_++;
    frameSinks_.emplace(id, std::move(sink));
    return id;
}

void GstCaptureSession::removeFrameSink(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    frameSinks_.erase(id);
}

bool GstCaptureSession::waitUntilFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Returns true when finished before the timeout; the predicate also catches a finish that came
    // before this call.
    return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

void GstCaptureSession::deliver(const std::vector<MetadataObject>& objects) {
    std::vector<std::shared_ptr<GstMetadataOutput>> outputs;
    {
        std::lock_guard lock(mutex_);
        // Outputs are copied under the lock and called without it, so a delivery does not hold
        // mutex_.
        outputs = outputs_;
    }
    for (const auto& output : outputs) output->deliver(objects);
}

void GstCaptureSession::showFrame(std::shared_ptr<const VideoFrame> frame) {
    std::vector<std::function<void(std::shared_ptr<const VideoFrame>)>> sinks;
    {
        std::lock_guard lock(mutex_);
        // The sinks are copied, so a sink may add or remove sinks while frames are shown.
        for (const auto& [id, sink] : frameSinks_) sinks.push_back(sink);
    }
    for (const auto& sink : sinks) sink(frame);
}

void GstCaptureSession::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    // Notifies after releasing the lock, so woken waiters do not block on mutex_ right away.
    finishedChanged_.notify_all();
}

}  // namespace tavrin::linux_
