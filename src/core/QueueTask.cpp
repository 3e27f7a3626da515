/*
 * Runs one queued task with its queue marked current for the call, and turns any exception
 * escaping the task into a single log line so none leaves this noexcept function.
 */
#include "core/QueueTask.hpp"

#include <tavrin/Log.hpp>

#include <exception>
#include <string>

namespace tavrin {

void runQueueTask(const platform::Queue& queue, const platform::Task& task) noexcept {
    platform::CurrentQueueScope scope(&queue);
    try {
        task();
        return;
    } catch (const std::exception& e) {
        // Building and writing the message can itself throw; that second throw is swallowed so
        // noexcept still holds.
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

}  // namespace tavrin
