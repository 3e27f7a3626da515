/*
 * Tracks one namespace on top of a manager's shared connection. connect() and disconnect() change
 * the status and ask the weakly held manager to open or drop the engine. The manager reports back
 * through engineDidOpen, engineDidClose and handlePacket for each decoded packet. The status moves
 * from notConnected or disconnected to connecting, and to connected once the server's connect
 * packet carries a non-empty sid. Client events and server events are dispatched by fire and
 * fireEvent, which run copies of the handler lists with the socket held, and by invoke, which logs
 * and swallows what a handler throws.
 */
#include "socketio/SocketIOClient.hpp"

#include "socketio/SocketManager.hpp"

#include <tavrin/Log.hpp>

#include <boost/json/array.hpp>

namespace tavrin {

SocketIOClient::SocketIOClient(std::weak_ptr<SocketManager> manager, std::string nsp, bool log)
    : manager_(std::move(manager)), nsp_(std::move(nsp)), log_(log) {}

void SocketIOClient::on(SocketClientEvent event, Callback callback) {
    clientHandlers_[event].push_back(std::move(callback));
}

void SocketIOClient::on(const std::string& event, Callback callback) {
    eventHandlers_[event].push_back(std::move(callback));
}

void SocketIOClient::connect() {
    // A second connect while one is in flight or already done does nothing, so the manager is not
    // asked to open again.
    if (status_ == SocketIOStatus::connected || status_ == SocketIOStatus::connecting) return;
    auto manager = manager_.lock();
    // Without a manager there is nothing to connect through, and the status stays as it was.
    if (!manager) return;
    log("Connecting");
    status_ = SocketIOStatus::connecting;
    manager->openIfNeeded();
    // An engine that is already open has delivered its open, so the namespace connect is sent here
    // instead of waiting for one.
    if (manager->isEngineOpen()) engineDidOpen();
}

void SocketIOClient::disconnect() {
    // Read before the status changes below, because only a joined namespace gets the disconnect
    // packet.
    const bool wasConnected = status_ == SocketIOStatus::connected;
    if (status_ == SocketIOStatus::disconnected || status_ == SocketIOStatus::notConnected) return;
    log("Closing socket");
    // The status changes first: a handler that disconnects again finds nothing to do.
    status_ = SocketIOStatus::disconnected;
    if (auto manager = manager_.lock()) {
        if (wasConnected) manager->send(SocketPacket{.type = SocketPacket::Type::disconnect, .nsp = nsp_});
        // The disconnect packet is already queued when socketDidLeave closes the engine, and
        // close() sends queued writes first, so the server still receives it.
        manager->socketDidLeave();
    }
    // Also when the namespace was still being joined: whoever waits for the
    // connect must hear that it will not come.
    fire(SocketClientEvent::disconnect, {boost::json::value("io client disconnect")});
}

// Namespace "/" joins without an auth payload.
SocketPacket SocketIOClient::connectPacket() const {
    return SocketPacket{.type = SocketPacket::Type::connect, .nsp = nsp_};
}

void SocketIOClient::engineDidOpen(bool connectSent) {
    // Only while connecting, and not when the engine's openMessage already carried the connect
    // packet, which would send the connect a second time.
    if (status_ != SocketIOStatus::connecting || connectSent) return;
    send(connectPacket());
}

void SocketIOClient::engineDidClose(const std::string& reason, bool willReconnect) {
    if (status_ == SocketIOStatus::connected) {
        // With a reconnect coming, the socket waits as connecting so that the next engine open
        // rejoins the namespace; either way the old sid is no longer the server's id.
        status_ = willReconnect ? SocketIOStatus::connecting : SocketIOStatus::disconnected;
        sid_.clear();
        fire(SocketClientEvent::disconnect, {boost::json::value(reason)});
    } else if (status_ == SocketIOStatus::connecting) {
        if (!willReconnect) status_ = SocketIOStatus::disconnected;
        // A connection lost before the namespace joined shows up as an error, not a disconnect,
        // because "connect" never fired.
        fire(SocketClientEvent::error, {boost::json::value(reason)});
    }
}

void SocketIOClient::handlePacket(const SocketPacket& packet) {
    using Type = SocketPacket::Type;
    switch (packet.type) {
    case Type::connect: {
        if (status_ != SocketIOStatus::connecting) return;
        // When data is absent or not an object, sid is null and handled as a missing id.
        const auto* sid = packet.data && packet.data->is_object() ? packet.data->get_object().if_contains("sid")
                                                                   : nullptr;
        if (!sid || !sid->is_string() || sid->get_string().empty()) {
            // A server of an older protocol answers without a sid. An empty
            // one is no id either: the socket would count as connected with
            // none (socket.io-client refuses it the same way).
            log("Namespace acknowledged without a sid");
            status_ = SocketIOStatus::disconnected;
            if (auto manager = manager_.lock()) manager->socketDidLeave();
            fire(SocketClientEvent::error, {boost::json::value("invalid namespace acknowledgement")});
            return;
        }
        sid_ = std::string(sid->get_string());
        status_ = SocketIOStatus::connected;
        log("Socket connected");
        // Handlers receive the namespace name, for example "/".
        fire(SocketClientEvent::connect, {boost::json::value(nsp_)});
        return;
    }
    case Type::disconnect:
        if (status_ != SocketIOStatus::connected) return;
        log("Server disconnected the socket");
        status_ = SocketIOStatus::disconnected;
        sid_.clear();
        // A kick from the server also stops reconnecting: socketDidLeave sets skipReconnect_ and
        // closes the engine.
        if (auto manager = manager_.lock()) manager->socketDidLeave();
        fire(SocketClientEvent::disconnect, {boost::json::value("io server disconnect")});
        return;
    case Type::connectError: {
        if (status_ != SocketIOStatus::connecting) return;
        std::string message = "connect error";
        // The reason comes either as a bare string or as {"message": "..."}; any other payload
        // keeps the default text.
        if (packet.data->is_string()) {
            message = std::string(packet.data->get_string());
        } else if (const auto* m = packet.data->get_object().if_contains("message"); m && m->is_string()) {
            message = std::string(m->get_string());
        }
        log("Server refused the namespace");
        status_ = SocketIOStatus::disconnected;
        if (auto manager = manager_.lock()) manager->socketDidLeave();
        fire(SocketClientEvent::error, {boost::json::value(message)});
        return;
    }
    case Type::event: {
        if (status_ != SocketIOStatus::connected) return;
        const auto& array = packet.data->get_array();
        // The first element names the event and the rest are its arguments: ["chat", "hi", 3]
        // fires "chat" with ["hi", 3].
        if (!array[0].is_string()) return;
        std::vector<boost::json::value> items(array.begin() + 1, array.end());
        // packet.id is set when the server wants an acknowledgement, and each handler gets an
        // emitter bound to that id.
        fireEvent(std::string(array[0].get_string()), std::move(items), packet.id);
        return;
    }
    case Type::ack:
        // This client never asks for acknowledgements.
        return;
    case Type::binaryEvent:
    case Type::binaryAck:
        log("Ignoring a binary packet");
        return;
    }
}

void SocketIOClient::fire(SocketClientEvent event, std::vector<boost::json::value> data) {
    auto found = clientHandlers_.find(event);
    if (found == clientHandlers_.end()) return;
    // A handler may release the manager and with it this socket and its
    // handlers: run copies, with the socket held.
    auto self = shared_from_this();
    // Iterating over a copy keeps the loop valid when a handler adds handlers to this same list.
    auto handlers = found->second;
    for (auto& handler : handlers) invoke(handler, data, SocketAckEmitter());
}

// A handler that throws must not take the handle queue down with it.
void SocketIOClient::invoke(const Callback& handler, const std::vector<boost::json::value>& data,
                            SocketAckEmitter ack) {
    try {
        handler(data, std::move(ack));
    } catch (const std::exception& e) {
        tavrin::log("SocketIOClient{" + nsp_ + "}: A handler failed: " + e.what());
    } catch (...) {
        tavrin::log("SocketIOClient{" + nsp_ + "}: A handler failed");
    }
}

void SocketIOClient::fireEvent(const std::string& event, std::vector<boost::json::value> data,
                               std::optional<std::int64_t> id) {
    auto found = eventHandlers_.find(event);
    if (found == eventHandlers_.end()) return;
    auto self = shared_from_this();
    auto handlers = found->second;
    // The ack closure holds the socket weakly, so an emitter kept by a handler does not keep a
    // released socket alive.
    std::weak_ptr<SocketIOClient> weak = self;
    for (auto& handler : handlers) {
        SocketAckEmitter ack(id, [weak](std::int64_t ackId, std::vector<boost::json::value> items) {
            auto socket = weak.lock();
            // An ack is dropped once the socket is gone or no longer connected.
            if (!socket || socket->status_ != SocketIOStatus::connected) return;
            boost::json::array array(items.begin(), items.end());
            // The ack's arguments go out as one JSON array, under the server's id, in this
            // socket's namespace.
            socket->send(SocketPacket{.type = SocketPacket::Type::ack, .nsp = socket->nsp_, .id = ackId,
                                      .data = boost::json::value(std::move(array))});
        });
        invoke(handler, data, std::move(ack));
    }
}

void SocketIOClient::send(SocketPacket packet) {
    // Packets sent after the manager has been released are dropped without a log line.
    if (auto manager = manager_.lock()) manager->send(packet);
}

void SocketIOClient::log(const std::string& line) const {
    if (log_) tavrin::log("SocketIOClient{" + nsp_ + "}: " + line);
}

}  // namespace tavrin
