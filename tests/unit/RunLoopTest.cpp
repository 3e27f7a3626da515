// The run loop's own behaviour; what every main queue promises is in
// support/QueueContractTests.hpp, run here on a run loop with a manual clock.

#include "support/QueueContractTests.hpp"

#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

// Named outside the anonymous namespace: CTest shows it in the test names.
struct RunLoopDriver {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> queue = std::make_shared<RunLoop>(clock);
    void drain() { queue->runUntilIdle(); }
    bool runUntil(const std::function<bool()>& done) { return queue->runUntil(done); }
    void pass(std::chrono::nanoseconds by) { queue->advance(by); }
    std::chrono::steady_clock::time_point now() const { return clock->now(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(RunLoop, QueueContractTest, ::testing::Types<RunLoopDriver>);

}  // namespace tavrin::test

namespace tavrin {
namespace {

using namespace std::chrono_literals;

class RunLoopTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RunLoop loop{clock};
    std::vector<std::string> order;
};

TEST_F(RunLoopTest, TimersFireInDueOrderThenPostingOrderAtTheirOwnTime) {
    std::vector<Clock::TimePoint> firedAt;
    const auto start = clock->now();
    const auto record = [&](std::string name) {
        return [&, name] {
            order.push_back(name);
            firedAt.push_back(clock->now());
        };
    };
    loop.asyncAfter(3s, record("c"));
    loop.asyncAfter(1s, record("a1"));
    loop.asyncAfter(2s, record("b"));
    loop.asyncAfter(1s, record("a2"));
    loop.asyncAfter(-5s, record("negative"));  // a past delay is due at once

    loop.advance(0s);
    EXPECT_EQ(order, (std::vector<std::string>{"negative"}));
    loop.advance(1999ms);
    EXPECT_EQ(order, (std::vector<std::string>{"negative", "a1", "a2"}));
    loop.advance(5s);
    EXPECT_EQ(order, (std::vector<std::string>{"negative", "a1", "a2", "b", "c"}));
    EXPECT_EQ(firedAt, (std::vector<Clock::TimePoint>{start, start + 1s, start + 1s, start + 2s, start + 3s}));
    EXPECT_EQ(clock->now(), start + 6999ms);
}

TEST_F(RunLoopTest, TimersPostedByTimersDuringAdvanceFireWithinTheSameAdvance) {
    // A retry chain: each step schedules the next one second later.
    std::function<void(int)> step = [&](int n) {
        order.push_back("step" + std::to_string(n) + "@" +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                           clock->now().time_since_epoch())
                                           .count()));
        if (n < 5) loop.asyncAfter(1s, [&, n] { step(n + 1); });
    };
    loop.asyncAfter(1s, [&] { step(1); });
    loop.advance(3s);
    EXPECT_EQ(order, (std::vector<std::string>{"step1@1", "step2@2", "step3@3"}));
    loop.advance(10s);
    EXPECT_EQ(order.size(), 5u);
    EXPECT_EQ(order.back(), "step5@5");
}

TEST_F(RunLoopTest, IsCurrentOnItsOwnThreadAndInsideItsOwnTasks) {
    // The thread that made the loop (the one that drives it) is current
    // between tasks too; no other thread is.
    EXPECT_TRUE(loop.isCurrent());
    std::atomic<bool> onThread{true};
    std::thread([&] { onThread = loop.isCurrent(); }).join();
    EXPECT_FALSE(onThread);

    // A loop made on another thread is current here only inside its own tasks.
    std::unique_ptr<RunLoop> other;
    std::thread([&] { other = std::make_unique<RunLoop>(clock); }).join();
    EXPECT_FALSE(other->isCurrent());
    std::optional<bool> inside, nested;
    other->async([&] { inside = other->isCurrent(); });
    other->runUntilIdle();
    EXPECT_EQ(inside, true);
    EXPECT_FALSE(other->isCurrent());
    // A task of one loop that drives another keeps both current while nested.
    std::unique_ptr<RunLoop> third;
    std::thread([&] { third = std::make_unique<RunLoop>(clock); }).join();
    third->async([&] { nested = other->isCurrent() && third->isCurrent(); });
    other->async([&] { third->runUntilIdle(); });
    other->runUntilIdle();
    EXPECT_EQ(nested, true);
}

TEST_F(RunLoopTest, RunReturnsAfterStopFromAnotherThread) {
    RunLoop realLoop;  // steady clock
    std::atomic<int> ran{0};
    realLoop.async([&] { ++ran; });
    realLoop.asyncAfter(1ms, [&] { ++ran; });
    std::thread stopper([&] {
        while (ran < 2) std::this_thread::yield();
        realLoop.stop();
    });
    realLoop.run();
    stopper.join();
    EXPECT_EQ(ran, 2);
}

TEST_F(RunLoopTest, AStopBeforeRunIsNotLost) {
    RunLoop realLoop;
    std::atomic<bool> ran{false};
    realLoop.async([&] { ran = true; });
    realLoop.stop();
    std::thread runner([&] { realLoop.run(); });  // must return without another stop()
    runner.join();
    // The request was used up: the next run() waits for its own stop().
    realLoop.async([&] { realLoop.stop(); });
    realLoop.run();
    EXPECT_TRUE(ran);
}

TEST_F(RunLoopTest, AdvanceNeedsAManualClock) {
    RunLoop realLoop;
    EXPECT_THROW(realLoop.advance(1s), std::logic_error);
}

}  // namespace
}  // namespace tavrin
