// The facade on a simulated device: the push entry, the screens it opens and
// where, return links and the screen resources. The QR scanner it launches has
// its own file (QRScannerControllerTest.cpp) on the same fixture.

#include "controller/WebViewController.hpp"
#include "core/Json.hpp"
#include "core/Url.hpp"
#include "realtime/WebSocketService.hpp"
#include "service/CustomSchemeService.hpp"
#include "service/CustomSchemeSingleton.hpp"
#include "support/FacadeTestSupport.hpp"
#include "support/PlainQueryReader.hpp"

#include <tavrin/TavrinVerifyApp.hpp>
#include <tavrin/tavrin.h>

#include <limits>
#include <tavrin/platform/ScreenResources.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using namespace test::facade;

// ---- the push entry ---------------------------------------------------------------

// A host that calls an entry from a worker thread gets one console line
// naming it, and nothing else happens: no screen, no callback, no clipboard
// read, no fetch. The same calls on the main thread do their work.
TEST_F(TavrinVerifyAppTest, EntriesCalledOffTheMainThreadAreRefusedWithOneLine) {
    device.pasteboard->setString("https://verify.example/deeplink?base_url=x&action_token=t&id=1&realm_id=r");
    const std::vector<std::pair<std::string, std::function<void()>>> entries = {
        {"sdkInit", [&] { app->sdkInit(host, true); }},
        {"showUpdateAlert", [&] { app->showUpdateAlert(host, 7); }},
        {"onPushReceived", [&] { app->TavrinVerifyApp::onPushReceived(quietPush(), host, std::nullopt); }},
        {"newHandle", [&] { app->newHandle(object(kQuietPayload), host, std::nullopt); }},
        {"launchQrScanner", [&] { app->launchQrScanner(host, std::nullopt); }},
        {"getCopyData", [&] { app->getCopyData(host); }},
        {"onDeeplinkRequest", [&] { app->onDeeplinkRequest(host, "https://verify.example/deeplink?id=1"); }},
    };
    for (const auto& [name, call] : entries) {
        const auto before = log.lines().size();
        std::thread(call).join();
        device.mainLoop->runUntilIdle();
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), before + 1) << name;
        EXPECT_EQ(lines.back().rfind("TavrinVerifyApp::" + name + " was called off the main thread and is refused: "
                                     "call the SDK on the thread that runs the main queue", 0), 0u)
            << lines.back();
    }
    EXPECT_EQ(chain().size(), 1u) << "nothing was presented";
    EXPECT_TRUE(host->events.empty());
    EXPECT_TRUE(device.pasteboard->string().has_value()) << "the clipboard was neither read nor cleared";

    // On the main thread (here: the thread that drives the main loop) the push opens its session.
    app->TavrinVerifyApp::onPushReceived(quietPush(), host, std::nullopt);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(sessions().size(), 1u);
}

// Through the C interface the host also learns it from the status.
TEST_F(TavrinVerifyAppTest, CEntriesCalledOffTheMainThreadReturnFailedWithOneLine) {
    tavrin_app* capp = tavrin_app_create();
    ASSERT_NE(capp, nullptr);
    tavrin_callbacks callbacks{};
    const std::vector<std::pair<std::string, std::function<tavrin_status()>>> entries = {
        {"tavrin_sdk_init", [&] { return tavrin_sdk_init(capp, &callbacks, 0); }},
        {"tavrin_on_push_received",
         [&] { return tavrin_on_push_received(capp, R"({"payload":"{\"id\":\"other\"}"})", &callbacks, nullptr); }},
        {"tavrin_on_push_payload", [&] { return tavrin_on_push_payload(capp, silentPayload().c_str(), &callbacks, nullptr); }},
        {"tavrin_launch_qr_scanner", [&] { return tavrin_launch_qr_scanner(capp, &callbacks, nullptr); }},
        {"tavrin_on_deeplink_request", [&] { return tavrin_on_deeplink_request(capp, &callbacks, "https://x.test/"); }},
    };
    for (const auto& [name, call] : entries) {
        const auto before = log.lines().size();
        tavrin_status status = TAVRIN_OK;
        std::thread([&] { status = call(); }).join();
        EXPECT_EQ(status, TAVRIN_FAILED) << name;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), before + 1) << name;
        EXPECT_EQ(lines.back(), "TavrinVerify C interface: " + name +
                                    ": called off the main thread and refused: call it on the thread that runs the "
                                    "main queue (on GTK the thread that called gtk_init(); from another thread, hand "
                                    "the call to it with g_main_context_invoke(NULL, function, data))");
    }
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(chain().size(), 1u);
    // On the main thread the same push is heard.
    EXPECT_EQ(tavrin_on_push_payload(capp, silentPayload().c_str(), &callbacks, nullptr), TAVRIN_OK);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(sessions().size(), 1u);
    tavrin_app_release(capp);
    // The release ends the session's realtime connect; its outcome still
    // holds the session until the loop runs it.
    device.mainLoop->runUntilIdle();
    installPlatform();
}

TEST_F(TavrinVerifyAppTest, APushWithANumberJsonCannotHoldStillOpensTheSession) {
    // Found by fuzzing: the console line of the push threw and stopped the host.
    const boost::json::object push{{"payload", kQuietPayload}, {"n", std::numeric_limits<double>::infinity()}};
    EXPECT_NO_THROW(app->onPushReceived(push, host, std::nullopt));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(sessions().size(), 1u);
}

