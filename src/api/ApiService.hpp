#pragma once

#include "api/LoadSekuraUrl.hpp"
#include "enums/ConnectionStatus.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/Platform.hpp>

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavrin {

/// The outcome of the deep-link payload fetch: on success the dictionary with
/// the one entry "payload" (the fetched object as pretty-printed JSON text),
/// otherwise the error.
using PayloadResult = std::variant<boost::json::object, Error>;

/// The SDK's REST calls to the verifier's backend and to page-named URLs. Each
/// call is one exchange, never retried; it completes exactly once. A call in
/// flight holds only its completion, so the service may be dropped at once.
class ApiService {
public:
    /// Throws std::invalid_argument when `platform` is missing or has no main queue.
    explicit ApiService(std::shared_ptr<const platform::Platform> platform = platform::current());
    virtual ~ApiService() = default;

    /// POSTs {"status":"<code>"} to `<socketUrl>/status?key=<requestId>`. True
    /// only for an HTTP 200 answer. Completes before returning when nothing is
    /// sent (an id absent, a URL that is not http(s)); otherwise on the HTTP
    /// client's callback queue.
    virtual void sendConnectionStatus(ConnectionStatus status, std::optional<std::string> socketUrl,
                                      std::optional<std::string> requestId, std::int64_t tryCount,
                                      std::function<void(bool)> completion);

    /// GETs `urlString`. The answer (any status) or the error always comes
    /// later, on the main queue; exactly one of the two is present.
    virtual void loadSekuraSessionUrl(
        std::string urlString, std::function<void(std::optional<LoadSekuraUrl>, std::optional<Error>)> completion);

    /// GETs `<baseUrl>/<id>/<realmId>` with the bearer `actionToken`. Completes
    /// before returning for "Invalid URL"; otherwise on the HTTP client's
    /// callback queue.
    virtual void getPayloadFromId(std::string id, std::string baseUrl, std::string actionToken, std::string realmId,
                                  std::function<void(PayloadResult)> completion);

private:
    std::shared_ptr<const platform::Platform> platform_;
};

}  // namespace tavrin
