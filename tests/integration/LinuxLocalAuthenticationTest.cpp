// The device-owner prompt over polkit and fprintd, against stand-ins of both
// services on a private system bus (tests/peers/device-owner-standin.py),
// speaking their real D-Bus interfaces. Each outcome is also carried through
// the biometric gate, to the text the page gets.

#include "platform/linux/LinuxLocalAuthentication.hpp"

#include "service/BiometricController.hpp"
#include "service/BiometricService.hpp"
#include "unit/EncryptTestKeys.hpp"
#include "support/PrivateBus.hpp"
#include "support/TestSupport.hpp"

#include <tavrin/Dispatch.hpp>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

namespace tavrin::linux_ {
namespace {

using Policy = platform::LocalAuthentication::Policy;
namespace laerror = platform::laerror;
using namespace std::chrono_literals;

// start() inserts this path before the script's own arguments, so the scripted authority registers
// the action it describes; AnActionPolkitDoesNotKnowCannotBeEvaluated hands over another file,
// which leaves this action unknown.
const std::string kPolicyFile =
    std::string(TAVRIN_PEERS_DIR) + "/../../platform/linux/polkit/com.tavrin.verify.device-owner.policy";
// The message the agent is expected to show when the caller's text is refused (details "refuse");
// it is compared verbatim with the CheckAuthorization line the service process logs, so a change
// of wording on either side fails that case.
constexpr const char* kPolicyMessage =
    "An identity verification needs you to confirm that you are the owner of this device";
// Compared with the page text for laerror::kAppCancel once a prompt has been withdrawn by
// destroying its object.
constexpr const char* kCancelledByApp = "Authentication was cancelled by application";

// The account running the tests; FingerprintOutcomes expects the service to log "Claim <name>" for
// every row that reaches an evaluation.
std::string userName() { return getpwuid(getuid())->pw_name; }

/// The replies of one prompt, as they come.
struct Replies {
    // Guards every field below, because replies arrive on the authentication's reply queue while
    // the test thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // Every reply in arrival order, kept so tests can assert that exactly one came and which one
    // it was.
    std::vector<std::pair<bool, std::optional<std::int64_t>>> got;
    // Starts true and latches false as soon as any single reply runs off the queue given to
    // reply(), so one stray thread fails the check.
    bool onReplyQueue = true;

    // The returned callback captures this, so the Replies must outlive every call of it;
    // isCurrent() is checked at the moment each reply runs, not when the callback is made.
    platform::LocalAuthentication::Reply reply(std::shared_ptr<platform::Queue> queue) {
        return [this, queue](bool success, std::optional<std::int64_t> code) {
            std::lock_guard lock(mutex);
            onReplyQueue = onReplyQueue && queue->isCurrent();
            got.emplace_back(success, code);
            changed.notify_all();
        };
    }
    // Returns as soon as at least one reply is there, or false after 10 s without any; it never
    // waits for a second reply.
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return !got.empty(); });
    }
    // Takes the lock so a count read from the test thread cannot race a reply being appended.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

// Each test builds its own private system bus in a temporary folder and a fresh
// LinuxLocalAuthentication per start(), so cases in one loop share nothing but the fixture's bus
// and dispatch.
class LinuxLocalAuthenticationTest : public ::testing::Test {
protected:
    /// Starts the stand-ins with `arguments` and a prompt pointed at them.
    void start(std::vector<std::string> arguments, const std::string& policyFile = kPolicyFile) {
        // The policy file must come first among the script's arguments; the flags that choose each
        // service's behaviour follow it.
        arguments.insert(arguments.begin(), policyFile);
        // The process belongs to bus; standin only borrows it, and each call replaces the pointer
        // with the newly started process.
        standin = &bus.startService("device-owner-standin.py", arguments);
        // Made after the service is running, and each loop case resets it at the end, so every
        // case talks to a freshly started process.
        auth = std::make_shared<LinuxLocalAuthentication>(dispatch);
    }

