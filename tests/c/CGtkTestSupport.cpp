// The backend of the C GTK host test (CGtkTestSupport.h), a LocalServer.

#include "CGtkTestSupport.h"

#include "gtk/LocalServer.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Made on the first test_backend_payload call and dropped by test_backend_stop. While it is null,
// the report count is 0 and the next payload call starts a fresh backend.
std::unique_ptr<tavrin::test::LocalServer> backend;
std::string payload;

}  // namespace

extern "C" const char* test_backend_payload(void) {
    if (!backend) {
        backend = std::make_unique<tavrin::test::LocalServer>();
        backend->page("/flow", "<!doctype html><title>Verify</title><p>Approve the sign-in to continue.</p>");
        backend->empty("/status", 200);
        // The realtime client's handshake waits, unanswered, while the test runs.
        backend->hold("/socket.io/");
        const std::string base = backend->url("");
        // Built only when the backend is made, so repeated calls return the same text. A call
        // after test_backend_stop rebuilds it, and pointers returned earlier then no longer hold.
        payload = R"({"id":"kx_auth","isEncrypted":0,"data":{"action":")" + backend->url("/flow") +
                  R"(","socket":{"url":")" + base + R"(","requestId":"req-c"}}})";
    }
    return payload.c_str();
}

extern "C" int test_backend_user_closed_reports(void) {
    if (!backend) return 0;
    const auto requests = backend->requests();
    // Counts only request lines equal to this whole text, so a report with another key or body is
    // not counted.
    return static_cast<int>(std::count(requests.begin(), requests.end(), R"(POST /status?key=req-c {"status":"403"})"));
}

extern "C" void test_backend_stop(void) { backend.reset(); }
