#pragma once

#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/Screen.hpp>

#include <functional>
#include <memory>

namespace tavrin {

/// The cancel-confirmation dialog of the session screen's close button.
class AlertDialogController {
public:
    AlertDialogController() = default;

    /// Presents "Cancel Transaction" / "Do you wish to cancel current
    /// transaction" on `screen`, animated, with "OK" (runs `completionHandler`
    /// when there is one) and "CANCEL" (nothing); either closes the dialog.
    /// Nothing shows when the platform has no screens or there is no screen.
    static void showAlert(const std::shared_ptr<platform::Screen>& screen, std::function<void()> completionHandler,
                          const std::shared_ptr<const platform::Platform>& platform = platform::current());
};

}  // namespace tavrin
