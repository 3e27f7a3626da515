// "loadSekuraSessionUrl" against a real HTTP server on 127.0.0.1.
#include "handler/SystemServiceHandler.hpp"

#include "core/Base64.hpp"
#include "core/Json.hpp"
#include "platform/linux/CurlHttpClient.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The curl client, on a serial queue named "http", replaces the platform's HTTP client before
// installPlatform runs. The node peer then starts.
class SystemServiceSekuraTest : public test::SimDeviceTest {
protected:
    void SetUp() override {
        TAVRIN_REQUIRE_PEER(test::missingNodePeers());
        device.platform->http = std::make_shared<linux_::CurlHttpClient>(device.dispatch->makeSerial("http"));
        installPlatform();
        peer = std::make_unique<test::PeerProcess>("http-peer.js");
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(peer->port()); }
    static std::string bodyPath(const std::string& body) {
        // URL-safe base64 lets any body travel as one path segment after "/b/". The answer's data
        // is expected to equal the original text.
        return base64::encodeUrl(Bytes(body.begin(), body.end()));
    }
    // The device info that every answer embeds under "device".
    std::string deviceJson() { return *JsHandler(device.platform).getDeviceInfo().jsonString(); }

    // Runs one request to its answer, noting whether it came on the main queue.
    LoadSekuraURLModel fetch(const boost::json::value& data) {
        std::optional<LoadSekuraURLModel> answer;
        bool onMain = false;
        handler->loadSekuraSessionUrl(data, [&](LoadSekuraURLModel m) {
            onMain = device.mainLoop->isCurrent();
            answer = std::move(m);
        });
        // An answer that came before the call returned would break this asynchronous contract.
        EXPECT_FALSE(answer) << "never before the call returns";
        EXPECT_TRUE(device.mainLoop->runUntil([&] { return answer.has_value(); }));
        EXPECT_TRUE(onMain);
        // After a timeout, an empty model is returned so the caller's checks still report
        // failures.
        return answer.value_or(LoadSekuraURLModel{});
    }

    // The requests the peer has recorded, counted once the line of the request
    // with `last` in its path has been read: the peer writes it before it
    // answers, but the answer may reach us before its line does.
    std::size_t requestsSeenThrough(const std::string& last) {
        // A failed wait is recorded here, and the lines read so far are counted anyway.
        EXPECT_TRUE(peer->waitForLine(last)) << last;
        std::size_t n = 0;
        for (const auto& line : peer->lines())
            if (line.rfind("REQUEST ", 0) == 0) ++n;
        return n;
    }

    std::unique_ptr<test::PeerProcess> peer;
    std::unique_ptr<SystemServiceHandler> handler = std::make_unique<SystemServiceHandler>(device.platform);
};

// Any HTTP status is success:true, with the status and body under "result". The whole answer is
// compared as JSON text.
TEST_F(SystemServiceSekuraTest, EveryHttpStatusIsASuccessAnswerWithTheBody) {
    struct Case {
        int status;
        std::string body;
    };
    for (const auto& c : std::vector<Case>{{200, "{\"sessionUrl\":\"https://s.test/a\"}"}, {404, "not here"},
                                           {500, ""}}) {
        SCOPED_TRACE(c.status);
        // For example, 404 gives base + "/s/404/b/" + base64url("not here"). The empty 500 body
        // adds no "/b/" segment.
        const auto url = base() + "/s/" + std::to_string(c.status) + (c.body.empty() ? "" : "/b/" + bodyPath(c.body));
        const auto answer = fetch(boost::json::object{{"url", url}});
        boost::json::object expected{{"success", true},
                                     {"message", ""},
                                     {"result", {{"status_code", c.status}, {"data", c.body}}},
                                     {"device", *parseJson(deviceJson())}};
        EXPECT_EQ(*answer.jsonString(), jsonText(expected));
    }
    // Three REQUEST lines, one per case, read once the "/s/500" line has arrived.
    EXPECT_EQ(requestsSeenThrough("/s/500"), 3u);
}

TEST_F(SystemServiceSekuraTest, AFailedFetchAnswersWithTheErrorAndNoResult) {
    // An unparseable URL, an unsupported scheme and a refused port: none of them reaches the peer.
    for (const std::string url : {"not a url", "ftp://127.0.0.1/x", "http://127.0.0.1:1/refused"}) {
        SCOPED_TRACE(url);
        const auto answer = fetch(boost::json::object{{"url", url}});
        EXPECT_EQ(answer.success, false);
        ASSERT_TRUE(answer.message);
        EXPECT_FALSE(answer.message->empty());
        EXPECT_FALSE(answer.result);
        ASSERT_TRUE(answer.device);
        // The serialized answer has no "result" key at all, not even a null one.
        EXPECT_FALSE(answer.jsonString()->find("\"result\"") != std::string::npos);
    }
    // Only a request sent afterwards reaches the server.
    fetch(boost::json::object{{"url", base() + "/s/204/after"}});
    // A count of 1 means the three failures sent nothing to the server.
    EXPECT_EQ(requestsSeenThrough("/after"), 1u);
}

TEST_F(SystemServiceSekuraTest, PageInputWithoutAUrlTextFetchesNothing) {
    // Null, an empty object, a non-string url and an array: none of them carries a url text.
    for (const char* body : {"null", "{}", R"({"url":7})", R"([{"url":"x"}])"}) {
        SCOPED_TRACE(body);
        const auto answer = fetch(*parseJson(body));
        EXPECT_EQ(answer.success, false);
        EXPECT_FALSE(answer.result);
    }
    // One real fetch afterwards proves the server was listening all along.
    fetch(boost::json::object{{"url", base() + "/s/204"}});
    // Exactly one REQUEST line: the inputs without a usable url sent nothing.
    EXPECT_EQ(requestsSeenThrough("/s/204"), 1u);
}

TEST_F(SystemServiceSekuraTest, AnAnswerInFlightOutlivesTheHandler) {
    std::optional<LoadSekuraURLModel> answer;
    handler->loadSekuraSessionUrl(boost::json::object{{"url", base() + "/s/200/b/" + bodyPath("late")}},
                                  [&](LoadSekuraURLModel m) { answer = std::move(m); });
    // The handler is destroyed while the request is still in flight.
    handler.reset();
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->result);
    // The answer is still complete after the handler has gone, with its body and device info.
    EXPECT_EQ(answer->result->data, "late");
    EXPECT_TRUE(answer->device);
}

}  // namespace
}  // namespace tavrin