    // Gives the first reply, or (false, none) when none came within the wait; a timeout or a reply
    // on the wrong queue is recorded as a test failure, not thrown.
    std::pair<bool, std::optional<std::int64_t>> evaluate(Policy policy, Replies& replies) {
        auto context = auth->makeContext();
        context->evaluatePolicy(policy, "To access the secure data", replies.reply(auth->replyQueue()));
        EXPECT_TRUE(replies.wait());
        // Held while reading got, since a late reply could still be appended from the reply queue.
        std::lock_guard lock(replies.mutex);
        EXPECT_TRUE(replies.onReplyQueue);
        return replies.got.empty() ? std::pair{false, std::optional<std::int64_t>{}} : replies.got.front();
    }

    // Also expects exactly one reply, counted right after the first arrived; a reply arriving
    // later is not seen here.
    std::pair<bool, std::optional<std::int64_t>> evaluate(Policy policy) {
        Replies replies;
        auto outcome = evaluate(policy, replies);
        // With a fresh Replies per call, this count covers only this evaluation.
        EXPECT_EQ(replies.count(), 1u);
        return outcome;
    }

    /// The gate's answer: one prompt through BiometricController.
    std::pair<bool, std::string> throughGate() {
        // A fresh Platform whose only part set here is the authentication under test, so the
        // gate's answer depends on that prompt alone.
        auto platform = std::make_shared<platform::Platform>();
        platform->localAuthentication = auth;
        auto controller = std::make_shared<BiometricController>(platform);
        std::promise<std::pair<bool, std::string>> answer;
        // Captures answer by reference; the wait below keeps it alive until the controller has
        // answered.
        controller->authenticationWithTouchID([&](bool success, const std::string& text) {
            answer.set_value({success, text});
        });
        auto future = answer.get_future();
        // Bounds the wait at 10 s so a gate that never answers shows as a failure here.
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    // Maps a code to the page text; a controller with a null platform is enough for that mapping.
    static std::string text(std::int64_t code) {
        return BiometricController(nullptr).evaluateAuthenticationPolicyMessageForLA(code);
    }

    // Members are built top to bottom and destroyed in reverse: the bus lives in dir, systemBus
    // points at that bus, and auth goes before the dispatch, bus and folder it relies on.
    test::TempDir dir;
    test::PrivateBus bus{dir.path()};
    test::SystemBusAddress systemBus{bus.address()};
    Dispatch dispatch{2};
    // Null until start() runs; tests that never call start() must not use it.
    test::PeerProcess* standin = nullptr;
    std::shared_ptr<LinuxLocalAuthentication> auth;
};

TEST_F(LinuxLocalAuthenticationTest, PolkitOutcomesReachThePageAsTheGateTexts) {
    struct Case {
        std::string polkit;
        std::string details;
        std::optional<std::int64_t> availability;  // set: the test fails with this code
        std::optional<std::int64_t> code;          // the evaluation's code; none: success
        std::string answer;
        std::string agentMessage;
    };
    // Worked row: "deny" with "allow" is available, evaluates to (false, kAuthenticationFailed),
    // and the gate answers (false, "The user failed to provide valid credentials"); "absent" fails
    // already at canEvaluatePolicy with kPasscodeNotSet, so no prompt is logged.
    const Case cases[] = {
        {"approve", "allow", {}, {}, "Registration Success", "To access the secure data"},
        // A caller polkit does not trust to word the message gets the action's own.
        {"approve", "refuse", {}, {}, "Registration Success", kPolicyMessage},
        {"deny",
         "allow",
         {},
         laerror::kAuthenticationFailed,
         "The user failed to provide valid credentials",
         "To access the secure data"},
        {"dismiss", "allow", {}, laerror::kUserCancel, "The user did cancel", "To access the secure data"},
        {"no-agent", "allow", {}, laerror::kNotInteractive, "Not interactive", "To access the secure data"},
        {"absent", "allow", laerror::kPasscodeNotSet, {}, "Passcode is not set on the device", ""},
    };
    // Each row starts its own service process and authentication and resets auth at its end, so no
    // outcome leaks into the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polkit + " " + c.details);
        start({"--polkit", c.polkit, "--details", c.details});
        auto context = auth->makeContext();
        // Checked before any prompt; a row with an availability code skips the direct evaluation
        // but still goes through the gate below.
        const auto availability = context->canEvaluatePolicy(Policy::deviceOwnerAuthentication);
        EXPECT_EQ(availability.canEvaluate, !c.availability);
        EXPECT_EQ(availability.errorCode, c.availability);
        if (!c.availability) {
            const auto [success, code] = evaluate(Policy::deviceOwnerAuthentication);
            EXPECT_EQ(success, !c.code);
            EXPECT_EQ(code, c.code);
            // The logged line proves the request was interactive and shows which message polkit
            // was asked to display: the caller's text, or kPolicyMessage when details refuse it.
            EXPECT_TRUE(
                standin->waitForLine("CheckAuthorization com.tavrin.verify.device-owner interactive=True "
                                     "message=" +
                                     c.agentMessage));
        }
        // The gate prompts a second time against the same service, which answers the same way;
        // success needs both availability and no error code, so "absent" and "deny" both give
        // false with their own texts.
        EXPECT_EQ(throughGate(), std::pair(!c.code && !c.availability, c.answer));
        auth.reset();
    }
}

// Registration and verification both prompt through polkit here (no fingerprint reader is
// configured), and each row expects the two to succeed or fail together.
TEST_F(LinuxLocalAuthenticationTest, TheBiometricBridgeActionsAnswerThePageThroughPolkit) {
    struct Case {
        std::string polkit;
        bool success;
        std::string message;
    };
    const Case cases[] = {
        {"approve", true, "Registration Success"},
        {"dismiss", false, "The user did cancel"},
        {"deny", false, "The user failed to provide valid credentials"},
    };
    // One key pair serves every row, since only the prompt outcome varies.
    const auto& keys = test::rsaKeyPair();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.polkit);
        start({"--polkit", c.polkit, "--details", "allow"});
        test::TempDir root;
        // A fresh simulated device in its own temporary root per row, so a registration from one
        // row cannot carry into the next.
        auto device = sim::makeDevice(root.path());
        // A copy of the device's platform with only the authentication swapped for the one talking
        // to the service process.
        auto platform = std::make_shared<platform::Platform>(*device.platform);
        platform->localAuthentication = auth;
        BiometricService service(platform);

        std::promise<RegisterBiometricModel> registered;
        service.registerBiometric(boost::json::object{{"publicKey", keys.publicKey}, {"credentialId", "cred-1"}},
                                  [&](const RegisterBiometricModel& model) { registered.set_value(model); });
        auto registration = registered.get_future();
        ASSERT_EQ(registration.wait_for(10s), std::future_status::ready);
        const auto answer = registration.get();
        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(answer.message, c.message);
        // No error codes counts as an empty list; both a dismissed and a denied prompt give
        // exactly {"bioAuthFailed"}.
        EXPECT_EQ(answer.errorCodes.value_or(std::vector<std::string>{}),
                  c.success ? std::vector<std::string>{} : std::vector<std::string>{"bioAuthFailed"});

        std::promise<VerifyBiometricModel> verified;
        service.verifyBiometric(boost::json::object{{"challenge", "cGFnZSBjaGFsbGVuZ2U="}},
                                [&](const VerifyBiometricModel& model) { verified.set_value(model); });
        auto verification = verified.get_future();
        ASSERT_EQ(verification.wait_for(10s), std::future_status::ready);
        const auto check = verification.get();
        EXPECT_EQ(check.success, c.success);
        EXPECT_EQ(check.message, c.message);
        // An encrypted challenge is only present when the owner confirmed.
        EXPECT_EQ(check.encryptedChallenge.has_value(), c.success);
        auth.reset();
    }
}

TEST_F(LinuxLocalAuthenticationTest, AnActionPolkitDoesNotKnowCannotBeEvaluated) {
    // An action with a different id, so the authority started from this file does not know
    // com.tavrin.verify.device-owner.
    std::ofstream(dir.path() / "other.policy")
        << "<policyconfig><action id=\"org.example.other\"><message>x</message>"
           "<defaults><allow_active>auth_self</allow_active></defaults></action></policyconfig>";
    start({"--polkit", "approve"}, (dir.path() / "other.policy").string());
    // Created before the check so the reason logged during canEvaluatePolicy is captured.
    test::LogCapture log;
    const auto availability = auth->makeContext()->canEvaluatePolicy(Policy::deviceOwnerAuthentication);
    EXPECT_FALSE(availability.canEvaluate);
    EXPECT_EQ(availability.errorCode, laerror::kPasscodeNotSet);
    bool said = false;
    // Any captured line will do; the loop only looks for the phrase.
    for (const auto& line : log.lines()) said = said || line.find("not registered") != std::string::npos;
    EXPECT_TRUE(said) << "the console says why";
}