TEST_F(TavrinVerifyAppTest, PushEntry) {
    struct Case {
        const char* name;
        boost::json::object push;
        bool updateRequired;
        std::vector<std::string> events;
        bool opens;
        bool disposes;
    } cases[] = {
        {"update required", {{"payload", R"({"id":"kx_auth"})"}}, true, {"error:appUpdateRequired"}, false, false},
        {"no payload", {{"aps", "x"}}, false, {}, false, true},
        {"payload not text", {{"payload", object(R"({"id":"kx_auth"})")}}, false, {}, false, true},
        {"payload not JSON", {{"payload", "{id:kx_auth"}}, false, {}, false, true},
        {"payload a list", {{"payload", R"([{"id":"kx_auth"}])"}}, false, {}, false, true},
        {"id missing", {{"payload", R"({"isEncrypted":0})"}}, false, {}, false, true},
        {"id a number", {{"payload", R"({"id":7})"}}, false, {}, false, true},
        {"another id", {{"payload", R"({"id":"other"})"}}, false, {"error:IdMismatch"}, false, true},
        {"kx_auth", {{"payload", R"({"id":"kx_auth","isEncrypted":0,"data":{"action":"https:\/\/f.test",)"
                                 R"("socket":{"url":"https:\/\/realtime.invalid","requestId":"held"}},"x":[1]})"},
                     {"other", 1}},
         false, {}, true, true},
    };
    // The one console line that says why a push opens nothing and tells the
    // host nothing; only text that is no JSON is a parse error.
    const std::string noText = "The push has no \"payload\" text: nothing is opened";
    const std::string noObject = "The push's payload is not a JSON object: nothing is opened";
    const std::string noId = "The push's payload has no \"id\" text: nothing is opened";
    const std::map<std::string, std::string> refusals = {
        {"no payload", noText},           {"payload not text", noText}, {"payload not JSON", "Error parsing JSON"},
        {"payload a list", noObject},     {"id missing", noId},         {"id a number", noId},
    };
    const std::vector<std::string> refusalLines = {noText, noObject, noId, "Error parsing JSON"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto facade = std::make_shared<TestFacade>(device.platform);
        facade->updateAvailable = c.updateRequired;
        host->events.clear();
        openRealtimeChannel();
        const auto linesBefore = log.lines().size();

        facade->onPushReceived(c.push, host, "a2V5");

        EXPECT_EQ(host->events, c.events);
        EXPECT_EQ(WebSocketService::socketManager() == nullptr, c.disposes);
        // A line logged while the engine's I/O thread is inside the sink is
        // handed to that thread to deliver (no logging thread waits for
        // another's sink call). One thread's lines keep their order, so once
        // a mark logged after the push shows, every line the push wrote has.
        const std::string entryLine = "on push received data : " + jsonText(c.push);
        const std::string mark = std::string("-- after the push: ") + c.name;
        tavrin::log(mark);
        for (int i = 0; i < 500; ++i) {
            const auto now = log.lines();
            if (std::find(now.begin() + static_cast<long>(linesBefore), now.end(), mark) != now.end()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto all = log.lines();
        // The engine's own lines come from its I/O thread whenever it gets
        // there: only what the push entry writes is compared.
        std::vector<std::string> lines;
        std::copy_if(all.begin() + static_cast<long>(linesBefore), all.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return !line.starts_with("SocketEngine: ") && line != mark; });
        // The channel is closed before the push is looked at.
        const auto entry = std::find(lines.begin(), lines.end(), entryLine);
        const auto closing = std::find(lines.begin(), lines.end(), "SocketIOClient{/}: Closing socket");
        if (c.updateRequired) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        } else {
            ASSERT_NE(entry, lines.end());
            EXPECT_LT(closing, entry);
        }
        std::vector<std::string> refused;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(refused), [&](const std::string& line) {
            return std::find(refusalLines.begin(), refusalLines.end(), line) != refusalLines.end();
        });
        const auto refusal = refusals.find(c.name);
        EXPECT_EQ(refused, refusal == refusals.end() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{refusal->second});
        if (!refused.empty()) {
            EXPECT_GT(std::find(lines.begin(), lines.end(), refused.front()), entry);
        }
        device.mainLoop->runUntilIdle();
        const auto opened = sessions();
        ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            const auto& session = *opened.front();
            // The whole parsed payload, unchanged; the key and the host as given.
            EXPECT_EQ(session.payload, object(c.push.at("payload").as_string()));
            EXPECT_EQ(session.encryptionKey, "a2V5");
            EXPECT_EQ(session.tavrinVerifyService, host);
            EXPECT_EQ(session.screen(), top());
            EXPECT_EQ(top()->title(), "WebViewController");
            top()->dismiss(false);
            device.mainLoop->runUntilIdle();
        }
        EXPECT_EQ(host->events, c.events) << "the quiet session adds nothing";
        WebSocketService({}, device.platform).dispose();
    }
}

