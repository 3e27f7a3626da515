#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavrin {

/// The waits between reconnection attempts: `min` doubling per attempt up to
/// `max`, each moved up or down at random by up to `jitter` of itself, the
/// way the reference JavaScript client spaces its attempts.
class SocketBackoff {
public:
    /// `random` gives numbers in [0, 1); the default draws them from a
    /// generator seeded once per process.
    SocketBackoff(std::chrono::milliseconds min = std::chrono::seconds(1),
                  std::chrono::milliseconds max = std::chrono::seconds(5), double jitter = 0.5,
                  std::function<double()> random = {});

    /// The wait before the next attempt; counts the attempt.
    std::chrono::milliseconds duration();
    /// Called once a connection opens: the next wait starts from `min` again.
    void reset() { attempts_ = 0; }
    std::int64_t attempts() const { return attempts_; }

private:
    std::chrono::milliseconds min_;
    std::chrono::milliseconds max_;
    double jitter_;
    std::function<double()> random_;
    std::int64_t attempts_ = 0;
};

}  // namespace tavrin
