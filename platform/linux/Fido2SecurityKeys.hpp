#pragma once

#include "platform/linux/SystemPasskeyAuthenticator.hpp"

#include <tavrin/Bytes.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace tavrin::linux_ {

/// FIDO2 security keys through libfido2: one ceremony at a time on the first
/// key present, with the key's PIN (asked through the prompt) or its built-in
/// verification when it has one. Blocking: worker threads only, except
/// anyPresent() and cancelAll().
class Fido2SecurityKeys {
public:
    struct Made {
        Bytes credentialId;
        Bytes authenticatorData;
    };
    struct Got {
        Bytes credentialId;
        Bytes authenticatorData;
        Bytes signature;
        std::optional<Bytes> userHandle;
    };

    Fido2SecurityKeys(std::shared_ptr<SecurityKeyDevices> devices, std::shared_ptr<platform::MainQueue> mainQueue,
                      std::shared_ptr<SecurityKeyPinPrompt> pinPrompt, int timeoutMs);

    bool anyPresent();
    /// Throw an Error a user may be shown; the user's cancel (or a key that
    /// refused) gives the cancel error.
    Made makeCredential(const platform::SecurityKeyRegistrationRequest& request, const Bytes& clientDataHash);
    Got getAssertion(const platform::SecurityKeyAssertionRequest& request, const Bytes& clientDataHash);
    /// Stops every key that waits for a touch, and every PIN request.
    void cancelAll();

private:
    struct Device;
    std::unique_ptr<Device, void (*)(Device*)> openFirst();
    std::optional<std::string> pinFor(Device& device);

    std::shared_ptr<SecurityKeyDevices> devices_;
    std::shared_ptr<platform::MainQueue> mainQueue_;
    std::shared_ptr<SecurityKeyPinPrompt> pinPrompt_;
    int timeoutMs_;
    std::mutex mutex_;
    std::set<fido_dev*> waiting_;
    /// Raised by cancelAll(): a PIN request waiting for its answer gives up.
    std::atomic<unsigned> cancellations_{0};
};

}  // namespace tavrin::linux_