TEST_F(TavrinVerifyAppTest, TheSessionSceneGivesTheScreenItsContainerAndExitControl) {
    app->onPushReceived(quietPush(), host, std::nullopt);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(sessions().size(), 1u);
    auto session = sessions()[0];
    auto screen = session->screen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen, top());
    EXPECT_EQ(session->encryptionKey, std::nullopt);
    auto container = session->appWeb();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->superview(), screen->view());
    EXPECT_EQ(session->webView()->superview(), container);
    EXPECT_EQ(screen->view()->frame(), device.screens->mainScreenBounds());
    EXPECT_TRUE(screen->isModalInPresentation());
    // The exit control reaches the screen's close button.
    ASSERT_TRUE(device.screens->pressExitControl(screen));
    device.mainLoop->runUntilIdle();
    ASSERT_TRUE(device.screens->visibleAlert());
    EXPECT_EQ(device.screens->visibleAlert()->title(), "Cancel Transaction");
    EXPECT_EQ(device.screenResources->instantiated(), std::vector<std::string>{"MainStoryboard/WebViewController"});
}

TEST_F(TavrinVerifyAppTest, TwoPushesOpenTwoScreensTheSecondOnTheFirst) {
    app->onPushReceived(quietPush(), host, "k");
    device.mainLoop->runUntilIdle();
    app->onPushReceived(quietPush(), host, "k");
    device.mainLoop->runUntilIdle();
    const auto opened = sessions();
    ASSERT_EQ(opened.size(), 2u);
    auto screens = chain();
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[1], opened[0]->screen());
    EXPECT_EQ(screens[2], opened[1]->screen());
    EXPECT_TRUE(host->events.empty());
}

TEST_F(TavrinVerifyAppTest, InANavigationStackTheSessionIsPushedAndTheDialogPresentedOnTheStack) {
    auto window = device.screens->windows().front();
    auto navigation = device.screens->makeNavigationController(app->screen());
    std::static_pointer_cast<sim::SimWindow>(window)->setRootScreen(navigation);
    root = navigation;
    EXPECT_EQ(app->navigationController(), navigation);

    app->onPushReceived(quietPush(), host, std::nullopt);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(sessions().size(), 1u);
    EXPECT_EQ(navigation->viewControllers(),
              (std::vector<std::shared_ptr<platform::Screen>>{app->screen(), sessions()[0]->screen()}));
    EXPECT_EQ(chain().size(), 1u) << "pushed, not presented";

    app->showUpdateAlert(host, 42);
    device.mainLoop->runUntilIdle();
    auto alert = device.screens->visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->presentingScreen(), navigation);
}

// A push while the earlier session's realtime connect still waits: that
// session hears its connect fail and ends, but the newer session, shown above
// it (presented over it, or pushed over it on the facade's stack), stays.
TEST_F(TavrinVerifyAppTest, ANewPushEndsTheEarlierSessionStillConnectingAndKeepsTheNewOneShown) {
    for (const bool stacked : {false, true}) {
        SCOPED_TRACE(stacked ? "pushed on the facade's stack" : "presented");
        std::shared_ptr<platform::NavigationController> navigation;
        if (stacked) {
            navigation = device.screens->makeNavigationController(app->screen());
            std::static_pointer_cast<sim::SimWindow>(device.screens->windows().front())->setRootScreen(navigation);
            root = navigation;
        }
        const auto silent = "ws://127.0.0.1:" + std::to_string(silentPeer.local_endpoint().port());
        const boost::json::object payload = {
            {"id", "kx_auth"},
            {"isEncrypted", 0},
            {"data", {{"action", "https://flow.example/"}, {"socket", {{"url", silent}, {"requestId", "req-1"}}}}}};
        auto earlierHost = std::make_shared<RecordingHost>();
        app->onPushReceived({{"payload", jsonText(payload)}}, earlierHost, std::nullopt);
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(sessions().size(), 1u);
        auto earlier = sessions()[0];
        EXPECT_TRUE(earlier->loadingIndicator()->isAnimating());
        EXPECT_TRUE(earlierHost->events.empty());

        app->onPushReceived(quietPush(), host, std::nullopt);
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(earlierHost->events,
                  (std::vector<std::string>{"closed:TranscationCompleted", "error:WebSocketConnectionFailed"}));
        EXPECT_FALSE(earlier->loadingIndicator()->isAnimating());
        EXPECT_FALSE(earlier->isListening());
        auto opened = sessions();
        ASSERT_EQ(opened.size(), 2u);
        const auto newer = opened[0] == earlier ? opened[1] : opened[0];
        if (stacked) {
            EXPECT_EQ(navigation->viewControllers(),
                      (std::vector<std::shared_ptr<platform::Screen>>{app->screen(), earlier->screen(),
                                                                      newer->screen()}));
        } else {
            EXPECT_EQ(chain(), (std::vector<std::shared_ptr<platform::Screen>>{root, earlier->screen(),
                                                                               newer->screen()}));
        }
        EXPECT_TRUE(host->events.empty());
        WebSocketService({}, device.platform).dispose();
        root->dismiss(false);
        device.mainLoop->runUntilIdle();
    }
}

