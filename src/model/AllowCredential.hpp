#pragma once

#include "core/Record.hpp"

#include <string>
#include <tuple>

namespace tavrin {

/// One credential the page allows for an assertion.
struct AllowCredential : Record<AllowCredential> {
    std::string id;    ///< the credential id as standard base64 with padding; never read
    std::string type;  ///< the page's "type", unchanged; never read
    Bytes rawId;       ///< the credential id the ceremony names

    struct With {
        std::optional<std::string> id;
        std::optional<std::string> type;
        std::optional<Bytes> rawId;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("id", &AllowCredential::id, &With::id),
                               field("type", &AllowCredential::type, &With::type),
                               field("rawId", &AllowCredential::rawId, &With::rawId));
    }
    bool operator==(const AllowCredential&) const = default;
};

}  // namespace tavrin
