#include "realtime/WebSocketService.hpp"

#include "api/ApiService.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/TextEncoding.hpp"
#include "enums/ConnectionStatus.hpp"
#include "helper/HostCall.hpp"
#include "socketio/SocketIOClient.hpp"
#include "socketio/SocketManager.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <array>

namespace tavrin {
namespace {

// Read and written on the main queue only.
std::shared_ptr<SocketManager>& managerSlot() {
    static std::shared_ptr<SocketManager> manager;
    return manager;
}

void disposeChannel() {
    // Held locally: the disconnect below runs the disconnect handler, which
    // disposes again and clears the slot while this call still uses the manager.
    auto manager = managerSlot();
    if (manager) manager->defaultSocket()->disconnect();
    managerSlot().reset();
}

std::string describe(const std::vector<boost::json::value>& items) {
    return boost::json::serialize(boost::json::array(items.begin(), items.end()));
}

// What the handlers share: the connect's own values, held for as long as the
// process's manager keeps the handlers.
struct Channel {
    WebSocketService::ClosePath closePath;
    std::shared_ptr<const platform::Platform> platform;
    std::shared_ptr<TavrinVerifyService> host;
    std::string url;
    std::string requestId;
    Promise<bool>::Fulfill fulfill;
    /// The namespace was connected once: the session is running on it.
    bool connected = false;
};

// Whether an error or disconnect event ends the channel. Before the first
// connect it always does (the bootstrap hears false). Once the session runs on
// the channel, a lost connection that the client is retrying on its own (a
// server restart, a dropped network, a silent peer), and every failed retry,
// leaves it in place, so the backend's result still reaches the host; only an
// end the client does not retry (the server leaving or refusing the
// namespace) closes it.
bool endsChannel(const Channel& channel, const std::weak_ptr<SocketIOClient>& socket) {
    if (!channel.connected) return true;
    auto current = socket.lock();
    return !current || current->status() != SocketIOStatus::connecting;
}

void handleEvent(const Channel& channel, const std::vector<boost::json::value>& items) {
    logDebug("Data json : " + describe(items));
    for (const auto& item : items) {
        if (!item.is_object()) {
            log("JSON is not in the expected format");
            return;
        }
    }
    const boost::json::object* first = items.empty() ? nullptr : &items.front().get_object();

    const auto* status = first ? first->if_contains("status") : nullptr;
    if (status && status->is_string()) {
        if (status->get_string() == std::to_string(rawValue(ConnectionStatus::connectionReset))) {
            disposeChannel();
            if (channel.closePath) {
                channel.closePath(CloseReason::TranscationCompleted, channel.host);
            } else {
                hostCall::closed(channel.host.get(), std::string(errorName(CloseReason::TranscationCompleted)));
            }
        }
    } else {
        log("status is missing or not a string");
    }

    const auto* authReqId = first ? first->if_contains("auth_req_id") : nullptr;
    if (authReqId && authReqId->is_string()) {
        const std::string value(authReqId->get_string());
        logDebug("auth_req_id: " + value);
        disposeChannel();
        ApiService(channel.platform)
            .sendConnectionStatus(ConnectionStatus::completed, channel.url, channel.requestId, 0, [](bool) {});
        hostCall::result(channel.host.get(), channel.requestId, value);
    } else {
        log("authReqId is missing or not a string");
    }
}

}  // namespace

WebSocketService::WebSocketService(ClosePath closePath, std::shared_ptr<const platform::Platform> platform)
    : closePath_(std::move(closePath)), platform_(requirePlatform(std::move(platform), "WebSocketService", {})) {}

std::shared_ptr<SocketManager> WebSocketService::socketManager() { return managerSlot(); }

std::string WebSocketService::trimmed(std::string_view text) { return trimmingWhitespaceAndNewlines(text); }

Promise<bool> WebSocketService::tryConnect(const SocketData& socketData, std::shared_ptr<TavrinVerifyService> host) {
    logDebug("Data payload url -> " + socketData.url);
    logDebug("Data payload con -> " + socketData.requestId);
    auto channel = std::make_shared<Channel>();
    channel->closePath = closePath_;
    channel->platform = platform_;
    channel->host = std::move(host);
    channel->url = trimmed(socketData.url);
    channel->requestId = trimmed(socketData.requestId);
    requestId_ = channel->requestId;

    auto mainQueue = platform_->mainQueue;
    if (!mainQueue) {
        // A platform without a main queue has nowhere to run the channel.
        Promise<bool> refused;
        refused.fulfill(false);
        return refused;
    }
    return Promise<bool>(mainQueue, [channel, mainQueue](Promise<bool>::Fulfill fulfill, Promise<bool>::Reject) {
        if (channel->requestId.empty() || channel->url.empty() || !SocketManager::isUsableURL(channel->url)) {
            fulfill(false);
            return;
        }
        log("Request id and url is not empty");
        channel->fulfill = fulfill;

        SocketManagerOptions options;
        options.log = true;
        options.compress = true;
        options.extraHeaders = {{"chatcode", channel->requestId}};
        auto manager = SocketManager::make(channel->url, std::move(options), mainQueue);
        if (!manager) {
            // A request id the handshake header cannot carry.
            fulfill(false);
            return;
        }
        // Replacing the slot releases the earlier manager, which closes its connection.
        managerSlot() = manager;
        auto socket = manager->defaultSocket();

        // The socket owns these handlers: they hold it weakly.
        std::weak_ptr<SocketIOClient> weakSocket = socket;
        socket->on(SocketClientEvent::connect, [channel](const std::vector<boost::json::value>&, SocketAckEmitter) {
            channel->connected = true;
            channel->fulfill(true);
        });
        const auto lost = [channel, weakSocket](const std::vector<boost::json::value>&, SocketAckEmitter) {
            channel->fulfill(false);
            if (endsChannel(*channel, weakSocket)) {
                disposeChannel();
            } else {
                log("Realtime channel lost; the client is reconnecting");
            }
        };
        socket->on(SocketClientEvent::error, lost);
        socket->on(SocketClientEvent::disconnect, lost);
        socket->on(channel->requestId, [channel](const std::vector<boost::json::value>& items, SocketAckEmitter) {
            handleEvent(*channel, items);
        });
        socket->connect();
    });
}

void WebSocketService::dispose() { disposeChannel(); }

}  // namespace tavrin
