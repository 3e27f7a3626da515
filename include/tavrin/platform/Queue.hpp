#pragma once

#include <tavrin/Export.h>

#include <chrono>
#include <functional>
#include <string>

namespace tavrin::platform {

using Task = std::function<void()>;

/// An execution context. Tasks posted with async() run in order of posting on a
/// serial queue; a concurrent queue may run them side by side.
class TAVRIN_API Queue {
public:
    virtual ~Queue() = default;

    /// Queues `task`; never runs it before returning, even when called on this queue.
    virtual void async(Task task) = 0;

    /// Queues `task` to run once `delay` has passed on this queue's clock.
    virtual void asyncAfter(std::chrono::nanoseconds delay, Task task) = 0;

    /// The time on the clock asyncAfter() counts by: the steady clock, unless
    /// the queue keeps a clock of its own (a run loop on a manual clock).
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }

    /// True while the calling thread is running a task of this queue.
    virtual bool isCurrent() const = 0;

    /// A name for diagnostics ("main", "NetworkMonitor", ...).
    virtual std::string label() const = 0;
};

/// The host's main queue: the one context on which screens, the page and most
/// host callbacks live.
class TAVRIN_API MainQueue : public Queue {};

/// Marks the calling thread as running tasks of `queue` for the lifetime of
/// the guard, so `isCurrent()` can answer without OS help. Queue
/// implementations wrap each task they run in one.
class TAVRIN_API CurrentQueueScope {
public:
    explicit CurrentQueueScope(const Queue* queue) noexcept;
    ~CurrentQueueScope();
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

    /// True when `queue` is one the calling thread is running a task of
    /// (scopes nest: a serial queue task that runs a sync job keeps both).
    static bool isActive(const Queue* queue) noexcept;

private:
    const CurrentQueueScope* outer_;
    const Queue* queue_;
};

/// Runs one task of `queue` with `queue` marked current (a CurrentQueueScope).
/// An exception that escapes the task ends only that task: it is reported as
/// a console line and the queue goes on, since nothing above a queue could
/// catch it and a stray throw must not take the host process down. Every
/// queue implementation runs its tasks through this one wrapper: the SDK's
/// own, a platform family's and a host's.
TAVRIN_API void runQueueTask(const Queue& queue, const Task& task) noexcept;

}  // namespace tavrin::platform
