// The screen model's semantics the session host relies on, on the simulated
// implementation: presented chains, dismissal, navigation stacks, alerts,
// exit controls, sheets, containment, scenes and windows, and views.

#include "platform/sim/SimScreens.hpp"

#include <tavrin/Clock.hpp>
#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::sim {
namespace {

using platform::ModalPresentationStyle;
using platform::Scene;
using platform::Screen;
using ScreenPtr = std::shared_ptr<Screen>;

/// Counts what a screen hears, and whether it is still alive.
struct Recorder : platform::ScreenDelegate {
    std::vector<std::string> calls;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~Recorder() override { *alive = false; }
    void viewDidLoad() override { calls.push_back("load"); }
    void viewWillAppear(bool) override { calls.push_back("willAppear"); }
    void viewDidAppear(bool) override { calls.push_back("didAppear"); }
    void viewWillDisappear(bool) override { calls.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { calls.push_back("didDisappear"); }
    void exitControlPressed() override { calls.push_back("exit"); }
};

class SimScreensTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>(clock);
    SimScreens screens{main};
    ScreenPtr root = screens.setUpSingleWindowApp("root");

    ScreenPtr make(const std::string& title, std::shared_ptr<platform::ScreenDelegate> delegate = nullptr,
                   ModalPresentationStyle style = ModalPresentationStyle::automatic) {
        auto s = screens.makeScreen(std::move(delegate));
        s->setTitle(title);
        s->setModalPresentationStyle(style);
        return s;
    }

