#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Queue.hpp>

#include <memory>
#include <string>

namespace tavrin {

/// Background execution contexts on one thread pool: the global concurrent
/// queue and serial queues (strands) made on demand. Timers use the real clock.
class TAVRIN_API Dispatch {
public:
    explicit Dispatch(std::size_t threads = 4);
    ~Dispatch();
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    /// The concurrent queue ("global default" / "background" in phone terms);
    /// every call gives the same queue.
    std::shared_ptr<platform::Queue> global();
    /// A new serial queue: its tasks run one at a time, in posting order.
    std::shared_ptr<platform::Queue> makeSerial(std::string label);

    /// Stops the pool: tasks and timers not yet started are dropped, running
    /// ones finish, the threads are joined. Called by the destructor. Queues
    /// of a stopped or destroyed Dispatch drop what is posted to them, and the
    /// dropped tasks are released with the Dispatch. Not to be called from a
    /// task of this Dispatch; the destructor may run in one (the pool is then
    /// joined by a helper thread once that task returns).
    void shutdown();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin
