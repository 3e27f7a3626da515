// The session screen on WebKitGTK under Xvfb, made as the storyboard scene
// makes it and presented over a GTK window, with the GTK platform and
// simulated stand-ins for biometrics, passkeys, face verification, location,
// the network path and the URL opener: every bridge action posted by a real
// page comes back as its answer call in that page; bodies of every kind reach
// the dispatcher; a refused connection before the commit ends the session, a
// navigation the policy cancelled does not; the busy indicator spins over a
// load until it finishes.

#include "GtkSessionSupport.hpp"

#include "enums/Events.hpp"
#include "interface/JsHandler.hpp"
#include "platform/gtk/WebKitWebViews.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>


#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

namespace json = boost::json;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

/// The flow page: every answer call is parsed here and kept, in order, as
/// [name, value]; the page shows how many came.
constexpr const char* kFlowPage = R"(<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width"><title>Verification</title></head>
<body style="font-family: sans-serif; margin: 24px"><h1>Verify your identity</h1>
<p id="state">Waiting for the device</p>
<p><a id="handoff" href="uaepass://uaepass.ae/authorize?successurl=https%3A%2F%2Fa.test&amp;failureurl=https%3A%2F%2Fb.test">Continue in UAE PASS</a></p>
<p><a id="popup" href="/help" target="_blank">Help</a></p>
<script>
  window.answers = [];
  window.iosCallback = function (name, value) {
    // Answers are object literals; a text answer would be JSON to parse.
    const parsed = typeof value === 'string' ? JSON.parse(value) : JSON.parse(JSON.stringify(value));
    window.answers.push([name, parsed]);
    document.getElementById('state').textContent = window.answers.length + ' answers: last ' + name;
  };
  window.post = (name, body) => window.webkit.messageHandlers[name].postMessage(body);
</script></body></html>)";

class GtkSessionTest : public test::GtkSessionFixture {
protected:
    void SetUp() override {
        GtkSessionFixture::SetUp();
        if (HasFatalFailure()) return;
        server.page("/flow", kFlowPage);
        server.page("/help", "<p>help</p>");
    }

    /// Loads `path` of the local server in the session's web view and waits
    /// for the indicator to stop (the finish, or a failure).
    void load(const std::string& path) {
        session.controller->loadURL(server.url(path));
        ASSERT_TRUE(test::iterateUntil([&] { return session.controller->loadingIndicator()->isAnimating(); }, 30s));
        ASSERT_TRUE(test::iterateUntil([&] { return !session.controller->loadingIndicator()->isAnimating(); }, 30s));
    }

    json::array answers() {
        auto text = evaluate("JSON.stringify(window.answers)");
        return text ? json::parse(*text).as_array() : json::array{};
    }
};

