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

}  // namespace tavrin
