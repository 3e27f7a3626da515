/*
 * Simulates one network path monitor: start() records the queue and may report a first path from
 * the start hook, and deliver() posts each later report to that queue until cancel(). mutex_
 * guards the handler, the queue and both flags, and the handler is only ever called after that
 * lock is released.
 */
#include "platform/sim/SimNetworkPathMonitor.hpp"

namespace tavrin::sim {

SimNetworkPathMonitor::SimNetworkPathMonitor(StartHook onStart) : onStart_(std::move(onStart)) {}

void SimNetworkPathMonitor::setPathUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void SimNetworkPathMonitor::start(std::shared_ptr<platform::Queue> queue) {
    {
        std::lock_guard lock(mutex_);
        // A second start(), or a start() after cancel(), is ignored, and the hook is not called
        // again.
        if (started_ || cancelled_) return;
        started_ = true;
        queue_ = queue;
    }
    // started_ is set before the hook runs, so deliver() accepts the hook's path; the hook itself
    // runs outside mutex_.
    if (auto path = onStart_ ? onStart_(queue) : std::nullopt) deliver(*path);
}

void SimNetworkPathMonitor::cancel() {
    UpdateHandler dropped;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // The handler is moved out under the lock and destroyed only after the lock is released.
        dropped.swap(handler_);
    }
    // `dropped` may own the object that called cancel() from within the
    // handler; the running report holds its own copy, so this is safe.
}

void SimNetworkPathMonitor::deliver(const platform::NetworkPath& path) {
    std::shared_ptr<platform::Queue> queue;
    {
        std::lock_guard lock(mutex_);
        if (!started_ || cancelled_ || !queue_) return;
        queue = queue_;
    }
    // The task holds a strong reference, which keeps the monitor alive until the task runs.
    queue->async([self = shared_from_this(), path] {
        UpdateHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            // Checked again when the task runs, so a cancel() between posting and running drops
            // the report.
            if (self->cancelled_) return;
            handler = self->handler_;
        }
        // Called through a copy outside the lock, so the handler may call cancel() or
        // setPathUpdateHandler() without deadlocking.
        if (handler) handler(path);
    });
}

bool SimNetworkPathMonitor::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool SimNetworkPathMonitor::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace tavrin::sim
