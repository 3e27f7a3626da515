/*
 * Models a newly made passkey in WebAuthn registration form. It holds a nested RegisterResponse,
 * the attachment kind, the extension outputs, and the id, raw id and type texts, all optional.
 * CodingKeys with stringValue and codingKey turn each key into text and back, and the fields()
 * table pairs the same texts with the members. So "rawId" is spelled in both places and must
 * change in both.
 */
#pragma once

#include "core/Record.hpp"
#include "model/ClientExtensionResults.hpp"
#include "model/RegisterResponse.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace tavrin {

/// A new passkey in the WebAuthn registration form. The field `rawID`
/// travels under "rawId".
struct DataRegisterResult : Record<DataRegisterResult> {
    enum class CodingKeys { response, authenticatorAttachment, clientExtensionResults, id, rawID, type };
    // Maps each key to its wire text. The switch covers all six enumerators, so the trailing empty
    // view is reached only for a value outside them, such as one cast from an integer.
    static constexpr std::string_view stringValue(CodingKeys key) {
        switch (key) {
        case CodingKeys::response: return "response";
        case CodingKeys::authenticatorAttachment: return "authenticatorAttachment";
        case CodingKeys::clientExtensionResults: return "clientExtensionResults";
        case CodingKeys::id: return "id";
        case CodingKeys::rawID: return "rawId";
        case CodingKeys::type: return "type";
        }
        return {};
    }
    /// The key named by `text` exactly (case-sensitive), if any.
    static constexpr std::optional<CodingKeys> codingKey(std::string_view text) {
        // Scans the six keys in declaration order and returns the first exact match. For example,
        // "rawId" yields CodingKeys::rawID, while "rawID" or "RawId" yields nullopt.
        for (auto key : {CodingKeys::response, CodingKeys::authenticatorAttachment,
                         CodingKeys::clientExtensionResults, CodingKeys::id, CodingKeys::rawID, CodingKeys::type})
            if (stringValue(key) == text) return key;
        return std::nullopt;
    }

    std::optional<RegisterResponse> response;
    std::optional<std::string> authenticatorAttachment;  ///< "platform" or "cross-platform"
    std::optional<ClientExtensionResults> clientExtensionResults;
    std::optional<std::string> id;
    std::optional<std::string> rawID;
    std::optional<std::string> type;

    // Each member is wrapped once more, so a copy can keep a field (outer empty), clear it (inner
    // empty) or set a new value.
    struct With {
        std::optional<std::optional<RegisterResponse>> response;
        std::optional<std::optional<std::string>> authenticatorAttachment;
        std::optional<std::optional<ClientExtensionResults>> clientExtensionResults;
        std::optional<std::optional<std::string>> id;
        std::optional<std::optional<std::string>> rawID;
        std::optional<std::optional<std::string>> type;
    };
    static constexpr auto fields() {
        // These key texts repeat those of stringValue, including "rawId" for rawID, and the two
        // lists must stay in agreement.
        return std::make_tuple(
            field("response", &DataRegisterResult::response, &With::response),
            field("authenticatorAttachment", &DataRegisterResult::authenticatorAttachment,
                  &With::authenticatorAttachment),
            field("clientExtensionResults", &DataRegisterResult::clientExtensionResults,
                  &With::clientExtensionResults),
            field("id", &DataRegisterResult::id, &With::id), field("rawId", &DataRegisterResult::rawID, &With::rawID),
            field("type", &DataRegisterResult::type, &With::type));
    }
    bool operator==(const DataRegisterResult&) const = default;
};

}  // namespace tavrin
