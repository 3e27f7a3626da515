// Which server URLs and handshake headers the Socket.IO manager accepts.

#include "socketio/SocketManager.hpp"

#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavrin {
namespace {

// Only http, https, ws and wss, in any letter case, with a non-empty host and no spaces are
// usable. Port 0 and port 99999 are refused, while a path, query or fragment makes no difference.
TEST(SocketManagerURLTest, AcceptsOnlyWebAndSocketURLsWithAHost) {
    struct Case {
        const char* url;
        bool usable;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3000", true},
        {"https://rt.example.com", true},
        {"HTTPS://rt.example.com/base/path?q=1", true},
        {"ws://[::1]:8080", true},
        {"wss://rt.example.com:443/", true},
        {"https://rt.example.com/socket#session-1", true},
        {"", false},
        {"rt.example.com", false},
        {"not a url", false},
        {"file:///etc/passwd", false},
        {"ftp://rt.example.com", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"http:///path", false},
        {"http://host:0", false},
        {"http://host:99999", false},
        {"http://ho st", false},
    };
    auto loop = std::make_shared<RunLoop>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SocketManager::isUsableURL(c.url), c.usable);
        // make returns null exactly when isUsableURL says no, so the two checks must agree on
        // every case.
        EXPECT_EQ(SocketManager::make(c.url, {}, loop) != nullptr, c.usable);
    }
}

// A header name must be non-empty, with no space, colon, CR or LF. A value may hold tabs, spaces
// and UTF-8 and reach at least 8192 bytes. It may not hold CR, LF or NUL, and 70000 bytes is too
// long.
TEST(SocketManagerURLTest, RefusesHandshakeHeadersThatWouldBreakOutOfTheirLine) {
    struct Case {
        std::string name;
        std::string value;
        bool usable;
    };
    const Case cases[] = {
        {"chatcode", "req-1", true},
        {"chatcode", "", true},
        {"chatcode", "a\tb c\xC3\xA9", true},
        {"chatcode", std::string(8192, 'r'), true},
        {"chatcode", "req-1\r\nx-injected: yes", false},
        {"chatcode", "req-1\nx", false},
        {"chatcode", "req-1\rx", false},
        {"chatcode", std::string("req\0x", 5), false},
        // Past what one header line can hold.
        {"chatcode", std::string(70000, 'r'), false},
        {"", "v", false},
        {"chat code", "v", false},
        {"chatcode:", "v", false},
        {"chat\r\ncode", "v", false},
    };
    auto loop = std::make_shared<RunLoop>();
    for (const auto& c : cases) {
        // The trace keeps only 30 characters of the value, so the 70000-byte case stays readable.
        SCOPED_TRACE(c.name + " = " + c.value.substr(0, 30));
        SocketManagerOptions options;
        // A valid header comes first, so each refusal shows that one bad header spoils the whole
        // set.
        options.extraHeaders = {{"x-first", "ok"}, {c.name, c.value}};
        EXPECT_EQ(SocketManager::make("http://127.0.0.1:3000", std::move(options), loop) != nullptr, c.usable);
    }
}

}  // namespace
}  // namespace tavrin
