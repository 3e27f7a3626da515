// The screen contract (support/ScreenContractTests.hpp) on GTK 4 under Xvfb,
// the user's actions done on the real buttons and windows; and what only GTK
// has: presented screens as transient modal windows, the dialog's buttons, the
// exit control in a header bar, a stack's back action, views at their frames,
// the spinner and the app's windows as one window scene.

#include "GtkTestSupport.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/sim/SimUrlOpener.hpp"
#include "support/ScreenContractTests.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::test {

/// GTK's app for the screen contract: a window of its own with the root, the
/// user's actions as clicks on the real buttons and closes of the real windows.
/// Named outside the anonymous namespace: CTest shows it in the test names.
struct GtkDriver {
    // Sets GTK up, then gives the root its own 900×700 window and waits for it to be mapped. A
    // window that never maps throws, so no contract test runs against an unshown root. The root
    // window is recorded first in `windows` so the destructor tears it down together with any
    // window `addWindow` made.
    GtkDriver() {
        initGtk();
        rootWindow = app.makeWindow(root, 900, 700);
        if (!rootWindow || !iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(rootWindow->window())); }))
            throw std::runtime_error("the root window did not show");
        windows.push_back(rootWindow->window());
    }
    // Dismisses the root's presented chain first, then, for each recorded window the app still
    // knows, dismisses that window's root screen before destroying the window. Windows the app no
    // longer finds are skipped. The final drain runs queued completions before the next test
    // starts.
    ~GtkDriver() {
        root->dismiss(false, {});
        for (GtkWindow* w : windows)
            if (auto entry = app.windowFor(w)) {
                if (entry->rootScreen()) entry->rootScreen()->dismiss(false, {});
                gtk_window_destroy(w);
            }
        drainMainContext();
    }

    // The contract suite sees the GTK app only through the platform interface.
    platform::Screens& screens() { return app; }
    // Draining the main context runs deferred completions and queued GTK work, which is how the
    // contract waits for asynchronous results.
    void settle() { drainMainContext(); }
    // Extra windows are 600×500. A window that fails to be made is returned as null and is not
    // recorded for teardown.
    std::shared_ptr<platform::Window> addWindow(std::shared_ptr<platform::Screen> windowRoot) {
        auto window = app.makeWindow(std::move(windowRoot), 600, 500);
        if (window) windows.push_back(window->window());
        return window;
    }
    // Acts as the user's tap by emitting "clicked" on the first dialog button whose label equals
    // `title`. It returns false when no alert is visible or no button has that label, so the
    // contract can tell a missing action from one that ran.
    bool tapAlertAction(const std::string& title) {
        auto alert = std::dynamic_pointer_cast<gtk::GtkAlert>(app.visibleAlert());
        if (!alert) return false;
        const auto buttons = alert->buttons();
        for (auto* button : buttons)
            if (gtk_button_get_label(button) == title) {
                g_signal_emit_by_name(button, "clicked");
                return true;
            }
        return false;
    }
    // The cast assumes a GTK screen. A null exit control means the screen does not show one, which
    // the contract reads as "nothing to press".
    bool pressExitControl(const std::shared_ptr<platform::Screen>& screen) {
        GtkButton* exit = std::dynamic_pointer_cast<gtk::GtkScreen>(screen)->exitControl();
        if (!exit) return false;
        g_signal_emit_by_name(exit, "clicked");
        return true;
    }
    /// The window manager's close on the screen's window.
    bool swipeAway(const std::shared_ptr<platform::Screen>& screen) {
        GtkWindow* window = std::dynamic_pointer_cast<gtk::GtkScreen>(screen)->presentationWindow();
        // The window must be realized before the close is sent. A screen with no presentation
        // window, or one that never realizes, counts as not swiped.
        if (!window || !iterateUntil([&] { return gtk_widget_get_realized(GTK_WIDGET(window)); })) return false;
        gtk_window_close(window);
        // The swipe succeeded only if the close dismissed the screen, so that it no longer has a
        // presenting screen.
        return screen->presentingScreen() == nullptr;
    }
    std::shared_ptr<platform::AlertController> visibleAlert() { return app.visibleAlert(); }

    // Declared before `app`, so the queue exists when `app` is constructed with it.
    std::shared_ptr<gtk::GLibMainQueue> queue = std::make_shared<gtk::GLibMainQueue>();
    gtk::GtkScreens app{queue};
    // Built after `app` in declaration order, so `app.makeScreen` is usable here. The "root" title
    // is what `presentedTitles` reports first.
    std::shared_ptr<platform::Screen> root = [this] {
        auto screen = app.makeScreen(nullptr);
        screen->setTitle("root");
        return screen;
    }();
    // Set in the constructor body once the window is shown; it stays null if making the window
    // fails, and the constructor then throws.
    std::shared_ptr<gtk::GtkScreenWindow> rootWindow;
    std::vector<GtkWindow*> windows;
};

