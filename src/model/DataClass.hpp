/*
 * Groups the action text, the Socket record and the type text of a plain session payload's "data".
 * Each is required and sits under a key of the same name.
 */
#pragma once

#include "model/Socket.hpp"

namespace tavrin {

/// The plain "data" of a typed session payload.
struct DataClass : Record<DataClass> {
    std::string action;
    Socket socket;
    std::string type;

    // A copy may replace any of the three fields, and an empty entry keeps the current value.
    struct With {
        std::optional<std::string> action;
        std::optional<Socket> socket;
        std::optional<std::string> type;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("action", &DataClass::action, &With::action),
                               field("socket", &DataClass::socket, &With::socket),
                               field("type", &DataClass::type, &With::type));
    }
    bool operator==(const DataClass&) const = default;
};

}  // namespace tavrin
