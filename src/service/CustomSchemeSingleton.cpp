#include "service/CustomSchemeSingleton.hpp"

#include <algorithm>

namespace tavrin {

Cancellable PassthroughSubject::sink(Receiver receiver, bool firstOnly) {
    auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(receiver), firstOnly});
    {
        std::lock_guard lock(state_->mutex);
        state_->subscribers.push_back(subscriber);
    }
    return Cancellable([weakState = std::weak_ptr<State>(state_), weakSubscriber = std::weak_ptr(subscriber)] {
        auto state = weakState.lock();
        auto subscriber = weakSubscriber.lock();
        if (!state || !subscriber) return;
        std::lock_guard lock(state->mutex);
        subscriber->done = true;
        std::erase(state->subscribers, subscriber);
    });
}

void PassthroughSubject::send(const std::string& value) {
    std::vector<std::shared_ptr<Subscriber>> receivers;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& subscriber : state_->subscribers) {
            if (subscriber->done) continue;
            if (subscriber->firstOnly) subscriber->done = true;
            receivers.push_back(subscriber);
        }
        std::erase_if(state_->subscribers, [](const auto& s) { return s->done; });
    }
    // Outside the lock: a receiver may subscribe, cancel or send again.
    for (const auto& subscriber : receivers) subscriber->receiver(value);
}

CustomSchemeSingleton& CustomSchemeSingleton::shared() {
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
        lastSentData_ = text;
    }
    streamFutureSubject_.send(text);
}

}  // namespace tavrin
