/*
 * Answers a silent binding registration with an optional success flag, message, encrypted device
 * id and device record. Each is paired with its key for coding through Record.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "registerSilentBinding". Every field is optional; the
/// service fills all four.
struct RegisterSilentBindingModel : Record<RegisterSilentBindingModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    /// Travels as "encryptedDeviceId" (lower-case d).
    std::optional<std::string> encryptedDeviceID;
    std::optional<DeviceModel> device;

    // Every member is wrapped twice, so a copy can keep a field, clear it to none or replace it.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<std::string>> encryptedDeviceID;
        std::optional<std::optional<DeviceModel>> device;
    };
    static constexpr auto fields() {
        using M = RegisterSilentBindingModel;
        // The encryptedDeviceID member is keyed "encryptedDeviceId" here. Renaming the member
        // leaves the wire key unchanged, and editing this text changes what is written and read.
        return std::make_tuple(field("success", &M::success, &With::success),
                               field("message", &M::message, &With::message),
                               field("encryptedDeviceId", &M::encryptedDeviceID, &With::encryptedDeviceID),
                               field("device", &M::device, &With::device));
    }
    bool operator==(const RegisterSilentBindingModel&) const = default;
};

}  // namespace tavrin
