/*
 * Holds the four parts of a passkey assertion response, each of which may be absent, and describes
 * them to Record through fields(). fields() pairs each JSON key with its member and with its slot
 * in With. Equality compares all four members.
 */
#pragma once

#include "core/Record.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The assertion response of a passkey, as base64url texts.
struct Response : Record<Response> {
    std::optional<std::string> clientDataJSON;
    std::optional<std::string> authenticatorData;
    std::optional<std::string> signature;
    std::optional<std::string> userHandle;  ///< empty text when the credential has no user handle

    // Mirrors each member one optional level deeper, so a With can tell a slot left unset from one
    // set to no value.
    struct With {
        std::optional<std::optional<std::string>> clientDataJSON;
        std::optional<std::optional<std::string>> authenticatorData;
        std::optional<std::optional<std::string>> signature;
        std::optional<std::optional<std::string>> userHandle;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("clientDataJSON", &Response::clientDataJSON, &With::clientDataJSON),
                               field("authenticatorData", &Response::authenticatorData, &With::authenticatorData),
                               field("signature", &Response::signature, &With::signature),
                               field("userHandle", &Response::userHandle, &With::userHandle));
    }
    bool operator==(const Response&) const = default;
};

}  // namespace tavrin
