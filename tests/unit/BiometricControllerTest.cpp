/*
 * Tests BiometricController's two tables from error code to text, and its
 * authenticationWithTouchID against the simulated local authentication. The fixture's prompt()
 * calls the controller on the main queue with replies held. That way each answer can be classed as
 * given before or after the call returned, and by the queue it ran on. The cases check one answer
 * per call, the log lines, the fixed prompt texts, a fresh context per call, an answer after the
 * controller is released, and a platform with no local authentication.
 */
#include "BiometricTestSupport.hpp"

#include "service/BiometricController.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace tavrin {
namespace {

using sim::SimLocalAuthentication;
using Policy = platform::LocalAuthentication::Policy;
using Outcome = std::pair<bool, std::string>;

// kNoCode is what both tables give for any code they do not know.
constexpr const char* kNoCode = "Did not find error code on LAError object";
constexpr const char* kNotAvailable =
    "Authentication could not start because the device does not support biometric authentication.";
constexpr const char* kLockout =
    "Authentication could not continue because the user has been locked out of biometric authentication, due to "
    "failing authentication too many times.";
constexpr const char* kNotEnrolled =
    "Authentication could not start because the user has not enrolled in biometric authentication.";

TEST(BiometricControllerTables, TextForEveryCode) {
    struct Case {
        std::int64_t code;
        std::string prompt;      // evaluateAuthenticationPolicyMessageForLA
        std::string policyFail;  // evaluatePolicyFailErrorMessageForLA
    };
    // The prompt table knows -1 to -10 and -1004, and the policy-failure table knows only -6, -7
    // and -8; every other code, including positive ones and LLONG_MIN, gives kNoCode in both.
    const Case cases[] = {
        {-1, "The user failed to provide valid credentials", kNoCode},
        {-2, "The user did cancel", kNoCode},
        {-3, "The user chose to use the fallback", kNoCode},
        {-4, "Authentication was cancelled by the system", kNoCode},
        {-5, "Passcode is not set on the device", kNoCode},
        {-6, kNotAvailable, kNotAvailable},
        {-7, kNotEnrolled, kNotEnrolled},
        {-8, kLockout, kLockout},
        {-9, "Authentication was cancelled by application", kNoCode},
        {-10, "The context is invalid", kNoCode},
        {-1004, "Not interactive", kNoCode},
        {-11, kNoCode, kNoCode},
        {0, kNoCode, kNoCode},
        {2, kNoCode, kNoCode},
        {6, kNoCode, kNoCode},  // only the negative codes are LAError's
        {LLONG_MIN, kNoCode, kNoCode},
    };
    // The tables need no local authentication, so a controller made with nullptr is enough.
    BiometricController controller(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_EQ(controller.evaluateAuthenticationPolicyMessageForLA(c.code), c.prompt);
        EXPECT_EQ(controller.evaluatePolicyFailErrorMessageForLA(c.code), c.policyFail);
    }
}

class BiometricControllerTest : public test::BiometricDeviceTest {
protected:
    // Shows one prompt from the main queue with replies held, so "before the
    // call returned" is decided by the code, not by thread timing.
    test::Answers<Outcome>::Answer prompt(const std::shared_ptr<BiometricController>& controller,
                                          test::Answers<Outcome>& answers) {
        // Held replies keep the simulated prompt from answering until releaseReplies(), so an
        // answer recorded before answers.returned() can only have been given synchronously inside
        // the call.
        auth->holdReplies(true);
        auto completion = answers.completion(device.mainLoop, auth->replyQueue());
        onMain([&] {
            controller->authenticationWithTouchID(
                [completion](bool ok, const std::string& text) { completion({ok, text}); });
            answers.returned();
        });
        auth->releaseReplies();
        // first() gives the first answer; drainReplies() then lets any late reply run, so that
        // count() would see a second one.
        auto answer = answers.first();
        drainReplies();
        return answer;
    }
};

TEST_F(BiometricControllerTest, EachOutcomeGivesOneAnswerOnTheRightThread) {
    struct Case {
        const char* name;
        SimLocalAuthentication::Script script;
        Outcome expected;
        bool prompted;  // else answered synchronously without a prompt
    };
    using S = SimLocalAuthentication::Script;
    // The prompted cases fail with codes from the first table; the three cannotEvaluate cases
    // answer without a prompt, and -5 still gets the first table's text.
    const Case cases[] = {
        {"owner authenticated", S::success(), {true, "Registration Success"}, true},
        {"user cancels", S::failure(-2), {false, "The user did cancel"}, true},
        {"not interactive", S::failure(-1004), {false, "Not interactive"}, true},
        {"lockout falls through to the second table", S::failure(-8), {false, kLockout}, true},
        {"unknown code", S::failure(-11), {false, kNoCode}, true},
        {"failure without an error object", S::failureWithoutError(), {false, kNoCode}, true},
        {"no passcode set", S::cannotEvaluate(-5), {false, "Passcode is not set on the device"}, false},
        {"no biometrics enrolled", S::cannotEvaluate(-7), {false, kNotEnrolled}, false},
        {"cannot evaluate without an error object", S::cannotEvaluateWithoutError(), {false, kNoCode}, false},
    };
    auto controller = std::make_shared<BiometricController>();
    // The controller and the simulated authentication persist across cases, so prompts() keeps
    // growing, and each prompted case must add exactly one prompt.
    std::size_t promptsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth->setScript(c.script);
        // A fresh capture per case means log.lines() holds only this case's lines.
        test::LogCapture log;
        test::Answers<Outcome> answers;
        const auto answer = prompt(controller, answers);

        EXPECT_EQ(answer.value, c.expected);
        EXPECT_EQ(answers.count(), 1u);
        EXPECT_EQ(auth->prompts().size(), promptsBefore + (c.prompted ? 1 : 0));
        promptsBefore = auth->prompts().size();
        if (c.prompted) {
            EXPECT_FALSE(answer.beforeReturn);
            EXPECT_TRUE(answer.onReplyQueue);
            EXPECT_FALSE(answer.onMainQueue);
            const auto shown = auth->prompts().back();  // a copy: prompts() returns a new list
            EXPECT_EQ(log.lines(), (std::vector<std::string>{"Local authentication " + shown.contextDescription,
                                                             std::string("Error : ") +
                                                                 (c.expected.first ? "true" : "false")}));
        } else {
            // Without a prompt, the answer comes within the call, on the main queue that made it.
            EXPECT_TRUE(answer.beforeReturn);
            EXPECT_TRUE(answer.onMainQueue) << "answered on the caller's thread";
            EXPECT_EQ(log.lines(), std::vector<std::string>{"Local Authentication Error"});
        }
    }
}

