#pragma once

#include <memory>

namespace tavrin {
namespace platform {
class Screen;
class Screens;
}  // namespace platform

/// What a screen of the host's is looked for.
enum class ScreenUse {
    /// The SDK's own screens: the first scene's first window's root, followed
    /// up its presentations. Without a window scene, or with a window without
    /// a root, the key window's root as it is; nothing when the first window
    /// scene has no windows.
    present,
    /// The face-verification vendor's screen: the key window of the first
    /// foreground-active window scene (no other scene is looked at), its root
    /// followed up its presentations.
    presentFaceVerification,
    /// The close path: the first scene's first window's root, whose dismissal
    /// ends every presentation on it. Nothing without one.
    dismiss,
};

/// The screen of the host's UI to present on, or dismiss from, for `use`;
/// nothing when the UI has none (or there is no UI). Main thread only.
std::shared_ptr<platform::Screen> screenFor(const platform::Screens* screens, ScreenUse use);

}  // namespace tavrin
