#include "support/TestSupport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <istream>

namespace tavrin::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class PeerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Placed in SetUp so that the check on the node peers guards every test of this fixture.
        TAVRIN_REQUIRE_PEER(missingNodePeers());
    }
};

TEST_F(PeerProcessTest, StartsOnAnEphemeralPortTalksAndStops) {
    asio::io_context io;
    // Declared outside the inner scope so the late connect below can target the same port after
    // the peer object is destroyed.
    int port = 0;
    {
        PeerProcess peer("echo-peer.js");
        port = peer.port();
        EXPECT_GT(port, 0);

        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        asio::write(socket, asio::buffer(std::string("hello peer\n")));
        asio::streambuf reply;
        // read_until may read past the newline into reply; getline then takes only the first line,
        // without its newline.
        asio::read_until(socket, reply, '\n');
        std::istream in(&reply);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "hello peer");

        // What the peer prints after LISTENING reaches the test, in order.
        EXPECT_TRUE(peer.waitForLine("GOT hello peer"));
        const auto lines = peer.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "GOT hello peer");
    }
    // Once the peer object is gone, so is the server.
    tcp::socket late(io);
    boost::system::error_code ec;
    late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    // A set error code means nothing accepted the connection on that port once the peer was
    // destroyed.
    EXPECT_TRUE(ec) << "the peer still accepts connections";
}

TEST_F(PeerProcessTest, TwoPeersGetTheirOwnPorts) {
    PeerProcess a("echo-peer.js"), b("echo-peer.js");
    EXPECT_NE(a.port(), b.port());
}

TEST_F(PeerProcessTest, APeerThatDoesNotStartFailsAtOnceWithItsOutput) {
    struct Case {
        const char* name;
        std::string script;
        std::map<std::string, std::string> env;
        std::string expectedText;
    };
    const Case cases[] = {
        {"exits before listening", "echo-peer.js", {{"EXIT_AT_START", "1"}}, "failing on purpose"},
        {"no such script", "no-such-peer.js", {}, "did not start"},
    };
    // Each case must throw runtime_error from the constructor; reaching ADD_FAILURE means the peer
    // started when it should not have.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PeerProcess peer(c.script, {}, c.env);
            ADD_FAILURE() << "started on port " << peer.port();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos) << e.what();
        }
    }
}

TEST_F(PeerProcessTest, KillEndsThePeerLikeACrash) {
    PeerProcess peer("echo-peer.js");
    peer.kill();
    // After kill() the script never prints its STOPPING line, so the 5 s wait ends false.
    EXPECT_FALSE(peer.waitForLine("STOPPING", std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tavrin::test
