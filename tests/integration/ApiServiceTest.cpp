// The REST calls against a real HTTP server on 127.0.0.1, through the Linux
// curl client, on a simulated device.

#include "HttpPeerSupport.hpp"

#include "api/ApiService.hpp"
#include "api/LoadSekuraURLModel.hpp"
#include "platform/linux/CurlHttpClient.hpp"

#include <tavrin/platform/HttpClient.hpp>


namespace tavrin::test {
namespace {

namespace urlerror = platform::urlerror;

// Records what a status report's completion received: the boolean it passed, and whether it ran on
// the fixture's callbacks queue, as checked with isCurrent inside the completion.
struct Reported {
    bool value = false;
    bool onCallbackQueue = false;
};

// Holds the two optional arguments a Sekura completion receives; fetchSekura expects exactly one
// of them to be set. A default value with both empty is what it returns when no completion came.
struct SekuraOutcome {
    std::optional<LoadSekuraUrl> result;
    std::optional<Error> error;
};

// Each helper drives one ApiService call to its completion and checks how often and on which
// thread it came. The peer, the simulated device with its main loop, the callbacks queue and the
// unique/answer helpers come from HttpPeerTest.
class ApiServiceTest : public HttpPeerTest {
protected:
    /// Sends a report and waits for its completion.
    Reported report(ConnectionStatus status, std::optional<std::string> socketUrl,
                    std::optional<std::string> requestId) {
        // The slot is shared into the completion, so it outlives this frame even if the completion
        // runs late; wait() blocks until set() is called and gives an empty optional if that never
        // happens.
        auto slot = std::make_shared<Slot<Reported>>();
        // A temporary ApiService is destroyed at the end of this statement, so the wait below also
        // checks that the report still completes once the service object is gone.
        ApiService().sendConnectionStatus(status, std::move(socketUrl), std::move(requestId), 0,
                                          [slot, queue = callbacks](bool ok) { slot->set({ok, queue->isCurrent()}); });
        // An empty optional here means no completion arrived.
        auto got = slot->wait();
        EXPECT_TRUE(got);
        // A second completion for the same report would raise calls() above 1 and fail here.
        EXPECT_EQ(slot->calls(), 1);
        // Reported{} is false/false, so a missing completion also fails the caller's checks on
        // value and queue.
        return got.value_or(Reported{});
    }

    /// Fetches and waits; the outcome of a sent fetch (and so the host's
    /// deep-link callback) comes on the HTTP client's queue.
    PayloadResult fetchPayload(const std::string& id, const std::string& baseUrl, const std::string& token,
                               const std::string& realm) {
        // The pair's second member records whether the completion ran on the callbacks queue; the
        // helper checks it before returning only the result.
        auto slot = std::make_shared<Slot<std::pair<PayloadResult, bool>>>();
        ApiService().getPayloadFromId(id, baseUrl, token, realm, [slot, queue = callbacks](PayloadResult r) {
            slot->set({std::move(r), queue->isCurrent()});
        });
        auto got = slot->wait();
        EXPECT_TRUE(got);
        // With no completion, an Error is returned so that the caller's holds_alternative checks
        // fail rather than reading an empty optional.
        if (!got) return Error("test", 0, "no completion");
        EXPECT_TRUE(got->second) << "completed off the HTTP client's queue";
        EXPECT_EQ(slot->calls(), 1);
        return got->first;
    }

