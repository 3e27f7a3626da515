/*
 * Serves the page's three biometric actions over one stored registration: the JSON object kept
 * under the user default "biometricKey". checkBiometric reads it at once. registerBiometric and
 * verifyBiometric first check the posted fields, then run the controller's prompt and do their
 * work in its reply, either storing the object or encrypting the challenge with its public key.
 * Every answer carries the device facts and a list of Status names, which is empty on success.
 */
#include "service/BiometricService.hpp"

#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"

#include "service/BiometricController.hpp"
#include "enums/Status.hpp"
#include "interface/JsHandler.hpp"
#include "service/EncryptService.hpp"

#include <tavrin/platform/UserDefaults.hpp>

#include <boost/json/object.hpp>

#include <string>
#include <vector>

namespace tavrin {
namespace {

constexpr const char* kRegistrationKey = "biometricKey";
constexpr const char* kRegisterMissingFields = "Registration Failed. Missing required fields";
constexpr const char* kVerifyMissingFields = "Verification Failed. Missing required fields";

// Turns statuses into their error names in the order given.
std::vector<std::string> codes(std::initializer_list<Status> statuses) {
    std::vector<std::string> out;
    for (const auto status : statuses) out.emplace_back(status.errorName());
    return out;
}

// The stored registration; an empty one when none is stored (or what is
// stored is not a dictionary).
boost::json::object storedRegistration(const platform::Platform& platform) {
    // With no user defaults, every reader sees an empty registration.
    if (!platform.userDefaults) return {};
    return platform.userDefaults->dictionary(kRegistrationKey).value_or(boost::json::object{});
}

}  // namespace

// platform is copied into requirePlatform rather than moved, so the two helpers below still
// receive it.
BiometricService::BiometricService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(platform, "BiometricService", {})),
      jsHandler_(std::make_shared<JsHandler>(platform)),
      biometricController_(std::make_shared<BiometricController>(platform)) {}

BiometricService::~BiometricService() = default;

void BiometricService::checkBiometric(const std::function<void(const RegisteredBiometricModel&)>& completion) {
    const auto registration = storedRegistration(*platform_);
    RegisteredBiometricModel model;
    model.device = jsHandler_->getDeviceInfo();
    // A registration counts as present when the key exists, even with a null or non-text id;
    // credentialIds then stays unset while error is an empty list.
    if (registration.contains("credentialId")) {
        model.registered = true;
        if (auto id = textValue(registration, "credentialId")) model.credentialIds = std::vector<std::string>{*id};
        model.error = std::vector<std::string>{};
    } else {
        model.registered = false;
        model.error = codes({Status::bioNoCredIds});
    }
    completion(model);
}

void BiometricService::registerBiometric(const boost::json::value& data,
                                         std::function<void(const RegisterBiometricModel&)> completion) {
    const bool isObject = data.is_object();
    // A non-empty result from validateRequiredFields fails the check. The short-circuit means
    // get_object is reached only for an object.
    if (!isObject || !jsHandler_->validateRequiredFields(data.get_object(), {"publicKey", "credentialId"}).empty()) {
        RegisterBiometricModel model;
        model.success = false;
        model.message = kRegisterMissingFields;
        model.device = jsHandler_->getDeviceInfo();
        model.errorCodes = codes({Status::jsMissingFields});
        completion(model);
        return;
    }

    // The key becomes the registration only once the owner passed the gate:
    // a refused or failed prompt leaves the earlier registration as it was.
    biometricController_->authenticationWithTouchID(
        [platform = platform_, jsHandler = jsHandler_, data, completion = std::move(completion)](
            bool success, const std::string& message) {
            // Stores the whole posted object, extra keys included, which is where a later verify
            // reads "publicKey" and "credentialId". Without user defaults nothing is stored, yet
            // success is still reported.
            if (success && platform->userDefaults) platform->userDefaults->set(data, kRegistrationKey);
            RegisterBiometricModel model;
            model.success = success;
            model.message = message;
            model.device = jsHandler->getDeviceInfo();
            model.errorCodes = success ? std::vector<std::string>{} : codes({Status::bioAuthFailed});
            completion(model);
        });
}

void BiometricService::verifyBiometric(const boost::json::value& data,
                                       std::function<void(const VerifyBiometricModel&)> completion) {
    // A challenge that is not text cannot be encrypted; the page hears the
    // same answer as for a missing one, before any prompt.
    const auto* args = data.if_object();
    // Example: {"challenge": 5} passes the presence check, but textValue gives nothing, so it gets
    // the missing-fields answer.
    const auto challenge = args && jsHandler_->validateRequiredFields(*args, {"challenge"}).empty()
                               ? textValue(*args, "challenge")
                               : std::nullopt;
    if (!challenge) {
        VerifyBiometricModel model;
        model.success = false;
        model.message = kVerifyMissingFields;
        model.device = jsHandler_->getDeviceInfo();
        model.errorCodes = codes({Status::jsMissingFields});
        completion(model);
        return;
    }

    biometricController_->authenticationWithTouchID(
        [platform = platform_, jsHandler = jsHandler_, challenge = *challenge, completion = std::move(completion)](
            bool success, const std::string& message) {
            VerifyBiometricModel model;
            // Starts as a failure; only the full path below turns it true.
            model.success = false;
            model.message = message;
            model.device = jsHandler->getDeviceInfo();
            if (!success) {
                model.errorCodes = codes({Status::bioAuthFailed});
                completion(model);
                return;
            }
            // Read now, not before the prompt: the registration stored when the
            // owner passed the gate is the one that counts.
            const auto registration = storedRegistration(*platform);
            const auto publicKey = textValue(registration, "publicKey");
            // A registration without credentialId, or whose publicKey is not text, reports
            // bioPublicKeyNotFound even though the prompt passed.
            if (!registration.contains("credentialId") || !publicKey) {
                model.errorCodes = codes({Status::bioPublicKeyNotFound});
                completion(model);
                return;
            }
            model.success = true;
            // When encryption yields nothing, the answer is still a success, only without
            // encryptedChallenge.
            if (auto encrypted = EncryptService().encryptWithRsa(*publicKey, challenge))
                model.encryptedChallenge = std::move(*encrypted);
            if (auto id = textValue(registration, "credentialId")) model.credentialId = std::move(*id);
            // An empty list, not an absent one, marks success.
            model.errorCodes = std::vector<std::string>{};
            completion(model);
        });
}

}  // namespace tavrin
