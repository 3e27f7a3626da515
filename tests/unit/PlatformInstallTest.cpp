/*
 * Checks how the platform bundle is validated. platform::install refuses a bundle that lacks any
 * of five core services and names the missing one. It accepts a bundle that lacks only optional
 * services, and install(nullptr) releases it so current() throws. Services and handlers are then
 * built from trimmed copies of a simulated device's bundle: each either throws invalid_argument
 * with an exact message naming what it needs, or accepts a bundle missing services it can answer
 * without. Each test builds its device in a temporary directory and shuts the device's dispatch
 * down at the end.
 */
#include "api/ApiService.hpp"
#include "service/FidoController.hpp"
#include "handler/SystemServiceHandler.hpp"
#include "helper/DeviceInfoService.hpp"
#include "interface/JsHandler.hpp"
#include "realtime/WebSocketService.hpp"
#include "service/AshieldService.hpp"
#include "service/BiometricService.hpp"
#include "service/FidoService.hpp"
#include "service/FileDownloadService.hpp"
#include "service/GetFcmService.hpp"
#include "service/IproovService.hpp"
#include "service/SilentBindingService.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/platform/Platform.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tavrin {
namespace {


TEST(PlatformInstall, ABundleWithoutACoreServiceIsRefusedByName) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    const std::pair<const char*, std::function<void(platform::Platform&)>> cases[] = {
        {"mainQueue", [](platform::Platform& p) { p.mainQueue.reset(); }},
        {"dispatch", [](platform::Platform& p) { p.dispatch.reset(); }},
        {"userDefaults", [](platform::Platform& p) { p.userDefaults.reset(); }},
        {"deviceFacts", [](platform::Platform& p) { p.deviceFacts.reset(); }},
        {"appBundle", [](platform::Platform& p) { p.appBundle.reset(); }},
    };
    for (const auto& [name, drop] : cases) {
        // Each case trims a fresh copy, so the device's own bundle stays complete and exactly one
        // core service is missing per case.
        auto bundle = std::make_shared<platform::Platform>(*device.platform);
        drop(*bundle);
        try {
            platform::install(bundle);
            // Reached only if install did not throw for a bundle missing this service.
            ADD_FAILURE() << "installed a bundle without " << name;
        } catch (const std::invalid_argument& e) {
            // The message need only contain the service's name, not match a fixed text.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    device.dispatch->shutdown();
}

TEST(PlatformInstall, OptionalServicesMayBeLeftOutAndUninstallingReleasesTheBundle) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    // The weak pointer shows whether the installed bundle is still owned by anyone after
    // uninstall.
    std::weak_ptr<platform::Platform> weak = device.platform;
    platform::install(device.platform);  // no HTTP, authenticator, screens, ...
    EXPECT_EQ(platform::current(), device.platform);
    // Dropping the test's own reference first leaves the installed one as the last owner, so
    // weak.expired() reflects what install(nullptr) does.
    device.platform.reset();
    platform::install(nullptr);
    EXPECT_TRUE(weak.expired());
    // With nothing installed, current() throws logic_error rather than returning null.
    EXPECT_THROW(platform::current(), std::logic_error);
    device.dispatch->shutdown();
}

TEST(PlatformRequirements, AnObjectRefusesABundleWithoutAServiceItWouldUseByName) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    using Bundle = std::shared_ptr<const platform::Platform>;
    using Drop = std::function<void(platform::Platform&)>;
    // An empty Drop means the case passes a null bundle instead of a trimmed copy.
    const Drop noBundle;  // the bundle itself is missing
    const Drop noMainQueue = [](platform::Platform& p) { p.mainQueue.reset(); };
    const Drop noDeviceFacts = [](platform::Platform& p) { p.deviceFacts.reset(); };
    const Drop noUserDefaults = [](platform::Platform& p) { p.userDefaults.reset(); };
    struct Case {
        const char* object;
        std::function<void(Bundle)> make;
        Drop drop;
        const char* missing;
    };
    const Case cases[] = {
        {"JsHandler", [](Bundle b) { JsHandler{b}; }, noDeviceFacts, "deviceFacts"},
        {"JsHandler", [](Bundle b) { JsHandler{b}; }, noUserDefaults, "userDefaults"},
        {"DeviceInfoService", [](Bundle b) { DeviceInfoService{b}; }, noDeviceFacts, "deviceFacts"},
        {"DeviceInfoService", [](Bundle b) { DeviceInfoService{b}; }, noBundle, "a platform bundle"},
        {"ApiService", [](Bundle b) { ApiService{b}; }, noMainQueue, "mainQueue"},
        {"SystemServiceHandler", [](Bundle b) { SystemServiceHandler{b}; }, noMainQueue, "mainQueue"},
        {"IproovService", [](Bundle b) { IproovService::create(b); }, noMainQueue, "mainQueue"},
        {"FileDownloadService", [](Bundle b) { FileDownloadService{b}; }, noBundle, "a platform bundle"},
        {"WebSocketService", [](Bundle b) { WebSocketService({}, b); }, noBundle, "a platform bundle"},
        {"BiometricService", [](Bundle b) { BiometricService{b}; }, noBundle, "a platform bundle"},
        {"SilentBindingService", [](Bundle b) { SilentBindingService{b}; }, noBundle, "a platform bundle"},
        // Services whose device records go through their own JsHandler.
        {"JsHandler", [](Bundle b) { FidoService{b}; }, noUserDefaults, "userDefaults"},
        {"JsHandler", [](Bundle b) { AshieldService{b}; }, noDeviceFacts, "deviceFacts"},
        {"JsHandler", [](Bundle b) { GetFcmService{b}; }, noDeviceFacts, "deviceFacts"},
    };
    for (const auto& c : cases) {
        // Left null when the case's drop is empty, giving the "a platform bundle" cases.
        std::shared_ptr<platform::Platform> bundle;
        if (c.drop) {
            bundle = std::make_shared<platform::Platform>(*device.platform);
            c.drop(*bundle);
        }
        // Example: JsHandler with noDeviceFacts expects "TavrinVerify: JsHandler needs the
        // platform's deviceFacts"; a null bundle leaves out "the platform's ", giving
        // "TavrinVerify: DeviceInfoService needs a platform bundle".
        const std::string expected = std::string("TavrinVerify: ") + c.object + " needs " +
                                     (c.drop ? std::string("the platform's ") : std::string()) + c.missing;
        try {
            c.make(bundle);
            ADD_FAILURE() << c.object << " accepted a bundle without " << c.missing;
        } catch (const std::invalid_argument& e) {
            // Compared exactly, unlike install's check, which only searches for the name.
            EXPECT_EQ(e.what(), expected);
        }
    }
    device.dispatch->shutdown();
}

