/*
 * Defines a typed gtest suite for platform::Screen and its related types. It runs against each
 * family through a Driver that owns the key window's root, makes screens and stands in for the
 * user. The fixture makes titled screens, reads the presented chain up from the root, and resets
 * by dismissing everything the root presents, so table-driven tests can loop through their cases
 * on one window. Many tests check the graph right after a call and again after driver.settle(),
 * because graph changes take effect at once while appearance endings and completions come on a
 * later main-queue turn. ScreenRecorder logs delegate callbacks and whether its delegate is still
 * alive.
 */
#pragma once

// What every family's screens promise (platform::Screen's contract: presented
// chains, dismissal, navigation stacks, alerts, exit controls, sheets,
// containment, views), as one set of type-parameterised tests. A test file
// instantiates them with a driver for its family:
//
//   struct Driver {
//       std::shared_ptr<platform::Screen> root;   // the root of the app's key window, titled "root"
//       platform::Screens& screens();
//       void settle();                            // runs what the main queue has due now
//       // A new window of the app with `root` filling it.
//       std::shared_ptr<platform::Window> addWindow(std::shared_ptr<platform::Screen> root);
//       // What the user does; each is false when the user could not do it.
//       bool tapAlertAction(const std::string& title);   // on the visible alert
//       bool pressExitControl(const std::shared_ptr<platform::Screen>&);
//       bool swipeAway(const std::shared_ptr<platform::Screen>&);  // sends a presented screen away
//       std::shared_ptr<platform::AlertController> visibleAlert();
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Sim, ScreenContractTest, ::testing::Types<SimDriver>);

#include "platform/shared/ScreenGraph.hpp"

#include <tavrin/platform/Screens.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

using ScreenTitles = std::vector<std::string>;

/// Counts what a screen hears, and whether it is still alive.
struct ScreenRecorder : platform::ScreenDelegate {
    // Callback names in arrival order; tests compare the whole list against an expected one.
    std::vector<std::string> calls;
    // Shared with the test, so it can still see the delegate's death after dropping its own
    // pointer to the delegate.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~ScreenRecorder() override { *alive = false; }
    void viewDidLoad() override { calls.push_back("load"); }
    void viewWillAppear(bool) override { calls.push_back("willAppear"); }
    void viewDidAppear(bool) override { calls.push_back("didAppear"); }
    void viewWillDisappear(bool) override { calls.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { calls.push_back("didDisappear"); }
    void exitControlPressed() override { calls.push_back("exit"); }
};

/// The titles of `start` and the screens presented above it, bottom to top.
inline ScreenTitles presentedTitles(std::shared_ptr<platform::Screen> start) {
    ScreenTitles out;
    // Follows presentedScreen() upward until it returns null; for example, root presenting A,
    // which presents B, gives {"root", "A", "B"}.
    for (auto s = std::move(start); s; s = s->presentedScreen()) out.push_back(s->title());
    return out;
}

template <typename Driver>
class ScreenContractTest : public ::testing::Test {
protected:
    using ScreenPtr = std::shared_ptr<platform::Screen>;
    using Style = platform::ModalPresentationStyle;

    Driver driver;
    // Initialised after driver because members initialise in declaration order, so the driver's
    // root already exists when it is copied.
    ScreenPtr root = driver.root;

