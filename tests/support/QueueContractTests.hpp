/*
 * Defines a typed gtest suite that every platform::Queue must pass, run through a Driver that the
 * instantiating test file supplies. Each test gets a fresh fixture holding one Driver and an order
 * vector. Each test posts tasks and timers that append names to that vector or record what they
 * see. It then moves the queue forward with drain, pass or runUntil, and checks order, timing,
 * threads and logging. Tasks capture test locals by reference, so each test drives the queue until
 * its tasks have run before those locals go out of scope.
 */
#pragma once

// What every main queue promises, as one set of type-parameterised tests. A
// test file instantiates them with a driver for its queue:
//
//   struct Driver {
//       std::shared_ptr<platform::Queue> queue;
//       void drain();                                   // runs what is due now, never waits
//       bool runUntil(const std::function<bool()>&);    // runs tasks until done() holds (waits)
//       void pass(std::chrono::nanoseconds);            // lets time pass on the queue's clock, running what falls due
//       std::chrono::steady_clock::time_point now();    // the queue's clock
//   };
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(RunLoop, QueueContractTest, ::testing::Types<RunLoopDriver>);

#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

template <typename Driver>
class QueueContractTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test starts with its own driver.
    Driver driver;
    // The driver keeps ownership of the queue through its shared_ptr, so this reference lives as
    // long as the fixture does.
    platform::Queue& queue() { return *driver.queue; }
    // Task lambdas append names here in the order the queue runs them.
    std::vector<std::string> order;
};

TYPED_TEST_SUITE_P(QueueContractTest);

TYPED_TEST_P(QueueContractTest, AsyncNeverRunsInlineAndKeepsPostingOrder) {
    auto& q = this->queue();
    auto& order = this->order;
    // Starts true so the check fails unless the outer task actually runs and finds that its inner
    // task has not run yet.
    bool ranInline = true;
    q.async([&] {
        order.push_back("outer");
        q.async([&] { order.push_back("inner"); });
        // If async ran the inner task inline, "inner" would already be the last name when this
        // line runs.
        ranInline = order.back() == "inner";
    });
    q.async([&] { order.push_back("second"); });
    // Zero and negative delays are both due at once, so drain must run them too, which makes five
    // entries in all.
    q.asyncAfter(std::chrono::nanoseconds::zero(), [&] { order.push_back("zero delay"); });
    q.asyncAfter(-std::chrono::seconds(5), [&] { order.push_back("past delay"); });
    EXPECT_TRUE(order.empty()) << "posting never runs a task, also on the queue's own thread";
    this->driver.drain();
    EXPECT_FALSE(ranInline);
    ASSERT_EQ(order.size(), 5u);
    // Tasks in posting order; a task posted by a task after those already waiting.
    std::vector<std::string> tasks;
    // The two timer names contain "delay" and are skipped, since where timers fall among plain
    // tasks is left open.
    for (const auto& name : order)
        if (name.find("delay") == std::string::npos) tasks.push_back(name);
    EXPECT_EQ(tasks, (std::vector<std::string>{"outer", "second", "inner"}));
}

TYPED_TEST_P(QueueContractTest, TimersNeverFireEarlyAndFireInDueOrderThenPostingOrder) {
    using namespace std::chrono_literals;
    auto& q = this->queue();
    // Taken before any timer is posted, so each measured gap can only be longer than the real
    // wait.
    const auto start = this->driver.now();
    // now() is the clock the timers count by: by it too, none fires early.
    const auto queueStart = q.now();
    std::map<std::string, std::chrono::nanoseconds> delays = {
        {"c", 90ms}, {"a1", 30ms}, {"b", 60ms}, {"a2", 30ms}};
    std::map<std::string, std::chrono::steady_clock::time_point> firedAt, queueFiredAt;
    // The posting order c, a1, b, a2 differs from the due order, so a queue that fired in posting
    // order would record c first.
    for (const auto* name : {"c", "a1", "b", "a2"}) {
        q.asyncAfter(delays[name], [this, &q, &firedAt, &queueFiredAt, name = std::string(name)] {
            this->order.push_back(name);
            firedAt[name] = this->driver.now();
            queueFiredAt[name] = q.now();
        });
    }
    // After 100ms every delay (90ms at most) has passed, so runUntil only waits for the four tasks
    // to run.
    this->driver.pass(100ms);
    ASSERT_TRUE(this->driver.runUntil([&] { return this->order.size() == 4; }));
    EXPECT_EQ(this->order, (std::vector<std::string>{"a1", "a2", "b", "c"}));
    // Example: b must show at least 60ms between start and the moment it ran.
    for (const auto& [name, at] : firedAt) EXPECT_GE(at - start, delays[name]) << name << " fired early";
    for (const auto& [name, at] : queueFiredAt)
        EXPECT_GE(at - queueStart, delays[name]) << name << " fired early by the queue's own clock";
}

TYPED_TEST_P(QueueContractTest, IsCurrentInsideItsTasksAndNeverOnAnotherThread) {
    auto& q = this->queue();
    // Optional, so a task that never ran reads as nullopt rather than false.
    std::optional<bool> inside, insideTimer;
    q.async([&] { inside = q.isCurrent(); });
    q.asyncAfter(std::chrono::milliseconds(1), [&] { insideTimer = q.isCurrent(); });
    this->driver.pass(std::chrono::milliseconds(2));
    ASSERT_TRUE(this->driver.runUntil([&] { return insideTimer.has_value(); }));
    EXPECT_EQ(inside, true);
    EXPECT_EQ(insideTimer, true);

    // Starts true so the check fails unless the other thread actually stores false; it is atomic
    // because that thread writes it.
    std::atomic<bool> onThread{true};
    std::thread([&] { onThread = q.isCurrent(); }).join();
    EXPECT_FALSE(onThread);
}

