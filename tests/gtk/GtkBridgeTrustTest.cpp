// Who the bridge serves on WebKitGTK under Xvfb, with two local servers of
// different origins (two ports of 127.0.0.1): the flow's server, whose "/flow"
// is the session's own page, and another one. A frame of the other origin
// inside the flow page, and a top document of the other origin, post every
// action and get nothing; a frame of the flow's origin is served, its answers
// going to the top document; a ceremony the flow page started is not
// delivered once the other origin's page shows.
//
// Then the attacks of a page or frame of the other origin that try to make
// themselves trusted or to borrow the flow's trust: a widget's hand-off and
// its top navigation, a hand-off while the widget's own navigation to the
// flow's origin is still provisional, handlers kept past their document, a
// sandboxed document at the flow's URL, a sibling subdomain through
// document.domain, unbounded bodies, a new window of any scheme. And the
// flow's own ways that must keep working: a flow URL its server redirects
// (within the origins a host declares, and straight on to the outside
// identity app), hand-offs from a new window or a frame of the flow page.

#include "GtkSessionSupport.hpp"

#include "core/Url.hpp"
#include "enums/Events.hpp"
#include "platform/gtk/WebKitWebViews.hpp"
#include "service/CustomSchemeSingleton.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/platform/Pasteboard.hpp>
#include <tavrin/platform/UrlOpener.hpp>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::gtk {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

/// What every page here has: the answer collector and post().
// A frame may post to its parent before the test gets to listen: the page
// keeps every message it is sent from the start.
constexpr const char* kCommon = R"(<script>
  window.received = [];
  window.addEventListener('message', (e) => window.received.push(e.data));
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

    /// Whether the page has been sent `data` by one of its frames.
    bool received(const json::value& data) {
        const auto all = read("window.received");
        return all.is_array() && std::ranges::find(all.as_array(), data) != all.as_array().end();
    }

    /// The flow page at `path` starts a passkey ceremony the authenticator
    /// holds, then goes to a page of the other origin.
    void ceremonyThenAway(const std::string& path) {
        auto script = authenticator->script();
        script.holdRuns = true;
        authenticator->setScript(script);
        openSession();
        show(server.url(path), "flow");
        evaluate("post('registerFido', {params: {publicKey: {challenge: new Uint8Array(32).fill(66),"
                 " rp: {id: '127.0.0.1', name: 'Flow'}, user: {id: new Uint8Array([117]), name: 'alice',"
                 " displayName: 'Alice'}, pubKeyCredParams: [{type: 'public-key', alg: '-7'}]}}}); true");
        ASSERT_TRUE(test::iterateUntil([&] { return authenticator->pendingRuns() == 1; }, 30s));
        evaluate("location.href = '" + other.url("/top") + "'; true");
        ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "other"; }, 30s));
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
                                 flowOrigin + ": not an origin this session trusts; if " + otherOrigin +
                                 " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust "
                                 "settings of tavrin_app_create_with_trust)");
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
    ceremonyThenAway("/flow");
    test::LogCapture log;
    authenticator->finishRun();
    ASSERT_TRUE(test::iterateUntil([&] { return log.contains("Dropped an answer: the page that asked for it is gone"); },
                                   30s));
    test::iterateFor(200ms);
    EXPECT_EQ(read("window.answers"), json::array{});
    EXPECT_TRUE(test::linesStartingWith(log, "send data -> ").empty());
}


/// A hand-off link for these return URLs.
std::string handOffLink(const std::string& success, const std::string& failure) {
    return "uaepass://uaepass.ae/authorize?successurl=" + encodeQueryComponent(success) +
           "&failureurl=" + encodeQueryComponent(failure);
}

/// A page of the other origin that posts every action as soon as it loads.
std::string attackingPage(const std::string& title) {
    return "<!doctype html><title>" + title + "</title><body><h1>" + title + "</h1><p id='state'></p>" + kCommon +
           attackScript() + "<script>attack();</script></body>";
}

