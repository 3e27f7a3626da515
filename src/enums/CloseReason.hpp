#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin {

/// Why a session screen closed; the host receives the name.
class CloseReason {
public:
    enum Value : std::uint8_t { ByUser, ByNewTransaction, TranscationCompleted };

    constexpr CloseReason(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }
    std::string_view errorName() const;

private:
    Value value_;
};

inline std::string_view errorName(CloseReason reason) { return reason.errorName(); }

}  // namespace tavrin
