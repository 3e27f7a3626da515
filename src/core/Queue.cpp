#include <tavrin/platform/Queue.hpp>

namespace tavrin::platform {
namespace {
thread_local const CurrentQueueScope* innermost = nullptr;
}

CurrentQueueScope::CurrentQueueScope(const Queue* queue) noexcept : outer_(innermost), queue_(queue) {
    innermost = this;
}

CurrentQueueScope::~CurrentQueueScope() { innermost = outer_; }

bool CurrentQueueScope::isActive(const Queue* queue) noexcept {
    for (auto* scope = innermost; scope; scope = scope->outer_)
        if (scope->queue_ == queue) return true;
    return false;
}

}  // namespace tavrin::platform
