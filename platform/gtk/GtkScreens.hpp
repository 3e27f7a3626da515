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

#include "../shared/ScreenGraph.hpp"

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {

class GtkScreens;
class GtkScreenWindow;
class GtkScreenGraph;

/// A view: a widget whose subviews sit at their frames. When GTK itself
/// places the widget (as a window's content or a stack page), the frame
/// follows the size GTK gives it.
class TAVRIN_API GtkView : public virtual platform::View, public std::enable_shared_from_this<GtkView> {
public:
    GtkView();
    ~GtkView() override;
    GtkView(const GtkView&) = delete;
    GtkView& operator=(const GtkView&) = delete;

    platform::Rect frame() const override { return frame_; }
    void setFrame(platform::Rect frame) override;
    platform::Rect bounds() const override { return {{0, 0}, frame_.size}; }
    platform::Point center() const override;
    void setCenter(platform::Point center) override;
    platform::Color backgroundColor() const override { return background_; }
    void setBackgroundColor(platform::Color color) override;
    bool isHidden() const override;
    void setHidden(bool hidden) override;
    void addSubview(std::shared_ptr<platform::View> view) override;
    void removeFromSuperview() override;
    std::shared_ptr<platform::View> superview() const override { return superview_.lock(); }
    std::vector<std::shared_ptr<platform::View>> subviews() const override;

    /// The view's widget (the view holds a reference).
    GtkWidget* widget() const { return widget_; }
    /// A widget that fills the view's bounds under its subviews (a spinner, a
    /// stack, a dialog's content); the view measures as it does. Nothing removes it.
    void setFillChild(GtkWidget* child);

    /// Called by the widget's layout.
    void allocate(int width, int height);
    void measure(GtkOrientation orientation, int forSize, int* minimum, int* natural) const;

private:
    GtkWidget* widget_;
    GtkWidget* fill_ = nullptr;
    GtkCssProvider* css_ = nullptr;
    platform::Rect frame_;
    platform::Color background_ = platform::Color::clear();
    std::weak_ptr<GtkView> superview_;
    std::vector<std::shared_ptr<GtkView>> subviews_;
};

class TAVRIN_API GtkBusyIndicator final : public GtkView, public platform::BusyIndicator {
public:
    explicit GtkBusyIndicator(Style style);
    Style style() const override { return style_; }
    void startAnimating() override;
    void stopAnimating() override;
    bool isAnimating() const override;
    bool hidesWhenStopped() const override { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides) override;
    platform::Color color() const override { return color_; }
    void setColor(platform::Color color) override;

    GtkSpinner* spinner() const { return spinner_; }

private:
    Style style_;
    GtkSpinner* spinner_;
    GtkCssProvider* css_;
    bool hidesWhenStopped_ = true;
    platform::Color color_ = platform::Color::black();
};

/// A screen of the GTK graph: the shared graph's screen, shown in a window of
/// its own while it is presented.
class TAVRIN_API GtkScreen : public shared::GraphScreen {
public:
    using GraphScreen::GraphScreen;
    ~GtkScreen() override;

    void setTitle(std::string title) override;
    void setShowsExitControl(bool shows) override;

    /// The window this screen shows in as a presented screen (owned by the
    /// screen while presented), or nothing.
    GtkWindow* presentationWindow() const { return window_; }
    /// The exit control of the window it shows in, while it is the one that
    /// control stands for; nothing otherwise.
    GtkButton* exitControl() const;

protected:
    std::shared_ptr<platform::View> makeView() override;
    /// Makes the view's content (once, before viewDidLoad).
    virtual void buildView(GtkView& view) { (void)view; }
    /// The window size this screen asks for when presented over `parent`.
    virtual void presentationSize(GtkWindow* parent, int* width, int* height) const;
    /// Whether its presentation window has a header bar (title, exit control).
    virtual bool hasHeaderBar() const { return true; }
    /// The root view as a widget view.
    GtkView& gtkView() { return dynamic_cast<GtkView&>(*ensureView()); }

private:
    friend class GtkScreens;
    friend class GtkScreenGraph;
    friend class GtkNavigationController;

    /// The toplevel window this screen's content is in, or nothing.
    GtkWindow* toplevel() const;
    /// Sizes the view for its presentation over `presenter`.
    void sizeForPresentation(GtkScreen& presenter);
    void openWindow();
    void closeWindow();
    /// Points the window's title and exit control at what shows in it.
    void refreshChrome();

    GtkWindow* window_ = nullptr;
    GtkWidget* exitButton_ = nullptr;
    std::weak_ptr<GtkScreen> exitTarget_;
};

class TAVRIN_API GtkNavigationController final : public shared::NavigationStack<GtkScreen> {
public:
    using NavigationStack::NavigationStack;

    /// The stack's back action (visible when there is a screen to go back to).
    GtkButton* backButton() const { return back_; }

protected:
    void buildView(GtkView& view) override;

private:
    friend class GtkScreenGraph;
    void addPage(GtkScreen& screen, bool animated);
    void removePage(GtkScreen& screen, bool animated);
    void showTop(bool animated);

    GtkStack* stack_ = nullptr;
    GtkButton* back_ = nullptr;
    GtkLabel* titleLabel_ = nullptr;
};

class TAVRIN_API GtkAlert final : public shared::AlertScreen<GtkScreen> {
public:
    using AlertScreen::AlertScreen;

    /// The buttons, one per action, in order.
    std::vector<GtkButton*> buttons() const { return buttons_; }

protected:
    void buildView(GtkView& view) override;
    void presentationSize(GtkWindow* parent, int* width, int* height) const override;
    bool hasHeaderBar() const override { return false; }
    void didAddAction(std::size_t index) override;

private:
    void addButton(std::size_t index);

    GtkBox* buttonRow_ = nullptr;
    std::vector<GtkButton*> buttons_;
};

/// The one window scene: the application's windows.
class TAVRIN_API GtkWindowScene final : public platform::WindowScene {
public:
    explicit GtkWindowScene(std::weak_ptr<GtkScreenGraph> graph) : graph_(std::move(graph)) {}
    ActivationState activationState() const override;
    std::vector<std::shared_ptr<platform::Window>> windows() const override;

private:
    std::weak_ptr<GtkScreenGraph> graph_;
};

/// One of the application's windows. Its root screen is the SDK's screen that
/// fills it (GtkScreens::makeWindow), or, for a window the host made, a plain
/// screen standing for the host's own content, which stays as it is.
class TAVRIN_API GtkScreenWindow final : public shared::GraphWindow {
public:
    GtkScreenWindow(std::weak_ptr<GtkScreenGraph> graph, GtkWindow* window);
    ~GtkScreenWindow() override;
    /// The active window is the key window.
    bool isKeyWindow() const override;
    platform::Rect bounds() const override;

    GtkWindow* window() const { return window_; }

private:
    friend class GtkScreens;
    friend class GtkScreenGraph;
    /// The weak reference's notify: GTK finalized the window. One function
    /// adds and removes the reference, as GLib finds it by function and data.
    static void windowFinalized(gpointer wrapper, GObject* window);
    GtkWindow* window_;
};

/// The application's UI on GTK 4. With a GtkApplication, its windows are the
/// app's windows; without, every toplevel window of the process is.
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

    /// A new window of the app with `root` filling it, shown. Nothing (logged)
    /// for a screen already in the graph or of another family.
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
