// Deep links and the clipboard link against the real HTTP peer: the payload
// fetch, its outcome on the HTTP client's queue, the query rules.

#include "HttpPeerSupport.hpp"

#include "core/Json.hpp"
#include "core/Url.hpp"

#include <tavrin/TavrinVerifyApp.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>


namespace tavrin::test {
namespace {

/// What one deep link's outcome brought the host.
struct Outcome {
    std::string callback;  // "transaction" or "error"
    std::string text;      // the payload dictionary's JSON text, or the error text
    std::size_t keys = 0;
    bool onCallbackQueue = false;
};

// Stands in for the host app: each callback stores what it received in `slot` and whether it ran
// on the queue given to the constructor. When `throws` is set, it throws after storing, so the
// test still sees the outcome and can then check how the app handles a host that fails.
class SlotHost final : public TavrinVerifyService {
public:
    explicit SlotHost(std::shared_ptr<platform::Queue> callbacks) : callbacks_(std::move(callbacks)) {}
    void onTransactionRequestWithPayload(const boost::json::object& payload) override {
        // keys counts the payload's top-level members; the error path below stores 0.
        slot->set({"transaction", jsonText(payload), payload.size(), callbacks_->isCurrent()});
        if (throws) throw std::runtime_error("host broke");
    }
    void onErrorWithError(const std::string& error) override {
        slot->set({"error", error, 0, callbacks_->isCurrent()});
        if (throws) throw std::runtime_error("host broke");
    }
    // The tests build a new SlotHost for each link, so each link gets a fresh slot and a late
    // callback from an earlier link cannot land in a later case.
    std::shared_ptr<Slot<Outcome>> slot = std::make_shared<Slot<Outcome>>();
    bool throws = false;

private:
    std::shared_ptr<platform::Queue> callbacks_;
};

class DeeplinkTest : public HttpPeerTest {
protected:
    void SetUp() override {
        HttpPeerTest::SetUp();
        // When the peer is unavailable the base setup skips or fails, and `app` and `host` are
        // left null for a test body that will not run.
        if (IsSkipped() || HasFatalFailure()) return;
        app = TavrinVerifyApp::create(device.platform);
        host = std::make_shared<SlotHost>(callbacks);
    }

    /// A base URL on the peer that answers `status` with `body`, marked so
    /// the test finds its request.
    std::string base(int status, std::string_view body, const std::string& marker) {
        // Example: base(200, "{}", "m-1") gives the peer's base, then the answer path, then
        // "/m-1". The deep link appends "/<id>/<realm_id>" after the marker, so a test can find
        // "m-1/tx%2F1/realm-9" in the request URL.
        return peer->base() + answer(status, body) + "/" + marker;
    }

    static std::string link(const std::string& start, const std::string& baseUrl, const std::string& rest) {
        // The base URL is encoded as a single query component, so its own "/", "?" and "&" do not
        // split the outer query. `rest` must therefore begin with "&".
        return start + "?base_url=" + encodeQueryComponent(baseUrl) + rest;
    }

    std::size_t linesWith(const std::string& text) {
        std::size_t n = 0;
        // Counts only whole-line matches, unlike log.contains, so a count can be compared before
        // and after one link.
        for (const auto& line : log.lines()) n += line == text;
        return n;
    }

    std::shared_ptr<TavrinVerifyApp> app;
    std::shared_ptr<SlotHost> host;
    LogCapture log;
};

TEST_F(DeeplinkTest, AllFourValuesFetchThePayloadForTheHostOnTheHttpQueue) {
    const std::string marker = unique("four");
    // The trailing extra=1 is not one of the required values and must not stop the fetch.
    app->onDeeplinkRequest(host, link("https://verify.test/deeplink", base(200, R"({"tx":"1","n":[1,2]})", marker),
                                      "&action_token=tok-0123456789&id=tx%2F1&realm_id=realm-9&extra=1"));
    auto outcome = host->slot->wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->callback, "transaction") << outcome->text;
    // The host receives a single key, "payload", whose value is the fetched body as JSON text.
    // Both sides are parsed before comparing, so whitespace and formatting do not matter.
    EXPECT_EQ(outcome->keys, 1u);
    EXPECT_TRUE(outcome->onCallbackQueue);
    auto payload = parseJson(outcome->text)->as_object();
    EXPECT_EQ(parseJson(payload.at("payload").as_string()), parseJson(R"({"tx":"1","n":[1,2]})"));

    auto request = peer->waitForRequest(marker);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    // The decoded id "tx/1" stays one path segment.
    EXPECT_NE(request->url.find(marker + "/tx%2F1/realm-9"), std::string::npos) << request->url;
    // The action_token travels only as a Bearer credential in the request header.
    EXPECT_EQ(request->header("authorization"), "Bearer tok-0123456789");
    EXPECT_EQ(host->slot->calls(), 1);
}

TEST_F(DeeplinkTest, AFailedFetchReachesTheHostAsItsErrorText) {
    // The link starts with a custom scheme, which shows that onDeeplinkRequest does not check the
    // part before the query.
    app->onDeeplinkRequest(host, link("myapp://open", base(401, "denied", unique("denied")),
                                      "&action_token=t&id=1&realm_id=2"));
    auto outcome = host->slot->wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->callback, "error");
    // The HTTP status is carried as the error code inside the text the host receives.
    EXPECT_EQ(outcome->text, R"(Error Domain= Code=401 "HTTP error 401")");
    EXPECT_TRUE(outcome->onCallbackQueue);
    EXPECT_TRUE(log.contains("Error: HTTP error 401"));
}