TEST_F(GtkSessionTest, EveryActionPostedByThePageComesBackAsItsAnswerCallInThePage) {
    host->pushToken = "push-123";
    location->setAuthorizationStatus(platform::LocationAuthorizationStatus::authorizedWhenInUse);
    openSession();
    load("/flow");
    ASSERT_TRUE(sessionShows());
    const std::string device = *JsHandler(platform).getDeviceInfo().jsonString();
    const auto with = [&](std::string text) {
        for (auto at = text.find("$DEVICE"); at != std::string::npos; at = text.find("$DEVICE")) text.replace(at, 7, device);
        return json::parse(text);
    };
    const std::string missing = R"(Failed. Missing required fields","device":$DEVICE,"errorCodes":["jsMissingFields"]})";
    const std::string ashield =
        R"({"success":false,"message":"Platform not supported!","device":$DEVICE,"errorCodes":["platformNotSupported"]})";
    const std::string iproov =
        R"({"success":false,"message":"","device":$DEVICE,"error":"Missing or invalid \"streamingUrl\": expected a text"})";
    struct Case {
        const char* name;
        const char* body;  // script text of the posted body
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"isEventSupported", "null",
         R"({"success":true,"message":"","supportedEvents":["isEventSupported","success","failure","checkBiometric","registerBiometric","verifyBiometric","registerAshield","authenticateAshield","registerFido","signFido","getFcmToken","isJsFidoSupported","registerSilentBinding","verifySilentBinding","readDeviceDetails","copyToClipboard","registerIproov","verifyIproov","getCurrentNetwork","loadSekuraSessionUrl","isCustomSchemeRegisteredOnApp"]})"},
        {"checkBiometric", "'ignored'", R"({"registered":false,"device":$DEVICE,"error":["bioNoCredIds"]})"},
        {"registerBiometric", "{}", R"({"success":false,"message":"Registration )" + missing},
        {"verifyBiometric", "{}", R"({"success":false,"message":"Verification )" + missing},
        {"registerAshield", "{}", ashield},
        {"authenticateAshield", "{}", ashield},
        {"registerFido", "{}", R"({"success":false,"message":"Verification )" + missing},
        {"signFido", "{}", R"({"success":false,"message":"Verification )" + missing},
        {"getFcmToken", "null", R"({"pushToken":"push-123","pushType":"firebase","device":$DEVICE})"},
        {"isJsFidoSupported", "null", R"({"success":true,"message":"","isSupported":false,"device":$DEVICE})"},
        {"registerSilentBinding", "{}",
         R"({"success":false,"message":"Invalid request: remotePublicKey must be a string","encryptedDeviceId":"","device":$DEVICE})"},
        {"verifySilentBinding", "{}",
         R"({"success":false,"message":"Invalid request: challenge must be a string","challengeHash":"","keyHashFirst6":"","device":$DEVICE})"},
        {"copyToClipboard", "{text: 'copied'}", R"({"success":true,"message":"success"})"},
        {"registerIproov", "{}", iproov},
        {"verifyIproov", "{}", iproov},
        {"getCurrentNetwork", "null", R"({"success":true,"connectivity":"wifi","message":"","device":$DEVICE})"},
        {"loadSekuraSessionUrl", "{}", R"({"success":false,"message":"Missing or non-text field: url","device":$DEVICE})"},
        {"isCustomSchemeRegisteredOnApp", "{scheme: 'uaepass', host: 'x'}",
         R"({"isRegistered":true,"success":true,"message":"Process completed successfully"})"},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        evaluate(std::string("post('") + c.name + "', " + c.body + "); true");
        ASSERT_TRUE(test::iterateUntil([&] { return answers().size() > count; }, 30s));
        auto got = answers();
        ASSERT_EQ(got.size(), count + 1) << "one answer per message";
        EXPECT_EQ(got.back().as_array().at(0), c.name);
        EXPECT_EQ(got.back().as_array().at(1), with(c.answer));
        count = got.size();
    }
    test::saveScreenshot(GTK_WIDGET(window->window()), "session-mid-flow");

    // The device details wait for a position from the location service.
    evaluate("post('readDeviceDetails', {ignored: true}); true");
    ASSERT_TRUE(test::iterateUntil([&] {
        return !location->managers().empty() && location->managers().front()->isUpdating();
    }));
    location->deliverLocations({{{51.5072, -0.1276}}});
    ASSERT_TRUE(test::iterateUntil([&] { return answers().size() > count; }, 30s));
    auto details = answers().back().as_array();
    EXPECT_EQ(details.at(0), "readDeviceDetails");
    EXPECT_EQ(details.at(1).at("success"), true);
    EXPECT_EQ(details.at(1).at("location"), json::parse(R"({"lat":"51.5072","long":"-0.1276"})"));
    EXPECT_EQ(details.at(1).at("device"), json::parse(device));

    // "success" ends the session without an answer.
    EXPECT_EQ(host->calls, Calls{"token?"});
    evaluate("post('success', {}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return !sessionShows(); }));
    EXPECT_EQ(host->calls, (Calls{"token?", "closed TranscationCompleted"}));

    // "failure" too, in a session of its own.
    host->calls.clear();
    openSession();
    load("/flow");
    evaluate("post('failure', {}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return !sessionShows(); }));
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
}

// An answer runs in the page as any of the engine's scripts does: what it
// settles runs right after it (a page that awaits its answers posts on at
// once, with nothing else happening in the page), and what it throws is the
// page's error.
TEST_F(GtkSessionTest, AnAnswerRunsInThePageAsAnyScriptDoes) {
    openSession();
    load("/flow");
    evaluate("window.chain = 0; window.iosCallback = function (name) {"
             " Promise.resolve().then(() => { if (++window.chain < 5) post('isEventSupported', null); });"
             " if (window.chain === 4) throw new Error('the page gave up'); }; true");
    test::LogCapture log;
    evaluate("post('isEventSupported', null); true");
    // Only the main loop turns now: no script of the test's wakes the page.
    ASSERT_TRUE(test::iterateUntil([&] { return test::linesStartingWith(log, "Message name from : ").size() == 5; },
                                   10s));
    ASSERT_TRUE(test::iterateUntil([&] { return test::linesStartingWith(log, "send data -> ").size() == 5; }, 10s));
    EXPECT_EQ(test::linesStartingWith(log, "JavaScript executed successfully").size(), 4u);
    const auto errors = test::linesStartingWith(log, "Error executing JavaScript: Error Domain=WKErrorDomain Code=4 ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors.front().ends_with("Error: the page gave up\"")) << errors.front();
    EXPECT_EQ(evaluate("String(window.chain)"), "5");
}