// Runs every test of the shared screen contract with GtkDriver; the instance is named "Gtk".
INSTANTIATE_TYPED_TEST_SUITE_P(Gtk, ScreenContractTest, ::testing::Types<GtkDriver>);

}  // namespace tavrin::test

namespace tavrin::gtk {
namespace {

using platform::ModalPresentationStyle;
using platform::Screen;
using ScreenPtr = std::shared_ptr<Screen>;
using Titles = std::vector<std::string>;
using Recorder = test::ScreenRecorder;

// Each test gets a fresh driver, so the root window is shown before the test body runs and is
// destroyed after it.
class GtkScreensTest : public ::testing::Test {
protected:
    // Title and style are set before any presentation, because the style decides the window size
    // and the title becomes the window title.
    ScreenPtr make(const std::string& title, std::shared_ptr<platform::ScreenDelegate> delegate = nullptr,
                   ModalPresentationStyle style = ModalPresentationStyle::automatic) {
        auto s = screens.makeScreen(std::move(delegate));
        s->setTitle(title);
        s->setModalPresentationStyle(style);
        return s;
    }
    // Null while the screen is not presented; a dismissed screen's window is gone at once.
    static GtkWindow* windowOf(const ScreenPtr& s) {
        return std::dynamic_pointer_cast<GtkScreen>(s)->presentationWindow();
    }
    // Null-safe, so it can poll a window that does not exist yet.
    static bool mapped(GtkWindow* w) { return w && gtk_widget_get_mapped(GTK_WIDGET(w)); }
    Titles chain() { return test::presentedTitles(root); }

    // Declared first so the references and copies below are initialized from a constructed driver.
    test::GtkDriver driver;
    GtkScreens& screens = driver.app;
    ScreenPtr root = driver.root;
    std::shared_ptr<GtkScreenWindow> rootWindow = driver.rootWindow;
};

TEST_F(GtkScreensTest, PresentedScreensAreTransientModalWindowsAndTheRootDismissesTheWholeChain) {
    auto sheet = std::make_shared<Recorder>(), cover = std::make_shared<Recorder>();
    auto a = make("A", sheet), b = make("B", cover, ModalPresentationStyle::fullScreen);
    int completions = 0;
    // Animated sheet: the delegate's load and willAppear run inside `present`, while the
    // completion waits for the queue.
    root->present(a, true, [&] { ++completions; });
    EXPECT_EQ(sheet->calls, (Titles{"load", "willAppear"}));
    EXPECT_EQ(completions, 0) << "completions come on a later main-queue turn";
    // Nested non-animated full-screen presentation on top of A; the chain grows immediately,
    // before any window maps.
    a->present(b, false, [&] { ++completions; });
    EXPECT_EQ(chain(), (Titles{"root", "A", "B"}));
    // Waits for both completions and for B's window, since mapping and completion both happen on
    // later main-loop turns.
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(b)) && completions == 2; }));

    GtkWindow* aWindow = windowOf(a);
    GtkWindow* bWindow = windowOf(b);
    ASSERT_TRUE(mapped(aWindow));
    EXPECT_EQ(gtk_window_get_transient_for(aWindow), rootWindow->window());
    EXPECT_EQ(gtk_window_get_transient_for(bWindow), aWindow);
    EXPECT_TRUE(gtk_window_get_modal(aWindow) && gtk_window_get_modal(bWindow));
    EXPECT_STREQ(gtk_window_get_title(bWindow), "B");
    // A full-screen style takes its presenter's whole window; a sheet a card inside it.
    int aw = 0, ah = 0, bw = 0, bh = 0;
    gtk_window_get_default_size(aWindow, &aw, &ah);
    gtk_window_get_default_size(bWindow, &bw, &bh);
    // The sheet's default size is below the root window's 900×700, and the cover copies exactly
    // its presenter A's size.
    EXPECT_LT(aw, 900);
    EXPECT_LT(ah, 700);
    EXPECT_EQ(bw, aw);
    EXPECT_EQ(bh, ah);
    EXPECT_FALSE(a->isVisible()) << "a full-screen cover hides the screen below";
    EXPECT_TRUE(b->isVisible());
    // The presented view's frame follows its window.
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_width(gtk_window_get_child(bWindow)) > 0; }));
    EXPECT_EQ(b->view()->frame().size.width, gtk_widget_get_width(gtk_window_get_child(bWindow)));
    EXPECT_EQ(b->view()->frame().size.height, gtk_widget_get_height(gtk_window_get_child(bWindow)));

    // The window list is the app's: presentation windows are not among them.
    ASSERT_EQ(screens.windows().size(), 1u);
    EXPECT_EQ(screens.windows()[0]->rootScreen(), root);

    bool dismissed = false;
    // One dismiss on the root unwinds the whole chain. Titles and presentation windows change
    // synchronously, while the completion and the didDisappear calls arrive later.
    root->dismiss(true, [&] { dismissed = true; });
    EXPECT_EQ(chain(), (Titles{"root"}));
    EXPECT_EQ(windowOf(a), nullptr);
    EXPECT_EQ(windowOf(b), nullptr);
    ASSERT_TRUE(test::iterateUntil([&] { return dismissed; }));
    EXPECT_EQ(sheet->calls.back(), "didDisappear");
    EXPECT_EQ(cover->calls.back(), "didDisappear");
    // After the chain is gone, the root window still holds the root view's own widget.
    EXPECT_EQ(gtk_window_get_child(rootWindow->window()), std::dynamic_pointer_cast<GtkView>(root->view())->widget());
    // Only the root window remains among GTK's toplevels.
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 1u) << "the presentation windows are gone";

    // The same screen can be presented again.
    root->present(a, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(a)); }));
}