    /// Starts a Sekura fetch, checks it did not complete within the call, then
    /// runs the main loop until it has; every completion must come there.
    SekuraOutcome fetchSekura(ApiService& service, const std::string& url) {
        // These locals are captured by reference. The completion is expected to run only inside
        // runUntil below, on this thread, while they still exist.
        std::optional<SekuraOutcome> got;
        int calls = 0;
        bool onMain = false;
        // The service is passed in so that one instance can serve several fetches, as in the
        // Sekura tests.
        service.loadSekuraSessionUrl(url, [&](std::optional<LoadSekuraUrl> result, std::optional<Error> error) {
            ++calls;
            onMain = device.mainLoop->isCurrent();
            got = SekuraOutcome{std::move(result), std::move(error)};
        });
        // This is checked right after the call returns. Even a failure found before any request,
        // such as an invalid URL, must be deferred to the main loop and not reported from inside
        // loadSekuraSessionUrl.
        EXPECT_FALSE(got) << "completed within the call";
        // runUntil returns false if the predicate is still unmet after 30 s.
        EXPECT_TRUE(device.mainLoop->runUntil([&] { return got.has_value(); }, std::chrono::seconds(30)));
        // Draining the loop after the first completion lets a stray second completion run before
        // calls is checked.
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        if (got) {
            // A completion must carry exactly one of result and error, never both and never
            // neither.
            EXPECT_NE(got->result.has_value(), got->error.has_value());
        }
        return got.value_or(SekuraOutcome{});
    }

