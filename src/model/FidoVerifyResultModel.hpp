/*
 * Answers a passkey assertion. It holds an optional success flag and message, the DataVerifyResult
 * assertion, the DeviceModel and the list of error code texts, each under its own key for coding
 * through Record.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DataVerifyResult.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "signFido". `errorCodes` holds Status names, or one empty
/// text when an assertion was made.
struct FidoVerifyResultModel : Record<FidoVerifyResultModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    std::optional<DataVerifyResult> data;
    std::optional<DeviceModel> device;
    // On failure this holds Status names; on success it holds one empty text. So code that tests
    // for an empty list will not detect success.
    std::optional<std::vector<std::string>> errorCodes;

    // Every member is wrapped twice, so a copy can keep a field, clear it to none or replace it.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<DataVerifyResult>> data;
        std::optional<std::optional<DeviceModel>> device;
        std::optional<std::optional<std::vector<std::string>>> errorCodes;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &FidoVerifyResultModel::success, &With::success),
                               field("message", &FidoVerifyResultModel::message, &With::message),
                               field("data", &FidoVerifyResultModel::data, &With::data),
                               field("device", &FidoVerifyResultModel::device, &With::device),
                               field("errorCodes", &FidoVerifyResultModel::errorCodes, &With::errorCodes));
    }
    bool operator==(const FidoVerifyResultModel&) const = default;
};

}  // namespace tavrin
