#pragma once

#include <tavrin/Export.h>

// The screen model on GTK 4: views are widgets laid out at their frames,
// presented screens are transient modal windows over their presenter,
// navigation stacks are a GtkStack with a back button, alerts are small modal
// dialogs with their buttons in order, the busy indicator is a GtkSpinner and
// the exit control is a header-bar button. The graph's rules (what a
// presentation, a dismissal or a stack change does, and when screens hear of
// it) are the shared screen graph's (platform/shared), as for the simulated
// family; this side adds the windows and widgets. Main thread only.
//
// This header is the family's umbrella: it brings every screen type with
// the application's UI, `GtkScreens`.

#include "GtkAlert.hpp"
#include "GtkBusyIndicator.hpp"
#include "GtkNavigationController.hpp"
#include "GtkScreen.hpp"
#include "GtkScreenWindow.hpp"
#include "GtkView.hpp"
#include "GtkWindowScene.hpp"

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace tavrin::gtk {

class GtkScreenGraph;

/// The application's UI on GTK 4. With a GtkApplication, its windows are the
/// app's windows; without, every toplevel window of the process is. Every
/// window the SDK opens belongs to the application, so the application runs
/// while the SDK's screens show; a screen presented over a window that is
/// destroyed shows on in its window, now one of the app's own; when the
/// application quits ("shutdown"), the SDK's screens that still show hear
/// ScreenDelegate::windowWillClose first.
class TAVRIN_API GtkScreens final : public platform::Screens {
public:
    explicit GtkScreens(std::shared_ptr<platform::Queue> mainQueue, GtkApplication* application = nullptr);
    ~GtkScreens() override;

    std::vector<std::shared_ptr<platform::Scene>> connectedScenes() const override;
    std::vector<std::shared_ptr<platform::Window>> windows() const override;
    /// The geometry of the display's first monitor.
    platform::Rect mainScreenBounds() const override;
    std::shared_ptr<platform::Screen> makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) override;
    std::shared_ptr<platform::NavigationController> makeNavigationController(
        std::shared_ptr<platform::Screen> root) override;
    std::shared_ptr<platform::AlertController> makeAlert(std::string title, std::string message) override;
    std::shared_ptr<platform::View> makeView() override;
    std::shared_ptr<platform::BusyIndicator> makeBusyIndicator(platform::BusyIndicator::Style style) override;
    /// A Linux desktop has no per-app settings page.
    std::string appSettingsUrl() const override { return {}; }
    /// The desktop's own settings panel for `setting`: GNOME Settings'
    /// location or camera panel, started from its desktop entry
    /// ("gnome-location-panel.desktop", "gnome-camera-panel.desktop") where the
    /// entry is installed and made for the running desktop; elsewhere nothing
    /// opens (a console line says so). The URL opener is not used.
    void openPrivacySettings(platform::PrivacySetting setting,
                             const std::shared_ptr<platform::UrlOpener>& opener) override;

    /// A window of the app's own for an SDK screen, for when the app shows no
    /// window to present it on: the screen's title and exit control in a
    /// header bar, not transient for any window, one of the app's windows
    /// (of the GtkApplication, when there is one). Dismissing the screen
    /// closes it; destroyed by someone else, the screens in it hear
    /// ScreenDelegate::windowWillClose first. Nothing (logged) for a screen
    /// already in the graph or of another family.
    std::shared_ptr<platform::Window> openWindow(std::shared_ptr<platform::Screen> root) override;
    /// Holds the GtkApplication (g_application_hold) until the token is
    /// released, 10 s at most; when the application quits meanwhile, its
    /// "shutdown" runs the main context until the tokens are released, 5 s
    /// at most. Without an application nothing holds the app.
    std::shared_ptr<void> beginBackgroundTask() override;

    /// A new window of the app with `root` filling it, shown, for the host's
    /// own content. Nothing (logged) for a screen already in the graph or of
    /// another family.
    std::shared_ptr<GtkScreenWindow> makeWindow(std::shared_ptr<platform::Screen> root, int width = 800,
                                                int height = 600);
    /// The wrapper of one of the app's windows (made on first use).
    std::shared_ptr<GtkScreenWindow> windowFor(GtkWindow* window);
    /// The topmost alert presented in any window, or nothing.
    std::shared_ptr<platform::AlertController> visibleAlert() const;

private:
    std::shared_ptr<GtkScreenGraph> graph_;
};

}  // namespace tavrin::gtk
