// The simulated stand-ins for hosts written in C (tavrin.h).

#include "platform/sim/SimFaceVerification.hpp"
#include "platform/sim/SimFixedLocation.hpp"
#include "platform/sim/SimLocalAuthentication.hpp"
#include "platform/sim/SimPasskeyAuthenticator.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/AppBundle.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/tavrin.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

// Builds a new platform from a copy of the installed one, fills only the services that copy lacks
// with simulated ones, and then installs the copy in its place; the installed object itself is not
// modified. A std::logic_error from current() is reported as no platform being installed, and a
// copy without a main queue or a dispatch fails before anything is made. A passkey authenticator
// is made only together with a newly made local authentication and only when there is an app
// bundle, and it replaces whatever authenticator the copy held; face verification needs screens.
// Every exception, known or not, is logged and turned into TAVRIN_FAILED.
extern "C" tavrin_status tavrin_sim_install_stand_ins(void) {
    const auto fail = [](const std::string& why) {
        tavrin::log("TavrinVerify C interface: tavrin_sim_install_stand_ins: " + why);
        return TAVRIN_FAILED;
    };
    try {
        std::shared_ptr<const tavrin::platform::Platform> installed;
        try {
            installed = tavrin::platform::current();
        } catch (const std::logic_error&) {
            return fail("no platform is installed (tavrin_gtk_install_platform first)");
        }
        auto p = std::make_shared<tavrin::platform::Platform>(*installed);
        if (!p->mainQueue || !p->dispatch) return fail("the installed platform has no main queue or background queues");
        if (!p->localAuthentication) {
            // The desktop's keyring passkeys need the device-owner prompt: both simulated.
            p->localAuthentication = std::make_shared<tavrin::sim::SimLocalAuthentication>(*p->dispatch);
            if (p->appBundle)
                p->authenticator = std::make_shared<tavrin::sim::SimPasskeyAuthenticator>(
                    p->mainQueue, p->appBundle->dataDirectory());
        }
        if (!p->faceVerification && p->screens)
            p->faceVerification = std::make_shared<tavrin::sim::SimFaceVerification>(
                p->mainQueue, p->dispatch->makeSerial("FaceVerification.vendor"), p->screens);
        if (!p->location) p->location = std::make_shared<tavrin::sim::FixedLocationServices>(p->mainQueue);
        tavrin::platform::install(p);
        return TAVRIN_OK;
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("unknown exception");
    }
}
