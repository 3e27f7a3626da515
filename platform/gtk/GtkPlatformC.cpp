// The GTK platform for hosts written in C (tavrin.h).

#include "platform/gtk/GtkPlatform.hpp"
#include "platform/linux/GeoClueLocation.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/tavrin.h>

#include <exception>
#include <string>

extern "C" tavrin_status tavrin_gtk_install_platform(const char* bundle_identifier, const char* version) {
    const auto fail = [](const std::string& why) {
        tavrin::log("TavrinVerify C interface: tavrin_gtk_install_platform: " + why);
        return TAVRIN_FAILED;
    };
    if (!bundle_identifier || !*bundle_identifier) {
        tavrin::log("TavrinVerify C interface: tavrin_gtk_install_platform: bundle_identifier is NULL or empty");
        return TAVRIN_INVALID_ARGUMENT;
    }
    // The C call is what a C host sees: the line names it, not the C++ one.
    if (!gtk_is_initialized())
        return fail("tavrin_gtk_install_platform() was called before GTK was initialised: call it after gtk_init(), "
                    "or, in a GtkApplication, from its \"startup\" or \"activate\" handler");
    try {
        tavrin::gtk::GtkPlatformOptions options;
        options.linuxServices.bundleIdentifier = bundle_identifier;
        if (version) options.linuxServices.shortVersionString = version;
        options.authenticators = tavrin::gtk::Authenticators::system;
        auto platform = tavrin::gtk::makePlatform(options);
        // Without the service its updates could only fail: leave location
        // empty, for tavrin_sim_install_stand_ins (or the page's "no
        // location" answer).
        if (!tavrin::linux_::geoClueAnswers()) {
            tavrin::log("No location: GeoClue does not answer on the system bus");
            platform->location = nullptr;
        }
        tavrin::platform::install(platform);
        return TAVRIN_OK;
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("unknown exception");
    }
}