TEST_F(BiometricControllerTest, EveryCallHasItsOwnContextAndTheFixedTexts) {
    auto controller = std::make_shared<BiometricController>();
    for (int i = 0; i < 2; ++i) {
        test::Answers<Outcome> answers;
        prompt(controller, answers);
    }
    // Two calls made two contexts, each tested for deviceOwnerAuthentication, and the distinct
    // context descriptions show that no context was reused.
    EXPECT_EQ(auth->contextsMade(), 2u);
    EXPECT_EQ(auth->availabilityTests(),
              (std::vector<Policy>{Policy::deviceOwnerAuthentication, Policy::deviceOwnerAuthentication}));
    const auto prompts = auth->prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[0].contextDescription, prompts[1].contextDescription);
    for (const auto& p : prompts) {
        EXPECT_EQ(p.policy, Policy::deviceOwnerAuthentication);
        EXPECT_EQ(p.reason, "To access the secure data");
        EXPECT_EQ(p.fallbackTitle, "Use Passcode");
    }
}

// The reply is held until after the controller is released, so this checks that a pending prompt
// still answers, and only once, after its controller is gone.
TEST_F(BiometricControllerTest, AnswersWhenReleasedDuringThePrompt) {
    auth->setScript(SimLocalAuthentication::Script::failure(-2));
    auth->holdReplies(true);
    auto controller = std::make_shared<BiometricController>();
    test::Answers<Outcome> answers;
    auto completion = answers.completion(device.mainLoop, auth->replyQueue());
    onMain([&] {
        controller->authenticationWithTouchID([completion](bool ok, const std::string& text) { completion({ok, text}); });
        answers.returned();
    });
    controller.reset();  // the screen closed while the prompt was up
    auth->releaseReplies();
    EXPECT_EQ(answers.first().value, (Outcome{false, "The user did cancel"}));
    drainReplies();
    EXPECT_EQ(answers.count(), 1u);
}

TEST_F(BiometricControllerTest, PlatformWithoutLocalAuthenticationCannotEvaluate) {
    // Installing again makes the platform without local authentication the one the controller
    // sees.
    device.platform->localAuthentication = nullptr;
    installPlatform();
    test::LogCapture log;
    std::vector<Outcome> outcomes;
    BiometricController().authenticationWithTouchID(
        [&](bool ok, const std::string& text) { outcomes.emplace_back(ok, text); });
    // outcomes is read right after the call, so the not-available answer must have come
    // synchronously.
    EXPECT_EQ(outcomes, (std::vector<Outcome>{{false, kNotAvailable}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Local Authentication Error"});
}

}  // namespace
}  // namespace tavrin
