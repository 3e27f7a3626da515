/*
 * Holds the answer to a network query: a success flag, a connectivity text, an optional message
 * and the device facts. It describes them to Record through fields(), with a With of optional
 * replacements.
 */
#pragma once

#include "core/Record.hpp"
#include "model/DeviceModel.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "getCurrentNetwork".
struct SystemServiceModel : Record<SystemServiceModel> {
    bool success = false;
    std::string connectivity;
    std::optional<std::string> message;
    DeviceModel device;

    struct With {
        std::optional<bool> success;
        std::optional<std::string> connectivity;
        // Doubly optional because message itself is optional: the outer level only marks whether
        // the slot is set at all.
        std::optional<std::optional<std::string>> message;
        std::optional<DeviceModel> device;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &SystemServiceModel::success, &With::success),
                               field("connectivity", &SystemServiceModel::connectivity, &With::connectivity),
                               field("message", &SystemServiceModel::message, &With::message),
                               field("device", &SystemServiceModel::device, &With::device));
    }
    bool operator==(const SystemServiceModel&) const = default;
};

}  // namespace tavrin
