/*
 * Runs one device-owner authentication prompt through the platform's local authentication and
 * reports a flag with a fixed English text. authenticationWithTouchID first asks a fresh context
 * whether the policy can be evaluated, then evaluates it. It maps any error code to text: prompt
 * failures through evaluationText, and reasons biometrics cannot be used through policyFailText.
 * The reply uses the controller's virtual methods while it lives, else the same free functions.
 */
#include "service/BiometricController.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/LocalAuthentication.hpp>

#include <optional>

namespace tavrin {
namespace {

using Policy = platform::LocalAuthentication::Policy;

using namespace platform::laerror;

// Any code outside the three unavailability cases, an unknown one included, yields
// kNoErrorCodeText, so a text always comes back.
std::string policyFailText(std::int64_t code) {
    switch (code) {
        case kBiometryNotAvailable:
            return "Authentication could not start because the device does not support biometric authentication.";
        case kBiometryLockout:
            return "Authentication could not continue because the user has been locked out of biometric "
                   "authentication, due to failing authentication too many times.";
        case kBiometryNotEnrolled:
            return "Authentication could not start because the user has not enrolled in biometric authentication.";
        default:
            return BiometricController::kNoErrorCodeText;
    }
}

// Returns nothing for codes that are not prompt failures, letting the caller fall through to
// policyFailText.
std::optional<std::string> evaluationText(std::int64_t code) {
    switch (code) {
        case kAuthenticationFailed: return "The user failed to provide valid credentials";
        case kAppCancel: return "Authentication was cancelled by application";
        case kInvalidContext: return "The context is invalid";
        case kNotInteractive: return "Not interactive";
        case kPasscodeNotSet: return "Passcode is not set on the device";
        case kSystemCancel: return "Authentication was cancelled by the system";
        case kUserCancel: return "The user did cancel";
        case kUserFallback: return "The user chose to use the fallback";
        default: return std::nullopt;
    }
}

}  // namespace

BiometricController::BiometricController(std::shared_ptr<const platform::Platform> platform)
    : platform_(std::move(platform)) {}

// Example: kUserCancel gives "The user did cancel", while kBiometryLockout misses evaluationText
// and gets the lockout text.
std::string BiometricController::evaluateAuthenticationPolicyMessageForLA(std::int64_t errorCode) {
    if (auto text = evaluationText(errorCode)) return *text;
    return evaluatePolicyFailErrorMessageForLA(errorCode);
}

std::string BiometricController::evaluatePolicyFailErrorMessageForLA(std::int64_t errorCode) {
    return policyFailText(errorCode);
}

void BiometricController::authenticationWithTouchID(Completion completion) {
    // A missing platform and a platform without local authentication both answer as a device
    // without biometrics.
    const auto localAuthentication = platform_ ? platform_->localAuthentication : nullptr;
    if (!localAuthentication) {
        log("Local Authentication Error");
        completion(false, evaluateAuthenticationPolicyMessageForLA(kBiometryNotAvailable));
        return;
    }

    auto context = localAuthentication->makeContext();
    context->setLocalizedFallbackTitle(kFallbackTitle);
    const auto availability = context->canEvaluatePolicy(Policy::deviceOwnerAuthentication);
    if (!availability.canEvaluate) {
        log("Local Authentication Error");
        // A refusal that carries no code still answers, with the fixed no-code text.
        completion(false, availability.errorCode ? evaluateAuthenticationPolicyMessageForLA(*availability.errorCode)
                                                 : std::string(kNoErrorCodeText));
        return;
    }

    log("Local authentication " + context->description());
    // The reply may come after the owner released this controller (the screen
    // closed mid-prompt); the page still gets its one answer, with the texts
    // of this class when it is gone.
    std::weak_ptr<BiometricController> weakSelf = weak_from_this();
    // The completion is moved into the reply handler, and each reply runs it on exactly one of the
    // four branches below.
    context->evaluatePolicy(Policy::deviceOwnerAuthentication, kReason,
                            [weakSelf, completion = std::move(completion)](bool success,
                                                                           std::optional<std::int64_t> code) {
                                log(std::string("Error : ") + (success ? "true" : "false"));
                                if (success) {
                                    completion(true, kSuccessText);
                                } else if (!code) {
                                    completion(false, kNoErrorCodeText);
                                } else if (auto self = weakSelf.lock()) {
                                    completion(false, self->evaluateAuthenticationPolicyMessageForLA(*code));
                                } else {
                                    // Repeats evaluateAuthenticationPolicyMessageForLA without the
                                    // object, so overrides of that method are not used on this
                                    // path.
                                    auto text = evaluationText(*code);
                                    completion(false, text ? *text : policyFailText(*code));
                                }
                            });
}

}  // namespace tavrin
