#pragma once

#include <tavrin/Export.h>

#include <memory>

namespace tavrin {
class Dispatch;
}

namespace tavrin::platform {

class MainQueue;
class UserDefaults;
class DeviceFacts;
class AppBundle;
class LocalAuthentication;
class PasskeyAuthenticator;
class HttpClient;
class NetworkPathMonitorFactory;
class UrlOpener;
class Pasteboard;
class FaceVerificationSdk;
class Screens;
class WebViews;
class LocationManagerFactory;
class ScreenResources;
class Camera;

/// One reference to each OS service the SDK uses. The host fills it from the
/// platform families it picks (Linux, GTK, simulated; any mix) and installs it
/// once before the first SDK call. Members a host leaves empty are services
/// it does not offer; the features that need them answer with their failure.
struct TAVRIN_API Platform {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<Dispatch> dispatch;
    std::shared_ptr<UserDefaults> userDefaults;
    std::shared_ptr<DeviceFacts> deviceFacts;
    std::shared_ptr<AppBundle> appBundle;
    std::shared_ptr<LocalAuthentication> localAuthentication;
    std::shared_ptr<PasskeyAuthenticator> authenticator;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<NetworkPathMonitorFactory> networkPath;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<FaceVerificationSdk> faceVerification;
    std::shared_ptr<Screens> screens;
    /// The browser engine the session screen runs its page in.
    std::shared_ptr<WebViews> webViews;
    std::shared_ptr<LocationManagerFactory> location;
    /// The SDK's own screens (session screen, QR scanner), made from its storyboard.
    std::shared_ptr<ScreenResources> screenResources;
    std::shared_ptr<Camera> camera;
};

/// Makes `platform` the one the SDK uses from now on. Objects created before
/// keep the services they were created with. Throws std::invalid_argument when
/// the bundle lacks a service every feature needs (main queue, dispatch, user
/// defaults, device facts, app bundle). Installing nothing releases the
/// installed bundle; hosts do so before exit, so that services with threads of
/// their own (the HTTP client) stop while the process is still whole.
TAVRIN_API void install(std::shared_ptr<const Platform> platform);

/// The installed platform. Throws std::logic_error when none is installed:
/// that is a host programming error, found at the first call.
TAVRIN_API std::shared_ptr<const Platform> current();

}  // namespace tavrin::platform
