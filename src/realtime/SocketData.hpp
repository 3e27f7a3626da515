#pragma once

#include <string>
#include <utility>

namespace tavrin {

/// The realtime endpoint of a session, as the session payload's "socket"
/// object names it (untrimmed).
struct SocketData {
    SocketData(std::string url, std::string requestId) : url(std::move(url)), requestId(std::move(requestId)) {}

    /// The Socket.IO server URL.
    std::string url;
    /// The session's request id.
    std::string requestId;

    bool operator==(const SocketData&) const = default;
};

}  // namespace tavrin
