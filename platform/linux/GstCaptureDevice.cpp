/*
 * Makes capture devices and decides whether this process may use them by trying the open itself:
 * the device node is opened, or the image is checked for read access, and errno goes to refused()
 * to tell a refusal from any other failure. listV4l2Cameras walks the sysfs entries, keeps each
 * camera's first node that captures video, and pairs it with its node under dev.
 */
#include "platform/linux/GstCaptureDevice.hpp"

#include "platform/linux/GstSupport.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavrin::linux_ {

using platform::CameraAuthorizationStatus;

namespace {

// Reads the first line with trailing whitespace removed; a missing or unreadable file gives an
// empty string.
std::string readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

}  // namespace

std::shared_ptr<GstCaptureDevice> GstCaptureDevice::v4l2(std::filesystem::path node, std::string name) {
    return std::shared_ptr<GstCaptureDevice>(new GstCaptureDevice(Kind::v4l2, std::move(node), std::move(name)));
}

std::shared_ptr<GstCaptureDevice> GstCaptureDevice::pngImage(std::filesystem::path file) {
    auto name = file.filename().string();
    return std::shared_ptr<GstCaptureDevice>(new GstCaptureDevice(Kind::pngImage, std::move(file), std::move(name)));
}

CameraAuthorizationStatus GstCaptureDevice::access() const {
    if (kind_ == Kind::pngImage) {
        if (::access(path_.c_str(), R_OK) == 0) return CameraAuthorizationStatus::authorized;
        // A failure that refused() does not count as a refusal still gives authorized, and
        // addInput then reports it when the session opens the file.
        return refused(errno) ? CameraAuthorizationStatus::denied : CameraAuthorizationStatus::authorized;
    }
    const int fd = openNode(path_);
    if (fd >= 0) {
        ::close(fd);
        return CameraAuthorizationStatus::authorized;
    }
    // Any other failure (busy, unplugged) is no refusal: opening it as the
    // session's input reports it.
    return refused(errno) ? CameraAuthorizationStatus::denied : CameraAuthorizationStatus::authorized;
}

std::vector<std::shared_ptr<GstCaptureDevice>> listV4l2Cameras(const std::filesystem::path& sysfs,
                                                              const std::filesystem::path& dev) {
    std::vector<std::pair<unsigned long, std::string>> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(sysfs, ec)) {
        const auto name = entry.path().filename().string();
        // Keeps only "video" followed by one or more digits and nothing else: "video12" is kept,
        // while "video" and "video1a" are skipped.
        if (name.rfind("video", 0) != 0 || name.size() == 5 ||
            !std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Pairs sort by the number first, so video2 comes before video10, which a sort by name
        // alone would reverse.
        nodes.emplace_back(std::stoul(name.substr(5)), name);
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::shared_ptr<GstCaptureDevice>> cameras;
    for (const auto& [number, name] : nodes) {
        const auto attributes = sysfs / name;
        // A camera's further nodes (metadata, a second stream) have index 1, 2, ...
        if (const auto index = readLine(attributes / "index"); !index.empty() && index != "0") continue;
        const auto node = dev / name;
        const int fd = openNode(node);
        if (fd < 0) {
            // A node that cannot be opened is kept only when the open was refused; its
            // capabilities cannot be checked then, so it is listed unverified and later reported
            // as denied.
            if (!refused(errno)) continue;
        } else {
            v4l2_capability capability{};
            const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
            ::close(fd);
            const auto caps =
                (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
            if (!queried || !(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) continue;
        }
        auto label = readLine(attributes / "name");
        // The sysfs name is used as the label when present, otherwise the node's own name, such as
        // "video0".
        cameras.push_back(GstCaptureDevice::v4l2(node, label.empty() ? name : label));
    }
    return cameras;
}

}  // namespace tavrin::linux_