TEST(PlatformRequirements, ServicesWithAnOrderlyAnswerForAMissingServiceAcceptTheBundle) {
    test::TempDir dir;
    auto device = sim::makeDevice(dir.path());
    // The simulated device has no HTTP client; the feature answers its failure.
    auto bare = std::make_shared<platform::Platform>(*device.platform);
    // Strips every optional service the listed constructors are expected to tolerate, leaving the
    // core ones in place.
    bare->pasteboard.reset();
    bare->authenticator.reset();
    bare->localAuthentication.reset();
    bare->faceVerification.reset();
    bare->screens.reset();
    bare->networkPath.reset();
    bare->urlOpener.reset();
    EXPECT_NO_THROW(SystemServiceHandler{bare});
    EXPECT_NO_THROW(FidoService{bare});
    EXPECT_NO_THROW(BiometricService{bare});
    EXPECT_NO_THROW(SilentBindingService{bare});
    EXPECT_NO_THROW(IproovService::create(bare));
    EXPECT_NO_THROW(ApiService{bare});
    EXPECT_NO_THROW(FileDownloadService{bare});
    // FidoController::create is given no bundle at all and must still not throw.
    EXPECT_NO_THROW(FidoController::create(nullptr));
    // mainQueue goes only after the others are built, since ApiService, SystemServiceHandler and
    // IproovService refuse a bundle without it; only WebSocketService is checked without it.
    bare->mainQueue.reset();
    EXPECT_NO_THROW(WebSocketService({}, bare));
    device.dispatch->shutdown();
}

}  // namespace
}  // namespace tavrin