    // Collects log lines for the fixture's lifetime; tests read it with contains() and lines().
    LogCapture logs;
};

// ---- connection-status report ----

TEST_F(ApiServiceTest, StatusReportIsTrueOnlyForHttp200) {
    // Each case gives the status the peer answers with and the boolean the report must yield.
    struct Case {
        ConnectionStatus status;
        int answer;
        bool expected;
    };
    // Only 200 counts: 201 and 204 are also 2xx but still give false, and 500 gives false. The
    // connection status itself does not change the outcome.
    const Case cases[] = {
        {ConnectionStatus::started, 200, true},      {ConnectionStatus::started, 201, false},
        {ConnectionStatus::userClosed, 204, false},  {ConnectionStatus::completed, 500, false},
        {ConnectionStatus::completed, 200, true},
    };
    for (const auto& c : cases) {
        // A fresh key per case lets waitForRequest pick this case's request out of everything the
        // peer has seen.
        const std::string key = unique("report");
        SCOPED_TRACE(key + " answered " + std::to_string(c.answer));
        // The key is the request id. The socket URL is the peer base plus the answer path that
        // makes the peer reply with c.answer.
        const auto got = report(c.status, peer->base() + answer(c.answer), key);
        EXPECT_EQ(got.value, c.expected);
        EXPECT_TRUE(got.onCallbackQueue);
        // The received status code is logged for every answer, the refused ones included.
        EXPECT_TRUE(logs.contains("Status code: " + std::to_string(c.answer)));

        // Requests are matched by the encoded query text "key=<key>".
        auto seen = peer->waitForRequest("key=" + key);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, "POST");
        // The service appends "/status?key=" plus the request id to the socket URL. For socket URL
        // base+answer(200) and id "report-1", the peer sees answer(200)+"/status?key=report-1".
        EXPECT_EQ(seen->url, answer(c.answer) + "/status?key=" + key);
        EXPECT_EQ(seen->header("content-type"), "application/json");
        // Status reports carry no Authorization header.
        EXPECT_EQ(seen->header("authorization"), std::nullopt);
        // The code travels as a JSON string, never a number.
        EXPECT_EQ(seen->body, R"({"status":")" + std::to_string(rawValue(c.status)) + R"("})");
    }
}

// "/status" is appended without trimming, so a socket URL ending in "/" gives "//status" on the
// wire.
TEST_F(ApiServiceTest, StatusReportSendsTheUrlAsConcatenated) {
    const std::string key = unique("slash");
    EXPECT_TRUE(report(ConnectionStatus::started, peer->base() + answer(200) + "/", key).value);
    auto seen = peer->waitForRequest("key=" + key);
    ASSERT_TRUE(seen);
    // The peer records the path exactly as sent, double slash included.
    EXPECT_EQ(seen->url, answer(200) + "//status?key=" + key);
}

// The request id is percent-encoded as a single query value, so its '&', '=' and '#' cannot start
// a new parameter or a fragment.
TEST_F(ApiServiceTest, StatusReportSendsTheRequestIdAsOneQueryValue) {
    const std::string marker = unique("key");
    EXPECT_TRUE(report(ConnectionStatus::started, peer->base() + answer(200), marker + "&status=200#x y+").value);
    auto seen = peer->waitForRequest(marker);
    ASSERT_TRUE(seen);
    // Worked mapping: '&'→%26, '='→%3D, '#'→%23, ' '→%20, '+'→%2B. The plain marker passes
    // unchanged, so the server sees one key parameter.
    EXPECT_EQ(seen->url, answer(200) + "/status?key=" + marker + "%26status%3D200%23x%20y%2B");
}

// In every case the report is refused before any request is made, and the completion runs inside
// sendConnectionStatus, so calls is already 1 when the call returns.
TEST_F(ApiServiceTest, StatusReportThatSendsNothingCompletesFalseBeforeReturning) {
    const std::string key = unique("unsent");
    struct Case {
        const char* name;
        std::optional<std::string> socketUrl;
        std::optional<std::string> requestId;
    };
    // Every case embeds key, so any request that did go out would show up in the peer's count
    // below.
    const std::vector<Case> cases = {
        {"no request id", peer->base() + answer(200) + "/" + key, std::nullopt},
        {"no url", std::nullopt, key},
        {"not a url", "not a url " + key, key},
        {"local file", "file:///tmp/" + key, key},
        {"other scheme", "ftp://127.0.0.1:" + std::to_string(peer->port()) + "/" + key, key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // value starts true, so only a completion that passed false leaves it false.
        bool value = true;
        ApiService().sendConnectionStatus(ConnectionStatus::userClosed, c.socketUrl, c.requestId, 0, [&](bool ok) {
            ++calls;
            value = ok;
        });
        // The completion ran synchronously, exactly once.
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(value);
    }
    // The sentinel report goes out after all the cases. Requests from the cases would have reached
    // the peer before it.
    const std::string sentinel = unique("sentinel");
    report(ConnectionStatus::started, peer->base() + answer(200), sentinel);
    // No request carrying key reached the peer before the sentinel.
    EXPECT_EQ(peer->countBefore(key, sentinel), 0u);
}

// The peer's /drop path closes the connection without any HTTP answer. With no status, the report
// yields false and logs the transport error's full text.
TEST_F(ApiServiceTest, StatusReportWithoutAnHttpAnswerIsFalseAndLogsTheError) {
    const std::string key = unique("dropped");
    // The report still completes on the callbacks queue.
    const auto got = report(ConnectionStatus::started, peer->base() + "/drop", key);
    EXPECT_FALSE(got.value);
    EXPECT_TRUE(got.onCallbackQueue);
    // The error's full text, domain and code included.
    EXPECT_TRUE(logs.contains(R"(Error: Error Domain=NSURLErrorDomain Code=-1005 "The network connection was lost.")"))
        << ::testing::PrintToString(logs.lines());
}

// ---- deep-link payload fetch ----

TEST_F(ApiServiceTest, PayloadFetchSendsTheBearerAndKeepsTheTokenOffTheConsole) {
    // The id is unique, so the request can be found by it.
    const std::string id = unique("txn");
    const std::string token = "tok-3f9a0c77e1d24b5fa0";
    // The payload URL is the base, then "/" and the id, then "/" and the realm; the token travels
    // only as a Bearer header.
    const auto result = fetchPayload(id, peer->base() + answer(200, R"({"a":1})"), token, "realm-7");
    ASSERT_TRUE(std::holds_alternative<boost::json::object>(result));

    auto seen = peer->waitForRequest(id);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "GET");
    // Worked example: base+answer(200,…), id "txn-…" and realm "realm-7" give path
    // answer(200,…)+"/txn-…/realm-7".
    EXPECT_EQ(seen->url, answer(200, R"({"a":1})") + "/" + id + "/realm-7");
    EXPECT_EQ(seen->header("authorization"), "Bearer " + token);
    EXPECT_EQ(seen->header("content-type"), "application/json");

    // No log line may contain the token. A line that starts with "url : " plus the peer base and
    // names the action token must still appear, so the token is left out of that line rather than
    // the line being dropped.
    bool urlLine = false;
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        // rfind(prefix, 0) == 0 is a starts-with test.
        if (line.rfind("url : " + peer->base(), 0) == 0 && line.find(" , action token : ") != std::string::npos)
            urlLine = true;
    }
    EXPECT_TRUE(urlLine);
    EXPECT_TRUE(logs.contains("status -> 200"));
}

