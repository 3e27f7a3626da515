#include "platform/gtk/GtkPlatform.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkCameraPreview.hpp"
#include "platform/gtk/GtkPasteboard.hpp"
#include "platform/gtk/GtkScreenResources.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/gtk/GtkSecurityKeyPinPrompt.hpp"
#include "platform/gtk/WebKitWebViews.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/GeoClueLocation.hpp"
#include "platform/linux/GstCamera.hpp"
#include "platform/linux/LinuxLocalAuthentication.hpp"
#include "platform/linux/SystemPasskeyAuthenticator.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>

#include <stdexcept>
#include <string>

namespace tavrin::gtk {
namespace {

/// The desktop's own authenticators, each where the machine has it; the
/// biometric and passkey steps of a session answer with their failures for
/// what is left out.
void installSystemAuthenticators(platform::Platform& p) {
    if (auto missing = linux_::LinuxLocalAuthentication::unavailableReason()) {
        log("No device-owner prompt: " + *missing);
    } else {
        p.localAuthentication = std::make_shared<linux_::LinuxLocalAuthentication>(*p.dispatch);
    }
    // Passkeys in the keyring behind the prompt above, and USB security keys
    // whose PIN the GTK dialog asks for; each part the machine lacks is named.
    p.authenticator = linux_::makeSystemPasskeyAuthenticator(
        p.mainQueue, p.screens, p.localAuthentication,
        {.pinPrompt = std::make_shared<GtkSecurityKeyPinPrompt>()});
    if (!p.authenticator) log("No passkey authenticator: neither a Secret Service nor security keys are there");
}

}  // namespace

std::shared_ptr<platform::Platform> makePlatform(const GtkPlatformOptions& options) {
    // Before gtk_init() there is no display: GDK would only warn, and the
    // clipboard, the screens and the web views made here would never work.
    if (!gtk_is_initialized()) throw std::logic_error(std::string(kMadeBeforeGtkInit));
    auto p = linux_::makePlatform(options.linuxServices);
    auto mainQueue = std::make_shared<GLibMainQueue>();
    p->mainQueue = mainQueue;
    auto screens = std::make_shared<GtkScreens>(mainQueue, options.application);
    p->screens = screens;
    p->screenResources = std::make_shared<GtkScreenResources>(screens);
    p->pasteboard = std::make_shared<GtkPasteboard>();
    // Website data of this host only, in its own data folder.
    p->webViews = std::make_shared<WebKitWebViews>(
        linux_::appDataDirectory(options.linuxServices.bundleIdentifier) / "WebKit", mainQueue);
    // GeoClue and its agent know the app by its bundle identifier as desktop id.
    p->location = std::make_shared<linux_::GeoClueLocationServices>(
        linux_::GeoClueOptions{mainQueue, options.linuxServices.bundleIdentifier, {}});
    try {
        p->camera = std::make_shared<linux_::GstCamera>(linux_::GstCameraOptions{
            p->dispatch->makeSerial("com.tavrin.camera"), {}, GtkCameraPreview::maker(mainQueue)});
    } catch (const std::exception& error) {
        // Without GStreamer the scanner says it cannot reach the camera.
        log(std::string("No camera: ") + error.what());
    }
    if (options.authenticators == Authenticators::system) installSystemAuthenticators(*p);
    return p;
}

}  // namespace tavrin::gtk
