/*
 * Converts FidoRegRequestModel's key enumerators to their text and back through one shared table,
 * so both directions stay in step.
 */
#include "model/FidoRegRequestModel.hpp"

#include <array>
#include <utility>

namespace tavrin {
namespace {
// Has eight entries, one per enumerator. The texts end in "Id" where the enumerator names end in
// "ID"; for example, rpEntityID maps to "rpEntityId".
constexpr std::array<std::pair<FidoRegRequestModel::CodingKeys, std::string_view>, 8> kKeys{{
    {FidoRegRequestModel::CodingKeys::challenge, "challenge"},
    {FidoRegRequestModel::CodingKeys::rpEntityID, "rpEntityId"},
    {FidoRegRequestModel::CodingKeys::rpEntityName, "rpEntityName"},
    {FidoRegRequestModel::CodingKeys::userID, "userId"},
    {FidoRegRequestModel::CodingKeys::userName, "userName"},
    {FidoRegRequestModel::CodingKeys::userDisplayName, "userDisplayName"},
    {FidoRegRequestModel::CodingKeys::pubKeyCredParams, "pubKeyCredParams"},
    {FidoRegRequestModel::CodingKeys::pubKeyIds, "pubKeyIds"},
}};
}  // namespace

std::string_view FidoRegRequestModel::stringValue(CodingKeys key) {
    // Scans the table linearly; an enumerator missing from it would come back as an empty view.
    for (const auto& [k, text] : kKeys)
        if (k == key) return text;
    return {};
}

std::optional<FidoRegRequestModel::CodingKeys> FidoRegRequestModel::codingKey(std::string_view text) {
    // Matches exactly and case-sensitively: "userId" gives userID, while "userID" gives nullopt.
    for (const auto& [k, t] : kKeys)
        if (t == text) return k;
    return std::nullopt;
}

}  // namespace tavrin