// The user is asking to cancel when the backend's connect fails (a backend
// that never answers fails after the connect's time limit): one close, and
// the screen and its dialog both go; nothing is left to tap.
TEST_F(TavrinVerifyAppTest, AConnectThatFailsUnderTheSessionsOwnCancelDialogClosesOnceAndTakesTheDialogAlong) {
    app->onPushReceived({{"payload", silentPayload()}}, host, std::nullopt);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(sessions().size(), 1u);
    auto session = sessions()[0];
    ASSERT_TRUE(device.screens->pressExitControl(session->screen()));
    device.mainLoop->runUntilIdle();
    ASSERT_TRUE(device.screens->visibleAlert());

    // The channel ends before it connected: the connect settles false.
    WebSocketService({}, device.platform).dispose();
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return !host->events.empty(); }));
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->events,
              (std::vector<std::string>{"closed:TranscationCompleted", "error:WebSocketConnectionFailed"}));
    EXPECT_EQ(chain().size(), 1u) << "the session screen and its dialog are gone";
    EXPECT_FALSE(device.screens->visibleAlert());
    EXPECT_FALSE(session->isListening());
}

// The user closed a session while it still connected; a newer push then
// ends that connect. The closed session was told once and closes nothing
// more: in particular not the newer session now shown.
TEST_F(TavrinVerifyAppTest, ASessionClosedWhileItConnectedClosesNothingMoreWhenItsConnectEnds) {
    app->onPushReceived({{"payload", silentPayload()}}, host, std::nullopt);
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(sessions().size(), 1u);
    auto earlier = sessions()[0];
    ASSERT_TRUE(device.screens->pressExitControl(earlier->screen()));
    device.mainLoop->runUntilIdle();
    ASSERT_TRUE(device.screens->tapAlertAction("OK"));
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(host->events, std::vector<std::string>{"closed:ByUser"});
    ASSERT_EQ(chain().size(), 1u);

    auto newerHost = std::make_shared<RecordingHost>();
    app->onPushReceived(quietPush(), newerHost, std::nullopt);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->events, std::vector<std::string>{"closed:ByUser"});
    EXPECT_TRUE(newerHost->events.empty());
    ASSERT_EQ(chain().size(), 2u) << "the newer session still shows";
    EXPECT_EQ(top()->title(), "WebViewController");
}

// With no screen to present on and a platform that opens no window of its
// own, the session would end unheard: the host hears the close and why, the
// scanner's host why; nothing loads.
TEST_F(TavrinVerifyAppTest, WithoutAPresenterTheHostHearsThatNothingCanShow) {
    std::static_pointer_cast<sim::SimWindow>(device.screens->windows().front())->setRootScreen(nullptr);
    const std::string why = "cannot be shown: the app shows no window to present it on, and this platform opens "
                            "none of its own";
    app->onPushReceived(quietPush(), host, std::nullopt);
    EXPECT_EQ(host->events, (std::vector<std::string>{"closed:TranscationCompleted", "error:The session screen " + why}))
        << "during the call";
    host->events.clear();
    app->launchQrScanner(host, std::nullopt);
    EXPECT_EQ(host->events, std::vector<std::string>{"error:The QR scanner " + why});
    device.mainLoop->runUntilIdle();
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(device.camera->sessions().empty()) << "the scanner never loaded";
    EXPECT_TRUE(log.contains("The session screen " + why));
}

