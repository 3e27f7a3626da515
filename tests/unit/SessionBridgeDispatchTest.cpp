// The bridge's dispatch inside the session screen on the simulated device:
// every action name reaches its service and comes back as one exact answer
// call, evaluated on the main queue in the order the answers were sent. The
// bridge alone is in SessionBridgeTest.cpp.

#include "support/SessionScreenSupport.hpp"

#include "enums/Events.hpp"
#include "interface/JsHandler.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/HttpClient.hpp>

#include <boost/json.hpp>

#include <atomic>
#include <mutex>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Fixture for the dispatch tests. Each test starts with one held session screen over a
// single-window root, plus the flow page that the session loaded. The fixture also keeps the
// device record's JSON text, so that expected answers can embed it.
class SessionBridgeDispatchTest : public test::SimDeviceTest {
protected:
    // The order matters. The root window must exist before the session is presented on it, and the
    // flow page exists only once the session is shown. If no page exists, the failed assertion
    // ends the test before any case runs.
    void SetUp() override {
        root = device.screens->setUpSingleWindowApp();
        session = test::presentHeldSession(device, root, host);
        page = test::flowPage(device);
        ASSERT_TRUE(page);
        // The text comes from the same device-info call that the handler answers with.
        // Substituting it for "$DEVICE" therefore makes the expected answers match byte for byte.
        deviceJson = *JsHandler(device.platform).getDeviceInfo().jsonString();
    }

