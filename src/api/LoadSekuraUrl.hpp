#pragma once

#include "core/Record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The outcome of a Sekura fetch that got an HTTP answer: the status, whatever
/// it is, and the body when it reads as UTF-8 text.
struct LoadSekuraUrl : Record<LoadSekuraUrl> {
    std::optional<std::int64_t> statusCode;
    std::optional<std::string> data;

    struct With {
        std::optional<std::optional<std::int64_t>> statusCode;
        std::optional<std::optional<std::string>> data;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("status_code", &LoadSekuraUrl::statusCode, &With::statusCode),
                               field("data", &LoadSekuraUrl::data, &With::data));
    }
    bool operator==(const LoadSekuraUrl&) const = default;
};

}  // namespace tavrin
