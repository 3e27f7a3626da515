#pragma once

#include "model/RegisterSilentBindingModel.hpp"
#include "model/VerifySilentBindingModel.hpp"

#include <tavrin/platform/Platform.hpp>

#include <boost/json/value.hpp>

#include <functional>
#include <memory>

namespace tavrin {

class BiometricController;
class JsHandler;

/// Device binding: ties this install to the page's backend without a prompt,
/// through a hash of the vendor identifier (the binding id). Keeps nothing
/// between calls. Both operations complete exactly once, on the caller's
/// thread, before they return.
class SilentBindingService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no device facts or user defaults.
    explicit SilentBindingService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~SilentBindingService();

    /// "registerSilentBinding" (named so because `register` is a C++ keyword):
    /// `data` is the page's value, an object holding
    /// "remotePublicKey" (base64 PKCS #1 RSA public key). Answers with the
    /// binding hash encrypted under that key.
    virtual void registerBinding(const boost::json::value& data,
                                 const std::function<void(const RegisterSilentBindingModel&)>& completion);

    /// "verifySilentBinding": `data` holds "challenge" (base64). Answers with
    /// SHA-256(challenge bytes + binding digest) and the digest's first 6 bytes.
    virtual void verify(const boost::json::value& data,
                        const std::function<void(const VerifySilentBindingModel&)>& completion);

private:
    std::shared_ptr<const platform::Platform> platform_;
    std::shared_ptr<JsHandler> jsHandler_;
    /// Owned for the service's life; device binding never prompts.
    std::shared_ptr<BiometricController> biometricController_;
};

}  // namespace tavrin