TEST_F(GtkSessionTest, GoToSettingsOpensTheLocationPanelAndTheRequestStillGetsItsAnswer) {
    const auto started = test::installSettingsPanel("gnome-location-panel.desktop", "location");
    location->setAuthorizationStatus(platform::LocationAuthorizationStatus::denied);
    openSession();
    load("/flow");
    evaluate("post('readDeviceDetails', {}); true");
    auto alert = test::shownAlert(*screens);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Location Access Denied");
    test::saveScreenshot(GTK_WIDGET(alert->presentationWindow()), "location-access-denied");
    ASSERT_TRUE(test::clickAlertButton(*alert, "Go to Settings"));
    alert.reset();

    ASSERT_TRUE(test::iterateUntil([&] { return !test::fileText(started).empty(); }));
    EXPECT_EQ(test::fileText(started), "location\n");
    // Still denied when the updates restart: their failure answers the request.
    ASSERT_TRUE(test::iterateUntil([&] { return answers().size() == 1; }, 30s));
    auto details = answers().back().as_array();
    EXPECT_EQ(details.at(0), "readDeviceDetails");
    EXPECT_EQ(details.at(1).at("success"), false);
    EXPECT_EQ(details.at(1).at("location"), "");
    EXPECT_FALSE(screens->visibleAlert());
    EXPECT_TRUE(opener->opened().empty());
}

