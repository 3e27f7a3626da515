#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

/// One Socket.IO (protocol 5) packet as it travels inside an Engine.IO
/// message: a type digit, an optional binary attachment count, an optional
/// namespace, an optional acknowledgement id and an optional JSON payload.
struct SocketPacket {
    enum class Type : std::uint8_t {
        connect = 0,
        disconnect = 1,
        event = 2,
        ack = 3,
        connectError = 4,
        binaryEvent = 5,
        binaryAck = 6,
    };

    Type type = Type::event;
    std::string nsp = "/";
    std::optional<std::int64_t> id;
    /// Absent when the packet carries no payload ("40", "41").
    std::optional<boost::json::value> data;
    /// Only for the binary types: how many binary frames follow.
    std::int64_t attachments = 0;

    /// The text form ("42[\"name\",{...}]", "40", "43/admin,7[...]").
    std::string encode() const;

    /// Reads a packet; nothing for text that is not one (unknown type, broken
    /// JSON, a payload that does not fit its type, a number out of range).
    static std::optional<SocketPacket> decode(std::string_view text);
};

}  // namespace tavrin
