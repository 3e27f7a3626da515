#pragma once

#include <tavrin/Export.h>

// The simulated screen model: the whole screen graph held in memory, so tests
// can set up an app (scenes, windows, root screens), ask what is presented,
// tap an alert's action, press a screen's exit control or swipe a sheet away.
// The classes here are that one graph's parts and are only made through
// SimScreens.

#include "../shared/ScreenGraph.hpp"

#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::sim {

class SimScreens;
class SimWindow;
class SimScreenGraph;

class TAVRIN_API SimView : public virtual platform::View, public std::enable_shared_from_this<SimView> {
public:
    platform::Rect frame() const override { return frame_; }
    void setFrame(platform::Rect frame) override { frame_ = frame; }
    platform::Rect bounds() const override { return {{0, 0}, frame_.size}; }
    platform::Point center() const override;
    void setCenter(platform::Point center) override;
    platform::Color backgroundColor() const override { return background_; }
    void setBackgroundColor(platform::Color color) override { background_ = color; }
    bool isHidden() const override { return hidden_; }
    void setHidden(bool hidden) override { hidden_ = hidden; }
    void addSubview(std::shared_ptr<platform::View> view) override;
    void removeFromSuperview() override;
    std::shared_ptr<platform::View> superview() const override { return superview_.lock(); }
    std::vector<std::shared_ptr<platform::View>> subviews() const override;

private:
    platform::Rect frame_;
    platform::Color background_ = platform::Color::clear();
    bool hidden_ = false;
    std::weak_ptr<SimView> superview_;
    std::vector<std::shared_ptr<SimView>> subviews_;
};

class TAVRIN_API SimBusyIndicator final : public SimView, public platform::BusyIndicator {
public:
    explicit SimBusyIndicator(Style style);
    Style style() const override { return style_; }
    void startAnimating() override;
    void stopAnimating() override;
    bool isAnimating() const override { return animating_; }
    bool hidesWhenStopped() const override { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides) override;
    platform::Color color() const override { return color_; }
    void setColor(platform::Color color) override { color_ = color; }

private:
    Style style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    platform::Color color_ = platform::Color::black();
};

/// A screen of the simulated graph: the shared graph's screen with a view in
/// memory and a record of what its delegate heard.
class TAVRIN_API SimScreen : public shared::GraphScreen {
public:
    using GraphScreen::GraphScreen;

    /// The delegate's calls so far ("viewDidLoad", "viewWillAppear", ...), for tests.
    const std::vector<std::string>& lifecycle() const { return lifecycle_; }

protected:
    std::shared_ptr<platform::View> makeView() override { return std::make_shared<SimView>(); }
    void willTell(const char* call) override { lifecycle_.emplace_back(call); }

private:
    std::vector<std::string> lifecycle_;
};

class TAVRIN_API SimNavigationController final : public shared::NavigationStack<SimScreen> {
public:
    using NavigationStack::NavigationStack;
};

class TAVRIN_API SimAlert final : public shared::AlertScreen<SimScreen> {
public:
    using AlertScreen::AlertScreen;
};

class TAVRIN_API SimScene : public virtual platform::Scene {
public:
    explicit SimScene(ActivationState state) : state_(state) {}
    ActivationState activationState() const override { return state_; }
    void setActivationState(ActivationState state) { state_ = state; }

private:
    ActivationState state_;
};

class TAVRIN_API SimWindowScene final : public SimScene, public platform::WindowScene {
public:
    using SimScene::SimScene;
    std::vector<std::shared_ptr<platform::Window>> windows() const override;

private:
    friend class SimScreens;
    std::vector<std::shared_ptr<SimWindow>> windows_;
};

class TAVRIN_API SimWindow final : public shared::GraphWindow {
public:
    SimWindow(std::weak_ptr<SimScreenGraph> graph, platform::Rect bounds);
    bool isKeyWindow() const override { return key_; }
    platform::Rect bounds() const override { return bounds_; }

