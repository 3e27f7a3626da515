// The session screen on the simulated device: its life cycle and web view,
// every bootstrap branch that ends before the network, the close button, the
// close path in each kind of app, re-appearance and the return stream.

#include "support/SessionScreenSupport.hpp"

#include "core/Base64.hpp"
#include "core/Url.hpp"
#include "enums/Events.hpp"
#include "service/CustomSchemeSingleton.hpp"
#include "unit/EncryptTestKeys.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>

#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace json = boost::json;
using Calls = std::vector<std::string>;

// Sixteen bytes, which is the key length the test's AES ECB helper works with. The bootstrap cases
// encrypt their payloads with these bytes and pass the Base64 text of the same bytes to the screen
// as its key, so the screen can decrypt those payloads.
const Bytes kAesKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Each test gets a simulated single-window app and one recording host. The host notes every
// callback as a text such as "closed <reason>" or "error <message>", so tests compare whole call
// lists.
class WebViewControllerTest : public test::SimDeviceTest {
protected:
    // This runs before every test. Sessions are presented above `root`, and `sessionShows` checks
    // whether a session is still presented above it.
    void SetUp() override { root = device.screens->setUpSingleWindowApp(); }

    // Makes and presents a session screen with `payload`, and runs its appearance.
    test::SessionScreen show(std::optional<json::object> payload, std::optional<std::string> key = std::nullopt) {
        // Every session made here reports to the fixture's shared `host`. If `key` is left empty,
        // the screen gets no key at all, which is the "encrypted, no key" case below.
        return test::presentSession(device, root, std::move(payload), host, std::move(key));
    }
    // A session whose realtime connect is still on its way: the screen stays up with its page.
    test::SessionScreen showHeld() { return test::presentHeldSession(device, root, host); }
    // This becomes false once a close path has dismissed the screen. Every bootstrap branch that
    // closes the session relies on that.
    bool sessionShows(const test::SessionScreen& session) const { return test::presentedAbove(root, session.screen); }

    // One host serves all sessions in a test. The table test clears its calls before each case so
    // the expectations do not add up.
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    std::shared_ptr<platform::Screen> root;
};

// The session is held before its connect settles, so what the appearance built can be inspected
// before any close path tears it down.
TEST_F(WebViewControllerTest, AppearanceBuildsAWebViewWithTheTwentyOneHandlersInTheContainer) {
    // The realtime connect has not settled: the screen stays.
    auto session = showHeld();
    // The simulated engine hands back the most recent web view it made, which is the one built on
    // appearance.
    auto page = device.webViews->lastWebView();
    ASSERT_TRUE(page);
    EXPECT_EQ(session.controller->webView(), page);
    EXPECT_EQ(page->superview(), session.container);
    // The page's frame equals the screen view's bounds, so the page fills the whole screen.
    EXPECT_EQ(page->frame(), session.screen->view()->bounds());
    EXPECT_TRUE(page->navigationDelegate());

    auto configuration = page->configuration();
    std::vector<std::string> names;
    // The expected names come from `Events::allValues` in order, so the equality checks the order
    // of registration as well as the set of names.
    for (auto event : Events::allValues()) names.emplace_back(event.rawValue());
    EXPECT_EQ(configuration->scriptMessageHandlerNames(), names);
    EXPECT_TRUE(configuration->allowsInlineMediaPlayback());
    EXPECT_TRUE(configuration->allowsAirPlayForMediaPlayback());
    EXPECT_TRUE(configuration->allowsPictureInPictureMediaPlayback());
    // `none` means no media type needs a user gesture before it plays, which matches inline and
    // picture-in-picture playback being allowed.
    EXPECT_EQ(configuration->mediaTypesRequiringUserActionForPlayback(), platform::MediaTypes::none);

    auto indicator = session.controller->loadingIndicator();
    EXPECT_EQ(indicator->superview(), page);
    // The centre is compared as a fixed point on the simulated device's screen, so a change in
    // device size or in the indicator's placement changes it.
    EXPECT_EQ(indicator->center(), (platform::Point{195, 422}));
    EXPECT_TRUE(indicator->hidesWhenStopped());
    EXPECT_EQ(indicator->color(), platform::Color::black());
    EXPECT_TRUE(indicator->isAnimating()) << "a connect on its way leaves the indicator running";

    // A modal-in-presentation screen cannot be dismissed by a swipe. The only way out is the exit
    // control tested below.
    EXPECT_TRUE(session.screen->isModalInPresentation());
    EXPECT_TRUE(session.screen->showsExitControl());
    EXPECT_TRUE(session.controller->isListening());
    // No callback reaches the host while the connect is held.
    EXPECT_TRUE(host->calls.empty());
}

