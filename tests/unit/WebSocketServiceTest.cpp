// The realtime channel's checks that need no server: endpoints that are
// refused before any connection, trimming, and dispose without a channel.

#include "support/TestSupport.hpp"

#include "socketio/SocketManager.hpp"
#include "realtime/WebSocketService.hpp"

namespace tavrin {
namespace {

class WebSocketServiceTest : public test::SimDeviceTest {
protected:
    void TearDown() override { WebSocketService().dispose(); }
};

TEST_F(WebSocketServiceTest, EmptyOrUnusableEndpointSettlesFalseWithoutCreatingAChannel) {
    struct Case {
        const char* url;
        const char* requestId;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9", " \n\t "},
        {"http://127.0.0.1:9", ""},
        {"  \r\n", "req-1"},
        {"", "req-1"},
        {"not a url", "req-1"},
        {"file:///etc/passwd", "req-1"},
        {"ftp://127.0.0.1:21", "req-1"},
        {"http://", "req-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.requestId);
        test::LogCapture log;
        auto promise = WebSocketService().tryConnect(SocketData(c.url, c.requestId), nullptr);
        // Settled later, on the main queue.
        EXPECT_TRUE(promise.isPending());
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(promise.value(), false);
        EXPECT_EQ(WebSocketService::socketManager(), nullptr);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("Data payload url -> ") + c.url,
                                                         std::string("Data payload con -> ") + c.requestId}));
    }
}

TEST_F(WebSocketServiceTest, RequestIdIsStoredTrimmedBeforeTheCallReturns) {
    WebSocketService service;
    EXPECT_EQ(service.requestId(), "");
    auto promise = service.tryConnect(SocketData(" \n", "\t req-7 \r\n"), nullptr);
    EXPECT_EQ(service.requestId(), "req-7");
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(promise.value(), false);
}

TEST_F(WebSocketServiceTest, TrimsUnicodeBlanksAndLineBreaksAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  a b  ", "a b"},
        {"\xC2\xA0id\xE2\x80\xA8", "id"},             // no-break space, line separator
        {"\xE3\x80\x80id\xC2\x85", "id"},             // ideographic space, next line
        {"\xE2\x80\x8Bid", "\xE2\x80\x8Bid"},         // zero-width space is no blank
        {"id\xC3\xA9 ", "id\xC3\xA9"},                // a letter past ASCII stays
        {" id\xE2\x80", "id\xE2\x80"},                // a broken sequence at the end stays
        {"\xFF id", "\xFF id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(WebSocketService::trimmed(c.in), c.out);
    }
}

TEST_F(WebSocketServiceTest, DisposeWithoutAChannelDoesNothing) {
    WebSocketService().dispose();
    WebSocketService service;
    service.dispose();
    service.dispose();
    EXPECT_EQ(WebSocketService::socketManager(), nullptr);
}

}  // namespace
}  // namespace tavrin
