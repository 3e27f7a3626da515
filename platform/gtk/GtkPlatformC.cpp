// The GTK platform for hosts written in C (tavrin.h).

#include "platform/gtk/GtkPlatform.hpp"
#include "platform/linux/GeoClueLocation.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/tavrin.h>

#include <exception>
#include <string>

namespace {

// Checks the arguments and GTK's state, builds the GTK platform with the system authenticators,
// drops location when GeoClue is silent, then installs it; every failure becomes a status and a
// log line, so no exception reaches the C caller.
tavrin_status install(const char* entry, const char* bundle_identifier, const char* version,
                      GtkApplication* application) {
    // Every log line from this call starts with the C entry point's name, e.g. "TavrinVerify C
    // interface: tavrin_gtk_install_platform: ".
    const std::string prefix = std::string("TavrinVerify C interface: ") + entry + ": ";
    const auto fail = [&](const std::string& why) {
        tavrin::log(prefix + why);
        return TAVRIN_FAILED;
    };
    // A NULL or empty bundle identifier is an argument error, reported as TAVRIN_INVALID_ARGUMENT
    // rather than TAVRIN_FAILED, and is checked before GTK's state.
    if (!bundle_identifier || !*bundle_identifier) {
        tavrin::log(prefix + "bundle_identifier is NULL or empty");
        return TAVRIN_INVALID_ARGUMENT;
    }
    // The C call is what a C host sees: the line names it, not the C++ one.
    if (!gtk_is_initialized())
        return fail(std::string(entry) +
                    "() was called before GTK was initialised: call it after gtk_init(), or, in a GtkApplication, "
                    "from its \"startup\" or \"activate\" handler");
    try {
        tavrin::gtk::GtkPlatformOptions options;
        options.linuxServices.bundleIdentifier = bundle_identifier;
        // A NULL version keeps the options' default short version string.
        if (version) options.linuxServices.shortVersionString = version;
        options.application = application;
        options.authenticators = tavrin::gtk::Authenticators::system;
        auto platform = tavrin::gtk::makePlatform(options);
        // Without the service its updates could only fail: leave location
        // empty, for tavrin_sim_install_stand_ins (or the page's "no
        // location" answer).
        if (!tavrin::linux_::geoClueAnswers()) {
            tavrin::log("No location: GeoClue does not answer on the system bus");
            platform->location = nullptr;
        }
        // Installed only after the location check, so the installed platform already has no
        // location when GeoClue is silent.
        tavrin::platform::install(platform);
        return TAVRIN_OK;
    } catch (const std::exception& error) {
        // The message goes only to the log; the C host sees just TAVRIN_FAILED.
        return fail(error.what());
    } catch (...) {
        return fail("unknown exception");
    }
}

}  // namespace

extern "C" tavrin_status tavrin_gtk_install_platform(const char* bundle_identifier, const char* version) {
    // With no application, every toplevel window of the process counts as one of the app's
    // windows.
    return install("tavrin_gtk_install_platform", bundle_identifier, version, nullptr);
}

extern "C" tavrin_status tavrin_gtk_install_platform_with_application(const char* bundle_identifier,
                                                                      const char* version,
                                                                      struct _GtkApplication* application) {
    // The application is checked before the bundle identifier, so a bad application is the error
    // reported even when both arguments are wrong.
    if (!application || !GTK_IS_APPLICATION(application)) {
        tavrin::log("TavrinVerify C interface: tavrin_gtk_install_platform_with_application: application is NULL "
                    "or not a GtkApplication");
        return TAVRIN_INVALID_ARGUMENT;
    }
    return install("tavrin_gtk_install_platform_with_application", bundle_identifier, version, application);
}