    /// Makes this the app's one key window.
    void makeKey();
    /// Replaces the root screen (nothing: no root). A screen that is already
    /// attached elsewhere is refused.
    void setRootScreen(std::shared_ptr<platform::Screen> screen);

private:
    friend class SimScreens;
    std::weak_ptr<SimScreenGraph> simGraph_;
    platform::Rect bounds_;
    bool key_ = false;
};

/// The simulated application UI. Screens hear their life on `mainQueue`.
class TAVRIN_API SimScreens final : public platform::Screens {
public:
    explicit SimScreens(std::shared_ptr<platform::Queue> mainQueue,
                        platform::Rect mainScreenBounds = {{0, 0}, {390, 844}});
    ~SimScreens() override;

    std::vector<std::shared_ptr<platform::Scene>> connectedScenes() const override;
    std::vector<std::shared_ptr<platform::Window>> windows() const override;
    platform::Rect mainScreenBounds() const override { return bounds_; }
    std::shared_ptr<platform::Screen> makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) override;
    std::shared_ptr<platform::NavigationController> makeNavigationController(
        std::shared_ptr<platform::Screen> root) override;
    std::shared_ptr<platform::AlertController> makeAlert(std::string title, std::string message) override;
    std::shared_ptr<platform::View> makeView() override;
    std::shared_ptr<platform::BusyIndicator> makeBusyIndicator(platform::BusyIndicator::Style style) override;
    std::string appSettingsUrl() const override { return appSettingsUrl_; }

    // ---- setting up the app --------------------------------------------------
    std::shared_ptr<SimWindowScene> addWindowScene(
        platform::Scene::ActivationState state = platform::Scene::ActivationState::foregroundActive);
    /// A connected scene that shows no windows.
    std::shared_ptr<SimScene> addPlainScene(platform::Scene::ActivationState state);
    std::shared_ptr<SimWindow> addWindow(const std::shared_ptr<SimWindowScene>& scene);
    /// The usual phone app: one foreground-active window scene whose one key
    /// window has a plain root screen titled `rootTitle`. Returns that root.
    std::shared_ptr<platform::Screen> setUpSingleWindowApp(const std::string& rootTitle = "root");
    /// Lets go of every scene with its windows and screens, as an app that
    /// ends does: a screen still shown otherwise keeps its delegate, and a
    /// delegate holding the platform keeps these screens, in a cycle.
    void closeApp();
    void setAppSettingsUrl(std::string url) { appSettingsUrl_ = std::move(url); }

    // ---- what the user sees --------------------------------------------------
    /// `start` and the screens presented above it, bottom to top.
    static std::vector<std::shared_ptr<platform::Screen>> presentedChain(const std::shared_ptr<platform::Screen>& start);
    /// The topmost alert presented in any window, or nothing.
    std::shared_ptr<platform::AlertController> visibleAlert() const;
    /// Presentation changes so far, one line each, e.g.
    /// "present overFullScreen 'container' on 'root' animated", "dismiss 'container' animated",
    /// "push 'session' on 'nav' animated", "pop 'session' animated", "swipe 'sheet'".
    std::vector<std::string> journal() const;

    // ---- what the user does --------------------------------------------------
    /// Chooses the action titled `title` of the visible alert: the alert is
    /// dismissed, then the handler runs. False when no alert shows or it has
    /// no such action.
    bool tapAlertAction(const std::string& title);
    /// Presses the exit control of `screen`. False when the screen does not
    /// show one or is not on screen.
    bool pressExitControl(const std::shared_ptr<platform::Screen>& screen);
    /// Swipes a presented sheet away. False (nothing changes) for a screen that
    /// is not presented as a sheet or is modal in presentation.
    bool swipeToDismiss(const std::shared_ptr<platform::Screen>& screen);

private:
    std::shared_ptr<SimScreenGraph> graph_;
    platform::Rect bounds_;
    std::string appSettingsUrl_ = "app-settings:";
};

}  // namespace tavrin::sim