    // Posts one message and runs the main queue until nothing is left to do.
    void post(const std::string& name, json::value body = nullptr) {
        // A failed post ends only this helper, because gtest's ASSERT returns from the enclosing
        // void function. The calling test goes on, and the failure message names the action.
        ASSERT_TRUE(page->postMessage(name, std::move(body))) << name;
        // Running until idle drains only the main queue. Answers finished on other queues may
        // still be missing afterwards, so callers that need them wait with runUntil.
        device.mainLoop->runUntilIdle();
    }
    // Returns the scripts evaluated from index from onward. from is clamped to the current count
    // so the iterator stays in range: with 3 evaluations and from 5, the result is empty.
    std::vector<std::string> evaluatedSince(std::size_t from) const {
        const auto& all = page->evaluated();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // Replaces every "$DEVICE" (7 characters) with the device JSON. For example, "a $DEVICE b
    // $DEVICE" gets both placeholders filled.
    std::string withDevice(std::string text) const {
        for (auto at = text.find("$DEVICE"); at != std::string::npos; at = text.find("$DEVICE"))
            text.replace(at, 7, deviceJson);
        return text;
    }

    // Records each call the session makes on its host as a short string. The tests compare these
    // strings, such as "token?" or "closed ByUser", against exact lists.
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<platform::Screen> root;
    // Holds the presented screen and its controller for the whole test, so the session stays alive
    // between posts.
    test::SessionScreen session;
    std::shared_ptr<sim::SimWebView> page;
    std::string deviceJson;
};

TEST_F(SessionBridgeDispatchTest, EveryActionReachesItsServiceAndGetsItsExactAnswer) {
    // The push token set here must come back in the getFcmToken answer. Asking the host for it is
    // the one host call the test expects.
    host->pushToken = "push-123";
    // A satisfied Wi-Fi path is what makes getCurrentNetwork answer with the connectivity "wifi".
    device.networkPath->setPath({platform::PathStatus::satisfied, {platform::InterfaceType::wifi}});
    struct Case {
        const char* name;
        json::value body;
        std::string answer;  // "$DEVICE" stands for the device record's JSON text
    };
    // This is the shared tail of the answers to empty registration and verification bodies. Cases
    // prepend "Registration " or "Verification " and close the call with ")". For example,
    // registerBiometric becomes iosCallback("registerBiometric"
    // ,{"success":false,"message":"Registration Failed. Missing required fields",...}).
    const std::string missing = R"(Failed. Missing required fields","device":$DEVICE,"errorCodes":["jsMissingFields"]})";
    // Both actions of this family answer with the same not-supported record, so one string serves
    // both cases.
    const std::string ashield =
        R"({"success":false,"message":"Platform not supported!","device":$DEVICE,"errorCodes":["platformNotSupported"]})";
    // Both face-check actions refuse an empty body with the same error about the missing streaming
    // URL.
    const std::string iproov =
        R"({"success":false,"message":"","device":$DEVICE,"error":"Missing or invalid \"streamingUrl\": expected a text"})";
    // Every case expects exactly one evaluated script. A second answer, or none, fails the case.
    const std::vector<Case> cases = {
        {"isEventSupported", nullptr,
         R"(iosCallback("isEventSupported" ,{"success":true,"message":"","supportedEvents":["isEventSupported","success","failure","checkBiometric","registerBiometric","verifyBiometric","registerAshield","authenticateAshield","registerFido","signFido","getFcmToken","isJsFidoSupported","registerSilentBinding","verifySilentBinding","readDeviceDetails","copyToClipboard","registerIproov","verifyIproov","getCurrentNetwork","loadSekuraSessionUrl","isCustomSchemeRegisteredOnApp"]}))"},
        {"checkBiometric", "ignored",
         R"(iosCallback("checkBiometric" ,{"registered":false,"device":$DEVICE,"error":["bioNoCredIds"]}))"},
        {"registerBiometric", json::object{},
         R"(iosCallback("registerBiometric" ,{"success":false,"message":"Registration )" + missing + ")"},
        {"verifyBiometric", json::object{},
         R"(iosCallback("verifyBiometric" ,{"success":false,"message":"Verification )" + missing + ")"},
        {"registerAshield", json::object{}, R"(iosCallback("registerAshield" ,)" + ashield + ")"},
        {"authenticateAshield", json::object{}, R"(iosCallback("authenticateAshield" ,)" + ashield + ")"},
        {"registerFido", json::object{},
         R"(iosCallback("registerFido" ,{"success":false,"message":"Verification )" + missing + ")"},
        {"signFido", json::object{},
         R"(iosCallback("signFido" ,{"success":false,"message":"Verification )" + missing + ")"},
        {"getFcmToken", nullptr,
         R"(iosCallback("getFcmToken" ,{"pushToken":"push-123","pushType":"firebase","device":$DEVICE}))"},
        {"isJsFidoSupported", nullptr,
         R"(iosCallback("isJsFidoSupported" ,{"success":true,"message":"","isSupported":false,"device":$DEVICE}))"},
        {"registerSilentBinding", json::object{},
         R"(iosCallback("registerSilentBinding" ,{"success":false,"message":"Invalid request: remotePublicKey must be a string","encryptedDeviceId":"","device":$DEVICE}))"},
        {"verifySilentBinding", json::object{},
         R"(iosCallback("verifySilentBinding" ,{"success":false,"message":"Invalid request: challenge must be a string","challengeHash":"","keyHashFirst6":"","device":$DEVICE}))"},
        {"copyToClipboard", json::object{{"text", "copied"}},
         R"(iosCallback("copyToClipboard" ,{"success":true,"message":"success"}))"},
        {"registerIproov", json::object{}, R"(iosCallback("registerIproov" ,)" + iproov + ")"},
        {"verifyIproov", json::object{}, R"(iosCallback("verifyIproov" ,)" + iproov + ")"},
        {"getCurrentNetwork", nullptr,
         R"(iosCallback("getCurrentNetwork" ,{"success":true,"connectivity":"wifi","message":"","device":$DEVICE}))"},
        {"loadSekuraSessionUrl", json::object{},
         R"(iosCallback("loadSekuraSessionUrl" ,{"success":false,"message":"Missing or non-text field: url","device":$DEVICE}))"},
        {"isCustomSchemeRegisteredOnApp", json::object{{"scheme", "uaepass"}, {"host", "x"}},
         R"(iosCallback("isCustomSchemeRegisteredOnApp" ,{"isRegistered":false,"success":true,"message":"Process completed successfully"}))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is taken before posting, so each case compares only the scripts its own
        // message produced.
        const auto before = page->evaluated().size();
        post(c.name, c.body);
        // The network type and the Sekura answer come from other queues.
        device.mainLoop->runUntil([&] { return page->evaluated().size() > before; });
        // The comparison is against a one-element vector, so a duplicate or extra answer fails as
        // surely as a wrong one.
        EXPECT_EQ(evaluatedSince(before), std::vector<std::string>{withDevice(c.answer)});
        // Even answers finished on another queue must be evaluated on the main queue.
        EXPECT_TRUE(page->evaluatedOnMainQueue().back());
    }
    // The clipboard case put its text on the simulated pasteboard.
    EXPECT_EQ(device.pasteboard->string(), "copied");
    // Across all eighteen actions, the host sees a single call.
    EXPECT_EQ(host->calls, std::vector<std::string>{"token?"});
}

TEST_F(SessionBridgeDispatchTest, PasskeysUseTheHostsRelyingPartiesElseThoseOfThePostingDocument) {
    // Builds a registration request whose relying party id is rpId. The challenge has 32 entries
    // holding 0 to 31, and the user id is one byte.
    const auto registration = [](const std::string& rpId) {
        json::object challenge, userId{{"0", 1}};
        for (int i = 0; i < 32; ++i) challenge[std::to_string(i)] = i;
        return json::value{{"params",
                            {{"publicKey",
                              {{"challenge", challenge},
                               {"rp", {{"id", rpId}, {"name", "RP"}}},
                               {"user", {{"id", userId}, {"name", "u"}, {"displayName", "U"}}},
                               {"pubKeyCredParams", json::array{{{"type", "public-key"}, {"alg", "-7"}}}}}}}}};
    };
    // The flow page (https://flow.example/) posts every case; a document the
    // session does not trust never reaches the service (SessionBridgeTrustTest).
    struct Case {
        const char* name;
        // The relying parties the host declares. An empty list means none are declared, and the
        // posting document's own host is used instead.
        std::vector<std::string> declared;
        std::string rpId;
        // Whether the authenticator should be started for this request.
        bool runs;
    };
    // Once the host declares any relying party, only declared ones count. With {"bank.test"}
    // declared, the page's own "flow.example" is refused.
    const Case cases[] = {
        {"the flow page's own host", {}, "flow.example", true},
        {"another site from the flow page", {}, "bank.test", false},
        {"a relying party the host declares", {"bank.test"}, "bank.test", true},
        {"the page's host the host does not declare", {"bank.test"}, "flow.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Trust is set anew in each case, so a declaration from an earlier case cannot carry over.
        session.controller->trust().setHostTrust({.relyingPartyIds = c.declared});
        // Runs and evaluations are counted before posting, so each case measures only its own
        // difference.
        const auto runs = device.authenticator->runs().size();
        const auto from = page->evaluated().size();
        ASSERT_TRUE(page->postMessage("registerFido", registration(c.rpId)));
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(device.authenticator->runs().size(), runs + (c.runs ? 1 : 0));
        const auto answers = evaluatedSince(from);
        // A refused request is still answered, once, just like an accepted one.
        ASSERT_EQ(answers.size(), 1u);
        const std::string prefix = R"(iosCallback("registerFido" ,)";
        ASSERT_EQ(answers[0].rfind(prefix, 0), 0u);
        // Strips the call prefix and the trailing ")" to parse the JSON payload alone. The length
        // is the script size minus the prefix minus 1.
        const auto answer = json::parse(answers[0].substr(prefix.size(), answers[0].size() - prefix.size() - 1));
        EXPECT_EQ(answer.at("success"), c.runs);
        if (!c.runs) {
            // A refused registration carries the error code "fidoRegFailed".
            EXPECT_EQ(answer.at("errorCodes"), json::array{"fidoRegFailed"});
        }
    }
}

TEST_F(SessionBridgeDispatchTest, EveryMessageIsLoggedAndTheNetworkAnswerHasItsFixedPrefix) {
    // A satisfied cellular path must be reported as the connectivity "mobile".
    device.networkPath->setPath({platform::PathStatus::satisfied, {platform::InterfaceType::cellular}});
    test::LogCapture log;
    // The body is logged as compact JSON, with fields in insertion order.
    post("getCurrentNetwork", json::object{{"a", 1}, {"b", "two"}});
    // The network answer comes from another queue, so the test waits for it beyond idle.
    device.mainLoop->runUntil([&] { return !page->evaluated().empty(); });
    const auto lines = log.lines();
    // The name line and the body line come first, before anything the action itself logs.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Message name from : getCurrentNetwork");
    EXPECT_EQ(lines[1], R"(Message body from : {"a":1,"b":"two"})");
    const auto& answer = page->evaluated().back();
    // The prefix is 33 characters: 12 for iosCallback(, 19 for the quoted name, then a space and a
    // comma. The next 39 characters hold the opening of the payload, up to "mobile".
    EXPECT_EQ(answer.substr(0, 33), R"(iosCallback("getCurrentNetwork" ,)");
    EXPECT_EQ(answer.substr(33, 39), R"({"success":true,"connectivity":"mobile")");

    // A text body is logged as the text itself.
    post("checkBiometric", "plain");
    // A body that is plain text is logged as the text itself, without JSON quotes.
    EXPECT_TRUE(log.contains("Message body from : plain"));
}

TEST_F(SessionBridgeDispatchTest, CustomSchemeCheckLogsBeforeTheCallAndBeforeTheAnswer) {
    test::LogCapture log;
    post("isCustomSchemeRegisteredOnApp", json::object{{"scheme", "uaepass"}, {"host", "h"}});
    const std::vector<std::string> expected = {
        "Message name from : isCustomSchemeRegisteredOnApp",
        R"(Message body from : {"scheme":"uaepass","host":"h"})",
        "***************** Event customme scheme register started on app *******************",
        "scheme custom , uaepass",
        "host custom , h",
        R"(Final result for is custom scheme, CustomSchemeRegisteredModel(isRegistered: false, success: true, message: "Process completed successfully"))",
        R"(send data -> iosCallback("isCustomSchemeRegisteredOnApp" ,{"isRegistered":false,"success":true,"message":"Process completed successfully"}))",
        "result executing JavaScript: nil",
        "JavaScript executed successfully",
    };
    // The expected lines are the whole log, so any extra, missing or reordered line fails. This
    // covers the evaluation's "nil" result and the final success line.
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(SessionBridgeDispatchTest, UnknownNamesGetTheTwoConsoleLinesOnly) {
    // Names are matched exactly. A different case, a trailing space and the empty name are each
    // unknown.
    for (const char* name : {"nope", "CheckBiometric", "checkBiometric ", ""}) {
        test::LogCapture log;
        // The message is built by hand and handed to the controller directly, so names not
        // registered with the page can still arrive. Its origins are the flow URL, so trust does
        // not refuse it and only the unknown name is tested.
        platform::ScriptMessage message{name, json::object{{"x", 1}}};
        message.origin = message.topOrigin = platform::originOf(test::kFlowUrl);
        session.controller->didReceiveScriptMessage(message);
        device.mainLoop->runUntilIdle();
        // Only the two console lines appear: no drop line and no answer.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("Message name from : ") + name,
                                                          R"(Message body from : {"x":1})"}));
    }
    // Across all four names, nothing was evaluated and the host heard nothing.
    EXPECT_TRUE(page->evaluated().empty());
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(SessionBridgeDispatchTest, AnAnswerCompletedOnABackgroundQueueIsEvaluatedOnTheMainQueue) {
    // The biometric prompt answers on its own reply queue, never the main one.
    post("registerBiometric", json::object{{"publicKey", "key"}, {"credentialId", "cred-1"}});
    // Fails if the answer never reaches the page, since the prompt's reply arrives on another
    // queue.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !page->evaluated().empty(); }));
    ASSERT_EQ(page->evaluated().size(), 1u);
    // With both a public key and a credential id given, the registration answers success.
    EXPECT_EQ(page->evaluated()[0].rfind(R"(iosCallback("registerBiometric" ,{"success":true)", 0), 0u)
        << page->evaluated()[0];
    // The answer was completed off the main queue, yet it was evaluated on it.
    EXPECT_TRUE(page->evaluatedOnMainQueue()[0]);
}