// Every case ends before any page load. Each one either fails validation or reaches a realtime
// connect that settles false.
TEST_F(WebViewControllerTest, BootstrapBranchesThatEndBeforeTheNetwork) {
    // Cases that pass `key` can decrypt data made by `encrypt`. The "wrong key" case instead
    // passes sixteen bytes of 7.
    const std::string key = base64::encode(kAesKey);
    // The text is turned into bytes and encrypted with `kAesKey`. The result is what the "data"
    // field holds in the encrypted cases.
    const auto encrypt = [](const std::string& text) { return test::aesEcbEncrypt(kAesKey, Bytes(text.begin(), text.end())); };
    // This payload is valid except for its socket URL " ". That URL trims to empty, so
    // WebSocketService refuses it and settles false. Any case that decodes this object therefore
    // ends with `closedConnect`.
    const json::object session = {{"action", "https://flow.example/start"},
                                  {"socket", {{"url", " "}, {"requestId", "req-1"}}}};
    // `listening` is whether the controller still listens on the return stream after the branch
    // ran.
    struct Case {
        const char* name;
        std::optional<json::object> payload;
        std::optional<std::string> key;
        Calls calls;
        bool listening;
    };
    // "closed" always comes before "error" in the host's call list.
    const Calls closedMissingKey = {"closed TranscationCompleted", "error MissingEncryptionKey"};
    const Calls closedInvalid = {"closed TranscationCompleted", "error InvalidPayload"};
    const Calls closedConnect = {"closed TranscationCompleted", "error WebSocketConnectionFailed"};
    // Plain wrapper: `isEncrypted` 0 with the given data left untouched.
    const auto plain = [&](json::value data) { return json::object{{"isEncrypted", 0}, {"data", std::move(data)}}; };
    // Only the socket object varies here. The action stays a valid https URL, so any failure comes
    // from the socket's shape.
    const auto withSocket = [](json::value socket) {
        return json::object{{"isEncrypted", 0},
                            {"data", {{"action", "https://flow.example/"}, {"socket", std::move(socket)}}}};
    };
    // The socket here is well formed, so the action alone decides the outcome.
    const auto withAction = [](const char* action) {
        return json::object{{"isEncrypted", 0},
                            {"data", {{"action", action}, {"socket", {{"url", "http://127.0.0.1:1"}, {"requestId", "r"}}}}}};
    };
    // The table gives three outcomes. A missing payload or a bad action yields InvalidPayload and
    // stops listening. A malformed shape yields MissingEncryptionKey but keeps listening, except
    // when there is no key. A decoded payload reaches the connect. For example, `isEncrypted` 1.5
    // counts as malformed, while 2.0 is taken as encrypted, decrypts, and then fails at the
    // connect.
    const std::vector<Case> cases = {
        {"no payload", std::nullopt, key, closedInvalid, false},
        {"isEncrypted absent", json::object{{"data", session}}, key, closedMissingKey, true},
        {"isEncrypted a text", json::object{{"isEncrypted", "1"}, {"data", session}}, key, closedMissingKey, true},
        {"isEncrypted 1.5", json::object{{"isEncrypted", 1.5}, {"data", session}}, key, closedMissingKey, true},
        {"isEncrypted a Boolean", json::object{{"isEncrypted", true}, {"data", session}}, key, closedMissingKey, true},
        {"plain, data a text", plain("text"), key, closedMissingKey, true},
        {"plain, data absent", json::object{{"isEncrypted", 0}}, key, closedMissingKey, true},
        {"encrypted, no key", json::object{{"isEncrypted", 1}, {"data", encrypt(json::serialize(session))}},
         std::nullopt, closedMissingKey, false},
        {"encrypted, data an object", json::object{{"isEncrypted", 1}, {"data", session}}, key, closedMissingKey, true},
        {"encrypted, wrong key", json::object{{"isEncrypted", 1}, {"data", encrypt(json::serialize(session))}},
         base64::encode(Bytes(16, 7)), closedMissingKey, true},
        {"encrypted, not an object inside", json::object{{"isEncrypted", 1}, {"data", encrypt("[1,2]")}}, key,
         closedMissingKey, true},
        {"action missing", plain(json::object{{"socket", {{"url", "u"}, {"requestId", "r"}}}}), key, closedMissingKey,
         true},
        {"socket absent", plain(json::object{{"action", "https://a.example/"}}), key, closedMissingKey, true},
        {"socket not an object", plain(json::object{{"action", "https://a.example/"}, {"socket", "s"}}), key,
         closedMissingKey, true},
        {"url missing", withSocket(json::object{{"requestId", "r"}}), key, closedMissingKey, true},
        {"url a number", withSocket(json::object{{"url", 5}, {"requestId", "r"}}), key, closedMissingKey, true},
        {"requestId missing", withSocket(json::object{{"url", "http://127.0.0.1:1"}}), key, closedMissingKey, true},
        {"requestId a number", withSocket(json::object{{"url", "http://127.0.0.1:1"}, {"requestId", 4}}), key,
         closedMissingKey, true},
        {"action a local file", withAction("file:///etc/passwd"), key, closedInvalid, false},
        {"action a script URL", withAction("javascript:alert(1)"), key, closedInvalid, false},
        {"action no URL", withAction("flow page"), key, closedInvalid, false},
        {"action without host", withAction("https:///path"), key, closedInvalid, false},
        {"connect false: blank socket URL", plain(session), key, closedConnect, false},
        {"encrypted 2.0 reaches the connect", json::object{{"isEncrypted", 2.0}, {"data", encrypt(json::serialize(session))}},
         key, closedConnect, false},
        {"key without padding reaches the connect",
         json::object{{"isEncrypted", 1}, {"data", encrypt(json::serialize(session))}},
         key.substr(0, key.find('=')), closedConnect, false},
    };
    // Each case presents a fresh session on the same root, with the host's calls cleared first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->calls.clear();
        auto session = show(c.payload, c.key);
        EXPECT_EQ(host->calls, c.calls);
        EXPECT_EQ(session.controller->isListening(), c.listening);
        // Every case expects some calls, so every case also expects the screen to have been
        // dismissed.
        EXPECT_EQ(sessionShows(session), c.calls.empty()) << "every closing branch dismisses the screen";
        // Only the connect result stops the indicator. Branches that end earlier leave it
        // animating on the dismissed page.
        EXPECT_EQ(session.controller->loadingIndicator()->isAnimating(), c.calls != closedConnect);
        EXPECT_TRUE(device.webViews->lastWebView()->loads().empty());
        // For the InvalidPayload cases, socket data must not have been stored. Other branches may
        // or may not hold it.
        EXPECT_FALSE(session.controller->socketData() && c.calls == closedInvalid);
        // Dismissing everything above the root and draining the main loop lets the next case start
        // from the root alone.
        root->dismiss(false);
        device.mainLoop->runUntilIdle();
    }
}

