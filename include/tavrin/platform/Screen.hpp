#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/ScreenView.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::platform {

class NavigationController;

/// Runs once a presentation or dismissal has finished, on the main queue,
/// never before the call that started it returns.
using ScreenCompletion = std::function<void()>;

/// How a presented screen covers the one it is presented on.
enum class ModalPresentationStyle {
    /// The platform's choice; behaves as `pageSheet`.
    automatic,
    /// Covers everything; the screen below disappears while it shows.
    fullScreen,
    /// Covers everything but the screen below stays in place and visible
    /// through clear parts; the screen below does not disappear.
    overFullScreen,
    /// A card the user may swipe away (unless modal in presentation); the
    /// screen below stays visible.
    pageSheet,
    formSheet,
};

/// What the SDK's own screens hear of their life. The screen owns its
/// delegate (a session screen's controller lives as long as its screen is
/// presented or held). All calls run on the main thread. Every method has an
/// empty default.
class TAVRIN_API ScreenDelegate {
public:
    /// Once, before the first appearance (or the first view() access).
    virtual void viewDidLoad() {}
    /// On every appearance: the screen is about to show (synchronously within
    /// the present, push or dismissal that uncovers it).
    virtual void viewWillAppear(bool animated) { (void)animated; }
    /// After the appearance's transition, on a later main-queue turn.
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    /// The user pressed the screen's exit (close) control.
    virtual void exitControlPressed() {}
    /// The window the screen shows in is going without the SDK asking (a
    /// desktop app destroyed it, or the app is quitting): whatever the screen
    /// runs ends now, while the screen is still in the graph; the screen then
    /// leaves the graph with what it presents.
    virtual void windowWillClose() {}

    virtual ~ScreenDelegate() = default;
};

/// One screen of the app (a view controller). Screens form the app's screen
/// graph: a window's root screen; screens presented modally on others, each
/// presenting at most one; child screens inside a container; and navigation
/// stacks. A presenter, a parent and a navigation stack keep the screens they
/// hold alive; the reverse links do not. Main thread only.
class TAVRIN_API Screen {
public:
    virtual ~Screen() = default;

    /// A name for diagnostics and the title a navigation bar shows.
    virtual std::string title() const = 0;
    virtual void setTitle(std::string title) = 0;

    /// The screen's root view, made (and viewDidLoad sent) on first access.
    virtual std::shared_ptr<View> view() = 0;

    /// The screen this one presents, or nothing. A child screen (in a
    /// container or on a navigation stack) presents through its outermost
    /// parent, so the two answer alike.
    virtual std::shared_ptr<Screen> presentedScreen() const = 0;
    /// The screen that presents this one (for a child, its container's
    /// presenter), or nothing.
    virtual std::shared_ptr<Screen> presentingScreen() const = 0;
    /// The container or navigation stack this screen is a child of, or nothing.
    virtual std::shared_ptr<Screen> parentScreen() const = 0;
    virtual std::vector<std::shared_ptr<Screen>> childScreens() const = 0;
    /// The nearest navigation stack among this screen and its parents, or nothing.
    virtual std::shared_ptr<NavigationController> navigationController() const = 0;

    /// Presents `screen` modally above this one; a child screen's outermost
    /// parent does the presenting and becomes `screen`'s presenter. Refused
    /// (logged, nothing changes, the completion does not run) when that
    /// presenter already presents another, when `screen` is already presented,
    /// a child or a root, or when it is this screen, one of its parents or of
    /// another platform family.
    virtual void present(std::shared_ptr<Screen> screen, bool animated, ScreenCompletion completion = {}) = 0;
    /// When this screen presents others: removes the whole presented chain
    /// above it. Otherwise, when it is presented (or a child of a presented
    /// screen): asks its presenter to remove it and what it presents. A child
    /// screen acts through its outermost parent. A screen that fills a window
    /// opened for it (Screens::openWindow) stands as a presented one: its
    /// dismissal closes that window with what it presents. The
    /// completion runs after the removal, and also when there was nothing to
    /// remove. Programmatic dismissal ignores `isModalInPresentation`.
    virtual void dismiss(bool animated, ScreenCompletion completion = {}) = 0;

    virtual ModalPresentationStyle modalPresentationStyle() const = 0;
    /// Read when the screen is presented; later changes do not move it.
    virtual void setModalPresentationStyle(ModalPresentationStyle style) = 0;
    /// When true, the user cannot swipe a sheet away; only code dismisses it.
    virtual bool isModalInPresentation() const = 0;
    virtual void setModalInPresentation(bool modal) = 0;

    /// Containment: `child` becomes a child screen of this one (taken out of a
    /// former parent first). The caller places the child's view and then calls
    /// child->didMoveToParent(this).
    virtual void addChild(std::shared_ptr<Screen> child) = 0;
    /// Ends containment: the screen leaves its parent's children.
    virtual void removeFromParent() = 0;
    /// The containment hand-shake's last step; `parent` is the new parent or nothing.
    virtual void didMoveToParent(std::shared_ptr<Screen> parent) = 0;

    /// The exit (close) control of the SDK's own screens; pressing it reaches
    /// ScreenDelegate::exitControlPressed. Hidden by default.
    virtual bool showsExitControl() const = 0;
    virtual void setShowsExitControl(bool shows) = 0;

    /// True from the start of an appearance to the start of the next disappearance.
    virtual bool isVisible() const = 0;
};

/// A stack of screens, the top one showing. The stack holds its screens as
/// children; the bottom one is the root.
class TAVRIN_API NavigationController : public virtual Screen {
public:
    /// Bottom to top.
    virtual std::vector<std::shared_ptr<Screen>> viewControllers() const = 0;
    virtual std::shared_ptr<Screen> topViewController() const = 0;
    /// Puts `screen` on top; the former top disappears (when the stack shows).
    /// Refused (logged) for a screen already in a graph, or of another family.
    virtual void pushViewController(std::shared_ptr<Screen> screen, bool animated) = 0;
    /// Takes the top screen off and returns it; the root stays (nothing then).
    virtual std::shared_ptr<Screen> popViewController(bool animated) = 0;
};

/// An alert dialog: a title, a message and its actions. Present it like any
/// screen; choosing an action dismisses the dialog and then runs the action's
/// handler.
class TAVRIN_API AlertController : public virtual Screen {
public:
    enum class ActionStyle { defaultStyle, cancel, destructive };

    struct Action {
        std::string title;
        ActionStyle style = ActionStyle::defaultStyle;
        /// May be empty: the action then only closes the dialog.
        std::function<void()> handler;
    };

    virtual std::string message() const = 0;
    /// Actions show in the order they were added.
    virtual void addAction(Action action) = 0;
    virtual const std::vector<Action>& actions() const = 0;
};

}  // namespace tavrin::platform
