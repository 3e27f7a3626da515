// The frames a server sends inside a live connection: Engine.IO packets read
// by the connection's reader, the messages among them decoded as Socket.IO
// packets and handed to the namespace socket, which is what the manager does
// with them. One input is a series of frames split at 0x1E (Engine.IO's own
// record separator). The socket's manager points at a closed port on
// 127.0.0.1 and the run loop is not turned during an input, so no engine
// event races the fuzzed ones.
//
// Invariants besides "no crash": nothing but the open packet is taken before
// it; a ping is answered with its own data; a message is the frame without
// its type; the socket is connected exactly when the server acknowledged it
// with a sid and has not left since.
#include "FuzzSupport.hpp"

#include "socketio/SocketEngine.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"
#include "socketio/SocketPacket.hpp"

#include <tavrin/RunLoop.hpp>

#include <string_view>

namespace {

using namespace tavrin;
using Action = SocketEngineFrame::Action;

std::vector<std::string_view> frames(std::string_view input) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto end = input.find('\x1e', start);
        out.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& device = fuzz::device();
    SocketManagerOptions options;
    options.reconnects = false;
    auto manager = SocketManager::make("http://127.0.0.1:1", options, device.platform->mainQueue);
    if (!manager) fuzz::fail("no manager for a plain local URL");
    auto socket = manager->defaultSocket();
    int connects = 0;
    socket->on(SocketClientEvent::connect, [&](const std::vector<boost::json::value>&, SocketAckEmitter) {
        if (socket->sid().empty() || socket->status() != SocketIOStatus::connected)
            fuzz::fail("\"connect\" without a sid or a connected socket");
        ++connects;
    });
    socket->on(SocketClientEvent::disconnect, [&](const std::vector<boost::json::value>&, SocketAckEmitter) {
        if (socket->status() == SocketIOStatus::connected) fuzz::fail("\"disconnect\" on a connected socket");
    });
    // Handlers that answer and leave, as a session's handlers do.
    socket->on("e", [](const std::vector<boost::json::value>& items, SocketAckEmitter ack) {
        ack.with(items);
    });
    socket->on("leave", [&](const std::vector<boost::json::value>&, SocketAckEmitter) { socket->disconnect(); });
    socket->connect();

    SocketEngineReader reader;
    for (const auto frame : frames(fuzz::text(data, size))) {
        const bool wasOpen = reader.opened();
        auto read = reader.read(frame);
        if (!wasOpen && read.action != Action::open && read.action != Action::ignore && read.action != Action::close)
            fuzz::fail("a packet taken before the open packet");
        if (read.action == Action::open && wasOpen) fuzz::fail("a second open packet taken");
        // A ping's answer is "3" and this text; a message is handed on as this text.
        if ((read.action == Action::ping || read.action == Action::message) && read.text != frame.substr(1))
            fuzz::fail("a ping or message whose text is not its frame without the type");
        if (read.action == Action::close) {
            socket->engineDidClose(read.text, false);
            break;
        }
        if (read.action == Action::open) socket->engineDidOpen();
        if (read.action != Action::message) continue;
        auto packet = SocketPacket::decode(read.text);
        if (!packet || packet->nsp != socket->nsp()) continue;
        const auto before = socket->status();
        socket->handlePacket(*packet);
        const auto after = socket->status();
        if (after == SocketIOStatus::connected && before != SocketIOStatus::connected &&
            packet->type != SocketPacket::Type::connect)
            fuzz::fail("connected by a packet other than the acknowledgement");
    }
    if (connects > 1) fuzz::fail("\"connect\" raised twice on one connection");
    manager.reset();
    socket.reset();
    device.mainLoop->runUntilIdle();
    return 0;
}
