#include <tavrin/Log.hpp>
#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(RunLoopTest, AsyncNeverRunsInlineAndRunsInPostingOrder) {
    bool ranInline = true;
    loop.async([&] {
        order.push_back("outer");
        loop.async([&] { order.push_back("inner"); });
        ranInline = !order.empty() && order.back() == "inner";
    });
    loop.async([&] { order.push_back("second"); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(loop.runUntilIdle(), 3u);
    EXPECT_FALSE(ranInline);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "second", "inner"}));
}

TEST_F(RunLoopTest, ZeroDelayTimerIsNotRunBeforeAdvanceOrIdleRun) {
    bool fired = false;
    loop.asyncAfter(0s, [&] { fired = true; });
    EXPECT_FALSE(fired);
    loop.runUntilIdle();
    EXPECT_TRUE(fired);
}

TEST_F(RunLoopTest, IsCurrentOnlyInsideItsOwnTasks) {
    RunLoop other{clock};
    EXPECT_FALSE(loop.isCurrent());
    std::optional<bool> inside, otherInside, nested;
    loop.async([&] {
        inside = loop.isCurrent();
        otherInside = other.isCurrent();
    });
    // A task of one loop that drives another loop keeps both current while nested.
    other.async([&] { nested = loop.isCurrent() && other.isCurrent(); });
    loop.async([&] { other.runUntilIdle(); });
    loop.runUntilIdle();
    EXPECT_EQ(inside, true);
    EXPECT_EQ(otherInside, false);
    EXPECT_EQ(nested, true);
    EXPECT_FALSE(loop.isCurrent());

    std::atomic<bool> onThread{true};
    std::thread([&] { onThread = loop.isCurrent(); }).join();
    EXPECT_FALSE(onThread);
}

TEST_F(RunLoopTest, TasksPostedFromOtherThreadsRunOnTheLoopThread) {
    constexpr int kThreads = 4, kPerThread = 50;
    std::atomic<int> ran{0};
    std::atomic<bool> allOnLoop{true};
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
                loop.async([&] {
                    if (std::this_thread::get_id() != loopThread || !loop.isCurrent()) allOnLoop = false;
                    ++ran;
                });
        });
    EXPECT_TRUE(loop.runUntil([&] { return ran == kThreads * kPerThread; }));
    for (auto& p : posters) p.join();
    loop.runUntilIdle();
    EXPECT_EQ(ran, kThreads * kPerThread);
    EXPECT_TRUE(allOnLoop);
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

TEST_F(RunLoopTest, ATaskWhoseCapturesPostWhenReleasedDoesNotDeadlock) {
    // An object released with its last task posts a goodbye (as a service
    // that tells the main queue it is gone would).
    struct PostsOnRelease {
        RunLoop& loop;
        std::vector<std::string>& order;
        ~PostsOnRelease() {
            loop.async([&order = order] { order.push_back("released"); });
        }
    };
    auto holder = std::make_shared<PostsOnRelease>(loop, order);
    loop.async([holder = std::move(holder)] {});
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"released"}));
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

TEST_F(RunLoopTest, ATaskThatThrowsIsReportedAndTheLoopGoesOn) {
    std::vector<std::string> lines;
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    loop.async([] { throw std::runtime_error("boom"); });
    loop.asyncAfter(1s, [] { throw 42; });
    loop.async([&] { order.push_back("after"); });
    EXPECT_NO_THROW(loop.advance(2s));
    setLogSink(std::move(previous));
    EXPECT_EQ(order, (std::vector<std::string>{"after"}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("boom"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("main"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tavrin
