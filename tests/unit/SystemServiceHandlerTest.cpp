/*
 * Checks the system-service handler against a simulated device: clipboard writes, how the current
 * network is classified, whether an app handles a URL scheme, the list of supported events, and
 * the input checks of the session-URL load. The clipboard, scheme and event-list calls answer
 * through their callback before returning. The network call returns a promise that settles from a
 * monitor's own queue while the main loop runs. The fixture takes the simulated pasteboard,
 * network monitor factory and URL opener from the device, so tests can script them and read what
 * the handler did.
 */
#include "handler/SystemServiceHandler.hpp"

#include "core/Json.hpp"
#include "platform/sim/SimNetworkPathMonitorFactory.hpp"
#include "platform/sim/SimPasteboard.hpp"
#include "platform/sim/SimUrlOpener.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tavrin {
namespace {

using platform::InterfaceType;
using platform::NetworkPath;
using platform::PathStatus;
using sim::SimNetworkPathMonitorFactory;

// Dereferences the parse result without checking it, so it only suits literals that are valid
// JSON.
boost::json::value json(const char* text) { return *parseJson(text); }

// Runs continuations where the promise settles, so a test can see on which
// queue that happened.
class InlineQueue final : public platform::Queue {
public:
    // The delay is ignored, and the task runs at once on the calling thread.
    void async(platform::Task task) override { task(); }
    void asyncAfter(std::chrono::nanoseconds, platform::Task task) override { task(); }
    // Reports false, so calling isCurrent inside a continuation tells about the queue that settled
    // the promise, not about this one.
    bool isCurrent() const override { return false; }
    std::string label() const override { return "inline"; }
};

class SystemServiceHandlerTest : public test::SimDeviceTest {
protected:
    // Builds the device record from the same simulated platform, so it must equal the device in
    // every network and URL answer.
    DeviceModel deviceRecord() { return JsHandler(device.platform).getDeviceInfo(); }

    std::shared_ptr<sim::SimPasteboard> pasteboard = device.pasteboard;
    std::shared_ptr<SimNetworkPathMonitorFactory> network = device.networkPath;
    std::shared_ptr<sim::SimUrlOpener> opener = device.urlOpener;
    // Built from the full platform. Tests that clear a platform part construct their own handler
    // after clearing it.
    SystemServiceHandler handler{device.platform};
};

// --- copyToClipboard -------------------------------------------------------

TEST_F(SystemServiceHandlerTest, CopyToClipboardWritesTheTextAndAnswersAtOnce) {
    // Empty and non-ASCII text must be written exactly as given too, so three writes follow.
    for (const std::string text : {"hello", "", "https://x.test/a?b=1 ünï"}) {
        SCOPED_TRACE(text);
        // An unknown extra key does not stop the copy.
        boost::json::object data{{"text", text}, {"other", 1}};
        std::optional<CopyToClipboardModel> answer;
        handler.copyToClipboard(data, [&](CopyToClipboardModel m) { answer = m; });
        ASSERT_TRUE(answer) << "answer must come before the call returns";
        EXPECT_EQ(*answer->jsonString(), R"({"success":true,"message":"success"})");
        EXPECT_EQ(pasteboard->string(), text);
    }
    EXPECT_EQ(pasteboard->writes(), 3u);
}

TEST_F(SystemServiceHandlerTest, CopyToClipboardRefusesMalformedInputWithoutWriting) {
    pasteboard->setString("kept");
    // Non-objects, a missing key, a wrong-case key and a non-text value each count as malformed.
    for (const char* body : {R"("text")", "42", "null", "[]", R"(["a"])", "{}", R"({"text":null})",
                             R"({"text":7})", R"({"text":["a"]})", R"({"Text":"a"})"}) {
        SCOPED_TRACE(body);
        std::optional<CopyToClipboardModel> answer;
        handler.copyToClipboard(json(body), [&](CopyToClipboardModel m) { answer = m; });
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->success, false);
        ASSERT_TRUE(answer->message);
        // The failure message names the field it needed.
        EXPECT_NE(answer->message->find("text"), std::string::npos) << *answer->message;
    }
    EXPECT_EQ(pasteboard->string(), "kept");
    // The single write is this test's own setString; the handler wrote nothing.
    EXPECT_EQ(pasteboard->writes(), 1u);
}

TEST_F(SystemServiceHandlerTest, CopyToClipboardWithoutAPasteboardFails) {
    device.platform->pasteboard = nullptr;
    SystemServiceHandler bare(device.platform);
    std::optional<CopyToClipboardModel> answer;
    bare.copyToClipboard(json(R"({"text":"a"})"), [&](CopyToClipboardModel m) { answer = m; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->success, false);
    EXPECT_TRUE(answer->message);
}

// A clipboard that takes no text (a desktop's display refused the app the
// selection): the page must hear that nothing was copied.
TEST_F(SystemServiceHandlerTest, CopyToClipboardThatTheClipboardRefusesAnswersFailureNamingWhy) {
    // setString throws, so the handler must catch it and turn the exception text into both the
    // failure message and a log line.
    struct RefusingPasteboard final : platform::Pasteboard {
        std::optional<std::string> string() const override { return "kept"; }
        void setString(const std::string&) override { throw std::runtime_error("the display refused"); }
    };
    device.platform->pasteboard = std::make_shared<RefusingPasteboard>();
    SystemServiceHandler refused(device.platform);
    test::LogCapture log;
    std::optional<CopyToClipboardModel> answer;
    refused.copyToClipboard(json(R"({"text":"a"})"), [&](CopyToClipboardModel m) { answer = m; });
    ASSERT_TRUE(answer) << "answer must come before the call returns";
    EXPECT_EQ(*answer->jsonString(),
              R"({"success":false,"message":"The clipboard could not be written: the display refused"})");
    EXPECT_TRUE(log.contains("The clipboard could not be written: the display refused"));
}

// --- getCurrentNetwork -----------------------------------------------------

struct NetworkCase {
    const char* name;
    // The path the simulated monitor reports first; the fields after it are the expected answer.
    NetworkPath path;
    bool success;
    const char* connectivity;
    const char* message;
};

// Any status other than satisfied gives "Disconnected", which is also the message. Otherwise wifi
// alone gives "wifi" and cellular gives "mobile", even next to wifi, and both succeed. Wired,
// loopback, other or no interface gives "other", a failure with an empty message.
TEST_F(SystemServiceHandlerTest, GetCurrentNetworkClassifiesTheFirstReport) {
    const NetworkCase cases[] = {
        {"offline", SimNetworkPathMonitorFactory::offline(), false, "Disconnected", "Disconnected"},
        {"requires connection", {PathStatus::requiresConnection, {InterfaceType::cellular}}, false, "Disconnected",
         "Disconnected"},
        {"unsatisfied wifi", {PathStatus::unsatisfied, {InterfaceType::wifi}}, false, "Disconnected", "Disconnected"},
        {"wifi", SimNetworkPathMonitorFactory::over({InterfaceType::wifi}), true, "wifi", ""},
        {"cellular", SimNetworkPathMonitorFactory::over({InterfaceType::cellular}), true, "mobile", ""},
        {"wifi and cellular", SimNetworkPathMonitorFactory::over({InterfaceType::wifi, InterfaceType::cellular}), true,
         "mobile", ""},
        {"wired", SimNetworkPathMonitorFactory::over({InterfaceType::wiredEthernet}), false, "other", ""},
        {"loopback", SimNetworkPathMonitorFactory::over({InterfaceType::loopback}), false, "other", ""},
        {"other", SimNetworkPathMonitorFactory::over({InterfaceType::other}), false, "other", ""},
        {"no interface", SimNetworkPathMonitorFactory::over({}), false, "other", ""},
    };
    // Computed once, since the device record does not change between cases.
    const auto expectedDevice = deviceRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        network->setPath(c.path);
        auto promise = handler.getCurrentNetwork();
        // The promise settles only while the main loop runs, so the loop is driven until the
        // promise is no longer pending.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return !promise.isPending(); }));
        const auto answer = *promise.value();
        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(answer.connectivity, c.connectivity);
        EXPECT_EQ(answer.message, std::string(c.message));
        EXPECT_EQ(answer.device, expectedDevice);
    }
}

TEST_F(SystemServiceHandlerTest, GetCurrentNetworkAnswerText) {
    network->setPath(SimNetworkPathMonitorFactory::over({InterfaceType::wifi}));
    auto promise = handler.getCurrentNetwork();
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !promise.isPending(); }));
    // Keys come in a fixed order: success, connectivity, message, then the device record.
    EXPECT_EQ(*promise.value()->jsonString(),
              R"({"success":true,"connectivity":"wifi","message":"","device":)" + *deviceRecord().jsonString() + "}");
}

TEST_F(SystemServiceHandlerTest, GetCurrentNetworkStartsOnTheMainQueueAndSettlesOnItsOwnNetworkMonitorQueue) {
    auto promise = handler.getCurrentNetwork();
    // The monitor is made inside getCurrentNetwork itself but not started until the main loop runs
    // the promise body.
    EXPECT_EQ(network->monitorsMade(), 1u) << "the monitor is made on the calling thread";
    EXPECT_TRUE(network->startQueues().empty()) << "the monitor starts in the promise body, on the main queue";

    std::atomic<bool> settledOnMonitorQueue{false};
    std::atomic<bool> settled{false};
    // The inline queue runs the callback on whatever thread settles the promise, so calling
    // isCurrent on the recorded start queue shows where that happened.
    promise.then(std::make_shared<InlineQueue>(), [&](const SystemServiceModel&) {
        const auto queues = network->startQueues();
        settledOnMonitorQueue = queues.size() == 1 && queues[0]->isCurrent();
        settled = true;
    });
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return settled.load(); }));
    ASSERT_EQ(network->startQueues().size(), 1u);
    EXPECT_EQ(network->startQueues()[0]->label(), "NetworkMonitor");
    EXPECT_TRUE(settledOnMonitorQueue);
    // No monitor stays active once the first report has arrived.
    EXPECT_EQ(network->activeMonitors(), 0u) << "the monitor is cancelled at its first report";
}

TEST_F(SystemServiceHandlerTest, TwoRequestsInFlightEachKeepTheirFirstReport) {
    // First reports are held back until setPath, so both requests are in flight at the same time.
    network->holdFirstReports(true);
    auto first = handler.getCurrentNetwork();
    auto second = handler.getCurrentNetwork();
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(network->activeMonitors(), 2u);
    const auto queues = network->startQueues();
    ASSERT_EQ(queues.size(), 2u);
    EXPECT_NE(queues[0], queues[1]) << "each request has its own queue";

    std::atomic<int> answers{0};
    first.then(device.mainLoop, [&](const SystemServiceModel&) { ++answers; });
    second.then(device.mainLoop, [&](const SystemServiceModel&) { ++answers; });

    // One path change releases both held reports, and each request settles with "mobile".
    network->setPath(SimNetworkPathMonitorFactory::over({InterfaceType::cellular}));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return answers == 2; }));
    EXPECT_EQ(network->activeMonitors(), 0u);

    // A change after the first report reaches neither request.
    network->setPath(SimNetworkPathMonitorFactory::offline());
    device.mainLoop->runUntilIdle();
    // Both requests keep their first report; the later offline path changes neither value nor the
    // answer count.
    EXPECT_EQ(first.value()->connectivity, "mobile");
    EXPECT_EQ(second.value()->connectivity, "mobile");
    EXPECT_EQ(answers, 2);
}

TEST_F(SystemServiceHandlerTest, GetCurrentNetworkOutlivesTheHandler) {
    network->holdFirstReports(true);
    // The handler is destroyed at the end of this statement, before any report arrives. The
    // promise must still settle with the full answer.
    auto promise = std::make_unique<SystemServiceHandler>(device.platform)->getCurrentNetwork();
    device.mainLoop->runUntilIdle();
    network->setPath(SimNetworkPathMonitorFactory::over({InterfaceType::wifi}));
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !promise.isPending(); }));
    EXPECT_EQ(promise.value()->connectivity, "wifi");
    EXPECT_EQ(promise.value()->device, deviceRecord());
}

TEST_F(SystemServiceHandlerTest, GetCurrentNetworkWithoutAMonitorStillAnswers) {
    // With no monitor factory an answer still comes: a failure with connectivity "other" and a
    // non-empty message.
    device.platform->networkPath = nullptr;
    SystemServiceHandler bare(device.platform);
    auto promise = bare.getCurrentNetwork();
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !promise.isPending(); }));
    EXPECT_FALSE(promise.value()->success);
    EXPECT_EQ(promise.value()->connectivity, "other");
    EXPECT_TRUE(promise.value()->message && !promise.value()->message->empty());
}

// --- isCustomSchemeRegisteredOnApp ----------------------------------------

struct SchemeCase {
    const char* scheme;
    const char* host;
    bool isRegistered;
    bool success;
    const char* message;
    const char* askedUrl;  // nullptr: the registry must not be asked
};

TEST_F(SystemServiceHandlerTest, SchemeCheckAsksTheRegistryForSchemeAndHost) {
    opener->registerScheme("uaepass");
    const SchemeCase cases[] = {
        {"uaepass", "open", true, true, "Process completed successfully", "uaepass://open"},
        {"UAEPASS", "open", true, true, "Process completed successfully", "UAEPASS://open"},
        {"uaepass", "", true, true, "Process completed successfully", "uaepass://"},
        {"nobody-handles.this", "x", false, true, "Process completed successfully", "nobody-handles.this://x"},
        {"uaepass", "my host", true, true, "Process completed successfully", "uaepass://my%20host"},
        {"", "open", false, false, "Invalid URL components", nullptr},
        {"1uaepass", "open", false, false, "Invalid URL components", nullptr},
        {"uae pass", "open", false, false, "Invalid URL components", nullptr},
        {"uae:pass", "open", false, false, "Invalid URL components", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " / " + c.host);
        // Queries accumulate over the cases, so only the growth in this case is checked.
        const auto queriesBefore = opener->queries().size();
        test::LogCapture log;
        std::optional<CustomSchemeRegisteredModel> answer;
        handler.isCustomSchemeRegisteredOnApp(boost::json::object{{"scheme", c.scheme}, {"host", c.host}},
                                              [&](CustomSchemeRegisteredModel m) { answer = m; });
        ASSERT_TRUE(answer) << "answer must come before the call returns";
        EXPECT_EQ(answer->isRegistered, c.isRegistered);
        EXPECT_EQ(answer->success, c.success);
        EXPECT_EQ(answer->message, c.message);
        // Both log lines are written for every well-formed request, even when its scheme is then
        // refused.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("scheme custom , ") + c.scheme,
                                                         std::string("host custom , ") + c.host}));
        const auto queries = opener->queries();
        if (c.askedUrl) {
            ASSERT_EQ(queries.size(), queriesBefore + 1);
            EXPECT_EQ(queries.back(), c.askedUrl);
        } else {
            EXPECT_EQ(queries.size(), queriesBefore);
        }
    }
}

// Malformed input is refused with a message, but it logs nothing and asks the registry nothing.
TEST_F(SystemServiceHandlerTest, SchemeCheckRefusesMalformedInputQuietly) {
    opener->registerScheme("uaepass");
    for (const char* body : {"null", R"("uaepass")", "[]", "{}", R"({"scheme":"uaepass"})", R"({"host":"x"})",
                             R"({"scheme":"uaepass","host":null})", R"({"scheme":1,"host":"x"})"}) {
        SCOPED_TRACE(body);
        test::LogCapture log;
        std::optional<CustomSchemeRegisteredModel> answer;
        handler.isCustomSchemeRegisteredOnApp(json(body), [&](CustomSchemeRegisteredModel m) { answer = m; });
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->isRegistered);
        EXPECT_FALSE(answer->success);
        EXPECT_FALSE(answer->message.empty());
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_TRUE(opener->queries().empty());
}

// Without a URL opener the check still succeeds and reports that no app is registered.
TEST_F(SystemServiceHandlerTest, SchemeCheckWithoutARegistryFindsNoApp) {
    device.platform->urlOpener = nullptr;
    SystemServiceHandler bare(device.platform);
    std::optional<CustomSchemeRegisteredModel> answer;
    bare.isCustomSchemeRegisteredOnApp(json(R"({"scheme":"uaepass","host":"x"})"),
                                       [&](CustomSchemeRegisteredModel m) { answer = m; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->jsonString(),
              R"({"isRegistered":false,"success":true,"message":"Process completed successfully"})");
}

// --- eventSupport ----------------------------------------------------------

TEST_F(SystemServiceHandlerTest, EventSupportListsEveryActionInOrder) {
    std::optional<EventSupportModel> answer;
    handler.eventSupport([&](EventSupportModel m) { answer = m; });
    ASSERT_TRUE(answer);
    // The text is compared exactly, so the order of the actions is part of the answer.
    EXPECT_EQ(*answer->jsonString(),
              R"({"success":true,"message":"","supportedEvents":["isEventSupported","success","failure",)"
              R"("checkBiometric","registerBiometric","verifyBiometric","registerAshield","authenticateAshield",)"
              R"("registerFido","signFido","getFcmToken","isJsFidoSupported","registerSilentBinding",)"
              R"("verifySilentBinding","readDeviceDetails","copyToClipboard","registerIproov","verifyIproov",)"
              R"("getCurrentNetwork","loadSekuraSessionUrl","isCustomSchemeRegisteredOnApp"]})");
}

// --- loadSekuraSessionUrl, page input --------------------------------------
// Fetches against a real server are in integration/SystemServiceSekuraTest.

TEST_F(SystemServiceHandlerTest, SekuraWithoutAUrlTextAnswersLaterOnTheMainQueue) {
    // Bodies without a text url are refused, but the answer is posted to the main loop rather than
    // given before the call returns.
    for (const char* body : {"null", R"("https://x.test")", "[]", "{}", R"({"url":null})", R"({"url":5})",
                             R"({"URL":"https://x.test"})"}) {
        SCOPED_TRACE(body);
        std::optional<LoadSekuraURLModel> answer;
        bool onMain = false;
        handler.loadSekuraSessionUrl(json(body), [&](LoadSekuraURLModel m) {
            onMain = device.mainLoop->isCurrent();
            answer = m;
        });
        EXPECT_FALSE(answer) << "the answer never comes before the call returns";
        // Running the main loop delivers the posted answer.
        device.mainLoop->runUntilIdle();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(answer->success, false);
        EXPECT_FALSE(answer->result);
        // Even the refusal carries the device record.
        EXPECT_EQ(answer->device, deviceRecord());
        ASSERT_TRUE(answer->message);
        // The message names the missing url key.
        EXPECT_NE(answer->message->find("url"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrin
