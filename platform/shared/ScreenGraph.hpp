#pragma once

// The screen graph that every platform family's screens share: what
// presenting, dismissing, navigation stacks, containment and the windows'
// roots do to the graph, and when screens hear of it (platform::Screen's
// contract). A family derives its screens, stacks, alerts, windows and graph
// from these classes and adds only what it shows (GTK: windows and widgets)
// or records (the simulated app: a journal and each screen's calls), through
// the hooks below. Main thread only.

#include <tavrin/Export.h>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::shared {

class ScreenGraph;
class GraphWindow;

/// A screen of a family's graph. See platform::Screen for the contract.
class TAVRIN_API GraphScreen : public virtual platform::Screen, public std::enable_shared_from_this<GraphScreen> {
public:
    GraphScreen(std::weak_ptr<ScreenGraph> graph, std::shared_ptr<platform::ScreenDelegate> delegate);
    ~GraphScreen() override;
    GraphScreen(const GraphScreen&) = delete;
    GraphScreen& operator=(const GraphScreen&) = delete;

    std::string title() const override { return title_; }
    void setTitle(std::string title) override { title_ = std::move(title); }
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
    void setShowsExitControl(bool shows) override { showsExit_ = shows; }
    bool isVisible() const override { return onScreen_; }

    // ---- what families and their tests read ------------------------------------
    /// The style the screen was presented with (automatic resolved), while presented.
    platform::ModalPresentationStyle presentedStyle() const { return presentedStyle_; }
    /// Whether the last containment hand-shake ended with didMoveToParent(parentScreen()).
    bool completedMoveToParent() const { return movedToParent_; }
    /// Presented, a child, or a window's root.
    bool isAttached() const;
    /// Whether the screen hangs, through presenters and parents, from a window's root.
    bool isInWindowHierarchy() const;
    /// The screen that presents and is presented on this one's behalf: its
    /// outermost parent (itself when it has none).
    std::shared_ptr<GraphScreen> presentationContext() const;
    /// The screen this one presents itself (not through a parent), or nothing.
    std::shared_ptr<GraphScreen> presentedDirectly() const { return presented_; }
    /// The screen that presents this one itself (not through a parent), or nothing.
    std::shared_ptr<GraphScreen> presenter() const { return presenter_.lock(); }
    /// The window this screen is the root of, or nothing.
    std::shared_ptr<GraphWindow> rootWindow() const { return window_.lock(); }
    const std::vector<std::shared_ptr<GraphScreen>>& children() const { return children_; }
    /// Children that show while this screen shows (all of them; a stack: its top).
    virtual std::vector<std::shared_ptr<GraphScreen>> showingChildren() const { return children_; }
    const std::shared_ptr<platform::ScreenDelegate>& delegate() const { return delegate_; }

    // ---- what the user does ----------------------------------------------------
    /// The exit control is pressed: the delegate hears it when the screen
    /// shows the control and is on screen. False otherwise.
    bool pressExitControl();
    /// The user sends a presented sheet away (a swipe, the window manager's
    /// close): it and what it presents go. False, and nothing changes, for a
    /// screen not presented as a sheet, or modal in presentation.
    bool dismissByUser();

protected:
    /// The family's root view for this screen (made once, on first need).
    virtual std::shared_ptr<platform::View> makeView() = 0;
    /// Each delegate call, just before it is made ("viewDidLoad", "viewWillAppear", ...).
    virtual void willTell(const char* call) { (void)call; }

    std::shared_ptr<ScreenGraph> graph() const { return graph_.lock(); }
    /// The root view, made (without viewDidLoad) when it is not yet.
    const std::shared_ptr<platform::View>& ensureView();
    /// The root view, and viewDidLoad once.
    void ensureLoaded();
    /// Whether `other` is this screen or one of its parents.
    bool isSelfOrParent(const GraphScreen* other) const;
    /// `screen` as a screen of this family, or nothing.
    std::shared_ptr<GraphScreen> ofThisFamily(const std::shared_ptr<platform::Screen>& screen) const;
    /// A presented screen leaves by its presenter's hand (what it presents goes
    /// with it), then the graph settles. False when it is not presented.
    bool leavePresenter(bool byUser);

