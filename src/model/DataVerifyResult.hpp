/*
 * Models a passkey assertion in WebAuthn form: id, type and raw id texts plus a nested Response,
 * all optional. The CodingKeys helpers and the fields() table each spell out the keys. In both,
 * rawID travels as "rawId".
 */
#pragma once

#include "core/Record.hpp"
#include "model/Response.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace tavrin {

/// A passkey assertion in the WebAuthn form. The field `rawID` travels
/// under "rawId".
struct DataVerifyResult : Record<DataVerifyResult> {
    enum class CodingKeys { id, type, rawID, response };
    // The switch covers all four keys, so the empty view after it is returned only for an
    // out-of-range enumerator value.
    static constexpr std::string_view stringValue(CodingKeys key) {
        switch (key) {
        case CodingKeys::id: return "id";
        case CodingKeys::type: return "type";
        case CodingKeys::rawID: return "rawId";
        case CodingKeys::response: return "response";
        }
        return {};
    }
    /// The key named by `text` exactly (case-sensitive), if any.
    static constexpr std::optional<CodingKeys> codingKey(std::string_view text) {
        // Checks the four keys in order and returns the first exact, case-sensitive match. "rawId"
        // gives rawID, while "rawID" gives nullopt.
        for (auto key : {CodingKeys::id, CodingKeys::type, CodingKeys::rawID, CodingKeys::response})
            if (stringValue(key) == text) return key;
        return std::nullopt;
    }

    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> rawID;
    std::optional<Response> response;

    // Double optionals let a copy keep, clear or set each field separately.
    struct With {
        std::optional<std::optional<std::string>> id;
        std::optional<std::optional<std::string>> type;
        std::optional<std::optional<std::string>> rawID;
        std::optional<std::optional<Response>> response;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("id", &DataVerifyResult::id, &With::id),
                               field("type", &DataVerifyResult::type, &With::type),
                               field("rawId", &DataVerifyResult::rawID, &With::rawID),
                               field("response", &DataVerifyResult::response, &With::response));
    }
    bool operator==(const DataVerifyResult&) const = default;
};

}  // namespace tavrin
