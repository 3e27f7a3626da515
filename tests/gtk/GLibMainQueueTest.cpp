// The main queue on GLib's default main context: the queue contract every
// main queue keeps, and what only this queue does (current on the main thread
// outside its tasks, delays rounded up, its sources removed when it goes).

#include "GtkTestSupport.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "support/QueueContractTests.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace tavrin::test {

// Named outside the anonymous namespace: CTest shows it in the test names.
struct GLibDriver {
    std::shared_ptr<gtk::GLibMainQueue> queue = std::make_shared<gtk::GLibMainQueue>();
    void drain() { drainMainContext(); }
    bool runUntil(const std::function<bool()>& done) { return iterateUntil(done); }
    void pass(std::chrono::nanoseconds by) { iterateFor(by); }
    std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};
INSTANTIATE_TYPED_TEST_SUITE_P(GLib, QueueContractTest, ::testing::Types<GLibDriver>);

namespace {

using namespace std::chrono_literals;

class GLibMainQueueTest : public ::testing::Test {
protected:
    void TearDown() override { drainMainContext(); }
    std::unique_ptr<gtk::GLibMainQueue> queue = std::make_unique<gtk::GLibMainQueue>();
};

TEST_F(GLibMainQueueTest, TheMainThreadIsCurrentAlsoOutsideTheQueuesTasks) {
    // A GTK signal handler or a script message runs from GLib's own dispatch,
    // outside any task of the queue.
    struct Probe {
        gtk::GLibMainQueue* queue;
        std::optional<bool> seen;
    } probe{queue.get(), std::nullopt};
    g_idle_add_once([](gpointer data) {
        auto* p = static_cast<Probe*>(data);
        p->seen = p->queue->isCurrent();
    }, &probe);
    ASSERT_TRUE(iterateUntil([&] { return probe.seen.has_value(); }));
    EXPECT_EQ(probe.seen, true);
    EXPECT_TRUE(queue->isCurrent());

    std::optional<bool> onThread;
    std::thread([&] { onThread = queue->isCurrent(); }).join();
    EXPECT_EQ(onThread, false);
}

TEST_F(GLibMainQueueTest, DelaysAreRoundedUpToWholeMilliseconds) {
    struct Case {
        std::chrono::nanoseconds delay;
        std::chrono::nanoseconds atLeast;
    };
    const Case cases[] = {{1ns, 1ms}, {1500us, 2ms}, {3ms, 3ms}};
    for (const auto& c : cases) {
        const auto posted = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> fired;
        queue->asyncAfter(c.delay, [&] { fired = std::chrono::steady_clock::now(); });
        ASSERT_TRUE(iterateUntil([&] { return fired.has_value(); }));
        EXPECT_GE(*fired - posted, c.atLeast) << c.delay.count() << " ns";
    }
}

TEST_F(GLibMainQueueTest, ReleasingTheQueueRemovesWhatItStillHoldsAndReleasesItsTasks) {
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    queue->async([&, captured] { ran = true; });
    queue->asyncAfter(1ms, [&, captured] { ran = true; });
    EXPECT_EQ(captured.use_count(), 3);
    queue.reset();
    EXPECT_EQ(captured.use_count(), 1) << "the pending task and timer are released with the queue";
    iterateFor(20ms);
    EXPECT_FALSE(ran);
}

TEST_F(GLibMainQueueTest, AQueueReleasedByItsOwnTaskEndsThatTaskCleanly) {
    std::vector<std::string> order;
    queue->async([&] {
        order.push_back("first");
        queue.reset();
        order.push_back("after release");
    });
    queue->async([&] { order.push_back("never"); });
    iterateFor(10ms);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "after release"}));
}

TEST_F(GLibMainQueueTest, TasksRunUnderTheHostsOwnLoop) {
    // A GTK host runs g_main_loop_run (or its application's run) and nothing else.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<std::string> order;
    queue->async([&] { order.push_back("task"); });
    queue->asyncAfter(5ms, [&] {
        order.push_back("timer");
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(order, (std::vector<std::string>{"task", "timer"}));
}

}  // namespace
}  // namespace tavrin::test
