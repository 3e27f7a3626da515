#pragma once

#include <tavrin/Export.h>

#include <tavrin/Clock.hpp>
#include <tavrin/platform/Queue.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tavrin {

/// The main queue for hosts without a GUI toolkit: the host thread drives it
/// with run() (until stop()) or, in tests, with runUntilIdle() and advance().
/// Tasks may be posted from any thread.
///
/// Make it on the thread that drives it (the main thread): that thread counts
/// as current also outside the loop's own tasks, as the host's own code runs
/// there between them (and the SDK's entry points check it).
class TAVRIN_API RunLoop final : public platform::MainQueue {
public:
    explicit RunLoop(std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());
    ~RunLoop() override;

    void async(platform::Task task) override;
    void asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override;
    bool isCurrent() const override;
    std::string label() const override { return "main"; }
    Clock::TimePoint now() const override { return clock_->now(); }

    /// Runs tasks until stop() is called, waiting for new ones and for timers.
    void run();
    /// Makes run() return after the task it is running; callable from any
    /// thread. A stop() before run() makes that run() return at once.
    void stop();

    /// Runs every task that is due now, including tasks those tasks post, and
    /// returns how many ran. Never waits.
    std::size_t runUntilIdle();

    /// Runs due tasks, waiting on the real clock up to `timeout` for `done` to
    /// hold. For tests that wait on work finishing on other threads. Returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Manual clocks only: moves the clock forward in steps, running the timers
    /// that fall due on the way at their own time.
    void advance(std::chrono::nanoseconds by);

    const std::shared_ptr<Clock>& clock() const { return clock_; }

    /// How many asyncAfter() tasks wait for their time (not yet due, or due
    /// and not yet moved to run).
    std::size_t pendingTimers() const;

private:
    struct Timer {
        Clock::TimePoint due;
        std::uint64_t sequence;
        platform::Task task;
        bool operator>(const Timer& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    bool runOne(std::unique_lock<std::mutex>& lock);
    void moveDueTimers();

    std::shared_ptr<Clock> clock_;
    const std::thread::id thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<platform::Task> ready_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
    std::uint64_t nextSequence_ = 0;
    bool stopRequested_ = false;
};

}  // namespace tavrin
