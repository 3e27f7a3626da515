// The session bootstrap: the payload read (and decrypted), then the realtime
// connect, the "started" report and the flow load.

#include "controller/WebViewController.hpp"

#include "api/ApiService.hpp"
#include "api/HttpUrl.hpp"
#include "core/Json.hpp"
#include "enums/ConnectionStatus.hpp"
#include "enums/Status.hpp"
#include "service/EncryptService.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

#include <cmath>

namespace tavrin {
namespace {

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

}  // namespace

void WebViewController::closeWithError(std::string_view status, bool stopListeningAfter) {
    customDismiss(CloseReason::TranscationCompleted, tavrinVerifyService);
    tellHostError(tavrinVerifyService, status);
    if (stopListeningAfter) stopListening();
}

bool WebViewController::isCovered() const {
    auto screen = screen_.lock();
    if (!screen) return false;
    if (screen->presentedScreen()) return true;
    auto stack = screen->navigationController();
    return stack && stack.get() != screen.get() && stack->topViewController() != screen;
}

void WebViewController::newWebViewNew() {
    loadingIndicator()->startAnimating();
    if (!payload) {
        closeWithError(errorName(Status::InvalidPayload), true);
        return;
    }
    const auto isEncrypted = wholeNumber(payload->if_contains("isEncrypted"));
    if (!isEncrypted) {
        closeWithError(errorName(Status::MissingEncryptionKey), false);
        return;
    }
    if (*isEncrypted != 0) {
        handleEncryptedData(*payload, tavrinVerifyService, encryptionKey);
        return;
    }
    const auto* data = payload->if_contains("data");
    if (!data || !data->is_object()) {
        closeWithError(errorName(Status::MissingEncryptionKey), false);
        return;
    }
    readSessionData(data->get_object());
}

void WebViewController::handleEncryptedData(const boost::json::object& payload,
                                            const std::shared_ptr<TavrinVerifyService>& host,
                                            const std::optional<std::string>& encryptionKey) {
    const auto fail = [&](bool stopListeningAfter) {
        customDismiss(CloseReason::TranscationCompleted, host);
        tellHostError(host, errorName(Status::MissingEncryptionKey));
        if (stopListeningAfter) stopListening();
    };
    if (!encryptionKey) {
        fail(true);
        return;
    }
    const auto* data = payload.if_contains("data");
    if (!data || !data->is_string()) {
        fail(false);
        return;
    }
    const auto text = EncryptService().decryptPushWithAes(*encryptionKey, std::string(data->get_string()));
    const auto decrypted = text ? parseJson(*text) : std::nullopt;
    if (!decrypted || !decrypted->is_object()) {
        fail(false);
        return;
    }
    readSessionData(decrypted->get_object());
}

void WebViewController::readSessionData(const boost::json::object& data) {
    const auto action = textValue(data, "action");
    // The flow's documents are the ones the bridge serves; a session that
    // stops short of loading keeps the page it shows under the same rule.
    if (action) bridge_.serveFlowOf(*action);
    const auto* socket = data.if_contains("socket");
    if (!action || !socket || !socket->is_object()) return;
    const auto url = textValue(socket->get_object(), "url");
    if (!url) return;
    const auto requestId = textValue(socket->get_object(), "requestId");
    if (!requestId) {
        // The session cannot be keyed: the same outcome as a missing data object.
        closeWithError(errorName(Status::MissingEncryptionKey), false);
        return;
    }
    if (!isHttpUrl(*action)) {
        // The page gets the whole bridge: never a local file, a script URL or
        // anything but a web page.
        closeWithError(errorName(Status::InvalidPayload), true);
        return;
    }
    socketData_ = SocketData(*url, *requestId);
    newLoadWebView(*action);
}

void WebViewController::newLoadWebView(const std::string& url) {
    const platform::UrlRequest request{url, std::chrono::seconds(60)};
    auto self = shared_from_this();
    WebSocketService(closePathWithoutView(platform_, screen_), platform_)
        .tryConnect(socketData_.value_or(SocketData("", "")), tavrinVerifyService)
        .then(platform_->mainQueue, [self, request](const bool& connected) {
            self->loadingIndicator()->stopAnimating();
            if (!connected) {
                if (self->isCovered()) {
                    // A newer session (a push that came while this connect
                    // waited) shows above this one; the close path would take
                    // it away too. The host still hears this session end, and
                    // the newer session's own close takes this screen along.
                    tellHostClosed(self->tavrinVerifyService, CloseReason::TranscationCompleted);
                    if (self->webView_) self->webView_->stopLoading();
                    tellHostError(self->tavrinVerifyService, errorName(Status::WebSocketConnectionFailed));
                    self->stopListening();
                    return;
                }
                self->closeWithError(errorName(Status::WebSocketConnectionFailed), true);
                return;
            }
            // Whatever the report's outcome, the flow loads.
            self->reportStatus(ConnectionStatus::started, [self, request](bool) {
                self->platform_->mainQueue->async([self, request] {
                    if (self->webView_) self->webView_->load(request);
                    self->cleanAllCookies();
                });
            });
        });
}

}  // namespace tavrin