TEST_F(TavrinVerifyAppTest, MissingScreenResourcesAreNamedAndReported) {
    struct Case {
        const char* name;
        std::function<void()> remove;
        std::string failure;
    } cases[] = {
        {"no scene", [&] { device.screenResources->removeScene("MainStoryboard", "WebViewController"); },
         "The storyboard \"MainStoryboard\" has no scene \"WebViewController\""},
        {"no storyboard", [&] { device.screenResources->removeStoryboard("MainStoryboard"); },
         "The SDK's screen resources have no storyboard \"MainStoryboard\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.remove();
        host->events.clear();
        app->onPushReceived({{"payload", R"({"id":"kx_auth"})"}}, host, std::nullopt);
        EXPECT_EQ(host->events, std::vector<std::string>{"error:" + c.failure});
        EXPECT_TRUE(log.contains(c.failure));
        EXPECT_EQ(chain().size(), 1u);
    }
    host->events.clear();
    app->launchQrScanner(host, std::nullopt);
    EXPECT_EQ(host->events,
              std::vector<std::string>{"error:The SDK's screen resources have no storyboard \"MainStoryboard\""});
}

// ---- customView -------------------------------------------------------------------------

TEST_F(TavrinVerifyAppTest, CustomViewFollowsPresentedScreensFromTheFirstWindowsRoot) {
    auto a = device.screens->makeScreen(nullptr);
    auto b = device.screens->makeScreen(nullptr);
    root->present(a, false);
    a->present(b, false);
    EXPECT_EQ(app->customView(), b);
}

TEST_F(TavrinVerifyAppTest, CustomViewFallsBackToTheKeyWindowsRootWithoutFollowingIt) {
    sim::SimScreens screens(device.mainLoop);
    auto copy = std::make_shared<platform::Platform>(*device.platform);
    copy->screens = std::shared_ptr<sim::SimScreens>(&screens, [](auto*) {});
    auto facade = std::make_shared<TestFacade>(copy);
    EXPECT_EQ(facade->customView(), nullptr) << "no scene, no key window";

    // A second scene holds the key window, whose root presents another screen.
    auto first = screens.addWindowScene();
    auto second = screens.addWindowScene();
    auto keyWindow = screens.addWindow(second);
    auto keyRoot = screens.makeScreen(nullptr);
    keyWindow->setRootScreen(keyRoot);
    keyWindow->makeKey();
    keyRoot->present(screens.makeScreen(nullptr), false);
    EXPECT_EQ(facade->customView(), nullptr) << "the first scene has no window";

    auto firstWindow = screens.addWindow(first);
    EXPECT_EQ(facade->customView(), keyRoot) << "the first window has no root: the key window's root, not followed";

    sim::SimScreens plain(device.mainLoop);
    copy->screens = std::shared_ptr<sim::SimScreens>(&plain, [](auto*) {});
    plain.addPlainScene(platform::Scene::ActivationState::foregroundActive);
    auto window = plain.addWindow(plain.addWindowScene());
    auto plainRoot = plain.makeScreen(nullptr);
    window->setRootScreen(plainRoot);
    window->makeKey();
    plainRoot->present(plain.makeScreen(nullptr), false);
    EXPECT_EQ(facade->customView(), plainRoot) << "the first scene shows no windows";
    (void)firstWindow;
}

// ---- the clipboard check ----------------------------------------------------------------------

/// A pasteboard whose text comes when the test hands it over, as another
/// app's text comes on a desktop.
class LatePasteboard final : public platform::Pasteboard {
public:
    std::optional<std::string> string() const override { return text; }
    void readString(StringReceiver receive) const override { readers.push_back(std::move(receive)); }
    void setString(const std::string& t) override {
        if (refusesWrites) throw std::runtime_error("the display refused");
        text = t;
    }

    std::optional<std::string> text;
    mutable std::vector<StringReceiver> readers;
    bool refusesWrites = false;
};

// The start-up check takes the clipboard's text when it arrives, on the main
// thread, and only for a facade that still lives; one check waits at a time.
TEST_F(TavrinVerifyAppTest, TheClipboardCheckTakesTheTextWhenItArrives) {
    const std::string link = "https://verify.example/deeplink?id=1";
    const auto linksTaken = [&] {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), "One or more required parameters mislsing");
    };
    auto pasteboard = std::make_shared<LatePasteboard>();
    pasteboard->text = link;
    device.platform->pasteboard = pasteboard;

    app->sdkInit(host, false);
    app->sdkInit(host, false);
    ASSERT_EQ(pasteboard->readers.size(), 1u) << "a second check leaves the link to the one waiting";
    EXPECT_EQ(linksTaken(), 0);
    std::exchange(pasteboard->readers, {})[0](link);
    EXPECT_EQ(linksTaken(), 1) << "the link was taken";
    EXPECT_EQ(pasteboard->text, "");

    // Arriving on another thread, it is taken on the main thread.
    pasteboard->text = link;
    app->sdkInit(host, false);
    ASSERT_EQ(pasteboard->readers.size(), 1u);
    std::thread(std::exchange(pasteboard->readers, {})[0], link).join();
    EXPECT_EQ(pasteboard->text, link);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(linksTaken(), 2);
    EXPECT_EQ(pasteboard->text, "");
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("off the main thread"), std::string::npos) << line;

    // For a facade gone meanwhile nothing is taken, and the next check reads again.
    pasteboard->text = link;
    app->sdkInit(host, false);
    ASSERT_EQ(pasteboard->readers.size(), 1u);
    const auto late = std::exchange(pasteboard->readers, {})[0];
    app.reset();
    late(link);
    EXPECT_EQ(linksTaken(), 2);
    EXPECT_EQ(pasteboard->text, link) << "the clipboard is left as it is";
    auto next = std::make_shared<TestFacade>(device.platform);
    next->sdkInit(host, false);
    EXPECT_EQ(pasteboard->readers.size(), 1u);
    std::exchange(pasteboard->readers, {})[0](std::nullopt);
    EXPECT_TRUE(host->events.empty());
}

// A clipboard that refuses the emptying write: the link is still taken once,
// and nothing unwinds into the host's start-up or the clipboard's reader.
TEST_F(TavrinVerifyAppTest, AClipboardThatCannotBeEmptiedStillGivesItsLinkOnce) {
    const std::string link = "https://verify.example/deeplink?id=1";
    auto pasteboard = std::make_shared<LatePasteboard>();
    pasteboard->text = link;
    pasteboard->refusesWrites = true;
    device.platform->pasteboard = pasteboard;

    app->sdkInit(host, false);
    ASSERT_EQ(pasteboard->readers.size(), 1u);
    EXPECT_NO_THROW(std::exchange(pasteboard->readers, {})[0](link));
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "One or more required parameters mislsing"), 1);
    EXPECT_TRUE(log.contains("The clipboard could not be emptied after its deep link was taken: the display refused"));
    EXPECT_EQ(pasteboard->text, link);
}

// ---- return links ---------------------------------------------------------------------------

/// What the return stream hands its subscribers while the listener lives.
class StreamListener {
public:
    StreamListener()
        : subscription_(CustomSchemeSingleton::shared().streamPublisher().sink(
              [this](const std::string& text) { heard.push_back(text); })) {}
    std::vector<std::string> heard;

private:
    Cancellable subscription_;
};

/// A return link under the demo app's bundle identifier carrying `url`.
std::string returnLink(const std::string& url) {
    return "com.tavrin.demo:/uaepass/success?url=" + CustomSchemeService::encodeReturnUrl(url);
}