    static std::vector<std::string> titles(const std::vector<ScreenPtr>& chain) {
        std::vector<std::string> out;
        for (const auto& s : chain) out.push_back(s ? s->title() : "<none>");
        return out;
    }
    std::vector<std::string> chain() { return titles(SimScreens::presentedChain(root)); }
};

using Titles = std::vector<std::string>;

TEST_F(SimScreensTest, PresentingBuildsAChainAndCompletesOnALaterMainTurn) {
    auto recorder = std::make_shared<Recorder>();
    auto a = make("A", recorder);
    int completions = 0;
    root->present(a, true, [&] { ++completions; });

    // The graph changes at once; the appearance's end and the completion come later.
    EXPECT_EQ(chain(), (Titles{"root", "A"}));
    EXPECT_EQ(a->presentingScreen(), root);
    EXPECT_EQ(recorder->calls, (Titles{"load", "willAppear"}));
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(completions, 0);
    main->runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(recorder->calls, (Titles{"load", "willAppear", "didAppear"}));

    auto b = make("B");
    root->present(b, false, [&] { ++completions; });  // root already presents A
    a->present(b, false, {});
    main->runUntilIdle();
    EXPECT_EQ(completions, 1) << "a refused presentation must not complete";
    EXPECT_EQ(chain(), (Titles{"root", "A", "B"}));
    EXPECT_EQ(screens.journal(), (Titles{"present pageSheet 'A' on 'root' animated",
                                          "present pageSheet 'B' on 'A' not animated"}));
}

TEST_F(SimScreensTest, RefusedPresentations) {
    auto a = make("A");
    root->present(a, false, {});
    auto detached = make("detached");
    auto child = make("child");
    a->addChild(child);

    struct Case {
        const char* name;
        ScreenPtr presenter;
        ScreenPtr target;
    };
    const Case cases[] = {
        {"screen already presented", make("other"), a},
        {"presenter outside any window", detached, make("X")},
        {"a screen presenting itself", a, a},
        {"a child screen", a, child},
        {"a window's root", a, root},
    };
    for (const auto& c : cases) {
        bool completed = false;
        const auto before = chain();
        c.presenter->present(c.target, false, [&] { completed = true; });
        main->runUntilIdle();
        EXPECT_FALSE(completed) << c.name;
        EXPECT_EQ(chain(), before) << c.name;
        EXPECT_NE(c.presenter->presentedScreen(), c.target) << c.name;
    }
}

TEST_F(SimScreensTest, DismissalRemovesTheChainAboveTheRightScreen) {
    struct Case {
        const char* name;
        const char* caller;
        Titles after;
    };
    const Case cases[] = {
        {"the root takes everything it presents", "root", {"root"}},
        {"a middle screen takes what it presents, not itself", "A", {"root", "A"}},
        {"the top screen takes itself", "B", {"root", "A"}},
        {"a screen in a presented container takes the container", "Bchild", {"root", "A"}},
    };
    for (const auto& c : cases) {
        SimScreens app(main);
        auto r = app.setUpSingleWindowApp("root");
        auto a = app.makeScreen(nullptr), b = app.makeScreen(nullptr), bChild = app.makeScreen(nullptr);
        a->setTitle("A");
        b->setTitle("B");
        bChild->setTitle("Bchild");
        r->present(a, false, {});
        a->present(b, false, {});
        b->addChild(bChild);
        main->runUntilIdle();
        ScreenPtr callers[] = {r, a, b, bChild};
        ScreenPtr caller;
        for (const auto& s : callers)
            if (s->title() == c.caller) caller = s;

        bool completed = false;
        caller->dismiss(true, [&] { completed = true; });
        EXPECT_EQ(titles(SimScreens::presentedChain(r)), c.after) << c.name;
        EXPECT_FALSE(completed) << c.name;
        main->runUntilIdle();
        EXPECT_TRUE(completed) << c.name;
    }
}

TEST_F(SimScreensTest, DismissWithNothingToRemoveStillCompletes) {
    bool completed = false;
    root->dismiss(false, [&] { completed = true; });
    main->runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(chain(), (Titles{"root"}));
}

TEST_F(SimScreensTest, DismissalIgnoresModalInPresentation) {
    auto session = make("session");
    root->present(session, true, {});
    session->setModalInPresentation(true);
    root->dismiss(true, {});
    EXPECT_EQ(chain(), (Titles{"root"}));
}

TEST_F(SimScreensTest, FullScreenHidesThePresenterAndOverFullScreenDoesNot) {
    struct Case {
        ModalPresentationStyle style;
        Titles presenterHears;
    };
    const Case cases[] = {
        {ModalPresentationStyle::fullScreen, {"willDisappear", "didDisappear", "willAppear", "didAppear"}},
        {ModalPresentationStyle::overFullScreen, {}},
        {ModalPresentationStyle::pageSheet, {}},
    };
    for (const auto& c : cases) {
        SimScreens app(main);
        auto r = app.setUpSingleWindowApp("root");
        auto session = std::make_shared<Recorder>();
        auto s = app.makeScreen(session);
        r->present(s, false, {});
        main->runUntilIdle();
        session->calls.clear();

        auto cover = app.makeScreen(nullptr);
        cover->setModalPresentationStyle(c.style);
        s->present(cover, true, {});
        main->runUntilIdle();
        EXPECT_EQ(s->isVisible(), c.style != ModalPresentationStyle::fullScreen);
        s->dismiss(true, {});  // s presents the cover: the cover goes
        main->runUntilIdle();
        // A session screen hears a second appearance only after a full-screen cover.
        EXPECT_EQ(session->calls, c.presenterHears) << static_cast<int>(c.style);
        EXPECT_TRUE(s->isVisible());
    }
}

TEST_F(SimScreensTest, PresentingFromViewDidLoadLeavesEachScreenOneAppearance) {
    // A scanner whose camera access was refused shows its dialog as soon as
    // it loads, inside its own presentation.
    struct Scanner : platform::ScreenDelegate {
        SimScreens* app = nullptr;
        std::weak_ptr<Screen> self;
        void viewDidLoad() override { self.lock()->present(app->makeAlert("Camera Access Denied", "m"), true, {}); }
    };
    auto scanner = std::make_shared<Scanner>();
    scanner->app = &screens;
    auto scannerScreen = make("scanner", scanner);
    scanner->self = scannerScreen;
    root->present(scannerScreen, true, {});
    main->runUntilIdle();

    EXPECT_EQ(chain(), (Titles{"root", "scanner", "Camera Access Denied"}));
    EXPECT_EQ(std::dynamic_pointer_cast<SimScreen>(scannerScreen)->lifecycle(),
              (Titles{"viewDidLoad", "viewWillAppear", "viewDidAppear"}));
    EXPECT_TRUE(screens.visibleAlert()->isVisible());
    EXPECT_EQ(std::dynamic_pointer_cast<SimScreen>(screens.visibleAlert())->lifecycle(),
              (Titles{"viewDidLoad", "viewWillAppear", "viewDidAppear"}));
}

TEST_F(SimScreensTest, AScreenOwnsItsDelegateWhileTheGraphHoldsIt) {
    auto recorder = std::make_shared<Recorder>();
    auto alive = recorder->alive;
    {
        auto session = make("session", std::move(recorder));
        root->present(session, true, {});
    }
    main->runUntilIdle();
    EXPECT_TRUE(*alive) << "the presenter keeps the screen and its delegate";
    root->dismiss(true, {});
    main->runUntilIdle();
    EXPECT_FALSE(*alive) << "dismissed and held by no one: screen and delegate are gone";
}

TEST_F(SimScreensTest, NavigationStackPushAndPop) {
    SimScreens app(main);
    auto scene = app.addWindowScene();
    auto window = app.addWindow(scene);
    auto home = std::make_shared<Recorder>();
    auto homeScreen = app.makeScreen(home);
    homeScreen->setTitle("home");
    auto nav = app.makeNavigationController(homeScreen);
    window->setRootScreen(nav);
    window->makeKey();
    main->runUntilIdle();
    EXPECT_EQ(home->calls, (Titles{"load", "willAppear", "didAppear"}));
    EXPECT_EQ(homeScreen->navigationController(), nav);

    auto session = std::make_shared<Recorder>();
    auto sessionScreen = app.makeScreen(session);
    sessionScreen->setTitle("session");
    nav->pushViewController(sessionScreen, true);
    main->runUntilIdle();
    EXPECT_EQ(titles(nav->viewControllers()), (Titles{"home", "session"}));
    EXPECT_EQ(nav->topViewController(), sessionScreen);
    EXPECT_EQ(sessionScreen->navigationController(), nav);
    EXPECT_EQ(sessionScreen->parentScreen(), nav);
    EXPECT_EQ(session->calls, (Titles{"load", "willAppear", "didAppear"}));
    EXPECT_FALSE(homeScreen->isVisible()) << "only the top of a stack shows";

    // A screen already in the graph cannot be pushed again.
    nav->pushViewController(sessionScreen, true);
    nav->pushViewController(homeScreen, true);
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    EXPECT_EQ(nav->popViewController(true), sessionScreen);
    main->runUntilIdle();
    EXPECT_EQ(session->calls.back(), "didDisappear");
    EXPECT_TRUE(homeScreen->isVisible());
    EXPECT_EQ(nav->popViewController(true), nullptr) << "the root stays";
    EXPECT_EQ(app.journal(), (Titles{"push 'session' on 'navigation' animated", "pop 'session' animated"}));
}

TEST_F(SimScreensTest, RootDismissalTakesAPresentedNavigationStackWithItsPushedScreens) {
    auto hostScreen = make("host screen");
    auto nav = screens.makeNavigationController(hostScreen);
    root->present(nav, true, {});
    auto session = make("session");
    nav->pushViewController(session, true);
    EXPECT_EQ(session->presentingScreen(), root);

    root->dismiss(true, {});
    main->runUntilIdle();
    EXPECT_EQ(chain(), (Titles{"root"}));
    EXPECT_FALSE(session->isVisible());
}

TEST_F(SimScreensTest, AlertActionsDismissThenRunTheirHandler) {
    struct Case {
        const char* tap;
        bool tapped;
        Titles ran;
    };
    const Case cases[] = {
        {"OK", true, {"ok"}},
        {"CANCEL", true, {}},  // an action without a handler only closes the dialog
        {"Maybe", false, {}},
    };
    for (const auto& c : cases) {
        SimScreens app(main);
        auto r = app.setUpSingleWindowApp("root");
        auto alert = app.makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
        Titles ran;
        bool alertGoneWhenHandlerRan = false;
        alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, [&] {
                              ran.push_back("ok");
                              alertGoneWhenHandlerRan = r->presentedScreen() == nullptr;
                          }});
        alert->addAction({"CANCEL", platform::AlertController::ActionStyle::cancel, nullptr});
        r->present(alert, true, {});
        main->runUntilIdle();

