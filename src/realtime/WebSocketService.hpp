#pragma once

#include "enums/CloseReason.hpp"
#include "realtime/SocketData.hpp"

#include <tavrin/Promise.hpp>
#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/platform/Platform.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin {

class SocketManager;

/// A session's realtime channel: one Socket.IO connection to the endpoint of
/// the session payload, on which the backend says how the session ends. There
/// is one channel per process; each connect replaces it. Callers make a
/// short-lived instance per call. Used on the main queue only.
class WebSocketService {
public:
    /// The session screen's close path: tells the host the reason and closes
    /// the screen; it must work without a web view.
    using ClosePath = std::function<void(CloseReason reason, const std::shared_ptr<TavrinVerifyService>& host)>;

    /// Without a close path, a reset only tells the host `onClosedWithReason`.
    /// Throws std::invalid_argument when `platform` is missing; one without a
    /// main queue is kept, and every connect then settles false.
    explicit WebSocketService(ClosePath closePath = {},
                              std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~WebSocketService() = default;

    /// The trimmed request id of this instance's last tryConnect(); empty before.
    virtual const std::string& requestId() const { return requestId_; }
    virtual void setRequestId(std::string requestId) { requestId_ = std::move(requestId); }

    /// Connects the channel for `socketData`, replacing the process's earlier
    /// one. The promise settles once, on the main queue: true when the
    /// namespace is connected; false for an empty or unusable URL or request
    /// id, a failed attempt, a refused namespace or a disconnect first.
    /// Writes its two console lines and stores the trimmed id before returning.
    /// Once connected, the channel outlives a lost connection, which the
    /// client retries until it is back; the server leaving or refusing the
    /// namespace, a "205", an "auth_req_id" or dispose() end it.
    virtual Promise<bool> tryConnect(const SocketData& socketData, std::shared_ptr<TavrinVerifyService> host);

    /// Disconnects and drops the process's channel, if any. Safe at any time,
    /// any number of times, also from the channel's own handlers.
    virtual void dispose();

    /// The process's channel manager; nothing when no channel is set up.
    static std::shared_ptr<SocketManager> socketManager();

    /// Trims whitespace and line breaks (Unicode's, not only ASCII's) from both ends.
    static std::string trimmed(std::string_view text);

private:
    ClosePath closePath_;
    std::shared_ptr<const platform::Platform> platform_;
    std::string requestId_;
};

}  // namespace tavrin
