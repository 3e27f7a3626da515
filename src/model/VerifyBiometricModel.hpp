/*
 * Holds what a biometric verification reports: success, message and device facts, and, after a
 * passed prompt with a stored key, the encrypted challenge and the credential id. fields() pairs
 * each JSON key with its member and its With slot.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "verifyBiometric". Its copy replaces fields but cannot clear
/// the optional ones.
struct VerifyBiometricModel : Record<VerifyBiometricModel> {
    // Starts false; BiometricService sets it true only once the prompt passed and both a
    // credential id and a text public key are stored.
    bool success = false;
    std::string message;
    DeviceModel device;
    /// base64 RSA-OAEP-SHA1 ciphertext of the page's challenge.
    std::optional<std::string> encryptedChallenge;
    std::optional<std::string> credentialId;
    /// `Status` names.
    std::optional<std::vector<std::string>> errorCodes;

    struct With {
        std::optional<bool> success;
        std::optional<std::string> message;
        std::optional<DeviceModel> device;
        std::optional<std::string> encryptedChallenge;
        std::optional<std::string> credentialId;
        std::optional<std::vector<std::string>> errorCodes;
    };
    static constexpr auto fields() {
        using M = VerifyBiometricModel;
        return std::make_tuple(field("success", &M::success, &With::success),
                               field("message", &M::message, &With::message),
                               field("device", &M::device, &With::device),
                               field("encryptedChallenge", &M::encryptedChallenge, &With::encryptedChallenge),
                               field("credentialId", &M::credentialId, &With::credentialId),
                               field("errorCodes", &M::errorCodes, &With::errorCodes));
    }
    // Compares all six members in declaration order, DeviceModel and the optional vector included.
    bool operator==(const VerifyBiometricModel&) const = default;
};

}  // namespace tavrin
