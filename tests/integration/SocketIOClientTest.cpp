// The Socket.IO client against the npm socket.io 4.8 server on 127.0.0.1.
// Handlers run on the simulated device's main loop; reconnection waits and
// the heartbeat watchdog run on its manual clock.

#include "SocketIOPeerSupport.hpp"

#include "socketio/SocketEngine.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// One event as the client raised it: its name and its arguments copied into a JSON array, so a
// test can compare them directly with a json::array literal.
struct Seen {
    std::string name;
    json::array data;
};

// Every test records each connect, error, disconnect and "room-1" event of the default socket into
// seen, in the order they arrive. count, last and waitFor all read that one log, and waitFor is
// what drives the main loop forward.
class SocketIOClientTest : public test::SimDeviceTest {
protected:
    // The TAVRIN_REQUIRE_PEER check on test::missingNodePeers() runs before any test body starts a
    // server process.
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
    }

    // Builds the manager on the device's main loop and hooks the recorders onto its default socket
    // before any test calls connect. That way no event of the first connection can be missed. It
    // returns nullptr when make does.
    std::shared_ptr<SocketManager> makeManager(const std::string& url, SocketManagerOptions options = {}) {
        // The peer echoes this header back as "chatcode" in its CONNECTED record. Any header a
        // caller passes replaces the whole default set rather than adding to it.
        if (options.extraHeaders.empty()) options.extraHeaders = {{"chatcode", "room-1"}};
        auto manager = SocketManager::make(url, std::move(options), device.mainLoop);
        if (!manager) return nullptr;
        auto socket = manager->defaultSocket();
        // The recorded key comes from name(event). The tests look these events up as "connect",
        // "error" and "disconnect".
        for (auto event : {SocketClientEvent::connect, SocketClientEvent::error, SocketClientEvent::disconnect}) {
            socket->on(event, [this, event](const std::vector<json::value>& data, SocketAckEmitter) {
                seen.push_back({std::string(name(event)), json::array(data.begin(), data.end())});
            });
        }
        // Every peer.emit below is awaited as a "room-1" event, so this recorder is what captures
        // the payloads the peer sends.
        socket->on("room-1", [this](const std::vector<json::value>& data, SocketAckEmitter) {
            seen.push_back({"room-1", json::array(data.begin(), data.end())});
        });
        return manager;
    }

    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        // Adding the comparison adds 1 for a match and 0 otherwise.
        for (const auto& s : seen) n += s.name == event;
        return n;
    }
    // Scans from the back so the most recent matching record is returned as a copy. It returns
    // nullopt if the event never happened, so tests dereference it only after a waitFor or count
    // check has passed.
    std::optional<Seen> last(const std::string& event) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->name == event) return *it;
        return std::nullopt;
    }
    // n counts every matching record since seen was last cleared. After a reconnect, for example,
    // waiting for the second connect needs n = 2.
    bool waitFor(const std::string& event, std::size_t n = 1) {
        return device.mainLoop->runUntil([&] { return count(event) >= n; });
    }
    // The peer's lines arrive on their own schedule, apart from client events. So the loop keeps
    // running until the peer has printed at least n lines with this tag.
    bool waitForPeer(test::SocketIOPeer& peer, const std::string& tag, std::size_t n = 1) {
        return device.mainLoop->runUntil([&] { return peer.records(tag).size() >= n; });
    }

    std::vector<Seen> seen;
};

TEST_F(SocketIOClientTest, ConnectsWithTheHandshakeHeaderAndNegotiatesDeflateOnlyWhenBothSidesWantIt) {
    struct Case {
        bool serverDeflate;
        bool clientCompress;
        bool negotiated;
    };
    // Deflate is expected only when both sides want it. For example, a server with deflate on and
    // a client with compress off gives negotiated = false.
    for (const auto& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "server deflate " << c.serverDeflate << ", client " << c.clientCompress);
        // Counts are cumulative. Without the clear, waitFor("connect") would return at once on the
        // previous case's record.
        seen.clear();
        // The peer lives only for this loop body, so each case gets a fresh server.
        test::SocketIOPeer peer({{"deflate", c.serverDeflate}});
        auto manager = makeManager(peer.url(), {.compress = c.clientCompress});
        manager->connect();
        ASSERT_TRUE(waitFor("connect"));
        // The connect event's one argument is the namespace, "/".
        EXPECT_EQ(last("connect")->data, json::array({"/"}));
        EXPECT_FALSE(manager->defaultSocket()->sid().empty());
        ASSERT_TRUE(waitForPeer(peer, "CONNECTED"));
        auto connected = peer.records("CONNECTED").at(0);
        EXPECT_EQ(connected["chatcode"], "room-1");
        EXPECT_EQ(connected["deflate"].as_bool(), c.negotiated);
        // A missing or non-string "offered" counts as false, the same as an offer without the
        // extension.
        EXPECT_EQ(connected["offered"].is_string() &&
                      connected["offered"].as_string().find("permessage-deflate") != json::string::npos,
                  c.clientCompress);

        // Large enough to be compressed, with every kind of JSON item.
        const json::array items = {json::object{{"text", std::string(20000, 'x')}, {"n", 1}}, 7, "s", nullptr,
                                   json::array{true, false}};
        // 200 is the HTTP status of the peer's control endpoint, not of the socket.io connection.
        ASSERT_EQ(peer.emit(items), 200);
        ASSERT_TRUE(waitFor("room-1"));
        // Equality here covers the whole payload: object, integer, string, null and nested array.
        EXPECT_EQ(last("room-1")->data, items);
        EXPECT_EQ(count("error"), 0u);
    }
}

TEST_F(SocketIOClientTest, ConnectIsReportedOnlyAfterTheServerAcknowledgesTheNamespace) {
    // With "hold", the peer delays its namespace acknowledgement until the "release" action.
    test::SocketIOPeer peer({{"hold", true}});
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitForPeer(peer, "HANDSHAKE"));
    // Draining all queued work means a premature connect would already have been recorded by the
    // next check.
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(manager->isEngineOpen());
    EXPECT_EQ(count("connect"), 0u);
    // The engine is open, but the socket stays connecting until the server acknowledges the
    // namespace.
    EXPECT_EQ(manager->defaultSocket()->status(), SocketIOStatus::connecting);

    ASSERT_EQ(peer.control({{"action", "release"}}), 200);
    ASSERT_TRUE(waitFor("connect"));
    EXPECT_EQ(manager->defaultSocket()->status(), SocketIOStatus::connected);
}

// The namespace connect is sent from the engine's own thread as soon as the open arrives. It does
// not wait for the main loop to get a turn.
TEST_F(SocketIOClientTest, TheNamespaceConnectGoesOutOnceWithoutWaitingForTheHandleQueue) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    manager->connect();
    // The main loop runs nothing here: the connection's own thread answers the open.
    ASSERT_TRUE(peer.process().waitForLine("HANDSHAKE "));
    // The handshake happened, but the main loop has not run, so no handler could have recorded
    // connect yet.
    EXPECT_EQ(count("connect"), 0u);

    ASSERT_TRUE(waitFor("connect"));
    // The emit's round trip comes after any second namespace connect would have.
    ASSERT_EQ(peer.emit(json::array{"once"}), 200);
    ASSERT_TRUE(waitFor("room-1"));
    device.mainLoop->runUntilIdle();
    // One HANDSHAKE and one CONNECTED record show that no second namespace connect was sent.
    EXPECT_EQ(peer.records("HANDSHAKE").size(), 1u);
    EXPECT_EQ(peer.records("CONNECTED").size(), 1u);
    EXPECT_EQ(count("room-1"), 1u);
    EXPECT_EQ(count("connect"), 1u);
}

TEST_F(SocketIOClientTest, MalformedOrForeignPacketsAreIgnoredAndTheConnectionLives) {
    test::SocketIOPeer peer;
    // The log option is on so that the log lines checked at the end are produced.
    auto manager = makeManager(peer.url(), {.log = true});
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // The capture starts after connect, so the checked lines come from the raw texts or later.
    test::LogCapture log;
    const json::array texts = {
        "2{bad", "2[]", "2[5]", "2[\"room-1\"", "9", "", "2/other,[\"room-1\",1]", "0{\"sid\":\"again\"}",
        "4{\"message\":\"late\"}", "51-[\"room-1\",{\"_placeholder\":true,\"num\":0}]", "1/other,", "3[1]",
        "2[\"someone-else\",1]",
    };
    // The "raw" action sends each text to the client unchanged.
    ASSERT_EQ(peer.control({{"action", "raw"}, {"texts", texts}}), 200);
    ASSERT_EQ(peer.emit({"after"}), 200);
    ASSERT_TRUE(waitFor("room-1"));
    EXPECT_EQ(last("room-1")->data, json::array({"after"}));
    // Only "after" arrives, even though some raw texts name room-1. None of them was delivered as
    // an event.
    EXPECT_EQ(count("room-1"), 1u);
    EXPECT_EQ(count("connect"), 1u);
    // The bad texts raise neither error nor disconnect.
    EXPECT_EQ(count("error") + count("disconnect"), 0u);
    EXPECT_TRUE(log.contains("SocketManager: Got an invalid packet"));
    EXPECT_TRUE(log.contains("SocketIOClient{/}: Ignoring a binary packet"));
    EXPECT_EQ(manager->defaultSocket()->status(), SocketIOStatus::connected);
}

TEST_F(SocketIOClientTest, AThrowingHandlerIsLoggedAndTheOthersStillRun) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    int after = 0;
    // Registered after makeManager's recorder, so each "room-1" packet runs the recorder, then
    // this thrower, then the counter.
    manager->defaultSocket()->on("room-1", [](const std::vector<json::value>&, SocketAckEmitter) {
        throw std::runtime_error("host bug");
    });
    manager->defaultSocket()->on("room-1", [&](const std::vector<json::value>&, SocketAckEmitter) { ++after; });
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    test::LogCapture log;
    ASSERT_EQ(peer.emit({1}), 200);
    ASSERT_TRUE(waitFor("room-1"));
    // waitFor stops once the recorder has run. Draining the loop gives the later handlers their
    // turn before the counter is read.
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(log.contains("SocketIOClient{/}: A handler failed: host bug"));
}

TEST_F(SocketIOClientTest, RefusedNamespaceRaisesErrorWithTheServersMessageAndDoesNotRetry) {
    // With "reject", the peer refuses the namespace with this message, which becomes the error's
    // only argument.
    test::SocketIOPeer peer({{"reject", "session unknown"}});
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("error"));
    EXPECT_EQ(last("error")->data, json::array({"session unknown"}));
    EXPECT_EQ(count("connect"), 0u);
    EXPECT_EQ(manager->defaultSocket()->status(), SocketIOStatus::disconnected);
    // A refusal is final: no retry is scheduled.
    EXPECT_FALSE(manager->isReconnectScheduled());
    ASSERT_TRUE(waitForPeer(peer, "HANDSHAKE"));
    // Thirty seconds on the manual clock with still only one HANDSHAKE confirms that no attempt
    // ran later either.
    device.mainLoop->advance(30s);
    EXPECT_EQ(peer.records("HANDSHAKE").size(), 1u);
}

TEST_F(SocketIOClientTest, ServerDisconnectIsFinal) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // "serverDisconnect" makes the server drop this socket. The client reports "io server
    // disconnect" and does not come back.
    ASSERT_EQ(peer.control({{"action", "serverDisconnect"}}), 200);
    ASSERT_TRUE(waitFor("disconnect"));
    EXPECT_EQ(last("disconnect")->data, json::array({"io server disconnect"}));
    EXPECT_EQ(manager->defaultSocket()->status(), SocketIOStatus::disconnected);
    EXPECT_FALSE(manager->isReconnectScheduled());
    // The CONNECTED count is checked only after the first record has arrived, so a later increase
    // could only come from a reconnect.
    ASSERT_TRUE(waitForPeer(peer, "CONNECTED"));
    device.mainLoop->advance(30s);
    EXPECT_EQ(peer.records("CONNECTED").size(), 1u);
}

TEST_F(SocketIOClientTest, LostTransportReconnectsAfterTheBackoffAndConnectsAgain) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // "closeTransport" drops the connection underneath the socket. Unlike a server disconnect,
    // this schedules a reconnect and puts the socket back into connecting.
    ASSERT_EQ(peer.control({{"action", "closeTransport"}}), 200);
    ASSERT_TRUE(waitFor("disconnect"));
    EXPECT_EQ(last("disconnect")->data, json::array({"transport close"}));
    EXPECT_TRUE(manager->isReconnectScheduled());
    EXPECT_EQ(manager->defaultSocket()->status(), SocketIOStatus::connecting);

    // The first wait is 1 s moved by up to half: nothing before 0.5 s, an attempt by 1.5 s.
    device.mainLoop->advance(499ms);
    EXPECT_TRUE(manager->isReconnectScheduled());
    // 499 + 1001 = 1500 ms in total, the latest moment the first attempt may start.
    device.mainLoop->advance(1001ms);
    EXPECT_FALSE(manager->isReconnectScheduled());
    // Two connects: the original one and the reconnect.
    ASSERT_TRUE(waitFor("connect", 2));
    EXPECT_TRUE(waitForPeer(peer, "CONNECTED", 2));
}

TEST_F(SocketIOClientTest, KilledServerIsRetriedWithGrowingWaitsAndEachFailedAttemptIsAnError) {
    auto peer = std::make_unique<test::SocketIOPeer>();
    auto manager = makeManager(peer->url(), {.log = true});
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // The process dies without a goodbye, so the client sees the transport close and every later
    // attempt is refused.
    peer->kill();
    ASSERT_TRUE(waitFor("disconnect"));
    EXPECT_EQ(last("disconnect")->data, json::array({"transport close"}));

    // The capture starts only after the disconnect, which is why attempt 1's scheduling line may
    // be missing.
    test::LogCapture log;
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(manager->isReconnectScheduled());
        // Small steps, and only until this attempt has failed: a refused connection fails so
        // fast that one long step could also run the next attempt (waits are 0.5 s at least).
        auto waited = 0ms;
        // The clock is advanced only while a wait is pending. Once the attempt is in flight, the
        // loop runs real work until its error arrives. The cap is 5 s of manual time per attempt.
        while (count("error") < attempt && waited <= 5s) {
            if (manager->isReconnectScheduled()) {
                device.mainLoop->advance(50ms);
                waited += 50ms;
            } else {
                ASSERT_TRUE(waitFor("error", attempt));
            }
        }
        // Exactly one new error per attempt; an extra one would mean a second attempt ran inside
        // this step.
        ASSERT_EQ(count("error"), attempt);
    }
    // The first attempt's line may land before or after the capture starts, depending on
    // when the disconnect was seen; the three failed attempts each schedule the next one.
    std::vector<std::string> waits;
    // Keeps reconnect-scheduling lines except attempt 1's, whose presence depends on timing.
    for (const auto& line : log.lines())
        if (line.rfind("SocketManager: Trying to reconnect in ", 0) == 0 &&
            line.find("(attempt 1)") == std::string::npos)
            waits.push_back(line);
    // Failed attempts 1, 2 and 3 schedule attempts 2, 3 and 4, giving three lines.
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_NE(waits[0].find("(attempt 2)"), std::string::npos) << waits[0];
    EXPECT_NE(waits[2].find("(attempt 4)"), std::string::npos) << waits[2];
}