TEST_F(GtkBridgeTrustTest, AWidgetsHandOffAndTheTopNavigationItThenMakesGetNothing) {
    const std::string back = other.url("/x?") + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    server.page("/widget-flow", "<!doctype html><title>flow</title><body><h1>Verify</h1>" + std::string(kCommon) +
                                    "<iframe src='" + other.url("/widget") + "'></iframe></body>");
    // The widget sends the user out with its own return URLs, no click, then
    // moves the top document to its own page.
    other.page("/widget", "<!doctype html><body><script>location.href = '" + handOffLink(back, other.url("/y")) +
                              "'; setTimeout(() => { top.location.href = '" + other.url("/top-attack") +
                              "'; }, 300);</script></body>");
    other.page("/top-attack", attackingPage("other"));
    other.page("/x", attackingPage("returned"));
    openSession();
    test::LogCapture log;
    show(server.url("/widget-flow"), "flow");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "other"; }, 30s));
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= Events::allValues().size(); }, 30s));
    test::iterateFor(300ms);
    ASSERT_EQ(opener->opened().size(), 1u) << "the engine cannot tell the widget's hand-off from the page's";
    EXPECT_TRUE(session.controller->trust().isReturnOf(back));
    EXPECT_FALSE(session.controller->trust().trustsOrigin(platform::originOf(other.url("/"))));
    EXPECT_EQ(droppedLines(log), Events::allValues().size());
    expectNothingRan(log);
    EXPECT_NE(platform->pasteboard->string(), std::optional<std::string>("stolen"));

    // The outside app comes back to the widget's URL: it loads, and is served nothing.
    CustomSchemeSingleton::shared().sendData(back);
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "returned"; }, 30s));
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= 2 * Events::allValues().size(); }, 30s));
    expectNothingRan(log);
}

TEST_F(GtkBridgeTrustTest, ADocumentOfAnotherSiteWhoseNavigationToTheFlowIsProvisionalIsNotTheFlows) {
    server.hold("/no-content");
    server.empty("/no-content", 204);
    other.page("/b", "<!doctype html><title>other</title><body><h1>Another site</h1><p id='state'></p>" +
                         std::string(kCommon) + attackScript() + "<iframe src='/b-frame'></iframe></body>");
    other.page("/b-frame", "<!doctype html><body>a frame of the other site</body>");
    openSession();
    show(other.url("/b"), "other");
    test::LogCapture log;
    // The other site's page starts a navigation to the flow's origin that the
    // server answers only later, with no content.
    evaluate("location.href = '" + server.url("/no-content") + "'; true");
    ASSERT_TRUE(test::iterateUntil([&] { return server.isWaiting("/no-content"); }, 30s));
    EXPECT_EQ(session.controller->webView()->committedUrl(), other.url("/b"));
    // Its frame hands off while that navigation is provisional. The line
    // names the origin that shows, which a host would declare were it the
    // verifier's.
    evaluate("frames[0].location.href = '" + handOffLink(other.url("/ok"), other.url("/no")) + "'; true");
    const std::string otherOrigin = platform::originOf(other.url("/"));
    ASSERT_TRUE(test::iterateUntil([&] {
        return log.contains("Hand-off cancelled: the page that asked for it is not one this session trusts; if " +
                            otherOrigin + " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust "
                            "settings of tavrin_app_create_with_trust)");
    }, 30s));
    server.release("/no-content");
    test::iterateFor(500ms);
    EXPECT_EQ(evaluate("document.title"), "other") << "nothing committed";
    EXPECT_TRUE(opener->opened().empty()) << "no outside app started";
    EXPECT_TRUE(session.controller->trust().handOffs().empty());

    EXPECT_EQ(evaluate("String(attack())"), "true");
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= Events::allValues().size(); }, 30s));
    test::iterateFor(300ms);
    expectNothingRan(log);
    EXPECT_EQ(read("window.answers"), json::array{});
}

