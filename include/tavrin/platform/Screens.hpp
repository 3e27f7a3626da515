#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Screen.hpp>
#include <tavrin/platform/ScreenView.hpp>
#include <tavrin/platform/UrlOpener.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::platform {

class Window;

/// A device service that the user allows or refuses each app in the system's
/// privacy settings.
enum class PrivacySetting { location, camera };

/// One instance of the app's UI the OS keeps (a phone app usually has one;
/// a desktop app one per top-level window group).
class TAVRIN_API Scene {
public:
    enum class ActivationState { unattached, foregroundActive, foregroundInactive, background };

    virtual ~Scene() = default;
    virtual ActivationState activationState() const = 0;
};

/// A scene that shows windows. Other scenes (e.g. an external display's) show none.
class TAVRIN_API WindowScene : public virtual Scene {
public:
    /// In the order the scene keeps them.
    virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
};

/// A window of a window scene. At most one window of the app is the key
/// window (the one that takes the user's input).
class TAVRIN_API Window {
public:
    virtual ~Window() = default;
    virtual bool isKeyWindow() const = 0;
    /// The screen that fills the window, or nothing.
    virtual std::shared_ptr<Screen> rootScreen() const = 0;
    virtual Rect bounds() const = 0;
};

/// The application's UI: its scenes and windows, and the factory of the
/// screens, views and dialogs the SDK shows. Everything here is main thread
/// only; completions come on the main queue.
class TAVRIN_API Screens {
public:
    virtual ~Screens() = default;

    /// The application's connected scenes, in the order the platform keeps them.
    virtual std::vector<std::shared_ptr<Scene>> connectedScenes() const = 0;
    /// The application's windows over all window scenes, in scene order.
    virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
    /// The bounds of the device's main screen.
    virtual Rect mainScreenBounds() const = 0;

    /// A plain, empty screen. It owns `delegate` (may be empty).
    virtual std::shared_ptr<Screen> makeScreen(std::shared_ptr<ScreenDelegate> delegate = nullptr) = 0;
    /// A navigation stack with `root` at the bottom (may be empty: an empty stack).
    virtual std::shared_ptr<NavigationController> makeNavigationController(std::shared_ptr<Screen> root) = 0;
    /// An alert-style dialog without actions.
    virtual std::shared_ptr<AlertController> makeAlert(std::string title, std::string message) = 0;
    virtual std::shared_ptr<View> makeView() = 0;
    /// A busy indicator, stopped and hidden.
    virtual std::shared_ptr<BusyIndicator> makeBusyIndicator(BusyIndicator::Style style) = 0;

    /// The URL that opens this app's page of the system settings (hand it to
    /// the URL opener). Empty when the platform has no such page.
    virtual std::string appSettingsUrl() const = 0;

    /// Shows `root` in a new window of the app of its own, for when the app
    /// shows no window to present it on (a desktop app that opens its window
    /// later, lives in the tray, or was started by a push). The window has
    /// the screen's title and its exit control and belongs to the app; it is
    /// one of windows() with `root` as its root screen. Dismissing `root` (or
    /// a child of it) closes the window with what it presents. Nothing, and no
    /// window, where the platform opens no windows of its own (a phone app's
    /// one window always shows), for a screen already in the graph, or of
    /// another family; by default nothing.
    virtual std::shared_ptr<Window> openWindow(std::shared_ptr<Screen> root) {
        (void)root;
        return nullptr;
    }

    /// Keeps the app running while the SDK finishes work the user no longer
    /// sees (a status report on its way after the session's screen went),
    /// until the returned token is released (from any thread): an app that
    /// would end meanwhile (its last window closed, or it is quitting) waits
    /// for it, within a bound of the platform's. Nothing where the platform
    /// needs no such token (a phone app runs on after its screens close); by
    /// default nothing.
    virtual std::shared_ptr<void> beginBackgroundTask() { return nullptr; }

    /// Opens the system settings where the user allows or refuses this app
    /// `setting`. By default that is appSettingsUrl() through `opener`, as a
    /// phone's one settings page for the app holds every such choice; nothing
    /// opens when the platform has no page or there is no opener. A platform
    /// whose settings are no URL (a desktop's settings panels) opens them itself.
    virtual void openPrivacySettings(PrivacySetting setting, const std::shared_ptr<UrlOpener>& opener) {
        (void)setting;
        const auto url = appSettingsUrl();
        if (!url.empty() && opener) opener->open(url, nullptr);
    }
};

}  // namespace tavrin::platform