TEST_F(DeeplinkTest, AHostThatThrowsOnTheHttpQueueCostsOneConsoleLineAndNothingElse) {
    // Covers both host callbacks: 200 leads to onTransactionRequestWithPayload and 401 to
    // onErrorWithError.
    for (const int status : {200, 401}) {
        SCOPED_TRACE(status);
        host = std::make_shared<SlotHost>(callbacks);
        host->throws = true;
        // Lines from earlier iterations are excluded by starting every scan at this index.
        const auto before = log.lines().size();
        app->onDeeplinkRequest(host, link("https://verify.test/deeplink", base(status, "{}", unique("throws")),
                                          "&action_token=t&id=1&realm_id=2"));
        auto outcome = host->slot->wait();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->onCallbackQueue);
        // The line is written after the callback returns: wait for it.
        auto lines = log.lines();
        // Polls at most 500 times, 10 ms apart, which is about five seconds, until a "host broke"
        // line appears.
        for (int i = 0; i < 500 && std::count_if(lines.begin() + before, lines.end(), [](const std::string& line) {
                                       return line.find("host broke") != std::string::npos;
                                   }) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lines = log.lines();
        }
        // Exactly one line may mention the exception; a second report from anywhere else would
        // make the count 2.
        EXPECT_EQ(std::count_if(lines.begin() + before, lines.end(),
                                [](const std::string& line) { return line.find("host broke") != std::string::npos; }),
                  1)
            << ::testing::PrintToString(lines);
        // The host-call guard's own line, not the queue's catch-all.
        const std::string expected = status == 200 ? "onTransactionRequestWithPayload failed: host broke"
                                                   : "onErrorWithError failed: host broke";
        EXPECT_NE(std::find(lines.begin() + before, lines.end(), expected), lines.end())
            << ::testing::PrintToString(lines);
    }
    // The HTTP client's queue still serves the next link.
    host = std::make_shared<SlotHost>(callbacks);
    // Two throwing callbacks have already run on the HTTP queue; this fetch completing shows the
    // queue is still taking work.
    app->onDeeplinkRequest(host, link("https://verify.test/deeplink", base(200, "{}", unique("after")),
                                      "&action_token=t&id=1&realm_id=2"));
    auto outcome = host->slot->wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->callback, "transaction");
}

TEST_F(DeeplinkTest, QueryRules) {
    struct Case {
        const char* name;
        std::string rest;  // after base_url
        bool fetches;
        std::string idInPath;
    } cases[] = {
        {"repeated id keeps the last", "&action_token=t&id=first&realm_id=r&id=second", true, "/second/r"},
        {"empty values count", "&action_token=&id=i&realm_id=", true, "/i/"},
        {"realm_id without =", "&action_token=t&id=i&realm_id", false, ""},
        {"a value cleared by a later item without =", "&action_token=t&id=i&realm_id=r&id", false, ""},
        {"one missing", "&action_token=t&id=i", false, ""},
        {"names are case-sensitive", "&Action_Token=t&id=i&realm_id=r", false, ""},
    };
    // Every refused case's marker shares this prefix, so the single countBefore check at the end
    // covers all of them.
    const std::string refused = unique("refused");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = c.fetches ? unique("rules") : refused + "-" + unique("r");
        // The refusal is logged within onDeeplinkRequest itself, so the count is compared right
        // after the call without waiting.
        const auto missingBefore = linesWith("One or more required parameters mislsing");
        host = std::make_shared<SlotHost>(callbacks);
        app->onDeeplinkRequest(host, link("https://verify.test/deeplink", base(200, "{}", marker), c.rest));
        if (c.fetches) {
            ASSERT_TRUE(host->slot->wait());
            auto request = peer->waitForRequest(marker);
            ASSERT_TRUE(request);
            EXPECT_NE(request->url.find(marker + c.idInPath), std::string::npos) << request->url;
        } else {
            EXPECT_EQ(linesWith("One or more required parameters mislsing"), missingBefore + 1);
            // A refused link gets no host callback at all, neither a transaction nor an error.
            EXPECT_EQ(host->slot->calls(), 0);
        }
    }
    // A fetch sent after all of them shows that the refused ones sent nothing.
    const std::string sentinel = unique("sentinel");
    host = std::make_shared<SlotHost>(callbacks);
    // "x:y" is an arbitrary start: only the query after "?" decides whether a fetch happens.
    app->onDeeplinkRequest(host, link("x:y", base(200, "{}", sentinel), "&action_token=t&id=i&realm_id=r"));
    ASSERT_TRUE(host->slot->wait());
    // Expects the peer to have received no request containing the refused prefix before it
    // received the sentinel's request.
    EXPECT_EQ(peer->countBefore(refused, sentinel), 0u);
}