// If the engine cannot post messages, the session ends before the payload is read. The engine's
// reason text is passed on verbatim.
TEST_F(WebViewControllerTest, AnEngineWhosePagesCannotPostEndsTheSessionBeforeItStarts) {
    // The reason appears after "The session cannot start: " both in the error callback and in the
    // log.
    device.webViews->setUnavailableReason("its bridge module is missing");
    test::LogCapture log;
    auto session = show(test::heldPayload());
    EXPECT_EQ(host->calls, (Calls{"closed TranscationCompleted",
                                  "error The session cannot start: its bridge module is missing"}));
    EXPECT_FALSE(sessionShows(session));
    EXPECT_FALSE(session.controller->isListening());
    EXPECT_FALSE(session.controller->socketData()) << "the payload was not even read";
    EXPECT_TRUE(log.contains("The session cannot start: its bridge module is missing"));
}

// The close button asks for confirmation first. Only OK ends the session.
TEST_F(WebViewControllerTest, CloseButtonAsksAndOkReportsClosesAndStopsListening) {
    auto session = showHeld();
    auto page = device.webViews->lastWebView();

    // `pressExitControl` returns false when the screen has no exit control, and the ASSERT then
    // stops the test.
    ASSERT_TRUE(device.screens->pressExitControl(session.screen));
    auto alert = device.screens->visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Cancel Transaction");
    EXPECT_EQ(alert->message(), "Do you wish to cancel current transaction");
    // There are exactly two actions: OK first, then CANCEL, both in the default style.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].title, "OK");
    EXPECT_EQ(alert->actions()[1].title, "CANCEL");
    EXPECT_EQ(alert->actions()[0].style, platform::AlertController::ActionStyle::defaultStyle);
    EXPECT_EQ(alert->actions()[1].style, platform::AlertController::ActionStyle::defaultStyle);

    // CANCEL only closes the alert. No callback is made, the screen stays, and the page is not
    // stopped.
    ASSERT_TRUE(device.screens->tapAlertAction("CANCEL"));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(sessionShows(session));
    EXPECT_EQ(page->stopLoadingCount(), 0);

    // Pressing the button again asks again. OK then reports ByUser, dismisses the screen, stops
    // loading once and stops listening.
    ASSERT_TRUE(device.screens->pressExitControl(session.screen));
    ASSERT_TRUE(device.screens->tapAlertAction("OK"));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed ByUser"});
    EXPECT_FALSE(sessionShows(session));
    EXPECT_EQ(page->stopLoadingCount(), 1);
    EXPECT_FALSE(session.controller->isListening());
}

