/*
 * Answers a biometric registration. The success flag, message text and device record are always
 * present, plus an optional list of Status names under "errorCodes".
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "registerBiometric". Its copy replaces fields but cannot
/// clear `errorCodes`.
struct RegisterBiometricModel : Record<RegisterBiometricModel> {
    bool success = false;
    std::string message;
    DeviceModel device;
    /// `Status` names.
    std::optional<std::vector<std::string>> errorCodes;

    struct With {
        std::optional<bool> success;
        std::optional<std::string> message;
        std::optional<DeviceModel> device;
        // With holds the same type as the field, so a nullopt here can only mean "keep". A copy
        // therefore cannot set errorCodes back to none.
        std::optional<std::vector<std::string>> errorCodes;
    };
    static constexpr auto fields() {
        using M = RegisterBiometricModel;
        return std::make_tuple(field("success", &M::success, &With::success),
                               field("message", &M::message, &With::message),
                               field("device", &M::device, &With::device),
                               field("errorCodes", &M::errorCodes, &With::errorCodes));
    }
    bool operator==(const RegisterBiometricModel&) const = default;
};

}  // namespace tavrin
