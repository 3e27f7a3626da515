/*
 * Implements the subject behind the return stream and the singleton's repeat check. sink registers
 * a shared Subscriber and returns a Cancellable holding weak pointers. send snapshots the live
 * subscribers under the lock and then filters and delivers outside it. sendData records a text
 * only once some subscriber took it, and forget clears that record.
 */
#include "service/CustomSchemeSingleton.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>

namespace tavrin {

Cancellable PassthroughSubject::sink(Receiver receiver, bool firstOnly, Filter accepts) {
    auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(receiver), firstOnly, std::move(accepts)});
    {
        std::lock_guard lock(state_->mutex);
        state_->subscribers.push_back(subscriber);
    }
    // Holding only weak pointers means the Cancellable keeps nothing alive, and cancelling after
    // either side is gone does nothing. Setting done makes a send that already copied this
    // subscriber skip it.
    return Cancellable([weakState = std::weak_ptr<State>(state_), weakSubscriber = std::weak_ptr(subscriber)] {
        auto state = weakState.lock();
        auto subscriber = weakSubscriber.lock();
        if (!state || !subscriber) return;
        std::lock_guard lock(state->mutex);
        subscriber->done = true;
        std::erase(state->subscribers, subscriber);
    });
}

bool PassthroughSubject::send(const std::string& value) {
    std::vector<std::shared_ptr<Subscriber>> candidates;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& subscriber : state_->subscribers)
            if (!subscriber->done) candidates.push_back(subscriber);
    }
    // Filters and receivers run outside the lock: they may subscribe, cancel
    // or send again.
    bool taken = false;
    for (const auto& subscriber : candidates) {
        if (subscriber->accepts && !subscriber->accepts(value)) continue;
        {
            std::lock_guard lock(state_->mutex);
            if (subscriber->done) continue;  // cancelled, or a first-only one a nested send took
            // A first-only subscriber is retired under the lock before its receiver runs, so a
            // nested or concurrent send cannot deliver to it twice.
            if (subscriber->firstOnly) {
                subscriber->done = true;
                std::erase(state_->subscribers, subscriber);
            }
        }
        taken = true;
        subscriber->receiver(value);
    }
    return taken;
}

CustomSchemeSingleton& CustomSchemeSingleton::shared() {
    // As a function-local static, the instance is built once, on first use, with thread-safe
    // initialisation.
    static CustomSchemeSingleton instance;
    return instance;
}

std::optional<std::string> CustomSchemeSingleton::lastSentData() const {
    std::lock_guard lock(mutex_);
    return lastSentData_;
}

void CustomSchemeSingleton::sendData(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (lastSentData_ == text) return;
    }
    if (!streamFutureSubject_.send(text)) {
        log("Return link ignored: no session is waiting for it from a hand-off");
        return;
    }
    // An untaken text leaves the previous record as it was.
    std::lock_guard lock(mutex_);
    lastSentData_ = text;
}

void CustomSchemeSingleton::forget(std::initializer_list<std::string> texts) {
    std::lock_guard lock(mutex_);
    if (!lastSentData_) return;
    for (const auto& text : texts)
        if (*lastSentData_ == text) {
            lastSentData_.reset();
            return;
        }
}

}  // namespace tavrin