// /to/<base64url target> makes the peer redirect to the decoded target. Authorization survives a
// redirect to the same host name and is dropped on any other host, even "localhost", which reaches
// the same server.
TEST_F(ApiServiceTest, PayloadFetchRedirectedToAnotherHostLeavesTheBearerBehind) {
    struct Case {
        const char* name;
        std::string host;
        std::optional<std::string> authorization;
    };
    const std::string token = "tok-redirected-5c1e";
    // For each case, the expected Authorization value as the landing request carries it; nullopt
    // means the header is absent.
    const std::vector<Case> cases = {
        {"same host", "127.0.0.1", "Bearer " + token},
        {"other host", "localhost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string landed = unique("landed");
        // The landing path is unique per case, so waitForRequest finds the redirected request and
        // not the first hop.
        const std::string target =
            "http://" + c.host + ":" + std::to_string(peer->port()) + answer(200, "{}") + "/" + landed;
        // The first hop's id and realm are fixed. The redirect is followed and the final answer
        // parses, so the result is an object in both cases.
        const auto result =
            fetchPayload("id", peer->base() + "/to/" + base64::encodeUrl(toBytes(target)), token, "realm");
        ASSERT_TRUE(std::holds_alternative<boost::json::object>(result)) << std::get<Error>(result).text();
        auto seen = peer->waitForRequest(landed);
        ASSERT_TRUE(seen);
        // Compared as optionals: in the other-host case, any Authorization header fails this
        // check.
        EXPECT_EQ(seen->header("authorization"), c.authorization);
    }
}

// A JSON object body comes back wrapped as {"payload": <text>}. The text is the same JSON
// re-serialized with two-space indentation and " : " between key and value.
TEST_F(ApiServiceTest, PayloadOfAJsonObjectComesBackAsIndentedText) {
    const std::string body = R"({"id":"x/1","nested":{"list":[1,"two",null,true],"empty":{}},"n":2.5})";
    const auto result = fetchPayload(unique("obj"), peer->base() + answer(200, body), "t", "r");
    ASSERT_TRUE(std::holds_alternative<boost::json::object>(result)) << std::get<Error>(result).text();
    const auto& dictionary = std::get<boost::json::object>(result);
    // The result holds only the payload key; the body's own keys are not merged into it.
    ASSERT_EQ(dictionary.size(), 1u);
    ASSERT_TRUE(dictionary.at("payload").is_string());
    const std::string payload(dictionary.at("payload").get_string());
    EXPECT_EQ(boost::json::parse(payload), boost::json::parse(body));
    // The substring "\n  \"id\"" shows each member starts on a new line indented by two spaces.
    EXPECT_NE(payload.find("\n  \"id\""), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"n\" : 2.5\n"), std::string::npos) << payload;
    // The payload text is logged after "response -> ".
    EXPECT_TRUE(logs.contains("response -> " + payload));
}

