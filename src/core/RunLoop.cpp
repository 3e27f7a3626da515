/*
 * Runs posted tasks and timed tasks one at a time on whichever thread drives it, against a clock
 * that is real or manual. Tasks wait in ready_, timers in timers_ until due; runOne() moves due
 * timers over and runs the front task with the mutex released, so tasks can post again. run()
 * blocks until stop(), runUntilIdle() drains what is ready now, runUntil() drains while polling a
 * condition, and advance() steps a manual clock through each due timer.
 */
#include <tavrin/RunLoop.hpp>

#include <algorithm>

namespace tavrin {

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

RunLoop::~RunLoop() = default;

void RunLoop::async(platform::Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void RunLoop::asyncAfter(std::chrono::nanoseconds delay, platform::Task task) {
    {
        std::lock_guard lock(mutex_);
        // A negative delay counts as zero, so the task is due at once; each timer also takes the
        // next sequence number.
        timers_.push(Timer{clock_->now() + std::max(delay, std::chrono::nanoseconds::zero()), nextSequence_++,
                           std::move(task)});
    }
    wake_.notify_all();
}

bool RunLoop::isCurrent() const {
    // True inside a task this loop is running, or on the thread recorded in thread_.
    return platform::CurrentQueueScope::isActive(this) || std::this_thread::get_id() == thread_;
}

std::size_t RunLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void RunLoop::moveDueTimers() {
    const auto now = clock_->now();
    while (!timers_.empty() && timers_.top().due <= now) {
        // priority_queue::top is const; the task is moved out through a copy of the node.
        Timer timer = timers_.top();
        timers_.pop();
        ready_.push_back(std::move(timer.task));
    }
}

bool RunLoop::runOne(std::unique_lock<std::mutex>& lock) {
    moveDueTimers();
    if (ready_.empty()) return false;
    auto task = std::move(ready_.front());
    ready_.pop_front();
    // The mutex is released while the task runs, so the task can call async() or asyncAfter() on
    // this loop without deadlock.
    lock.unlock();
    platform::runQueueTask(*this, task);
    // Destroy the task's captures before taking the lock: they may post.
    task = nullptr;
    lock.lock();
    return true;
}

std::size_t RunLoop::runUntilIdle() {
    std::unique_lock lock(mutex_);
    std::size_t ran = 0;
    while (runOne(lock)) ++ran;
    return ran;
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    // A stop() that came before run() started still counts; run() consumes it
    // on return, so the next run() waits again.
    while (!stopRequested_) {
        if (runOne(lock)) continue;
        // With a manual clock, time only moves through advance(), so waiting for a due time would
        // never end; the loop waits for a post instead.
        if (!timers_.empty() && !clock_->isManual()) {
            const auto wait = timers_.top().due - clock_->now();
            // The wait ends at the earliest due time or at a notify, and the next pass moves the
            // timer to ready_.
            wake_.wait_for(lock, wait);
        } else {
            wake_.wait(lock);
        }
    }
    stopRequested_ = false;
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (runOne(lock)) {
        }
        lock.unlock();
        // done() is called without the lock, so it may post or read the loop's state.
        if (done()) return true;
        lock.lock();
        if (std::chrono::steady_clock::now() >= deadline) break;
        // Work finishing elsewhere posts here; wake for it or poll `done` shortly.
        wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !ready_.empty(); });
    }
    lock.unlock();
    // One last check after the deadline, so work that completed on the final pass still counts.
    return done();
}

// Moves the clock one due timer at a time, so each timer runs with the clock at its own due time.
// With timers at 3 ms and 7 ms, advance(10 ms) runs the first at 3, the second at 7, then stops at
// 10. A timer posted during the advance and due by the target runs too, since the queue is checked
// again on each pass.
void RunLoop::advance(std::chrono::nanoseconds by) {
    auto* manual = dynamic_cast<ManualClock*>(clock_.get());
    if (!manual) throw std::logic_error("RunLoop::advance needs a ManualClock");
    const auto target = manual->now() + by;
    runUntilIdle();
    for (;;) {
        Clock::TimePoint next;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.top().due > target) break;
            next = timers_.top().due;
        }
        if (next > manual->now()) manual->advance(next - manual->now());
        runUntilIdle();
    }
    if (target > manual->now()) manual->advance(target - manual->now());
    runUntilIdle();
}

}  // namespace tavrin
