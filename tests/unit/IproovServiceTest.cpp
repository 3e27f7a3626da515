// Face verification through the simulated vendor: launch, each outcome's
// answer, statuses without an answer, the one-answer rule, the delayed
// cancel on the virtual clock, where the vendor's screen goes, and orderly
// answers for page input that cannot start a session.

#include "service/IproovService.hpp"

#include "core/Json.hpp"
#include "helper/DeviceInfoService.hpp"
#include "platform/sim/SimFaceVerification.hpp"
#include "platform/sim/SimScreens.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Log.hpp>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tavrin {
namespace {

// The vendor holds the service weakly: one that no shared_ptr owns could
// never show the vendor's screen, so there is no way to make one.
static_assert(!std::is_constructible_v<IproovService, std::shared_ptr<const platform::Platform>>);
// Together with the line above, this leaves IproovService::create, which hands back a shared_ptr,
// as the way to obtain a service.
static_assert(!std::is_default_constructible_v<IproovService>);

using namespace std::chrono_literals;
using platform::FaceVerificationSdk;
using platform::Scene;
using Titles = std::vector<std::string>;

constexpr const char* kUrl = "wss://eu.rp.secure.iproov.me/ws";
// The token holds '/', '+', '=' and a space, so the launch check shows it reaches the vendor byte
// for byte.
constexpr const char* kToken = "a1b2/c3+d4= token";

// screens and vendor are the simulated device's own objects, so tests drive the same instances the
// service reaches through device.platform.
class IproovServiceTest : public test::SimDeviceTest {
protected:
    IproovServiceTest()
        : screens(device.screens), vendor(device.faceVerification),
          service(IproovService::create(device.platform)) {}
    // Advancing 10 s covers the delay after which each outcome's cancel runs, so no cancel is left
    // pending when the fixture ends.
    ~IproovServiceTest() override {
        // Run the pending vendor cancels, as the app's main loop would, and
        // end sessions that never reported an outcome: until then a request's
        // session and its callback hold each other.
        device.mainLoop->advance(10s);
        vendor->tearDown();
    }

    // onMainQueue records whether the completion ran on the main loop; each test expects true for
    // every answer.
    struct Answer {
        IproovRequestModel record;
        bool onMainQueue = false;
    };

    // Every completion is appended to answers, which persists across calls until a test clears it.
    void ask(const boost::json::value& data) {
        service->iproov(data, [this](const IproovRequestModel& r) {
            answers.push_back({r, device.mainLoop->isCurrent()});
        });
    }
    // With the defaults, this is a request that starts a session: the wss URL and the token above.
    static boost::json::value request(const std::string& url = kUrl, const std::string& token = kToken) {
        return boost::json::object{{"streamingUrl", url}, {"token", token}};
    }
    /// Runs the main loop until the vendor has handed over `statuses` statuses
    /// and what they queued on the main queue has run.
    void runUntilDelivered(std::size_t statuses) {
        // runUntil returning false means the vendor never reached the count, which fails the test.
        // runUntilIdle then runs what those statuses posted, so answers and log lines are in
        // place.
        ASSERT_TRUE(device.mainLoop->runUntil([&] { return vendor->deliveredCount() >= statuses; }));
        device.mainLoop->runUntilIdle();
    }
    // The expected device JSON comes from the same platform through DeviceInfoService, for
    // embedding in expected answer text.
    std::string deviceJson() { return *DeviceInfoService(device.platform).getDeviceInfo().jsonString(); }

    std::shared_ptr<sim::SimScreens> screens;
    std::shared_ptr<sim::SimFaceVerification> vendor;
    std::shared_ptr<IproovService> service;
    std::vector<Answer> answers;
};

// Right after ask there is neither a launch nor an answer. After the loop runs, there is exactly
// one launch with the URL and token unchanged, the service itself is the presentation delegate,
// and statuses arrive off the main queue.
TEST_F(IproovServiceTest, LaunchesOneSessionOnALaterMainTurnWithTheExactToken) {
    screens->setUpSingleWindowApp();
    ask(request());
    EXPECT_TRUE(vendor->launches().empty()) << "the launch is a later main-queue task";
    EXPECT_TRUE(answers.empty());
    runUntilDelivered(4);

    const auto launches = vendor->launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].streamingUrl, kUrl);
    EXPECT_EQ(launches[0].token, kToken);
    EXPECT_EQ(launches[0].options.presentationDelegate.lock().get(),
              static_cast<FaceVerificationSdk::PresentationDelegate*>(service.get()));
    EXPECT_TRUE(vendor->callbacksOffMainQueue()) << "statuses come on the vendor's own context";
}

