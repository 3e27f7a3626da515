/*
 * Answers a passkey registration. It holds an optional success flag and message, the
 * DataRegisterResult credential, the DeviceModel and the list of error code texts, each under its
 * own key for coding through Record.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DataRegisterResult.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "registerFido". `errorCodes` holds Status names, or one
/// empty text when a credential was made.
struct FidoRegisterResultModel : Record<FidoRegisterResultModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<DataRegisterResult> data;
    std::optional<DeviceModel> device;
    // A list holding one empty text marks success. So a check for an empty list does not detect
    // success, and an absent list is a third state distinct from both.
    std::optional<std::vector<std::string>> errorCodes;

    // Every member is wrapped twice, so a copy can keep a field, clear it to none or replace it.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<DataRegisterResult>> data;
        std::optional<std::optional<DeviceModel>> device;
        std::optional<std::optional<std::vector<std::string>>> errorCodes;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &FidoRegisterResultModel::success, &With::success),
                               field("message", &FidoRegisterResultModel::message, &With::message),
                               field("data", &FidoRegisterResultModel::data, &With::data),
                               field("device", &FidoRegisterResultModel::device, &With::device),
                               field("errorCodes", &FidoRegisterResultModel::errorCodes, &With::errorCodes));
    }
    bool operator==(const FidoRegisterResultModel&) const = default;
};

}  // namespace tavrin
