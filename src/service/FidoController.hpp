#pragma once

#include "model/AllowCredential.hpp"
#include "model/FidoRegRequestModel.hpp"
#include "model/FidoRegResponseModel.hpp"
#include "model/FidoVerifyRequestModel.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/PasskeyAuthenticator.hpp>
#include <tavrin/platform/Platform.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin {

/// Base64 and base64url back and forth by plain substitution, without any
/// check of the input. `on` true: "/"→"_", "+"→"-", every "=" removed. `on`
/// false: "_"→"/", "-"→"+", then "=" appended up to a multiple of four
/// characters (three for a length of 4k + 1, which is no valid base64).
std::string toggleBase64URLSafe(const std::string& text, bool on);

/// Runs the platform's passkey ceremonies (registration and assertion) for
/// the passkey bridge service and answers each request once with a
/// FidoRegResponseModel whose `data` is the credential in WebAuthn JSON form.
///
/// Every ceremony keeps the completion of the request that started it, so
/// overlapping requests are each answered with their own outcome. Made only
/// by create(): a running ceremony keeps its controller alive through the
/// shared_ptr that owns it.
class FidoController : public std::enable_shared_from_this<FidoController> {
public:
    /// The success form holds the outcome; the failure form an error. This
    /// controller answers with the success form only.
    using Result = std::variant<FidoRegResponseModel, Error>;
    using Completion = std::function<void(const Result&)>;

    /// A platform without passkey services (or none at all) is accepted: every
    /// request then gets `failedRegResponse`.
    static std::shared_ptr<FidoController> create(
        std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~FidoController() = default;
    FidoController(const FidoController&) = delete;
    FidoController& operator=(const FidoController&) = delete;

    /// The answer to every request where the authenticator services are missing.
    const FidoRegResponseModel failedRegResponse;

    /// Starts a registration; `completion` runs once: on the caller's thread
    /// before this returns when the services are missing, otherwise on the
    /// thread the authenticator reports on (the main queue).
    virtual void registrationFido(const FidoRegRequestModel& request, Completion completion);
    /// Starts an assertion; `completion` runs once, as for registration.
    virtual void verifyFido(const FidoVerifyRequestModel& request, Completion completion);

    /// The window the authenticator presents over: the application's first.
    virtual platform::PresentationAnchor presentationAnchor();

    /// Builds the passkey and security-key registration requests and runs them
    /// as one authorization. Absent algorithm numbers are skipped.
    virtual void registerFido(const std::string& rpEntityId, const Bytes& challenge,
                              const std::string& userDisplayName, const std::string& userName, const Bytes& userId,
                              const std::optional<std::vector<std::optional<std::int64_t>>>& publicCredentials,
                              Completion completion);
    /// Builds the two assertion requests (absent entries skipped) and runs them.
    virtual void signFido(const std::string& rpEntityId, const Bytes& challenge,
                          const std::vector<std::optional<AllowCredential>>& allowCreds, Completion completion);

    /// The authenticator's report of a credential: answers by the credential's kind.
    virtual void authorizationControllerDidCompleteWithAuthorization(const platform::AuthorizationCredential& credential,
                                                                     const Completion& completion);
    /// The authenticator's report of an error (the user's cancel included).
    virtual void authorizationControllerDidCompleteWithError(const Error& error, const Completion& completion);

    /// Writes the registration credential text and answers "Registration Success".
    /// Without attestation object there is no credential to hand on: the
    /// answer is then a failure outcome.
    virtual void registrationSuccess(const Bytes& credentialID, const Bytes& rawClientDataJSON,
                                     const std::optional<Bytes>& rawAttestationObject,
                                     const std::string& authenticatorAttachment, const Completion& completion);
    /// Writes the assertion credential text and answers "Verify Success".
    virtual void verifySuccess(const Bytes& credentialID, const Bytes& rawClientDataJSON,
                               const std::optional<Bytes>& userID, const Bytes& rawAuthenticatorData,
                               const Bytes& signature, const Completion& completion);

protected:
    /// For create() and for subclasses, which are made the same way.
    explicit FidoController(std::shared_ptr<const platform::Platform> platform);

private:
    class Ceremony;

    bool servicesAvailable() const;
    void perform(std::vector<platform::AuthorizationRequest> requests, Completion completion);
    /// The bytes as UTF-8 text; the empty text when they are not valid UTF-8.
    std::string convert(const Bytes& data) const;
    /// Bytes as they stand in a credential text: base64url without padding.
    std::string credentialBytesText(const Bytes& bytes) const;

    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