TEST_F(SocketIOClientTest, UnreachableServerRaisesError) {
    int port;
    {
        test::SocketIOPeer peer;
        port = peer.port();
        peer.kill();
    }
    auto manager = makeManager("http://127.0.0.1:" + std::to_string(port));
    manager->connect();
    ASSERT_TRUE(waitFor("error"));
    EXPECT_EQ(count("connect"), 0u);
    // No disconnect is raised, because the socket was never connected.
    EXPECT_EQ(count("disconnect"), 0u);
    // A failed first connect is still retried, unlike a refused namespace.
    EXPECT_TRUE(manager->isReconnectScheduled());
}

TEST_F(SocketIOClientTest, ClientDisconnectTellsTheServerBeforeClosingAndRaisesDisconnectAtOnce) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // The socket tells the server it is leaving, so the peer sees a namespace disconnect rather
    // than a transport close.
    manager->disconnect();
    // Raised within the call, not later.
    ASSERT_EQ(count("disconnect"), 1u);
    EXPECT_EQ(last("disconnect")->data, json::array({"io client disconnect"}));
    ASSERT_TRUE(waitForPeer(peer, "DISCONNECTED"));
    EXPECT_EQ(peer.records("DISCONNECTED").at(0)["reason"], "client namespace disconnect");
    EXPECT_FALSE(manager->isReconnectScheduled());
    // A second disconnect raises nothing more.
    manager->disconnect();
    EXPECT_EQ(count("disconnect"), 1u);
}

TEST_F(SocketIOClientTest, ReleasingTheManagerClosesTheConnectionWithoutRunningHandlers) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // Dropping the last reference closes the transport without any namespace packet, so the peer
    // records "transport close".
    manager.reset();
    ASSERT_TRUE(waitForPeer(peer, "DISCONNECTED"));
    EXPECT_EQ(peer.records("DISCONNECTED").at(0)["reason"], "transport close");
    device.mainLoop->advance(30s);
    // After 30 s, seen holds only the first connect: no disconnect, error or reconnect handler ran
    // after the release.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SocketIOClientTest, ServerPingsAreAnsweredAndTheWatchdogEndsASilentConnection) {
    // The server's real pings come every 30 ms and are answered by the client...
    {
        // This part runs in real time: the 30 ms pings come from the server itself.
        test::SocketIOPeer peer({{"pingInterval", 30}, {"pingTimeout", 5000}});
        auto manager = makeManager(peer.url());
        manager->connect();
        ASSERT_TRUE(waitFor("connect"));
        // Three PONG records show the client kept answering, not just once.
        ASSERT_TRUE(waitForPeer(peer, "PONG", 3));
        EXPECT_TRUE(peer.records("DISCONNECTED").empty());
    }
    // ...while a server that stays silent past pingInterval + pingTimeout (on
    // the client's clock) is taken for gone.
    seen.clear();
    // The deadline is 600000 ms + 30000 ms = 630 s of silence on the client's clock.
    test::SocketIOPeer peer({{"pingInterval", 600000}, {"pingTimeout", 30000}});
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // At 629 s, one second short of the deadline, nothing has happened yet.
    device.mainLoop->advance(629s);
    EXPECT_EQ(count("disconnect"), 0u);
    device.mainLoop->advance(1s);
    ASSERT_EQ(count("disconnect"), 1u);
    EXPECT_EQ(last("disconnect")->data, json::array({"ping timeout"}));
    // A ping timeout counts as a lost transport, so a reconnect is scheduled.
    EXPECT_TRUE(manager->isReconnectScheduled());
}