TEST_F(IproovServiceTest, EachOutcomeAnswersOnceOnTheMainQueue) {
    struct Case {
        const char* name;
        FaceVerificationSdk::Status outcome;
        bool success;
        std::string message;
        std::string error;
        std::string consoleLine;  // empty: the outcome prints nothing
    };
    // Success answers "Iproov Successful" with an empty error. Failure puts its reason in error
    // and logs its description. Cancel answers a fixed retry text whatever the reason. A vendor
    // error prefixes "Face verification failed: " to its description, or uses the bare phrase when
    // the description is empty, and logs nothing.
    const Case cases[] = {
        {"success", FaceVerificationSdk::Success{"SuccessResult(frame: nil)"}, true, "Iproov Successful", "",
         "result -> SuccessResult(frame: nil)"},
        {"failure", FaceVerificationSdk::Failure{"ambiguous_outcome", "FailureResult(reason: ambiguous_outcome)"},
         false, "", "ambiguous_outcome", "FailureResult(reason: ambiguous_outcome)"},
        {"canceled", FaceVerificationSdk::Canceled{"user"}, false, "",
         "Unable to complete request. Please try again!", "result -> user"},
        {"error", FaceVerificationSdk::VendorError{"network: the connection was lost"}, false, "",
         "Face verification failed: network: the connection was lost", ""},
        {"error without description", FaceVerificationSdk::VendorError{""}, false, "", "Face verification failed",
         ""},
    };
    screens->setUpSingleWindowApp();
    // The fixture's vendor keeps counting deliveries across rows, so each row waits for one more
    // status than the row before.
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        answers.clear();
        test::LogCapture console;
        // The script is set before ask so the new session's first status is this row's outcome.
        vendor->setScript({c.outcome});
        ask(request());
        runUntilDelivered(++delivered);

        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_TRUE(answers[0].onMainQueue) << c.name;
        const auto& r = answers[0].record;
        EXPECT_EQ(r.success, c.success) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(console.lines(), c.consoleLine.empty() ? Titles{} : Titles{c.consoleLine}) << c.name;
    }
}

TEST_F(IproovServiceTest, SuccessAnswerHasItsKeysInOrder) {
    screens->setUpSingleWindowApp();
    vendor->setScript({FaceVerificationSdk::Success{"ok"}});
    ask(request());
    runUntilDelivered(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(*answers[0].record.jsonString(),
              R"({"success":true,"message":"Iproov Successful","device":)" + deviceJson() + R"(,"error":""})");
}

// Connecting logs "connecting", Connected logs "connect", and Processing logs its progress then
// its message, so 1 prints as "1.0". Other logs nothing. None of these answers the page; only the
// later Success does.
TEST_F(IproovServiceTest, ProgressStatusesOnlyPrintTheirLines) {
    screens->setUpSingleWindowApp();
    test::LogCapture console;
    vendor->setScript({FaceVerificationSdk::Connecting{}, FaceVerificationSdk::Connected{},
                       FaceVerificationSdk::Processing{0.25, "Scanning"}, FaceVerificationSdk::Processing{1, "Done"},
                       FaceVerificationSdk::Other{"a status of a newer release"}});
    ask(request());
    runUntilDelivered(5);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(console.lines(), (Titles{"connecting", "connect", "0.25 Scanning", "1.0 Done"}));

    // send pushes a status into the running session outside the script.
    vendor->send(FaceVerificationSdk::Success{"ok"});
    runUntilDelivered(6);
    EXPECT_EQ(answers.size(), 1u);
}

// Timeline: the success at t answers; the failure at t+4 s answers nothing. Cancels fall at t+10 s
// and t+14 s. The 6 s − 1 ms and 1 ms steps pin the first cancel exactly at the 10 s mark.
TEST_F(IproovServiceTest, OnlyTheFirstOutcomeAnswersAndEachOutcomeCancelsTenSecondsLater) {
    screens->setUpSingleWindowApp();
    vendor->setScript({FaceVerificationSdk::Success{"ok"}});
    ask(request());
    runUntilDelivered(1);
    device.mainLoop->advance(4s);
    vendor->send(FaceVerificationSdk::Failure{"too_much_movement", "FailureResult"});
    runUntilDelivered(2);

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].record.success) << "a second outcome sends the page nothing";

    device.mainLoop->advance(6s - 1ms);
    EXPECT_TRUE(vendor->cancelsOnMainQueue().empty()) << "not before 10 s";
    device.mainLoop->advance(1ms);
    EXPECT_EQ(vendor->cancelsOnMainQueue(), std::vector<bool>{true}) << "10 s after the success, on the main queue";
    device.mainLoop->advance(4s);
    EXPECT_EQ(vendor->cancelsOnMainQueue(), (std::vector<bool>{true, true})) << "10 s after the second outcome";
    EXPECT_EQ(answers.size(), 1u);
}

