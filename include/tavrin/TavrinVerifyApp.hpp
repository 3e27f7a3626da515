#pragma once

#include <tavrin/Export.h>

#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/TrustSettings.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

class CustomSchemeService;
class WebViewController;
struct QrScannerResult;

namespace platform {
class NavigationController;
class Screen;
class SceneController;
}  // namespace platform

/// Where the forced update check looks the host app up and where "Update
/// Now" leads. Both must be https URLs (anything else is refused when used):
/// a forged plain-HTTP answer could mark an update as required and refuse
/// every push for the facade's life.
struct TAVRIN_API AppStoreSettings {
    /// The version lookup; "?bundleId=<bundle id>" is appended. Its answer
    /// holds "results", a list whose first object has "version" and "trackId".
    std::string lookupUrl = "https://itunes.apple.com/lookup";
    /// The app's store page; the looked-up "trackId" is appended.
    std::string appPageUrl = "https://apps.apple.com/app/id";
    /// The most the lookup may take in all (sdkInit() waits for it on the
    /// calling thread): a store that answers slowly but steadily is given up
    /// at this limit like one that is silent.
    std::chrono::milliseconds lookupTimeLimit = std::chrono::seconds(30);
};

/// The SDK's one object for the host: it takes the events that start or feed
/// a verification session (pushes, QR scans, deep links) together with the
/// host's callback object, and opens the session screen.
///
/// Call it on the main thread (where the platform's main queue is current):
/// an entry called from another thread does nothing but write one console
/// line, "TavrinVerifyApp::<entry> was called off the main thread and is
/// refused: ...". Host callbacks come on the thread of the call or on the main
/// queue, except a deep link's outcome, which comes on the HTTP client's
/// callback queue. Create it with create(); dialogs and the scanner
/// it shows keep it alive while they show.
class TAVRIN_API TavrinVerifyApp : public std::enable_shared_from_this<TavrinVerifyApp> {
public:
    /// Throws std::invalid_argument when the platform lacks the main queue,
    /// or when an entry of `trust.trustedOrigins` is not an origin
    /// ("scheme://host[:port]" of http or https, a bare "/" allowed after
    /// it): the text names the entry and what is wrong with it.
    static std::shared_ptr<TavrinVerifyApp> create(
        std::shared_ptr<const platform::Platform> platform = platform::current(), AppStoreSettings settings = {},
        TrustSettings trust = {});
    virtual ~TavrinVerifyApp();
    TavrinVerifyApp(const TavrinVerifyApp&) = delete;
    TavrinVerifyApp& operator=(const TavrinVerifyApp&) = delete;

    /// The host's own flag; the SDK never reads or writes it.
    bool isShowing = false;
    /// True once a forced update check found the store's version text
    /// different from the host's; never set back. While true, pushes and
    /// scanned codes are refused with "appUpdateRequired".
    bool updateAvailable = false;
    /// Used by the deep-link path.
    const std::shared_ptr<CustomSchemeService> customSchemeService;

    const AppStoreSettings& appStoreSettings() const { return settings_; }
    /// The origins and relying parties every session of this facade trusts.
    const TrustSettings& trustSettings() const { return trust_; }

    /// The facade's own screen. It shows nothing; a host that keeps its
    /// screens on a navigation stack places it there, and the facade then
    /// pushes the session screen onto that stack and presents its dialog on
    /// it. Made on first use; nothing without screens.
    std::shared_ptr<platform::Screen> screen();
    /// The navigation stack the facade's screen sits in, or nothing.
    std::shared_ptr<platform::NavigationController> navigationController() const;

    /// Start-up: takes a deep link from the clipboard, then, with
    /// `forceUpdate`, compares the host's version with the app store's (a
    /// blocking fetch on this thread, bounded by the HTTP client's no-progress
    /// limit) and shows the update dialog when they differ.
    virtual void sdkInit(std::shared_ptr<TavrinVerifyService> host, bool forceUpdate);
    /// The "Update Available" dialog; "Update Now" opens the app page and checks again.
    virtual void showUpdateAlert(std::shared_ptr<TavrinVerifyService> host, std::int64_t appId);
    /// A push: its "payload" text holds the session payload.
    virtual void onPushReceived(const boost::json::object& data, std::shared_ptr<TavrinVerifyService> host,
                                std::optional<std::string> encryptionKey);
    /// Opens the session screen for a payload whose "id" is "kx_auth": pushed
    /// onto the facade's stack, presented on customView(), or, when the app
    /// shows no window, in a window of its own (Screens::openWindow). Where
    /// none can be opened, the host hears the close "TranscationCompleted",
    /// then the error why, during the call.
    virtual void newHandle(const boost::json::object& data, std::shared_ptr<TavrinVerifyService> host,
                           std::optional<std::string> encryptionKey);
    /// Presents the QR scanner (in a window of its own when the app shows
    /// none; the host's error when none can be opened); a scanned payload
    /// enters as a push 2.0 s later.
    virtual void launchQrScanner(std::shared_ptr<TavrinVerifyService> host, std::optional<std::string> encryptionKey);
    /// The clipboard's deep link, if it holds one ("https://" and "deeplink"),
    /// taken when the clipboard's text arrives (another app's text may come
    /// after the call returned) while this facade lives.
    virtual void getCopyData(std::shared_ptr<TavrinVerifyService> host);
    /// A deep link: a return link resumes the open session; a link with
    /// "base_url", "action_token", "id" and "realm_id" fetches a transaction
    /// payload for the host.
    virtual void onDeeplinkRequest(std::shared_ptr<TavrinVerifyService> host, const std::string& url);
    /// The screen the SDK presents on: the topmost screen presented above the
    /// root of the first window of the first connected scene.
    virtual std::shared_ptr<platform::Screen> customView() const;

protected:
    TavrinVerifyApp(std::shared_ptr<const platform::Platform> platform, AppStoreSettings settings,
                    TrustSettings trust = {});

    const std::shared_ptr<const platform::Platform>& platform() const { return platform_; }

    /// The controller of a new session screen (newHandle() sets its fields,
    /// instantiates the storyboard's scene with it and shows it). Throws
    /// std::invalid_argument when the platform cannot run a session.
    virtual std::shared_ptr<WebViewController> makeSessionController();

    /// The scanner's report: a payload enters the push entry 2.0 s later on
    /// the main queue; a cancel is a close by the user; the rest are errors.
    void handleQrResult(const QrScannerResult& result, const std::shared_ptr<TavrinVerifyService>& host,
                        const std::optional<std::string>& encryptionKey);

private:
    void customDeeplink(const std::string& url);
    /// The scene `identifier` of "MainStoryboard" run by `controller`; nothing
    /// (with a console line and, when `host` is given, its error) when the
    /// storyboard or the scene is missing.
    std::shared_ptr<platform::Screen> instantiate(const std::string& identifier,
                                                  std::shared_ptr<platform::SceneController> controller,
                                                  const std::shared_ptr<TavrinVerifyService>& host);

    std::shared_ptr<const platform::Platform> platform_;
    AppStoreSettings settings_;
    TrustSettings trust_;
    std::shared_ptr<platform::Screen> screen_;
};

}  // namespace tavrin
