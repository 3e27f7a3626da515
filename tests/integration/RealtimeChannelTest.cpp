// The session's realtime channel against the npm socket.io 4.8 server, which
// also answers the channel's status report on the same port.

#include "SocketIOPeerSupport.hpp"

#include "platform/linux/CurlHttpClient.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"
#include "realtime/WebSocketService.hpp"

#include <cstdlib>
#include <stdexcept>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Host callbacks and close-path calls, in the order they came.
struct Calls {
    // A single list shared by the host and the close path, so both kinds of call appear in their
    // true relative order.
    std::vector<std::string> list;
};

class RecordingHost : public TavrinVerifyService {
public:
    // The Calls list is shared with the fixture, which reads it after the channel has called the
    // host.
    explicit RecordingHost(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
    void onResultWithReqId(const std::string& reqId, const std::string& authReqId) override {
        calls_->list.push_back("result " + reqId + " " + authReqId);
    }
    void onErrorWithError(const std::string& error) override { calls_->list.push_back("error " + error); }
    void onClosedWithReason(const std::string& reason) override { calls_->list.push_back("closed " + reason); }

private:
    std::shared_ptr<Calls> calls_;
};

class RealtimeChannelTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        // A real curl client on its own "http" queue, so the status report actually travels to the
        // peer and its answer arrives on another queue.
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(device.dispatch->makeSerial("http"));
        installPlatform();
    }
    // socketManager() is static and outlives the WebSocketService temporaries, so each test ends
    // by disposing whatever channel it left open.
    void TearDown() override { WebSocketService().dispose(); }

    WebSocketService service() {
        // The close path records the reason's name and whether it was given this fixture's host
        // ("host") or another object ("other"). calls and host are captured by value, so the
        // lambda keeps them alive.
        return WebSocketService([calls = calls, host = host](CloseReason reason,
                                                             const std::shared_ptr<TavrinVerifyService>& given) {
            calls->list.push_back(std::string("closePath ") + std::string(errorName(reason)) +
                                  (given == host ? " host" : " other"));
        });
    }

    // Runs the main loop until the connect promise settles, then returns it; callers read value()
    // from it. requestId defaults to "req-1", which the report URL checks expect.
    Promise<bool> connect(const std::string& url, const std::string& requestId = "req-1") {
        auto promise = service().tryConnect(SocketData(url, requestId), host);
        device.mainLoop->runUntil([&] { return !promise.isPending(); });
        return promise;
    }

    // Polls the captured lines on each main-loop turn until one starts with the prefix, and
    // returns runUntil's result.
    bool waitForLine(const test::LogCapture& log, const std::string& prefix) {
        return device.mainLoop->runUntil([&] {
            for (const auto& line : log.lines())
                if (line.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

    // The channel's own console lines about an event (the client's and the
    // connect lines left out).
    static std::vector<std::string> eventLines(const test::LogCapture& log) {
        // Keeps a line unless it starts with "Socket", "Data payload" or "Request id". For example
        // "Data json : []" and "Status code: 200" are kept, while "Data payload url -> ..." is
        // dropped.
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.rfind("Socket", 0) != 0 && line.rfind("Data payload", 0) != 0 && line.rfind("Request id", 0) != 0)
                out.push_back(line);
        return out;
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<TavrinVerifyService> host = std::make_shared<RecordingHost>(calls);
};

TEST_F(RealtimeChannelTest, BackendEventsCloseTheSessionOrHandTheResultToTheHost) {
    struct Case {
        const char* name;
        const char* items;  // the event's data items, as a JSON list
        std::vector<std::string> lines;
        std::vector<std::string> calls;
        // disposed: the socket manager is gone afterwards. reported: a status report reached the
        // peer.
        bool disposed;
        bool reported;
    };
    // Only the first item is read. A status that is the text "205" goes to the close path, and a
    // text auth_req_id goes to the host and triggers the report. Numbers, nulls and non-object
    // items only log. The "later items ignored" case shows that a valid second item changes
    // nothing.
    const Case cases[] = {
        {"reset", R"([{"status":"205"}])",
         {R"(Data json : [{"status":"205"}])", "authReqId is missing or not a string"},
         {"closePath TranscationCompleted host"}, true, false},
        {"result", R"([{"auth_req_id":"auth-9"}])",
         {R"(Data json : [{"auth_req_id":"auth-9"}])", "status is missing or not a string", "auth_req_id: auth-9"},
         {"result req-1 auth-9"}, true, true},
        {"both, close first", R"([{"status":"205","auth_req_id":"auth-8"}])",
         {R"(Data json : [{"status":"205","auth_req_id":"auth-8"}])", "auth_req_id: auth-8"},
         {"closePath TranscationCompleted host", "result req-1 auth-8"}, true, true},
        {"other status text", R"([{"status":"201"}])",
         {R"(Data json : [{"status":"201"}])", "authReqId is missing or not a string"}, {}, false, false},
        {"status the number 205", R"([{"status":205}])",
         {R"(Data json : [{"status":205}])", "status is missing or not a string", "authReqId is missing or not a string"},
         {}, false, false},
        {"empty list", "[]",
         {"Data json : []", "status is missing or not a string", "authReqId is missing or not a string"}, {}, false,
         false},
        {"second item not an object", R"([{"auth_req_id":"auth-7"},5])",
         {R"(Data json : [{"auth_req_id":"auth-7"},5])", "JSON is not in the expected format"}, {}, false, false},
        {"first item not an object", R"(["205"])",
         {R"(Data json : ["205"])", "JSON is not in the expected format"}, {}, false, false},
        {"auth_req_id not a text", R"([{"auth_req_id":12,"status":null}])",
         {R"(Data json : [{"auth_req_id":12,"status":null}])", "status is missing or not a string",
          "authReqId is missing or not a string"},
         {}, false, false},
        {"later items ignored", R"([{"note":1},{"status":"205","auth_req_id":"x"}])",
         {R"(Data json : [{"note":1},{"status":"205","auth_req_id":"x"}])", "status is missing or not a string",
          "authReqId is missing or not a string"},
         {}, false, false},
    };
    // The same cases run twice, on a fresh peer without deflate and then with it.
    for (const bool deflate : {false, true}) {
        test::SocketIOPeer peer({{"deflate", deflate}});
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (deflate ? " (deflate)" : ""));
            // Cleared per case because the fixture's Calls list lives across the whole loop.
            calls->list.clear();
            // Each case connects anew, since the previous one ended with a dispose.
            ASSERT_EQ(connect(peer.url()).value(), true);
            // The peer's records accumulate across cases, so new reports are counted against this
            // snapshot.
            const auto reportsBefore = peer.records("STATUS").size();

            test::LogCapture log;
            // emit returns the peer's HTTP status for the request; 200 means the event was sent on
            // the channel.
            ASSERT_EQ(peer.emit(json::parse(c.items).as_array()), 200);
            // "Data json : " is the first line the handler writes, so its presence means the
            // handler task has begun.
            ASSERT_TRUE(waitForLine(log, "Data json : "));
            // The handler writes its lines and makes its calls in one main-queue
            // task; the status report is sent at its end, and its answer's line
            // comes later, on the HTTP client's queue, at a time of its own.
            auto lines = c.lines;
            if (c.reported) {
                ASSERT_TRUE(device.mainLoop->runUntil([&] { return peer.records("STATUS").size() > reportsBefore; }));
                const auto report = peer.records("STATUS").back();
                // The report goes to the channel's own server, with the request id as key.
                EXPECT_EQ(report.at("url"), "/status?key=req-1");
                EXPECT_EQ(report.at("body"), R"({"status":"200"})");
                EXPECT_EQ(report.at("contentType"), "application/json");
                // The report's own answer, so no request is left running.
                ASSERT_TRUE(waitForLine(log, "Status code: 200"));
                lines.push_back("Status code: 200");
            } else {
                EXPECT_EQ(peer.records("STATUS").size(), reportsBefore);
            }
            EXPECT_EQ(eventLines(log), lines);
            EXPECT_EQ(calls->list, c.calls);
            // Only a text status of "205" disposes the channel; the other cases leave the manager
            // in place.
            EXPECT_EQ(WebSocketService::socketManager() == nullptr, c.disposed);
            WebSocketService().dispose();
        }
        // The first connection's record shows whether the server's deflate setting took effect.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("CONNECTED").empty(); }));
        EXPECT_EQ(peer.records("CONNECTED").at(0).at("deflate").as_bool(), deflate);
    }
}

TEST_F(RealtimeChannelTest, AHostThatThrowsOnTheMainQueueCostsOneConsoleLine) {
    // The result callback throws a standard exception and the close callback throws an int,
    // covering both kinds of throw.
    class ThrowingHost final : public TavrinVerifyService {
    public:
        void onResultWithReqId(const std::string&, const std::string&) override {
            throw std::runtime_error("host broke");
        }
        void onClosedWithReason(const std::string&) override { throw 7; }
    };
    test::SocketIOPeer peer;
    // This replaces the fixture's host. The connect below uses a WebSocketService without a close
    // path.
    host = std::make_shared<ThrowingHost>();
    struct Case {
        const char* items;
        std::string line;
    } cases[] = {
        {R"([{"auth_req_id":"auth-1"}])", "onResultWithReqId failed: host broke"},
        // Without a close path the reset goes to the host itself.
        {R"([{"status":"205"}])", "onClosedWithReason failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        auto promise = WebSocketService().tryConnect(SocketData(peer.url(), "req-1"), host);
        device.mainLoop->runUntil([&] { return !promise.isPending(); });
        ASSERT_EQ(promise.value(), true);
        test::LogCapture log;
        ASSERT_EQ(peer.emit(json::parse(c.items).as_array()), 200);
        ASSERT_TRUE(waitForLine(log, c.line));
        // The throw does not stop the dispose: the manager is gone in both cases.
        EXPECT_EQ(WebSocketService::socketManager(), nullptr) << "the channel ends as with any host";
        std::size_t failures = 0;
        for (const auto& line : log.lines())
            failures += line.find("failed") != std::string::npos || line.find("Uncaught") != std::string::npos;
        EXPECT_EQ(failures, 1u) << ::testing::PrintToString(log.lines());
    }
}

TEST_F(RealtimeChannelTest, WithDebugLinesOffTheSessionKeyAndTheEventStayOffTheConsole) {
    test::SocketIOPeer peer;
    // Captured with debug lines off, so the Data json and auth_req_id lines are not expected.
    test::LogCapture log(test::LogCapture::debugLinesOff);
    ASSERT_EQ(connect(peer.url(), "req-secret").value(), true);
    ASSERT_EQ(peer.emit(json::parse(R"([{"auth_req_id":"auth-secret"}])").as_array()), 200);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !calls->list.empty(); }));
    EXPECT_EQ(calls->list, std::vector<std::string>{"result req-secret auth-secret"});
    ASSERT_TRUE(waitForLine(log, "Status code: 200"));
    // Only two event lines remain: the missing-status notice and the report's status code, neither
    // of which carries the request id or the auth id.
    EXPECT_EQ(eventLines(log), (std::vector<std::string>{"status is missing or not a string", "Status code: 200"}));
    for (const auto& line : log.lines()) {
        // Neither secret may appear anywhere in the output, including the connect lines that
        // eventLines leaves out.
        EXPECT_EQ(line.find("req-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("auth-secret"), std::string::npos) << line;
    }
}

TEST_F(RealtimeChannelTest, ConnectUsesTheTrimmedEndpointAndLogsTheGivenTexts) {
    test::SocketIOPeer peer;
    test::LogCapture log;
    // The URL and the request id are wrapped in spaces, tabs and line breaks to test trimming.
    const std::string url = " \n" + peer.url() + "\t ";
    auto promise = connect(url, "\r\n  req-2 ");
    ASSERT_EQ(promise.value(), true);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    // The first three log lines show the URL and request id exactly as given; only the manager and
    // the handshake use the trimmed values.
    EXPECT_EQ(lines[0], "Data payload url -> " + url);
    EXPECT_EQ(lines[1], "Data payload con -> \r\n  req-2 ");
    EXPECT_EQ(lines[2], "Request id and url is not empty");
    EXPECT_EQ(WebSocketService::socketManager()->socketURL(), peer.url());
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("CONNECTED").empty(); }));
    // chatcode, as the server records it, holds the trimmed request id.
    EXPECT_EQ(peer.records("CONNECTED").at(0).at("chatcode"), "req-2");
    // Compression is offered; this server does not take it.
    EXPECT_NE(peer.records("CONNECTED").at(0).at("offered").as_string().find("permessage-deflate"),
              json::string::npos);

    ASSERT_EQ(peer.emit({json::object{{"auth_req_id", "auth-2"}}}), 200);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("STATUS").empty(); }));
    EXPECT_EQ(peer.records("STATUS").at(0).at("url"), "/status?key=req-2");
    EXPECT_TRUE(waitForLine(log, "Status code: 200"));
    EXPECT_EQ(calls->list, std::vector<std::string>{"result req-2 auth-2"});
}

