#pragma once

#include <tavrin/Export.h>

// The device-owner prompt of a Linux desktop:
//  - the device-owner policy asks polkit (CheckAuthorization on the system
//    bus, user interaction allowed) for the SDK's own action, so the
//    session's authentication agent asks the user for their password, or
//    their fingerprint where the login stack uses fprintd;
//  - the biometrics-only policy asks fprintd to verify any enrolled finger
//    on the default reader.
// Both are reached on the system bus at the address the environment gives
// (DBUS_SYSTEM_BUS_ADDRESS, else the well-known one), from a worker thread of
// the implementation; replies run on a serial queue it owns. Outcomes carry
// the codes of platform::laerror, which the biometric gate's tables read.

#include <tavrin/platform/LocalAuthentication.hpp>
#include <tavrin/platform/Queue.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {
class Dispatch;
}

namespace tavrin::linux_ {

namespace deviceowner {
/// The SDK's polkit action; its policy file is installed with the SDK.
constexpr const char* kPolkitAction = "com.tavrin.verify.device-owner";
/// Fingers that do not match before one prompt fails (as pam_fprintd's default).
constexpr int kTriesPerPrompt = 3;
/// Fingers that do not match in a row, across prompts, before biometrics
/// lock out until the owner passes the device-owner check.
constexpr int kTriesBeforeLockout = 5;
}  // namespace deviceowner

class TAVRIN_API LinuxLocalAuthentication final : public platform::LocalAuthentication {
public:
    /// Replies run on a serial queue of `dispatch` labelled "LocalAuthentication.reply".
    explicit LinuxLocalAuthentication(Dispatch& dispatch);
    /// A prompt still open is withdrawn (polkit's check cancelled, fprintd's
    /// reader stopped and released) and answers appCancel.
    ~LinuxLocalAuthentication() override;
    LinuxLocalAuthentication(const LinuxLocalAuthentication&) = delete;
    LinuxLocalAuthentication& operator=(const LinuxLocalAuthentication&) = delete;

    std::shared_ptr<Context> makeContext() override;

    /// The queue every reply runs on.
    const std::shared_ptr<platform::Queue>& replyQueue() const;

    /// Why the prompt cannot be offered: nothing when a polkit authority
    /// answers on the system bus, else what is missing.
    static std::optional<std::string> unavailableReason();

    class Core;

private:
    class LinuxContext;
    std::shared_ptr<Core> core_;
};

}  // namespace tavrin::linux_
