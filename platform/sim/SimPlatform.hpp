#pragma once

#include <tavrin/Export.h>

#include "SimCamera.hpp"
#include "SimCore.hpp"
#include "SimFaceVerification.hpp"
#include "SimLocalAuthentication.hpp"
#include "SimLocation.hpp"
#include "SimNetworkPathMonitorFactory.hpp"
#include "SimPasskeyAuthenticator.hpp"
#include "SimPasteboard.hpp"
#include "SimScreenResources.hpp"
#include "SimScreens.hpp"
#include "SimUrlOpener.hpp"
#include "SimWebView.hpp"

#include <tavrin/Clock.hpp>
#include <tavrin/Dispatch.hpp>
#include <tavrin/RunLoop.hpp>
#include <tavrin/platform/Platform.hpp>

#include <filesystem>
#include <memory>

namespace tavrin::sim {

/// A whole simulated device: a main run loop on a manual clock, a background
/// pool, and every simulated service, each reachable by its concrete type so
/// a test can script it. `platform` refers to the same objects. The device has
/// no HTTP client: tests that talk HTTP add the real one.
struct TAVRIN_API SimDevice {
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RunLoop> mainLoop;
    std::shared_ptr<Dispatch> dispatch;
    std::shared_ptr<MemoryUserDefaults> userDefaults;
    std::shared_ptr<SimDeviceFacts> deviceFacts;
    std::shared_ptr<SimAppBundle> appBundle;
    std::shared_ptr<SimLocalAuthentication> localAuthentication;
    std::shared_ptr<SimPasskeyAuthenticator> authenticator;
    std::shared_ptr<SimNetworkPathMonitorFactory> networkPath;
    std::shared_ptr<SimUrlOpener> urlOpener;
    std::shared_ptr<SimPasteboard> pasteboard;
    std::shared_ptr<SimScreens> screens;
    std::shared_ptr<SimFaceVerification> faceVerification;
    std::shared_ptr<SimWebViews> webViews;
    std::shared_ptr<SimLocationServices> location;
    std::shared_ptr<SimScreenResources> screenResources;
    std::shared_ptr<SimCamera> camera;
    std::shared_ptr<platform::Platform> platform;
};

/// `root` holds the app's folders (documents, data).
TAVRIN_API SimDevice makeDevice(const std::filesystem::path& root);

}  // namespace tavrin::sim
