#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin {

/// The events the client raises itself, beside the server's named events.
/// Their data items: connect → [namespace]; error → [message]; disconnect → [reason].
enum class SocketClientEvent : std::uint8_t {
    /// The namespace is connected (the server acknowledged it with its sid).
    connect,
    /// A connection attempt failed, or the server refused the namespace.
    error,
    /// A connected namespace was left: "io client disconnect",
    /// "io server disconnect", "transport close", "ping timeout", ...
    disconnect,
};

constexpr std::string_view name(SocketClientEvent event) {
    switch (event) {
    case SocketClientEvent::connect:
        return "connect";
    case SocketClientEvent::error:
        return "error";
    case SocketClientEvent::disconnect:
        return "disconnect";
    }
    return "";
}

/// Where a socket stands.
enum class SocketIOStatus : std::uint8_t { notConnected, disconnected, connecting, connected };

}  // namespace tavrin
