#pragma once

// Why a session screen closed: the name a host receives in
// onClosedWithReason. The texts are the system's own, spelling included.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrin {

class CloseReason {
public:
    enum Value : std::uint8_t {
        /// The user left: the session's exit control (then "OK"), or the QR
        /// scanner's exit before any code.
        ByUser,
        /// In the vocabulary; no path of the SDK closes with it.
        ByNewTransaction,
        /// Every other close: the page's "success" or "failure", the backend's
        /// reset, and a session that could not start or go on (an error follows
        /// or precedes it; see the README's "Outcomes").
        TranscationCompleted,
    };

    /// The texts, in case order.
    static constexpr std::array<std::string_view, 3> names = {"ByUser", "ByNewTransaction", "TranscationCompleted"};

    constexpr CloseReason(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }
    constexpr std::string_view errorName() const { return names[value_]; }

private:
    Value value_;
};

constexpr std::string_view errorName(CloseReason reason) { return reason.errorName(); }

}  // namespace tavrin
