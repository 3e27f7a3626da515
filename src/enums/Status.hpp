#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin {

/// The error vocabulary the host and the page receive. A case's text is its name.
class Status {
public:
    enum Value : std::uint8_t {
        success,
        MissingEncryptionKey,
        IdMismatch,
        EncryptionKeyMismatch,
        InvalidPayload,
        WebSocketConnectionFailed,
        ConnectionError,
        appUpdateRequired,
        osSmsPermission,
        osPhonePermission,
        osCameraPermission,
        osMicPermission,
        osOtherPermission,
        platformNotSupported,
        jsMissingFields,
        bioNoCredIds,
        bioNotAvailable,
        bioAuthFailed,
        bioPublicKeyNotFound,
        fidoRegFailed,
        fidoVerifyFailed,
    };
    static constexpr std::size_t count = 21;

    constexpr Status(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    std::string_view errorName() const;
    static const std::array<Status, count>& allCases();

private:
    Value value_;
};

inline std::string_view errorName(Status status) { return status.errorName(); }

// A case added after the last one must raise the count (and the name table with it).
static_assert(Status::count == Status::fidoVerifyFailed + 1, "Status::count is the number of cases");

}  // namespace tavrin
