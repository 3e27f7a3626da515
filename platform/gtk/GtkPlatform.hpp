#pragma once

#include <tavrin/Export.h>

#include "../linux/LinuxPlatform.hpp"

#include <tavrin/platform/Platform.hpp>

#include <gtk/gtk.h>

#include <memory>

namespace tavrin::gtk {

struct TAVRIN_API GtkPlatformOptions {
    /// The Linux services' options (bundle id, version, background threads).
    linux_::LinuxPlatformOptions linuxServices;
    /// The host's application: its windows are the app's windows. Without
    /// one, every toplevel window of the process is.
    GtkApplication* application = nullptr;
};

/// One call for a GTK host, on its main thread after GTK is initialised: the
/// Linux services (HTTP, user defaults, device facts, network path, URL
/// opener) with the GTK ones (the main queue on the default GLib context, the
/// screens with the SDK's storyboard, the clipboard, the WebKitGTK web views with their data in
/// `<XDG data home>/<bundle id>/WebKit`), the camera on GStreamer with its
/// preview, and location through GeoClue on the system bus. Install it with platform::install().
TAVRIN_API std::shared_ptr<platform::Platform> makePlatform(const GtkPlatformOptions& options);

}  // namespace tavrin::gtk