    // ---- navigation stacks (see NavigationStack) --------------------------------
    void adoptStackRoot(const std::shared_ptr<platform::Screen>& root);
    void pushChild(const std::shared_ptr<platform::Screen>& screen, bool animated);
    std::shared_ptr<platform::Screen> popChild(bool animated);

private:
    friend class ScreenGraph;
    friend class GraphWindow;

    /// Unlinks what this screen presents and everything above it.
    void removePresentedChain(bool animated, bool byUser);
    void tell(const char* call, void (platform::ScreenDelegate::*method)(bool), bool animated);

    std::weak_ptr<ScreenGraph> graph_;
    std::string family_;
    std::shared_ptr<platform::ScreenDelegate> delegate_;
    std::string title_;
    std::shared_ptr<platform::View> view_;
    bool loaded_ = false;
    std::shared_ptr<GraphScreen> presented_;
    std::weak_ptr<GraphScreen> presenter_;
    std::weak_ptr<GraphScreen> parent_;
    std::vector<std::shared_ptr<GraphScreen>> children_;
    std::weak_ptr<GraphWindow> window_;
    platform::ModalPresentationStyle style_ = platform::ModalPresentationStyle::automatic;
    platform::ModalPresentationStyle presentedStyle_ = platform::ModalPresentationStyle::automatic;
    bool modalInPresentation_ = false;
    bool showsExit_ = false;
    bool onScreen_ = false;
    bool movedToParent_ = false;
};

/// A navigation stack over a family's screen type: the screens are its
/// children, bottom to top, and only the top one shows.
template <class Base>
class NavigationStack : public Base, public platform::NavigationController {
public:
    template <class... Args>
    explicit NavigationStack(Args&&... args) : Base(std::forward<Args>(args)...) {
        Base::setTitle("navigation");
    }

    std::vector<std::shared_ptr<platform::Screen>> viewControllers() const override { return this->childScreens(); }
    std::shared_ptr<platform::Screen> topViewController() const override {
        return this->children().empty() ? nullptr : this->children().back();
    }
    void pushViewController(std::shared_ptr<platform::Screen> screen, bool animated) override {
        this->pushChild(screen, animated);
    }
    std::shared_ptr<platform::Screen> popViewController(bool animated) override { return this->popChild(animated); }
    std::vector<std::shared_ptr<GraphScreen>> showingChildren() const override {
        if (this->children().empty()) return {};
        return {this->children().back()};
    }

    /// Puts `root` at the bottom of a new stack (a screen already in the graph is refused).
    void adoptRoot(const std::shared_ptr<platform::Screen>& root) { this->adoptStackRoot(root); }
};

/// An alert over a family's screen type: presented over full screen and modal
/// in presentation (never a sheet the user can send away); choosing an action
/// dismisses the alert, then runs the action's handler.
template <class Base>
class AlertScreen : public Base, public platform::AlertController {
public:
    template <class Graph>
    AlertScreen(Graph graph, std::string title, std::string message)
        : Base(std::move(graph), nullptr), message_(std::move(message)) {
        Base::setTitle(std::move(title));
        Base::setModalPresentationStyle(platform::ModalPresentationStyle::overFullScreen);
        Base::setModalInPresentation(true);
    }

    std::string message() const override { return message_; }
    void addAction(Action action) override {
        actions_.push_back(std::move(action));
        didAddAction(actions_.size() - 1);
    }
    const std::vector<Action>& actions() const override { return actions_; }

    /// The user chooses action `index`: the alert goes, then the handler runs.
    /// False, and nothing happens, when the alert is not presented or has no such action.
    bool choose(std::size_t index) {
        if (index >= actions_.size()) return false;
        // Keep the handler and this alert: leaving may release both.
        auto self = this->shared_from_this();
        auto handler = actions_[index].handler;
        if (!this->leavePresenter(false)) return false;
        if (handler) handler();
        return true;
    }

protected:
    /// Action `index` was added.
    virtual void didAddAction(std::size_t index) { (void)index; }

private:
    std::string message_;
    std::vector<Action> actions_;
};