    platform::Screens& screens() { return driver.screens(); }
    // All test screens are made here, so title and style are set before any presentation; the
    // style defaults to automatic and the delegate to none.
    ScreenPtr make(const std::string& title, std::shared_ptr<platform::ScreenDelegate> delegate = nullptr,
                   Style style = Style::automatic) {
        auto s = screens().makeScreen(std::move(delegate));
        s->setTitle(title);
        s->setModalPresentationStyle(style);
        return s;
    }
    ScreenTitles chain() { return presentedTitles(root); }
    static ScreenTitles titles(const std::vector<ScreenPtr>& screens) {
        ScreenTitles out;
        for (const auto& s : screens) out.push_back(s ? s->title() : "<none>");
        return out;
    }
    /// Takes everything the root presents away, so a table's next case starts afresh.
    void reset() {
        // Passes no completion; settle then runs the pending end of the dismissal, so the next
        // case sees only the root.
        root->dismiss(false, {});
        driver.settle();
    }
};

TYPED_TEST_SUITE_P(ScreenContractTest);

TYPED_TEST_P(ScreenContractTest, PresentingBuildsAChainAndCompletesOnALaterMainTurn) {
    auto& root = this->root;
    auto recorder = std::make_shared<ScreenRecorder>();
    auto a = this->make("A", recorder);
    int completions = 0;
    // Animated, with a completion that counts how many times it runs.
    root->present(a, true, [&] { ++completions; });

    // The graph changes at once; the appearance's end and the completion come later.
    EXPECT_EQ(this->chain(), (ScreenTitles{"root", "A"}));
    EXPECT_EQ(a->presentingScreen(), root);
    EXPECT_EQ(recorder->calls, (ScreenTitles{"load", "willAppear"}));
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(completions, 0);
    this->driver.settle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(recorder->calls, (ScreenTitles{"load", "willAppear", "didAppear"}));

    auto b = this->make("B");
    root->present(b, false, [&] { ++completions; });  // root already presents A
    // Presented from A instead, B goes on top of A, and this completion was not counted.
    a->present(b, false, {});
    this->driver.settle();
    EXPECT_EQ(completions, 1) << "a refused presentation must not complete";
    EXPECT_EQ(this->chain(), (ScreenTitles{"root", "A", "B"}));
    EXPECT_EQ(b->presentingScreen(), a);
    EXPECT_EQ(a->presentedScreen(), b);
}

TYPED_TEST_P(ScreenContractTest, RefusedPresentations) {
    auto a = this->make("A");
    this->root->present(a, false, {});
    auto detached = this->make("detached");
    auto child = this->make("child");
    // Giving child a parent is what makes it a refused target in the table below.
    a->addChild(child);

    struct Case {
        const char* name;
        std::shared_ptr<platform::Screen> presenter;
        std::shared_ptr<platform::Screen> target;
    };
    // Each case pairs a presenter with a target the contract refuses; the completion flag and the
    // chain snapshot show that nothing happened.
    const Case cases[] = {
        {"screen already presented", this->make("other"), a},
        {"presenter outside any window", detached, this->make("X")},
        {"a screen presenting itself", a, a},
        {"a child screen", a, child},
        {"a window's root", a, this->root},
    };
    for (const auto& c : cases) {
        bool completed = false;
        // Snapshot taken per case, so any change a refusal makes to the chain fails that case.
        const auto before = this->chain();
        c.presenter->present(c.target, false, [&] { completed = true; });
        this->driver.settle();
        EXPECT_FALSE(completed) << c.name;
        EXPECT_EQ(this->chain(), before) << c.name;
        EXPECT_NE(c.presenter->presentedScreen(), c.target) << c.name;
    }
}

TYPED_TEST_P(ScreenContractTest, DismissalRemovesTheChainAboveTheRightScreen) {
    struct Case {
        const char* name;
        const char* caller;
        ScreenTitles after;
    };
    // The chain is root, A, B, with Bchild contained in B; after is what remains once caller
    // dismisses.
    const Case cases[] = {
        {"the root takes everything it presents", "root", {"root"}},
        {"a middle screen takes what it presents, not itself", "A", {"root", "A"}},
        {"the top screen takes itself", "B", {"root", "A"}},
        {"a screen in a presented container takes the container", "Bchild", {"root", "A"}},
    };
    for (const auto& c : cases) {
        // New screens for every case, because reset dismisses the previous ones.
        auto a = this->make("A"), b = this->make("B"), bChild = this->make("Bchild");
        this->root->present(a, false, {});
        a->present(b, false, {});
        b->addChild(bChild);
        this->driver.settle();
        std::shared_ptr<platform::Screen> caller;
        // Picks the caller by title among the four screens built for this case.
        for (const auto& s : {this->root, a, b, bChild})
            if (s->title() == c.caller) caller = s;

        bool completed = false;
        // Animated: the chain changes at once, but the completion must wait for settle.
        caller->dismiss(true, [&] { completed = true; });
        EXPECT_EQ(this->chain(), c.after) << c.name;
        EXPECT_FALSE(completed) << c.name;
        this->driver.settle();
        EXPECT_TRUE(completed) << c.name;
        this->reset();
    }
}

TYPED_TEST_P(ScreenContractTest, DismissWithNothingToRemoveStillCompletes) {
    bool completed = false;
    // Even when nothing is presented, the completion still runs on a later turn.
    this->root->dismiss(false, [&] { completed = true; });
    this->driver.settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(this->chain(), (ScreenTitles{"root"}));
}

TYPED_TEST_P(ScreenContractTest, DismissalIgnoresModalInPresentation) {
    auto session = this->make("session");
    this->root->present(session, true, {});
    // Set after the presentation; the root's dismissal must remove the session anyway, and no
    // settle is needed to see the chain change.
    session->setModalInPresentation(true);
    this->root->dismiss(true, {});
    EXPECT_EQ(this->chain(), (ScreenTitles{"root"}));
}

TYPED_TEST_P(ScreenContractTest, FullScreenHidesThePresenterAndOverFullScreenDoesNot) {
    using Style = platform::ModalPresentationStyle;
    struct Case {
        Style style;
        ScreenTitles presenterHears;
    };
    // Only a full-screen cover hides its presenter. The presenter then hears a disappearance when
    // covered and a new appearance when the cover goes. The other styles leave it untouched.
    const Case cases[] = {
        {Style::fullScreen, {"willDisappear", "didDisappear", "willAppear", "didAppear"}},
        {Style::overFullScreen, {}},
        {Style::pageSheet, {}},
    };
    for (const auto& c : cases) {
        auto session = std::make_shared<ScreenRecorder>();
        auto s = this->make("session", session);
        this->root->present(s, false, {});
        this->driver.settle();
        // Clears the session's own load and first appearance, so only callbacks caused by the
        // cover remain.
        session->calls.clear();

        auto cover = this->make("cover", nullptr, c.style);
        s->present(cover, true, {});
        this->driver.settle();
        // The presenter stays visible under every style except fullScreen.
        EXPECT_EQ(s->isVisible(), c.style != Style::fullScreen);
        s->dismiss(true, {});  // s presents the cover: the cover goes
        this->driver.settle();
        // A session screen hears a second appearance only after a full-screen cover.
        EXPECT_EQ(session->calls, c.presenterHears) << static_cast<int>(c.style);
        EXPECT_TRUE(s->isVisible());
        this->reset();
    }
}

TYPED_TEST_P(ScreenContractTest, PresentingFromViewDidLoadLeavesEachScreenOneAppearance) {
    // A scanner whose camera access was refused shows its dialog as soon as
    // it loads, inside its own presentation.
    struct Scanner : ScreenRecorder {
        platform::Screens* screens = nullptr;
        std::shared_ptr<ScreenRecorder> alertHears = std::make_shared<ScreenRecorder>();
        // Weak, so the delegate does not keep its own screen alive; the screen already holds the
        // delegate.
        std::weak_ptr<platform::Screen> self;
        void viewDidLoad() override {
            ScreenRecorder::viewDidLoad();
            auto alert = screens->makeAlert("Camera Access Denied", "m");
            // Presents while the scanner's own presentation is still under way; the scanner must
            // still get exactly one load, willAppear and didAppear.
            self.lock()->present(alert, true, {});
        }
    };
    auto scanner = std::make_shared<Scanner>();
    scanner->screens = &this->screens();
    auto scannerScreen = this->make("scanner", scanner);
    // Set before presenting, because viewDidLoad needs it during the present call.
    scanner->self = scannerScreen;
    this->root->present(scannerScreen, true, {});
    this->driver.settle();

    EXPECT_EQ(this->chain(), (ScreenTitles{"root", "scanner", "Camera Access Denied"}));
    EXPECT_EQ(scanner->calls, (ScreenTitles{"load", "willAppear", "didAppear"}));
    auto alert = this->driver.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->presentingScreen(), scannerScreen);
}

