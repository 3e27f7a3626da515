// The screen contract (support/ScreenContractTests.hpp) on the simulated
// screens, and what only they have: the journal of changes, each screen's
// record of calls, scenes of their own and the key window set by hand.

#include "platform/sim/SimScreens.hpp"
#include "support/ScreenContractTests.hpp"

#include <tavrin/Clock.hpp>
#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

/// The simulated app for the screen contract: one window scene whose key
/// window has the root. Named outside the anonymous namespace: CTest shows it
/// in the test names.
struct SimDriver {
    // Members are initialised in declaration order: the loop needs the clock, SimScreens needs the
    // loop and the root needs the set-up app, so this order must be kept.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>(clock);
    sim::SimScreens app{main};
    std::shared_ptr<platform::Screen> root = app.setUpSingleWindowApp("root");

    platform::Screens& screens() { return app; }
    void settle() { main->runUntilIdle(); }
    std::shared_ptr<platform::Window> addWindow(std::shared_ptr<platform::Screen> windowRoot) {
        // Adds the window to the first connected scene, the one setUpSingleWindowApp created; the
        // cast assumes that scene is a SimWindowScene.
        auto scene = std::dynamic_pointer_cast<sim::SimWindowScene>(app.connectedScenes().front());
        auto window = app.addWindow(scene);
        window->setRootScreen(std::move(windowRoot));
        return window;
    }
    bool tapAlertAction(const std::string& title) { return app.tapAlertAction(title); }
    bool pressExitControl(const std::shared_ptr<platform::Screen>& screen) { return app.pressExitControl(screen); }
    bool swipeAway(const std::shared_ptr<platform::Screen>& screen) { return app.swipeToDismiss(screen); }
    std::shared_ptr<platform::AlertController> visibleAlert() { return app.visibleAlert(); }
};

// Runs every test of the shared screen contract suite against SimDriver.
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, ScreenContractTest, ::testing::Types<SimDriver>);

}  // namespace tavrin::test

namespace tavrin::sim {
namespace {

using platform::ModalPresentationStyle;
using platform::Scene;
using platform::Screen;
using ScreenPtr = std::shared_ptr<Screen>;
using Titles = std::vector<std::string>;

class SimScreensTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>(clock);
    SimScreens screens{main};
    ScreenPtr root = screens.setUpSingleWindowApp("root");

    // Screens made here have no delegate; style defaults to automatic, which the journal records
    // as pageSheet.
    ScreenPtr make(const std::string& title, ModalPresentationStyle style = ModalPresentationStyle::automatic) {
        auto s = screens.makeScreen(nullptr);
        s->setTitle(title);
        s->setModalPresentationStyle(style);
        return s;
    }
    // Only valid for screens made by SimScreens, since the result of the cast is dereferenced
    // unchecked.
    static const std::vector<std::string>& lifecycle(const std::shared_ptr<Screen>& s) {
        return std::dynamic_pointer_cast<SimScreen>(s)->lifecycle();
    }
};

TEST_F(SimScreensTest, TheJournalNamesEachChangeAndItsStyle) {
    auto a = make("A"), b = make("B", ModalPresentationStyle::fullScreen);
    root->present(a, true, {});
    a->present(b, false, {});
    b->dismiss(true, {});
    auto sheet = make("sheet", ModalPresentationStyle::formSheet);
    a->present(sheet, false, {});
    EXPECT_TRUE(screens.swipeToDismiss(sheet));
    auto nav = screens.makeNavigationController(make("home"));
    a->present(nav, false, {});
    auto alert = screens.makeAlert("Cancel Transaction", "m");
    alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, nullptr});
    auto session = make("session");
    nav->pushViewController(session, true);
    session->present(alert, true, {});
    EXPECT_TRUE(screens.tapAlertAction("OK"));
    nav->popViewController(false);
    // A navigation controller is titled 'navigation', and the alert presented from the pushed
    // 'session' is recorded as presented on 'navigation'. The alert appears as overFullScreen, and
    // the swipe is always recorded as animated.
    EXPECT_EQ(screens.journal(), (Titles{"present pageSheet 'A' on 'root' animated",
                                          "present fullScreen 'B' on 'A' not animated",
                                          "dismiss 'B' animated",
                                          "present formSheet 'sheet' on 'A' not animated",
                                          "swipe 'sheet' animated",
                                          "present pageSheet 'navigation' on 'A' not animated",
                                          "push 'session' on 'navigation' animated",
                                          "present overFullScreen 'Cancel Transaction' on 'navigation' animated",
                                          "dismiss 'Cancel Transaction' animated",
                                          "pop 'session' not animated"}));
}

