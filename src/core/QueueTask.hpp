#pragma once

#include <tavrin/platform/Queue.hpp>

namespace tavrin {

/// Runs one task of `queue` with `queue` marked current. An exception that
/// escapes the task ends only that task: it is reported as a console line and
/// the queue goes on, since nothing above a queue could catch it and a stray
/// throw must not take the host process down.
void runQueueTask(const platform::Queue& queue, const platform::Task& task) noexcept;

}  // namespace tavrin
