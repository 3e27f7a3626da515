#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin {

/// Session states reported to the backend, by their integer codes. 205 is
/// never reported: it is what the realtime channel's "status" is compared with.
/// Cases compare and hash by their code.
class ConnectionStatus {
public:
    enum Value : std::int64_t {
        started = 201,
        completed = 200,
        connectionReset = 205,
        userClosed = 403,
    };

    constexpr ConnectionStatus(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    /// init(rawValue:): the case whose code is `rawValue`, or nothing.
    static constexpr std::optional<ConnectionStatus> init(std::int64_t rawValue) {
        switch (rawValue) {
        case started:
        case completed:
        case connectionReset:
        case userClosed:
            return ConnectionStatus(static_cast<Value>(rawValue));
        default:
            return std::nullopt;
        }
    }

    constexpr std::int64_t rawValue() const { return value_; }
    constexpr std::int64_t connection() const { return value_; }

private:
    Value value_;
};

constexpr std::int64_t rawValue(ConnectionStatus status) { return status.rawValue(); }

}  // namespace tavrin

template <>
struct std::hash<tavrin::ConnectionStatus> {
    std::size_t operator()(tavrin::ConnectionStatus status) const noexcept {
        return std::hash<std::int64_t>{}(status.rawValue());
    }
};
