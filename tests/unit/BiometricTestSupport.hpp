#pragma once

// A simulated device with a scriptable device-owner prompt, and the answer of
// one operation taken with the recorder of support/Answers.hpp.

#include "platform/sim/SimLocalAuthentication.hpp"
#include "support/Answers.hpp"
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