// The first session stays open with only Connecting, while the second gets its own launch and
// Canceled answer. After 10 s only one cancel exists, because the first session never reached an
// outcome.
TEST_F(IproovServiceTest, TwoRequestsEachGetTheirOwnSessionAndAnswer) {
    screens->setUpSingleWindowApp();
    vendor->setScript({FaceVerificationSdk::Connecting{}});
    ask(request(kUrl, "first"));
    runUntilDelivered(1);
    vendor->setScript({FaceVerificationSdk::Canceled{"user"}});
    ask(request("https://eu.rp.secure.iproov.me", "second"));
    runUntilDelivered(2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].record.success);
    ASSERT_EQ(vendor->launches().size(), 2u);
    EXPECT_EQ(vendor->launches()[1].streamingUrl, "https://eu.rp.secure.iproov.me");
    EXPECT_EQ(vendor->launches()[1].token, "second");
    device.mainLoop->advance(10s);
    EXPECT_EQ(vendor->cancelsOnMainQueue().size(), 1u) << "the first session has no outcome yet";
}

// The vendor's screen is not presented directly. It becomes the only child of a container screen
// with overFullScreen style and a clear background, and its view fills the container at the
// simulated 390×844 size. The container is presented, animated, on the topmost presented screen
// ("session" above root). The vendor's dismissal removes the container and leaves "session"
// visible.
TEST_F(IproovServiceTest, VendorScreenGoesInAClearFullScreenContainerOnTheTopmostScreen) {
    auto root = screens->setUpSingleWindowApp("root");
    auto session = screens->makeScreen(nullptr);
    session->setTitle("session");
    root->present(session, false, {});

    vendor->setScript({FaceVerificationSdk::Connecting{}});
    ask(request());
    runUntilDelivered(1);

    auto container = session->presentedScreen();
    ASSERT_NE(container, nullptr) << "presented on the topmost presented screen";
    auto vendorScreen = vendor->lastVendorScreen();
    EXPECT_EQ(container->modalPresentationStyle(), platform::ModalPresentationStyle::overFullScreen);
    EXPECT_EQ(container->view()->backgroundColor(), platform::Color::clear());
    EXPECT_EQ(container->childScreens(), std::vector<std::shared_ptr<platform::Screen>>{vendorScreen});
    EXPECT_EQ(vendorScreen->view()->superview(), container->view());
    EXPECT_EQ(vendorScreen->view()->frame(), (platform::Rect{{0, 0}, {390, 844}}));
    EXPECT_TRUE(std::dynamic_pointer_cast<sim::SimScreen>(vendorScreen)->completedMoveToParent());
    EXPECT_TRUE(session->isVisible()) << "the screen below stays in place";
    // The journal entry names the style, the container's empty title, the presenter's title and
    // the animation.
    EXPECT_EQ(screens->journal().back(), "present overFullScreen '' on 'session' animated");
    EXPECT_EQ(vendor->presentCompletions(), 1u) << "the vendor's completion is passed on";

    vendor->send(FaceVerificationSdk::Success{"ok"});
    runUntilDelivered(2);
    EXPECT_EQ(session->presentedScreen(), nullptr) << "the vendor's dismissal removes the container";
    EXPECT_TRUE(session->isVisible());
    EXPECT_EQ(vendor->dismissCompletions(), 1u);
}

