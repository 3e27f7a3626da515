// The realtime channel's reconnection and heartbeat watchdog on the GLib main
// loop, against the npm socket.io server: a GTK host runs the channel on the
// loop it already has, on the real clock.

#include "GtkTestSupport.hpp"

#include "integration/SocketIOPeerSupport.hpp"
#include "platform/gtk/GLibMainQueue.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

TEST(GLibRealtimeTest, ReconnectsAfterALostTransportAndTheWatchdogEndsASilentConnection) {
    TAVRIN_REQUIRE_PEER(test::missingNodePeers());
    auto queue = std::make_shared<gtk::GLibMainQueue>();
    // Pings every 200 ms keep the connection; 500 ms of silence ends it.
    test::SocketIOPeer peer({{"pingInterval", 200}, {"pingTimeout", 300}});
    auto manager = SocketManager::make(peer.url(), {.extraHeaders = {{"chatcode", "room-1"}}}, queue);
    ASSERT_TRUE(manager);

    std::vector<std::pair<std::string, json::array>> seen;
    bool onQueue = true;
    auto socket = manager->defaultSocket();
    for (auto event : {SocketClientEvent::connect, SocketClientEvent::disconnect}) {
        socket->on(event, [&, event](const std::vector<json::value>& data, SocketAckEmitter) {
            onQueue = onQueue && queue->isCurrent();
            seen.emplace_back(std::string(name(event)), json::array(data.begin(), data.end()));
        });
    }
    const auto count = [&](const std::string& event) {
        return std::count_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == event; });
    };

    manager->connect();
    ASSERT_TRUE(test::iterateUntil([&] { return count("connect") == 1; }));

    // A lost transport is retried after the backoff (0.5 to 1.5 s) on a GLib timer.
    ASSERT_EQ(peer.control({{"action", "closeTransport"}}), 200);
    ASSERT_TRUE(test::iterateUntil([&] { return count("disconnect") == 1; }));
    EXPECT_EQ(seen.back().second, json::array({"transport close"}));
    EXPECT_TRUE(manager->isReconnectScheduled());
    ASSERT_TRUE(test::iterateUntil([&] { return count("connect") == 2; }));
    EXPECT_FALSE(manager->isReconnectScheduled());

    // The server's pings are answered while it lives: the connection outlasts
    // several watchdog periods...
    ASSERT_TRUE(test::iterateUntil([&] { return peer.records("PONG").size() >= 6; }));
    EXPECT_EQ(count("disconnect"), 1);
    // ...and a server that hangs is taken for gone once the watchdog runs out.
    peer.process().freeze();
    ASSERT_TRUE(test::iterateUntil([&] { return count("disconnect") == 2; }));
    EXPECT_EQ(seen.back().second, json::array({"ping timeout"}));
    EXPECT_TRUE(manager->isReconnectScheduled());
    EXPECT_TRUE(onQueue) << "handlers run on the GLib main queue";
    manager.reset();
}

}  // namespace
}  // namespace tavrin
