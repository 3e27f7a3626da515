#pragma once

#include "model/RegisterBiometricModel.hpp"
#include "model/RegisteredBiometricModel.hpp"
#include "model/VerifyBiometricModel.hpp"

#include <tavrin/platform/Platform.hpp>

#include <boost/json/value.hpp>

#include <functional>
#include <memory>

namespace tavrin {

class BiometricController;
class JsHandler;

/// The biometric gate: keeps the page's public key and credential id under
/// the user default "biometricKey" and, after a device-owner prompt, encrypts
/// the page's challenge with that key. Keeps nothing itself between calls.
///
/// Called on the main thread. checkBiometric() answers before it returns.
/// registerBiometric() and verifyBiometric() answer before they return when a
/// required value is missing or the prompt cannot be shown; otherwise they
/// answer later on the local-authentication reply queue (not the main
/// thread). The completion may outlive the service.
class BiometricService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit BiometricService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~BiometricService();

    /// "checkBiometric": whether a credential id is stored, and which.
    virtual void checkBiometric(const std::function<void(const RegisteredBiometricModel&)>& completion);

    /// "registerBiometric": `data` must be an object with "publicKey" and
    /// "credentialId" (present, null allowed). The whole object replaces the
    /// stored registration once the prompt approves (on the reply queue); a
    /// prompt that fails or cannot be shown stores nothing.
    virtual void registerBiometric(const boost::json::value& data,
                                   std::function<void(const RegisterBiometricModel&)> completion);

    /// "verifyBiometric": `data` must be an object whose "challenge" is text.
    /// After a successful prompt, the challenge's bytes are encrypted under the
    /// stored public key.
    virtual void verifyBiometric(const boost::json::value& data,
                                 std::function<void(const VerifyBiometricModel&)> completion);

private:
    std::shared_ptr<const platform::Platform> platform_;
    std::shared_ptr<JsHandler> jsHandler_;
    std::shared_ptr<BiometricController> biometricController_;
};

}  // namespace tavrin
