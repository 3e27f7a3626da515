/*
 * Checks screenFor, which picks a screen to present from or to dismiss for a given use, against
 * simulated scenes and windows. The fixture builds titled screens and reads back the title of
 * whatever screenFor returns, with an empty title meaning none was found. The cases show that
 * without a UI nothing is found, and that the first window scene's root presents from its top and
 * dismisses itself. They also show that otherwise plain presenting falls back to the key window's
 * root without following it, and that dismissing then finds nothing.
 */
#include "helper/ScreenFor.hpp"

#include "platform/sim/SimScreens.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using State = platform::Scene::ActivationState;

class ScreenForTest : public test::SimDeviceTest {
protected:
    // The screen gets no parent; its title is the only thing the checks read.
    std::shared_ptr<platform::Screen> screen(const char* title) {
        auto made = app.makeScreen(nullptr);
        made->setTitle(title);
        return made;
    }
    std::string titleFor(ScreenUse use) {
        auto found = screenFor(&app, use);
        return found ? found->title() : "";
    }

    sim::SimScreens app{device.mainLoop};
};

TEST_F(ScreenForTest, NoUiNoScreen) {
    for (auto use : {ScreenUse::present, ScreenUse::presentFaceVerification, ScreenUse::dismiss}) {
        EXPECT_EQ(screenFor(nullptr, use), nullptr);
        EXPECT_EQ(screenFor(&app, use), nullptr);
    }
}

TEST_F(ScreenForTest, TheFirstWindowsRootPresentsFromItsTopAndDismissesFromItself) {
    auto window = app.addWindow(app.addWindowScene());
    auto root = screen("root");
    window->setRootScreen(root);
    window->makeKey();
    root->present(screen("over"), false);
    EXPECT_EQ(titleFor(ScreenUse::present), "over");
    EXPECT_EQ(titleFor(ScreenUse::dismiss), "root");
}

// A plain scene ahead of the window scene sends ordinary presenting to the key window's root,
// while face verification still follows presented screens to the top.
TEST_F(ScreenForTest, WithoutAWindowSceneFirstOnlyPresentingFallsBackToTheKeyWindowsRoot) {
    app.addPlainScene(State::foregroundActive);
    auto window = app.addWindow(app.addWindowScene(State::foregroundActive));
    auto root = screen("key root");
    window->setRootScreen(root);
    window->makeKey();
    root->present(screen("over"), false);
    EXPECT_EQ(titleFor(ScreenUse::present), "key root") << "the key window's root, not followed";
    EXPECT_EQ(titleFor(ScreenUse::dismiss), "");
    EXPECT_EQ(titleFor(ScreenUse::presentFaceVerification), "over");
}

// The first window scene's window has no root, so the key window in the second scene supplies the
// root.
TEST_F(ScreenForTest, AFirstWindowWithoutARootPresentsOnTheKeyWindowsRootAndDismissesNothing) {
    auto first = app.addWindowScene();
    auto second = app.addWindowScene();
    app.addWindow(first);
    auto key = app.addWindow(second);
    key->setRootScreen(screen("key root"));
    key->makeKey();
    EXPECT_EQ(titleFor(ScreenUse::present), "key root");
    EXPECT_EQ(titleFor(ScreenUse::dismiss), "");
}

}  // namespace
}  // namespace tavrin
