#pragma once

#include "enums/ConnectionStatus.hpp"
#include "enums/Status.hpp"
#include "realtime/SocketData.hpp"
#include "realtime/WebSocketService.hpp"

#include <tavrin/Promise.hpp>
#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/TrustSettings.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

/// The session's start: the payload read (and decrypted) down to the flow's
/// URL and realtime endpoint, the status reports for that endpoint, and the
/// realtime channel. It decides nothing about order; the session screen
/// runs the steps. Main thread.
class SessionBootstrap {
public:
    /// Where a read leaves the bootstrap.
    struct Step {
        enum class Kind {
            /// The session ends: close, tell the host `status`, then stop
            /// listening when `stopListening`.
            fail,
            /// The payload is encrypted: decrypt it.
            decrypt,
            /// The session data object `data` is next.
            read,
            /// Load `flowUrl` with the endpoint now held (socketData()).
            load,
        };
        Kind kind = Kind::fail;
        Status status = Status::InvalidPayload;
        bool stopListening = false;
        boost::json::object data;
        std::string flowUrl;
    };

    explicit SessionBootstrap(std::shared_ptr<const platform::Platform> platform);

    /// The payload the facade set: encrypted, plain session data, or unreadable.
    static Step readPayload(const std::optional<boost::json::object>& payload);
    /// The encrypted payload's "data" decrypted with `encryptionKey`.
    static Step decrypt(const boost::json::object& payload, const std::optional<std::string>& encryptionKey);
    /// The session data object: holds its endpoint when the flow can load.
    /// When `host` declares trusted origins, the flow's must be one of them.
    Step readSessionData(const boost::json::object& data, const TrustSettings& host);

    const std::optional<SocketData>& socketData() const { return socketData_; }

    /// Connects the realtime channel for the endpoint held (an empty one
    /// without); `closePath` is what the channel runs when the backend resets.
    Promise<bool> connect(WebSocketService::ClosePath closePath, std::shared_ptr<TavrinVerifyService> host) const;
    /// Ends the realtime channel.
    void disconnect(WebSocketService::ClosePath closePath) const;
    /// Reports `status` for the endpoint held, trimmed as the realtime channel
    /// trims it (nothing is sent without an endpoint).
    void report(ConnectionStatus status, std::function<void(bool)> completion) const;

private:
    std::shared_ptr<const platform::Platform> platform_;
    std::optional<SocketData> socketData_;
};

}  // namespace tavrin