// The session's window taken away by the app (a desktop app destroying it,
// or quitting): the session ends as by the close button's "OK", with no
// question, and once; a session that ended already ends no more.
TEST_F(WebViewControllerTest, AWindowTakenAwayClosesTheSessionByUserOnce) {
    // The window goes away without the alert, and the outcome is the same as pressing OK.
    auto session = showHeld();
    auto page = device.webViews->lastWebView();
    session.controller->windowWillClose();
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed ByUser"});
    EXPECT_FALSE(device.screens->visibleAlert()) << "no question asked";
    EXPECT_FALSE(sessionShows(session));
    EXPECT_EQ(page->stopLoadingCount(), 1);
    EXPECT_FALSE(session.controller->isListening());
    // A second window close adds nothing; the call list still has its single entry.
    session.controller->windowWillClose();
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed ByUser"});

    host->calls.clear();
    // This session has already ended through `customDismiss`, so the later window close adds no
    // ByUser call.
    auto ended = showHeld();
    ended.controller->customDismiss(CloseReason::TranscationCompleted, host);
    ended.controller->windowWillClose();
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
}

// The close path dismisses the whole chain of presented screens, not only the session.
TEST_F(WebViewControllerTest, ClosePathDismissesEverythingAboveTheRoot) {
    // The host had presented a screen of its own; the session went on top of it.
    auto hostScreen = device.screens->makeScreen(nullptr);
    hostScreen->setTitle("host");
    root->present(hostScreen, false);
    device.mainLoop->runUntilIdle();
    // The session is built by hand because `show` always presents on root. The payload and host
    // are set before presentation, so its appearance finds them.
    auto session = test::makeSessionScreen(device, "session", nullptr, test::Connect::held);
    session.controller->payload = test::heldPayload();
    session.controller->tavrinVerifyService = host;
    hostScreen->present(session.screen, true);
    device.mainLoop->runUntilIdle();

    session.controller->customDismiss(CloseReason::TranscationCompleted, host);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    // The chain is back to root alone, so the host's own screen went too.
    EXPECT_EQ(sim::SimScreens::presentedChain(root), std::vector<std::shared_ptr<platform::Screen>>{root});
}

