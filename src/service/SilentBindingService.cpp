/*
 * Serves the page's two device-binding requests, register and verify. Each reads one text argument
 * through JsHandler, takes the platform's vendor identifier as the binding id, derives SHA-256
 * values from it with EncryptService, and reports through `completion` exactly once. Every answer
 * carries the device info. A failed step answers with success false, one of the fixed messages and
 * empty values. Nothing is stored between the two calls.
 */
#include "service/SilentBindingService.hpp"

#include "service/BiometricController.hpp"
#include "core/Base64.hpp"
#include "core/PlatformRequirements.hpp"
#include "interface/JsHandler.hpp"
#include "service/EncryptService.hpp"

#include <tavrin/platform/DeviceFacts.hpp>

#include <optional>
#include <string>

namespace tavrin {
namespace {

constexpr const char* kNoBindingId = "Unable to generate binding ID";
constexpr const char* kChallengeNotBase64 = "Failed to convert base64 encoded string to Data";
constexpr const char* kNotAnObject = "Invalid request: the arguments must be an object";
constexpr const char* kNoPublicKey = "Invalid request: remotePublicKey must be a string";
constexpr const char* kNoChallenge = "Invalid request: challenge must be a string";
constexpr const char* kEncryptionFailed = "Unable to encrypt binding ID";

// The page's argument object and one text value of it, or the failure text
// that says which of the two is wrong.
struct TextArgument {
    // Set only on success; empty whenever `failure` is set.
    std::optional<std::string> value;
    // Null exactly when `value` holds the text.
    const char* failure = nullptr;
};

// A value that processArgs cannot read as an object gives kNotAnObject; a missing or non-string
// `key` gives `missingText`. Either way the caller forwards `failure` as the answer's message.
TextArgument textArgument(JsHandler& jsHandler, const boost::json::value& data, const char* key,
                          const char* missingText) {
    const auto args = jsHandler.processArgs({data});
    if (!args) return {std::nullopt, kNotAnObject};
    const auto* value = args->if_contains(key);
    if (!value || !value->is_string()) return {std::nullopt, missingText};
    return {std::string(value->get_string()), nullptr};
}

}  // namespace

SilentBindingService::SilentBindingService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(platform, "SilentBindingService", {})),
      jsHandler_(std::make_shared<JsHandler>(platform)),
      biometricController_(std::make_shared<BiometricController>(platform)) {}

SilentBindingService::~SilentBindingService() = default;

void SilentBindingService::registerBinding(const boost::json::value& data,
                                           const std::function<void(const RegisterSilentBindingModel&)>& completion) {
    // Captures by reference and is called on exactly one path. Each early `return answer(...)`
    // returns its void result, so nothing runs after a failure.
    auto answer = [&](bool success, std::string message, std::string encrypted) {
        RegisterSilentBindingModel model;
        model.success = success;
        model.message = std::move(message);
        model.encryptedDeviceID = std::move(encrypted);
        model.device = jsHandler_->getDeviceInfo();
        completion(model);
    };

    const auto publicKey = textArgument(*jsHandler_, data, "remotePublicKey", kNoPublicKey);
    if (!publicKey.value) return answer(false, publicKey.failure, "");

    // A platform without device facts and one whose identifier is empty both end as kNoBindingId.
    const auto bindingId = platform_->deviceFacts ? platform_->deviceFacts->identifierForVendor() : std::nullopt;
    if (!bindingId) return answer(false, kNoBindingId, "");

    const std::string bindingHash = EncryptService().toSha256Hash(toBytes(*bindingId));
    // The plaintext is the hash's base64 text itself, so the backend reads
    // back the same 44 characters it can compute from the identifier.
    const auto encrypted = EncryptService().encryptWithRsa(*publicKey.value, base64::encode(toBytes(bindingHash)));
    // No answer carries a partial value: a failed encryption sends an empty `encryptedDeviceID`.
    if (!encrypted) return answer(false, kEncryptionFailed, "");
    answer(true, "", *encrypted);
}

void SilentBindingService::verify(const boost::json::value& data,
                                  const std::function<void(const VerifySilentBindingModel&)>& completion) {
    auto answer = [&](bool success, std::string message, std::string challengeHash, std::string keyHashFirst6) {
        VerifySilentBindingModel model;
        model.success = success;
        model.message = std::move(message);
        model.challengeHash = std::move(challengeHash);
        model.keyHashFirst6 = std::move(keyHashFirst6);
        model.device = jsHandler_->getDeviceInfo();
        completion(model);
    };

    // The argument is checked before the binding id, so a page sending a non-object learns that
    // first, even on a device with no identifier.
    const auto challenge = textArgument(*jsHandler_, data, "challenge", kNoChallenge);
    if (!challenge.value) return answer(false, challenge.failure, "", "");

    const auto bindingId = platform_->deviceFacts ? platform_->deviceFacts->identifierForVendor() : std::nullopt;
    if (!bindingId) return answer(false, kNoBindingId, "", "");

    const Bytes idBytes = toBytes(*bindingId);
    const std::string bindingHash = EncryptService().toSha256Hash(idBytes);

    // Decoded only after the binding id is known, so a device without one reports kNoBindingId
    // even when the challenge is not base64.
    const auto challengeBytes = base64::decode(*challenge.value);
    if (!challengeBytes) return answer(false, kChallengeNotBase64, "", "");

    // The salt is the raw 32-byte digest, not its base64 text.
    const Bytes digest = base64::decode(bindingHash).value_or(Bytes{});
    const std::string challengeHash = EncryptService().toSha256HashCombined(*challengeBytes, digest);
    // Computed from the raw identifier bytes, not from the binding hash.
    const std::string keyHashFirst6 = EncryptService().toSha256HashFirst6(idBytes);
    answer(true, "", challengeHash, keyHashFirst6);
}

}  // namespace tavrin