// A link names the backend its payload comes from, and the payload then
// opens a session with the whole bridge: a host that declares its
// verifiers' origins fetches from them only.
TEST_F(DeeplinkTest, AHostThatDeclaresItsVerifiersFetchesFromThemOnly) {
    // Only the peer's own base is declared as a trusted origin.
    app = TavrinVerifyApp::create(device.platform, {}, {.trustedOrigins = {peer->base() + "/"}});
    // The same peer under another name is another origin.
    const std::string elsewhere = "http://localhost:" + std::to_string(peer->port());
    const std::string refused = unique("elsewhere");
    app->onDeeplinkRequest(host, link("https://verify.test/deeplink", elsewhere + answer(200, "{}") + "/" + refused,
                                      "&action_token=t&id=1&realm_id=2"));
    // Refused within the call, on the host's thread.
    ASSERT_EQ(host->slot->calls(), 1);
    auto outcome = host->slot->wait();
    EXPECT_EQ(outcome->callback, "error");
    EXPECT_EQ(outcome->text, "The deep link's base_url is not an origin this app trusts: " + elsewhere);
    // Because the refusal ran on the test's thread, the callback did not run on the HTTP client's
    // queue.
    EXPECT_FALSE(outcome->onCallbackQueue);
    EXPECT_TRUE(log.contains("The deep link's base_url is not an origin this app trusts: " + elsewhere));

    const std::string sentinel = unique("declared");
    host = std::make_shared<SlotHost>(callbacks);
    app->onDeeplinkRequest(host, link("https://verify.test/deeplink", base(200, "{}", sentinel),
                                      "&action_token=t&id=1&realm_id=2"));
    outcome = host->slot->wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->callback, "transaction") << outcome->text;
    // The undeclared-origin link must have produced no request before the trusted one did.
    EXPECT_EQ(peer->countBefore(refused, sentinel), 0u) << "nothing was fetched from the undeclared origin";
}

TEST_F(DeeplinkTest, LinksWithoutAQueryOrNoUrlAtAllAreSilent) {
    // The first text has a path but no query, the second is not a URL, and the third is empty;
    // none of them may produce a console line.
    for (const std::string text : {"https://verify.test/deeplink", "not a link at all", ""}) {
        SCOPED_TRACE(text);
        app->onDeeplinkRequest(host, text);
    }
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// sdkInit reads the pasteboard. Only a lowercase https link with a deeplink path and the required
// values is fetched. Such a link is emptied from the pasteboard whether it fetches or is refused
// for missing values; any other text is left in place.
TEST_F(DeeplinkTest, TheClipboardRule) {
    struct Case {
        const char* name;
        std::string text;
        bool fetches;
        bool emptied;
    };
    const std::string marker = unique("clip");
    const std::string four = "&action_token=secret-token-123456&id=1&realm_id=2";
    // "capital scheme" shows that the scheme match is case-sensitive. "values missing" is
    // recognised as a deep link, is cleared, and logs the missing-parameter line, but nothing is
    // fetched.
    const Case cases[] = {
        {"a deep link", link("https://verify.test/deeplink", base(200, R"({"a":1})", marker), four), true, true},
        {"capital scheme", link("HTTPS://verify.test/deeplink", base(200, "{}", marker + "-caps"), four), false, false},
        {"no deeplink", link("https://verify.test/open", base(200, "{}", marker + "-plain"), four), false, false},
        {"values missing", "https://verify.test/deeplink?id=1", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<SlotHost>(callbacks);
        device.pasteboard->setString(c.text);
        app->sdkInit(host, false);
        if (c.fetches) {
            ASSERT_TRUE(host->slot->wait());
        }
        EXPECT_EQ(device.pasteboard->string(), c.emptied ? "" : c.text);
    }
    EXPECT_TRUE(peer->waitForRequest(marker));
    // The "-caps" and "-plain" markers both start with marker + "-", so one count covers both
    // texts that must not be fetched.
    EXPECT_EQ(peer->countBefore(marker + "-", marker), 0u);
    // Exactly one missing-parameter line, and it comes from the "values missing" case.
    EXPECT_EQ(linesWith("One or more required parameters mislsing"), 1u);
    // The token never reaches the console whole.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret-token-123456"), std::string::npos) << line;
    std::string shown = cases[0].text;
    // The token "secret-token-123456" is 19 characters long; the log keeps the first 4 ("secr")
    // and reports the remaining 15 as hidden.
    shown.replace(shown.find("secret-token-123456"), 19, "secr...<15 chars hidden>");
    EXPECT_TRUE(log.contains("Clipboard data: " + shown)) << ::testing::PrintToString(log.lines());

    // An empty pasteboard: nothing at all.
    device.pasteboard->clear();
    const auto lines = log.lines().size();
    app->sdkInit(host, false);
    // With nothing on the pasteboard, sdkInit writes no console line at all.
    EXPECT_EQ(log.lines().size(), lines);
}

}  // namespace
}  // namespace tavrin::test
