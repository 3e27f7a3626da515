#pragma once

#include <tavrin/Export.h>

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tavrin {

/// What the host implements to hear from the SDK. Every method has an empty
/// default. Calls come on the main queue or the thread of the host's own call,
/// except the deep-link outcome, which comes on the HTTP client's queue.
class TAVRIN_API TavrinVerifyService {
public:
    virtual ~TavrinVerifyService() = default;

    /// The host's push token, or nothing when it has none.
    virtual std::optional<std::string> onPushTokenRequest() { return std::nullopt; }
    /// The backend finished the session: its request id and authentication request id.
    virtual void onResultWithReqId(const std::string& reqId, const std::string& authReqId) {
        (void)reqId;
        (void)authReqId;
    }
    /// A `Status` name or an error text.
    virtual void onErrorWithError(const std::string& error) { (void)error; }
    /// A `CloseReason` name.
    virtual void onClosedWithReason(const std::string& reason) { (void)reason; }
    /// A deep link's transaction; "payload" holds the fetched JSON text.
    virtual void onTransactionRequestWithPayload(const boost::json::object& payload) { (void)payload; }
};

}  // namespace tavrin