// Every packet moves the watchdog's deadline, but the main queue keeps one
// timer for it, not one per packet; the silent peer is still taken for gone
// exactly pingInterval + pingTimeout after it was last heard.
TEST_F(SocketIOClientTest, TheWatchdogKeepsOneTimerHoweverManyPacketsArrive) {
    test::SocketIOPeer peer({{"pingInterval", 600000}, {"pingTimeout", 30000}});
    auto manager = makeManager(peer.url());
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    // Right after connect, the one pending timer is the watchdog.
    EXPECT_EQ(device.mainLoop->pendingTimers(), 1u);

    constexpr std::size_t kEvents = 200;
    // 200 packets, each of which moves the deadline.
    for (std::size_t i = 0; i < kEvents; ++i) ASSERT_EQ(peer.emit({static_cast<std::int64_t>(i)}), 200);
    ASSERT_TRUE(waitFor("room-1", kEvents));
    EXPECT_EQ(device.mainLoop->pendingTimers(), 1u);

    // Heard again 300 s in: the deadline moves to 930 s.
    device.mainLoop->advance(300s);
    ASSERT_EQ(peer.emit({"later"}), 200);
    ASSERT_TRUE(waitFor("room-1", kEvents + 1));
    EXPECT_EQ(device.mainLoop->pendingTimers(), 1u);
    // 300 + 629 = 929 s on the clock, one second before the moved deadline.
    device.mainLoop->advance(629s);
    EXPECT_EQ(count("disconnect"), 0u);
    EXPECT_EQ(device.mainLoop->pendingTimers(), 1u);
    // Now at 930 s, which is 630 s after the "later" packet.
    device.mainLoop->advance(1s);
    ASSERT_EQ(count("disconnect"), 1u);
    EXPECT_EQ(last("disconnect")->data, json::array({"ping timeout"}));
}

TEST_F(SocketIOClientTest, HandlersAnswerAcknowledgementsOnceAndOnlyWhenAsked) {
    test::SocketIOPeer peer;
    auto manager = makeManager(peer.url());
    std::vector<bool> expected;
    // The handler answers twice, to check that only the first answer goes out.
    manager->defaultSocket()->on("room-1", [&](const std::vector<json::value>&, SocketAckEmitter ack) {
        // expected() is false for a plain emit and true when the peer asked for an
        // acknowledgement.
        expected.push_back(ack.expected());
        ack.with({"got", 1});
        ack.with({"again"});
    });
    manager->connect();
    ASSERT_TRUE(waitFor("connect"));
    ASSERT_EQ(peer.emit({"plain"}), 200);
    ASSERT_TRUE(waitFor("room-1"));
    ASSERT_EQ(peer.control({{"action", "emitWithAck"}, {"items", {"asks"}}}), 200);
    ASSERT_TRUE(waitFor("room-1", 2));
    ASSERT_TRUE(waitForPeer(peer, "ACKED"));
    // One entry per event, in order: the plain emit, then the emitWithAck.
    EXPECT_EQ(expected, (std::vector<bool>{false, true}));
    const auto acked = peer.records("ACKED");
    // One ACKED record: the second with() did not send a second answer.
    ASSERT_EQ(acked.size(), 1u);
    EXPECT_TRUE(acked[0].at("err").is_null());
    // The peer sees the first reply's arguments, with err null.
    EXPECT_EQ(acked[0].at("resp"), json::array({"got", 1}));
}

// The engine trusts the system store, which points at the test CA where a
// case trusts it.
class SecureSocketIOClientTest : public SocketIOClientTest {};

