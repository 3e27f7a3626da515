/*
 * Holds a new passkey's attestation response: client data and attestation object as base64url
 * text, plus an optional list of transport names. All are optional and coded under their WebAuthn
 * keys.
 */
#pragma once

#include "core/Record.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// The attestation response of a new passkey, its byte values as base64url text.
struct RegisterResponse : Record<RegisterResponse> {
    std::optional<std::string> clientDataJSON;
    std::optional<std::string> attestationObject;
    // An absent list and an empty list are separate states, and operator== treats them as unequal.
    std::optional<std::vector<std::string>> transports;

    // Double optionals let a copy keep each field (outer empty), clear it (inner empty) or replace
    // it.
    struct With {
        std::optional<std::optional<std::string>> clientDataJSON;
        std::optional<std::optional<std::string>> attestationObject;
        std::optional<std::optional<std::vector<std::string>>> transports;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("clientDataJSON", &RegisterResponse::clientDataJSON, &With::clientDataJSON),
                               field("attestationObject", &RegisterResponse::attestationObject,
                                     &With::attestationObject),
                               field("transports", &RegisterResponse::transports, &With::transports));
    }
    bool operator==(const RegisterResponse&) const = default;
};

}  // namespace tavrin