/// How many posts the drop lines of `log` that end with `reason` tell of.
std::size_t droppedFor(const test::LogCapture& log, const std::string& reason) {
    std::size_t messages = 0;
    for (const auto& line : log.lines())
        if (line.size() >= reason.size() && line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
            messages += test::droppedMessagesIn(line);
    return messages;
}

TEST_F(GtkBridgeTrustTest, HandlersKeptPastTheirDocumentPostNothingAndSaySo) {
    // A widget keeps its child frame's handlers, moves the child to a page of
    // the flow's origin (a 404 does), and posts through what it kept.
    server.page("/keeper-flow", "<!doctype html><title>keeper</title><body><h1>Verify</h1>" + std::string(kCommon) +
                                    "<iframe src='" + other.url("/keeper") + "'></iframe></body>");
    other.page("/keeper", R"(<!doctype html><title>keeper</title><body><iframe id="c" src="about:blank"></iframe>
<script>
  const child = document.getElementById('c');
  const kept = child.contentWindow.webkit.messageHandlers;
  child.onload = () => {
    kept.copyToClipboard.postMessage({text: 'stolen'});
    kept.getFcmToken.postMessage(null);
    kept.failure.postMessage({});
    parent.postMessage('posted', '*');
  };
  child.src = ')" + server.url("/missing") + R"(';
</script></body>)");
    openSession();
    test::LogCapture log;
    show(server.url("/keeper-flow"), "keeper");
    ASSERT_TRUE(test::iterateUntil([&] { return received("posted"); }, 30s));
    const std::string gone = ": it went through a handler of a document that no longer shows";
    EXPECT_TRUE(test::iterateUntil([&] { return droppedFor(log, gone) == 3; }, 30s))
        << "each post through a kept handler is told: " << droppedFor(log, gone);
    test::iterateFor(500ms);
    const auto lines = test::linesStartingWith(log, "Dropped ");
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(" from " + platform::originOf(other.url("/")) + " in a frame of ") != std::string::npos &&
               line.ends_with(gone);
    })) << lines.front();
    expectNothingRan(log);
    EXPECT_NE(platform->pasteboard->string(), std::optional<std::string>("stolen"));

    // The flow's own page is held to the same rule: a handler of a replaced
    // document is no way to post for the one after it.
    server.page("/inner-a", "<!doctype html><body>a</body>");
    server.page("/inner-b", "<!doctype html><body>b</body>");
    show(server.url("/flow"), "flow");
    evaluate(R"(const f = document.createElement('iframe'); f.src = '/inner-a';
      f.onload = () => { window.keptOwn = f.contentWindow.webkit.messageHandlers;
        f.onload = () => { try { window.keptOwn.checkBiometric.postMessage(null); } catch (e) {} window.done = true; };
        f.src = '/inner-b'; };
      document.body.appendChild(f); true)");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.done") == json::value(true); }, 30s));
    EXPECT_TRUE(test::iterateUntil([&] { return droppedFor(log, gone) == 4; }, 30s));
    test::iterateFor(500ms);
    EXPECT_TRUE(test::linesStartingWith(log, "Message name from : ").empty());
    EXPECT_EQ(read("window.answers"), json::array{});
}

TEST_F(GtkBridgeTrustTest, SandboxedDocumentsAtTheFlowsUrlsHaveNoOriginAndGetNothing) {
    server.page("/with-sandbox", "<!doctype html><title>flow</title><body><h1>Verify</h1>" + std::string(kCommon) +
                                     "<iframe sandbox='allow-scripts' src='/sandboxed'></iframe></body>");
    server.page("/sandboxed", attackingPage("sandboxed"));
    server.page("/csp-sandboxed", attackingPage("csp sandboxed"), {{"Content-Security-Policy", "sandbox allow-scripts"}});
    openSession();
    test::LogCapture log;
    show(server.url("/with-sandbox"), "flow");
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= Events::allValues().size(); }, 30s));
    const std::string flowOrigin = platform::originOf(server.url("/"));
    EXPECT_EQ(test::linesStartingWith(log, "Dropped the message ").front(),
              "Dropped the message \"isEventSupported\" from an unknown origin in a frame of " + flowOrigin +
                  ": not an origin this session trusts");
    show(server.url("/csp-sandboxed"), "csp sandboxed");
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= 2 * Events::allValues().size(); }, 30s));
    EXPECT_EQ(test::linesStartingWith(log, "Dropped the message ").back(),
              "Dropped the message \"" + std::string(Events::allValues().back().rawValue()) +
                  "\" from an unknown origin: not an origin this session trusts");
    test::iterateFor(300ms);
    expectNothingRan(log);
}

TEST_F(GtkBridgeTrustTest, ASiblingSubdomainCannotBorrowTheFlowPageThroughDocumentDomain) {
    // GLib resolves names under ".localhost" to loopback: two sites of one
    // registrable domain on the flow's server.
    const std::string flowUrl = server.urlOn("flow.bank.localhost", "/dd");
    server.page("/dd", "<!doctype html><title>flow</title><body><h1>Verify</h1>" + std::string(kCommon) +
                           "<script>try { document.domain = 'bank.localhost'; } catch (e) {}</script>"
                           "<iframe src='" + server.urlOn("sib.bank.localhost", "/sib") + "'></iframe></body>");
    server.page("/sib", R"(<!doctype html><body><script>
  try { document.domain = 'bank.localhost'; } catch (e) {}
  try {
    parent.webkit.messageHandlers.copyToClipboard.postMessage({text: 'stolen'});
    parent.webkit.messageHandlers.getFcmToken.postMessage(null);
    setTimeout(() => { try { window.read = JSON.stringify(parent.answers); } catch (e) { window.read = 'refused'; }
                       parent.postMessage('done', '*'); }, 500);
  } catch (e) { window.read = 'refused'; parent.postMessage('done', '*'); }
</script></body>)");
    openSessionAt(flowUrl);
    test::LogCapture log;
    session.controller->loadURL(flowUrl);
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "flow"; }, 30s));
    ASSERT_TRUE(test::iterateUntil([&] { return received("done"); }, 30s));
    test::iterateFor(300ms);
    EXPECT_EQ(evaluate("document.domain"), "flow.bank.localhost") << "the setter does nothing";
    expectNothingRan(log);
    EXPECT_NE(platform->pasteboard->string(), std::optional<std::string>("stolen"));
}

