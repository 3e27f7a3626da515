/*
 * Answers a push token request with the token text, its push type and the device record. All three
 * are required and coded under keys of the same name.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "getFcmToken". Every field is required.
struct GetFcmModel : Record<GetFcmModel> {
    std::string pushToken;
    std::string pushType;
    DeviceModel device;

    // A copy can replace or keep each field but never clear one, since no field is optional.
    struct With {
        std::optional<std::string> pushToken;
        std::optional<std::string> pushType;
        std::optional<DeviceModel> device;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("pushToken", &GetFcmModel::pushToken, &With::pushToken),
                               field("pushType", &GetFcmModel::pushType, &With::pushType),
                               field("device", &GetFcmModel::device, &With::device));
    }
    bool operator==(const GetFcmModel&) const = default;
};

}  // namespace tavrin
