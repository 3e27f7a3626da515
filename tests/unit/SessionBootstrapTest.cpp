// The bootstrap's reading of the session data on its own: which step it
// leads to, which flow it names for the bridge, and when it holds the
// realtime endpoint.

#include "controller/session/SessionBootstrap.hpp"
#include "core/Json.hpp"
#include "support/TestSupport.hpp"

namespace tavrin {
namespace {

using Kind = SessionBootstrap::Step::Kind;

// The simulated device supplies the platform each bootstrap is built on.
class SessionBootstrapTest : public test::SimDeviceTest {};

TEST_F(SessionBootstrapTest, SessionDataNamesTheFlowAndHoldsTheEndpointOnlyWhenTheFlowLoads) {
    const std::string socket = R"("socket":{"url":"wss://rt.example","requestId":"r1"})";
    // The declared-origin case still loads with an upper-case host and an explicit port 443, so
    // the origin check matches both against this entry.
    const TrustSettings declared{.trustedOrigins = {"https://flow.example"}};
    struct Case {
        const char* name;
        std::string data;
        TrustSettings host;
        Kind kind;
        std::optional<Status> status;
        // Checked only for failing cases, next to the status.
        bool stopListening;
        /// The console line that says why the session cannot start.
        std::optional<std::string> line;
    } cases[] = {
        {"loads", R"({"action":"https://flow.example/a",)" + socket + "}", {}, Kind::load, std::nullopt, false,
         std::nullopt},
        {"loads from a declared origin", R"({"action":"https://FLOW.example:443/a",)" + socket + "}", declared,
         Kind::load, std::nullopt, false, std::nullopt},
        {"no socket", R"({"action":"https://flow.example/a"})", {}, Kind::fail, Status::MissingEncryptionKey, false,
         "The session data has no \"socket\" object: the session cannot start"},
        {"socket not an object", R"({"action":"https://flow.example/a","socket":"wss://rt.example"})", {}, Kind::fail,
         Status::MissingEncryptionKey, false, "The session data has no \"socket\" object: the session cannot start"},
        {"no socket URL", R"({"action":"https://flow.example/a","socket":{"requestId":"r1"}})", {}, Kind::fail,
         Status::MissingEncryptionKey, false,
         "The session data has no \"url\" text in its \"socket\": the session cannot start"},
        {"no request id", R"({"action":"https://flow.example/a","socket":{"url":"wss://rt.example"}})", {},
         Kind::fail, Status::MissingEncryptionKey, false,
         "The session data has no \"requestId\" text in its \"socket\": the session cannot start"},
        {"a request id that is no text",
         R"({"action":"https://flow.example/a","socket":{"url":"wss://rt.example","requestId":7}})", {}, Kind::fail,
         Status::MissingEncryptionKey, false,
         "The session data has no \"requestId\" text in its \"socket\": the session cannot start"},
        {"no action", "{" + socket + "}", {}, Kind::fail, Status::MissingEncryptionKey, false,
         "The session data has no \"action\" text: the session cannot start"},
        {"not a web page", R"({"action":"file:///etc/passwd",)" + socket + "}", {}, Kind::fail,
         Status::InvalidPayload, true, std::nullopt},
        {"a flow the host does not declare", R"({"action":"https://evil.example/a",)" + socket + "}", declared,
         Kind::fail, Status::InvalidPayload, true,
         "The flow's address is not of an origin this app trusts: https://evil.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bootstrap and a fresh log capture for each case keep socket data and console
        // lines from leaking between cases.
        SessionBootstrap bootstrap(device.platform);
        test::LogCapture log;
        // Only the parsed object is passed in, so each case's data must be a JSON object.
        const auto step = bootstrap.readSessionData(parseJson(c.data)->as_object(), c.host);
        EXPECT_EQ(step.kind, c.kind);
        if (c.status) {
            EXPECT_EQ(errorName(step.status), errorName(*c.status));
            EXPECT_EQ(step.stopListening, c.stopListening);
        }
        // Each failure here prints at most one line; the loading cases and the non-web-page case
        // print none.
        EXPECT_EQ(log.lines(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
        // Socket data is held only after a load; every failing case leaves it empty, even one with
        // a complete socket.
        EXPECT_EQ(bootstrap.socketData().has_value(), c.kind == Kind::load);
        if (c.kind == Kind::load) {
            EXPECT_EQ(bootstrap.socketData()->requestId, "r1");
        }
    }
}

// readPayload is static and reads only the payload object, so it needs no bootstrap instance.
TEST_F(SessionBootstrapTest, OnlyAWholeNumberSaysWhetherThePayloadIsEncrypted) {
    struct Case {
        const char* payload;
        Kind kind;
    } cases[] = {
        {R"({"isEncrypted":2.0,"data":"x"})", Kind::decrypt},
        {R"({"isEncrypted":0,"data":{"action":"https://f.example"}})", Kind::read},
        {R"({"isEncrypted":1.5,"data":"x"})", Kind::fail},
        {R"({"isEncrypted":true,"data":"x"})", Kind::fail},
        {R"({"isEncrypted":"0","data":{}})", Kind::fail},
        {R"({"isEncrypted":0,"data":"text"})", Kind::fail},
    };
    for (const auto& c : cases) {
        // isEncrypted must be a whole number: 2.0 leads to decrypt and 0 with object data leads to
        // read, while 1.5, a boolean, text, or 0 with text data all fail.
        const auto step = SessionBootstrap::readPayload(parseJson(c.payload)->as_object());
        EXPECT_EQ(step.kind, c.kind) << c.payload;
        // A malformed payload fails as MissingEncryptionKey and leaves listening on.
        if (c.kind == Kind::fail) {
            EXPECT_EQ(errorName(step.status), "MissingEncryptionKey") << c.payload;
            EXPECT_FALSE(step.stopListening) << c.payload;
        }
    }
    // No payload at all is a different failure: InvalidPayload, and this time listening stops.
    const auto none = SessionBootstrap::readPayload(std::nullopt);
    EXPECT_EQ(none.kind, Kind::fail);
    EXPECT_EQ(errorName(none.status), "InvalidPayload");
    EXPECT_TRUE(none.stopListening);
}

}  // namespace
}  // namespace tavrin
