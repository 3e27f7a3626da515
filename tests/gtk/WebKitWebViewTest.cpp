// The web view on WebKitGTK 6.0 under Xvfb, with real pages from a local
// HTTP server (libsoup's, in this process): script messages and their JSON,
// evaluation, navigation events and policy, load failures and their error
// domains, and the website-data purge.

#include "GtkTestSupport.hpp"
#include "LocalServer.hpp"

#include "platform/gtk/GLibMainQueue.hpp"
#include "platform/gtk/GtkScreens.hpp"
#include "platform/gtk/WebKitErrors.hpp"
#include "platform/gtk/WebKitWebViews.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

using Lines = std::vector<std::string>;
using test::LocalServer;

// Records each delegate callback as one text line, so a test can compare a whole navigation with a
// single list. It also answers the policy: it cancels any URL containing cancelContaining, leaves
// URLs containing "dropped" unanswered, and allows all others.
struct Navigation : platform::NavigationDelegate {
    Lines events;
    // A substring, not a whole URL. The default "blocked" matches the "/blocked" page in the
    // load-failure test, so that navigation gets cancelled.
    std::string cancelContaining = "blocked";
    void decidePolicyForNavigationAction(const std::shared_ptr<platform::WebView>&,
                                         const platform::NavigationAction& action,
                                         platform::PolicyDecisionHandler decide) override {
        // A missing request URL still yields an event line, with "?" in place of the URL, so the
        // count of events stays right.
        const auto url = action.requestUrl.value_or("?");
        events.push_back("policy " + url + (action.targetFrame ? " frame" : " newWindow"));
        // Returning without calling decide leaves the choice to the engine. The load-failure test
        // expects that load to go on to "commit" and "finish".
        if (url.find("dropped") != std::string::npos) return;  // the handler goes unanswered
        decide(url.find(cancelContaining) != std::string::npos ? platform::NavigationActionPolicy::cancel
                                                               : platform::NavigationActionPolicy::allow);
    }
    void didStartProvisionalNavigation(const std::shared_ptr<platform::WebView>&) override { events.push_back("start"); }
    void didReceiveServerRedirectForProvisionalNavigation(const std::shared_ptr<platform::WebView>&,
                                                          const std::optional<std::string>& trust) override {
        // Plain-HTTP redirects come with no trust value, so the navigation test sees "redirect"
        // without " tls".
        events.push_back(trust ? "redirect tls" : "redirect");
    }
    void didFailProvisionalNavigation(const std::shared_ptr<platform::WebView>&, const Error& error) override {
        // Domain and code are both written, so a test can match a whole line such as
        // "failProvisional NSURLErrorDomain -1004".
        events.push_back("failProvisional " + error.domain() + " " + std::to_string(error.code()));
    }
    void didCommitNavigation(const std::shared_ptr<platform::WebView>&) override { events.push_back("commit"); }
    void didFinishNavigation(const std::shared_ptr<platform::WebView>&) override { events.push_back("finish"); }
    void didFailNavigation(const std::shared_ptr<platform::WebView>&, const Error& error) override {
        events.push_back("fail " + error.domain() + " " + std::to_string(error.code()));
    }
    // rfind with position 0 is a prefix test, so both "fail ..." and "failProvisional ..." end a
    // navigation. Only the last event counts, and an empty list is never ended.
    bool ended() const {
        return !events.empty() && (events.back() == "finish" || events.back().rfind("fail", 0) == 0);
    }
};

// Stores "<name> <serialized body>" per post. Key order and number formatting are therefore
// whatever boost::json::serialize produces from the body it is given.
struct Messages : platform::ScriptMessageHandler {
    Lines received;
    void didReceiveScriptMessage(const platform::ScriptMessage& message) override {
        received.push_back(message.name + " " + boost::json::serialize(message.body));
    }
};

// Each test gets a 640×480 window whose root screen holds one web view. That view is built from a
// configuration with the "tavrin" handler already added, and it reports to `navigation`.
class WebKitWebViewTest : public ::testing::Test {
protected:
    // GTK is initialized before any screen or window is made. The handler is added to the
    // configuration before the view is created from it.
    void SetUp() override {
        test::initGtk();
        auto root = screens.makeScreen(nullptr);
        root->setTitle("session");
        window = screens.makeWindow(root, 640, 480);
        configuration = engine.makeConfiguration();
        ASSERT_TRUE(configuration->addScriptMessageHandler(messages, "tavrin"));
        view = engine.makeWebView({{0, 0}, {640, 480}}, configuration);
        view->setNavigationDelegate(navigation);
        root->view()->addSubview(view);
    }
    // The view is released before its window is destroyed. The main context is then drained so
    // that queued callbacks run while the fixture's members still exist.
    void TearDown() override {
        view.reset();
        if (window && window->window()) gtk_window_destroy(window->window());
        test::drainMainContext();
    }