TEST_F(TavrinVerifyAppTest, AReturnLinkUnderTheBundleIdentifierIsPublished) {
    struct Case {
        const char* name;
        std::string link;
        std::vector<std::string> published;
    } cases[] = {
        {"success return", "com.tavrin.demo:/uaepass/success?url=https%3A%2F%2Fflow%2Etest%2Fback%3Fs%3D1",
         {"https://flow.test/back?s=1"}},
        {"no url item: the link itself", "com.tavrin.demo:/uaepass", {"com.tavrin.demo:/uaepass"}},
        // Schemes are case-insensitive: a desktop or an outside app may hand
        // the link back in another letter case.
        {"scheme in other letter case", "com.Tavrin.demo:/uaepass/success?url=https%3A%2F%2Fa", {"https://a"}},
        {"scheme in capitals", "COM.TAVRIN.DEMO:/uaepass/failure?url=https%3A%2F%2Fb", {"https://b"}},
        {"another app's scheme", "com.tavrin.demo2:/uaepass/success?url=https%3A%2F%2Fc", {}},
        {"carried value no URL", "com.tavrin.demo:/uaepass/success?url=a%20b", {}},
        {"a web link", "https://com.tavrin.demo/x?url=https%3A%2F%2Fa", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamListener listener;
        app->onDeeplinkRequest(host, c.link);
        EXPECT_EQ(listener.heard, c.published);
    }
    // A return link without the four values also says they are missing.
    EXPECT_TRUE(log.contains("One or more required parameters mislsing"));
    EXPECT_TRUE(host->events.empty());
}

TEST_F(TavrinVerifyAppTest, TheReturnStreamSuppressesOnlyARepeatOfTheLastTextTaken) {
    const std::string a = "https://flow.test/stream-a", b = "https://flow.test/stream-b";
    {
        StreamListener listener;
        for (const auto& url : {a, b, a}) app->onDeeplinkRequest(host, returnLink(url));
        EXPECT_EQ(listener.heard, (std::vector<std::string>{a, b, a}));
        app->onDeeplinkRequest(host, returnLink(a));
        EXPECT_EQ(listener.heard.size(), 3u) << "the same text twice in a row is delivered once";
    }
    // Published while nobody listens: dropped with a line, and no repeat of
    // anything, so the same text later still reaches a listener.
    const std::string lost = "https://flow.test/stream-lost";
    app->onDeeplinkRequest(host, returnLink(lost));
    EXPECT_TRUE(log.contains("Return link ignored: no session is waiting for it from a hand-off"));
    EXPECT_EQ(CustomSchemeSingleton::shared().lastSentData(), a);
    StreamListener late;
    app->onDeeplinkRequest(host, returnLink(lost));
    EXPECT_EQ(late.heard, std::vector<std::string>{lost});
    EXPECT_EQ(CustomSchemeSingleton::shared().lastSentData(), lost);
}

/// A hand-off link whose return URLs are `success` and `failure`.
std::string handOffLink(const std::string& success, const std::string& failure) {
    return "uaepass://uaepass.ae/authorize?client=demo&successurl=" + encodeQueryComponent(success) +
           "&failureurl=" + encodeQueryComponent(failure);
}

TEST_F(TavrinVerifyAppTest, ASessionLoadsOnlyTheReturnOfItsOwnHandOff) {
    device.urlOpener->registerScheme("uaepass");
    struct Case {
        const char* name;
        bool handOff;                      // the page hands off, and the OS takes the link
        std::vector<std::string> returns;  // the return links opened, in order (see `url`)
        std::vector<std::string> loaded;   // the URLs the session then loads
        bool waitsAfter;
    };
    // "S" and "F" stand for the hand-off's success and failure URLs, "X" for another.
    const Case cases[] = {
        {"the success URL", true, {"S"}, {"S"}, false},
        {"the failure URL", true, {"F"}, {"F"}, false},
        {"another URL, then the real one", true, {"X", "S"}, {"S"}, false},
        {"a forged copy before the hand-off, then the real one", false, {"S"}, {}, true},
        {"no hand-off pending", false, {"X", "S", "F"}, {}, true},
        {"a second return after the first", true, {"F", "S"}, {"F"}, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // URLs of their own per case: the stream's repeat rule spans the process.
        const std::string tag = std::to_string(++round);
        const std::map<std::string, std::string> url{
            {"S", "https://flow.example/done?r=" + tag + "&s=ok"},
            {"F", "https://flow.example/failed?r=" + tag + "&why=a%20b"},
            {"X", "https://phish.test/r" + tag}};
        app->onPushReceived(quietPush(), host, std::nullopt);
        device.mainLoop->runUntilIdle();
        auto session = sessions().back();
        auto page = test::flowPage(device);
        const auto loadsBefore = page->loads().size();

        if (c.handOff) {
            auto request = page->requestPolicy({handOffLink(url.at("S"), url.at("F")), platform::FrameInfo{}});
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
            ASSERT_EQ(*request->decision, platform::NavigationActionPolicy::cancel);
            ASSERT_FALSE(session->trust().handOffs().empty());
        }
        test::LogCapture caseLog;
        std::size_t ignored = 0;
        for (const auto& key : c.returns) {
            const auto before = caseLog.lines().size();
            app->onDeeplinkRequest(host, returnLink(url.at(key)));
            device.mainLoop->runUntilIdle();
            const auto lines = caseLog.lines();
            ignored += static_cast<std::size_t>(std::count(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                                           lines.end(),
                                                           "Return link ignored: no session is waiting for it from a hand-off"));
        }
        std::vector<std::string> loaded;
        const auto loads = page->loads();
        for (auto at = loads.begin() + static_cast<std::ptrdiff_t>(loadsBefore); at != loads.end(); ++at)
            loaded.push_back(at->url);
        std::vector<std::string> expected;
        for (const auto& key : c.loaded) expected.push_back(url.at(key));
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(session->isListening(), c.waitsAfter);
        // One line for each link nothing took, the first-only drop included.
        EXPECT_EQ(ignored, c.returns.size() - c.loaded.size());
        if (c.waitsAfter) {
            // The session still waits: its real return, once handed off, is taken.
            auto request = page->requestPolicy({handOffLink(url.at("S"), url.at("F")), platform::FrameInfo{}});
            ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
            app->onDeeplinkRequest(host, returnLink(url.at("S")));
            device.mainLoop->runUntilIdle();
            EXPECT_EQ(page->loads().back().url, url.at("S"));
            EXPECT_FALSE(session->isListening());
        }
        session->customDismiss(CloseReason::ByUser, nullptr);
        session->stopListening();
        device.mainLoop->runUntilIdle();
    }
    EXPECT_TRUE(host->events.empty());
}

// The usual GTK application id has capitals ("org.example.MyHost"), and a
// desktop finds the handler of a return link by its scheme in lower case:
// the outside app gets a return link under the identifier in lower case, and
// the app takes it back into the session that handed off.
TEST_F(TavrinVerifyAppTest, AHandOffReturnsToAHostWhoseBundleIdentifierHasCapitals) {
    auto platform = std::make_shared<platform::Platform>(*device.platform);
    platform->appBundle = std::make_shared<sim::SimAppBundle>(dir.path(), "org.example.MyHost");
    auto myHost = std::make_shared<TestFacade>(platform);
    device.urlOpener->registerScheme("uaepass");
    myHost->onPushReceived(quietPush(), host, std::nullopt);
    device.mainLoop->runUntilIdle();
    auto page = test::flowPage(device);

    const std::string success = "https://flow.example/capitals?s=ok";
    auto request = page->requestPolicy({handOffLink(success, "https://flow.example/capitals-ko"), platform::FrameInfo{}});
    ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
    ASSERT_EQ(*request->decision, platform::NavigationActionPolicy::cancel);
    ASSERT_EQ(device.urlOpener->opened().size(), 1u);
    std::string returnLink;
    for (const auto& [name, value] : test::readQuery(device.urlOpener->opened().front()))
        if (name == "successurl") returnLink = value;
    EXPECT_EQ(returnLink.rfind("org.example.myhost:/uaepass/success?url=", 0), 0u) << returnLink;

    myHost->onDeeplinkRequest(host, returnLink);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(page->loads().back().url, success);
    EXPECT_FALSE(sessions().back()->isListening());
    sessions().back()->customDismiss(CloseReason::ByUser, nullptr);
    device.mainLoop->runUntilIdle();
}

// An entry of the declared origins that is not an origin would match no
// document: the host would believe it declared its verifier and find every
// page of it refused. It is refused when the app is made, naming the entry.
TEST_F(TavrinVerifyAppTest, DeclaredOriginsThatAreNoOriginsAreRefusedWhenTheAppIsMade) {
    struct Case {
        const char* entry;
        const char* why;  // nothing: taken
    } cases[] = {
        {"https://verifier.example", nullptr},
        {"http://127.0.0.1:8080", nullptr},
        {"HTTPS://Verifier.Example:443", nullptr},
        {"https://verifier.example/", nullptr},
        {"http://[::1]:5000", nullptr},
        {"https://xn--bcher-kva.example", nullptr},
        {"", "it is empty"},
        {"127.0.0.1", "it is not written scheme://host[:port]"},
        {"127.0.0.1:8080", "it is no URL"},
        {"localhost:8080", "it is not written scheme://host[:port]"},
        {"verifier.example/flow", "it is not written scheme://host[:port]"},
        {"//verifier.example", "it is not written scheme://host[:port]"},
        {"ftp://verifier.example", "its scheme is not http or https"},
        {"uaepass://uaepass.ae", "its scheme is not http or https"},
        {"file:///srv/flow", "its scheme is not http or https"},
        {"https:///flow", "it has no host"},
        {"https://example.com/path", "it has a path"},
        {"https://example.com//", "it has a path"},
        {"https://example.com?x=1", "it has a query"},
        {"https://example.com/?", "it has a query"},
        {"https://example.com#top", "it has a fragment"},
        {"https://user:secret@example.com", "it has a user name or password"},
        {"https://b%C3%BCcher.example", "its host has escapes (write a name past ASCII in its xn-- form)"},
        {"https://bücher.example", "its host has escapes (write a name past ASCII in its xn-- form)"},
        {"https://example.com:65536", "its port is out of range"},
        {"https://example.com:0", "its port is out of range"},
        {" https://example.com", "it is no URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const TrustSettings trust{.trustedOrigins = {"https://verifier.example", c.entry}};
        if (!c.why) {
            EXPECT_NO_THROW(TavrinVerifyApp::create(device.platform, {}, trust));
            continue;
        }
        try {
            TavrinVerifyApp::create(device.platform, {}, trust);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "TavrinVerifyApp::create: TrustSettings::trustedOrigins holds \"" + std::string(c.entry) +
                          "\", which is not an origin: " + c.why +
                          " (an origin is scheme://host[:port], e.g. https://verifier.example)");
        }
    }
    // A trailing "/" means nothing: the origin is served as written without it.
    auto app = TavrinVerifyApp::create(device.platform, {}, {.trustedOrigins = {"https://verifier.example/"}});
    host->events.clear();
    app->onPushReceived({{"payload", jsonText(test::plainPayload("https://verifier.example/flow", " ", "req-1"))}}, host,
                        std::nullopt);
    device.mainLoop->runUntilIdle();
    EXPECT_EQ(host->events, (std::vector<std::string>{"closed:TranscationCompleted", "error:WebSocketConnectionFailed"}))
        << "the flow of the declared origin reaches its realtime connect";
}

// A host that declares its verifiers' origins runs no flow of another: the
// session closes before anything connects.
TEST_F(TavrinVerifyAppTest, APayloadWhoseFlowLiesOutsideTheDeclaredOriginsIsRefused) {
    auto declaring = TavrinVerifyApp::create(device.platform, {}, {.trustedOrigins = {"https://verifier.example"}});
    const auto payload = [](const char* action) {
        return boost::json::object{{"id", "kx_auth"},
                                   {"isEncrypted", 0},
                                   {"data", {{"action", action}, {"socket", {{"url", " "}, {"requestId", "req-1"}}}}}};
    };
    struct Case {
        const char* action;
        std::vector<std::string> events;
    } cases[] = {
        {"https://evil.example/flow", {"closed:TranscationCompleted", "error:InvalidPayload"}},
        {"http://verifier.example/flow", {"closed:TranscationCompleted", "error:InvalidPayload"}},
        // Declared: it reaches the realtime connect (whose blank endpoint settles false).
        {"https://VERIFIER.example:443/flow", {"closed:TranscationCompleted", "error:WebSocketConnectionFailed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        host->events.clear();
        declaring->onPushReceived({{"payload", jsonText(payload(c.action))}}, host, std::nullopt);
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->events, c.events);
    }
    EXPECT_TRUE(log.contains("The flow's address is not of an origin this app trusts: https://evil.example"));
    EXPECT_TRUE(log.contains("The flow's address is not of an origin this app trusts: http://verifier.example"));
}

// Every web address is a page the session may load, whether it comes as the
// payload's "action" or back through a return link: a fragment and escapes
// included. What is no web page is refused on both roads.
TEST_F(TavrinVerifyAppTest, WebUrlsWithFragmentsAndEscapesLoadThroughTheBootstrapAndTheReturnLink) {
    device.urlOpener->registerScheme("uaepass");
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"https://verifier.example/app#/session/1", true},
        {"https://verifier.example/app?step=2#/session/1?tab=a&b=c", true},
        {"http://verifier.example/app#", true},
        {"https://verifier.example#top", true},
        {"https://verifier.example/caf%C3%A9/%E2%9C%93?q=%26%3D#part%20two", true},
        {"HTTPS://[::1]:8443/app#/x", true},
        {"https:///app#/session/1", false},
        {"file:///etc/passwd#x", false},
        {"javascript:alert(1)//#/session/1", false},
        {"ftp://verifier.example/app#x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The bootstrap: a web "action" reaches the realtime connect (whose
        // blank endpoint settles false); anything else is an invalid payload.
        host->events.clear();
        const boost::json::object payload = {
            {"id", "kx_auth"},
            {"isEncrypted", 0},
            {"data", {{"action", c.url}, {"socket", {{"url", " "}, {"requestId", "req-1"}}}}}};
        app->onPushReceived({{"payload", jsonText(payload)}}, host, std::nullopt);
        device.mainLoop->runUntilIdle();
        EXPECT_EQ(host->events, (std::vector<std::string>{"closed:TranscationCompleted",
                                                           c.web ? "error:WebSocketConnectionFailed"
                                                                 : "error:InvalidPayload"}));

        // The return link of the session's own hand-off: the open session
        // loads it, or logs it and loads nothing.
        host->events.clear();
        app->onPushReceived(quietPush(), host, std::nullopt);
        device.mainLoop->runUntilIdle();
        auto page = test::flowPage(device);
        const auto loadsBefore = page->loads().size();
        auto request = page->requestPolicy({handOffLink(c.url, "https://verifier.example/failed"), platform::FrameInfo{}});
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return request->decision.has_value(); }));
        app->onDeeplinkRequest(host, returnLink(c.url));
        if (c.web) {
            ASSERT_EQ(page->loads().size(), loadsBefore + 1);
            EXPECT_EQ(page->loads().back().url, c.url);
        } else {
            EXPECT_EQ(page->loads().size(), loadsBefore);
            EXPECT_TRUE(log.contains(std::string("Invalid URL: ") + c.url));
        }
        EXPECT_TRUE(host->events.empty());
        root->dismiss(false);
        device.mainLoop->runUntilIdle();
    }
}

}  // namespace
}  // namespace tavrin
