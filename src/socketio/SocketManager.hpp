#pragma once

#include "socketio/SocketBackoff.hpp"
#include "socketio/SocketEngine.hpp"
#include "socketio/SocketManagerOptions.hpp"
#include "socketio/SocketPacket.hpp"

#include <tavrin/platform/Queue.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

class SocketIOClient;

/// One Socket.IO server connection and its reconnection. Lives on its handle
/// queue: create it, call it and drop it there; every handler of its sockets
/// runs there. Dropping the manager closes its connection.
class SocketManager : public std::enable_shared_from_this<SocketManager> {
public:
    /// A manager for `url` (http, https, ws or wss, with a host; the URL's own
    /// path and query do not reach the server, which is asked at `options.path`
    /// for namespace "/"). Nothing for any other text, or when an extra
    /// header cannot go into the handshake (see SocketEngine::canSendHeader).
    static std::shared_ptr<SocketManager> make(std::string_view url, SocketManagerOptions options,
                                               std::shared_ptr<platform::Queue> handleQueue);
    /// Whether make() accepts `url`.
    static bool isUsableURL(std::string_view url);

    ~SocketManager();
    SocketManager(const SocketManager&) = delete;
    SocketManager& operator=(const SocketManager&) = delete;

    const std::string& socketURL() const { return url_; }
    const SocketManagerOptions& options() const { return options_; }
    /// Namespace "/".
    std::shared_ptr<SocketIOClient> defaultSocket() const { return defaultSocket_; }

    /// Connects the default socket.
    void connect();
    /// Disconnects the default socket; no reconnection follows.
    void disconnect();

    /// True between the server's open packet and the end of that connection.
    bool isEngineOpen() const { return engine_ && engineOpen_; }
    /// True while a reconnection attempt is scheduled.
    bool isReconnectScheduled() const { return reconnectScheduled_; }

    // Called by the sockets.
    void openIfNeeded();
    void send(const SocketPacket& packet);
    /// The socket left for good (client disconnect, server "41" or "44"):
    /// close the connection, cancel any reconnection.
    void socketDidLeave();

private:
    SocketManager(std::string url, SocketEngineOptions engineOptions, SocketManagerOptions options,
                  std::shared_ptr<platform::Queue> handleQueue);

    void openEngine();
    void closeEngine();
    void engineDidOpen(std::uint64_t generation, const SocketEngineOpen& open);
    void engineDidReceive(std::uint64_t generation, const std::string& message);
    void engineDidPing(std::uint64_t generation);
    void engineDidClose(std::uint64_t generation, const std::string& reason);
    void lostConnection(const std::string& reason);
    void armWatchdog();
    void startWatchdogTimer(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point due);
    void watchdogDidFire();
    void scheduleReconnect();
    void log(const std::string& line) const;

    std::string url_;
    SocketEngineOptions engineOptions_;
    SocketManagerOptions options_;
    std::shared_ptr<platform::Queue> handleQueue_;
    std::shared_ptr<SocketIOClient> defaultSocket_;
    std::unique_ptr<SocketEngine> engine_;
    std::uint64_t engineGeneration_ = 0;
    bool engineOpen_ = false;
    std::chrono::milliseconds watchdogDelay_{0};
    /// When the open connection counts as gone unless the server is heard
    /// first; nothing while no connection is open.
    std::optional<std::chrono::steady_clock::time_point> watchdogDeadline_;
    /// When the one watchdog timer that counts falls due; nothing while none waits.
    std::optional<std::chrono::steady_clock::time_point> watchdogTimerDue_;
    std::uint64_t reconnectGeneration_ = 0;
    bool reconnectScheduled_ = false;
    bool skipReconnect_ = false;
    SocketBackoff backoff_;
};

}  // namespace tavrin
