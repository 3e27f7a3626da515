#pragma once

// A recorder for completions that may arrive on another thread: each answer
// with the queue it came on and whether it came before the call returned.

#include <tavrin/platform/Queue.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavrin::test {

/// Collects the answers of one operation with where and when they came.
/// Completions hold the state, so a late answer after a failed test is safe.
template <class T>
class Answers {
public:
    struct Answer {
        T value;
        bool onMainQueue;
        bool onReplyQueue;
        bool beforeReturn;
    };

    /// A completion to hand to the operation. `main` and `reply` are the
    /// queues to tell apart; call returned() once the operation has returned.
    std::function<void(const T&)> completion(std::shared_ptr<platform::Queue> main,
                                             std::shared_ptr<platform::Queue> reply) {
        return [state = state_, main, reply](const T& value) {
            std::lock_guard lock(state->mutex);
            state->answers.push_back({value, main->isCurrent(), reply->isCurrent(), !state->returned});
            state->changed.notify_all();
        };
    }

    void returned() {
        std::lock_guard lock(state_->mutex);
        state_->returned = true;
    }

    /// Waits for the first answer (a generous bound only so a lost answer
    /// fails the test instead of hanging it).
    Answer first() {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, std::chrono::seconds(30), [this] { return !state_->answers.empty(); }))
            throw std::runtime_error("no answer came");
        return state_->answers.front();
    }

    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->answers.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Answer> answers;
        bool returned = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavrin::test
