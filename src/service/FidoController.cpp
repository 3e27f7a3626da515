/*
 * Runs passkey registration and sign-in through the platform authenticator and turns the outcome
 * into a response record for the page. registrationFido and verifyFido map the page's models onto
 * registerFido and signFido. These build one platform request and one security-key request and
 * hand both to perform. A Ceremony then routes the authenticator's outcome, once, to the success
 * or error handlers, which encode byte fields as unpadded base64url and answer through the
 * completion. Without authenticator services, registerFido, signFido and the authorization handler
 * answer failedRegResponse at once.
 */
#include "service/FidoController.hpp"

#include "core/Base64.hpp"
#include "core/TextEncoding.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

#include <atomic>
#include <utility>

namespace tavrin {
namespace {

// This is the message of failedRegResponse, the fixed answer given when authenticator services are
// missing.
constexpr const char* kNotSupportedMessage = "Use IOS Version more than 15!";

// Takes its own copy, so chained calls each see the previous call's result.
std::string replaceAll(std::string text, char from, char to) {
    for (auto& c : text)
        if (c == from) c = to;
    return text;
}

// Only the sizes of userID and challenge are written, so their bytes never reach the console.
std::string describe(const platform::PlatformRegistrationRequest& request) {
    return "PlatformRegistrationRequest(relyingPartyIdentifier: " + request.relyingPartyIdentifier +
           ", name: " + request.name + ", userID: " + std::to_string(request.userID.size()) +
           " bytes, challenge: " + std::to_string(request.challenge.size()) + " bytes)";
}

}  // namespace

// Switches standard base64 to its URL-safe, unpadded form and back. "+/8=" becomes "-_8", and
// "-_8" becomes "+/8=" again, with the padding recomputed from the length modulo 4.
std::string toggleBase64URLSafe(const std::string& text, bool on) {
    if (on) {
        std::string out = replaceAll(replaceAll(text, '/', '_'), '+', '-');
        std::erase(out, '=');
        return out;
    }
    std::string out = replaceAll(replaceAll(text, '_', '/'), '-', '+');
    if (const auto rest = out.size() % 4; rest != 0) out.append(4 - rest, '=');
    return out;
}

/// One authorization run: keeps the completion of the request that started
/// it, and answers it at most once whatever the authenticator reports.
class FidoController::Ceremony final : public platform::AuthorizationControllerDelegate,
                                       public platform::AuthorizationPresentationContextProviding {
public:
    /// Keeps the controller alive until the authenticator lets the run go.
    Ceremony(std::shared_ptr<FidoController> controller, Completion completion)
        : controller_(std::move(controller)), completion_(std::move(completion)) {}

    void didCompleteWithAuthorization(const platform::AuthorizationCredential& credential) override {
        // exchange returns the old flag, so the first callback wins. Every later one, from either
        // method and on any thread, is dropped.
        if (reported_.exchange(true)) return;
        controller_->authorizationControllerDidCompleteWithAuthorization(credential, completion_);
    }
    void didCompleteWithError(const Error& error) override {
        if (reported_.exchange(true)) return;
        controller_->authorizationControllerDidCompleteWithError(error, completion_);
    }
    platform::PresentationAnchor presentationAnchor() override { return controller_->presentationAnchor(); }

private:
    // This strong reference keeps the controller alive while the authenticator still holds this
    // run.
    std::shared_ptr<FidoController> controller_;
    Completion completion_;
    std::atomic<bool> reported_{false};
};

// perform calls shared_from_this, so the controller must be owned by a shared_ptr from the start;
// create guarantees that.
std::shared_ptr<FidoController> FidoController::create(std::shared_ptr<const platform::Platform> platform) {
    return std::shared_ptr<FidoController>(new FidoController(std::move(platform)));
}

FidoController::FidoController(std::shared_ptr<const platform::Platform> platform)
    : failedRegResponse{.success = false,
                        .message = kNotSupportedMessage,
                        .data = std::nullopt,
                        .errorCode = "platformNotSupported"},
      platform_(std::move(platform)) {}

// False when the platform or its authenticator is missing, as well as when the authenticator
// reports no services. perform dereferences the authenticator only after this check passed.
bool FidoController::servicesAvailable() const {
    return platform_ && platform_->authenticator && platform_->authenticator->servicesAvailable();
}

void FidoController::registrationFido(const FidoRegRequestModel& request, Completion completion) {
    log("Registration fido success");
    registerFido(request.rpEntityID, request.challenge, request.userDisplayName, request.userName, request.userID,
                 request.pubKeyIds, std::move(completion));
}

void FidoController::verifyFido(const FidoVerifyRequestModel& request, Completion completion) {
    // Each entry is wrapped as an optional to match signFido's parameter, where empty entries are
    // skipped.
    std::vector<std::optional<AllowCredential>> allowCreds(request.allowCredentials.begin(),
                                                           request.allowCredentials.end());
    signFido(request.rpID, request.challenge, allowCreds, std::move(completion));
}

platform::PresentationAnchor FidoController::presentationAnchor() { return platform::PresentationAnchor{0}; }

void FidoController::registerFido(const std::string& rpEntityId, const Bytes& challenge,
                                  const std::string& userDisplayName, const std::string& userName,
                                  const Bytes& userId,
                                  const std::optional<std::vector<std::optional<std::int64_t>>>& publicCredentials,
                                  Completion completion) {
    // The fixed failure is answered at once and nothing reaches the authenticator.
    if (!servicesAvailable()) {
        if (completion) completion(failedRegResponse);
        return;
    }
    log("Ios more than 15");
    log(std::to_string(challenge.size()) + " bytes");
    logDebug(userDisplayName);

    const platform::PlatformPublicKeyCredentialProvider platformProvider(rpEntityId);
    const platform::SecurityKeyPublicKeyCredentialProvider securityKeyProvider(rpEntityId);
    auto platformRequest = platformProvider.createCredentialRegistrationRequest(challenge, userName, userId);
    // The security key shows a display name of its own; the page's user name
    // is what both requests agree on, so it stands for both.
    auto securityKeyRequest =
        securityKeyProvider.createCredentialRegistrationRequest(challenge, userName, userName, userId);
    logDebug(describe(platformRequest));

    // Each algorithm the page lists is appended to the security-key request only, and empty
    // entries are skipped. The platform request keeps its own parameters.
    if (publicCredentials) {
        for (const auto& algorithm : *publicCredentials) {
            if (!algorithm) continue;
            auto parameters = securityKeyRequest.credentialParameters;
            parameters.push_back(*algorithm);
            securityKeyRequest.credentialParameters = std::move(parameters);
        }
    }

    perform({std::move(platformRequest), std::move(securityKeyRequest)}, std::move(completion));
}

void FidoController::signFido(const std::string& rpEntityId, const Bytes& challenge,
                              const std::vector<std::optional<AllowCredential>>& allowCreds, Completion completion) {
    if (!servicesAvailable()) {
        if (completion) completion(failedRegResponse);
        return;
    }
    log("Ios more than 15");

    const platform::PlatformPublicKeyCredentialProvider platformProvider(rpEntityId);
    const platform::SecurityKeyPublicKeyCredentialProvider securityKeyProvider(rpEntityId);
    auto platformRequest = platformProvider.createCredentialAssertionRequest(challenge);
    auto securityKeyRequest = securityKeyProvider.createCredentialAssertionRequest(challenge);

    // Every allowed credential goes into both requests; the security-key copy may be reached over
    // Bluetooth, NFC or USB. Empty entries are skipped.
    for (const auto& credential : allowCreds) {
        if (!credential) continue;
        platformRequest.allowedCredentials.push_back({credential->rawId});
        securityKeyRequest.allowedCredentials.push_back(
            {credential->rawId,
             {platform::SecurityKeyTransport::bluetooth, platform::SecurityKeyTransport::nfc,
              platform::SecurityKeyTransport::usb}});
    }

    perform({std::move(platformRequest), std::move(securityKeyRequest)}, std::move(completion));
}

void FidoController::perform(std::vector<platform::AuthorizationRequest> requests, Completion completion) {
    // The same Ceremony serves as both delegate and presentation provider. The authenticator's
    // shared ownership keeps it, the completion and the controller alive.
    auto ceremony = std::make_shared<Ceremony>(shared_from_this(), std::move(completion));
    platform_->authenticator->performRequests(std::move(requests), ceremony, ceremony);
}

void FidoController::authorizationControllerDidCompleteWithAuthorization(
    const platform::AuthorizationCredential& credential, const Completion& completion) {
    // servicesAvailable is asked again when the outcome arrives. If it now fails, the credential
    // is dropped and the fixed failure is sent instead.
    if (!servicesAvailable()) {
        if (completion) completion(failedRegResponse);
        return;
    }
    log("authoriation in");
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // Security-key registrations report "cross-platform" and platform ones report
            // "platform". Every other credential kind goes to verifySuccess, which reads userID,
            // rawAuthenticatorData and signature from it.
            if constexpr (std::is_same_v<T, platform::SecurityKeyCredentialRegistration>) {
                registrationSuccess(c.credentialID, c.rawClientDataJSON, c.rawAttestationObject, "cross-platform",
                                    completion);
            } else if constexpr (std::is_same_v<T, platform::PlatformCredentialRegistration>) {
                registrationSuccess(c.credentialID, c.rawClientDataJSON, c.rawAttestationObject, "platform",
                                    completion);
            } else {
                verifySuccess(c.credentialID, c.rawClientDataJSON, c.userID, c.rawAuthenticatorData, c.signature,
                              completion);
            }
        },
        credential);
}