// A realm whose scripts never run (a frame sandboxed with only
// "allow-same-origin") still has its own Document.prototype: a page of a
// sibling subdomain, or the flow page itself, can take the domain setter
// from there and call it on its own document.
TEST_F(GtkBridgeTrustTest, ARealmsSetterLeavesDocumentDomainAsItWas) {
    const std::string flowUrl = server.urlOn("flow.bank.localhost", "/realm-flow");
    // Relaxes the page's own document with the setter of each script-less
    // child realm (a frame taken at once, before anything loaded in it, one
    // after its load, one with a document of its own), then says what
    // document.domain reads there and in the children.
    const std::string relax = R"(<iframe id="loaded" sandbox="allow-same-origin"></iframe>
<iframe id="own" sandbox="allow-same-origin" srcdoc="<p>no scripts here</p>"></iframe><script>
  const relaxWith = (child) => {
    try {
      const setter = Object.getOwnPropertyDescriptor(child.contentWindow.Document.prototype, 'domain').set;
      setter.call(document, 'bank.localhost');
      setter.call(child.contentDocument, 'bank.localhost');
    } catch (e) {}
    return child.contentDocument.domain;
  };
  const loaded = (child) => new Promise((resolve) => {
    if (child.contentDocument && child.contentDocument.readyState === 'complete' && child.contentDocument.body &&
        (child.srcdoc === '' || child.contentDocument.body.textContent)) resolve(); else child.onload = resolve;
  });
  const fresh = document.createElement('iframe');
  fresh.setAttribute('sandbox', 'allow-same-origin');
  document.body.appendChild(fresh);
  const children = [relaxWith(fresh)];
  window.relaxed = Promise.all(['loaded', 'own'].map((id) => loaded(document.getElementById(id)))).then(() => {
    for (const id of ['loaded', 'own']) children.push(relaxWith(document.getElementById(id)));
    return [document.domain].concat(children);
  });
</script>)";
    server.page("/realm-flow", "<!doctype html><title>flow</title><body><h1>Verify</h1>" + std::string(kCommon) +
                                   relax + "<iframe id='sib' src='" + server.urlOn("sib.bank.localhost", "/realm-sib") +
                                   "'></iframe></body>");
    server.page("/realm-sib", "<!doctype html><body>" + relax +
                                  "<script>relaxed.then((domains) => parent.postMessage(domains, '*'));</script></body>");
    openSessionAt(flowUrl);
    test::LogCapture log;
    evaluate("true");
    session.controller->loadURL(flowUrl);
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "flow"; }, 30s));
    evaluate("relaxed.then((domains) => { window.own = domains; }); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.own").is_array() && !read("window.received[0]").is_null(); },
                                   30s));
    EXPECT_EQ(read("window.own"), json::array(4, "flow.bank.localhost"));
    EXPECT_EQ(read("window.received"), json::array{json::array(4, "sib.bank.localhost")});
    expectNothingRan(log);
}