    // The events are cleared first, so afterwards they hold only this load's steps. The wait lasts
    // up to 30 seconds for "finish" or a failure, and a timeout reports the URL.
    void loadAndWait(const std::string& url) {
        navigation->events.clear();
        view->load({url});
        ASSERT_TRUE(test::iterateUntil([&] { return navigation->ended(); }, std::chrono::seconds(30))) << url;
    }

    // `done` is set only by the completion. `onMainQueue` records whether the completion ran on
    // the fixture's GLib main queue.
    struct Result {
        bool done = false;
        std::optional<std::string> text;
        std::optional<Error> error;
        bool onMainQueue = false;
    };
    // Spins the main context until the completion has filled `r`, giving up after 30 seconds with
    // a failure that names the script.
    Result evaluate(const std::string& script) {
        Result r;
        view->evaluateJavaScript(script, [&](const std::optional<std::string>& text, const std::optional<Error>& error) {
            r = {true, text, error, queue->isCurrent()};
        });
        EXPECT_TRUE(test::iterateUntil([&] { return r.done; }, std::chrono::seconds(30))) << script;
        return r;
    }

    // Members are built in declaration order, so the queue exists before `screens` and `engine`,
    // which are both constructed with it.
    std::shared_ptr<GLibMainQueue> queue = std::make_shared<GLibMainQueue>();
    LocalServer server;
    GtkScreens screens{queue};
    // Website data for these tests goes under the GLib user data directory, in its own subfolder.
    WebKitWebViews engine{std::filesystem::path(g_get_user_data_dir()) / "com.example.webtest" / "WebKit", queue};
    std::shared_ptr<GtkScreenWindow> window;
    std::shared_ptr<platform::WebViewConfiguration> configuration;
    std::shared_ptr<platform::WebView> view;
    // Held through shared pointers because the view and the configuration take them as shared
    // delegate and handler objects.
    std::shared_ptr<Navigation> navigation = std::make_shared<Navigation>();
    std::shared_ptr<Messages> messages = std::make_shared<Messages>();
};

// While its script runs, the page posts eleven messages to "tavrin" and one to "second". It
// defines window.answer, which parses JSON text into window.answers, and has a target="_blank"
// link to /other for the new-window case.
constexpr const char* kBridgePage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bridge</title></head>
<body style="font-family: sans-serif"><h1>Verification</h1><p id="state">Loaded</p>
<a id="popup" href="/other" target="_blank">open</a>
<script>
  const post = (name, body) => window.webkit.messageHandlers[name].postMessage(body);
  window.answers = [];
  window.answer = (json) => { window.answers.push(JSON.parse(json)); };
  post('tavrin', {b: 1, a: {z: true, y: [1, 'x', null]}});
  post('tavrin', 'text');
  post('tavrin', 42.5);
  post('tavrin', [1, 2]);
  post('tavrin', ['', '[1]']);
  post('tavrin', 'tavrin:json:{"x":1}');
  post('tavrin', null);
  post('tavrin', undefined);
  post('tavrin', true);
  post('tavrin', false);
  post('tavrin', {z: 1, y: 2, x: 3, w: {d: 1, c: 2, b: 3, a: 4}, v: 'é\u2028"'});
  post('second', {k: 'v'});
</script></body></html>)";

