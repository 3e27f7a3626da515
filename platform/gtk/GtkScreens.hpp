#pragma once

#include <tavrin/Export.h>

// The screen model on GTK 4: views are widgets laid out at their frames,
// presented screens are transient modal windows over their presenter,
// navigation stacks are a GtkStack with a back button, alerts are small modal
// dialogs with their buttons in order, the busy indicator is a GtkSpinner and
// the exit control is a header-bar button. The graph's rules (what a
// presentation, a dismissal or a stack change does, and when screens hear of
// it) are those of platform::Screen; only the GTK side differs from the
// simulated family. Main thread only.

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
struct GtkScreenGraph;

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

/// A screen of the GTK graph. See platform::Screen for the contract.
class TAVRIN_API GtkScreen : public virtual platform::Screen, public std::enable_shared_from_this<GtkScreen> {
public:
    GtkScreen(std::weak_ptr<GtkScreenGraph> graph, std::shared_ptr<platform::ScreenDelegate> delegate);
    ~GtkScreen() override;

    std::string title() const override { return title_; }
    void setTitle(std::string title) override;
    std::shared_ptr<platform::View> view() override;
    std::shared_ptr<platform::Screen> presentedScreen() const override;
    std::shared_ptr<platform::Screen> presentingScreen() const override;
    std::shared_ptr<platform::Screen> parentScreen() const override { return parent_.lock(); }
    std::vector<std::shared_ptr<platform::Screen>> childScreens() const override;
    std::shared_ptr<platform::NavigationController> navigationController() const override;
    void present(std::shared_ptr<platform::Screen> screen, bool animated,
                 platform::ScreenCompletion completion) override;
    void dismiss(bool animated, platform::ScreenCompletion completion) override;
    platform::ModalPresentationStyle modalPresentationStyle() const override { return style_; }
    void setModalPresentationStyle(platform::ModalPresentationStyle style) override { style_ = style; }
    bool isModalInPresentation() const override { return modalInPresentation_; }
    void setModalInPresentation(bool modal) override { modalInPresentation_ = modal; }
    void addChild(std::shared_ptr<platform::Screen> child) override;
    void removeFromParent() override;
    void didMoveToParent(std::shared_ptr<platform::Screen> parent) override;
    bool showsExitControl() const override { return showsExit_; }
    void setShowsExitControl(bool shows) override;
    bool isVisible() const override { return onScreen_; }

    /// The window this screen shows in as a presented screen (owned by the
    /// screen while presented), or nothing.
    GtkWindow* presentationWindow() const { return window_; }
    /// The exit control of the window it shows in, while it is the one that
    /// control stands for; nothing otherwise.
    GtkButton* exitControl() const;

protected:
    /// Children that show while this screen shows (all of them; a stack: its top).
    virtual std::vector<std::shared_ptr<GtkScreen>> showingChildren() const { return children_; }
    /// Makes the view's content (once, before viewDidLoad).
    virtual void buildView(GtkView& view) { (void)view; }
    /// The window size this screen asks for when presented over `parent`.
    virtual void presentationSize(GtkWindow* parent, int* width, int* height) const;
    /// Whether its presentation window has a header bar (title, exit control).
    virtual bool hasHeaderBar() const { return true; }

    std::weak_ptr<GtkScreenGraph> graph_;
    std::vector<std::shared_ptr<GtkScreen>> children_;

private:
    friend class GtkScreens;
    friend class GtkScreenWindow;
    friend class GtkNavigationController;
    friend class GtkAlert;
    friend struct GtkScreenGraph;

    bool isAttached() const;
    bool isInWindowHierarchy() const;
    std::shared_ptr<GtkScreen> presentationContext() const;
    bool isSelfOrParent(const GtkScreen* other) const;
    void removePresentedChain();
    void ensureView();
    void ensureLoaded();
    /// The toplevel window this screen's content is in, or nothing.
    GtkWindow* toplevel() const;
    void openWindow();
    void closeWindow();

    std::shared_ptr<platform::ScreenDelegate> delegate_;
    std::string title_;
    std::shared_ptr<GtkView> view_;
    bool loaded_ = false;
    std::shared_ptr<GtkScreen> presented_;
    std::weak_ptr<GtkScreen> presenter_;
    std::weak_ptr<GtkScreen> parent_;
    std::weak_ptr<GtkScreenWindow> rootOf_;
    platform::ModalPresentationStyle style_ = platform::ModalPresentationStyle::automatic;
    platform::ModalPresentationStyle presentedStyle_ = platform::ModalPresentationStyle::automatic;
    bool modalInPresentation_ = false;
    bool showsExit_ = false;
    bool onScreen_ = false;
    GtkWindow* window_ = nullptr;
    GtkWidget* exitButton_ = nullptr;
    std::weak_ptr<GtkScreen> exitTarget_;
};

class TAVRIN_API GtkNavigationController final : public GtkScreen, public platform::NavigationController {
public:
    using GtkScreen::GtkScreen;
    std::vector<std::shared_ptr<platform::Screen>> viewControllers() const override { return childScreens(); }
    std::shared_ptr<platform::Screen> topViewController() const override;
    void pushViewController(std::shared_ptr<platform::Screen> screen, bool animated) override;
    std::shared_ptr<platform::Screen> popViewController(bool animated) override;

    /// The stack's back action (visible when there is a screen to go back to).
    GtkButton* backButton() const { return back_; }

protected:
    std::vector<std::shared_ptr<GtkScreen>> showingChildren() const override;
    void buildView(GtkView& view) override;

private:
    friend class GtkScreens;
    void addPage(const std::shared_ptr<GtkScreen>& screen, bool animated);
    void showTop(bool animated);

    GtkStack* stack_ = nullptr;
    GtkButton* back_ = nullptr;
    GtkLabel* title_ = nullptr;
};

class TAVRIN_API GtkAlert final : public GtkScreen, public platform::AlertController {
public:
    GtkAlert(std::weak_ptr<GtkScreenGraph> graph, std::string title, std::string message);
    std::string message() const override { return message_; }
    void addAction(Action action) override;
    const std::vector<Action>& actions() const override { return actions_; }

    /// The buttons, one per action, in order.
    std::vector<GtkButton*> buttons() const { return buttons_; }

protected:
    void buildView(GtkView& view) override;
    void presentationSize(GtkWindow* parent, int* width, int* height) const override;
    bool hasHeaderBar() const override { return false; }

private:
    void addButton(std::size_t index);
    void choose(std::size_t index);

    std::string message_;
    std::vector<Action> actions_;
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
class TAVRIN_API GtkScreenWindow final : public platform::Window, public std::enable_shared_from_this<GtkScreenWindow> {
public:
    GtkScreenWindow(std::weak_ptr<GtkScreenGraph> graph, GtkWindow* window);
    ~GtkScreenWindow() override;
    /// The active window is the key window.
    bool isKeyWindow() const override;
    std::shared_ptr<platform::Screen> rootScreen() const override { return root_; }
    platform::Rect bounds() const override;

    GtkWindow* window() const { return window_; }

private:
    friend class GtkScreens;
    friend struct GtkScreenGraph;
    std::weak_ptr<GtkScreenGraph> graph_;
    GtkWindow* window_;
    std::shared_ptr<GtkScreen> root_;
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
