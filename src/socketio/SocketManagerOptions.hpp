#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

/// How a SocketManager connects. The client speaks WebSocket only (no
/// long-polling, no transport upgrade), Engine.IO protocol 4.
struct SocketManagerOptions {
    /// The client's own console lines ("SocketManager: ...", "SocketIOClient: ...").
    bool log = false;
    /// Offer WebSocket message compression (permessage-deflate).
    bool compress = false;
    /// Extra headers of the WebSocket handshake, in this order.
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    /// Reconnect after a connection is lost or an attempt fails, until the
    /// client disconnects or the server ends the session.
    bool reconnects = true;
    /// First wait between attempts; doubles up to reconnectWaitMax, each wait
    /// moved at random by up to randomizationFactor of itself.
    std::chrono::milliseconds reconnectWait = std::chrono::seconds(1);
    std::chrono::milliseconds reconnectWaitMax = std::chrono::seconds(5);
    double randomizationFactor = 0.5;
    /// The server's Socket.IO path.
    std::string path = "/socket.io/";
    /// Upper bound of one connection attempt, up to the server's open packet.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(20);
};

}  // namespace tavrin