TEST_F(GtkScreensTest, RefusedPresentationsOpenNoWindowAndNeverComplete) {
    auto a = make("A");
    root->present(a, false, {});
    test::LogCapture log;
    bool completed = false;
    root->present(make("B"), false, [&] { completed = true; });  // root already presents A
    // "detached" is presented nowhere, so it has no window to present from and its presentation is
    // refused.
    make("detached")->present(make("C"), false, [&] { completed = true; });
    // Gives any wrongly queued completion 50 ms of main-loop turns to run.
    test::iterateFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(completed);
    EXPECT_EQ(chain(), (Titles{"root", "A"}));
    // Each refused presentation logs one line: two refusals, two lines.
    EXPECT_EQ(log.lines().size(), 2u);
    // The root window and A's window; the refusals add none.
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 2u);
}

TEST_F(GtkScreensTest, AnAlertIsATransientDialogWithItsButtonsInOrder) {
    auto session = make("session");
    root->present(session, false, {});
    auto alert = screens.makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
    Titles ran;
    bool goneWhenHandlerRan = false;
    // Handlers may be null; the button still dismisses the alert.
    alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, nullptr});
    alert->addAction({"CANCEL", platform::AlertController::ActionStyle::cancel, nullptr});
    // Records whether the alert was already off its presenter when the handler ran.
    alert->addAction({"Delete", platform::AlertController::ActionStyle::destructive, [&] {
                          ran.push_back("delete");
                          goneWhenHandlerRan = session->presentedScreen() == nullptr;
                      }});
    session->present(alert, true, {});
    auto gtkAlert = std::dynamic_pointer_cast<GtkAlert>(alert);
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(gtkAlert->presentationWindow()); }));
    EXPECT_EQ(screens.visibleAlert(), alert);
    // The dialog is transient for its presenter's window, the session's, not the root's.
    EXPECT_EQ(gtk_window_get_transient_for(gtkAlert->presentationWindow()), windowOf(session));
    EXPECT_TRUE(gtk_window_get_modal(gtkAlert->presentationWindow()));

    const auto buttons = gtkAlert->buttons();
    ASSERT_EQ(buttons.size(), 3u);
    Titles labels;
    for (auto* b : buttons) labels.push_back(gtk_button_get_label(b));
    EXPECT_EQ(labels, (Titles{"OK", "CANCEL", "Delete"}));
    // The destructive style shows as that CSS class on the third button.
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(buttons[2]), "destructive-action"));
    test::saveScreenshot(GTK_WIDGET(gtkAlert->presentationWindow()), "alert");

    // The window manager's close does not take a dialog away.
    gtk_window_close(gtkAlert->presentationWindow());
    test::drainMainContext();
    EXPECT_EQ(screens.visibleAlert(), alert);

    // Clicking runs the handler after the dismissal and clears the dialog window synchronously.
    g_signal_emit_by_name(buttons[2], "clicked");
    EXPECT_EQ(ran, (Titles{"delete"}));
    EXPECT_TRUE(goneWhenHandlerRan);
    EXPECT_EQ(gtkAlert->presentationWindow(), nullptr);
}