TYPED_TEST_P(ScreenContractTest, AScreenOwnsItsDelegateWhileTheGraphHoldsIt) {
    auto recorder = std::make_shared<ScreenRecorder>();
    auto alive = recorder->alive;
    {
        // The recorder is moved in, so after this block the test holds only the alive flag, and
        // the presentation is what keeps the screen.
        auto session = this->make("session", std::move(recorder));
        this->root->present(session, true, {});
    }
    this->driver.settle();
    EXPECT_TRUE(*alive) << "the presenter keeps the screen and its delegate";
    // After the dismissal settles nothing else holds the screen, so it and its delegate are
    // destroyed.
    this->root->dismiss(true, {});
    this->driver.settle();
    EXPECT_FALSE(*alive) << "dismissed and held by no one: screen and delegate are gone";
}

TYPED_TEST_P(ScreenContractTest, NavigationStackPushAndPop) {
    auto home = std::make_shared<ScreenRecorder>();
    auto homeScreen = this->make("home", home);
    auto nav = this->screens().makeNavigationController(homeScreen);
    // Becoming a new window's root makes home load and appear without any present call.
    this->driver.addWindow(nav);
    this->driver.settle();
    EXPECT_EQ(home->calls, (ScreenTitles{"load", "willAppear", "didAppear"}));
    EXPECT_EQ(homeScreen->navigationController(), nav);

    auto session = std::make_shared<ScreenRecorder>();
    auto sessionScreen = this->make("session", session);
    nav->pushViewController(sessionScreen, true);
    this->driver.settle();
    EXPECT_EQ(this->titles(nav->viewControllers()), (ScreenTitles{"home", "session"}));
    EXPECT_EQ(nav->topViewController(), sessionScreen);
    EXPECT_EQ(sessionScreen->navigationController(), nav);
    EXPECT_EQ(sessionScreen->parentScreen(), nav);
    EXPECT_EQ(session->calls, (ScreenTitles{"load", "willAppear", "didAppear"}));
    EXPECT_FALSE(homeScreen->isVisible()) << "only the top of a stack shows";

    // A screen already in the graph cannot be pushed again.
    nav->pushViewController(sessionScreen, true);
    // homeScreen is already the stack's root, so this push is refused as well.
    nav->pushViewController(homeScreen, true);
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    // Pop returns the removed screen; its disappearance finishes only after settle.
    EXPECT_EQ(nav->popViewController(true), sessionScreen);
    this->driver.settle();
    EXPECT_EQ(session->calls.back(), "didDisappear");
    EXPECT_TRUE(homeScreen->isVisible());
    EXPECT_EQ(nav->popViewController(true), nullptr) << "the root stays";
}