void FidoController::authorizationControllerDidCompleteWithError(const Error& error, const Completion& completion) {
    log("***********AUTHORIZATION CONTROLLER FAILE TO LOAD*************");
    // Uses the localized description when the error has one, otherwise its plain text.
    const FidoRegResponseModel record{.success = false,
                                      .message = error.localizedDescription().value_or(error.text()),
                                      .data = std::nullopt,
                                      .errorCode = "fidoFailed"};
    if (completion) completion(record);
}

void FidoController::registrationSuccess(const Bytes& credentialID, const Bytes& rawClientDataJSON,
                                         const std::optional<Bytes>& rawAttestationObject,
                                         const std::string& authenticatorAttachment, const Completion& completion) {
    if (!rawAttestationObject) {
        // Nothing a relying party could verify: no credential goes to the page.
        const FidoRegResponseModel record{.success = false,
                                          .message = "The authenticator returned no attestation object.",
                                          .data = std::nullopt,
                                          .errorCode = "fidoFailed"};
        log(record.description());
        if (completion) completion(record);
        return;
    }
    const auto id = credentialBytesText(credentialID);
    const auto attestation = credentialBytesText(*rawAttestationObject);
    const auto clientData = credentialBytesText(rawClientDataJSON);

    // The JSON is built by hand; every inserted value is base64url, whose characters need no JSON
    // escaping. transports and the credProps rk flag are fixed, whatever the authenticator
    // reported.
    std::string text;
    text += "{\n   \"response\": {\n     \"clientDataJSON\": \"";
    text += clientData;
    text += "\",\n     \"attestationObject\": \"";
    text += attestation;
    text += "\",\n     \"transports\": [\"internal\", \"hybrid\"]\n    },\n    \"authenticatorAttachment\": \"";
    text += authenticatorAttachment;
    text += "\",\n    \"clientExtensionResults\": {\n        \"credProps\": {\n            \"rk\": true\n        }\n"
            "    },\n    \"id\": \"";
    // id and rawId carry the same text.
    text += id;
    text += "\",\n    \"rawId\": \"";
    text += id;
    text += "\",\n    \"type\": \"public-key\"\n        }";

    const FidoRegResponseModel record{
        .success = true, .message = "Registration Success", .data = std::move(text), .errorCode = std::nullopt};
    logDebug(record.description());
    if (completion) completion(record);
}