// Only the first window scene in foregroundActive state is considered, and its key window's root
// presents. The row with two active scenes and a key window only in the second expects no
// presenter. Scenes without windows are skipped. With no presenter, the completion never runs.
TEST_F(IproovServiceTest, PresenterIsTheFirstForegroundActiveWindowScenesKeyWindow) {
    using State = Scene::ActivationState;
    struct Case {
        const char* name;
        std::vector<State> windowScenes;  // each with one window, root titled "s<i>"
        bool plainSceneFirst;
        int keyWindowOf;        // index, or -1 for no key window
        std::string expected;   // title of the presenter, or "" for none
    };
    const Case cases[] = {
        {"the active scene's key window", {State::background, State::foregroundActive}, false, 1, "s1"},
        {"a scene without windows is skipped", {State::foregroundActive}, true, 0, "s0"},
        {"inactive scenes are skipped", {State::foregroundInactive, State::foregroundActive}, false, 1, "s1"},
        {"the key window in another scene does not count", {State::foregroundActive, State::foregroundActive},
         false, 1, ""},
        {"no foreground-active scene", {State::background, State::unattached}, false, 0, ""},
        {"no key window", {State::foregroundActive}, false, -1, ""},
    };
    for (const auto& c : cases) {
        // Each row builds its own app of scenes and windows, so rows share no windows or key
        // state.
        auto app = std::make_shared<sim::SimScreens>(device.mainLoop);
        if (c.plainSceneFirst) app->addPlainScene(State::foregroundActive);
        std::vector<std::shared_ptr<platform::Screen>> roots;
        for (std::size_t i = 0; i < c.windowScenes.size(); ++i) {
            auto window = app->addWindow(app->addWindowScene(c.windowScenes[i]));
            auto root = app->makeScreen(nullptr);
            root->setTitle("s" + std::to_string(i));
            window->setRootScreen(root);
            if (static_cast<int>(i) == c.keyWindowOf) window->makeKey();
            roots.push_back(root);
        }
        // A copy of the device's Platform carries this row's screens, leaving device.platform
        // untouched for the fixture.
        auto platform = std::make_shared<platform::Platform>(*device.platform);
        platform->screens = app;
        auto service = IproovService::create(platform);
        auto vendorScreen = app->makeScreen(nullptr);
        bool completed = false;
        service->present(vendorScreen, [&] { completed = true; });
        device.mainLoop->runUntilIdle();

        std::string presenter;
        for (const auto& root : roots)
            if (root->presentedScreen()) presenter = root->title();
        EXPECT_EQ(presenter, c.expected) << c.name;
        EXPECT_EQ(completed, !c.expected.empty()) << c.name << ": no presenter, no completion";
    }
}

// Dismissing a screen that sits in no container never calls the completion and leaves root's
// existing presentation in place.
TEST_F(IproovServiceTest, DismissWithoutAContainerDoesNothing) {
    auto root = screens->setUpSingleWindowApp();
    auto loose = screens->makeScreen(nullptr);
    auto other = screens->makeScreen(nullptr);
    root->present(other, false, {});
    bool completed = false;
    service->dismiss(loose, [&] { completed = true; });
    device.mainLoop->runUntilIdle();
    EXPECT_FALSE(completed);
    EXPECT_EQ(root->presentedScreen(), other);
}