// "second" is registered on the live configuration after the view exists. Registering it again
// under "tavrin" is refused, and names are listed in the order they were added.
TEST_F(WebKitWebViewTest, PagePostsReachTheirHandlersAsJsonWithTheirKeyOrderAndKinds) {
    auto second = std::make_shared<Messages>();
    ASSERT_TRUE(configuration->addScriptMessageHandler(second, "second"));
    EXPECT_FALSE(configuration->addScriptMessageHandler(second, "tavrin")) << "a name is registered once";
    EXPECT_EQ(configuration->scriptMessageHandlerNames(), (Lines{"tavrin", "second"}));
    server.page("/page", kBridgePage);
    loadAndWait(server.url("/page"));
    // 11 counts the posts to "tavrin" in kBridgePage: undefined and null each arrive as one
    // message.
    ASSERT_TRUE(test::iterateUntil([&] { return messages->received.size() == 11 && second->received.size() == 1; }));
    // 42.5 comes out as "4.25E1" from boost::json's double formatting, and undefined arrives as
    // null. Keys keep the posted order (z, y, x, w) rather than being sorted. A string that starts
    // with "tavrin:json:" stays a plain JSON string.
    EXPECT_EQ(messages->received, (Lines{R"(tavrin {"b":1,"a":{"z":true,"y":[1,"x",null]}})", R"(tavrin "text")",
                                         "tavrin 4.25E1", "tavrin [1,2]", R"(tavrin ["","[1]"])",
                                         R"(tavrin "tavrin:json:{\"x\":1}")", "tavrin null", "tavrin null", "tavrin true",
                                         "tavrin false",
                                         "tavrin {\"z\":1,\"y\":2,\"x\":3,\"w\":{\"d\":1,\"c\":2,\"b\":3,\"a\":4},"
                                         "\"v\":\"é\u2028\\\"\"}"}));
    EXPECT_EQ(second->received, (Lines{R"(second {"k":"v"})"}));

    // The answer call: JSON text the page parses.
    auto answered = evaluate(R"(window.answer('{"id":7,"result":"ok"}'); window.answers.map(a => a.id + a.result).join())");
    // window.answer pushes {id: 7, result: "ok"}. The map makes "7ok", and join over one element
    // leaves it unchanged.
    EXPECT_EQ(answered.text, "7ok");

    // Once removed, a name takes no posts: the page finds no handler there.
    configuration->removeScriptMessageHandler("second");
    // After removal only "tavrin" is left.
    EXPECT_EQ(configuration->scriptMessageHandlerNames(), (Lines{"tavrin"}));
    // With no handler, messageHandlers.second is undefined, so calling postMessage on it throws
    // and the evaluation ends with an error.
    auto refused = evaluate("window.webkit.messageHandlers.second.postMessage(1)");
    EXPECT_TRUE(refused.error);
    // The 50 ms pause gives any late delivery time to arrive before the count is checked again.
    test::iterateFor(std::chrono::milliseconds(50));
    EXPECT_EQ(second->received.size(), 1u);
}

// A table of scripts and their expected outcomes. undefined and null both give neither text nor
// error. A thrown Error and a syntax error both give WKErrorDomain code 4.
TEST_F(WebKitWebViewTest, EvaluationGivesTheResultsTextOrTheErrorOnTheMainQueue) {
    server.page("/page", "<!doctype html><p>plain</p>");
    loadAndWait(server.url("/page"));
    struct Case {
        const char* script;
        std::optional<std::string> text;
        std::optional<std::int64_t> errorCode;
    };
    const Case cases[] = {
        {"1 + 1", "2", std::nullopt},
        {"'a' + 'b'", "ab", std::nullopt},
        {"[{x: 1}, 'y', true]", R"([{"x":1},"y",true])", std::nullopt},
        {"undefined", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"throw new Error('boom')", std::nullopt, 4},
        {"this is not a script", std::nullopt, 4},
    };
    // Each completion must also have run on the main queue.
    for (const auto& c : cases) {
        auto r = evaluate(c.script);
        EXPECT_TRUE(r.onMainQueue) << c.script;
        EXPECT_EQ(r.text, c.text) << c.script;
        EXPECT_EQ(r.error.has_value(), c.errorCode.has_value()) << c.script;
        // Domain and code are compared only when both sides have an error; a mismatch in presence
        // is already reported on the line above.
        if (r.error && c.errorCode) {
            EXPECT_EQ(r.error->domain(), "WKErrorDomain") << c.script;
            EXPECT_EQ(r.error->code(), *c.errorCode) << c.script;
        }
    }
}

