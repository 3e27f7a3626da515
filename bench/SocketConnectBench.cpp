// Connect-to-first-event on one loopback socket.io 4.8 server, three clients
// in the same run: our channel (SocketManager on a RunLoop, as the SDK runs
// it), the npm socket.io-client, and a floor: synchronous Beast on the
// calling thread doing only what the protocol needs (TCP connect, WebSocket
// upgrade with the same headers and offer, the Engine.IO open, the namespace
// connect, the first event), with no queue between the socket and the code
// that waits. Rounds go through every order of the three, so drift in the
// machine's load touches all three alike and each follows each other as
// often (a Node client leaves work behind it that the next one feels). Reports each client's p50 and p90 and the
// ratios of the p50s; the manual time is ours.

#include "BenchSupport.hpp"

#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"

#include <tavrin/RunLoop.hpp>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using namespace tavrin::bench;

constexpr const char* kTarget = "/socket.io/?EIO=4&transport=websocket";

nanoseconds ourConnectToFirstEvent(const std::string& url, const std::shared_ptr<tavrin::RunLoop>& loop) {
    bool received = false;
    const auto start = steady_clock::now();
    auto manager = tavrin::SocketManager::make(
        url, {.compress = true, .extraHeaders = {{"chatcode", "bench"}}, .reconnects = false}, loop);
    manager->defaultSocket()->on("bench", [&](const auto&, auto) { received = true; });
    manager->connect();
    if (!loop->runUntil([&] { return received; }, seconds(10))) throw std::runtime_error("no event");
    const auto elapsed = steady_clock::now() - start;
    manager->disconnect();
    return duration_cast<nanoseconds>(elapsed);
}

nanoseconds npmConnectToFirstEvent(NodeChild& client) {
    client.writeLine("go");
    const auto line = client.readLine();
    if (line.rfind("DONE ", 0) != 0) throw std::runtime_error("npm client: " + line);
    return nanoseconds(std::stoll(line.substr(5)));
}

// The floor. The same handshake as ours (headers, deflate offer, no Nagle);
// the address is resolved once beforehand, as resolving a numeric address
// is no part of the protocol.
nanoseconds floorConnectToFirstEvent(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                                     const std::string& hostHeader) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    const auto start = steady_clock::now();
    websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect(endpoint);
    ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    ws.set_option(deflate);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::user_agent, "TavrinVerify");
        req.set("chatcode", "bench");
    }));
    ws.handshake(hostHeader, kTarget);
    ws.text(true);
    beast::flat_buffer buffer;
    auto next = [&] {
        buffer.consume(buffer.size());
        ws.read(buffer);
        return std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size());
    };
    if (!next().starts_with("0{")) throw std::runtime_error("floor: no open packet");
    ws.write(boost::asio::buffer(std::string_view("40")));
    for (;;) {
        const auto text = next();
        if (text.starts_with("42[\"bench\"")) break;
        if (text == "2") ws.write(boost::asio::buffer(std::string_view("3")));
        else if (!text.starts_with("40{")) throw std::runtime_error("floor: unexpected " + std::string(text));
    }
    const auto elapsed = steady_clock::now() - start;
    beast::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
    return duration_cast<nanoseconds>(elapsed);
}

void BM_ConnectToFirstEvent(benchmark::State& state) {
    try {
        NodeChild server({"socketio-server.js", R"({"onConnect":[{"action":"emit","items":[{"status":"ready"}]}]})"});
        const auto listening = server.readLine();
        if (listening.rfind("LISTENING ", 0) != 0) throw std::runtime_error("server: " + listening);
        const std::string port = listening.substr(10);
        const std::string hostHeader = "127.0.0.1:" + port;
        const std::string url = "http://" + hostHeader;
        NodeChild npm({"socketio-bench-client.js", url});
        if (npm.readLine() != "READY") throw std::runtime_error("npm client did not start");

        auto loop = std::make_shared<tavrin::RunLoop>();
        boost::asio::io_context io;
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                      static_cast<unsigned short>(std::stoi(port)));
        enum Client { kOurs, kFloor, kNpm };
        std::array<std::vector<double>, 3> samples;
        auto run = [&](Client client) {
            switch (client) {
            case kOurs:
                return ourConnectToFirstEvent(url, loop);
            case kFloor:
                return floorConnectToFirstEvent(io, endpoint, hostHeader);
            case kNpm:
                return npmConnectToFirstEvent(npm);
            }
            return nanoseconds(0);
        };
        // Each client starts on a quiet server: the one before has left and
        // the server has seen it go (ours and npm close in the background).
        auto settle = [&] { waitForDisconnect(server); };
        // Warm all three: the I/O thread, Node's JIT, the server's paths.
        for (int i = 0; i < scaled(10, 1); ++i)
            for (auto client : {kOurs, kFloor, kNpm}) {
                run(client);
                settle();
            }
        std::array<Client, 3> order{kOurs, kFloor, kNpm};
        for (auto _ : state) {
            std::next_permutation(order.begin(), order.end());
            for (auto client : order) {
                const auto elapsed = run(client);
                settle();
                samples[client].push_back(duration<double, std::micro>(elapsed).count());
                if (client == kOurs) state.SetIterationTime(duration<double>(elapsed).count());
            }
        }
        const double ours = percentile(samples[kOurs], 0.5);
        const double floor = percentile(samples[kFloor], 0.5);
        const double theirs = percentile(samples[kNpm], 0.5);
        state.counters["ours_p50_us"] = ours;
        state.counters["floor_p50_us"] = floor;
        state.counters["npm_p50_us"] = theirs;
        state.counters["ours_p90_us"] = percentile(samples[kOurs], 0.9);
        state.counters["floor_p90_us"] = percentile(samples[kFloor], 0.9);
        state.counters["npm_p90_us"] = percentile(samples[kNpm], 0.9);
        state.counters["ours_per_floor"] = ours / floor;
        state.counters["ours_per_npm"] = ours / theirs;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ConnectToFirstEvent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(scaled(300, 3));

}  // namespace
