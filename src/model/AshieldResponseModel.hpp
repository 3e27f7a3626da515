/*
 * Declares the answer record for the Ashield actions as a Record. Its fields() table pairs each
 * member with the key text it goes by and with its slot in With. With wraps each member in one
 * more optional, so for a member that is already optional it can tell "nothing given" apart from
 * "given as no value".
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "registerAshield" and "authenticateAshield". The ids keep the
/// page's own key spelling ("...Id"); "errorCodes" holds `Status` names.
struct AshieldResponseModel : Record<AshieldResponseModel> {
    // The default is false, so a record built without setting success reads as a failure.
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> authTransactionID;
    std::optional<std::string> regTransactionID;
    // The device record is not optional, so every answer carries one.
    DeviceModel device;
    std::optional<std::vector<std::string>> errorCodes;

    struct With {
        std::optional<bool> success;
        // The outer optional means "set or not"; the inner one is the member's own optional value.
        std::optional<std::optional<std::string>> message;
        std::optional<std::optional<std::string>> authTransactionID;
        std::optional<std::optional<std::string>> regTransactionID;
        std::optional<DeviceModel> device;
        std::optional<std::optional<std::vector<std::string>>> errorCodes;
    };
    static constexpr auto fields() {
        // The key text for the two transaction ids ends in "Id", while the members end in "ID";
        // the two spellings meet only in this table.
        return std::make_tuple(
            field("success", &AshieldResponseModel::success, &With::success),
            field("message", &AshieldResponseModel::message, &With::message),
            field("authTransactionId", &AshieldResponseModel::authTransactionID, &With::authTransactionID),
            field("regTransactionId", &AshieldResponseModel::regTransactionID, &With::regTransactionID),
            field("device", &AshieldResponseModel::device, &With::device),
            field("errorCodes", &AshieldResponseModel::errorCodes, &With::errorCodes));
    }
    // Every member is compared, device included, so two answers that differ only in device are
    // unequal.
    bool operator==(const AshieldResponseModel&) const = default;
};

}  // namespace tavrin