        auto shown = app.visibleAlert();
        ASSERT_EQ(shown, alert);
        EXPECT_EQ(shown->title(), "Cancel Transaction");
        EXPECT_EQ(shown->message(), "Do you wish to cancel current transaction");
        ASSERT_EQ(shown->actions().size(), 2u);
        EXPECT_EQ(shown->actions()[1].style, platform::AlertController::ActionStyle::cancel);

        EXPECT_EQ(app.tapAlertAction(c.tap), c.tapped) << c.tap;
        EXPECT_EQ(ran, c.ran) << c.tap;
        EXPECT_EQ(r->presentedScreen() == nullptr, c.tapped) << c.tap;
        if (!ran.empty()) {
            EXPECT_TRUE(alertGoneWhenHandlerRan);
        }
    }
    EXPECT_FALSE(screens.tapAlertAction("OK")) << "no alert shows";
}

TEST_F(SimScreensTest, AChildScreenPresentsThroughItsOutermostParent) {
    // A session screen pushed onto a stack that is a window's root, or one
    // inside a presented container, shows its dialogs like any screen: the
    // outermost parent presents them, so the presented chain, the visible
    // alert and the root's dismissal all see them.
    struct Case {
        const char* name;
        bool stackIsRoot;  // else: a container presented on the window's root
        const char* context;
    };
    const Case cases[] = {
        {"pushed onto the root stack", true, "navigation"},
        {"inside a presented container", false, "container"},
    };
    for (const auto& c : cases) {
        SimScreens app(main);
        auto window = app.addWindow(app.addWindowScene());
        window->makeKey();
        auto session = app.makeScreen(nullptr);
        session->setTitle("session");
        ScreenPtr outer;
        if (c.stackIsRoot) {
            auto home = app.makeScreen(nullptr);
            home->setTitle("home");
            auto nav = app.makeNavigationController(home);
            window->setRootScreen(nav);
            nav->pushViewController(session, true);
            outer = nav;
        } else {
            auto r = app.makeScreen(nullptr);
            r->setTitle("root");
            window->setRootScreen(r);
            outer = app.makeScreen(nullptr);
            outer->setTitle("container");
            outer->addChild(session);
            r->present(outer, false, {});
        }
        auto alert = app.makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
        bool ok = false;
        alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, [&] { ok = true; }});
        bool completed = false;
        session->present(alert, true, [&] { completed = true; });
        main->runUntilIdle();

        EXPECT_TRUE(completed) << c.name;
        EXPECT_EQ(outer->presentedScreen(), alert) << c.name;
        EXPECT_EQ(session->presentedScreen(), alert) << c.name;
        EXPECT_EQ(alert->presentingScreen(), outer) << c.name;
        EXPECT_TRUE(alert->isVisible()) << c.name;
        EXPECT_EQ(app.visibleAlert(), alert) << c.name;
        EXPECT_EQ(app.journal().back(), std::string("present overFullScreen 'Cancel Transaction' on '") + c.context +
                                            "' animated")
            << c.name;

        auto second = app.makeScreen(nullptr);
        session->present(second, false, {});
        EXPECT_EQ(alert->presentedScreen(), nullptr) << c.name << ": the context already presents the alert";

        EXPECT_TRUE(app.tapAlertAction("OK")) << c.name;
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(outer->presentedScreen(), nullptr) << c.name;
        EXPECT_TRUE(session->isVisible()) << c.name;

        // The close path: the window's root dismisses what it presents.
        auto dialog = app.makeAlert("Location Access Denied", "m");
        session->present(dialog, false, {});
        window->rootScreen()->dismiss(true, {});
        main->runUntilIdle();
        EXPECT_EQ(app.visibleAlert(), nullptr) << c.name;
        EXPECT_FALSE(dialog->isVisible()) << c.name;
    }
}

