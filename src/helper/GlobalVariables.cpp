/*
 * Holds the process-wide FCM token behind a mutex; reads return a copy, so no reader sees a write
 * in progress.
 */
#include "helper/GlobalVariables.hpp"

namespace tavrin {

GlobalVariables& GlobalVariables::shared() {
    static GlobalVariables instance;
    return instance;
}

std::string GlobalVariables::fcmToken() const {
    std::lock_guard lock(mutex_);
    return fcmToken_;
}

void GlobalVariables::setFcmToken(std::string token) {
    std::lock_guard lock(mutex_);
    fcmToken_ = std::move(token);
}

}  // namespace tavrin