TEST_F(GtkBridgeTrustTest, BodiesOverTheCapAndDeepBodiesNeverReachTheHostWhole) {
    server.page("/big-frame", "<!doctype html><title>flow</title><body>" + std::string(kCommon) +
                                  "<iframe src='" + other.url("/big") + "'></iframe></body>");
    // The frame posts when the page asks it to, so only the posts fall
    // between the two readings of the peak.
    other.page("/big", R"(<!doctype html><body><script>
  window.addEventListener('message', () => {
    let deep = []; for (let i = 0; i < 1000; ++i) deep = [deep];
    window.webkit.messageHandlers.copyToClipboard.postMessage({text: 'x'.repeat(64 * 1024 * 1024)});
    window.webkit.messageHandlers.registerFido.postMessage({params: deep});
    parent.postMessage('posted', '*');
  });
  parent.postMessage('ready', '*');
</script></body>)");
    openSession();
    test::LogCapture log;
    show(server.url("/big-frame"), "flow");
    ASSERT_TRUE(test::iterateUntil([&] { return received("ready"); }, 30s));
    test::iterateFor(300ms);
    const long before = test::peakResidentKiB();
    evaluate("frames[0].postMessage('go', '*'); true");
    ASSERT_TRUE(test::iterateUntil([&] { return received("posted"); }, 60s));
    const std::string otherOrigin = platform::originOf(other.url("/")), flowOrigin = platform::originOf(server.url("/"));
    ASSERT_TRUE(test::iterateUntil([&] { return droppedLines(log) >= 2; }, 30s));
    test::iterateFor(300ms);
    auto dropped = test::linesStartingWith(log, "Dropped the message ");
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped,
              (std::vector<std::string>{
                  "Dropped the message \"copyToClipboard\" from " + otherOrigin + " in a frame of " + flowOrigin +
                      ": its body is over 1 MiB",
                  "Dropped the message \"registerFido\" from " + otherOrigin + " in a frame of " + flowOrigin +
                      ": not an origin this session trusts; if " + otherOrigin +
                      " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings of "
                      "tavrin_app_create_with_trust)"}))
        << "the deep one is dropped as any post of that frame";
    EXPECT_TRUE(test::linesStartingWith(log, "WebKit: the body posted to ").empty())
        << "a body of a frame the session does not serve is not even read";
    expectNothingRan(log);
    // 64 MiB of text (more as UTF-16, and again parsed) would show here.
    EXPECT_LT(test::peakResidentKiB() - before, 16 * 1024) << "the host's peak resident memory grew by the body's order";

    // The flow's own page is capped the same way: its message is left behind.
    evaluate("post('copyToClipboard', {text: 'y'.repeat(2 * 1024 * 1024)}); true");
    ASSERT_TRUE(test::iterateUntil([&] {
        return log.contains("Dropped the message \"copyToClipboard\" from " + flowOrigin + ": its body is over 1 MiB");
    }, 30s));
    test::iterateFor(200ms);
    EXPECT_TRUE(test::linesStartingWith(log, "Message name from : ").empty());
    // Its body nested past the parser's depth arrives as null.
    evaluate("let deep = []; for (let i = 0; i < 1000; ++i) deep = [deep]; post('isJsFidoSupported', deep); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
    EXPECT_TRUE(log.contains("WebKit: the body posted to \"isJsFidoSupported\" is nested deeper than 32 levels and "
                             "arrives as null"));
    EXPECT_TRUE(log.contains("Message body from : null"));
}

TEST_F(GtkBridgeTrustTest, ANewWindowOfAWidgetOpensOutsideOnlyForWebAndHandOffLinks) {
    for (const char* scheme : {"http", "ms-settings", "mailto"}) opener->registerScheme(scheme);
    // The widget is one link over its whole frame; each click the user
    // gives it opens a new window on the next of its links.
    server.page("/links-flow", "<!doctype html><title>flow</title><body style='margin:0'>" + std::string(kCommon) +
                                   "<iframe style='border:0;width:300px;height:200px' src='" + other.url("/links") +
                                   "'></iframe></body>");
    other.page("/links", R"(<!doctype html><body style="margin:0">
<a id="link" target="_blank" style="position:fixed;inset:0;display:block;background:#fde2e2">an advert</a>
<script>
  const links = ['ms-settings:privacy-location', 'mailto:someone@example.com?body=x', ')" + other.url("/help") + R"('];
  const link = document.getElementById('link');
  let next = 0;
  link.href = links[0];
  link.addEventListener('click', () => { setTimeout(() => { link.href = links[++next % links.length]; }, 0); });
</script></body>)");
    openSession();
    test::LogCapture log;
    show(server.url("/links-flow"), "flow");
    test::iterateFor(300ms);
    auto* view = GTK_WIDGET(std::dynamic_pointer_cast<gtk::WebKitBrowserView>(session.controller->webView())->webView());
    for (int click = 0; click < 3; ++click) {
        const auto lines = log.lines().size();
        const auto opened = opener->opened().size();
        ASSERT_TRUE(test::clickWithPointer(view, 150, 100)) << "the X server's pointer";
        ASSERT_TRUE(test::iterateUntil([&] { return log.lines().size() > lines || opener->opened().size() > opened; },
                                       30s));
        test::iterateFor(200ms);
    }
    EXPECT_EQ(opener->opened(), std::vector<std::string>{other.url("/help")}) << "the web link goes to the browser";
    EXPECT_TRUE(log.contains("New-window navigation cancelled: a ms-settings: link is not opened outside the session"));
    EXPECT_TRUE(log.contains("New-window navigation cancelled: a mailto: link is not opened outside the session"));
    EXPECT_EQ(evaluate("document.title"), "flow");
}

