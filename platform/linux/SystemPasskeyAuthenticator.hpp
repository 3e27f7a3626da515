#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/LocalAuthentication.hpp>
#include <tavrin/platform/PasskeyAuthenticator.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct fido_dev;

namespace tavrin::linux_ {

/// Asks the user for a security key's PIN. `answer` runs once, on the main
/// queue: the PIN, or nothing when the user declined.
class TAVRIN_API SecurityKeyPinPrompt {
public:
    virtual ~SecurityKeyPinPrompt() = default;
    /// `retries` is what the key says is left, when it says.
    virtual void askPin(std::optional<int> retries, std::function<void(std::optional<std::string>)> answer) = 0;
};

/// Where security keys are found. The default finds the USB FIDO2 keys
/// libfido2 sees; a test plugs a software key in through libfido2's own
/// custom-transport hooks.
class TAVRIN_API SecurityKeyDevices {
public:
    virtual ~SecurityKeyDevices() = default;
    /// The paths of the keys present now, in the order libfido2 lists them.
    virtual std::vector<std::string> present() = 0;
    /// Opens `path` on the fresh libfido2 device `device`; a libfido2 status.
    virtual int open(fido_dev* device, const std::string& path) = 0;
};

/// The USB keys libfido2 finds (hidraw).
TAVRIN_API std::shared_ptr<SecurityKeyDevices> usbSecurityKeys();

struct TAVRIN_API SystemPasskeyOptions {
    /// Passkeys of the device, kept in the user's Secret Service keyring.
    bool passkeys = true;
    /// External FIDO2 security keys through libfido2.
    bool securityKeys = true;
    /// Answers a key that needs its PIN; without one such a key cannot be used.
    std::shared_ptr<SecurityKeyPinPrompt> pinPrompt;
    /// Null: usbSecurityKeys().
    std::shared_ptr<SecurityKeyDevices> securityKeyDevices;
    /// How long a security key is given for the user's touch.
    int securityKeyTimeoutMs = 60000;
};

/// The passkeys of this computer and its security keys, behind the
/// platform's authenticator interface:
/// - a passkey of the device is an ES256 (or RS256) key made here, whose
///   private half is kept in the user's default Secret Service collection
///   (the keyring the login session unlocks), one item per credential with
///   the relying party, credential id, user handle and signature counter as
///   attributes. Each ceremony first asks `owner` (device-owner policy); only
///   an approved prompt makes or uses a key, and only then is the user
///   verified flag set. A cancelled prompt ends the run with the cancel error.
/// - a security key is asked through libfido2 with the request's algorithms
///   or allow list, its PIN or built-in verification when it needs one, while
///   the session screen shows "touch your security key".
/// When both are available and a key is plugged in, the user picks one in a
/// dialog over the presentation anchor's window. Runs report once, on
/// `mainQueue`, never inside performRequests().
///
/// Null, with a console line for each part that is missing, when neither
/// requested part is available: no Secret Service answers on the session bus
/// (passkeys) and security keys were not asked for.
TAVRIN_API std::shared_ptr<platform::PasskeyAuthenticator> makeSystemPasskeyAuthenticator(
    std::shared_ptr<platform::MainQueue> mainQueue, std::shared_ptr<platform::Screens> screens,
    std::shared_ptr<platform::LocalAuthentication> owner, SystemPasskeyOptions options = {});

}  // namespace tavrin::linux_