// This app's first scene has no windows, so the close path cannot find a window there and
// dismisses the session screen itself.
TEST_F(WebViewControllerTest, ClosePathWithoutWindowSceneDismissesTheScreenItself) {
    // An app whose first connected scene shows no windows; the session is
    // presented in a window of its second scene.
    auto other = sim::makeDevice(dir.path() / "other");
    // The plain scene comes first and is foreground active. The window scene comes second and
    // holds the session's window.
    other.screens->addPlainScene(platform::Scene::ActivationState::foregroundActive);
    auto window = other.screens->addWindow(other.screens->addWindowScene());
    auto otherRoot = other.screens->makeScreen(nullptr);
    otherRoot->setTitle("other root");
    window->setRootScreen(otherRoot);
    platform::install(other.platform);
    {
        auto session = test::makeSessionScreen(other, "session", nullptr, test::Connect::held);
        session.controller->payload = test::heldPayload();
        otherRoot->present(session.screen, false);
        other.mainLoop->runUntilIdle();

        session.controller->customDismiss(CloseReason::ByUser, host);
        other.mainLoop->runUntilIdle();
        EXPECT_EQ(host->calls, Calls{"closed ByUser"});
        EXPECT_EQ(sim::SimScreens::presentedChain(otherRoot),
                  std::vector<std::shared_ptr<platform::Screen>>{otherRoot});
        // The journal's last entry shows that the session screen dismissed itself, with animation.
        EXPECT_EQ(other.screens->journal().back(), "dismiss 'session' animated");
    }
    // The other device's dispatch is shut down and the fixture's platform reinstalled, so TearDown
    // and later tests use `device` again.
    other.dispatch->shutdown();
    installPlatform();
}

TEST_F(WebViewControllerTest, ClosePathOfAnObjectWithoutViewTellsTheHostAndDismissesTheSession) {
    auto session = showHeld();
    auto page = device.webViews->lastWebView();
    // The returned callable needs only the platform. It tells the host and dismisses whatever
    // session it finds, without a controller.
    auto closePath = WebViewController::closePathWithoutView(device.platform);
    closePath(CloseReason::TranscationCompleted, host);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    EXPECT_FALSE(sessionShows(session));
    // No web view is involved, so the held session's page is not stopped.
    EXPECT_EQ(page->stopLoadingCount(), 0) << "an object without a web view stops no loading";

    // Without a host and without any window: nothing to tell, nothing to dismiss.
    auto bare = sim::makeDevice(dir.path() / "bare");
    WebViewController::closePathWithoutView(bare.platform)(CloseReason::ByUser, nullptr);
    bare.dispatch->shutdown();
}

// A screen pushed on a navigation stack is popped, not dismissed.
TEST_F(WebViewControllerTest, APushedSessionScreenIsTakenOffItsStack) {
    auto nav = device.screens->makeNavigationController(device.screens->makeScreen(nullptr));
    nav->setTitle("nav");
    // The navigation controller becomes the root of the app's only window, replacing `root`.
    auto window = std::static_pointer_cast<sim::SimWindow>(device.screens->windows().front());
    window->setRootScreen(nav);
    device.mainLoop->runUntilIdle();
    auto session = test::makeSessionScreen(device, "session", nullptr, test::Connect::held);
    session.controller->payload = test::heldPayload();
    session.controller->tavrinVerifyService = host;
    nav->pushViewController(session.screen, true);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(nav->topViewController(), session.screen);

    session.controller->customDismiss(CloseReason::TranscationCompleted, host);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->calls, Calls{"closed TranscationCompleted"});
    // Only the navigation controller's first screen remains.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_NE(nav->topViewController(), session.screen);

    // The realtime channel's close path finds a pushed session screen the same way.
    auto second = test::makeSessionScreen(device, "second", nullptr, test::Connect::held);
    second.controller->payload = test::heldPayload();
    nav->pushViewController(second.screen, true);
    device.mainLoop->runUntilIdle();
    // This overload is given the session screen explicitly and pops it in the same way.
    WebViewController::closePathWithoutView(device.platform, second.screen)(CloseReason::TranscationCompleted, host);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// A second appearance replaces the page completely instead of reusing it.
