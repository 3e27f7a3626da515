/*
 * Answers a biometric check. The registered flag and device record are always present, plus
 * optional lists of credential ids and of Status names under "error".
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "checkBiometric". Its copy replaces fields but cannot clear
/// the optional ones.
struct RegisteredBiometricModel : Record<RegisteredBiometricModel> {
    bool registered = false;
    // An absent list and an empty list are separate states, and operator== treats them as unequal.
    std::optional<std::vector<std::string>> credentialIds;
    DeviceModel device;
    /// `Status` names.
    std::optional<std::vector<std::string>> error;

    // With uses a single optional level, so a nullopt entry keeps the field on copy. It can never
    // clear credentialIds or error back to none.
    struct With {
        std::optional<bool> registered;
        std::optional<std::vector<std::string>> credentialIds;
        std::optional<DeviceModel> device;
        std::optional<std::vector<std::string>> error;
    };
    static constexpr auto fields() {
        using M = RegisteredBiometricModel;
        return std::make_tuple(field("registered", &M::registered, &With::registered),
                               field("credentialIds", &M::credentialIds, &With::credentialIds),
                               field("device", &M::device, &With::device),
                               field("error", &M::error, &With::error));
    }
    bool operator==(const RegisteredBiometricModel&) const = default;
};

}  // namespace tavrin
