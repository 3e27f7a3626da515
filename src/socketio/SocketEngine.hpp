#pragma once

#include <tavrin/platform/Queue.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

/// Where and how the engine connects. Built by the manager from the server URL.
struct SocketEngineOptions {
    /// wss (TLS, the peer's certificate checked against the system store and
    /// the host name) or ws.
    bool secure = false;
    /// Host name or address as resolved and as checked in the certificate
    /// (IPv6 without brackets).
    std::string host;
    std::string port;
    /// The Host header's value ("example.com:8443", "[::1]:80").
    std::string hostHeader;
    /// Path and query of the WebSocket request ("/socket.io/?EIO=4&transport=websocket").
    std::string target;
    /// Offer permessage-deflate.
    bool compress = false;
    /// Write the engine's own console lines.
    bool log = false;
    /// Sent with the WebSocket handshake, in this order.
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    /// An Engine.IO message (without its type digit) sent by the I/O thread
    /// as soon as the open packet arrives, unless close() came first: the
    /// namespace connect, which so needs no round trip through the handle
    /// queue. Empty: nothing.
    std::string openMessage;
    /// Name resolution, TCP connect, TLS and WebSocket handshakes together must
    /// finish in this time, so a silent peer cannot hold an attempt forever.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(20);
};

/// What the server's Engine.IO open packet says.
struct SocketEngineOpen {
    std::string sid;
    std::chrono::milliseconds pingInterval{0};
    std::chrono::milliseconds pingTimeout{0};
    std::int64_t maxPayload = 0;
    /// Set on the open the engine delivers: SocketEngineOptions::openMessage
    /// has been queued behind any earlier message.
    bool sentOpenMessage = false;
};

/// What a connection does with one text frame from the server.
struct SocketEngineFrame {
    enum class Action {
        /// Nothing to do (an empty frame, a pong, a noop, an unknown type, or
        /// anything but the open packet before it); `text` says why, if worth a log line.
        ignore,
        /// The open packet: `open` holds what it says.
        open,
        /// Answer `text` (the ping's own data, after its "3") at once, then tell the owner.
        ping,
        /// An Engine.IO message for the owner; `text` is it without its "4".
        message,
        /// The connection ends; `text` is the reason told to the owner.
        close,
    };
    Action action = Action::ignore;
    std::string text;
    std::optional<SocketEngineOpen> open;
};

/// The reading side of one connection, kept apart from the socket so that
/// it can be driven by any text: before the open packet it takes only that
/// (a broken one ends the connection); after it, close, ping and message
/// packets, while pongs and noops are dropped and other types ignored with a
/// log line. The engine stops reading after a close.
class SocketEngineReader {
public:
    SocketEngineFrame read(std::string_view frame);
    bool opened() const { return opened_; }

private:
    bool opened_ = false;
};

/// One Engine.IO (protocol 4) connection over a WebSocket, no polling. The
/// socket work runs on a process-wide I/O thread; every handler runs on the
/// queue given at construction, which the engine holds only weakly (its owner
/// keeps it; once it is gone nothing more is delivered). The server's pings
/// are answered on the I/O thread, so a busy handle queue does not make the
/// server drop us; writes go out one at a time in the order they were queued.
class SocketEngine {
public:
    struct Handlers {
        /// The open packet arrived: the connection is usable.
        std::function<void(const SocketEngineOpen&)> onOpen;
        /// An Engine.IO message ("4..."), without its type digit.
        std::function<void(const std::string&)> onMessage;
        /// The server pinged (already answered).
        std::function<void()> onPing;
        /// The connection failed or ended without close() being called; at
        /// most once, and nothing runs after it.
        std::function<void(const std::string& reason)> onClose;
    };

    SocketEngine(SocketEngineOptions options, std::shared_ptr<platform::Queue> handleQueue, Handlers handlers);
    /// Closes the connection, as close() does.
    ~SocketEngine();
    SocketEngine(const SocketEngine&) = delete;
    SocketEngine& operator=(const SocketEngine&) = delete;

    /// Whether the WebSocket handshake can carry this header: a name without
    /// separators and a value without line breaks or NUL (either would let
    /// the value write headers of its own), short enough for one header line.
    static bool canSendHeader(std::string_view name, std::string_view value);

    /// Reads the open packet's JSON (the text after its type digit): nothing
    /// unless "sid" is a text and "pingInterval" and "pingTimeout" are whole
    /// numbers of milliseconds from 0 to 2^31-1, so that their sum is a delay
    /// the clock can hold. A "maxPayload" outside that range reads as 0.
    static std::optional<SocketEngineOpen> readOpen(std::string_view text);

    /// Starts connecting; returns at once.
    void connect();
    /// Queues an Engine.IO message; sent once the connection is open.
    void send(std::string message);
    /// Sends what is queued, then closes the WebSocket (an attempt still
    /// connecting is abandoned). Call it on the handle queue: no handler runs
    /// after it returns. Idempotent.
    void close();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin
