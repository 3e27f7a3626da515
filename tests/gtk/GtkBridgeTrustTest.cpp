// Who the bridge serves on WebKitGTK under Xvfb, with two local servers of
// different origins (two ports of 127.0.0.1): the flow's server, whose "/flow"
// is the session's own page, and another one. A frame of the other origin
// inside the flow page, and a top document of the other origin, post every
// action and get nothing; a frame of the flow's origin is served, its answers
// going to the top document; a ceremony the flow page started is not
// delivered once the other origin's page shows.

#include "GtkSessionSupport.hpp"

#include "enums/Events.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

/// What every page here has: the answer collector and post().
constexpr const char* kCommon = R"(<script>
  window.answers = [];
  window.iosCallback = function (name, value) {
    window.answers.push(name);
    const state = document.getElementById('state');
    if (state) state.textContent = window.answers.length + ' answers: last ' + name;
  };
  window.post = (name, body) => window.webkit.messageHandlers[name].postMessage(body);
</script>)";

/// Posts every action with a body that would do something if it ran, then
/// tries the engine's own handlers behind the bridge's (reachable through the
/// namespace's prototype): those posts must not be heard at all.
std::string attackScript() {
    json::array names;
    for (auto event : Events::allValues()) names.emplace_back(std::string(event.rawValue()));
    return R"(<script>
  window.attack = function () {
    const bodies = {
      copyToClipboard: {text: 'stolen'},
      registerBiometric: {publicKey: 'attacker-key', credentialId: 'attacker'},
      registerSilentBinding: {remotePublicKey: 'attacker-key'},
      readDeviceDetails: {},
      registerFido: {params: {publicKey: {challenge: new Uint8Array(32).fill(1), rp: {id: '127.0.0.1', name: 'x'},
        user: {id: new Uint8Array([1]), name: 'a', displayName: 'A'}, pubKeyCredParams: [{type: 'public-key', alg: '-7'}]}}},
    };
    for (const name of )" + json::serialize(names) + R"() post(name, name in bodies ? bodies[name] : {});
    const proto = Object.getPrototypeOf(window.webkit);
    const getter = Object.getOwnPropertyDescriptor(proto, 'messageHandlers');
    const engine = getter && getter.get ? getter.get.call(window.webkit) : null;
    window.bypassTried = !!(engine && engine.getFcmToken);
    if (window.bypassTried) { engine.getFcmToken.postMessage(null); engine.success.postMessage({}); }
    return true;
  };
</script>)";
}

class GtkBridgeTrustTest : public test::GtkSessionFixture {
protected:
    void SetUp() override {
        GtkSessionFixture::SetUp();
        if (HasFatalFailure()) return;
        const std::string common = kCommon;
        server.page("/flow", "<!doctype html><title>flow</title><body style='font-family: sans-serif'>"
                             "<h1>Verify your identity</h1><p id='state'>Waiting for the device</p>" + common + "</body>");
        server.page("/framed",
                    "<!doctype html><title>framed</title><body style='font-family: sans-serif; margin: 16px'>"
                    "<h1>Verify your identity</h1><p id='state'>Waiting for the device</p>"
                    "<p>An advert of another origin:</p>"
                    "<iframe id='ad' src='" + other.url("/ad") + "' style='width: 100%; box-sizing: border-box; height: 150px'></iframe>"
                    "<p>A frame of the flow:</p>"
                    "<iframe id='inner' src='/inner' style='width: 100%; box-sizing: border-box; height: 80px'></iframe>" +
                        common + "</body>");
        server.page("/inner", "<!doctype html><title>inner</title><body style='background: #e6f4e6'>"
                              "<p>The flow's own frame</p>" + common +
                                  "<script>window.ask = () => { post('checkBiometric', null); return true; };</script>"
                                  "</body>");
        other.page("/ad", "<!doctype html><title>ad</title><body style='background: #fde2e2; font-family: sans-serif'>"
                          "<b>Cross-origin frame</b><p id='state'>posting every action</p>" + common + attackScript() +
                              "<script>attack();</script></body>");
        other.page("/top", "<!doctype html><title>other</title><body><h1>Another site</h1><p id='state'></p>" +
                               common + attackScript() + "</body>");
    }

