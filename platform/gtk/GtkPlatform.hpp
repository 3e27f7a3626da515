#pragma once

#include <tavrin/Export.h>

#include "../linux/LinuxPlatform.hpp"

#include <tavrin/platform/Platform.hpp>

#include <gtk/gtk.h>

#include <memory>

namespace tavrin::gtk {

/// Which device-owner prompt and passkey authenticators makePlatform() installs.
enum class Authenticators {
    /// None: the host sets its own (the simulated ones, say) or offers none.
    none,
    /// The desktop's own, each where the machine has it: the device-owner
    /// prompt through polkit (and fprintd) when a polkit authority answers on
    /// the system bus; passkeys kept in the Secret Service and USB security
    /// keys when this build has them.
    system,
};

struct TAVRIN_API GtkPlatformOptions {
    /// The Linux services' options (bundle id, version, background threads).
    linux_::LinuxPlatformOptions linuxServices;
    /// The host's application: its windows are the app's windows. Without
    /// one, every toplevel window of the process is.
    GtkApplication* application = nullptr;
    Authenticators authenticators = Authenticators::system;
};

/// What makePlatform() throws (std::logic_error) when GTK is not initialised yet.
inline constexpr const char* kMadeBeforeGtkInit =
    "gtk::makePlatform() was called before GTK was initialised: call it after gtk_init(), or, in a "
    "GtkApplication, from its \"startup\" or \"activate\" handler";

/// One call for a GTK host, on its main thread after GTK is initialised: the
/// Linux services (HTTP, user defaults, device facts, network path, URL
/// opener) with the GTK ones (the main queue on the default GLib context, the
/// screens with the SDK's storyboard, the clipboard, the WebKitGTK web views with their data in
/// `<XDG data home>/<bundle id>/WebKit`), the camera on GStreamer with its
/// preview, location through GeoClue on the system bus, and the authenticators
/// `options.authenticators` asks for (a console line names each one left out
/// and why). Install it with platform::install(). Called before GTK is
/// initialised (before gtk_init(); in a GtkApplication, before its "startup"),
/// it throws std::logic_error with kMadeBeforeGtkInit and makes nothing.
TAVRIN_API std::shared_ptr<platform::Platform> makePlatform(const GtkPlatformOptions& options);

}  // namespace tavrin::gtk