TEST_F(SessionBridgeDispatchTest, TwoRequestsOfOneActionGetTwoAnswersOfTheSameName) {
    post("checkBiometric");
    post("checkBiometric");
    ASSERT_EQ(page->evaluated().size(), 2u);
    // Identical requests are not merged: each one gets its own answer, with the same text.
    EXPECT_EQ(page->evaluated()[0], page->evaluated()[1]);
}

TEST_F(SessionBridgeDispatchTest, SuccessClosesTheSessionWithoutAnswerOrReport) {
    test::LogCapture log;
    post("success", json::object{});
    // Success is reported to the host as the completed transaction, spelled as the code spells it.
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
    EXPECT_TRUE(page->evaluated().empty());
    // Loading stops once, and the screen chain shrinks back to the root alone.
    EXPECT_EQ(page->stopLoadingCount(), 1);
    EXPECT_TRUE(device.screens->presentedChain(root).size() == 1u) << "the session screen is dismissed";
}

// The host hears one ending per session: a page that says "success" or
// "failure" after the session ended (by the page itself, the user's cancel or
// the app taking its window) changes nothing, and a late "failure" sends no
// second report.
TEST_F(SessionBridgeDispatchTest, APageThatEndsAnEndedSessionAgainIsNotHeard) {
    // first ends the session, again is the late message the page posts, and heard is the one
    // report the host must have received.
    struct Case {
        const char* first;
        const char* again;
        const char* heard;
    } cases[] = {
        {"success", "success", "closed TranscationCompleted"},
        {"success", "failure", "closed TranscationCompleted"},
        {"failure", "success", "closed TranscationCompleted"},
        {"failure", "failure", "closed TranscationCompleted"},
        {"cancel", "success", "closed ByUser"},
        {"cancel", "failure", "closed ByUser"},
        {"window", "success", "closed ByUser"},
        {"window", "failure", "closed ByUser"},
    };
    // Each case presents a fresh session and clears the host's record, so only this case's report
    // is counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.again);
        host->calls.clear();
        auto shown = test::presentHeldSession(device, root, host);
        auto flow = test::flowPage(device);
        ASSERT_TRUE(flow);
        const std::string first = c.first;
        if (first == "cancel") {
            // A cancel is the exit control followed by the confirming "OK" in the alert.
            ASSERT_TRUE(device.screens->pressExitControl(shown.screen));
            ASSERT_TRUE(device.screens->tapAlertAction("OK"));
        } else if (first == "window") {
            // A window that closes ends the session as the user's doing.
            shown.controller->windowWillClose();
        } else {
            ASSERT_TRUE(flow->postMessage(first, json::object{}));
        }
        device.mainLoop->runUntilIdle();
        // Loading stops are counted after the first ending, so the late message must not stop
        // loading again.
        const auto stops = flow->stopLoadingCount();
        test::LogCapture log;
        ASSERT_TRUE(flow->postMessage(c.again, json::object{}));
        device.mainLoop->runUntilIdle();
        // Exactly one report: the late message adds none, not even a second "failure".
        EXPECT_EQ(host->calls, std::vector<std::string>{c.heard});
        EXPECT_EQ(flow->stopLoadingCount(), stops);
        // The late message leaves a log line naming the action that was ignored.
        EXPECT_TRUE(log.contains(std::string("Ignored \"") + c.again + "\": the session has already ended"));
    }
}

/// Keeps every request it is given and answers none.
class RecordingHttpClient final : public platform::HttpClient {
public:
    // Records "METHOD url" for each request. A mutex guards the list, since requests and reads may
    // come from different threads. Completions are dropped, so no request is ever answered.
    explicit RecordingHttpClient(std::shared_ptr<platform::Queue> queue) : queue_(std::move(queue)) {}
    void dataTask(platform::HttpRequest request, DataCompletion) override { add(std::move(request)); }
    void downloadTask(platform::HttpRequest request, DownloadCompletion) override { add(std::move(request)); }
    // Records the URL with the request's default method, then fails the way an offline connection
    // does.
    Bytes contentsOf(const std::string& url, std::optional<std::chrono::milliseconds>) override {
        add({.url = url});
        throw Error("NSURLErrorDomain", -1009, "The Internet connection appears to be offline.");
    }
    std::shared_ptr<platform::Queue> callbackQueue() const override { return queue_; }
    // Returns a copy of the list, taken under the lock.
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    void add(platform::HttpRequest request) {
        std::lock_guard lock(mutex_);
        urls_.push_back(request.method + " " + request.url);
    }
    std::shared_ptr<platform::Queue> queue_;
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
};

TEST_F(SessionBridgeDispatchTest, FailureReportsUserClosedForTheSessionsEndpointAndClosesWithoutWaiting) {
    // The client calls back on the main loop. The platform is reinstalled after the swap so that
    // the screen's requests go to this client.
    auto http = std::make_shared<RecordingHttpClient>(device.mainLoop);
    device.platform->http = http;
    installPlatform();
    // The screen's requests reach this client: a page-named fetch does.
    post("loadSekuraSessionUrl", json::object{{"url", "https://sekura.example/session"}});
    // The fetch may start off the main queue, so the test waits up to 10 seconds for it.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !http->urls().empty(); }, 10s));
    EXPECT_EQ(http->urls(), std::vector<std::string>{"GET https://sekura.example/session"});

    // The session's failure is posted while the earlier fetch is still unanswered.
    post("failure");

    // The client answers nothing: the session closed all the same.
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
    // The screen is dismissed right away, without waiting for the client.
    EXPECT_EQ(device.screens->presentedChain(root).size(), 1u) << "the session screen is dismissed";
    device.mainLoop->runUntilIdle();
    // Only after the queue drains does the status report appear. It is a POST to the held
    // session's realtime endpoint, with key "held".
    EXPECT_EQ(http->urls(), (std::vector<std::string>{"GET https://sekura.example/session",
                                                      "POST " + test::kHeldRealtimeUrl + "/status?key=held"}));
}

