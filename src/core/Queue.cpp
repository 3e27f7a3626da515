/*
 * Tracks, per thread, which queues' tasks are running, as a stack of scopes linked through outer_.
 * Tasks run so that an escaping exception is logged rather than ending the process through
 * noexcept.
 */
#include <tavrin/platform/Queue.hpp>

#include <tavrin/Log.hpp>

#include <exception>
#include <string>

namespace tavrin::platform {
namespace {
thread_local const CurrentQueueScope* innermost = nullptr;
}

CurrentQueueScope::CurrentQueueScope(const Queue* queue) noexcept : outer_(innermost), queue_(queue) {
    innermost = this;
}

CurrentQueueScope::~CurrentQueueScope() { innermost = outer_; }

bool CurrentQueueScope::isActive(const Queue* queue) noexcept {
    // Walks the whole chain, not just the top, so a task of queue B run inside a task of queue A
    // finds both queues current.
    for (auto* scope = innermost; scope; scope = scope->outer_)
        if (scope->queue_ == queue) return true;
    return false;
}

void runQueueTask(const Queue& queue, const Task& task) noexcept {
    CurrentQueueScope scope(&queue);
    try {
        task();
        return;
    } catch (const std::exception& e) {
        try {
            log("Uncaught exception in a task on queue " + queue.label() + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log("Uncaught exception in a task on queue " + queue.label());
        } catch (...) {
        }
    }
}

}  // namespace tavrin::platform
