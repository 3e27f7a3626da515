#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "registerIproov" and "verifyIproov". Every field is always
/// written; "error" is one text (empty on success), not a list of status names.
struct IproovRequestModel : Record<IproovRequestModel> {
    bool success = false;
    std::string message;
    DeviceModel device;
    std::string error;

    struct With {
        std::optional<bool> success;
        std::optional<std::string> message;
        std::optional<DeviceModel> device;
        std::optional<std::string> error;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &IproovRequestModel::success, &With::success),
                               field("message", &IproovRequestModel::message, &With::message),
                               field("device", &IproovRequestModel::device, &With::device),
                               field("error", &IproovRequestModel::error, &With::error));
    }
    bool operator==(const IproovRequestModel&) const = default;
};

}  // namespace tavrin
