#pragma once

#include "core/Record.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// What the passkey controller hands the bridge service after a ceremony.
/// `data` (the credential text) is present exactly when `success` is true.
/// Its copy can change a field but never clear one.
struct FidoRegResponseModel : Record<FidoRegResponseModel> {
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> data;
    std::optional<std::string> errorCode;

    struct With {
        std::optional<bool> success;
        std::optional<std::string> message;
        std::optional<std::string> data;
        std::optional<std::string> errorCode;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &FidoRegResponseModel::success, &With::success),
                               field("message", &FidoRegResponseModel::message, &With::message),
                               field("data", &FidoRegResponseModel::data, &With::data),
                               field("errorCode", &FidoRegResponseModel::errorCode, &With::errorCode));
    }
    bool operator==(const FidoRegResponseModel&) const = default;

    /// The record with its field values, as console lines show it.
    std::string description() const {
        const auto text = [](const std::optional<std::string>& v) {
            return v ? "\"" + *v + "\"" : std::string("nil");
        };
        return std::string("FidoRegResponseModel(success: ") + (success ? "true" : "false") +
               ", message: " + text(message) + ", data: " + text(data) + ", errorCode: " + text(errorCode) + ")";
    }
};

}  // namespace tavrin
