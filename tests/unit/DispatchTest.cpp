#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Waits for background work; the limit only guards against a hang.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
}

TEST(Dispatch, SerialQueueRunsOneTaskAtATimeInPostingOrder) {
    Dispatch dispatch(4);
    auto serial = dispatch.makeSerial("NetworkMonitor");
    auto other = dispatch.makeSerial("other");
    EXPECT_EQ(serial->label(), "NetworkMonitor");

    constexpr int kTasks = 500;
    std::vector<int> order;  // only touched on the serial queue
    std::atomic<int> inFlight{0}, maxInFlight{0};
    std::atomic<bool> currentInside{true}, otherInside{false};
    for (int i = 0; i < kTasks; ++i)
        serial->async([&, i] {
            const int now = ++inFlight;
            int seen = maxInFlight;
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            if (!serial->isCurrent()) currentInside = false;
            if (other->isCurrent()) otherInside = true;
            order.push_back(i);
            --inFlight;
        });
    std::promise<void> drained;
    serial->async([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(20s), std::future_status::ready);

    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(maxInFlight, 1);
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(otherInside);
    EXPECT_FALSE(serial->isCurrent());
}

TEST(Dispatch, GlobalQueueRunsTasksSideBySide) {
    Dispatch dispatch(2);
    auto global = dispatch.global();
    // Each task waits for the other to start: only a concurrent queue finishes both.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i)
        global->async([&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            if (cv.wait_for(lock, 20s, [&] { return started == 2; })) ++finished;
        });
    EXPECT_TRUE(eventually([&] { return finished == 2; }));

    // Every caller gets the one global queue, so isCurrent() holds inside its tasks.
    std::promise<bool> current;
    dispatch.global()->async([&] { current.set_value(dispatch.global()->isCurrent()); });
    auto future = current.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_EQ(dispatch.global()->label(), "global");
}

TEST(Dispatch, DelayedTasksRunOnTheirQueue) {
    Dispatch dispatch(2);
    auto serial = dispatch.makeSerial("reply");
    std::promise<bool> ran;
    serial->asyncAfter(1ms, [&] { ran.set_value(serial->isCurrent()); });
    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(Dispatch, ShutdownWithPendingTimersReturnsAndDropsThem) {
    std::atomic<bool> timerRan{false}, lateRan{false};
    std::weak_ptr<int> captured;
    std::shared_ptr<platform::Queue> keptQueue;
    {
        Dispatch dispatch(2);
        keptQueue = dispatch.makeSerial("kept");
        auto payload = std::make_shared<int>(1);
        captured = payload;
        keptQueue->asyncAfter(1h, [&, payload] { timerRan = true; });
        dispatch.global()->asyncAfter(10min, [&] { timerRan = true; });
        payload.reset();
        dispatch.shutdown();  // must not wait for the hour
        // Posting to a stopped pool is harmless: the task is dropped.
        keptQueue->async([&] { lateRan = true; });
        keptQueue->asyncAfter(0s, [&] { lateRan = true; });
        dispatch.shutdown();  // a second call is harmless too
    }
    EXPECT_FALSE(timerRan);
    EXPECT_FALSE(lateRan);
    keptQueue.reset();
    // The dropped tasks let go of what they held once the pool is gone.
    EXPECT_TRUE(captured.expired());
}

TEST(Dispatch, ReleasedLastFromOneOfItsOwnTasks) {
    // A task that holds the platform bundle can outlive the host's own
    // references to it; the pool then ends from one of its own threads.
    for (int round = 0; round < 20; ++round) {
        auto dispatch = std::make_shared<Dispatch>(2);
        auto serial = dispatch->makeSerial("last");
        std::promise<void> hostDropped, taskDone;
        auto dropped = hostDropped.get_future().share();
        serial->async([dispatch, dropped, &taskDone]() mutable {
            dropped.wait();
            dispatch.reset();
            taskDone.set_value();
        });
        dispatch.reset();
        hostDropped.set_value();
        ASSERT_EQ(taskDone.get_future().wait_for(20s), std::future_status::ready);
        // The stopped pool drops what is posted later.
        bool ran = false;
        serial->async([&] { ran = true; });
        EXPECT_FALSE(ran);
    }
}

TEST(Dispatch, ATaskThatThrowsDoesNotStopThePool) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    auto previous = setLogSink([&](std::string_view line) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(line);
    });
    {
        Dispatch dispatch(1);
        auto serial = dispatch.makeSerial("fragile");
        serial->async([] { throw std::runtime_error("broken task"); });
        std::promise<void> after;
        serial->async([&] { after.set_value(); });
        EXPECT_EQ(after.get_future().wait_for(20s), std::future_status::ready);
    }
    setLogSink(std::move(previous));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("fragile"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("broken task"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tavrin
