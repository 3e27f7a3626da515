/*
 * Answers which bridge actions are supported, as an optional list of action names. Optional
 * success and message fields sit beside the list, and each field is coded under its own key.
 */
#pragma once

#include "core/Record.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The answer to "isEventSupported": the bridge actions this SDK answers.
struct EventSupportModel : Record<EventSupportModel> {
    std::optional<bool> success;
    std::optional<std::string> message;
    // An absent list and an empty list are separate states, and operator== treats them as unequal.
    std::optional<std::vector<std::string>> supportedEvents;

    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
        // On copy, an empty outer optional keeps the list and an inner nullopt drops it.
        std::optional<std::optional<std::vector<std::string>>> supportedEvents;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &EventSupportModel::success, &With::success),
                               field("message", &EventSupportModel::message, &With::message),
                               field("supportedEvents", &EventSupportModel::supportedEvents, &With::supportedEvents));
    }
    bool operator==(const EventSupportModel&) const = default;
};

}  // namespace tavrin