// Shows that a completion is never run inside evaluateJavaScript itself. It also shows that one
// completion throwing neither stops the next from running nor escapes, and is logged instead.
TEST_F(WebKitWebViewTest, ACompletionRunsAfterTheCallReturnsAndAThrowEndsOnlyItself) {
    server.page("/page", "<!doctype html><p>plain</p>");
    loadAndWait(server.url("/page"));
    std::vector<std::string> lines;
    // Log lines are captured so the throw's message can be looked for. The sink is cleared before
    // the checks run.
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    Lines order;
    bool returned = false;
    view->evaluateJavaScript("1", [&](const std::optional<std::string>&, const std::optional<Error>&) {
        order.push_back(returned ? "first, later" : "first, within the call");
        throw std::runtime_error("a completion that throws");
    });
    // Set after the first call returns, so a completion that ran within the call would have
    // recorded "first, within the call".
    returned = true;
    view->evaluateJavaScript("2", [&](const std::optional<std::string>& text, const std::optional<Error>&) {
        order.push_back("second " + text.value_or("nil"));
    });
    // Two entries means both completions ran, even though the first one threw.
    EXPECT_TRUE(test::iterateUntil([&] { return order.size() == 2; }));
    setLogSink({});
    EXPECT_EQ(order, (Lines{"first, later", "second 2"}));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("a completion that throws") != std::string::npos; }))
        << "the throw is reported as a console line";
}

TEST_F(WebKitWebViewTest, NavigationsReportTheirStepsInOrder) {
    server.page("/page", kBridgePage);
    const auto page = server.url("/page");
    loadAndWait(page);
    // A plain load: one frame policy check, then start, commit and finish.
    EXPECT_EQ(navigation->events, (Lines{"policy " + page + " frame", "start", "commit", "finish"}));
    EXPECT_EQ(view->url(), page);
    EXPECT_FALSE(view->isLoading());
    test::saveScreenshot(GTK_WIDGET(window->window()), "webview");

    // LocalServer answers "/redirect" with a 302 to "/page". The target's policy check comes
    // between "start" and "redirect".
    loadAndWait(server.url("/redirect"));
    // The redirect's target goes through the policy too, as on a phone.
    EXPECT_EQ(navigation->events, (Lines{"policy " + server.url("/redirect") + " frame", "start",
                                         "policy " + page + " frame", "redirect", "commit", "finish"}));

    // A link that opens a new window reaches the policy without a target frame.
    navigation->events.clear();
    // Clicking the link asks for a new window. Only the first event is checked, because further
    // ones may follow it.
    evaluate("document.getElementById('popup').click()");
    ASSERT_TRUE(test::iterateUntil([&] { return !navigation->events.empty(); }));
    EXPECT_EQ(navigation->events.front(), "policy " + server.url("/other") + " newWindow");
}

TEST_F(WebKitWebViewTest, LoadFailuresComeInTheirDomains) {
    // Connections to this port are refused.
    const test::RefusedPort port;
    // RefusedPort binds a loopback port without listening, so the connection is refused, not left
    // hanging.
    const std::string refused = port.url("/page");
    loadAndWait(refused);
    // A refused connection maps to -1004, as in the mapping table at the end of this file.
    EXPECT_EQ(navigation->events, (Lines{"policy " + refused + " frame", "start", "failProvisional NSURLErrorDomain -1004"}));

    // A handler dropped unanswered leaves the navigation to the engine: allowed.
    server.page("/dropped", "<p>engine default</p>");
    // The URL contains "dropped", so Navigation never calls the decision handler for it.
    loadAndWait(server.url("/dropped"));
    EXPECT_EQ(navigation->events, (Lines{"policy " + server.url("/dropped") + " frame", "start", "commit", "finish"}));

    // A navigation the policy cancelled is no URL-loading failure.
    server.page("/blocked", "<p>never</p>");
    // load is called directly, not through loadAndWait, because a cancelled navigation need not
    // end in "finish" or "fail".
    navigation->events.clear();
    view->load({server.url("/blocked")});
    ASSERT_TRUE(test::iterateUntil([&] { return !navigation->events.empty(); }));
    // After the first event arrives, a further 300 ms collects whatever follows.
    test::iterateFor(std::chrono::milliseconds(300));
    // No step may commit. Any failure that is reported must be in a domain other than
    // NSURLErrorDomain.
    for (const auto& event : navigation->events) {
        EXPECT_EQ(event.find("NSURLErrorDomain"), std::string::npos) << event;
        EXPECT_NE(event, "commit");
    }
}

TEST_F(WebKitWebViewTest, AServerCertificateNoOneTrustsFailsTheLoadAsUntrusted) {
    test::TempDir dir;
    const auto cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key +
                                " -out " + cert + " >/dev/null 2>&1";
    // openssl must be on the PATH; a nonzero exit fails the test here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
    ASSERT_TRUE(certificate) << (error ? error->message : "");
    // The server's "tls-certificate" property holds its own GObject reference, so the local
    // reference can be dropped once the server is made.
    LocalServer secure(certificate);
    g_object_unref(certificate);
    secure.page("/page", "<p>secret</p>");
    loadAndWait(secure.url("/page"));
    // An untrusted certificate maps to -1202, the same code as G_TLS_ERROR_BAD_CERTIFICATE in the
    // mapping table.
    EXPECT_EQ(navigation->events, (Lines{"policy " + secure.url("/page") + " frame", "start",
                                         "failProvisional NSURLErrorDomain -1202"}));
}