void FidoController::verifySuccess(const Bytes& credentialID, const Bytes& rawClientDataJSON,
                                   const std::optional<Bytes>& userID, const Bytes& rawAuthenticatorData,
                                   const Bytes& signature, const Completion& completion) {
    const auto id = credentialBytesText(credentialID);
    const auto clientData = credentialBytesText(rawClientDataJSON);
    // An absent userID encodes as empty bytes, so userHandle is then an empty string.
    const auto userHandle = credentialBytesText(userID.value_or(Bytes{}));
    const auto authenticatorData = credentialBytesText(rawAuthenticatorData);
    const auto signatureText = credentialBytesText(signature);

    std::string text;
    text += "            {\n            \"id\": \"";
    text += id;
    text += "\",\n            \"type\": \"public-key\",\n            \"rawId\": \"";
    text += id;
    text += "\",\n            \"response\": {\n              \"clientDataJSON\": \"";
    text += clientData;
    text += "\",\n              \"authenticatorData\": \"";
    text += authenticatorData;
    text += "\",\n              \"signature\": \"";
    text += signatureText;
    text += "\",\n              \"userHandle\": \"";
    text += userHandle;
    text += "\"\n            }\n          }";

    const FidoRegResponseModel record{
        .success = true, .message = "Verify Success", .data = std::move(text), .errorCode = std::nullopt};
    logDebug(record.description());
    if (completion) completion(record);
}

std::string FidoController::credentialBytesText(const Bytes& bytes) const {
    // Bytes {0xFB, 0xFF} encode to "+/8=", pass through as UTF-8 text unchanged, and come out as
    // "-_8".
    return toggleBase64URLSafe(convert(toBytes(base64::encode(bytes))), true);
}

std::string FidoController::convert(const Bytes& data) const {
    // A failed decoding gives an empty string rather than nothing.
    return decodeText(data, StringEncoding::utf8).value_or(std::string());
}

}  // namespace tavrin
