#pragma once

// The error names a host receives in onErrorWithError (and the page in some
// bridge answers). The texts are the system's own and are compared as they
// stand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tavrin {

/// The SDK's error vocabulary. A case's text (errorName()) is its name.
class Status {
public:
    enum Value : std::uint8_t {
        success,
        /// A scanned code's payload is encrypted and no key was given.
        MissingEncryptionKey,
        /// A push or code whose payload "id" is a text other than "kx_auth".
        IdMismatch,
        /// The session payload could not be decrypted or read with the key given.
        EncryptionKeyMismatch,
        /// A scanned code could not be read as a payload.
        InvalidPayload,
        /// The session's realtime channel could not connect (after the close).
        WebSocketConnectionFailed,
        ConnectionError,
        /// A forced update check found a newer store version: pushes and codes are refused.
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

    /// The texts, in case order.
    static constexpr std::array<std::string_view, count> names = {
        "success",
        "MissingEncryptionKey",
        "IdMismatch",
        "EncryptionKeyMismatch",
        "InvalidPayload",
        "WebSocketConnectionFailed",
        "ConnectionError",
        "appUpdateRequired",
        "osSmsPermission",
        "osPhonePermission",
        "osCameraPermission",
        "osMicPermission",
        "osOtherPermission",
        "platformNotSupported",
        "jsMissingFields",
        "bioNoCredIds",
        "bioNotAvailable",
        "bioAuthFailed",
        "bioPublicKeyNotFound",
        "fidoRegFailed",
        "fidoVerifyFailed",
    };

    constexpr Status(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    constexpr std::string_view errorName() const { return names[value_]; }
    static const std::array<Status, count>& allCases() {
        static constexpr auto all = []<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<Status, count>{Status(static_cast<Value>(I))...};
        }(std::make_index_sequence<count>());
        return all;
    }

private:
    Value value_;
};

constexpr std::string_view errorName(Status status) { return status.errorName(); }

// A case added after the last one must raise the count (and the name table with it).
static_assert(Status::count == Status::fidoVerifyFailed + 1, "Status::count is the number of cases");

}  // namespace tavrin
