#pragma once

#include <tavrin/TavrinVerifyService.hpp>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tavrin {

/// Runs `call` on the host when there is one. Host code is not ours: whatever
/// it throws is written to the console as "<what> failed: <reason>" (or
/// "<what> failed") and goes no further, so it never unwinds into the GLib,
/// Asio or curl thread that made the call. True when the call returned.
bool callHost(TavrinVerifyService* host, const char* what, const std::function<void(TavrinVerifyService&)>& call);

/// Every callback of `TavrinVerifyService`, each through `callHost`.
namespace hostCall {

/// The host's push token; nothing when it has none or its call failed.
std::optional<std::string> pushToken(TavrinVerifyService* host);
void result(TavrinVerifyService* host, const std::string& reqId, const std::string& authReqId);
void error(TavrinVerifyService* host, const std::string& error);
void closed(TavrinVerifyService* host, const std::string& reason);
void transactionRequest(TavrinVerifyService* host, const boost::json::object& payload);

}  // namespace hostCall
}  // namespace tavrin