TEST_F(LinuxLocalAuthenticationTest, FingerprintOutcomes) {
    struct Case {
        std::string fprint;
        std::optional<std::int64_t> availability;
        std::optional<std::int64_t> code;
        int verifyStarts;
        bool released;
    };
    // Worked rows: "retry-scan,retry-scan,match" keeps one verification running (one VerifyStart),
    // while "no-match,match" starts a second; three misses end with kAuthenticationFailed after
    // three starts, and a forged match adds none.
    const Case cases[] = {
        {"absent", laerror::kBiometryNotAvailable, {}, 0, false},
        {"no-device", laerror::kBiometryNotAvailable, {}, 0, false},
        {"unenrolled", laerror::kBiometryNotEnrolled, {}, 0, false},
        {"match", {}, {}, 1, true},
        {"retry-scan,retry-scan,match", {}, {}, 1, true},
        {"no-match,match", {}, {}, 2, true},
        {"no-match,no-match,no-match", {}, laerror::kAuthenticationFailed, 3, true},
        // A match another peer claims to have seen counts for nothing.
        {"forged-match,no-match,no-match,no-match", {}, laerror::kAuthenticationFailed, 3, true},
        {"disconnected", {}, laerror::kSystemCancel, 1, false},
        {"unknown-error", {}, laerror::kSystemCancel, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fprint);
        start({"--fprint", c.fprint});
        const auto availability =
            auth->makeContext()->canEvaluatePolicy(Policy::deviceOwnerAuthenticationWithBiometrics);
        EXPECT_EQ(availability.canEvaluate, !c.availability);
        EXPECT_EQ(availability.errorCode, c.availability);
        // For codes found unavailable, the policy-failure text and the evaluation text are
        // expected to agree.
        if (c.availability) {
            EXPECT_EQ(text(*c.availability),
                      BiometricController(nullptr).evaluatePolicyFailErrorMessageForLA(*c.availability));
            auth.reset();
            continue;
        }
        const auto [success, code] = evaluate(Policy::deviceOwnerAuthenticationWithBiometrics);
        EXPECT_EQ(success, !c.code);
        EXPECT_EQ(code, c.code);
        // The stand-in's lines come through a pipe after its replies: wait for
        // the last of what is counted below, the release where one ends the
        // row, or else each verification's start.
        if (c.released)
            EXPECT_TRUE(standin->waitForLine("Release"));
        else
            EXPECT_TRUE(standin->waitForLines("VerifyStart any", static_cast<std::size_t>(c.verifyStarts)));
        auth.reset();  // flushes what was sent
        // Read after the reset, so lines written during the withdrawal are included.
        const auto lines = standin->lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "VerifyStart any"), c.verifyStarts);
        // Every row that got this far claimed the reader for the current user, whatever the
        // outcome.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Claim " + userName()), lines.end());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Release"), c.released ? 1 : 0);
        // Every verification that was started and not ended by a lost reader is stopped.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "VerifyStop"),
                  c.fprint == "disconnected" ? 0 : c.verifyStarts);
    }
}

TEST_F(LinuxLocalAuthenticationTest, FingersThatDoNotMatchTooOftenLockBiometricsOutUntilTheOwnerProvesThemselves) {
    // The script queues five misses and then a match; the same service also approves the polkit
    // prompt used by the gate below.
    start({"--polkit", "approve", "--fprint", "no-match,no-match,no-match,no-match,no-match,match"});
    // The first evaluation ends on misses with an ordinary authentication failure.
    EXPECT_EQ(evaluate(Policy::deviceOwnerAuthenticationWithBiometrics),
              std::pair(false, std::optional(laerror::kAuthenticationFailed)));
    // The next evaluation reports lockout instead, and availability below says the same.
    EXPECT_EQ(evaluate(Policy::deviceOwnerAuthenticationWithBiometrics),
              std::pair(false, std::optional(laerror::kBiometryLockout)));
    EXPECT_EQ(text(laerror::kBiometryLockout),
              "Authentication could not continue because the user has been locked out of biometric authentication, "
              "due to failing authentication too many times.");
    auto availability = auth->makeContext()->canEvaluatePolicy(Policy::deviceOwnerAuthenticationWithBiometrics);
    EXPECT_FALSE(availability.canEvaluate);
    EXPECT_EQ(availability.errorCode, laerror::kBiometryLockout);

    // The password through polkit lifts the lockout.
    EXPECT_EQ(throughGate(), std::pair(true, std::string("Registration Success")));
    // A new context is asked again, showing that the lockout lasts beyond the context that hit it.
    availability = auth->makeContext()->canEvaluatePolicy(Policy::deviceOwnerAuthenticationWithBiometrics);
    EXPECT_TRUE(availability.canEvaluate);
    EXPECT_EQ(evaluate(Policy::deviceOwnerAuthenticationWithBiometrics),
              std::pair(true, std::optional<std::int64_t>{}));
}