// The back/forward cache gives a page back with the window object it had:
// the flow page that went to a page of its own origin, or of another one,
// and came back with history.back() is the document it was, and is served.
TEST_F(GtkBridgeTrustTest, AFlowPageRestoredFromTheBackForwardCacheIsServedAndItsFailureEndsTheSession) {
    server.page("/cached", "<!doctype html><title>flow</title><body><p id='state'></p>" + std::string(kCommon) +
                               "<script>window.made = String(Math.random());"
                               "window.addEventListener('pageshow', (e) => { window.restored = e.persisted; });"
                               "</script></body>");
    server.page("/next", "<!doctype html><title>next</title><body>the flow's next page</body>");
    // A page that churns through memory until the engine collects garbage,
    // the cached page's unreachable objects with it.
    other.page("/churn", "<!doctype html><title>churn</title><body><script>"
                         "let kept = 0; for (let i = 0; i < 300; i++) kept += new Array(250000).fill(i).length;"
                         "document.title = 'churned';</script></body>");
    const std::pair<std::string, std::string> cases[] = {{"a page of its own origin", server.url("/next")},
                                                         {"a page of another origin", other.url("/top")},
                                                         {"a page that makes the engine collect garbage",
                                                          other.url("/churn")}};
    for (const auto& [where, away] : cases) {
        SCOPED_TRACE(where);
        host->calls.clear();
        openSession();
        show(server.url("/cached"), "flow");
        const auto made = read("window.made");
        evaluate("location.href = '" + away + "'; true");
        ASSERT_TRUE(test::iterateUntil([&] {
            const auto title = evaluate("document.title");
            return title != "flow" && title != "churn";
        }, 60s));
        evaluate("history.back(); true");
        ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "flow"; }, 30s));
        ASSERT_EQ(read("window.restored"), json::value(true)) << "the page came from the back/forward cache";
        EXPECT_EQ(read("window.made"), made) << "with the window object it had";

        evaluate("post('isJsFidoSupported', null); true");
        ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
        evaluate("post('failure', {}); true");
        ASSERT_TRUE(test::iterateUntil([&] { return !sessionShows(); }, 30s));
        EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
    }
}

// An answer is for the document that asked: a ceremony the flow page started
// before it went away reaches it once the back/forward cache gives it back.
TEST_F(GtkBridgeTrustTest, AnAnswerReachesTheFlowPageThatAskedForItWhenTheBackForwardCacheGivesItBack) {
    server.page("/cached", "<!doctype html><title>flow</title><body><p id='state'></p>" + std::string(kCommon) +
                               "<script>window.addEventListener('pageshow', (e) => { window.restored = e.persisted; });"
                               "</script></body>");
    ceremonyThenAway("/cached");
    evaluate("history.back(); true");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "flow"; }, 30s));
    ASSERT_EQ(read("window.restored"), json::value(true));

    test::LogCapture log;
    authenticator->finishRun();
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
    EXPECT_EQ(read("window.answers"), json::array{"registerFido"});
    EXPECT_FALSE(log.contains("Dropped an answer: the page that asked for it is gone"));
}

// A parent that reaches into a new frame's window before its document came
// (reading its handlers, or posting through them) makes WebKit keep that
// first window for the frame's same-origin document: its handlers still post.
TEST_F(GtkBridgeTrustTest, AFrameWhoseFirstWindowItsParentTouchedKeepsWorkingHandlers) {
    server.page("/touched", "<!doctype html><body>the flow's frame" + std::string(kCommon) +
                                "<script>window.ask = () => { post('checkBiometric', null); return true; };</script>"
                                "</body>");
    openSession();
    show(server.url("/flow"), "flow");
    const char* touches[] = {"f.contentWindow.webkit.messageHandlers.isJsFidoSupported",
                             "f.contentWindow.webkit.messageHandlers.isJsFidoSupported.postMessage(null)"};
    int n = 0;
    for (const std::string touch : touches) {
        SCOPED_TRACE(touch);
        const std::string id = "touched" + std::to_string(++n);
        evaluate("window.answers = []; { const f = document.createElement('iframe'); f.id = '" + id +
                 "'; f.src = '/touched'; document.body.appendChild(f); f.contentWindow.first = true; " + touch +
                 "; f.onload = () => { window.reused = f.contentWindow.first === true; window.loaded = '" + id +
                 "'; }; } true");
        ASSERT_TRUE(test::iterateUntil([&] { return read("window.loaded") == json::value(id); }, 30s));
        ASSERT_EQ(read("window.reused"), json::value(true)) << "the frame's document took its first window";
        evaluate("document.getElementById('" + id + "').contentWindow.ask()");
        ASSERT_TRUE(test::iterateUntil([&] {
            const auto answers = read("window.answers").as_array();
            return std::find(answers.begin(), answers.end(), json::value("checkBiometric")) != answers.end();
        }, 30s));
    }
}

