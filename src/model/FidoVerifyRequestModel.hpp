/*
 * Carries one passkey assertion request: the relying-party id, the challenge bytes and the list of
 * credentials allowed to answer, all required. stringValue gives each CodingKeys value its text,
 * and fields() pairs the same texts with the members, so "rpId" must be spelled the same in both.
 */
#pragma once

#include "core/Record.hpp"
#include "model/AllowCredential.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tavrin {

/// One passkey assertion request, handed from the bridge service to the
/// passkey controller.
struct FidoVerifyRequestModel : Record<FidoVerifyRequestModel> {
    enum class CodingKeys { rpID, challenge, allowCredentials };
    // There is no reverse lookup for these keys. The switch covers all three, so the empty view is
    // returned only for out-of-range values.
    static constexpr std::string_view stringValue(CodingKeys key) {
        switch (key) {
        case CodingKeys::rpID: return "rpId";
        case CodingKeys::challenge: return "challenge";
        case CodingKeys::allowCredentials: return "allowCredentials";
        }
        return {};
    }

    std::string rpID;
    Bytes challenge;
    std::vector<AllowCredential> allowCredentials;

    // A copy may replace each field or keep it. None can be cleared, since no field is optional.
    struct With {
        std::optional<std::string> rpID;
        std::optional<Bytes> challenge;
        std::optional<std::vector<AllowCredential>> allowCredentials;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("rpId", &FidoVerifyRequestModel::rpID, &With::rpID),
                               field("challenge", &FidoVerifyRequestModel::challenge, &With::challenge),
                               field("allowCredentials", &FidoVerifyRequestModel::allowCredentials,
                                     &With::allowCredentials));
    }
    bool operator==(const FidoVerifyRequestModel&) const = default;
};

}  // namespace tavrin
