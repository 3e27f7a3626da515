#pragma once

// A simulated device with a scriptable device-owner prompt, and a recorder
// for completions that may arrive on another thread.

#include "platform/sim/SimLocalAuthentication.hpp"
#include "support/TestSupport.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

class BiometricDeviceTest : public SimDeviceTest {
protected:
    BiometricDeviceTest() : auth(device.localAuthentication) {}

    /// Runs `body` as a task of the main queue, as the bridge does.
    void onMain(const std::function<void()>& body) {
        device.mainLoop->async(body);
        device.mainLoop->runUntilIdle();
    }

    /// Returns once every reply queued so far has run (the queue is serial).
    void drainReplies() {
        std::mutex mutex;
        std::condition_variable done;
        bool ran = false;
        auth->replyQueue()->async([&] {
            std::lock_guard lock(mutex);
            ran = true;
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait_for(lock, std::chrono::seconds(30), [&] { return ran; });
    }

    /// Calls `operation` with a recording completion from the main queue,
    /// waits for its answer and checks that it was the only one. Leaves
    /// replies unheld.
    template <class T, class Operation>
    typename Answers<T>::Answer answerOf(Operation operation) {
        Answers<T> answers;
        auto completion = answers.completion(device.mainLoop, auth->replyQueue());
        // Replies wait until the call has returned, so "before return" says
        // what the code did, not how threads happened to run.
        auth->holdReplies(true);
        onMain([&] {
            operation(completion);
            answers.returned();
        });
        auth->holdReplies(false);
        auth->releaseReplies();
        auto answer = answers.first();
        drainReplies();
        EXPECT_EQ(answers.count(), 1u) << "answered more than once";
        return answer;
    }

    std::shared_ptr<sim::SimLocalAuthentication> auth;
};

}  // namespace tavrin::test