TEST_F(GtkScreensTest, TheExitControlIsAHeaderBarButtonForTheShowingScreenThatAsksForIt) {
    auto recorder = std::make_shared<Recorder>();
    auto scanner = make("scanner", recorder, ModalPresentationStyle::fullScreen);
    root->present(scanner, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(scanner)); }));
    auto gtkScanner = std::dynamic_pointer_cast<GtkScreen>(scanner);
    EXPECT_EQ(gtkScanner->exitControl(), nullptr) << "hidden by default";

    // Turning it on makes the button exist, visible and inside a header bar.
    scanner->setShowsExitControl(true);
    GtkButton* exit = gtkScanner->exitControl();
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(exit)));
    EXPECT_TRUE(GTK_IS_HEADER_BAR(gtk_widget_get_ancestor(GTK_WIDGET(exit), GTK_TYPE_HEADER_BAR)));
    // A click reaches the screen's delegate as "exit".
    g_signal_emit_by_name(exit, "clicked");
    EXPECT_EQ(recorder->calls.back(), "exit");
    // Turning it off hides the same button object rather than removing it.
    scanner->setShowsExitControl(false);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(exit)));
    // Clears the scanner so the next part presents on a free root.
    root->dismiss(false, {});

    // A session screen on a presented stack: the control stands for it.
    auto session = std::make_shared<Recorder>();
    auto sessionScreen = make("session", session);
    sessionScreen->setShowsExitControl(true);
    // The flag is set on the stack's root screen, and the exit control is read from that screen,
    // not from the stack.
    auto nav = screens.makeNavigationController(sessionScreen);
    root->present(nav, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(nav)); }));
    exit = std::dynamic_pointer_cast<GtkScreen>(sessionScreen)->exitControl();
    ASSERT_NE(exit, nullptr);
    g_signal_emit_by_name(exit, "clicked");
    EXPECT_EQ(session->calls.back(), "exit");
}

TEST_F(GtkScreensTest, ANavigationStackShowsItsTopWithABackAction) {
    auto home = make("home"), session = make("session");
    auto nav = screens.makeNavigationController(home);
    root->present(nav, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(nav)); }));
    auto gtkNav = std::dynamic_pointer_cast<GtkNavigationController>(nav);
    // With only the home screen on the stack, the back button is hidden.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkNav->backButton()))) << "nothing to go back to";

    nav->pushViewController(session, false);
    const auto widgetOf = [](const ScreenPtr& s) { return std::dynamic_pointer_cast<GtkView>(s->view())->widget(); };
    // Pushed screens' view widgets become pages of a GtkStack, and the visible page is the top.
    GtkStack* stack = GTK_STACK(gtk_widget_get_parent(widgetOf(session)));
    ASSERT_TRUE(GTK_IS_STACK(stack));
    EXPECT_EQ(gtk_stack_get_visible_child(stack), widgetOf(session));
    EXPECT_TRUE(session->isVisible());
    EXPECT_FALSE(home->isVisible());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtkNav->backButton())));

    // Back pops one screen: the stack returns to one controller, and the popped view's widget
    // leaves the GtkStack.
    g_signal_emit_by_name(gtkNav->backButton(), "clicked");
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(gtk_stack_get_visible_child(stack), widgetOf(home));
    EXPECT_EQ(gtk_widget_get_parent(widgetOf(session)), nullptr);
    EXPECT_TRUE(home->isVisible());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkNav->backButton())));
}

