#pragma once

#include "core/Record.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {

/// One public-key credential parameter (type and COSE algorithm). Its fields
/// may be changed after construction. It codes only as a list, through the
/// two functions below; the field table serves that coding alone.
struct PubCredModel {
    std::string type;
    std::int64_t alg = 0;

    struct With {
        std::optional<std::string> type;
        std::optional<std::int64_t> alg;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("type", &PubCredModel::type, &With::type),
                               field("alg", &PubCredModel::alg, &With::alg));
    }
    bool operator==(const PubCredModel&) const = default;
};

/// Decodes JSON bytes holding an array of parameter objects, in array order.
/// Throws the decoder's error (not an array, a missing or mistyped key).
std::vector<PubCredModel> pubCredModelFromJson(const Bytes& data);

/// Encodes the list as a JSON array; "[]" for an empty list.
Bytes pubCredModelToJson(const std::vector<PubCredModel>& models);

}  // namespace tavrin