TEST_F(SimScreensTest, EachScreenRecordsWhatItsDelegateHeard) {
    // A dialog shown from its presenter's viewDidLoad appears once, like its presenter.
    struct Scanner : platform::ScreenDelegate {
        SimScreens* app = nullptr;
        std::weak_ptr<Screen> self;
        // The alert is presented from within viewDidLoad, before the scanner's own appearance has
        // finished.
        void viewDidLoad() override { self.lock()->present(app->makeAlert("Camera Access Denied", "m"), true, {}); }
    };
    auto scanner = std::make_shared<Scanner>();
    scanner->app = &screens;
    auto scannerScreen = screens.makeScreen(scanner);
    // self is weak and can only be set once makeScreen has returned the screen.
    scanner->self = scannerScreen;
    root->present(scannerScreen, true, {});
    main->runUntilIdle();
    const Titles once{"viewDidLoad", "viewWillAppear", "viewDidAppear"};
    EXPECT_EQ(lifecycle(scannerScreen), once);
    // The alert hears each appearance call once, like its presenter, although it was shown during
    // the presenter's load.
    EXPECT_EQ(lifecycle(std::dynamic_pointer_cast<Screen>(screens.visibleAlert())), once);
    // Dismissing from root takes down the presented scanner, which then records viewDidDisappear
    // last.
    root->dismiss(false, {});
    main->runUntilIdle();
    EXPECT_EQ(lifecycle(scannerScreen).back(), "viewDidDisappear");
}

TEST_F(SimScreensTest, ScenesWindowsAndTheKeyWindow) {
    // A second SimScreens on the same loop, without setUpSingleWindowApp, so only the scenes added
    // below exist.
    SimScreens app(main);
    auto plain = app.addPlainScene(Scene::ActivationState::foregroundActive);
    auto background = app.addWindowScene(Scene::ActivationState::background);
    auto active = app.addWindowScene();
    auto w1 = app.addWindow(background);
    auto w2 = app.addWindow(active);
    auto w3 = app.addWindow(active);

    const auto scenes = app.connectedScenes();
    ASSERT_EQ(scenes.size(), 3u);
    // A plain scene is not a window scene.
    EXPECT_EQ(std::dynamic_pointer_cast<platform::WindowScene>(scenes[0]), nullptr);
    EXPECT_EQ(scenes[1]->activationState(), Scene::ActivationState::background);
    EXPECT_EQ(app.windows().size(), 3u);
    EXPECT_EQ(app.windows()[0], w1);

    w2->makeKey();
    w3->makeKey();
    // Making w3 key removes the key status from w2, even though both are in the same scene.
    EXPECT_FALSE(w2->isKeyWindow()) << "one key window per app";
    EXPECT_TRUE(w3->isKeyWindow());

    auto screen = app.makeScreen(nullptr);
    w2->setRootScreen(screen);
    w3->setRootScreen(screen);  // already a root elsewhere
    // A screen that is already the root of w2 is refused by w3, which is left with no root.
    EXPECT_EQ(w3->rootScreen(), nullptr);
    EXPECT_EQ(screen->view()->frame(), app.mainScreenBounds()) << "a root fills its window";
    EXPECT_EQ(app.appSettingsUrl(), "app-settings:");
}

}  // namespace
}  // namespace tavrin::sim
