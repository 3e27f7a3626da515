/*
 * Builds a simulated device: it creates each service after the ones it takes, then fills a
 * platform::Platform with those same objects so app code and test share state.
 */
#include "platform/sim/SimPlatform.hpp"

namespace tavrin::sim {

SimDevice makeDevice(const std::filesystem::path& root) {
    SimDevice device;
    // The clock comes first because the main run loop is built on it.
    device.clock = std::make_shared<ManualClock>();
    device.mainLoop = std::make_shared<RunLoop>(device.clock);
    device.dispatch = std::make_shared<Dispatch>(4);
    device.userDefaults = std::make_shared<MemoryUserDefaults>();
    device.deviceFacts = std::make_shared<SimDeviceFacts>();
    device.appBundle = std::make_shared<SimAppBundle>(root);
    // Local authentication and the serial queues for face verification and the camera all come
    // from the same background pool.
    device.localAuthentication = std::make_shared<SimLocalAuthentication>(*device.dispatch);
    // appBundle must exist first, because the authenticator's store folder is its dataDirectory().
    device.authenticator =
        std::make_shared<SimPasskeyAuthenticator>(device.mainLoop, device.appBundle->dataDirectory());
    device.networkPath = std::make_shared<SimNetworkPathMonitorFactory>();
    device.urlOpener = std::make_shared<SimUrlOpener>();
    device.pasteboard = std::make_shared<SimPasteboard>();
    // screens is built before face verification and screen resources, which both take it.
    device.screens = std::make_shared<SimScreens>(device.mainLoop);
    device.faceVerification = std::make_shared<SimFaceVerification>(
        device.mainLoop, device.dispatch->makeSerial("FaceVerification.vendor"), device.screens);
    device.webViews = std::make_shared<SimWebViews>(device.mainLoop);
    device.location = std::make_shared<SimLocationServices>(device.mainLoop);
    device.screenResources = std::make_shared<SimScreenResources>(device.screens);
    device.camera = std::make_shared<SimCamera>(device.dispatch->makeSerial("Camera.permission"));
    // Each Platform field set below points at the object kept in the device, so scripting a
    // concrete service changes what the app sees.
    device.platform = std::make_shared<platform::Platform>();
    device.platform->mainQueue = device.mainLoop;
    device.platform->dispatch = device.dispatch;
    device.platform->userDefaults = device.userDefaults;
    device.platform->deviceFacts = device.deviceFacts;
    device.platform->appBundle = device.appBundle;
    device.platform->localAuthentication = device.localAuthentication;
    device.platform->authenticator = device.authenticator;
    device.platform->networkPath = device.networkPath;
    device.platform->urlOpener = device.urlOpener;
    device.platform->pasteboard = device.pasteboard;
    device.platform->screens = device.screens;
    device.platform->faceVerification = device.faceVerification;
    device.platform->webViews = device.webViews;
    device.platform->location = device.location;
    device.platform->screenResources = device.screenResources;
    device.platform->camera = device.camera;
    return device;
}

}  // namespace tavrin::sim
