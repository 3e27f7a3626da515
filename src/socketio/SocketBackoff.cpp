#include "socketio/SocketBackoff.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace tavrin {
namespace {

double processRandom() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

SocketBackoff::SocketBackoff(std::chrono::milliseconds min, std::chrono::milliseconds max, double jitter,
                             std::function<double()> random)
    : min_(min), max_(max), jitter_(std::clamp(jitter, 0.0, 1.0)), random_(std::move(random)) {
    if (!random_) random_ = processRandom;
}

std::chrono::milliseconds SocketBackoff::duration() {
    // The exponent is capped: past it the wait is at `max` anyway, and the
    // power would overflow on a long outage.
    const auto exponent = static_cast<double>(std::min<std::int64_t>(attempts_, 62));
    ++attempts_;
    double ms = static_cast<double>(min_.count()) * std::pow(2.0, exponent);
    if (jitter_ > 0) {
        const double rand = std::clamp(random_(), 0.0, 1.0);
        const double deviation = std::floor(rand * jitter_ * ms);
        // The same draw picks the direction, as the reference client does.
        ms = (static_cast<std::int64_t>(std::floor(rand * 10)) & 1) == 0 ? ms - deviation : ms + deviation;
    }
    ms = std::min(ms, static_cast<double>(max_.count()));
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(ms, 0.0)));
}

}  // namespace tavrin