TYPED_TEST_P(QueueContractTest, TasksPostedFromOtherThreadsRunOnTheQueueThreadInTheirOrder) {
    constexpr int kThreads = 4, kPerThread = 50;
    auto& q = this->queue();
    std::atomic<int> ran{0};
    std::atomic<bool> allOnQueue{true};
    // lastSeen[t] is the index of the last task from thread t that ran; it is touched only inside
    // tasks.
    std::vector<int> lastSeen(kThreads, -1);
    bool inOrder = true;
    // The test thread counts as the queue's thread because the driver runs tasks here.
    const auto queueThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            // Four posters with 50 tasks each make 200 tasks in all.
            for (int i = 0; i < kPerThread; ++i)
                q.async([&, t, i] {
                    if (std::this_thread::get_id() != queueThread || !q.isCurrent()) allOnQueue = false;
                    // Task i of thread t must follow task i-1 of the same thread; tasks from
                    // different threads may interleave.
                    if (lastSeen[t] != i - 1) inOrder = false;
                    lastSeen[t] = i;
                    ++ran;
                });
        });
    // Starts while the posters may still be posting, so tasks arrive while the queue is running.
    EXPECT_TRUE(this->driver.runUntil([&] { return ran == kThreads * kPerThread; }));
    for (auto& p : posters) p.join();
    // After the joins, a final drain runs anything posted late; ran must still be exactly 200, so
    // no task ran twice.
    this->driver.drain();
    EXPECT_EQ(ran, kThreads * kPerThread);
    EXPECT_TRUE(allOnQueue);
    EXPECT_TRUE(inOrder) << "each thread's tasks run in the order it posted them";
}

TYPED_TEST_P(QueueContractTest, AThrowingTaskIsReportedUnderTheQueueLabelAndTheQueueGoesOn) {
    auto& q = this->queue();
    LogCapture log;
    q.async([] { throw std::runtime_error("boom"); });
    // An int is not a std::exception, so its expected log line has no message suffix, while the
    // runtime_error adds ": boom".
    q.asyncAfter(std::chrono::milliseconds(1), [] { throw 42; });
    q.async([&] { this->order.push_back("after"); });
    q.asyncAfter(std::chrono::milliseconds(2), [&] { this->order.push_back("timer after"); });
    // 3ms covers both timers, which are due at 1ms and 2ms.
    this->driver.pass(std::chrono::milliseconds(3));
    ASSERT_TRUE(this->driver.runUntil([&] { return this->order.size() == 2; }));
    // Tasks and timers are separate orders: compare without their interleaving.
    std::sort(this->order.begin(), this->order.end());
    EXPECT_EQ(this->order, (std::vector<std::string>{"after", "timer after"}));
    auto lines = log.lines();
    // Sorted because the throwing task and the throwing timer may log in either order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Uncaught exception in a task on queue " + q.label(),
                                               "Uncaught exception in a task on queue " + q.label() + ": boom"}));
}

TYPED_TEST_P(QueueContractTest, ATaskWhoseCapturesPostWhenReleasedDoesNotDeadlock) {
    // An object released with its last task posts a goodbye (as a service
    // that tells the main queue it is gone would).
    struct PostsOnRelease {
        platform::Queue& queue;
        std::vector<std::string>& order;
        std::string name;
        // Runs when the last holder is released, which happens when the queue lets go of a
        // finished task; posting from inside that release must not deadlock the queue.
        ~PostsOnRelease() {
            // Copies the vector reference and the name, because this object is being destroyed
            // while the new task is queued.
            queue.async([&order = order, name = name] { order.push_back(name + " released"); });
        }
    };
    auto& q = this->queue();
    // The bodies are empty: each holder's only effect comes from its destructor.
    q.async([holder = std::make_shared<PostsOnRelease>(q, this->order, "task")] {});
    q.asyncAfter(std::chrono::milliseconds(1), [holder = std::make_shared<PostsOnRelease>(q, this->order, "timer")] {});
    this->driver.pass(std::chrono::milliseconds(2));
    // Waits for both goodbye tasks, which were themselves posted during a release.
    ASSERT_TRUE(this->driver.runUntil([&] { return this->order.size() == 2; }));
    std::sort(this->order.begin(), this->order.end());
    EXPECT_EQ(this->order, (std::vector<std::string>{"task released", "timer released"}));
}

// Every TYPED_TEST_P above must be listed here, or gtest reports the suite as incomplete.
REGISTER_TYPED_TEST_SUITE_P(QueueContractTest, AsyncNeverRunsInlineAndKeepsPostingOrder,
                            TimersNeverFireEarlyAndFireInDueOrderThenPostingOrder,
                            IsCurrentInsideItsTasksAndNeverOnAnotherThread,
                            TasksPostedFromOtherThreadsRunOnTheQueueThreadInTheirOrder,
                            AThrowingTaskIsReportedUnderTheQueueLabelAndTheQueueGoesOn,
                            ATaskWhoseCapturesPostWhenReleasedDoesNotDeadlock);

}  // namespace tavrin::test