TEST_F(GtkSessionTest, BodiesOfEveryKindReachTheDispatcherAsTheyAre) {
    openSession();
    load("/flow");
    test::LogCapture log;
    evaluate("post('isEventSupported', 'plain text'); post('isEventSupported', 7); post('isEventSupported', [1, 'a', null]);"
             "post('isEventSupported', null); post('isEventSupported', {b: 1, a: [true]}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return answers().size() == 5; }, 30s));
    EXPECT_EQ(test::linesStartingWith(log, "Message body from : "),
              (Calls{"Message body from : plain text", "Message body from : 7", R"(Message body from : [1,"a",null])",
                     "Message body from : null", R"(Message body from : {"b":1,"a":[true]})"}));
    EXPECT_EQ(test::linesStartingWith(log, "Message name from : ").size(), 5u);
}

TEST_F(GtkSessionTest, ARefusedConnectionBeforeTheCommitEndsTheSession) {
    openSession();
    const test::RefusedPort refused;
    test::LogCapture log;
    session.controller->loadURL(refused.url("/flow"));
    ASSERT_TRUE(test::iterateUntil([&] { return !host->calls.empty() && !sessionShows(); }, 30s));
    EXPECT_EQ(host->calls, (Calls{"error ConnectionError", "closed TranscationCompleted"}));
    EXPECT_FALSE(session.controller->isListening());
    EXPECT_FALSE(test::linesStartingWith(log, "NsError : ").empty());
}

// The page ends the session while its next page loads: the close stops that
// load, and the load's cancellation is no second ending.
TEST_F(GtkSessionTest, ASessionThatEndsWhileAPageLoadsIsClosedOnce) {
    openSession();
    load("/flow");
    server.hold("/next");
    evaluate("location.href = '/next'; true");
    ASSERT_TRUE(test::iterateUntil([&] { return server.isWaiting("/next"); }, 30s));
    test::LogCapture log;
    evaluate("post('success', {}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return !sessionShows(); }, 30s));
    ASSERT_TRUE(test::iterateUntil([&] { return !test::linesStartingWith(log, "NsError : ").empty(); }, 30s));
    test::iterateFor(300ms);
    EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted"}));
}

TEST_F(GtkSessionTest, NavigationsThePolicyCancelledLeaveTheSessionOpen) {
    openSession();
    load("/flow");
    // A hand-off link in the page: the OS takes the rewritten link, the page stays.
    evaluate("document.getElementById('handoff').click(); true");
    ASSERT_TRUE(test::iterateUntil([&] { return !opener->opened().empty(); }, 30s));
    EXPECT_EQ(opener->opened().front().rfind("uaepass://uaepass.ae/authorize?successurl=com.example.sessionhost", 0), 0u)
        << opener->opened().front();
    // A link for a new window: handed to the OS (a browser here) and cancelled.
    opener->registerScheme("http");
    evaluate("document.getElementById('popup').click(); true");
    ASSERT_TRUE(test::iterateUntil([&] { return opener->opened().size() == 2; }, 30s));
    EXPECT_EQ(opener->opened().back(), server.url("/help"));
    test::iterateFor(300ms);
    EXPECT_TRUE(sessionShows());
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(session.controller->isListening());
    EXPECT_EQ(session.controller->webView()->url(), server.url("/flow"));
}

TEST_F(GtkSessionTest, TheBusyIndicatorSpinsOverTheLoadUntilItFinishes) {
    openSession();
    server.hold("/flow");
    session.controller->loadURL(server.url("/flow"));
    auto indicator = std::dynamic_pointer_cast<GtkBusyIndicator>(session.controller->loadingIndicator());
    ASSERT_TRUE(indicator);
    ASSERT_TRUE(test::iterateUntil([&] { return server.isWaiting("/flow") && indicator->isAnimating(); }, 30s));
    test::iterateFor(200ms);
    EXPECT_EQ(indicator->superview(), session.controller->webView()) << "the indicator sits over the page";
    EXPECT_TRUE(gtk_widget_get_mapped(indicator->widget())) << "the indicator shows while the server has not answered";
    test::saveScreenshot(GTK_WIDGET(window->window()), "session-loading");

    server.release("/flow");
    ASSERT_TRUE(test::iterateUntil([&] { return !indicator->isAnimating(); }, 30s));
    test::iterateFor(100ms);
    EXPECT_FALSE(gtk_widget_get_mapped(indicator->widget())) << "hidden once stopped";
    EXPECT_EQ(evaluate("document.title"), "Verification");
    EXPECT_TRUE(sessionShows());
    EXPECT_TRUE(host->calls.empty());
}

/// A mobile flow page: a full-width form whose fields and button keep the
/// widths a phone layout gives them.
constexpr const char* kMobilePage = R"(<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>Verify</title>
<style>body{font-family:sans-serif;margin:16px} input,button{display:block;width:100%;min-width:300px;
box-sizing:border-box;margin:8px 0;padding:10px;font-size:16px}</style></head>
<body><h2>Confirm it is you</h2><p>Enter the code we sent to your phone to continue the verification.</p>
<input placeholder="Code"><button>Continue</button></body></html>)";

// The SDK's web-process module is not where the engine looks (moved, never
// installed): a page could not post, so the session ends at once and the
// host hears why, with the folders searched.
TEST_F(GtkSessionTest, WithoutTheBridgesWebProcessModuleTheSessionEndsAtOnceAndSaysWhereItLooked) {
    const auto empty = dir.path() / "no-module-here";
    std::filesystem::create_directories(empty);
    test::LogCapture log;
    auto withoutModule = std::make_shared<platform::Platform>(*platform);
    withoutModule->webViews =
        std::make_shared<WebKitWebViews>(dir.path() / "WebKit", platform->mainQueue, std::vector{empty});
    const std::string reason = "the bridge's web-process module tavrin-bridge.so is in none of the folders searched (" +
                               empty.string() + "): pages cannot post to the SDK";
    EXPECT_TRUE(log.contains("WebKit: " + reason + ", and sessions do not start"));
    platform::install(withoutModule);
    platform = withoutModule;
    openSession();
    ASSERT_TRUE(test::iterateUntil([&] { return host->calls.size() == 2; }, 30s));
    EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted", "error The session cannot start: " + reason}));
    EXPECT_TRUE(test::iterateUntil([&] { return !sessionShows(); }));
    EXPECT_FALSE(session.controller->isListening());
    EXPECT_TRUE(log.contains("The session cannot start: " + reason));
}

TEST_F(GtkSessionTest, OverASmallHostWindowTheSessionKeepsAPhoneViewportAndThePageDoesNotScrollSideways) {
    auto smallRoot = screens->makeScreen(nullptr);
    smallRoot->setTitle("small host");
    auto small = screens->makeWindow(smallRoot, 240, 200);
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(small->window())); }));

    // The session screen as the facade makes it: the storyboard's scene.
    session.controller = test::OfflineSessionController::create(platform, test::Connect::held);
    session.controller->payload = test::heldPayload();
    session.controller->tavrinVerifyService = host;
    session.screen =
        platform->screenResources->storyboard("MainStoryboard")->instantiateScene("WebViewController", session.controller);
    ASSERT_TRUE(session.screen);
    smallRoot->present(session.screen, false, {});
    ASSERT_TRUE(test::iterateUntil([&] { return session.controller->webView() != nullptr; }));
    server.page("/mobile", kMobilePage);
    load("/mobile");

    auto* presented = GTK_WIDGET(std::dynamic_pointer_cast<gtk::GtkScreen>(session.screen)->presentationWindow());
    ASSERT_TRUE(presented);
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_width(presented) >= 360; }))
        << gtk_widget_get_width(presented) << "x" << gtk_widget_get_height(presented);
    EXPECT_GE(gtk_widget_get_height(presented), 560);
    EXPECT_LT(gtk_widget_get_width(GTK_WIDGET(small->window())), 360) << "the host window stays small";
    EXPECT_EQ(evaluate("String(window.innerWidth >= 360)"), "true");
    EXPECT_EQ(evaluate("String(document.documentElement.scrollWidth <= window.innerWidth)"), "true")
        << evaluate("document.documentElement.scrollWidth + ' > ' + window.innerWidth").value_or("");
    test::saveScreenshot(presented, "session-over-small-host");

    smallRoot->dismiss(false, {});
    test::iterateFor(100ms);
    session = {};
    gtk_window_destroy(small->window());
}

}  // namespace
}  // namespace tavrin::gtk
