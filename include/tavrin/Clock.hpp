#pragma once

#include <tavrin/Export.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace tavrin {

/// The time source of a RunLoop. Production uses the steady clock; tests use a
/// ManualClock and advance it instead of sleeping.
class TAVRIN_API Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    /// True when time only moves through advance(): a run loop then never waits for it.
    virtual bool isManual() const { return false; }
};

class TAVRIN_API SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

/// A clock that stands still until advance() moves it.
class TAVRIN_API ManualClock final : public Clock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool isManual() const override { return true; }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};

}  // namespace tavrin