TEST_F(GtkScreensTest, SubviewsSitAtTheirFramesAndTheBusyIndicatorSpinsOnlyWhileAnimating) {
    auto session = make("session", nullptr, ModalPresentationStyle::fullScreen);
    auto content = screens.makeView();
    // Frame origin (10, 20) and size 300×200, later checked against the widget's bounds in its
    // parent.
    content->setFrame({{10, 20}, {300, 200}});
    content->setBackgroundColor(platform::Color::white());
    session->view()->addSubview(content);
    // The large style starts hidden at 37×37 before it has any superview.
    auto spinner = screens.makeBusyIndicator(platform::BusyIndicator::Style::large);
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_EQ(spinner->frame().size, (platform::Size{37, 37}));
    root->present(session, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(session)); }));
    // Laid out from the presented view's bounds, as a session screen does.
    spinner->setCenter({session->view()->bounds().size.width / 2, session->view()->bounds().size.height / 2});
    session->view()->addSubview(spinner);

    // Starting the animation unhides the spinner and sets GtkSpinner spinning once mapped.
    spinner->startAnimating();
    auto* gtkSpinner = std::dynamic_pointer_cast<GtkBusyIndicator>(spinner)->spinner();
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkSpinner)); }));
    EXPECT_TRUE(gtk_spinner_get_spinning(gtkSpinner));
    EXPECT_FALSE(spinner->isHidden());

    graphene_rect_t bounds;
    GtkWidget* contentWidget = std::dynamic_pointer_cast<GtkView>(content)->widget();
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_width(contentWidget) > 0; }));
    // Bounds relative to the parent widget equal the frame set above, so frames map to parent
    // coordinates one to one.
    ASSERT_TRUE(gtk_widget_compute_bounds(contentWidget, gtk_widget_get_parent(contentWidget), &bounds));
    EXPECT_EQ(bounds.origin.x, 10);
    EXPECT_EQ(bounds.origin.y, 20);
    EXPECT_EQ(bounds.size.width, 300);
    EXPECT_EQ(bounds.size.height, 200);
    test::saveScreenshot(GTK_WIDGET(windowOf(session)), "busy");

    // Stopping hides it and clears the animating state.
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(spinner->isAnimating());
    // Detaching from the superview also unparents the GTK widget.
    content->removeFromSuperview();
    EXPECT_EQ(gtk_widget_get_parent(contentWidget), nullptr);
    // A view cannot hold itself or an ancestor.
    content->addSubview(session->view());
    // Both calls are refused, so content ends with no subviews.
    content->addSubview(content);
    EXPECT_TRUE(content->subviews().empty());
}

TEST_F(GtkScreensTest, OneWindowSceneWithTheAppsWindowsAndTheActiveOneAsKey) {
    // The app exposes exactly one scene, and it is a window scene.
    auto scenes = screens.connectedScenes();
    ASSERT_EQ(scenes.size(), 1u);
    auto scene = std::dynamic_pointer_cast<platform::WindowScene>(scenes[0]);
    ASSERT_TRUE(scene);
    // A window the host made gets a root screen standing for its content.
    GtkWidget* hostWindow = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(hostWindow), "host");
    gtk_window_set_child(GTK_WINDOW(hostWindow), gtk_label_new("host content"));
    gtk_window_present(GTK_WINDOW(hostWindow));
    // Waits until the host window is active so key-window state is settled.
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_window_is_active(GTK_WINDOW(hostWindow)); }));
    // The host's window joins the scene beside the root window: two.
    ASSERT_EQ(scene->windows().size(), 2u);
    auto host = screens.windowFor(GTK_WINDOW(hostWindow));
    ASSERT_TRUE(host);
    // The active window is key, so the root window no longer is.
    EXPECT_TRUE(host->isKeyWindow());
    EXPECT_FALSE(rootWindow->isKeyWindow());
    EXPECT_EQ(scene->activationState(), platform::Scene::ActivationState::foregroundActive);
    ASSERT_TRUE(host->rootScreen());
    // The adopted root screen takes its title from the host window's title.
    EXPECT_EQ(host->rootScreen()->title(), "host");

    auto sheet = make("sheet");
    host->rootScreen()->present(sheet, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return mapped(windowOf(sheet)); }));
    // The sheet presents over the host window itself, while the host's label stays its child.
    EXPECT_EQ(gtk_window_get_transient_for(windowOf(sheet)), GTK_WINDOW(hostWindow));
    EXPECT_TRUE(GTK_IS_LABEL(gtk_window_get_child(GTK_WINDOW(hostWindow)))) << "the host's content stays";

    EXPECT_EQ(screens.mainScreenBounds(), (platform::Rect{{0, 0}, {1280, 1024}}));
    EXPECT_EQ(screens.appSettingsUrl(), "");
    // Dismisses the sheet before the host window goes, then the drain lets the scene drop the
    // host: back to one window.
    host->rootScreen()->dismiss(false, {});
    gtk_window_destroy(GTK_WINDOW(hostWindow));
    test::drainMainContext();
    EXPECT_EQ(scene->windows().size(), 1u);
}