TEST_F(WebKitWebViewTest, ALoadWithoutProgressTimesOut) {
    navigation->events.clear();
    // LocalServer pauses "/silent" and never answers it. Only the 300 ms given in the load request
    // can end this navigation.
    view->load({server.url("/silent"), std::chrono::milliseconds(300)});
    ASSERT_TRUE(test::iterateUntil([&] { return navigation->ended(); }, std::chrono::seconds(5)))
        << ::testing::PrintToString(navigation->events);
    EXPECT_EQ(navigation->events.back(), "failProvisional NSURLErrorDomain -1001");
    // Whether the engine had begun the load or not, it ends and says no more.
    const auto heard = navigation->events;
    EXPECT_TRUE(test::iterateUntil([&] { return !view->isLoading(); }, std::chrono::seconds(20)));
    test::iterateFor(std::chrono::milliseconds(200));
    EXPECT_EQ(navigation->events, heard);
}

TEST_F(WebKitWebViewTest, ASessionScreenShowsItsPageAndTheCancelDialogOverIt) {
    // What a person sees: the page in a presented full-screen screen with its
    // exit control, then the cancel dialog over it.
    server.page("/page", kBridgePage);
    auto session = screens.makeScreen(nullptr);
    session->setTitle("Verification");
    // The session screen is full-screen with an exit control and is presented from the root screen
    // without animation.
    session->setModalPresentationStyle(platform::ModalPresentationStyle::fullScreen);
    session->setShowsExitControl(true);
    window->rootScreen()->present(session, false, {});
    auto gtkSession = std::dynamic_pointer_cast<GtkScreen>(session);
    // The view is not built until the presentation window is mapped.
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkSession->presentationWindow())); }));
    // The second view shares the fixture's configuration, so kBridgePage's posts reach the same
    // `messages` handler.
    auto page = engine.makeWebView(session->view()->bounds(), configuration);
    page->setNavigationDelegate(navigation);
    session->view()->addSubview(page);
    navigation->events.clear();
    page->load({server.url("/page")});
    ASSERT_TRUE(test::iterateUntil([&] { return navigation->ended(); }, std::chrono::seconds(30)));
    EXPECT_EQ(navigation->events.back(), "finish");
    EXPECT_NE(gtkSession->exitControl(), nullptr);
    test::saveScreenshot(GTK_WIDGET(gtkSession->presentationWindow()), "session");

    // The OK action is added first and CANCEL second.
    auto alert = screens.makeAlert("Cancel Transaction", "Do you wish to cancel current transaction");
    alert->addAction({"OK", platform::AlertController::ActionStyle::defaultStyle, nullptr});
    alert->addAction({"CANCEL", platform::AlertController::ActionStyle::cancel, nullptr});
    session->present(alert, true, {});
    auto gtkAlert = std::dynamic_pointer_cast<GtkAlert>(alert);
    ASSERT_TRUE(test::iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkAlert->presentationWindow())); }));
    EXPECT_TRUE(session->isVisible()) << "the page stays under the dialog";
    test::saveScreenshot(GTK_WIDGET(gtkAlert->presentationWindow()), "session-cancel-dialog");
    // The second button is clicked. The check right after it runs with no main-loop iteration in
    // between, so the alert must be gone by the time the signal returns.
    g_signal_emit_by_name(gtkAlert->buttons()[1], "clicked");
    EXPECT_EQ(session->presentedScreen(), nullptr);
    // The session is dismissed without animation, so TearDown finds only the root window.
    window->rootScreen()->dismiss(false, {});
}

