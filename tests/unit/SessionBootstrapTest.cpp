// The bootstrap's reading of the session data on its own: which step it
// leads to, which flow it names for the bridge, and when it holds the
// realtime endpoint.

#include "controller/session/SessionBootstrap.hpp"
#include "core/Json.hpp"
#include "support/TestSupport.hpp"

namespace tavrin {
namespace {

using Kind = SessionBootstrap::Step::Kind;

class SessionBootstrapTest : public test::SimDeviceTest {};

TEST_F(SessionBootstrapTest, SessionDataNamesTheFlowAndHoldsTheEndpointOnlyWhenTheFlowLoads) {
    struct Case {
        const char* name;
        const char* data;
        Kind kind;
        std::optional<std::string> action;
        std::optional<Status> status;
        bool stopListening;
    } cases[] = {
        {"loads", R"({"action":"https://flow.example/a","socket":{"url":"wss://rt.example","requestId":"r1"}})",
         Kind::load, "https://flow.example/a", std::nullopt, false},
        {"no socket", R"({"action":"https://flow.example/a"})", Kind::quiet, "https://flow.example/a", std::nullopt,
         false},
        {"no socket URL", R"({"action":"https://flow.example/a","socket":{"requestId":"r1"}})", Kind::quiet,
         "https://flow.example/a", std::nullopt, false},
        {"no request id", R"({"action":"https://flow.example/a","socket":{"url":"wss://rt.example"}})", Kind::fail,
         "https://flow.example/a", Status::MissingEncryptionKey, false},
        {"not a web page", R"({"action":"file:///etc/passwd","socket":{"url":"wss://rt.example","requestId":"r1"}})",
         Kind::fail, "file:///etc/passwd", Status::InvalidPayload, true},
        {"no action", R"({"socket":{"url":"wss://rt.example","requestId":"r1"}})", Kind::quiet, std::nullopt,
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBootstrap bootstrap(device.platform);
        std::optional<std::string> action = "stale";
        const auto step = bootstrap.readSessionData(parseJson(c.data)->as_object(), action);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(action, c.action);
        if (c.status) {
            EXPECT_EQ(errorName(step.status), errorName(*c.status));
            EXPECT_EQ(step.stopListening, c.stopListening);
        }
        EXPECT_EQ(bootstrap.socketData().has_value(), c.kind == Kind::load);
        if (c.kind == Kind::load) {
            EXPECT_EQ(step.flowUrl, *c.action);
            EXPECT_EQ(bootstrap.socketData()->requestId, "r1");
        }
    }
}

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
        const auto step = SessionBootstrap::readPayload(parseJson(c.payload)->as_object());
        EXPECT_EQ(step.kind, c.kind) << c.payload;
        if (c.kind == Kind::fail) {
            EXPECT_EQ(errorName(step.status), "MissingEncryptionKey") << c.payload;
            EXPECT_FALSE(step.stopListening) << c.payload;
        }
    }
    const auto none = SessionBootstrap::readPayload(std::nullopt);
    EXPECT_EQ(none.kind, Kind::fail);
    EXPECT_EQ(errorName(none.status), "InvalidPayload");
    EXPECT_TRUE(none.stopListening);
}

}  // namespace
}  // namespace tavrin
