// The Engine.IO open packet a server sends first: any text gives an open or
// nothing, and an accepted open's watchdog delay (interval plus timeout) is
// one the clock holds in nanoseconds.
#include "FuzzSupport.hpp"

#include "socketio/SocketEngine.hpp"

#include <chrono>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto open = tavrin::SocketEngine::readOpen(tavrin::fuzz::text(data, size));
    if (!open) return 0;
    const auto interval = open->pingInterval.count(), timeout = open->pingTimeout.count();
    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 1000000 / 2;
    if (interval < 0 || timeout < 0 || interval > limit || timeout > limit || open->maxPayload < 0)
        tavrin::fuzz::fail("an open packet with a delay the clock cannot hold");
    return 0;
}