/// A window of a family's app, with the screen that fills it.
class TAVRIN_API GraphWindow : public platform::Window, public std::enable_shared_from_this<GraphWindow> {
public:
    explicit GraphWindow(std::weak_ptr<ScreenGraph> graph) : graph_(std::move(graph)) {}
    std::shared_ptr<platform::Screen> rootScreen() const override { return root_; }
    const std::shared_ptr<GraphScreen>& root() const { return root_; }

protected:
    /// Makes `screen` the root (nothing: no root), without settling. False, and
    /// nothing changes, for a screen of another family or already in the graph.
    bool setRoot(const std::shared_ptr<platform::Screen>& screen);
    std::shared_ptr<ScreenGraph> graph() const { return graph_.lock(); }

private:
    std::weak_ptr<ScreenGraph> graph_;
    std::shared_ptr<GraphScreen> root_;
};

/// What every part of one app's screens shares: the main queue, every screen
/// made (weakly) and the windows. Screens reach it weakly, so a screen that
/// outlives its app's screens simply stops reporting.
class TAVRIN_API ScreenGraph : public std::enable_shared_from_this<ScreenGraph> {
public:
    /// `family` names the family in console lines ("SimScreens").
    ScreenGraph(std::shared_ptr<platform::Queue> mainQueue, std::string family);
    virtual ~ScreenGraph();
    ScreenGraph(const ScreenGraph&) = delete;
    ScreenGraph& operator=(const ScreenGraph&) = delete;

    const std::string& family() const { return family_; }
    /// Keeps `screen` among the graph's screens (weakly) and returns it.
    template <class S>
    std::shared_ptr<S> adopt(std::shared_ptr<S> screen) {
        registry_.push_back(screen);
        return screen;
    }
    /// The app's windows, in order.
    virtual std::vector<std::shared_ptr<GraphWindow>> windows() = 0;

    /// Brings every screen's appearance in line with the graph: a screen shows
    /// when it is in a window's presented chain (or a showing child of such a
    /// screen) and no full-screen presentation above it covers it. Will-calls
    /// run now (disappearances first), did-calls and `completion` on a later
    /// main-queue turn.
    void settle(bool animated, platform::ScreenCompletion completion);
    /// The topmost alert presented in any window, or nothing.
    std::shared_ptr<platform::AlertController> visibleAlert();
    /// A console line "<family>: <text>".
    void log(const std::string& text) const;

protected:
    // What a family adds to the graph's changes; each runs after the change,
    // before the settle.
    virtual void didPresent(GraphScreen& screen, GraphScreen& presenter, bool animated) {
        (void)screen, (void)presenter, (void)animated;
    }
    virtual void didRemove(GraphScreen& top, bool byUser, bool animated) { (void)top, (void)byUser, (void)animated; }
    virtual void didPush(GraphScreen& stack, GraphScreen& screen, bool animated) {
        (void)stack, (void)screen, (void)animated;
    }
    virtual void didPop(GraphScreen& stack, GraphScreen& screen, bool animated) {
        (void)stack, (void)screen, (void)animated;
    }
    /// After a settle brought the appearances in line (not when a delegate
    /// changed the graph meanwhile); `screens` are every live screen.
    virtual void didSettle(const std::vector<std::shared_ptr<GraphScreen>>& screens) { (void)screens; }

    /// What `presenter` presents, unlinked from it but kept whole (what that
    /// presents stays on it), with no appearance change and no hook: for a
    /// family whose window under the chain went, which shows the chain on in
    /// a window of its own. Nothing when it presents nothing.
    std::shared_ptr<GraphScreen> takePresented(GraphScreen& presenter);

private:
    friend class GraphScreen;

    std::shared_ptr<platform::Queue> mainQueue_;
    std::string family_;
    std::vector<std::weak_ptr<GraphScreen>> registry_;
    /// Counts settles, so a settle can tell that a delegate's call started another one.
    std::uint64_t rounds_ = 0;
};

}  // namespace tavrin::shared