TEST_F(RealtimeChannelTest, TheServerLeavingClosesTheChannelALostConnectionIsRetried) {
    struct Case {
        const char* how;
        bool closes;  // the channel is gone, no reconnection follows
    };
    // serverDisconnect ends the channel with no retry. closeTransport and kill only drop the
    // connection, so the manager stays and schedules a reconnect.
    for (const auto& c : {Case{"serverDisconnect", true}, Case{"closeTransport", false}, Case{"kill", false}}) {
        SCOPED_TRACE(c.how);
        calls->list.clear();
        test::SocketIOPeer peer;
        test::LogCapture log;
        auto promise = connect(peer.url());
        ASSERT_EQ(promise.value(), true);
        // The manager is kept so that its reconnect state can still be checked after the service
        // lets it go.
        auto manager = WebSocketService::socketManager();
        ASSERT_TRUE(manager);
        // A killed peer can record nothing more, so the CONNECTED checks below are skipped for it.
        if (std::string(c.how) == "kill") {
            peer.kill();
        } else {
            ASSERT_EQ(peer.control({{"action", c.how}}), 200);
        }
        if (c.closes) {
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return WebSocketService::socketManager() == nullptr; }));
            EXPECT_FALSE(manager->isReconnectScheduled());
        } else {
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return manager->isReconnectScheduled(); }));
            EXPECT_EQ(WebSocketService::socketManager(), manager);
            EXPECT_TRUE(log.contains("Realtime channel lost; the client is reconnecting"));
        }
        // Losing the server later does not change the connect promise, which stays settled true.
        EXPECT_EQ(promise.value(), true);
        EXPECT_TRUE(calls->list.empty());
        if (std::string(c.how) != "kill") {
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("CONNECTED").empty(); }));
            // The longest wait between attempts is 5 s.
            device.mainLoop->advance(5s);
            // One connection when the channel closed, and two when the client reconnected once.
            const std::size_t connects = c.closes ? 1 : 2;
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return peer.records("CONNECTED").size() >= connects; }));
            // A further 30 s with no new CONNECTED record shows that no more attempts follow.
            device.mainLoop->advance(30s);
            device.mainLoop->runUntilIdle();
            EXPECT_EQ(peer.records("CONNECTED").size(), connects);
            EXPECT_TRUE(calls->list.empty());
        }
        WebSocketService().dispose();
    }
}