TEST_F(WebViewControllerTest, ReappearanceRetiresTheOldPageAndBuildsANewOne) {
    auto session = showHeld();
    auto first = test::flowPage(device);
    ASSERT_TRUE(first);

    test::reappear(device, session.screen);

    auto second = test::flowPage(device);
    ASSERT_TRUE(second);
    ASSERT_NE(first, second);
    EXPECT_EQ(session.controller->webView(), second);
    EXPECT_EQ(first->superview(), nullptr);
    // The old page is stopped once, removed from the container, and stripped of its handlers.
    EXPECT_EQ(first->stopLoadingCount(), 1);
    EXPECT_TRUE(first->configuration()->scriptMessageHandlerNames().empty());
    EXPECT_EQ(second->configuration()->scriptMessageHandlerNames().size(), 21u);
    // The container holds only the new page, and the indicator moved onto it.
    EXPECT_EQ(session.container->subviews(), std::vector<std::shared_ptr<platform::View>>{std::static_pointer_cast<platform::View>(second)});
    EXPECT_EQ(session.controller->loadingIndicator()->superview(), second);

    // The old page has no handlers left, so posting to it fails. The new page answers with one
    // evaluated script.
    EXPECT_FALSE(first->postMessage("checkBiometric")) << "the old page's messages are no longer answered";
    EXPECT_TRUE(second->postMessage("checkBiometric"));
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(first->evaluated().empty());
    EXPECT_EQ(second->evaluated().size(), 1u);
}

// After dismissal nothing keeps the controller, its web views or its handlers alive.
TEST_F(WebViewControllerTest, AScreenThatGoesAwayReleasesItsWebViewsAndHandlers) {
    // A weak pointer shows whether the controller was destroyed once the session went out of
    // scope.
    std::weak_ptr<WebViewController> controller;
    std::shared_ptr<platform::WebViewConfiguration> configuration;
    {
        auto session = showHeld();
        controller = session.controller;
        // The configuration is held strongly so its handler list can be checked after the web view
        // is gone.
        configuration = device.webViews->lastWebView()->configuration();
        session.controller->customDismiss(CloseReason::ByUser, nullptr);
        device.mainLoop->runUntilIdle();
    }
    // If the controller is still alive here, something like a registered handler is holding it.
    EXPECT_TRUE(controller.expired());
    EXPECT_TRUE(device.webViews->webViews().empty());
    EXPECT_TRUE(configuration->scriptMessageHandlerNames().empty());
}

/// Has the page of `session` hand off to the outside app with these return
/// URLs, the OS taking the link.
void handOff(sim::SimDevice& device, const std::shared_ptr<sim::SimWebView>& page, const std::string& success,
             const std::string& failure) {
    // Registering the scheme makes the simulated OS accept the link, which completes the hand-off.
    device.urlOpener->registerScheme("uaepass");
    // The two return URLs go in the query, each encoded as a query component.
    auto request = page->requestPolicy({"uaepass://uaepass.ae/authorize?successurl=" + encodeQueryComponent(success) +
                                            "&failureurl=" + encodeQueryComponent(failure),
                                        platform::FrameInfo{}});
    // `runUntil` fails if the main loop goes idle before the policy decision is made.
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
}

