#pragma once

#include "enums/CloseReason.hpp"
#include "realtime/WebSocketService.hpp"

#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/Screen.hpp>
#include <tavrin/platform/WebView.hpp>

#include <memory>
#include <string_view>

namespace tavrin {

/// The SDK's one close path, in its order: the host hears the reason, the
/// web view stops loading, the root screen of the first window of the first
/// connected scene dismisses what it presents (the session screen itself
/// when there is no such root), a session screen that still shows alone
/// (over another window of a desktop app, or in a window of its own) is
/// dismissed itself, and the session screen leaves a navigation stack it was
/// pushed onto. Main thread.
class SessionClosePath {
public:
    explicit SessionClosePath(std::shared_ptr<const platform::Platform> platform);

    /// Runs the close path for `sessionScreen` (none for an object without a
    /// screen) and its `webView` (none when there is nothing to stop).
    void close(CloseReason reason, const std::shared_ptr<TavrinVerifyService>& host,
               const std::shared_ptr<platform::WebView>& webView,
               const std::shared_ptr<platform::Screen>& sessionScreen) const;

    /// The close path run by an object without a web view or a screen of its
    /// own (the realtime channel's reset): it tells the host and asks the
    /// root screen to dismiss what it presents. A session screen given here
    /// (held weakly) is also dismissed when it still shows alone, and taken
    /// off a navigation stack it was pushed onto. Without a platform only the
    /// host is told.
    static WebSocketService::ClosePath withoutView(std::shared_ptr<const platform::Platform> platform,
                                                   std::weak_ptr<platform::Screen> sessionScreen = {});

    /// Calls the host's `onErrorWithError` / `onClosedWithReason` when there is
    /// a host. Host code runs under the page's and the engine's callbacks: what
    /// it throws is logged and goes no further.
    static void tellHostError(const std::shared_ptr<TavrinVerifyService>& host, std::string_view error);
    static void tellHostClosed(const std::shared_ptr<TavrinVerifyService>& host, CloseReason reason);

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
