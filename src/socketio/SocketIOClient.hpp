#pragma once

#include "socketio/SocketAckEmitter.hpp"
#include "socketio/SocketClientEvent.hpp"
#include "socketio/SocketPacket.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class SocketManager;

/// One namespace of a SocketManager's connection (the manager's default
/// socket is namespace "/"). Used on the manager's handle queue only; every
/// handler runs there.
class SocketIOClient : public std::enable_shared_from_this<SocketIOClient> {
public:
    using Callback = std::function<void(const std::vector<boost::json::value>& data, SocketAckEmitter ack)>;

    SocketIOClient(std::weak_ptr<SocketManager> manager, std::string nsp, bool log);

    /// Adds a handler for one of the client's own events; handlers run in the
    /// order they were added.
    void on(SocketClientEvent event, Callback callback);
    /// Adds a handler for a server event of that name.
    void on(const std::string& event, Callback callback);

    /// Asks the manager to connect and joins the namespace once the
    /// connection is open; "connect" follows the server's acknowledgement.
    void connect();
    /// Leaves the namespace: tells the server ("41") when connected, closes
    /// the connection without reconnecting, and raises "disconnect" at once
    /// when the socket was connected or connecting (a connect in flight, or a
    /// reconnection, ends there). Safe from within a handler.
    void disconnect();

    SocketIOStatus status() const { return status_; }
    const std::string& nsp() const { return nsp_; }
    /// The server's id for this namespace connection; empty until connected.
    const std::string& sid() const { return sid_; }

    /// The namespace connect packet this socket sends once the connection opens.
    SocketPacket connectPacket() const;

    // Called by the manager. `connectSent`: the engine already sent connectPacket().
    void engineDidOpen(bool connectSent = false);
    void engineDidClose(const std::string& reason, bool willReconnect);
    void handlePacket(const SocketPacket& packet);

private:
    void fire(SocketClientEvent event, std::vector<boost::json::value> data);
    void invoke(const Callback& handler, const std::vector<boost::json::value>& data, SocketAckEmitter ack);
    void fireEvent(const std::string& event, std::vector<boost::json::value> data, std::optional<std::int64_t> id);
    void send(SocketPacket packet);
    void log(const std::string& line) const;

    std::weak_ptr<SocketManager> manager_;
    std::string nsp_;
    bool log_;
    SocketIOStatus status_ = SocketIOStatus::notConnected;
    std::string sid_;
    std::map<SocketClientEvent, std::vector<Callback>> clientHandlers_;
    std::map<std::string, std::vector<Callback>> eventHandlers_;
};

}  // namespace tavrin