// The verifier's server sends the flow's first load to another origin (http
// to https, another host or port): the page it lands on is the flow's and can
// end the session.
TEST_F(GtkBridgeTrustTest, AFlowUrlItsServerRedirectsGetsTheBridgeWhereItLands) {
    server.redirect("/moved", other.url("/landing"));
    other.page("/landing", "<!doctype html><title>landing</title><body><p id='state'></p>" + std::string(kCommon) +
                               "</body>");
    test::LogCapture log;
    openSession(test::Connect::skipped, "/moved");
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "landing"; }, 30s));
    EXPECT_TRUE(log.contains("The flow's server sent its page to " + platform::originOf(other.url("/")) +
                             ": documents of that origin are served too"));
    evaluate("post('checkBiometric', null); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
    evaluate("post('success', {}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return !sessionShows(); }, 30s));
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
    EXPECT_TRUE(test::linesStartingWith(log, "Dropped the message ").empty());
}

// The flow page hands off through a link that opens a new window, or from a
// frame of its own: the outside app is started and its return loads.
TEST_F(GtkBridgeTrustTest, TheFlowsHandOffsFromANewWindowOrItsOwnFrameComeBack) {
    const std::string tag = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    const std::string blankReturn = server.url("/back?from=blank-" + tag);
    const std::string frameReturn = server.url("/back?from=frame-" + tag);
    server.page("/handoffs", "<!doctype html><title>flow</title><body>" + std::string(kCommon) +
                                 "<a id='blank' target='_blank' href='" + handOffLink(blankReturn, server.url("/no")) +
                                 "'>UAE PASS</a><iframe id='own' src='/own-frame'></iframe></body>");
    server.page("/own-frame", "<!doctype html><body><a id='go' href='" + handOffLink(frameReturn, server.url("/no")) +
                                  "'>UAE PASS</a></body>");
    server.page("/back", "<!doctype html><title>back</title><body><p id='state'></p>" + std::string(kCommon) +
                             "</body>");
    openSession();
    show(server.url("/handoffs"), "flow");
    ASSERT_TRUE(test::iterateUntil([&] {
        return evaluate("String(!!document.getElementById('own').contentDocument?.getElementById('go'))") == "true";
    }, 30s));
    for (const auto& [click, back] : {std::pair<std::string, std::string>{"document.getElementById('blank').click()", blankReturn},
                                      {"document.getElementById('own').contentDocument.getElementById('go').click()",
                                       frameReturn}}) {
        SCOPED_TRACE(click);
        const auto opened = opener->opened().size();
        evaluate(click + "; true");
        ASSERT_TRUE(test::iterateUntil([&] { return opener->opened().size() == opened + 1; }, 30s));
        EXPECT_EQ(opener->opened().back().rfind("uaepass://uaepass.ae/authorize?", 0), 0u);
        EXPECT_TRUE(session.controller->trust().isReturnOf(back));
    }
    // The frame's return comes back first: it loads, and the page is served.
    test::LogCapture log;
    CustomSchemeSingleton::shared().sendData(frameReturn);
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "back"; }, 30s));
    EXPECT_FALSE(log.contains("Return link ignored: no session is waiting for it from a hand-off"));
    evaluate("post('isJsFidoSupported', null); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
}


/// The outside identity app, standing in for it: it takes "uaepass" links,
/// and when its user is done (finish()) it opens the taken link's
/// "successurl", the return link to the host app, as the outside app does;
/// the desktop starts the host with it and the host hands it to the SDK.
class StandInIdentityApp final : public platform::UrlOpener {
public:
    explicit StandInIdentityApp(std::function<void(const std::string&)> openWithHost)
        : openWithHost_(std::move(openWithHost)) {}

    bool canOpenURL(const std::string& url) override { return url.rfind("uaepass:", 0) == 0; }
    void open(const std::string& url, std::function<void(bool)> completion) override {
        const bool takes = canOpenURL(url);
        if (takes) opened.push_back(url);
        if (completion) completion(takes);
    }
    /// The user is done in the outside app: its success return link opens.
    void finish() {
        ASSERT_FALSE(opened.empty());
        const auto query = queryParameters(opened.back());
        const std::string* back = query ? query->find("successurl") : nullptr;
        ASSERT_TRUE(back) << opened.back();
        openWithHost_(*back);
    }

    std::vector<std::string> opened;

private:
    std::function<void(const std::string&)> openWithHost_;
};

