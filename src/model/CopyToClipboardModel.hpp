/*
 * Records whether a clipboard copy succeeded, plus a message. Both are optional and are paired
 * with the "success" and "message" keys for coding through the Record base.
 */
#pragma once

#include "core/Record.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tavrin {

/// The answer to "copyToClipboard". Carries no device record.
struct CopyToClipboardModel : Record<CopyToClipboardModel> {
    std::optional<bool> success;
    std::optional<std::string> message;

    // Each field is wrapped once more, so a copy can keep a value, replace it, or set it back to
    // none.
    struct With {
        std::optional<std::optional<bool>> success;
        std::optional<std::optional<std::string>> message;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("success", &CopyToClipboardModel::success, &With::success),
                               field("message", &CopyToClipboardModel::message, &With::message));
    }
    bool operator==(const CopyToClipboardModel&) const = default;
};

}  // namespace tavrin
