#pragma once

#include <cstdint>

namespace tavrin {

/// Session states reported to the backend, by their integer codes. 205 is
/// never reported: it is what the realtime channel's "status" is compared with.
enum class ConnectionStatus : std::int64_t {
    started = 201,
    completed = 200,
    connectionReset = 205,
    userClosed = 403,
};

constexpr std::int64_t rawValue(ConnectionStatus status) { return static_cast<std::int64_t>(status); }

}  // namespace tavrin