TEST_F(RealtimeChannelTest, FailedConnectSettlesFalseAndClosesTheChannel) {
    // The port of a peer that was started and then killed, so nothing listens there.
    int closedPort;
    {
        test::SocketIOPeer gone;
        closedPort = gone.port();
        gone.kill();
    }
    // This peer refuses the connect with an error message; the other URL refuses at the TCP level.
    test::SocketIOPeer refusing({{"reject", "unknown chatcode"}});
    for (const auto& url : {refusing.url(), "http://127.0.0.1:" + std::to_string(closedPort)}) {
        SCOPED_TRACE(url);
        auto promise = connect(url);
        EXPECT_EQ(promise.value(), false);
        EXPECT_EQ(WebSocketService::socketManager(), nullptr);
        EXPECT_TRUE(calls->list.empty());
    }
}

TEST_F(RealtimeChannelTest, RequestIdTheHandshakeHeaderCannotCarrySettlesFalseWithoutAConnection) {
    test::SocketIOPeer peer;
    // A CR LF pair, a bare LF, an embedded NUL (kept because the length of 7 is given), and 70000
    // characters, too long for a header.
    const std::string cases[] = {
        "req-1\r\nx-injected: yes",
        "req-1\nx-injected: yes",
        std::string("req-1\0x", 7),
        std::string(70000, 'r'),
    };
    for (const auto& requestId : cases) {
        // Only the first 40 characters are traced, so the 70000-character case stays readable.
        SCOPED_TRACE(requestId.substr(0, 40));
        auto promise = connect(peer.url(), requestId);
        EXPECT_EQ(promise.value(), false);
        EXPECT_EQ(WebSocketService::socketManager(), nullptr);
    }
    // The server is still up and never saw a handshake.
    ASSERT_EQ(connect(peer.url()).value(), true);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("CONNECTED").empty(); }));
    // One handshake only, so none of the rejected ids reached the server.
    EXPECT_EQ(peer.records("HANDSHAKE").size(), 1u);
    EXPECT_EQ(peer.records("CONNECTED").at(0).at("chatcode"), "req-1");
    EXPECT_TRUE(calls->list.empty());
}

