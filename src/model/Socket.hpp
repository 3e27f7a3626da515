/*
 * Holds a realtime endpoint's request id and URL, and lists them for Record under their JSON keys
 * with their With slots.
 */
#pragma once

#include "core/Record.hpp"

#include <string>
#include <tuple>

namespace tavrin {

/// The realtime endpoint inside a typed session payload.
struct Socket : Record<Socket> {
    std::string requestID;
    std::string url;

    struct With {
        std::optional<std::string> requestID;
        std::optional<std::string> url;
    };
    static constexpr auto fields() {
        // The JSON key is "requestId", not the member's spelling requestID.
        return std::make_tuple(field("requestId", &Socket::requestID, &With::requestID),
                               field("url", &Socket::url, &With::url));
    }
    bool operator==(const Socket&) const = default;
};

}  // namespace tavrin