// The page posts the stored value and document.cookie before setting "k". Each load therefore
// reports what the previous visit left behind.
TEST_F(WebKitWebViewTest, ThePurgeRemovesCookiesAndStorageThePageAndServerSet) {
    server.page("/cookie", R"(<!doctype html><script>
      window.webkit.messageHandlers.tavrin.postMessage({stored: localStorage.getItem('k'), cookie: document.cookie});
      localStorage.setItem('k', 'v');
    </script>)");
    // The first load gets "sid=abc" from the /cookie response and stores k = "v". The second load
    // sees both.
    loadAndWait(server.url("/cookie"));
    loadAndWait(server.url("/cookie"));
    ASSERT_TRUE(test::iterateUntil([&] { return messages->received.size() == 2; }));
    EXPECT_EQ(messages->received[1], R"(tavrin {"stored":"v","cookie":"sid=abc"})");
    // On the first request no Cookie header was sent, which LocalServer records as an empty
    // string.
    EXPECT_EQ(server.cookiesSent("/cookie"), (Lines{"", "sid=abc"}));

    auto store = engine.defaultDataStore();
    std::optional<std::vector<platform::WebsiteDataRecord>> records;
    // Clears the records before each fetch, so the wait below ends only on this fetch's own
    // answer.
    const auto fetch = [&] {
        records.reset();
        store->fetchDataRecords(platform::WebsiteDataTypes::all(), [&](auto r) { records = std::move(r); });
        EXPECT_TRUE(test::iterateUntil([&] { return records.has_value(); }));
    };
    // Fetches again until some record holds both cookies and local storage, because the engine may
    // record them only after the load has ended.
    ASSERT_TRUE(test::iterateUntil([&] {
        fetch();
        for (const auto& r : *records)
            if (r.dataTypes.contains(platform::WebsiteDataType::cookies) &&
                r.dataTypes.contains(platform::WebsiteDataType::localStorage))
                return true;
        return false;
    }));
    bool removed = false;
    // Every data type is removed for exactly the records that were just fetched.
    store->removeData(platform::WebsiteDataTypes::all(), *records, [&] { removed = true; });
    ASSERT_TRUE(test::iterateUntil([&] { return removed; }));
    // Nothing of what the site kept is left (the engine may note a fresh cache
    // entry of its own meanwhile).
    fetch();
    // Records of other kinds may remain. None may still carry cookies or local storage.
    for (const auto& r : *records)
        EXPECT_FALSE(r.dataTypes.contains(platform::WebsiteDataType::cookies) ||
                     r.dataTypes.contains(platform::WebsiteDataType::localStorage))
            << platform::describe(r);

    // After the purge, the page has neither "k" nor a stored cookie to send.
    loadAndWait(server.url("/cookie"));
    ASSERT_TRUE(test::iterateUntil([&] { return messages->received.size() == 3; }));
    // The browser sent no cookie; the page sees the one this answer set again.
    EXPECT_EQ(server.cookiesSent("/cookie").back(), "");
    // "stored" is null because local storage was purged. document.cookie still shows sid=abc
    // because this very response set it again.
    EXPECT_EQ(messages->received[2], R"(tavrin {"stored":null,"cookie":"sid=abc"})");
}

// Each engine GError is mapped to a phone-style domain and code. WebKit policy errors keep
// "WebKitErrorDomain", and an unknown domain becomes NSURLErrorDomain -1.
TEST(WebKitErrorsTest, EngineErrorsMapToTheNearestPhoneCodeOrTheEnginesOwnDomain) {
    struct Case {
        GQuark domain;
        int code;
        const char* expectedDomain;
        std::int64_t expectedCode;
    };
    const Case cases[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "NSURLErrorDomain", -999},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, "NSURLErrorDomain", -1004},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "NSURLErrorDomain", -1002},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "NSURLErrorDomain", -1004},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "NSURLErrorDomain", -1001},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, "NSURLErrorDomain", -999},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, "NSURLErrorDomain", -1003},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "NSURLErrorDomain", -1003},
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "NSURLErrorDomain", -1202},
        {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, "NSURLErrorDomain", -1200},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, "WebKitErrorDomain", 102},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "WebKitErrorDomain", 101},
        {g_quark_from_static_string("some-other-error"), 3, "NSURLErrorDomain", -1},
    };
    for (const auto& c : cases) {
        // The mapped error's message is read after the GError is freed, so loadError must keep its
        // own copy of "engine text".
        GError* error = g_error_new_literal(c.domain, c.code, "engine text");
        const auto mapped = loadError(error);
        g_error_free(error);
        EXPECT_EQ(mapped.domain(), c.expectedDomain) << g_quark_to_string(c.domain) << " " << c.code;
        EXPECT_EQ(mapped.code(), c.expectedCode) << g_quark_to_string(c.domain) << " " << c.code;
        EXPECT_EQ(mapped.localizedDescription(), "engine text");
    }
}

}  // namespace
}  // namespace tavrin::gtk
