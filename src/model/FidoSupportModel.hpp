/*
 * Answers whether JavaScript passkey calls are supported, with an optional success flag, message,
 * isSupported flag and device record. Each is paired with its key for coding through the Record
 * base.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "isJsFidoSupported". Every field is optional.
struct FidoSupportModel : Record<FidoSupportModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    // Has three states (absent, true or false), so a reader must handle absent separately from
    // false.
    std::optional<bool> isSupported;
    std::optional<DeviceModel> device;

    // Double optionals mean an empty outer level keeps a field on copy, while an empty inner level
    // clears it.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<bool>> isSupported;
        std::optional<std::optional<DeviceModel>> device;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &FidoSupportModel::success, &With::success),
                               field("message", &FidoSupportModel::message, &With::message),
                               field("isSupported", &FidoSupportModel::isSupported, &With::isSupported),
                               field("device", &FidoSupportModel::device, &With::device));
    }
    bool operator==(const FidoSupportModel&) const = default;
};

}  // namespace tavrin
