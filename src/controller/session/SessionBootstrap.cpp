// The session bootstrap's pieces: the payload read (and decrypted), the
// status report and the realtime channel.

#include "controller/session/SessionBootstrap.hpp"

#include "api/ApiService.hpp"
#include "api/HttpUrl.hpp"
#include "controller/session/SessionTrust.hpp"
#include "core/Json.hpp"
#include "service/EncryptService.hpp"

#include <tavrin/Log.hpp>

#include <cmath>

namespace tavrin {
namespace {

using Kind = SessionBootstrap::Step::Kind;

// "isEncrypted" must be a JSON number with a whole value (0, 1, 2.0); a
// Boolean, a text or 1.5 is not one.
std::optional<double> wholeNumber(const boost::json::value* value) {
    if (!value) return std::nullopt;
    if (value->is_int64()) return static_cast<double>(value->get_int64());
    if (value->is_uint64()) return static_cast<double>(value->get_uint64());
    if (value->is_double()) {
        const double d = value->get_double();
        if (std::isfinite(d) && std::trunc(d) == d) return d;
    }
    return std::nullopt;
}

SessionBootstrap::Step fail(Status status, bool stopListening) {
    return {.kind = Kind::fail, .status = status, .stopListening = stopListening};
}

}  // namespace

SessionBootstrap::SessionBootstrap(std::shared_ptr<const platform::Platform> platform)
    : platform_(std::move(platform)) {}

SessionBootstrap::Step SessionBootstrap::readPayload(const std::optional<boost::json::object>& payload) {
    if (!payload) return fail(Status::InvalidPayload, true);
    const auto isEncrypted = wholeNumber(payload->if_contains("isEncrypted"));
    if (!isEncrypted) return fail(Status::MissingEncryptionKey, false);
    if (*isEncrypted != 0) return {.kind = Kind::decrypt};
    const auto* data = payload->if_contains("data");
    if (!data || !data->is_object()) return fail(Status::MissingEncryptionKey, false);
    return {.kind = Kind::read, .data = data->get_object()};
}

SessionBootstrap::Step SessionBootstrap::decrypt(const boost::json::object& payload,
                                                 const std::optional<std::string>& encryptionKey) {
    if (!encryptionKey) return fail(Status::MissingEncryptionKey, true);
    const auto* data = payload.if_contains("data");
    if (!data || !data->is_string()) return fail(Status::MissingEncryptionKey, false);
    const auto text = EncryptService().decryptPushWithAes(*encryptionKey, std::string(data->get_string()));
    const auto decrypted = text ? parseJson(*text) : std::nullopt;
    if (!decrypted || !decrypted->is_object()) return fail(Status::MissingEncryptionKey, false);
    return {.kind = Kind::read, .data = decrypted->get_object()};
}

SessionBootstrap::Step SessionBootstrap::readSessionData(const boost::json::object& data, const TrustSettings& host) {
    // A session without its flow or its endpoint cannot start, and the host
    // must hear so: the same outcome as a missing data object.
    const auto missing = [](const char* what) {
        log(std::string("The session data has no ") + what + ": the session cannot start");
        return fail(Status::MissingEncryptionKey, false);
    };
    const auto action = textValue(data, "action");
    if (!action) return missing("\"action\" text");
    const auto* socket = data.if_contains("socket");
    if (!socket || !socket->is_object()) return missing("\"socket\" object");
    const auto url = textValue(socket->get_object(), "url");
    if (!url) return missing("\"url\" text in its \"socket\"");
    const auto requestId = textValue(socket->get_object(), "requestId");
    if (!requestId) return missing("\"requestId\" text in its \"socket\"");
    // The page gets the whole bridge: never a local file, a script URL or
    // anything but a web page.
    if (!isHttpUrl(*action)) return fail(Status::InvalidPayload, true);
    // A host that names its verifiers' origins runs no flow of another.
    if (SessionTrust::refusesVerifier(host, *action)) {
        log("The flow's address is not of an origin this app trusts: " + platform::originOf(*action));
        return fail(Status::InvalidPayload, true);
    }
    socketData_ = SocketData(*url, *requestId);
    return {.kind = Kind::load, .flowUrl = *action};
}

Promise<bool> SessionBootstrap::connect(WebSocketService::ClosePath closePath,
                                        std::shared_ptr<TavrinVerifyService> host) const {
    return WebSocketService(std::move(closePath), platform_)
        .tryConnect(socketData_.value_or(SocketData("", "")), std::move(host));
}

void SessionBootstrap::disconnect(WebSocketService::ClosePath closePath) const {
    WebSocketService(std::move(closePath), platform_).dispose();
}

void SessionBootstrap::report(ConnectionStatus status, std::function<void(bool)> completion) const {
    std::optional<std::string> url, requestId;
    if (socketData_) {
        url = WebSocketService::trimmed(socketData_->url);
        requestId = WebSocketService::trimmed(socketData_->requestId);
    }
    ApiService(platform_).sendConnectionStatus(status, url, requestId, 0, std::move(completion));
}

}  // namespace tavrin
