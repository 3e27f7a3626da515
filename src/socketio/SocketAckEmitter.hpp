#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

/// Answers a server event that asked for an acknowledgement. Handed to every
/// event handler; for events without an acknowledgement id it does nothing.
class SocketAckEmitter {
public:
    using Send = std::function<void(std::int64_t id, std::vector<boost::json::value> items)>;

    SocketAckEmitter() = default;
    SocketAckEmitter(std::optional<std::int64_t> id, Send send) : id_(id), send_(std::move(send)) {}

    /// True when the server waits for an answer.
    bool expected() const { return id_.has_value(); }
    /// Sends the answer once; later calls do nothing.
    void with(std::vector<boost::json::value> items) {
        if (!id_ || !send_) return;
        auto send = std::move(send_);
        send_ = nullptr;
        send(*id_, std::move(items));
    }

private:
    std::optional<std::int64_t> id_;
    Send send_;
};

}  // namespace tavrin