TEST_F(GtkScreensTest, PrivacySettingsOpenTheDesktopsOwnPanelWhereItHasOne) {
    // Returns the path of a file that the installed panel writes its argument into when it starts.
    const auto started = test::installSettingsPanel("gnome-location-panel.desktop", "location");
    // A URL opener that would take anything: the desktop's panels are no URLs.
    auto opener = std::make_shared<sim::SimUrlOpener>();
    opener->registerScheme("app-settings");
    test::LogCapture log;
    // Location has a desktop panel: it starts with "location" and the URL opener is not asked.
    screens.openPrivacySettings(platform::PrivacySetting::location, opener);
    ASSERT_TRUE(test::iterateUntil([&] { return !test::fileText(started).empty(); }));
    EXPECT_EQ(test::fileText(started), "location\n");

    // This desktop has no camera panel: nothing opens, and the console says so.
    screens.openPrivacySettings(platform::PrivacySetting::camera, opener);
    EXPECT_TRUE(log.contains("GtkScreens: this desktop has no settings panel for the camera"));
    EXPECT_TRUE(opener->opened().empty());
    // Waits 200 ms so a late launch would show up in the file.
    test::iterateFor(std::chrono::milliseconds(200));
    EXPECT_EQ(test::fileText(started), "location\n");
}

}  // namespace
}  // namespace tavrin::gtk

namespace tavrin::gtk {
namespace {

// GTK keeps windows and widgets by its own references, so they can outlive
// the screens and the screen objects they were made for: a host's window, a
// window an SDK screen filled, a view someone kept. Nothing they do later may
// reach a freed object (the address build's sanitizer sees it if they do).
class GtkScreensLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override { test::initGtk(); }
    // Destroys whatever windows the test left recorded, then drains so their teardown finishes
    // within the test.
    void TearDown() override {
        for (GtkWindow* w : windows) gtk_window_destroy(w);
        test::drainMainContext();
    }
    // Recorded before presenting so TearDown destroys it even if mapping fails the expectation.
    GtkWindow* shownWindow(GtkWindow* window) {
        windows.push_back(window);
        gtk_window_present(window);
        EXPECT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        return window;
    }

    // Held by unique_ptr so a test can destroy the screens while GTK still holds windows and
    // widgets.
    std::unique_ptr<GtkScreens> screens = std::make_unique<GtkScreens>(std::make_shared<GLibMainQueue>());
    std::vector<GtkWindow*> windows;
};

TEST_F(GtkScreensLifetimeTest, AHostWindowClosedAfterTheScreensWentTouchesNothingOfThem) {
    GtkWindow* host = shownWindow(GTK_WINDOW(gtk_window_new()));
    // `windowFor` adopts the host's window, so the screens hook into it before they go.
    ASSERT_TRUE(screens->windowFor(host));
    screens.reset();
    // Destroying the window after the screens are gone must reach nothing of theirs; the drain
    // runs any deferred work.
    gtk_window_destroy(host);
    // Already destroyed, so TearDown must not destroy it again.
    windows.clear();
    test::drainMainContext();
}

TEST_F(GtkScreensLifetimeTest, TheBackActionOfAStackThatWentDoesNothing) {
    auto nav = std::dynamic_pointer_cast<GtkNavigationController>(
        screens->makeNavigationController(screens->makeScreen(nullptr)));
    nav->pushViewController(screens->makeScreen(nullptr), false);
    auto window = screens->makeWindow(nav);
    ASSERT_TRUE(window);
    shownWindow(window->window());
    GtkButton* back = nav->backButton();
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(back)));
    // The window stays, showing the stack's content, after its screens went.
    nav.reset();
    window.reset();
    screens.reset();
    // The button lives on inside the window recorded for TearDown; its click must not reach the
    // freed stack.
    g_signal_emit_by_name(back, "clicked");
    test::drainMainContext();
}

TEST_F(GtkScreensLifetimeTest, AnAlertButtonWhoseAlertWentDoesNothing) {
    bool ran = false;
    auto alert = std::dynamic_pointer_cast<GtkAlert>(screens->makeAlert("Title", "Message"));
    alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, [&] { ran = true; }});
    auto view = alert->view();  // kept by someone else
    ASSERT_EQ(alert->buttons().size(), 1u);
    GtkButton* ok = alert->buttons()[0];
    // Only the alert goes; `view` still holds the widgets, so the button can still be clicked.
    alert.reset();
    g_signal_emit_by_name(ok, "clicked");
    // The handler must not run once its alert is gone.
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrin::gtk
