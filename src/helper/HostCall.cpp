/*
 * Routes each host callback through callHost, which skips a missing host and logs and swallows any
 * exception the host throws. pushToken reports nothing both when there is no host and when the
 * host's call throws, because the token is assigned only after that call returns.
 */
#include "helper/HostCall.hpp"

#include <tavrin/Log.hpp>

#include <exception>

namespace tavrin {

bool callHost(TavrinVerifyService* host, const char* what, const std::function<void(TavrinVerifyService&)>& call) {
    if (!host) return false;
    try {
        call(*host);
        return true;
    } catch (const std::exception& e) {
        // For example, std::runtime_error("busy") thrown from onErrorWithError is logged as
        // "onErrorWithError failed: busy".
        log(std::string(what) + " failed: " + e.what());
    } catch (...) {
        log(std::string(what) + " failed");
    }
    return false;
}

namespace hostCall {

std::optional<std::string> pushToken(TavrinVerifyService* host) {
    std::optional<std::string> token;
    // Capturing by reference is sound because callHost runs the lambda before returning, while
    // token is still alive.
    callHost(host, "onPushTokenRequest", [&](TavrinVerifyService& h) { token = h.onPushTokenRequest(); });
    return token;
}

void result(TavrinVerifyService* host, const std::string& reqId, const std::string& authReqId) {
    callHost(host, "onResultWithReqId", [&](TavrinVerifyService& h) { h.onResultWithReqId(reqId, authReqId); });
}

void error(TavrinVerifyService* host, const std::string& error) {
    callHost(host, "onErrorWithError", [&](TavrinVerifyService& h) { h.onErrorWithError(error); });
}

void closed(TavrinVerifyService* host, const std::string& reason) {
    callHost(host, "onClosedWithReason", [&](TavrinVerifyService& h) { h.onClosedWithReason(reason); });
}

void transactionRequest(TavrinVerifyService* host, const boost::json::object& payload) {
    callHost(host, "onTransactionRequestWithPayload",
             [&](TavrinVerifyService& h) { h.onTransactionRequestWithPayload(payload); });
}

}  // namespace hostCall
}  // namespace tavrin