TEST_F(RealtimeChannelTest, SecondConnectReplacesTheFirstWithoutADisconnect) {
    test::SocketIOPeer first;
    test::SocketIOPeer second;
    ASSERT_EQ(connect(first.url(), "req-a").value(), true);
    ASSERT_EQ(connect(second.url(), "req-b").value(), true);
    EXPECT_EQ(WebSocketService::socketManager()->socketURL(), second.url());
    // Replacing the channel drops the first connection at the transport; the first server then
    // records the disconnect.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !first.records("DISCONNECTED").empty(); }));
    // Dropped, not left: the server never got "41".
    EXPECT_EQ(first.records("DISCONNECTED").at(0).at("reason"), "transport close");
    EXPECT_TRUE(calls->list.empty());
}

TEST_F(RealtimeChannelTest, DisposeLeavesTheNamespaceOnceAndMayBeRepeated) {
    test::SocketIOPeer peer;
    auto promise = connect(peer.url());
    ASSERT_EQ(promise.value(), true);
    WebSocketService().dispose();
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);
    // A second dispose with no channel must not fail or send anything.
    WebSocketService().dispose();
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("DISCONNECTED").empty(); }));
    // This reason means the client left the namespace on purpose, unlike the "transport close" of
    // a replaced channel.
    EXPECT_EQ(peer.records("DISCONNECTED").at(0).at("reason"), "client namespace disconnect");
    // 30 s with only one CONNECTED record shows the disposed channel never reconnects.
    device.mainLoop->advance(30s);
    EXPECT_EQ(peer.records("CONNECTED").size(), 1u);
    EXPECT_EQ(promise.value(), true);
    EXPECT_TRUE(calls->list.empty());
}