TEST_F(SecureSocketIOClientTest, WssChecksTheCertificateChainAndTheHostName) {
    struct Case {
        const char* name;
        const char* subjectAltName;
        const char* host;
        bool trustCa;
        bool connects;
    };
    const Case cases[] = {
        {"name matches", "DNS:localhost", "localhost", true, true},
        {"address matches", "IP:127.0.0.1", "127.0.0.1", true, true},
        {"other name", "DNS:other.example", "localhost", true, false},
        {"name given, address used", "DNS:localhost", "127.0.0.1", true, false},
        {"CA not trusted", "DNS:localhost", "localhost", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        test::TempDir certDir;
        auto certs = test::makeTestCertificates(certDir.path(), c.subjectAltName);
        // Emplaced only when the case trusts the CA, and held until the end of the iteration.
        std::optional<test::TrustedCa> trusted;
        if (c.trustCa) trusted.emplace(certs.caCert);
        test::SocketIOPeer peer({{"tlsCert", certs.serverCert.string()},
                                 {"tlsKey", certs.serverKey.string()},
                                 {"deflate", true}});
        auto manager = makeManager(peer.url("https", c.host), {.log = true, .compress = true});
        manager->connect();
        // Failure cases raise error instead of connect, so the loop waits for either one.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return count("connect") + count("error") > 0; }));
        EXPECT_EQ(count("connect"), c.connects ? 1u : 0u);
        if (c.connects) {
            ASSERT_EQ(peer.emit({json::object{{"k", "v"}}}), 200);
            ASSERT_TRUE(waitFor("room-1"));
            // The peer's line may still be on its way when the event arrives here.
            ASSERT_TRUE(waitForPeer(peer, "CONNECTED"));
            EXPECT_TRUE(peer.records("CONNECTED").at(0)["deflate"].as_bool());
        } else {
            EXPECT_TRUE(peer.records("CONNECTED").empty());
        }
        // Closes before the peer and the certificate directory go out of scope at the end of the
        // iteration.
        manager->disconnect();
    }
}

// A queue that keeps what is posted without running it, as a main loop that
// is dropped before its next turn would, and says when it is destroyed.
class HoldingQueue final : public platform::Queue {
public:
    // The promise is fulfilled in the destructor, so the test's future becomes ready only once the
    // last owner lets the queue go.
    explicit HoldingQueue(std::promise<void> gone) : gone_(std::move(gone)) {}
    ~HoldingQueue() override { gone_.set_value(); }
    // Tasks are stored and the waiter is woken, but nothing is ever run.
    void async(platform::Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        posted_.notify_all();
    }
    // The delay is ignored; delayed tasks are held like any other.
    void asyncAfter(std::chrono::nanoseconds, platform::Task task) override { async(std::move(task)); }
    bool isCurrent() const override { return false; }
    std::string label() const override { return "holding"; }
    /// How many tasks it holds, once it holds one (or the safety limit passed).
    std::size_t waitForATask() const {
        std::unique_lock lock(mutex_);
        // Bounded at 10 s. On a timeout it returns the current size, so a 0 fails the caller's
        // assertion instead of hanging.
        posted_.wait_for(lock, std::chrono::seconds(10), [&] { return !tasks_.empty(); });
        return tasks_.size();
    }

private:
    std::promise<void> gone_;
    // Mutable so that the const waitForATask can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable posted_;
    // Held tasks are destroyed together with the queue. If one of them owned the queue, the
    // destructor could never run.
    std::vector<platform::Task> tasks_;
};

// An engine dialling the port from ClosedPort gets its close delivered as one held task on the
// queue.
TEST(SocketEngineTest, AQueueDroppedWithADeliveryPendingIsFreed) {
    test::ClosedPort closed;
    std::promise<void> gone;
    auto destroyed = gone.get_future();
    auto queue = std::make_shared<HoldingQueue>(std::move(gone));
    {
        SocketEngineOptions options;
        options.host = "127.0.0.1";
        options.port = std::to_string(closed.port());
        options.hostHeader = options.host + ":" + options.port;
        options.target = "/socket.io/?EIO=4&transport=websocket";
        // onClose never runs here, because the queue holds the task instead of running it.
        SocketEngine engine(options, queue, {.onClose = [](const std::string&) {}});
        engine.connect();
        // The refused connection's close is delivered through the queue.
        ASSERT_EQ(queue->waitForATask(), 1u);
    }
    // The delivery still held by the queue must not keep the queue alive. The
    // I/O thread may hold it a moment longer, while it returns from posting.
    queue.reset();
    // Waits up to 10 s for the destructor to fulfil the promise.
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tavrin