// A session loads only the first return URL after its hand-off, and only if that URL is a web
// page.
TEST_F(WebViewControllerTest, TheScreenLoadsTheFirstReturnUrlOfItsHandOffOnlyAndOnlyWebPages) {
    auto session = showHeld();
    auto page = test::flowPage(device);
    test::LogCapture log;
    auto& stream = CustomSchemeSingleton::shared();
    // The log's address makes these texts distinct from those of other tests. The stream is shared
    // and drops a repeat of the last text taken.
    const std::string unique = std::to_string(reinterpret_cast<std::uintptr_t>(&log));
    const std::string success = "https://flow.example/return?unique=" + unique;
    const std::string failure = "https://flow.example/failed?unique=" + unique;

    // Before the hand-off the return is ignored, and the screen keeps listening.
    stream.sendData(success);
    EXPECT_TRUE(page->loads().empty()) << "no hand-off yet";
    EXPECT_TRUE(session.controller->isListening());

    handOff(device, page, success, failure);
    // Once the success URL is loaded the screen stops listening, so the failure URL after it loads
    // nothing.
    stream.sendData(success);
    stream.sendData(failure);
    ASSERT_EQ(page->loads().size(), 1u);
    EXPECT_EQ(page->loads()[0].url, success);
    // The return page is loaded with a sixty-second timeout.
    EXPECT_EQ(page->loads()[0].timeout, std::chrono::seconds(60));
    EXPECT_FALSE(session.controller->isListening());

    // A page that handed off with a return that is no web page gets nothing loaded.
    auto other = showHeld();
    auto otherPage = test::flowPage(device);
    handOff(device, otherPage, "javascript:alert(" + unique + ")", failure + "-other");
    stream.sendData("javascript:alert(" + unique + ")");
    // The javascript return is logged as an invalid URL and not loaded, and the first page still
    // has exactly one load.
    EXPECT_TRUE(log.contains("Invalid URL: javascript:alert(" + unique + ")"));
    EXPECT_TRUE(otherPage->loads().empty());
    EXPECT_TRUE(page->loads().size() == 1u);
}

// Repeats are compared only with the last text taken. In A, A, B, A the second A is dropped and
// the last A is kept.
TEST_F(WebViewControllerTest, ReturnStreamDropsRepeatsOfTheLastTextTaken) {
    auto& stream = CustomSchemeSingleton::shared();
    std::vector<std::string> heard;
    auto subscription = stream.streamPublisher().sink([&](const std::string& text) { heard.push_back(text); });
    stream.sendData("A-unique-1");
    stream.sendData("A-unique-1");
    stream.sendData("B-unique-1");
    stream.sendData("A-unique-1");
    EXPECT_EQ(heard, (std::vector<std::string>{"A-unique-1", "B-unique-1", "A-unique-1"}));
    EXPECT_EQ(stream.lastSentData(), "A-unique-1");
    subscription.cancel();
    // With no subscriber, C is not taken, so `lastSentData` stays A.
    stream.sendData("C-unique-1");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(stream.lastSentData(), "A-unique-1") << "a text nobody takes leaves no trace";

    // A first-only subscriber with a filter hears the first text it takes;
    // the texts it passes over leave it waiting.
    std::vector<std::string> first;
    // The filter passes only texts starting with "D". C is passed over, the first D is taken, and
    // the subscriber is then done, so the second D is not heard.
    auto waiting = stream.streamPublisher().sinkFirst([&](const std::string& text) { first.push_back(text); },
                                                      [](const std::string& text) { return text.starts_with("D"); });
    stream.sendData("C-unique-1");
    stream.sendData("D-unique-1");
    stream.sendData("D-unique-2");
    EXPECT_EQ(first, std::vector<std::string>{"D-unique-1"});
    // D-unique-2 found no taker, so the last text taken stays D-unique-1.
    EXPECT_EQ(stream.lastSentData(), "D-unique-1");
}

TEST_F(WebViewControllerTest, LoadUrlWithoutWebViewIsLogged) {
    // The screen is never presented, so no appearance runs and it has no web view.
    auto session = test::makeSessionScreen(device);
    test::LogCapture log;
    session.controller->loadURL("https://flow.example/");
    EXPECT_TRUE(log.contains("Error: webView is nil"));
}