TEST_F(SimScreensTest, TheVisibleAlertIsTheTopmostOne) {
    auto session = make("session");
    root->present(session, false, {});
    auto first = screens.makeAlert("Location Access Denied", "m");
    session->present(first, false, {});
    EXPECT_EQ(screens.visibleAlert(), first);
    EXPECT_FALSE(screens.swipeToDismiss(first)) << "a dialog is not a sheet";
}

TEST_F(SimScreensTest, ExitControlReachesTheDelegateOnlyWhenShownOnScreen) {
    auto recorder = std::make_shared<Recorder>();
    auto scanner = make("scanner", recorder);
    EXPECT_FALSE(screens.pressExitControl(scanner)) << "not on screen";
    root->present(scanner, true, {});
    EXPECT_FALSE(screens.pressExitControl(scanner)) << "no exit control shown";
    scanner->setShowsExitControl(true);
    EXPECT_TRUE(screens.pressExitControl(scanner));
    EXPECT_EQ(recorder->calls.back(), "exit");
}

TEST_F(SimScreensTest, SwipingAwayASheetRespectsModalInPresentation) {
    struct Case {
        ModalPresentationStyle style;
        bool modal;
        bool goes;
    };
    const Case cases[] = {
        {ModalPresentationStyle::automatic, false, true},
        {ModalPresentationStyle::pageSheet, false, true},
        {ModalPresentationStyle::formSheet, false, true},
        {ModalPresentationStyle::pageSheet, true, false},
        {ModalPresentationStyle::fullScreen, false, false},
        {ModalPresentationStyle::overFullScreen, false, false},
    };
    for (const auto& c : cases) {
        auto sheet = make("sheet", nullptr, c.style);
        sheet->setModalInPresentation(c.modal);
        root->present(sheet, false, {});
        EXPECT_EQ(screens.swipeToDismiss(sheet), c.goes) << static_cast<int>(c.style) << c.modal;
        EXPECT_EQ(root->presentedScreen() == nullptr, c.goes);
        root->dismiss(false, {});
    }
}

