/*
 * Builds the cancel-confirmation alert and presents it animated on the given screen. OK owns the
 * moved completion handler and calls it only when it is non-empty. CANCEL carries no handler.
 */
#include "controller/AlertDialogController.hpp"

#include <tavrin/platform/Screens.hpp>

namespace tavrin {

void AlertDialogController::showAlert(const std::shared_ptr<platform::Screen>& screen,
                                      std::function<void()> completionHandler,
                                      const std::shared_ptr<const platform::Platform>& platform) {
    // A missing screen, platform or screens service shows nothing, so the completion handler never
    // runs.
    if (!screen || !platform || !platform->screens) return;
    auto alert = platform->screens->makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
    using Alert = platform::AlertController;
    alert->addAction({"OK", Alert::ActionStyle::defaultStyle, [completion = std::move(completionHandler)] {
                          if (completion) completion();
                      }});
    alert->addAction({"CANCEL", Alert::ActionStyle::defaultStyle, {}});
    screen->present(alert, true);
}

}  // namespace tavrin
