#pragma once

#include <tavrin/Export.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::platform {

/// The integer codes of the prompt's errors: the phone's LAError values, which
/// the biometric gate's texts are chosen by. Implementations answer with these.
namespace laerror {
constexpr std::int64_t kAuthenticationFailed = -1;
constexpr std::int64_t kUserCancel = -2;
constexpr std::int64_t kUserFallback = -3;
constexpr std::int64_t kSystemCancel = -4;
constexpr std::int64_t kPasscodeNotSet = -5;
constexpr std::int64_t kBiometryNotAvailable = -6;
constexpr std::int64_t kBiometryNotEnrolled = -7;
constexpr std::int64_t kBiometryLockout = -8;
constexpr std::int64_t kAppCancel = -9;
constexpr std::int64_t kInvalidContext = -10;
constexpr std::int64_t kNotInteractive = -1004;
}  // namespace laerror

/// The device-owner gate of the OS: a prompt that asks for a biometric or the
/// device passcode. The SDK makes a new context for each prompt it shows.
class TAVRIN_API LocalAuthentication {
public:
    /// What a context is asked to check.
    enum class Policy : std::int32_t {
        /// Biometrics only.
        deviceOwnerAuthenticationWithBiometrics = 1,
        /// Biometrics, falling back to the device passcode.
        deviceOwnerAuthentication = 2,
    };

    /// The outcome of an availability test: when `canEvaluate` is false the
    /// platform usually names the reason with an integer error code, but may
    /// give none.
    struct Availability {
        bool canEvaluate = false;
        std::optional<std::int64_t> errorCode;
    };

    /// Called exactly once per evaluation with the outcome and, on failure,
    /// usually an integer error code (none when the platform gave no error).
    using Reply = std::function<void(bool success, std::optional<std::int64_t> errorCode)>;

    /// One prompt's worth of state. Not shared between prompts.
    class Context {
    public:
        virtual ~Context() = default;
        /// The title of the button that switches to the passcode.
        virtual void setLocalizedFallbackTitle(std::string title) = 0;
        /// Whether `policy` can be evaluated on this device now. Synchronous.
        virtual Availability canEvaluatePolicy(Policy policy) = 0;
        /// Shows the prompt with `localizedReason` and returns at once. `reply`
        /// runs once, later, on the implementation's reply queue: never on the
        /// calling thread before this returns, and never on the main queue. The
        /// context keeps itself alive until the reply has run.
        virtual void evaluatePolicy(Policy policy, std::string localizedReason, Reply reply) = 0;
        /// A short text naming this context, for console lines.
        virtual std::string description() const = 0;
    };

    virtual ~LocalAuthentication() = default;

    /// A fresh context; nothing of an earlier prompt carries over.
    virtual std::shared_ptr<Context> makeContext() = 0;
};

}  // namespace tavrin::platform
