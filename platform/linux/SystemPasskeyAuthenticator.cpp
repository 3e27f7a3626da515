/*
 * Answers WebAuthn authorization requests on Linux with passkeys kept in the Secret Service or
 * with plugged-in FIDO2 security keys. performRequests hands a Run to the main queue, where start
 * picks the passkey path or the security-key path, or shows a chooser alert when both can serve
 * and a key is present. Blocking keyring and key work goes to one serial worker queue, while owner
 * prompts and alerts start from the main queue. finish reports the single outcome of each run to
 * its delegate, and makeSystemPasskeyAuthenticator builds only the services that are enabled and
 * reachable.
 */
#include "platform/linux/SystemPasskeyAuthenticator.hpp"

#include "core/Base64.hpp"
#include "platform/linux/SecretServicePasskeys.hpp"
#include "platform/linux/Fido2SecurityKeys.hpp"
#include "platform/shared/WebAuthnCrypto.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>

#include <atomic>
#include <mutex>
#include <variant>

namespace tavrin::linux_ {
namespace {

// The owner prompt's cancel codes: the user's, the system's and the app's.
constexpr std::int64_t kUserCancel = -2;
constexpr std::int64_t kSystemCancel = -4;
constexpr std::int64_t kAppCancel = -9;

// The client-data origin is always https plus the relying party id, with no port.
std::string originFor(const std::string& rpId) { return "https://" + rpId; }

// Returns the first request whose alternative is any of T, or null if none is. When several
// requests match, only the first is served.
template <class... T>
const platform::AuthorizationRequest* firstOf(const std::vector<platform::AuthorizationRequest>& requests) {
    for (const auto& request : requests)
        if ((std::holds_alternative<T>(request) || ...)) return &request;
    return nullptr;
}

/// The topmost screen of the anchor's window, where a dialog may go.
std::shared_ptr<platform::Screen> topScreen(platform::Screens& screens, std::size_t windowIndex) {
    const auto windows = screens.windows();
    if (windows.empty()) return nullptr;
    // An out-of-range window index falls back to the first window. The loop then walks to the
    // screen presented last, so a dialog lands on top of anything already shown.
    auto screen = windows[windowIndex < windows.size() ? windowIndex : 0]->rootScreen();
    while (screen && screen->presentedScreen()) screen = screen->presentedScreen();
    return screen;
}

class SystemPasskeyAuthenticator final : public platform::PasskeyAuthenticator,
                                         public std::enable_shared_from_this<SystemPasskeyAuthenticator> {
public:
    SystemPasskeyAuthenticator(std::shared_ptr<platform::MainQueue> mainQueue,
                               std::shared_ptr<platform::Screens> screens,
                               std::shared_ptr<platform::LocalAuthentication> owner,
                               std::shared_ptr<SecretServicePasskeys> passkeys,
                               std::shared_ptr<Fido2SecurityKeys> securityKeys)
        : mainQueue_(std::move(mainQueue)),
          screens_(std::move(screens)),
          owner_(std::move(owner)),
          passkeys_(std::move(passkeys)),
          securityKeys_(std::move(securityKeys)),
          worker_(dispatch_.makeSerial("PasskeyAuthenticator")) {}

    ~SystemPasskeyAuthenticator() override {
        // A key still waiting for a touch lets the worker go at once.
        if (securityKeys_) securityKeys_->cancelAll();
    }

    // True when at least one service was built; the factory below returns null instead of building
    // an authenticator with neither.
    bool servicesAvailable() const override { return passkeys_ || securityKeys_; }

    void performRequests(std::vector<platform::AuthorizationRequest> requests,
                         std::shared_ptr<platform::AuthorizationControllerDelegate> delegate,
                         std::shared_ptr<platform::AuthorizationPresentationContextProviding> presentation) override {
        auto run = std::make_shared<Run>();
        run->requests = std::move(requests);
        run->delegate = std::move(delegate);
        run->presentation = std::move(presentation);
        // Nothing runs on the caller's thread. If the authenticator is gone by the time the main
        // queue runs this, the run is dropped without a report.
        mainQueue_->async([weak = weak_from_this(), run] {
            if (auto self = weak.lock()) self->start(run);
        });
    }

private:
    struct Run {
        std::vector<platform::AuthorizationRequest> requests;
        std::shared_ptr<platform::AuthorizationControllerDelegate> delegate;
        std::shared_ptr<platform::AuthorizationPresentationContextProviding> presentation;
        std::size_t windowIndex = 0;
        // Set by the first finish, so later outcomes are ignored. For example, a Cancel tap racing
        // a worker result reports only whichever came first.
        std::atomic<bool> reported{false};
        std::shared_ptr<platform::Screen> alert;  // main thread only
    };
    using RunPtr = std::shared_ptr<Run>;
    using Outcome = std::variant<platform::AuthorizationCredential, Error>;

    /// Reports once, on the main queue, and takes down the run's dialog.
    void finish(const RunPtr& run, Outcome outcome) {
        // exchange checks and sets in one step, so calls to finish from the worker and from the
        // main queue cannot both report.
        if (run->reported.exchange(true)) return;
        mainQueue_->async([run, outcome = std::move(outcome)] {
            // The alert is moved out before it is dismissed, so the run no longer points at it.
            if (run->alert) {
                auto alert = std::move(run->alert);
                alert->dismiss(true);
            }
            // With no delegate, the run ends silently after its dialog is dismissed.
            if (!run->delegate) return;
            if (const auto* credential = std::get_if<platform::AuthorizationCredential>(&outcome))
                run->delegate->didCompleteWithAuthorization(*credential);
            else
                run->delegate->didCompleteWithError(std::get<Error>(outcome));
        });
    }

    /// Runs `work` on the worker; its outcome, or what it throws, ends the
    /// run. Nothing: a later step of the run will.
    void onWorker(const RunPtr& run, std::function<std::optional<Outcome>()> work) {
        // Holds only a weak reference to the authenticator but a strong one to the run, so a
        // destroyed authenticator skips the step.
        worker_->async([weak = weak_from_this(), run, work = std::move(work)] {
            auto self = weak.lock();
            if (!self) return;
            try {
                // An empty optional means the step scheduled further work, and the run stays open.
                if (auto outcome = work()) self->finish(run, std::move(*outcome));
            } catch (const Error& e) {
                self->finish(run, e);
            } catch (const std::exception& e) {
                // Any other exception is wrapped as a failed error that carries its message.
                self->finish(run, webauthn::failedError(e.what()));
            }
        });
    }

    void start(const RunPtr& run) {
        // The anchor's window index decides where alerts go; without a presentation provider it
        // stays 0.
        if (run->presentation) run->windowIndex = run->presentation->presentationAnchor().windowIndex;
        const auto* platformRequest =
            firstOf<platform::PlatformRegistrationRequest, platform::PlatformAssertionRequest>(run->requests);
        const auto* keyRequest =
            firstOf<platform::SecurityKeyRegistrationRequest, platform::SecurityKeyAssertionRequest>(run->requests);
        const bool canPasskey = platformRequest && passkeys_;
        const bool canKey = keyRequest && securityKeys_;
        // The chooser appears only when a key is plugged in. With both kinds of request but no key
        // present, the passkey path is taken directly.
        if (canPasskey && canKey && securityKeys_->anyPresent()) return choose(run, *platformRequest, *keyRequest);
        if (canPasskey) return withPasskey(run, *platformRequest);
        if (canKey) return withSecurityKey(run, *keyRequest);
        // Reached when no request kind matches a service this authenticator has.
        finish(run, webauthn::notHandledError("No passkey service of this computer can answer this request."));
    }

    /// The phone's sheet: this computer's passkey or the plugged-in key.
    void choose(const RunPtr& run, const platform::AuthorizationRequest& platformRequest,
                const platform::AuthorizationRequest& keyRequest) {
        // The chooser's title and message depend on whether the platform request is a registration
        // or an assertion.
        const bool registration = std::holds_alternative<platform::PlatformRegistrationRequest>(platformRequest);
        const auto& rpId = registration
                               ? std::get<platform::PlatformRegistrationRequest>(platformRequest).relyingPartyIdentifier
                               : std::get<platform::PlatformAssertionRequest>(platformRequest).relyingPartyIdentifier;
        auto presenter = topScreen(*screens_, run->windowIndex);
        // With no window to show the chooser in, this computer's passkey is used.
        if (!presenter) return withPasskey(run, platformRequest);
        auto alert = screens_->makeAlert(registration ? "Create a passkey" : "Sign in with a passkey",
                                         "Use a passkey of this computer or your security key for \"" + rpId + "\".");
        using Alert = platform::AlertController;
        const std::weak_ptr<SystemPasskeyAuthenticator> weak = weak_from_this();
        alert->addAction({"This computer", Alert::ActionStyle::defaultStyle, [weak, run, platformRequest] {
                              run->alert.reset();
                              if (auto self = weak.lock()) self->withPasskey(run, platformRequest);
                          }});
        alert->addAction({"Security key", Alert::ActionStyle::defaultStyle, [weak, run, keyRequest] {
                              run->alert.reset();
                              if (auto self = weak.lock()) self->withSecurityKey(run, keyRequest);
                          }});
        alert->addAction({"Cancel", Alert::ActionStyle::cancel, [weak, run] {
                              run->alert.reset();
                              if (auto self = weak.lock()) self->finish(run, webauthn::canceledError());
                          }});
        // Kept on the run so finish can dismiss the alert if the run ends some other way; each
        // action clears it first, so a tapped alert is not dismissed twice.
        run->alert = alert;
        presenter->present(alert, true);
    }

    // Passkeys of the device.

    void withPasskey(const RunPtr& run, platform::AuthorizationRequest request) {
        // A registration asks for the owner first, and only after approval generates and stores
        // the key on the worker.
        if (const auto* r = std::get_if<platform::PlatformRegistrationRequest>(&request)) {
            auto registration = *r;
            return confirmOwner(run, "create a passkey for " + registration.relyingPartyIdentifier,
                                [weak = weak_from_this(), run, registration] {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    self->onWorker(run, [raw = self.get(), registration]() -> Outcome {
                                        return raw->register_(registration);
                                    });
                                });
        }
        // An assertion looks for a matching passkey first: with none there is
        // nothing to confirm the owner for.
        auto assertion = std::get<platform::PlatformAssertionRequest>(request);
        onWorker(run, [this, run, assertion]() -> std::optional<Outcome> {
            std::vector<Bytes> allowed;
            // Only each allowed descriptor's credential id is used.
            for (const auto& d : assertion.allowedCredentials) allowed.push_back(d.credentialID);
            if (!passkeys_->find(assertion.relyingPartyIdentifier, allowed))
                return webauthn::failedError("No passkey for \"" + assertion.relyingPartyIdentifier +
                                             "\" matches the request.");
            // The owner prompt has to start from the main queue, so the worker posts it back there
            // and returns nullopt to keep the run open.
            mainQueue_->async([weak = weak_from_this(), run, assertion, allowed] {
                auto self = weak.lock();
                if (!self) return;
                self->confirmOwner(run, "sign in to " + assertion.relyingPartyIdentifier + " with a passkey",
                                   [weak, run, assertion, allowed] {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       // The worker runs a step only while the authenticator lives.
                                       self->onWorker(run, [raw = self.get(), assertion, allowed]() -> Outcome {
                                           return raw->assert_(assertion, allowed);
                                       });
                                   });
            });
            return std::nullopt;
        });
    }

    /// The device-owner prompt; `approved` runs only when it approved.
    void confirmOwner(const RunPtr& run, const std::string& reason, std::function<void()> approved) {
        // Without a device-owner service, every passkey ceremony fails here.
        if (!owner_)
            return finish(run, webauthn::failedError("This computer has no way to confirm its owner for a passkey."));
        auto context = owner_->makeContext();
        const auto policy = platform::LocalAuthentication::Policy::deviceOwnerAuthentication;
        const auto availability = context->canEvaluatePolicy(policy);
        if (!availability.canEvaluate)
            return finish(run, webauthn::failedError("This computer cannot confirm its owner for a passkey now."));
        context->evaluatePolicy(policy, reason,
                                [weak = weak_from_this(), run, approved = std::move(approved)](
                                    bool success, std::optional<std::int64_t> code) {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    // Both approved callbacks only post a step to the worker, so
                                    // no keyring work runs in this callback.
                                    if (success) return approved();
                                    // Only the three cancel codes become a canceled error; any
                                    // other code, or none at all, is reported as a failure.
                                    const bool cancelled =
                                        code && (*code == kUserCancel || *code == kSystemCancel || *code == kAppCancel);
                                    self->finish(run, cancelled ? webauthn::canceledError()
                                                                : webauthn::failedError(
                                                                      "The computer's owner was not confirmed."));
                                });
    }

    platform::AuthorizationCredential register_(const platform::PlatformRegistrationRequest& request) {
        // New passkeys are always ES256, with a 32-byte random credential id and a counter that
        // starts at 0.
        const auto algorithm = webauthn::kES256;
        const auto privateKey = webauthn::generatePrivateKey(algorithm);
        SecretServicePasskeys::Credential credential{request.relyingPartyIdentifier, webauthn::randomBytes(32),
                                                     request.userID, request.name, algorithm, 0};
        // Sets both the user-present and user-verified flags, since the owner prompt approved
        // before this step runs.
        const auto authData = webauthn::authenticatorData(
            credential.rpId, webauthn::kUserPresent | webauthn::kUserVerified, credential.signCount,
            webauthn::AttestedCredential{credential.credentialId, webauthn::cosePublicKey(privateKey, algorithm)});
        const auto client = webauthn::clientData("webauthn.create", request.challenge, originFor(credential.rpId));
        const auto attestation = webauthn::noneAttestationObject(authData);
        // Kept only once everything the answer needs is made.
        passkeys_->store(credential, privateKey);
        return platform::PlatformCredentialRegistration{credential.credentialId, client, attestation};
    }

    platform::AuthorizationCredential assert_(const platform::PlatformAssertionRequest& request,
                                              const std::vector<Bytes>& allowed) {
        // useNewest has already raised and stored the counter, so the count signed here is one
        // that is kept.
        auto used = passkeys_->useNewest(request.relyingPartyIdentifier, allowed);
        if (!used)
            throw webauthn::failedError("No passkey for \"" + request.relyingPartyIdentifier +
                                        "\" matches the request.");
        const auto authData = webauthn::authenticatorData(
            request.relyingPartyIdentifier, webauthn::kUserPresent | webauthn::kUserVerified, used->credential.signCount);
        const auto client =
            webauthn::clientData("webauthn.get", request.challenge, originFor(request.relyingPartyIdentifier));
        // Signs the authenticator data together with the SHA-256 of the client data.
        const auto signature = webauthn::assertionSignature(used->privateKey, authData, webauthn::sha256(client));
        std::optional<Bytes> userHandle;
        // An empty stored user handle is reported as no handle.
        if (!used->credential.userHandle.empty()) userHandle = used->credential.userHandle;
        return platform::PlatformCredentialAssertion{used->credential.credentialId, client, userHandle, authData,
                                                     signature};
    }

    // Security keys.

    void withSecurityKey(const RunPtr& run, platform::AuthorizationRequest request) {
        // Checked before any dialog, so a missing key fails at once.
        if (!securityKeys_->anyPresent()) return finish(run, webauthn::failedError("No security key is plugged in."));
        // "Touch your security key" stays up while the key waits; its Cancel
        // stops the key.
        if (auto presenter = topScreen(*screens_, run->windowIndex)) {
            auto alert = screens_->makeAlert("Touch your security key",
                                             "Touch your security key to continue, or cancel.");
            alert->addAction({"Cancel", platform::AlertController::ActionStyle::cancel,
                              [weak = weak_from_this(), run] {
                                  run->alert.reset();
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->securityKeys_->cancelAll();
                                  self->finish(run, webauthn::canceledError());
                              }});
            run->alert = alert;
            presenter->present(alert, true);
        }
        // The key gets the SHA-256 of the client data, and the answer carries the client data
        // itself. A registration wraps the key's authenticator data in a none attestation.
        onWorker(run, [this, request]() -> Outcome {
            if (const auto* r = std::get_if<platform::SecurityKeyRegistrationRequest>(&request)) {
                const auto client =
                    webauthn::clientData("webauthn.create", r->challenge, originFor(r->relyingPartyIdentifier));
                const auto made = securityKeys_->makeCredential(*r, webauthn::sha256(client));
                return platform::SecurityKeyCredentialRegistration{made.credentialId, client,
                                                                   webauthn::noneAttestationObject(made.authenticatorData)};
            }
            const auto& a = std::get<platform::SecurityKeyAssertionRequest>(request);
            const auto client = webauthn::clientData("webauthn.get", a.challenge, originFor(a.relyingPartyIdentifier));
            auto got = securityKeys_->getAssertion(a, webauthn::sha256(client));
            return platform::SecurityKeyCredentialAssertion{got.credentialId, client, got.userHandle,
                                                            got.authenticatorData, got.signature};
        });
    }

    std::shared_ptr<platform::MainQueue> mainQueue_;
    std::shared_ptr<platform::Screens> screens_;
    std::shared_ptr<platform::LocalAuthentication> owner_;
    std::shared_ptr<SecretServicePasskeys> passkeys_;
    std::shared_ptr<Fido2SecurityKeys> securityKeys_;
    // Declared before worker_, which the constructor makes from it; with the members reordered,
    // makeSerial would run on an unconstructed dispatch.
    Dispatch dispatch_{1};
    std::shared_ptr<platform::Queue> worker_;
};

}  // namespace

// Each service is built only when its option is set, and the Secret Service only when it is
// available on the session bus. Returns null when neither is built, so callers must handle having
// no authenticator.
std::shared_ptr<platform::PasskeyAuthenticator> makeSystemPasskeyAuthenticator(
    std::shared_ptr<platform::MainQueue> mainQueue, std::shared_ptr<platform::Screens> screens,
    std::shared_ptr<platform::LocalAuthentication> owner, SystemPasskeyOptions options) {
    std::shared_ptr<SecretServicePasskeys> passkeys;
    if (options.passkeys) {
        std::string missing;
        if (SecretServicePasskeys::available(missing)) passkeys = std::make_shared<SecretServicePasskeys>();
        else log("Passkeys of this computer: " + missing);
        // The passkey service is kept even without an owner prompt; the log warns because
        // confirmOwner then fails every passkey request.
        if (passkeys && !owner) log("Passkeys of this computer: no device-owner prompt; every passkey ceremony fails");
    }
    std::shared_ptr<Fido2SecurityKeys> securityKeys;
    if (options.securityKeys) {
        // Devices supplied in the options take precedence over the USB default.
        auto devices = options.securityKeyDevices ? options.securityKeyDevices : usbSecurityKeys();
        securityKeys = std::make_shared<Fido2SecurityKeys>(std::move(devices), mainQueue, options.pinPrompt,
                                                           options.securityKeyTimeoutMs);
    }
    if (!passkeys && !securityKeys) return nullptr;
    return std::make_shared<SystemPasskeyAuthenticator>(std::move(mainQueue), std::move(screens), std::move(owner),
                                                        std::move(passkeys), std::move(securityKeys));
}

}  // namespace tavrin::linux_
