#pragma once

#include "core/Record.hpp"

#include <optional>
#include <tuple>

namespace tavrin {

/// The credential-properties extension output of a new passkey.
struct CredProps : Record<CredProps> {
    std::optional<bool> rk;  ///< whether the credential is discoverable

    struct With {
        std::optional<std::optional<bool>> rk;
    };
    static constexpr auto fields() { return std::make_tuple(field("rk", &CredProps::rk, &With::rk)); }
    bool operator==(const CredProps&) const = default;
};

}  // namespace tavrin
