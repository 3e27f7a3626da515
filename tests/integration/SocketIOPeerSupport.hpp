/*
 * Runs the node socket.io server as a child process configured by one JSON argument, and reads its
 * tagged output lines as JSON records. The constructor blocks until the server prints its CONTROL
 * line and takes the control port from it. After that, control and emit each open a fresh
 * connection to that port, send one POST and return the HTTP status. records reparses every line
 * seen so far on each call, so its results grow as the server keeps writing.
 */
#pragma once

// The npm socket.io server (tests/peers/socketio-server.js) as a test peer,
// and the test CA for the wss cases.

#include "TestCertificates.hpp"
#include "support/TestSupport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

class SocketIOPeer {
public:
    explicit SocketIOPeer(boost::json::object config = {})
        : process_(std::make_unique<PeerProcess>("socketio-server.js",
                                                 std::vector<std::string>{boost::json::serialize(config)})) {
        // Throws if waitForLine returns false. The first CONTROL record supplies the port for
        // every later POST.
        if (!process_->waitForLine("CONTROL ")) throw std::runtime_error("socket.io peer gave no control port");
        controlPort_ = static_cast<int>(records("CONTROL").at(0).at("port").to_number<std::int64_t>());
    }

    // The socket.io port, separate from controlPort_.
    int port() const { return process_->port(); }
    std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(port());
    }
    PeerProcess& process() { return *process_; }

    /// The JSON objects of the peer's lines tagged `tag` ("CONNECTED", "STATUS", ...).
    std::vector<boost::json::object> records(const std::string& tag) {
        std::vector<boost::json::object> out;
        for (const auto& line : process_->lines()) {
            // The tag must begin the line and be followed by a space. "DISCONNECTED {...}"
            // therefore contains "CONNECTED" but does not match it.
            if (line.rfind(tag + " ", 0) != 0) continue;
            // boost::json::parse throws on malformed text after the tag. A parsed value that is
            // not an object is skipped.
            auto value = boost::json::parse(line.substr(tag.size() + 1));
            if (value.is_object()) out.push_back(value.get_object());
        }
        return out;
    }

    /// POSTs one action to the peer's (plain HTTP) control endpoint and returns the HTTP status.
    int control(const boost::json::object& action) {
        namespace http = boost::beast::http;
        boost::asio::io_context io;
        boost::asio::ip::tcp::resolver resolver(io);
        boost::beast::tcp_stream stream(io);
        stream.connect(resolver.resolve("127.0.0.1", std::to_string(controlPort_)));
        // A new connection per call, speaking HTTP/1.1 (11).
        http::request<http::string_body> request(http::verb::post, "/control", 11);
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "application/json");
        request.body() = boost::json::serialize(action);
        // Sets Content-Length from the body.
        request.prepare_payload();
        http::write(stream, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        boost::beast::error_code ignored;
        // A shutdown error is ignored; the status has already been read.
        stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        return static_cast<int>(response.result_int());
    }

    // The items become the event's arguments on the client, which the client tests await as
    // "room-1".
    int emit(boost::json::array items) { return control({{"action", "emit"}, {"items", std::move(items)}}); }

    /// Kills the server at once, as a crash would.
    void kill() { process_->kill(); }

private:
    std::unique_ptr<PeerProcess> process_;
    int controlPort_ = 0;
};

}  // namespace tavrin::test
