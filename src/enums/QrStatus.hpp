#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin {

/// The outcome of a QR scan.
class QrStatus {
public:
    enum Value : std::uint8_t { success, failed, cancelled, encryptionKeyError };

    constexpr QrStatus(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    /// init(rawValue:): the case named `rawValue` exactly, or nothing.
    static std::optional<QrStatus> init(std::string_view rawValue);
    std::string_view rawValue() const;
    std::string_view errorName() const { return rawValue(); }

private:
    Value value_;
};

}  // namespace tavrin