TEST_F(SessionBridgeDispatchTest, AHostlessScreenClosesSilentlyAndAnswersAnEmptyPushToken) {
    // With no host, the push token cannot be looked up, and an ending has no one to report to.
    session.controller->tavrinVerifyService = nullptr;
    post("getFcmToken");
    ASSERT_EQ(page->evaluated().size(), 1u);
    EXPECT_EQ(page->evaluated()[0],
              withDevice(R"(iosCallback("getFcmToken" ,{"pushToken":"","pushType":"firebase","device":$DEVICE}))"));
    post("failure");
    // Failure still dismisses the screen, leaving only the root.
    EXPECT_EQ(device.screens->presentedChain(root).size(), 1u);
    post("success");
    // Neither ending reached a host.
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(SessionBridgeDispatchTest, AFailedEvaluationIsOnlyLogged) {
    // Evaluations are held pending, so the test can fail one by hand.
    page->setCompletesEvaluations(false);
    test::LogCapture log;
    post("checkBiometric");
    ASSERT_EQ(page->pendingEvaluations().size(), 1u);
    // The first held evaluation fails with a script exception from the web engine.
    page->failEvaluation(0, Error("WKErrorDomain", 4, "A JavaScript exception occurred"));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(log.contains("result executing JavaScript: nil"));
    EXPECT_TRUE(log.contains(R"(Error executing JavaScript: Error Domain=WKErrorDomain Code=4 "A JavaScript exception occurred")"));
    // A failed evaluation is logged with its domain, code and text, and is never reported as
    // successful.
    EXPECT_FALSE(log.contains("JavaScript executed successfully"));
}

TEST_F(SessionBridgeDispatchTest, SendDataQueuesEvenOnTheMainQueueAndKeepsOneThreadsOrder) {
    // The flag starts true, so the test fails unless the block runs and finds nothing evaluated
    // yet.
    bool evaluatedBeforeReturn = true;
    device.mainLoop->async([&] {
        // Even on the main queue, sendData only queues the script; it is evaluated on a later
        // turn.
        session.controller->sendData("first()");
        evaluatedBeforeReturn = !page->evaluated().empty();
    });
    device.mainLoop->runUntilIdle();
    EXPECT_FALSE(evaluatedBeforeReturn);
    ASSERT_EQ(page->evaluated(), std::vector<std::string>{"first()"});

    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) expected.push_back("answer(" + std::to_string(i) + ")");
    // All 200 sends come from one thread, and the thread is joined before the main loop runs.
    // Every script is therefore queued before any is evaluated.
    std::thread sender([&] {
        for (const auto& text : expected) session.controller->sendData(text);
    });
    sender.join();
    device.mainLoop->runUntilIdle();
    // Skips the "first()" from above, then compares the rest in order.
    std::vector<std::string> got(page->evaluated().begin() + 1, page->evaluated().end());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tavrin
