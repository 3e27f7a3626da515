#pragma once

#include <tavrin/Error.hpp>
#include <tavrin/platform/Queue.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin {

/// A value that arrives later: fulfilled with a T or rejected with an Error,
/// once. Later settles change nothing. Continuations run on the queue their
/// caller names, also when the promise is already settled when they are added.
/// Copies share one state.
template <class T>
class Promise {
public:
    using Fulfill = std::function<void(T)>;
    using Reject = std::function<void(Error)>;
    using Body = std::function<void(Fulfill fulfill, Reject reject)>;

    /// A pending promise settled from outside with fulfill() or reject().
    Promise() : state_(std::make_shared<State>()) {}

    /// Runs `body` asynchronously on `queue`; the body settles the promise
    /// through the two functions it is given (from any thread, at any time).
    /// An exception escaping the body rejects the promise.
    Promise(const std::shared_ptr<platform::Queue>& queue, Body body) : Promise() {
        auto state = state_;
        queue->async([state, body = std::move(body)] {
            Promise self(state);
            try {
                body([self](T value) { self.fulfill(std::move(value)); },
                     [self](Error error) { self.reject(std::move(error)); });
            } catch (const Error& error) {
                self.reject(error);
            } catch (const std::exception& e) {
                self.reject(Error("TavrinVerify.Promise", -1, std::string(e.what())));
            } catch (...) {
                self.reject(Error("TavrinVerify.Promise", -1, std::string("unknown exception")));
            }
        });
    }

    /// Settles with `value` unless already settled; returns whether it did.
    bool fulfill(T value) const { return settle(Outcome(std::in_place_index<1>, std::move(value))); }
    /// Settles with `error` unless already settled; returns whether it did.
    bool reject(Error error) const { return settle(Outcome(std::in_place_index<2>, std::move(error))); }

    /// Runs `onValue` on `queue` once the promise is fulfilled.
    const Promise& then(std::shared_ptr<platform::Queue> queue, std::function<void(const T&)> onValue) const {
        addWaiter(Waiter{std::move(queue), std::move(onValue), nullptr});
        return *this;
    }

    /// Runs `onError` on `queue` once the promise is rejected.
    const Promise& catchError(std::shared_ptr<platform::Queue> queue,
                              std::function<void(const Error&)> onError) const {
        addWaiter(Waiter{std::move(queue), nullptr, std::move(onError)});
        return *this;
    }

    bool isPending() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.index() == 0;
    }
    std::optional<T> value() const {
        std::lock_guard lock(state_->mutex);
        if (state_->outcome.index() == 1) return std::get<1>(state_->outcome);
        return std::nullopt;
    }
    std::optional<Error> error() const {
        std::lock_guard lock(state_->mutex);
        if (state_->outcome.index() == 2) return std::get<2>(state_->outcome);
        return std::nullopt;
    }

private:
    using Outcome = std::variant<std::monostate, T, Error>;
    struct Waiter {
        std::shared_ptr<platform::Queue> queue;
        std::function<void(const T&)> onValue;
        std::function<void(const Error&)> onError;
    };
    struct State {
        std::mutex mutex;
        Outcome outcome;
        std::vector<Waiter> waiters;
    };

    explicit Promise(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool settle(Outcome outcome) const {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome.index() != 0) return false;
            state_->outcome = std::move(outcome);
            waiters.swap(state_->waiters);
        }
        for (auto& waiter : waiters) deliver(std::move(waiter));
        return true;
    }

    void addWaiter(Waiter waiter) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->outcome.index() == 0) {
                state_->waiters.push_back(std::move(waiter));
                return;
            }
        }
        deliver(std::move(waiter));
    }

    // Only called once the outcome is fixed, so reading it without the lock in
    // the queued task is safe.
    void deliver(Waiter waiter) const {
        auto state = state_;
        auto queue = waiter.queue;
        queue->async([state, waiter = std::move(waiter)] {
            if (state->outcome.index() == 1 && waiter.onValue) waiter.onValue(std::get<1>(state->outcome));
            if (state->outcome.index() == 2 && waiter.onError) waiter.onError(std::get<2>(state->outcome));
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace tavrin