TEST_F(SimScreensTest, ContainmentHandshake) {
    auto container = make("container");
    auto child = make("child");
    container->addChild(child);
    EXPECT_EQ(child->parentScreen(), container);
    EXPECT_FALSE(std::dynamic_pointer_cast<SimScreen>(child)->completedMoveToParent());
    child->didMoveToParent(container);
    EXPECT_TRUE(std::dynamic_pointer_cast<SimScreen>(child)->completedMoveToParent());

    root->present(container, false, {});
    EXPECT_TRUE(child->isVisible()) << "children show with their container";
    EXPECT_EQ(child->presentingScreen(), root);

    auto other = make("other");
    other->addChild(child);  // moves
    EXPECT_TRUE(container->childScreens().empty());
    EXPECT_EQ(child->parentScreen(), other);
    EXPECT_FALSE(child->isVisible());
    child->removeFromParent();
    EXPECT_EQ(child->parentScreen(), nullptr);

    // A screen cannot hold one of its own parents: the graph would loop.
    auto grandchild = make("grandchild");
    other->addChild(child);
    child->addChild(grandchild);
    grandchild->addChild(other);
    grandchild->addChild(child);
    EXPECT_EQ(other->parentScreen(), nullptr);
    EXPECT_EQ(child->parentScreen(), other);
    EXPECT_TRUE(grandchild->childScreens().empty());
    auto nav = screens.makeNavigationController(make("home"));
    container->addChild(nav);
    auto navParent = nav->parentScreen();
    nav->pushViewController(navParent, false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->navigationController(), nav);
}

TEST_F(SimScreensTest, ScenesWindowsAndTheKeyWindow) {
    SimScreens app(main);
    auto plain = app.addPlainScene(Scene::ActivationState::foregroundActive);
    auto background = app.addWindowScene(Scene::ActivationState::background);
    auto active = app.addWindowScene();
    auto w1 = app.addWindow(background);
    auto w2 = app.addWindow(active);
    auto w3 = app.addWindow(active);

    const auto scenes = app.connectedScenes();
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<platform::WindowScene>(scenes[0]), nullptr);
    EXPECT_EQ(scenes[1]->activationState(), Scene::ActivationState::background);
    EXPECT_EQ(app.windows().size(), 3u);
    EXPECT_EQ(app.windows()[0], w1);

    w2->makeKey();
    w3->makeKey();
    EXPECT_FALSE(w2->isKeyWindow()) << "one key window per app";
    EXPECT_TRUE(w3->isKeyWindow());

    auto screen = app.makeScreen(nullptr);
    w2->setRootScreen(screen);
    w3->setRootScreen(screen);  // already a root elsewhere
    EXPECT_EQ(w3->rootScreen(), nullptr);
    EXPECT_EQ(screen->view()->frame(), app.mainScreenBounds()) << "a root fills its window";
    EXPECT_EQ(app.appSettingsUrl(), "app-settings:");
}

TEST_F(SimScreensTest, ViewTreeAndBusyIndicator) {
    auto a = screens.makeView(), b = screens.makeView(), c = screens.makeView();
    a->addSubview(b);
    b->addSubview(c);
    c->addSubview(a);  // would make a cycle
    a->addSubview(a);
    EXPECT_EQ(c->subviews().size(), 0u);
    EXPECT_EQ(a->superview(), nullptr);

    c->setFrame({{0, 0}, {20, 10}});
    c->setCenter({50, 50});
    EXPECT_EQ(c->frame(), (platform::Rect{{40, 45}, {20, 10}}));
    EXPECT_EQ(c->bounds(), (platform::Rect{{0, 0}, {20, 10}}));

    a->addSubview(c);  // moves from b to a
    EXPECT_TRUE(b->subviews().empty());
    EXPECT_EQ(c->superview(), a);

    auto spinner = screens.makeBusyIndicator(platform::BusyIndicator::Style::medium);
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    spinner->setHidesWhenStopped(false);
    spinner->startAnimating();
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_FALSE(spinner->isAnimating());
    b->addSubview(spinner);
    EXPECT_EQ(spinner->superview(), b);
}

}  // namespace
}  // namespace tavrin::sim
