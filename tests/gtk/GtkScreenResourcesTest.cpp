// The SDK's storyboard on GTK under Xvfb: each scene built from its GtkBuilder
// definition with its outlet, exit control and controller, what a missing
// storyboard or scene gives, and outlet subviews that follow the outlet's size
// once the window is laid out.

#include "GtkTestSupport.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkScreenResources.hpp"
#include "platform/gtk/GtkScreens.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

struct Controller : platform::SceneController {
    // Kept as the SDK's controllers keep them: the screen weakly, since the
    // screen holds its controller.
    std::map<std::string, std::shared_ptr<platform::View>> outlets;
    std::weak_ptr<platform::Screen> screen;
    std::vector<std::string> calls;
    std::shared_ptr<platform::View> placed;
    void awakeFromScene(const platform::SceneConnections& c) override {
        outlets = c.outlets;
        screen = c.screen;
        calls.push_back("awake");
    }
    void viewDidLoad() override { calls.push_back("load"); }
    void viewWillAppear(bool) override {
        calls.push_back("willAppear");
        // As the session screen does: a view at the root view's bounds, placed
        // before the window has been laid out.
        if (!placed) {
            placed = screens->makeView();
            placed->setFrame(screen.lock()->view()->bounds());
            outlet()->addSubview(placed);
        }
    }
    void viewDidAppear(bool) override { calls.push_back("didAppear"); }
    void exitControlPressed() override { calls.push_back("exit"); }

    std::shared_ptr<platform::View> outlet() const { return outlets.begin()->second; }
    GtkScreens* screens = nullptr;
};

class GtkScreenResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initGtk();
        window = screens->makeWindow(root, 800, 600);
        ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->window())); }));
    }
    void TearDown() override {
        root->dismiss(false, {});
        if (window && window->window()) gtk_window_destroy(window->window());
        test::drainMainContext();
    }

    std::shared_ptr<Controller> controller() {
        auto c = std::make_shared<Controller>();
        c->screens = screens.get();
        return c;
    }

    std::shared_ptr<GLibMainQueue> queue = std::make_shared<GLibMainQueue>();
    std::shared_ptr<GtkScreens> screens = std::make_shared<GtkScreens>(queue);
    std::shared_ptr<GtkScreenResources> resources = std::make_shared<GtkScreenResources>(screens);
    std::shared_ptr<platform::Screen> root = screens->makeScreen(nullptr);
    std::shared_ptr<GtkScreenWindow> window;
};

TEST_F(GtkScreenResourcesTest, EachSceneComesWithItsOutletExitControlAndAwokenController) {
    auto storyboard = resources->storyboard("MainStoryboard");
    ASSERT_TRUE(storyboard);
    const std::pair<const char*, const char*> scenes[] = {{"WebViewController", "appWeb"},
                                                           {"QRScannerController", "yourCameraView"}};
    for (const auto& [identifier, outlet] : scenes) {
        SCOPED_TRACE(identifier);
        auto c = controller();
        auto screen = storyboard->instantiateScene(identifier, c);
        ASSERT_TRUE(screen);
        EXPECT_EQ(c->calls, (std::vector<std::string>{"awake"})) << "awoken before its view is used";
        EXPECT_EQ(c->screen.lock(), screen);
        ASSERT_EQ(c->outlets.size(), 1u);
        ASSERT_TRUE(c->outlets.contains(outlet));
        EXPECT_TRUE(screen->showsExitControl());

        root->present(screen, false, {});
        auto* presented = std::dynamic_pointer_cast<GtkScreen>(screen)->presentationWindow();
        ASSERT_TRUE(test::iterateUntil([&] { return presented && gtk_widget_get_mapped(GTK_WIDGET(presented)); }));
        ASSERT_TRUE(test::iterateUntil([&] { return c->calls.size() == 4; }));
        EXPECT_EQ(c->calls, (std::vector<std::string>{"awake", "load", "willAppear", "didAppear"}));
        // The outlet sits inside the scene's content in the screen's view.
        auto outletView = std::dynamic_pointer_cast<GtkView>(c->outlet());
        ASSERT_TRUE(outletView);
        auto rootView = std::dynamic_pointer_cast<GtkView>(screen->view());
        EXPECT_TRUE(gtk_widget_is_ancestor(outletView->widget(), rootView->widget()));
        EXPECT_TRUE(gtk_widget_get_mapped(outletView->widget()));

        // The exit control reaches the controller.
        auto* exit = std::dynamic_pointer_cast<GtkScreen>(screen)->exitControl();
        ASSERT_TRUE(exit);
        g_signal_emit_by_name(exit, "clicked");
        EXPECT_EQ(c->calls.back(), "exit");
        root->dismiss(false, {});
        test::drainMainContext();
    }
}

TEST_F(GtkScreenResourcesTest, ViewsPlacedInTheOutletFollowItsSizeOnceTheWindowIsLaidOut) {
    // The screen's view is sized to the whole window before the header bar
    // takes its share; what the controller placed must end at the outlet's
    // own size, or the bottom of a page would be cut off.
    auto c = controller();
    auto screen = resources->storyboard("MainStoryboard")->instantiateScene("WebViewController", c);
    ASSERT_TRUE(screen);
    root->present(screen, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return c->placed && c->outlet()->frame().size.height > 0; }));
    const auto outlet = std::dynamic_pointer_cast<GtkView>(c->outlet());
    ASSERT_TRUE(test::iterateUntil([&] {
        return c->placed->frame() ==
               platform::Rect{{0, 0}, {static_cast<double>(gtk_widget_get_width(outlet->widget())),
                                       static_cast<double>(gtk_widget_get_height(outlet->widget()))}};
    })) << "placed " << c->placed->frame().size.width << "x" << c->placed->frame().size.height << ", outlet "
        << gtk_widget_get_width(outlet->widget()) << "x" << gtk_widget_get_height(outlet->widget());
    EXPECT_GT(gtk_widget_get_height(outlet->widget()), 0);
}

TEST_F(GtkScreenResourcesTest, AnotherStoryboardOrSceneGivesNothing) {
    EXPECT_EQ(resources->storyboard("OtherStoryboard"), nullptr);
    auto storyboard = resources->storyboard("MainStoryboard");
    auto c = controller();
    EXPECT_EQ(storyboard->instantiateScene("NoSuchScene", c), nullptr);
    EXPECT_TRUE(c->calls.empty()) << "no controller is awoken for a missing scene";
    EXPECT_EQ(storyboard->instantiateScene("WebViewController", nullptr), nullptr);
}

}  // namespace
}  // namespace tavrin::gtk