TYPED_TEST_P(ScreenContractTest, RootDismissalTakesAPresentedNavigationStackWithItsPushedScreens) {
    auto hostScreen = this->make("host screen");
    auto nav = this->screens().makeNavigationController(hostScreen);
    this->root->present(nav, true, {});
    auto session = this->make("session");
    nav->pushViewController(session, true);
    // A screen pushed onto a presented stack reports the stack's presenter, the root, as its
    // presenter.
    EXPECT_EQ(session->presentingScreen(), this->root);

    this->root->dismiss(true, {});
    this->driver.settle();
    EXPECT_EQ(this->chain(), (ScreenTitles{"root"}));
    EXPECT_FALSE(session->isVisible());
}

TYPED_TEST_P(ScreenContractTest, AlertActionsDismissThenRunTheirHandler) {
    using ActionStyle = platform::AlertController::ActionStyle;
    struct Case {
        const char* tap;
        bool tapped;
        ScreenTitles ran;
    };
    // tapped says whether the driver finds the action; ran lists the handlers that ran. "Maybe" is
    // no action, so that tap fails and the alert stays.
    const Case cases[] = {
        {"OK", true, {"ok"}},
        {"CANCEL", true, {}},  // an action without a handler only closes the dialog
        {"Maybe", false, {}},
    };
    auto& root = this->root;
    for (const auto& c : cases) {
        auto alert = this->screens().makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
        ScreenTitles ran;
        bool alertGoneWhenHandlerRan = false;
        alert->addAction({"OK", ActionStyle::defaultStyle, [&] {
                              ran.push_back("ok");
                              // Records whether the alert had already left the root when the
                              // handler ran, which shows that dismissal comes first.
                              alertGoneWhenHandlerRan = root->presentedScreen() == nullptr;
                          }});
        alert->addAction({"CANCEL", ActionStyle::cancel, nullptr});
        root->present(alert, true, {});
        this->driver.settle();

        auto shown = this->driver.visibleAlert();
        ASSERT_EQ(shown, alert);
        EXPECT_EQ(shown->title(), "Cancel Transaction");
        EXPECT_EQ(shown->message(), "Do you wish to cancel current transaction");
        ASSERT_EQ(shown->actions().size(), 2u);
        EXPECT_EQ(shown->actions()[1].style, ActionStyle::cancel);
        // Alerts come out over-full-screen and modal in presentation, which the sheet test below
        // shows cannot be swiped away.
        EXPECT_EQ(shown->modalPresentationStyle(), platform::ModalPresentationStyle::overFullScreen);
        EXPECT_TRUE(shown->isModalInPresentation());

        EXPECT_EQ(this->driver.tapAlertAction(c.tap), c.tapped) << c.tap;
        EXPECT_EQ(ran, c.ran) << c.tap;
        // A failed tap leaves the alert presented on the root.
        EXPECT_EQ(root->presentedScreen() == nullptr, c.tapped) << c.tap;
        if (!ran.empty()) {
            EXPECT_TRUE(alertGoneWhenHandlerRan);
        }
        this->reset();
    }
    // The last reset dismissed the final alert, so there is nothing left to tap.
    EXPECT_FALSE(this->driver.tapAlertAction("OK")) << "no alert shows";
}

