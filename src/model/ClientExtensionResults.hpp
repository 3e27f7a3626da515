/*
 * Holds the optional credProps output of a new passkey and pairs it with the "credProps" key for
 * coding through the Record base.
 */
#pragma once

#include "core/Record.hpp"
#include "model/CredProps.hpp"

#include <optional>
#include <tuple>

namespace tavrin {

/// The client extension outputs of a new passkey.
struct ClientExtensionResults : Record<ClientExtensionResults> {
    std::optional<CredProps> credProps;

    struct With {
        // The double optional lets a copy keep credProps (outer empty), set it to none (inner
        // empty) or replace it.
        std::optional<std::optional<CredProps>> credProps;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("credProps", &ClientExtensionResults::credProps, &With::credProps));
    }
    bool operator==(const ClientExtensionResults&) const = default;
};

}  // namespace tavrin