TEST_F(ApiServiceTest, PayloadWithNumbersJsonCannotHoldStillComesBack) {
    // "1e999" reads as an infinity; writing the indented text used to throw on
    // the HTTP queue, and the host never heard back from its deep link.
    const std::string body = R"({"id":"a","n":1e999,"list":[-1e999,2],"ok":true})";
    // 1e999 and -1e999 are read as infinities. The payload still comes back as a result, not an
    // error.
    const auto result = fetchPayload(unique("inf"), peer->base() + answer(200, body), "t", "r");
    ASSERT_TRUE(std::holds_alternative<boost::json::object>(result)) << std::get<Error>(result).text();
    const auto payload = std::get<boost::json::object>(result).at("payload").as_string();
    // Each infinity is written as null; finite values and other members keep their values. For
    // example, "n":1e999 becomes "n":null and [-1e999,2] becomes [null,2].
    EXPECT_EQ(boost::json::parse(payload), boost::json::parse(R"({"id":"a","n":null,"list":[null,2],"ok":true})"))
        << payload;
}

// The checks run in a fixed order. A transport error is passed through unchanged. A status other
// than 200 wins next, without the body being read. A 200 body must then parse as JSON and must be
// an object.
TEST_F(ApiServiceTest, PayloadFetchFailuresFollowTheRulesInOrder) {
    struct Case {
        const char* name;
        std::string path;
        std::string domain;
        std::int64_t code;
        std::optional<std::string> description;
    };
    // The domain and code of each expected error, plus its description where the rule sets one;
    // nullopt skips the description check.
    const std::vector<Case> cases = {
        {"transport error passes unchanged", "/drop", urlerror::kDomain, urlerror::kNetworkConnectionLost,
         "The network connection was lost."},
        // An empty body is a body: the JSON reader refuses it.
        {"empty 200", answer(200), "NSCocoaErrorDomain", 3840, std::nullopt},
        {"not json", answer(200, "<html>"), "NSCocoaErrorDomain", 3840, std::nullopt},
        {"bare string", answer(200, R"("text")"), "NSCocoaErrorDomain", 3840, std::nullopt},
        {"array", answer(200, "[1,2]"), "", -1, "Failed to parse JSON"},
        // The status wins over the body, which is not read.
        {"401 with json", answer(401, R"({"a":1})"), "", 401, "HTTP error 401"},
        {"500 empty", answer(500), "", 500, "HTTP error 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses a fresh id, and "t"/"r" stand in as token and realm.
        const auto result = fetchPayload(unique("fail"), peer->base() + c.path, "t", "r");
        ASSERT_TRUE(std::holds_alternative<Error>(result));
        const auto& error = std::get<Error>(result);
        EXPECT_EQ(error.domain(), c.domain) << error.text();
        EXPECT_EQ(error.code(), c.code) << error.text();
        if (c.description) {
            EXPECT_EQ(error.localizedDescription(), c.description);
        }
    }
}

// The id and the realm are each percent-encoded as a single path segment. Unreserved characters
// (letters, digits, '-', '.', '_', '~') stay as they are; everything else, '/' and '%' included,
// is escaped.
TEST_F(ApiServiceTest, PayloadFetchPutsEachIdIntoTheAddressAsOnePercentEncodedSegment) {
    struct Case {
        const char* name;
        std::string id;      // after a unique marker
        std::string realm;
        std::string idSeen;  // as the server receives them
        std::string realmSeen;
    };
    // '%' is escaped like any other byte, so an existing escape is not decoded first: "%2F" is
    // sent as "%252F", and "/../admin" cannot climb out of its segment.
    const Case cases[] = {
        {"plain ids", "-txn_1.a~", "realm-7", "-txn_1.a~", "realm-7"},
        {"a slash", "/../admin", "r/x", "%2F..%2Fadmin", "r%2Fx"},
        {"query and fragment", "?all=1#x", "r?", "%3Fall%3D1%23x", "r%3F"},
        {"percent and blank", "100% sure", "a+b", "100%25%20sure", "a%2Bb"},
        {"past ASCII", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "%C3%A9t%C3%A9", "%E2%82%AC"},
        {"an escape already", "%2F", "%", "%252F", "%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = unique("enc");
        // The marker prefix is plain, so it appears unencoded in the URL and waitForRequest can
        // find it.
        const auto result = fetchPayload(marker + c.id, peer->base() + answer(200, "{}"), "t", c.realm);
        EXPECT_TRUE(std::holds_alternative<boost::json::object>(result));
        auto seen = peer->waitForRequest(marker);
        ASSERT_TRUE(seen);
        // Expected path: answer path, "/", marker plus encoded id, "/", encoded realm.
        EXPECT_EQ(seen->url, answer(200, "{}") + "/" + marker + c.idSeen + "/" + c.realmSeen);
    }
}

// Dots are unreserved, so percent-encoding leaves "." and ".." unchanged, and as whole segments
// they would act as path navigation. The service refuses them within the call, with no request.
TEST_F(ApiServiceTest, PayloadFetchRefusesADotIdWithinTheCallAndSendsNothing) {
    const std::string marker = unique("dots");
    // Both the id and the realm are checked, with either one set to "." or "..".
    for (const auto& [id, realm] : std::vector<std::pair<std::string, std::string>>{
             {".", "realm"}, {"..", "realm"}, {marker, "."}, {marker, ".."}}) {
        SCOPED_TRACE(id + " / " + realm);
        std::optional<PayloadResult> got;
        // The completion is checked right after the call: a refused id completes synchronously.
        ApiService().getPayloadFromId(id, peer->base() + "/" + marker, "t", realm,
                                      [&](PayloadResult r) { got = std::move(r); });
        ASSERT_TRUE(got);
        ASSERT_TRUE(std::holds_alternative<Error>(*got));
        // The refusal always comes as Error("", -1, "Invalid URL").
        EXPECT_EQ(std::get<Error>(*got), Error("", -1, "Invalid URL"));
    }
    // The sentinel fetch runs after all refused calls. A request with marker before it would mean
    // something was sent.
    const std::string sentinel = unique("sentinel");
    fetchPayload(sentinel, peer->base() + answer(200, "{}"), "t", "r");
    EXPECT_EQ(peer->countBefore(marker, sentinel), 0u);
}

// Base URLs that are not http(s) are refused within the call with the same "Invalid URL" error as
// the dot ids: a non-URL, a file URL, the empty string and a javascript: URL.
TEST_F(ApiServiceTest, PayloadFetchOfAnInvalidUrlFailsWithinTheCallAndSendsNothing) {
    const std::string marker = unique("invalid");
    for (const std::string& base :
         std::vector<std::string>{"not a url " + marker, "file:///tmp/" + marker, "", "javascript:" + marker}) {
        SCOPED_TRACE(base);
        std::optional<PayloadResult> got;
        int calls = 0;
        // calls confirms the completion ran once, synchronously, before the call returned.
        ApiService().getPayloadFromId("id", base, "t", "r", [&](PayloadResult r) {
            ++calls;
            got = std::move(r);
        });
        ASSERT_EQ(calls, 1);
        ASSERT_TRUE(std::holds_alternative<Error>(*got));
        EXPECT_EQ(std::get<Error>(*got), Error("", -1, "Invalid URL"));
    }
    // As with the dot ids, the peer must have received nothing containing marker before the
    // sentinel.
    const std::string sentinel = unique("sentinel");
    fetchPayload(sentinel, peer->base() + answer(200, "{}"), "t", "r");
    EXPECT_EQ(peer->countBefore(marker, sentinel), 0u);
}

// ---- Sekura fetch ----

TEST_F(ApiServiceTest, SekuraAnswerOfAnyStatusIsAResult) {
    // Any HTTP status yields a result, not an error. data is the body as text, and it is empty
    // when the body is not valid UTF-8.
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> data;
    };
    // An empty 500 body gives data "", not nullopt; only a body that is not valid UTF-8 gives
    // nullopt.
    const std::vector<Case> cases = {
        {200, R"({"session":"abc"})", R"({"session":"abc"})"},
        {404, "not found", "not found"},
        {500, "", ""},
        {200, std::string("\xff\xfe\x00", 3), std::nullopt},  // not UTF-8: no "data"
    };
    // One service is reused for all cases, so a fetch must not depend on the object being fresh.
    ApiService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string marker = unique("sekura");
        const auto got = fetchSekura(service, peer->base() + answer(c.status, c.body) + "/" + marker);
        // A failing case prints the error text, if any.
        ASSERT_TRUE(got.result) << (got.error ? got.error->text() : "");
        EXPECT_EQ(got.result->statusCode, c.status);
        // statusCode and data are compared against the raw status and the raw body.
        EXPECT_EQ(got.result->data, c.data);
        auto seen = peer->waitForRequest(marker);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, "GET");
        // Sekura fetches are plain GETs, with no Authorization or Content-Type header.
        EXPECT_FALSE(seen->header("authorization"));
        EXPECT_FALSE(seen->header("content-type"));
    }
}