TYPED_TEST_P(ScreenContractTest, AChildScreenPresentsThroughItsOutermostParent) {
    // A session screen pushed onto a stack that is a window's root, or one
    // inside a presented container, shows its dialogs like any screen: the
    // outermost parent presents them, so the presented chain, the visible
    // alert and the root's dismissal all see them.
    struct Case {
        const char* name;
        bool stackIsRoot;  // else: a container presented on the window's root
    };
    const Case cases[] = {
        {"pushed onto the root stack", true},
        {"inside a presented container", false},
    };
    for (const auto& c : cases) {
        auto session = this->make("session");
        std::shared_ptr<platform::Screen> outer, windowRoot;
        if (c.stackIsRoot) {
            auto nav = this->screens().makeNavigationController(this->make("home"));
            this->driver.addWindow(nav);
            nav->pushViewController(session, true);
            // Here the stack is both the outermost parent and the window's root.
            outer = windowRoot = nav;
        } else {
            windowRoot = this->root;
            outer = this->make("container");
            outer->addChild(session);
            this->root->present(outer, false, {});
        }
        auto alert = this->screens().makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
        bool ok = false;
        alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, [&] { ok = true; }});
        bool completed = false;
        session->present(alert, true, [&] { completed = true; });
        this->driver.settle();

        EXPECT_TRUE(completed) << c.name;
        // Both outer and session report the alert as presented, but its presenting screen is
        // outer.
        EXPECT_EQ(outer->presentedScreen(), alert) << c.name;
        EXPECT_EQ(session->presentedScreen(), alert) << c.name;
        EXPECT_EQ(alert->presentingScreen(), outer) << c.name;
        EXPECT_TRUE(alert->isVisible()) << c.name;
        EXPECT_EQ(this->driver.visibleAlert(), alert) << c.name;

        auto second = this->make("second");
        // session already shows the alert through outer, so second must not be stacked on top of
        // the alert.
        session->present(second, false, {});
        EXPECT_EQ(alert->presentedScreen(), nullptr) << c.name << ": the context already presents the alert";

        // Tapping OK dismisses the alert, and the session underneath stays visible.
        EXPECT_TRUE(this->driver.tapAlertAction("OK")) << c.name;
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(outer->presentedScreen(), nullptr) << c.name;
        EXPECT_TRUE(session->isVisible()) << c.name;

        // The close path: the window's root dismisses what it presents.
        auto dialog = this->screens().makeAlert("Location Access Denied", "m");
        // Presented without a settle and then removed at once by the window root's dismissal.
        session->present(dialog, false, {});
        windowRoot->dismiss(true, {});
        this->driver.settle();
        EXPECT_EQ(this->driver.visibleAlert(), nullptr) << c.name;
        EXPECT_FALSE(dialog->isVisible()) << c.name;
        this->reset();
    }
}