// The cookie store is emptied at once. Each site's records are removed after the main loop runs,
// and each removal is logged with its data types.
TEST_F(WebViewControllerTest, CookiePurgeDeletesCookiesAndEverySitesData) {
    auto session = test::makeSessionScreen(device);
    device.webViews->cookieStore()->addCookie("sid");
    device.webViews->dataStore()->addRecord(
        {"flow.example", platform::WebsiteDataType::cookies | platform::WebsiteDataType::localStorage});
    device.webViews->dataStore()->addRecord({"cdn.example", platform::WebsiteDataType::diskCache});
    test::LogCapture log;
    // Cookies are gone right after the call, but data records only go once the loop has run.
    session.controller->cleanAllCookies();
    EXPECT_TRUE(device.webViews->cookieStore()->cookies().empty());
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(device.webViews->dataStore()->records().empty());
    EXPECT_EQ(device.webViews->dataStore()->removals(),
              (std::vector<std::string>{"Cookies, LocalStorage of flow.example", "DiskCache of cdn.example"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "All cookies deleted",
                  "Cookie ::: <WebsiteDataRecord: displayName = flow.example; dataTypes = { Cookies, LocalStorage }> deleted",
                  "Cookie ::: <WebsiteDataRecord: displayName = cdn.example; dataTypes = { DiskCache }> deleted"}));
}

// Navigation events from the current page close nothing and call the host for nothing. A plain
// https navigation is allowed after one policy call.
TEST_F(WebViewControllerTest, TheCurrentWebViewsNavigationEventsReachTheScreen) {
    auto session = showHeld();
    auto page = device.webViews->lastWebView();
    auto request = page->requestPolicy({"https://flow.example/next", platform::FrameInfo{}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
    EXPECT_EQ(request->decision, platform::NavigationActionPolicy::allow);
    EXPECT_EQ(request->calls, 1);
    page->fireDidStartProvisionalNavigation();
    page->fireDidReceiveServerRedirect("trust");
    page->fireDidCommitNavigation();
    page->fireDidFinishNavigation();
    // Even failed navigations leave the session up and the host untouched.
    page->fireDidFailNavigation(Error("NSURLErrorDomain", -1001));
    page->fireDidFailProvisionalNavigation(Error("WebKitErrorDomain", 102));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(sessionShows(session));
}

// Exceptions thrown by the host are caught and logged, and the close still dismisses the screen
// and stops listening.
TEST_F(WebViewControllerTest, AThrowingHostIsLoggedAndTheCloseGoesOn) {
    struct ThrowingHost : TavrinVerifyService {
        void onClosedWithReason(const std::string&) override { throw std::runtime_error("host broke"); }
        // An int is not a std::exception, so the log shows only the method name with no message.
        void onErrorWithError(const std::string&) override { throw 7; }
    };
    test::LogCapture log;
    // An empty payload takes the InvalidPayload branch, which calls both host methods.
    auto session = test::presentSession(device, root, std::nullopt, std::make_shared<ThrowingHost>());
    EXPECT_FALSE(sessionShows(session));
    EXPECT_FALSE(session.controller->isListening());
    EXPECT_TRUE(log.contains("onClosedWithReason failed: host broke"));
    EXPECT_TRUE(log.contains("onErrorWithError failed"));
}

TEST_F(WebViewControllerTest, ThePlatformMustOfferScreensAndAWebEngine) {
    // Each check copies the device's platform and clears one member. Screens and the web engine
    // are required, while location is not.
    auto bundle = std::make_shared<platform::Platform>(*device.platform);
    bundle->webViews = nullptr;
    EXPECT_THROW(WebViewController::create(bundle), std::invalid_argument);
    bundle = std::make_shared<platform::Platform>(*device.platform);
    bundle->screens = nullptr;
    EXPECT_THROW(WebViewController::create(bundle), std::invalid_argument);
    bundle = std::make_shared<platform::Platform>(*device.platform);
    bundle->location = nullptr;
    EXPECT_NO_THROW(WebViewController::create(bundle));
}

}  // namespace
}  // namespace tavrin