TEST_F(IproovServiceTest, InputThatCannotStartASessionGetsTheFailureFormAndNoLaunch) {
    struct Case {
        const char* json;
        std::string error;
    };
    const std::string notObject = "Invalid request: expected an object with \"streamingUrl\" and \"token\"";
    const std::string badUrl = "Missing or invalid \"streamingUrl\": expected a text";
    const std::string badToken = "Missing or invalid \"token\": expected a text";
    const std::string notUrl = "Invalid \"streamingUrl\": not a URL";
    const std::string notSecure = "Invalid \"streamingUrl\": only https and wss URLs are allowed";
    const Case cases[] = {
        {R"(42)", notObject},
        {R"("wss://eu.rp.secure.iproov.me/ws")", notObject},
        {R"([{"streamingUrl":"wss://h/ws","token":"t"}])", notObject},
        {R"(null)", notObject},
        {R"({})", badUrl},
        {R"({"token":"t"})", badUrl},
        {R"({"streamingUrl":null,"token":"t"})", badUrl},
        {R"({"streamingUrl":5,"token":"t"})", badUrl},
        {R"({"streamingUrl":"wss://h/ws"})", badToken},
        {R"({"streamingUrl":"wss://h/ws","token":7})", badToken},
        {R"({"streamingUrl":"wss://h/ws","token":{"t":1}})", badToken},
        {R"({"streamingUrl":"","token":"t"})", notUrl},
        {R"({"streamingUrl":"not a url","token":"t"})", notUrl},
        {R"({"streamingUrl":"/ws/relative","token":"t"})", notUrl},
        {R"({"streamingUrl":"mailto:someone","token":"t"})", notUrl},
        {R"({"streamingUrl":"wss://","token":"t"})", notUrl},
        {R"({"streamingUrl":"ws://eu.rp.secure.iproov.me/ws","token":"t"})", notSecure},
        {R"({"streamingUrl":"http://eu.rp.secure.iproov.me","token":"t"})", notSecure},
        {R"({"streamingUrl":"ftp://eu.rp.secure.iproov.me","token":"t"})", notSecure},
    };
    screens->setUpSingleWindowApp();
    for (const auto& c : cases) {
        answers.clear();
        ask(boost::json::parse(c.json));
        // Even input rejected up front is answered asynchronously; the answer appears only after
        // the main loop runs.
        EXPECT_TRUE(answers.empty()) << c.json << ": the completion still runs later";
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(answers.size(), 1u) << c.json;
        EXPECT_TRUE(answers[0].onMainQueue);
        // The failure form: success false, an empty message, the device record, and the error text
        // JSON-escaped through jsonText.
        EXPECT_EQ(*answers[0].record.jsonString(),
                  R"({"success":false,"message":"","device":)" + deviceJson() + R"(,"error":)" +
                      jsonText(boost::json::string(c.error)) + "}")
            << c.json;
    }
    // No row, valid-looking or not, may reach the vendor.
    EXPECT_TRUE(vendor->launches().empty());
}

// With no vendor on the platform, create still succeeds, and a request gets one failure answer
// with a fixed error.
TEST_F(IproovServiceTest, APlatformWithoutTheVendorAnswersWithTheFailureForm) {
    device.platform->faceVerification = nullptr;
    auto bare = IproovService::create(device.platform);
    std::vector<IproovRequestModel> got;
    bare->iproov(request(), [&](const IproovRequestModel& r) { got.push_back(r); });
    device.mainLoop->runUntilIdle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].success);
    EXPECT_EQ(got[0].error, "Face verification is not available on this device");
}

// A throwing launch is caught and answered once. The error is "Face verification could not start",
// with ": what()" appended for a standard exception only.
TEST_F(IproovServiceTest, AVendorLaunchThatThrowsStillAnswersOnce) {
    // A vendor that fails to start by throwing, with a standard exception or
    // anything else.
    struct ThrowingVendor : FaceVerificationSdk {
        bool standard = true;
        std::shared_ptr<Session> launch(const std::string&, const std::string&, Options, StatusCallback) override {
            if (standard) throw std::runtime_error("camera unavailable");
            throw 42;
        }
    };
    struct Case {
        bool standard;
        std::string error;
    };
    const Case cases[] = {
        {true, "Face verification could not start: camera unavailable"},
        {false, "Face verification could not start"},
    };
    for (const auto& c : cases) {
        auto throwing = std::make_shared<ThrowingVendor>();
        throwing->standard = c.standard;
        // The throwing vendor is installed before create, so the new service picks it up from the
        // platform.
        device.platform->faceVerification = throwing;
        auto withThrowingVendor = IproovService::create(device.platform);
        std::vector<IproovRequestModel> got;
        withThrowingVendor->iproov(request(), [&](const IproovRequestModel& r) { got.push_back(r); });
        device.mainLoop->runUntilIdle();
        ASSERT_EQ(got.size(), 1u) << c.error;
        EXPECT_FALSE(got[0].success);
        EXPECT_EQ(got[0].message, "");
        EXPECT_EQ(got[0].error, c.error);
    }
}

// The service is dropped after ask but before the main loop runs. The request still launches,
// answers and is cancelled 10 s later, but the vendor's screen is never shown because the weakly
// held delegate is gone.
TEST_F(IproovServiceTest, ARequestOutlivesItsService) {
    auto root = screens->setUpSingleWindowApp();
    vendor->setScript({FaceVerificationSdk::Connecting{}, FaceVerificationSdk::Success{"ok"}});
    ask(request());
    service.reset();  // the session screen went away before the launch
    runUntilDelivered(2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].record.success);
    EXPECT_EQ(root->presentedScreen(), nullptr) << "no delegate left to show the vendor's screen";
    device.mainLoop->advance(10s);
    EXPECT_EQ(vendor->cancelsOnMainQueue().size(), 1u);
}

// fromString followed by jsonString reproduces the text byte for byte, in key order success,
// message, device, error. Dropping any one of those four keys makes fromJson throw Error.
TEST(IproovRequestModel, EveryKeyIsRequired) {
    const std::string full =
        R"({"success":false,"message":"","device":{"model":"m","isPhysicalDevice":true,"osVersion":"o","id":"i",)"
        R"("platform":"ios"},"error":"e"})";
    EXPECT_EQ(*IproovRequestModel::fromString(full).jsonString(), full);
    for (const char* key : {"success", "message", "device", "error"}) {
        auto value = boost::json::parse(full).as_object();
        value.erase(key);
        EXPECT_THROW(IproovRequestModel::fromJson(value), Error) << key;
    }
}

}  // namespace
}  // namespace tavrin
