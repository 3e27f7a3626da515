#pragma once

#include <tavrin/platform/Platform.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrin {

/// One device-owner prompt (biometrics, passcode as fallback) per call,
/// reported as a flag and a fixed English text. Keeps nothing between calls.
class BiometricController : public std::enable_shared_from_this<BiometricController> {
public:
    using Completion = std::function<void(bool success, const std::string& message)>;

    static constexpr const char* kSuccessText = "Registration Success";
    static constexpr const char* kFallbackTitle = "Use Passcode";
    static constexpr const char* kReason = "To access the secure data";
    static constexpr const char* kNoErrorCodeText = "Did not find error code on LAError object";

    explicit BiometricController(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~BiometricController() = default;

    /// Shows the prompt. `completion` runs exactly once: with (true,
    /// "Registration Success") or (false, the error's text). When the prompt
    /// cannot be shown it runs on the caller's thread before this returns;
    /// otherwise it runs later on the local-authentication reply queue, which
    /// is neither the caller's thread nor the main queue. A platform without
    /// local authentication counts as a device without biometrics.
    virtual void authenticationWithTouchID(Completion completion);

    /// Text for a code the availability test or the evaluation reported:
    /// failures of the prompt itself, else evaluatePolicyFailErrorMessageForLA().
    virtual std::string evaluateAuthenticationPolicyMessageForLA(std::int64_t errorCode);

    /// Text for a code that says why biometrics cannot be used at all; a
    /// fixed text for any other code.
    virtual std::string evaluatePolicyFailErrorMessageForLA(std::int64_t errorCode);

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