TYPED_TEST_P(ScreenContractTest, TheVisibleAlertIsTheTopmostOne) {
    auto session = this->make("session");
    this->root->present(session, false, {});
    auto first = this->screens().makeAlert("Location Access Denied", "m");
    session->present(first, false, {});
    this->driver.settle();
    EXPECT_EQ(this->driver.visibleAlert(), first);
    // swipeAway only sends sheets away, so the alert remains the visible one.
    EXPECT_FALSE(this->driver.swipeAway(first)) << "a dialog is not a sheet";
    EXPECT_EQ(this->driver.visibleAlert(), first);
}

TYPED_TEST_P(ScreenContractTest, ExitControlReachesTheDelegateOnlyWhenShownOnScreen) {
    auto recorder = std::make_shared<ScreenRecorder>();
    auto scanner = this->make("scanner", recorder);
    // Not yet presented, so the scanner is in no window and has no control to press.
    EXPECT_FALSE(this->driver.pressExitControl(scanner)) << "not on screen";
    this->root->present(scanner, true, {});
    this->driver.settle();
    EXPECT_FALSE(this->driver.pressExitControl(scanner)) << "no exit control shown";
    // Showing the control takes effect at once; no settle is needed before the press.
    scanner->setShowsExitControl(true);
    EXPECT_TRUE(this->driver.pressExitControl(scanner));
    EXPECT_EQ(recorder->calls.back(), "exit");
}

TYPED_TEST_P(ScreenContractTest, SendingASheetAwayRespectsModalInPresentation) {
    using Style = platform::ModalPresentationStyle;
    struct Case {
        Style style;
        bool modal;
        bool goes;
    };
    // The sheet styles automatic, pageSheet and formSheet go when swiped unless they are modal in
    // presentation; fullScreen and overFullScreen never go.
    const Case cases[] = {
        {Style::automatic, false, true},       {Style::pageSheet, false, true},
        {Style::formSheet, false, true},       {Style::pageSheet, true, false},
        {Style::fullScreen, false, false},     {Style::overFullScreen, false, false},
    };
    for (const auto& c : cases) {
        auto sheet = this->make("sheet", nullptr, c.style);
        sheet->setModalInPresentation(c.modal);
        this->root->present(sheet, false, {});
        this->driver.settle();
        // The style is cast to int so the failing case can be printed.
        EXPECT_EQ(this->driver.swipeAway(sheet), c.goes) << static_cast<int>(c.style) << c.modal;
        EXPECT_EQ(this->root->presentedScreen() == nullptr, c.goes);
        this->reset();
    }
}