// Each failure is delivered on the main loop after the call returns, never inside it.
TEST_F(ApiServiceTest, SekuraFailuresArriveLaterOnTheMainQueue) {
    struct Case {
        const char* name;
        std::string url;
        std::string domain;
        std::int64_t code;
    };
    // Bad URLs all share the domain "Invalid URL" with code -1, and file URLs fall among them. A
    // transport error keeps its URL-loading domain and code.
    const std::vector<Case> cases = {
        {"not a url", "::not a url::", "Invalid URL", -1},
        // A page must not read local files through this fetch.
        {"local file", "file:///etc/hostname", "Invalid URL", -1},
        {"empty", "", "Invalid URL", -1},
        {"transport error", peer->base() + "/drop", urlerror::kDomain, urlerror::kNetworkConnectionLost},
    };
    ApiService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fetchSekura checks the deferral, the single call and the main-loop thread.
        const auto got = fetchSekura(service, c.url);
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->domain(), c.domain);
        EXPECT_EQ(got.error->code(), c.code);
    }
    // None of these failures writes a log line.
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
}

// The service is destroyed right after the fetch starts. The fetch still runs to the end, and its
// completion still comes on the main loop.
TEST_F(ApiServiceTest, CompletionStillComesWhenTheServiceIsDroppedAtOnce) {
    std::optional<SekuraOutcome> got;
    {
        ApiService service;
        // The completion writes to got, which outlives the inner scope; the loop below waits for
        // it.
        service.loadSekuraSessionUrl(peer->base() + answer(200, "kept"),
                                     [&](auto result, auto error) { got = SekuraOutcome{result, error}; });
    }
    // Nothing but the main loop brings the completion here.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return got.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(got->result);
    EXPECT_EQ(got->result->data, "kept");
}

// ---- without an HTTP client ----

TEST_F(ApiServiceTest, WithoutAnHttpClientEveryCallStillCompletesOnce) {
    // Without a client, the platform is installed again so the change takes effect, and the
    // service is created only after that.
    device.platform->http = nullptr;
    installPlatform();
    ApiService service;

    // The report completes false within the call.
    int reports = 0;
    service.sendConnectionStatus(ConnectionStatus::started, peer->base(), "id", 0, [&](bool ok) {
        ++reports;
        EXPECT_FALSE(ok);
    });
    EXPECT_EQ(reports, 1);

    int payloads = 0;
    // The payload fetch completes with an Error within the call.
    service.getPayloadFromId("id", peer->base(), "t", "r", [&](PayloadResult r) {
        ++payloads;
        EXPECT_TRUE(std::holds_alternative<Error>(r));
    });
    EXPECT_EQ(payloads, 1);

    // Even without a client, the Sekura fetch defers its error to the main loop, which fetchSekura
    // checks.
    const auto got = fetchSekura(service, peer->base());
    EXPECT_TRUE(got.error);
}

}  // namespace
}  // namespace tavrin::test