// A new push disposes of the channel while the earlier session's connect may
// still wait for the server (up to the 20 s attempt): that connect settles
// false at once, and the namespace it asked for is never joined.
TEST_F(RealtimeChannelTest, DisposeSettlesAConnectStillInFlightAsFalse) {
    // With "hold", the peer completes the handshake but delays the namespace connect until it is
    // told to release it.
    test::SocketIOPeer peer({{"hold", true}});
    auto promise = service().tryConnect(SocketData(peer.url(), "req-1"), host);
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("HANDSHAKE").empty(); }));
    device.mainLoop->runUntilIdle();
    // Still pending, because the server is holding the namespace connect.
    ASSERT_TRUE(promise.isPending());

    // This dispose comes from a fresh service, just as a new push would issue it.
    WebSocketService().dispose();
    device.mainLoop->runUntilIdle();
    ASSERT_FALSE(promise.isPending());
    EXPECT_EQ(promise.value(), false);
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);

    // Once the server saw the connection end, the held connect it then lets
    // through finds nobody.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("ENGINE_CLOSED").empty(); }));
    // Releasing after the close lets the held connect through; the checks below show nobody joins.
    ASSERT_EQ(peer.control({{"action", "release"}}), 200);
    device.mainLoop->advance(30s);
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(peer.records("CONNECTED").empty());
    // Exactly one handshake: the dispose stopped the reconnect logic as well as the connection.
    EXPECT_EQ(peer.records("HANDSHAKE").size(), 1u) << "no reconnection after the dispose";
    EXPECT_TRUE(calls->list.empty());
}

TEST_F(RealtimeChannelTest, SecureChannelOverWssWithDeflate) {
    test::TempDir certDir;
    // Certificates for localhost signed by a test CA; TrustedCa makes the client trust that CA for
    // this scope.
    auto certs = test::makeTestCertificates(certDir.path(), "DNS:localhost");
    const test::TrustedCa trusted(certs.caCert);

    test::SocketIOPeer peer({{"tlsCert", certs.serverCert.string()}, {"tlsKey", certs.serverKey.string()},
                             {"deflate", true}});
    test::LogCapture log;
    // The https URL uses the host name localhost so it matches the certificate's DNS name.
    auto promise = connect(peer.url("https", "localhost"), "req-s");
    EXPECT_EQ(promise.value(), true);
    // Guards the rest, so a failed connect is reported once rather than through a chain of failed
    // lookups.
    if (promise.value() == true) {
        ASSERT_EQ(peer.emit({json::object{{"status", "205"}, {"auth_req_id", "auth-s"}}}), 200);
        // The host hears the result whatever the report's outcome.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return calls->list.size() == 2; }));
        // With both fields present, the close path runs first and the host still gets the result,
        // the same order as the "both, close first" case.
        EXPECT_EQ(calls->list,
                  (std::vector<std::string>{"closePath TranscationCompleted host", "result req-s auth-s"}));
        EXPECT_TRUE(peer.records("CONNECTED").at(0).at("deflate").as_bool());
        // The status report goes over https to the same peer, checked against
        // the same store.
        EXPECT_TRUE(waitForLine(log, "Status code: 200"));
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return !peer.records("STATUS").empty(); }));
        EXPECT_EQ(peer.records("STATUS").at(0).at("url"), "/status?key=req-s");
    }
}

}  // namespace
}  // namespace tavrin
