/*
 * Small helpers for the camera family: an errno test for refusal, a V4L2 node opener, and a
 * once-per-process GStreamer start.
 */
#include "platform/linux/GstSupport.hpp"

#include <tavrin/Log.hpp>

#include <gst/gst.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>

namespace tavrin::linux_ {

bool refused(int error) { return error == EACCES || error == EPERM; }

int openNode(const std::filesystem::path& node) { return ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

void initGStreamer() {
    // The static's initializer runs only once, even with concurrent callers, so a failure is
    // logged once, yet every later call throws again.
    static const bool ready = [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) return true;
        log(std::string("GStreamer could not start: ") + (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        return false;
    }();
    if (!ready) throw std::runtime_error("GStreamer could not start");
}

}  // namespace tavrin::linux_
