#pragma once

#include <tavrin/Bytes.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

/// One passkey registration request, handed from the bridge service to the
/// passkey controller. It never crosses the bridge and has no JSON form.
struct FidoRegRequestModel {
    /// Names kept with the record for anyone who needs its keys as text;
    /// nothing codes the record with them.
    enum class CodingKeys { challenge, rpEntityID, rpEntityName, userID, userName, userDisplayName,
                            pubKeyCredParams, pubKeyIds };
    static std::string_view stringValue(CodingKeys key);
    static std::optional<CodingKeys> codingKey(std::string_view text);

    Bytes challenge;
    std::string rpEntityID;
    std::string rpEntityName;  ///< carried, not used by the ceremony
    Bytes userID;
    std::string userName;
    std::string userDisplayName;
    boost::json::value pubKeyCredParams;  ///< the whole "publicKey" object as posted; nothing reads it
    std::vector<std::optional<std::int64_t>> pubKeyIds;  ///< COSE algorithm numbers, page order
};

}  // namespace tavrin
