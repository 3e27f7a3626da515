/*
 * Finds the host screen to present on or dismiss from by walking the platform's scenes, windows
 * and presentation chains. The helpers pick a starting root, either the key window's root among
 * all windows or a window of the first connected scene. topmost climbs presentedScreen links to
 * the last one, and screenFor combines these per use.
 */
#include "helper/ScreenFor.hpp"

#include <tavrin/platform/Screens.hpp>

#include <optional>
#include <vector>

namespace tavrin {
namespace {

// Climbs until a screen presents nothing: a root presenting A, which presents B, gives B, and a
// null start gives null.
std::shared_ptr<platform::Screen> topmost(std::shared_ptr<platform::Screen> screen) {
    while (screen)
        if (auto presented = screen->presentedScreen())
            screen = std::move(presented);
        else
            break;
    return screen;
}

std::shared_ptr<platform::Screen> keyWindowRoot(const platform::Screens& screens) {
    for (const auto& window : screens.windows())
        if (window && window->isKeyWindow()) return window->rootScreen();
    return nullptr;
}

/// The windows of the first connected scene; nothing when it shows none.
std::optional<std::vector<std::shared_ptr<platform::Window>>> firstSceneWindows(const platform::Screens& screens) {
    auto scenes = screens.connectedScenes();
    // Only the first connected scene is looked at; when it is not a window scene the answer is
    // nothing, even if a later scene is one.
    auto windowScene = scenes.empty() ? nullptr : std::dynamic_pointer_cast<platform::WindowScene>(scenes.front());
    if (!windowScene) return std::nullopt;
    return windowScene->windows();
}

std::shared_ptr<platform::Screen> faceVerificationPresenter(const platform::Screens& screens) {
    using State = platform::Scene::ActivationState;
    for (const auto& scene : screens.connectedScenes()) {
        auto windowScene = std::dynamic_pointer_cast<platform::WindowScene>(scene);
        // The first window scene that is foreground active decides the answer; an earlier scene
        // that is not active is passed over.
        if (!windowScene || scene->activationState() != State::foregroundActive) continue;
        for (const auto& window : windowScene->windows())
            if (window && window->isKeyWindow()) return topmost(window->rootScreen());
        return nullptr;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<platform::Screen> screenFor(const platform::Screens* screens, ScreenUse use) {
    if (!screens) return nullptr;
    switch (use) {
    case ScreenUse::present: {
        auto windows = firstSceneWindows(*screens);
        // Here the key window's root is returned as it is, without climbing its presentations.
        if (!windows) return keyWindowRoot(*screens);
        if (windows->empty()) return nullptr;
        auto root = windows->front() ? windows->front()->rootScreen() : nullptr;
        return root ? topmost(std::move(root)) : keyWindowRoot(*screens);
    }
    case ScreenUse::presentFaceVerification:
        return faceVerificationPresenter(*screens);
    case ScreenUse::dismiss: {
        auto windows = firstSceneWindows(*screens);
        if (!windows || windows->empty() || !windows->front()) return nullptr;
        return windows->front()->rootScreen();
    }
    }
    // This is reached only for a value outside the three listed cases.
    return nullptr;
}

}  // namespace tavrin
