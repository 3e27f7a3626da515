/*
 * Holds what a silent-binding verification reports. Every member is optional, so an answer that
 * lacks any of them still fits, and fields() lists all five under their JSON keys for Record.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "verifySilentBinding". Every field is optional; the service
/// fills all five.
struct VerifySilentBindingModel : Record<VerifySilentBindingModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<std::string> challengeHash;
    std::optional<std::string> keyHashFirst6;
    std::optional<DeviceModel> device;

    // Each slot wraps its already optional member once more, so a With slot can be unset, set to a
    // value, or set to nothing.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<std::string>> challengeHash;
        std::optional<std::optional<std::string>> keyHashFirst6;
        std::optional<std::optional<DeviceModel>> device;
    };
    static constexpr auto fields() {
        using M = VerifySilentBindingModel;
        return std::make_tuple(field("success", &M::success, &With::success),
                               field("message", &M::message, &With::message),
                               field("challengeHash", &M::challengeHash, &With::challengeHash),
                               field("keyHashFirst6", &M::keyHashFirst6, &With::keyHashFirst6),
                               field("device", &M::device, &With::device));
    }
    // Two models compare equal only when each member matches; an absent member matches only
    // another absent one.
    bool operator==(const VerifySilentBindingModel&) const = default;
};

}  // namespace tavrin
