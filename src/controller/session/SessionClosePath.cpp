#include "controller/session/SessionClosePath.hpp"

#include "helper/HostCall.hpp"
#include "helper/ScreenFor.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Screens.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin {
namespace {

// Takes `screen` off the navigation stack it was pushed onto, with whatever
// was pushed above it. The stack's root stays: a stack is never emptied.
void popFromNavigationStack(const std::shared_ptr<platform::Screen>& screen) {
    auto stack = screen ? screen->navigationController() : nullptr;
    if (!stack || stack.get() == screen.get()) return;
    auto screens = stack->viewControllers();
    auto at = std::find(screens.begin(), screens.end(), screen);
    if (at == screens.end() || at == screens.begin()) return;
    for (auto count = screens.end() - at; count > 0; --count) stack->popViewController(true);
}

/// Whether `screen` still shows by itself: presented (not as a child of a
/// stack or a container), or filling a window of its own.
bool stillShowsAlone(const platform::Platform& platform, const std::shared_ptr<platform::Screen>& screen) {
    if (screen->parentScreen()) return false;
    if (screen->presentingScreen()) return true;
    if (!platform.screens) return false;
    for (const auto& window : platform.screens->windows())
        if (window && window->rootScreen() == screen) return true;
    return false;
}

}  // namespace

SessionClosePath::SessionClosePath(std::shared_ptr<const platform::Platform> platform)
    : platform_(std::move(platform)) {}

void SessionClosePath::tellHostError(const std::shared_ptr<TavrinVerifyService>& host, std::string_view error) {
    hostCall::error(host.get(), std::string(error));
}

void SessionClosePath::tellHostClosed(const std::shared_ptr<TavrinVerifyService>& host, CloseReason reason) {
    hostCall::closed(host.get(), std::string(errorName(reason)));
}

void SessionClosePath::close(CloseReason reason, const std::shared_ptr<TavrinVerifyService>& host,
                             const std::shared_ptr<platform::WebView>& webView,
                             const std::shared_ptr<platform::Screen>& sessionScreen) const {
    tellHostClosed(host, reason);
    if (webView) webView->stopLoading();

    auto root = screenFor(platform_->screens.get(), ScreenUse::dismiss);
    if (root)
        root->dismiss(true);
    else if (sessionScreen)
        sessionScreen->dismiss(true);
    // A desktop app has more than one window: the session may fill a window
    // of its own, or stand over a window that is not the first. The root's
    // dismissal leaves it showing, stopped; it goes by itself.
    if (sessionScreen && sessionScreen != root && stillShowsAlone(*platform_, sessionScreen))
        sessionScreen->dismiss(true);
    // Dismissing the root's presentations leaves a stack that is itself the
    // root (or inside it) showing the stopped session; take it off.
    popFromNavigationStack(sessionScreen);
}

WebSocketService::ClosePath SessionClosePath::withoutView(std::shared_ptr<const platform::Platform> platform,
                                                          std::weak_ptr<platform::Screen> sessionScreen) {
    return [platform = std::move(platform), sessionScreen = std::move(sessionScreen)](
               CloseReason reason, const std::shared_ptr<TavrinVerifyService>& host) {
        if (!platform) {
            tellHostClosed(host, reason);
            return;
        }
        SessionClosePath(platform).close(reason, host, nullptr, sessionScreen.lock());
    };
}

}  // namespace tavrin