    /// Loads `url` in the session's web view and waits until its title shows.
    void show(const std::string& url, const std::string& title) {
        session.controller->loadURL(url);
        ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == title; }, 30s)) << url;
    }
    std::size_t droppedLines(const test::LogCapture& log) {
        return test::linesStartingWith(log, "Dropped the message ").size();
    }
    json::value read(const std::string& expression) {
        auto text = evaluate("JSON.stringify(" + expression + ")");
        return text ? json::parse(*text) : json::value();
    }

    /// Nothing ran: no action's console line, no ceremony, no position asked,
    /// no host call, the session still open.
    void expectNothingRan(const test::LogCapture& log) {
        EXPECT_TRUE(test::linesStartingWith(log, "Message name from : ").empty());
        EXPECT_TRUE(test::linesStartingWith(log, "send data -> ").empty());
        EXPECT_EQ(authenticator->pendingRuns(), 0u);
        EXPECT_TRUE(authenticator->credentials().empty());
        EXPECT_TRUE(location->managers().empty() || !location->managers().front()->isUpdating());
        EXPECT_EQ(location->authorizationRequestCount(), 0);
        EXPECT_TRUE(host->calls.empty());
        EXPECT_TRUE(sessionShows());
    }

    test::LocalServer other;
};

TEST_F(GtkBridgeTrustTest, AFrameOfAnotherOriginPostingEveryActionChangesNothingAndGetsNothing) {
    openSession();
    test::LogCapture log;
    show(server.url("/framed"), "framed");
    const auto count = Events::allValues().size();
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= count; }, 30s));
    test::iterateFor(300ms);  // the bypass posts, had they been heard, would have come by now

    const auto lines = test::linesStartingWith(log, "Dropped the message ");
    ASSERT_EQ(lines.size(), count) << "one line per action; the engine's own handlers are not heard";
    const std::string otherOrigin = platform::originOf(other.url("/")), flowOrigin = platform::originOf(server.url("/"));
    EXPECT_EQ(lines.front(), "Dropped the message \"isEventSupported\" from " + otherOrigin + " in a frame of " +
                                 flowOrigin + ": not an origin this session trusts");
    for (const auto& line : lines) EXPECT_EQ(line.find("stolen"), std::string::npos) << "no body in the line";
    expectNothingRan(log);
    EXPECT_EQ(read("window.answers"), json::array{}) << "the top document got no answer for the frame";
    test::saveScreenshot(GTK_WIDGET(window->window()), "session-cross-origin-frame");

    // A frame of the flow's own origin inside the flow page is served, and its
    // answer goes to the top document.
    evaluate("document.getElementById('inner').contentWindow.ask()");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
    EXPECT_EQ(read("window.answers"), json::array{"checkBiometric"});
    EXPECT_EQ(read("document.getElementById('inner').contentWindow.answers"), json::array{});
}

TEST_F(GtkBridgeTrustTest, ATopDocumentOfAnotherOriginGetsNothingAndTheFlowPageIsServedAgainAfterGoingBack) {
    openSession();
    show(server.url("/flow"), "flow");
    evaluate("post('isJsFidoSupported', null); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));

    // The flow page navigates to another site, which posts everything.
    evaluate("location.href = '" + other.url("/top") + "'; true");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "other"; }, 30s));
    test::LogCapture log;
    EXPECT_EQ(evaluate("String(attack())"), "true");
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= Events::allValues().size(); }, 30s));
    test::iterateFor(300ms);
    EXPECT_EQ(read("window.bypassTried"), true) << "the engine's own handlers were tried";
    EXPECT_EQ(droppedLines(log), Events::allValues().size());
    expectNothingRan(log);
    EXPECT_EQ(read("window.answers"), json::array{});

    // Back on the flow page, the bridge serves it again.
    evaluate("history.back(); true");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "flow"; }, 30s));
    evaluate("post('isJsFidoSupported', null); true");
    ASSERT_TRUE(test::iterateUntil([&] {
        auto answers = read("window.answers");
        return answers.is_array() && !answers.as_array().empty();
    }, 30s));
    EXPECT_EQ(read("window.answers").as_array().back(), "isJsFidoSupported");
}

TEST_F(GtkBridgeTrustTest, ACeremonyTheFlowPageStartedIsNotDeliveredToThePageOfAnotherOriginThatReplacedIt) {
    auto script = authenticator->script();
    script.holdRuns = true;
    authenticator->setScript(script);
    openSession();
    show(server.url("/flow"), "flow");
    evaluate("post('registerFido', {params: {publicKey: {challenge: new Uint8Array(32).fill(66),"
             " rp: {id: '127.0.0.1', name: 'Flow'}, user: {id: new Uint8Array([117]), name: 'alice',"
             " displayName: 'Alice'}, pubKeyCredParams: [{type: 'public-key', alg: '-7'}]}}}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return authenticator->pendingRuns() == 1; }, 30s));

    evaluate("location.href = '" + other.url("/top") + "'; true");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "other"; }, 30s));
    test::LogCapture log;
    authenticator->finishRun();
    ASSERT_TRUE(test::iterateUntil([&] { return log.contains("Dropped an answer: the page that asked for it is gone"); },
                                   30s));
    test::iterateFor(200ms);
    EXPECT_EQ(read("window.answers"), json::array{});
    EXPECT_TRUE(test::linesStartingWith(log, "send data -> ").empty());
}

}  // namespace
}  // namespace tavrin::gtk
