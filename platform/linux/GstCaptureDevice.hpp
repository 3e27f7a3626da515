#pragma once

#include <tavrin/Export.h>

// The camera family's devices: V4L2 nodes read from sysfs, or a still image.
//
// Linux has no per-app camera question: the permission is whether the device
// node can be opened, so a refused open counts as denied.

#include <tavrin/platform/Camera.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::linux_ {

/// A source of frames: a V4L2 camera, or a still PNG image shown as one frame
/// (for hosts and tests without a camera).
class TAVRIN_API GstCaptureDevice final : public platform::CaptureDevice {
public:
    enum class Kind { v4l2, pngImage };

    static std::shared_ptr<GstCaptureDevice> v4l2(std::filesystem::path node, std::string name);
    static std::shared_ptr<GstCaptureDevice> pngImage(std::filesystem::path file);

    std::string localizedName() const override { return name_; }
    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }

    /// Whether this process may open the device: authorized, or denied when
    /// the OS refuses (permissions, a sandbox).
    platform::CameraAuthorizationStatus access() const;

private:
    GstCaptureDevice(Kind kind, std::filesystem::path path, std::string name)
        : kind_(kind), path_(std::move(path)), name_(std::move(name)) {}
    Kind kind_;
    std::filesystem::path path_;
    std::string name_;
};

/// The V4L2 video capture devices, in node order (video0 first), read from
/// sysfs: only each device's first node, and only nodes that capture video
/// (a node this process may not open counts, so that a refused camera is
/// still seen and reported as denied).
TAVRIN_API std::vector<std::shared_ptr<GstCaptureDevice>> listV4l2Cameras(
    const std::filesystem::path& sysfs = "/sys/class/video4linux", const std::filesystem::path& dev = "/dev");

}  // namespace tavrin::linux_