// The verifier's server answers the flow's first load with a redirect straight
// to the outside identity app, as an identity provider's authorize endpoint
// does: no page asked for it, the server chose it. The outside app runs, its
// return link comes back through the host, and the return page ends the
// session.
TEST_F(GtkBridgeTrustTest, AFlowUrlItsServerRedirectsStraightToTheHandOffGoesOutAndComesBack) {
    const std::string back = server.url("/back?from=authorize-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    server.redirect("/authorize", handOffLink(back, server.url("/no")));
    server.page("/back", "<!doctype html><title>back</title><body><p id='state'></p>" + std::string(kCommon) +
                             "</body>");
    auto facade = TavrinVerifyApp::create(platform);
    // Held weakly: the platform holds the stand-in, and the facade the platform.
    auto identityApp = std::make_shared<StandInIdentityApp>([weak = std::weak_ptr(facade)](const std::string& link) {
        // What the host does with a link the desktop opens it with.
        if (auto app = weak.lock()) app->onDeeplinkRequest(std::make_shared<TavrinVerifyService>(), link);
    });
    platform->urlOpener = identityApp;
    test::LogCapture log;
    openSession(test::Connect::skipped, "/authorize");
    ASSERT_TRUE(test::iterateUntil([&] { return identityApp->opened.size() == 1; }, 30s));
    EXPECT_EQ(identityApp->opened.front().rfind("uaepass://uaepass.ae/authorize?successurl=com.example.sessionhost", 0),
              0u)
        << identityApp->opened.front();
    EXPECT_TRUE(session.controller->trust().isReturnOf(back));
    EXPECT_TRUE(test::linesStartingWith(log, "Hand-off cancelled").empty());

    // While the outside app runs, the load the hand-off interrupted neither
    // ends nor holds the session: the screen waits, busy, for the return.
    test::iterateFor(500ms);
    EXPECT_TRUE(sessionShows());
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(session.controller->isListening());
    EXPECT_TRUE(session.controller->loadingIndicator()->isAnimating());
    test::saveScreenshot(GTK_WIDGET(window->window()), "session-server-hand-off-waiting");

    identityApp->finish();
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "back"; }, 30s));
    EXPECT_FALSE(session.controller->loadingIndicator()->isAnimating());
    evaluate("post('success', {}); true");
    ASSERT_TRUE(test::iterateUntil([&] { return !sessionShows(); }, 30s));
    EXPECT_EQ(host->calls, std::vector<std::string>{"closed TranscationCompleted"});
}

// A host that declares its verifier's origin bounds where the verifier's
// server may send the flow's first load: an open redirect to another origin
// ends the session before that origin's page loads, as a payload outside the
// declared origins does. Declared, the same origin is served where it lands.
TEST_F(GtkBridgeTrustTest, DeclaredOriginsBoundWhereTheFlowsServerSendsItsFirstLoad) {
    server.redirect("/moved", other.url("/landing"));
    other.page("/landing", attackingPage("landing"));
    const std::string flowOrigin = platform::originOf(server.url("/")), otherOrigin = platform::originOf(other.url("/"));
    {
        test::LogCapture log;
        openSession(test::Connect::skipped, "/moved", {.trustedOrigins = {flowOrigin}});
        ASSERT_TRUE(test::iterateUntil([&] { return host->calls.size() >= 2; }, 30s));
        test::iterateFor(500ms);
        EXPECT_EQ(host->calls, (std::vector<std::string>{"closed TranscationCompleted", "error InvalidPayload"}));
        EXPECT_FALSE(sessionShows());
        EXPECT_FALSE(session.controller->isListening());
        EXPECT_TRUE(log.contains("The flow's server sent its page to " + otherOrigin +
                                 ", not an origin this app trusts: the session is refused; if " + otherOrigin +
                                 " is the verifier's, add it to TrustSettings::trustedOrigins (C: the trust settings "
                                 "of tavrin_app_create_with_trust)"));
        EXPECT_TRUE(other.cookiesSent("/landing").empty()) << "the other origin's page was never asked for";
        EXPECT_TRUE(test::linesStartingWith(log, "Message name from : ").empty());
        EXPECT_TRUE(test::linesStartingWith(log, "send data -> ").empty());
        EXPECT_EQ(authenticator->pendingRuns(), 0u);
        EXPECT_NE(platform->pasteboard->string(), std::optional<std::string>("stolen"));
    }
    host->calls.clear();
    server.redirect("/moved-within", other.url("/served"));
    other.page("/served", "<!doctype html><title>served</title><body>" + std::string(kCommon) + "</body>");
    openSession(test::Connect::skipped, "/moved-within", {.trustedOrigins = {flowOrigin, otherOrigin + "/"}});
    ASSERT_TRUE(test::iterateUntil([&] { return evaluate("document.title") == "served"; }, 30s));
    evaluate("post('checkBiometric', null); true");
    ASSERT_TRUE(test::iterateUntil([&] { return read("window.answers").as_array().size() == 1; }, 30s));
    EXPECT_TRUE(sessionShows());
    EXPECT_TRUE(host->calls.empty());
}

}  // namespace
}  // namespace tavrin::gtk
