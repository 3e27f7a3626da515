/*
 * Reports whether a custom scheme is registered on the app, along with a success flag and a
 * message. The three fields are plain values that default to false, false and empty text.
 */
#pragma once

#include "core/Record.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "isCustomSchemeRegisteredOnApp". Every field is required.
struct CustomSchemeRegisteredModel : Record<CustomSchemeRegisteredModel> {
    bool isRegistered = false;
    bool success = false;
    std::string message;

    // Only one optional level exists here because the fields themselves are not optional. A copy
    // can keep or replace a value but never clear one.
    struct With {
        std::optional<bool> isRegistered;
        std::optional<bool> success;
        std::optional<std::string> message;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("isRegistered", &CustomSchemeRegisteredModel::isRegistered, &With::isRegistered),
                               field("success", &CustomSchemeRegisteredModel::success, &With::success),
                               field("message", &CustomSchemeRegisteredModel::message, &With::message));
    }
    bool operator==(const CustomSchemeRegisteredModel&) const = default;
};

}  // namespace tavrin