TEST_F(LinuxLocalAuthenticationTest, APromptOpenWhenTheObjectGoesIsWithdrawnAndAnswersOnce) {
    struct Case {
        Policy policy;
        std::vector<std::string> arguments;
        std::string waitFor;
        std::vector<std::string> withdrawal;
    };
    // In "hang" mode neither service ever answers, so the only possible reply is the one caused by
    // destroying the object.
    const Case cases[] = {
        {Policy::deviceOwnerAuthentication, {"--polkit", "hang"}, "CheckAuthorization", {"CancelCheckAuthorization"}},
        {Policy::deviceOwnerAuthenticationWithBiometrics,
         {"--fprint", "hang"},
         "VerifyStart any",
         {"VerifyStop", "Release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitFor);
        start(c.arguments);
        Replies replies;
        auth->makeContext()->evaluatePolicy(c.policy, "To access the secure data", replies.reply(auth->replyQueue()));
        // Waits until the service has really received the request, so the reset below withdraws a
        // running prompt rather than one not yet sent.
        ASSERT_TRUE(standin->waitForLine(c.waitFor));
        EXPECT_EQ(replies.count(), 0u);
        // Dropping the last owner is what withdraws the prompt and triggers the single kAppCancel
        // reply.
        auth.reset();
        ASSERT_TRUE(replies.wait());
        // Polkit withdrawal is a CancelCheckAuthorization call; the fingerprint withdrawal stops
        // the verification and then releases the reader.
        for (const auto& line : c.withdrawal) EXPECT_TRUE(standin->waitForLine(line));
        std::this_thread::sleep_for(100ms);  // room for a second answer, which must not come
        std::lock_guard lock(replies.mutex);
        ASSERT_EQ(replies.got.size(), 1u);
        EXPECT_EQ(replies.got.front(), std::pair(false, std::optional(laerror::kAppCancel)));
        EXPECT_TRUE(replies.onReplyQueue);
        EXPECT_EQ(text(laerror::kAppCancel), kCancelledByApp);
    }
}

TEST_F(LinuxLocalAuthenticationTest, ServicesThatGoAwayMidPromptEndItOnce) {
    // The same check once per service, each with its own hanging process.
    for (const auto policy : {Policy::deviceOwnerAuthentication, Policy::deviceOwnerAuthenticationWithBiometrics}) {
        const bool biometrics = policy == Policy::deviceOwnerAuthenticationWithBiometrics;
        SCOPED_TRACE(biometrics ? "fprintd" : "polkit");
        start({biometrics ? "--fprint" : "--polkit", "hang"});
        Replies replies;
        auth->makeContext()->evaluatePolicy(policy, "To access the secure data", replies.reply(auth->replyQueue()));
        // Once the verification runs (VerifyStart answered) or the agent asks.
        ASSERT_TRUE(standin->waitForLine(biometrics ? "waiting for a finger" : "interactive=True"));
        // Killing the process mid-prompt makes the service vanish from the bus while the prompt
        // waits on it.
        standin->kill();
        ASSERT_TRUE(replies.wait());
        // Reset after the first reply, so a second reply caused by the withdrawal would also be
        // counted below.
        auth.reset();
        std::lock_guard lock(replies.mutex);
        ASSERT_EQ(replies.got.size(), 1u);
        // A service lost mid-prompt reads as a system cancel, not as an app cancel.
        EXPECT_EQ(replies.got.front(), std::pair(false, std::optional(laerror::kSystemCancel)));
    }
}

TEST_F(LinuxLocalAuthenticationTest, WithoutAnyBusTheContextSaysWhatIsMissing) {
    // Points the system bus address at a socket path that nothing serves, and no service is
    // started in this test.
    test::SystemBusAddress nowhere("unix:path=" + (dir.path() / "no-bus").string());
    auth = std::make_shared<LinuxLocalAuthentication>(dispatch);
    auto context = auth->makeContext();
    // No bus gives the same codes as no service: kPasscodeNotSet for the password prompt and
    // kBiometryNotAvailable for fingerprints.
    EXPECT_EQ(context->canEvaluatePolicy(Policy::deviceOwnerAuthentication).errorCode, laerror::kPasscodeNotSet);
    EXPECT_EQ(context->canEvaluatePolicy(Policy::deviceOwnerAuthenticationWithBiometrics).errorCode,
              laerror::kBiometryNotAvailable);
    EXPECT_TRUE(LinuxLocalAuthentication::unavailableReason().has_value());
}

TEST_F(LinuxLocalAuthenticationTest, AnAuthorityOnTheBusIsFoundByThePlatform) {
    start({"--polkit", "approve"});
    // Needs no prompt: the static check only looks for the authority on the bus.
    EXPECT_EQ(LinuxLocalAuthentication::unavailableReason(), std::nullopt);
}

// The real authority, where the machine has Debian's polkitd. It drops to a
// user of its own, so its bus lets every user in. Without the SDK's policy
// file in the machine's actions folder, polkit takes the question and answers
// that it does not know the action.
TEST(LinuxLocalAuthenticationRealPolkit, TheRealAuthorityAnswersAndRefusesAnActionItDoesNotKnow) {
    // The daemon's Debian install path; elsewhere the test is skipped through TAVRIN_REQUIRE_PEER.
    const std::filesystem::path polkitd = "/usr/lib/polkit-1/polkitd";
    TAVRIN_REQUIRE_PEER(std::filesystem::exists(polkitd) ? std::nullopt
                                                          : std::optional<std::string>("no polkitd on this machine"));
    if (std::filesystem::exists("/usr/share/polkit-1/actions/com.tavrin.verify.device-owner.policy"))
        GTEST_SKIP() << "the SDK's action is installed on this machine";
    test::TempDir dir;
    test::PrivateBus bus(dir.path(), test::PrivateBus::Users::any);
    test::SystemBusAddress systemBus(bus.address());
    // The process counts as started once it prints "Entering main event loop"; it gets the private
    // bus through its environment.
    test::PeerProcess daemon(test::PeerProcess::Program{{polkitd.string()}, "Entering main event loop"},
                             {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    // It takes its name once its main loop runs.
    auto missing = LinuxLocalAuthentication::unavailableReason();
    // Polls up to 100 times 50 ms, about 5 s, for the daemon to take its bus name.
    for (int i = 0; i < 100 && missing; ++i) {
        std::this_thread::sleep_for(50ms);
        missing = LinuxLocalAuthentication::unavailableReason();
    }
    EXPECT_EQ(missing, std::nullopt);

    Dispatch dispatch{1};
    auto auth = std::make_shared<LinuxLocalAuthentication>(dispatch);
    test::LogCapture log;
    const auto availability = auth->makeContext()->canEvaluatePolicy(Policy::deviceOwnerAuthentication);
    EXPECT_FALSE(availability.canEvaluate);
    EXPECT_EQ(availability.errorCode, laerror::kPasscodeNotSet);
    // The exact logged reason for a real authority refusing an unknown action.
    EXPECT_TRUE(log.contains("No polkit authority for the device-owner prompt: Action com.tavrin.verify.device-owner "
                             "is not registered"));

    // Asked all the same, the check fails as a failure of the system, once.
    Replies replies;
    auth->makeContext()->evaluatePolicy(Policy::deviceOwnerAuthentication, "To access the secure data",
                                        replies.reply(auth->replyQueue()));
    ASSERT_TRUE(replies.wait());
    auth.reset();
    std::lock_guard lock(replies.mutex);
    // The whole list is compared, so this checks both that exactly one reply came and that it is a
    // system cancel.
    EXPECT_EQ(replies.got, (std::vector<std::pair<bool, std::optional<std::int64_t>>>{{false, laerror::kSystemCancel}}));
}

}  // namespace
}  // namespace tavrin::linux_