TYPED_TEST_P(ScreenContractTest, ContainmentHandshake) {
    const auto movedToParent = [](const std::shared_ptr<platform::Screen>& s) {
        // Reads the completed-move flag through shared::GraphScreen, so this test relies on each
        // family's screens being GraphScreens.
        return std::dynamic_pointer_cast<shared::GraphScreen>(s)->completedMoveToParent();
    };
    auto container = this->make("container");
    auto child = this->make("child");
    container->addChild(child);
    EXPECT_EQ(child->parentScreen(), container);
    // addChild alone leaves the move unfinished until didMoveToParent is called.
    EXPECT_FALSE(movedToParent(child));
    child->didMoveToParent(container);
    EXPECT_TRUE(movedToParent(child));

    this->root->present(container, false, {});
    EXPECT_TRUE(child->isVisible()) << "children show with their container";
    EXPECT_EQ(child->presentingScreen(), this->root);

    auto other = this->make("other");
    // Adding the child to another parent moves it: the container loses it, and because other is in
    // no window, the child stops being visible.
    other->addChild(child);  // moves
    EXPECT_TRUE(container->childScreens().empty());
    EXPECT_EQ(child->parentScreen(), other);
    EXPECT_FALSE(child->isVisible());
    child->removeFromParent();
    EXPECT_EQ(child->parentScreen(), nullptr);

    // A screen cannot hold one of its own parents: the graph would loop.
    auto grandchild = this->make("grandchild");
    other->addChild(child);
    child->addChild(grandchild);
    // other contains child, and child contains grandchild; either of these additions would close a
    // loop, so both are refused.
    grandchild->addChild(other);
    grandchild->addChild(child);
    EXPECT_EQ(other->parentScreen(), nullptr);
    EXPECT_EQ(child->parentScreen(), other);
    EXPECT_TRUE(grandchild->childScreens().empty());
    auto nav = this->screens().makeNavigationController(this->make("home"));
    container->addChild(nav);
    auto navParent = nav->parentScreen();
    // nav's parent is container, so pushing container would loop; the push is refused and home
    // stays alone on the stack.
    nav->pushViewController(navParent, false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // A navigation controller reports itself as its own navigation controller.
    EXPECT_EQ(nav->navigationController(), nav);
}

TYPED_TEST_P(ScreenContractTest, ViewTreeAndBusyIndicator) {
    auto& screens = this->screens();
    auto a = screens.makeView(), b = screens.makeView(), c = screens.makeView();
    a->addSubview(b);
    b->addSubview(c);
    // Both this line and the next would close a loop, so neither subview is added.
    c->addSubview(a);  // would make a cycle
    a->addSubview(a);
    EXPECT_EQ(c->subviews().size(), 0u);
    EXPECT_EQ(a->superview(), nullptr);

    c->setFrame({{0, 0}, {20, 10}});
    c->setCenter({50, 50});
    // setCenter moves the origin so the frame's middle sits on the centre: (50 - 20/2, 50 - 10/2)
    // = (40, 45). The bounds keep a zero origin and the same size.
    EXPECT_EQ(c->frame(), (platform::Rect{{40, 45}, {20, 10}}));
    EXPECT_EQ(c->bounds(), (platform::Rect{{0, 0}, {20, 10}}));

    // Adding c to a moves it out of b.
    a->addSubview(c);  // moves from b to a
    EXPECT_TRUE(b->subviews().empty());
    EXPECT_EQ(c->superview(), a);

    auto spinner = screens.makeBusyIndicator(platform::BusyIndicator::Style::medium);
    // A new spinner is hidden, and by default stopping hides it again.
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // With hidesWhenStopped off, a stopped spinner stays shown but is no longer animating.
    spinner->setHidesWhenStopped(false);
    spinner->startAnimating();
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_FALSE(spinner->isAnimating());
    b->addSubview(spinner);
    EXPECT_EQ(spinner->superview(), b);
}

// Every TYPED_TEST_P above must be listed here, or gtest reports the suite as incomplete.
REGISTER_TYPED_TEST_SUITE_P(ScreenContractTest, PresentingBuildsAChainAndCompletesOnALaterMainTurn,
                            RefusedPresentations, DismissalRemovesTheChainAboveTheRightScreen,
                            DismissWithNothingToRemoveStillCompletes, DismissalIgnoresModalInPresentation,
                            FullScreenHidesThePresenterAndOverFullScreenDoesNot,
                            PresentingFromViewDidLoadLeavesEachScreenOneAppearance,
                            AScreenOwnsItsDelegateWhileTheGraphHoldsIt, NavigationStackPushAndPop,
                            RootDismissalTakesAPresentedNavigationStackWithItsPushedScreens,
                            AlertActionsDismissThenRunTheirHandler, AChildScreenPresentsThroughItsOutermostParent,
                            TheVisibleAlertIsTheTopmostOne, ExitControlReachesTheDelegateOnlyWhenShownOnScreen,
                            SendingASheetAwayRespectsModalInPresentation, ContainmentHandshake,
                            ViewTreeAndBusyIndicator);

}  // namespace tavrin::test
