#pragma once

#include <tavrin/Export.h>

#include <tavrin/Bytes.hpp>
#include <tavrin/Error.hpp>
#include <tavrin/platform/Queue.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::platform {

/// The one domain of transport failures, with the codes hosts know from phones.
namespace urlerror {
constexpr const char* kDomain = "NSURLErrorDomain";
constexpr std::int64_t kUnknown = -1;
constexpr std::int64_t kCancelled = -999;
constexpr std::int64_t kBadURL = -1000;
constexpr std::int64_t kTimedOut = -1001;
constexpr std::int64_t kUnsupportedURL = -1002;
constexpr std::int64_t kCannotFindHost = -1003;
constexpr std::int64_t kCannotConnectToHost = -1004;
constexpr std::int64_t kNetworkConnectionLost = -1005;
constexpr std::int64_t kHTTPTooManyRedirects = -1007;
constexpr std::int64_t kBadServerResponse = -1011;
constexpr std::int64_t kDataLengthExceedsMaximum = -1103;
constexpr std::int64_t kSecureConnectionFailed = -1200;
constexpr std::int64_t kServerCertificateUntrusted = -1202;
constexpr std::int64_t kCannotWriteToFile = -3003;
}  // namespace urlerror

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct TAVRIN_API HttpRequest {
    std::string url;
    std::string method = "GET";
    /// Sent in this order, besides what the transport adds itself.
    HttpHeaders headers;
    std::optional<Bytes> body;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

/// The HTTP answer of the last hop after redirects.
struct TAVRIN_API HttpResponse {
    std::int64_t statusCode = 0;
    std::string url;
    HttpHeaders headers;
};

/// The OS's URL loading. Only "http" and "https" URLs are fetched, redirects
/// included; any other scheme fails with urlerror::kUnsupportedURL. A redirect
/// from https to http fails with urlerror::kSecureConnectionFailed before
/// anything is sent in the clear. TLS peers are verified against the system
/// store.
class TAVRIN_API HttpClient {
public:
    /// The most body bytes (after content decoding) a data task or a
    /// contents-of-URL read keeps in memory; past it the exchange fails with
    /// urlerror::kDataLengthExceedsMaximum. Downloads to a file have no cap.
    static constexpr std::size_t kMaxDataBodyBytes = 16 * 1024 * 1024;

    /// Exactly one of `response` and `error` is present; `body` is present
    /// (maybe empty) whenever `response` is.
    using DataCompletion =
        std::function<void(std::optional<Bytes> body, std::optional<HttpResponse> response, std::optional<Error> error)>;
    /// `file` is a temporary file holding the body; it is removed once the
    /// completion returns, so a caller that keeps it moves it away.
    using DownloadCompletion = std::function<void(std::optional<std::filesystem::path> file,
                                                  std::optional<HttpResponse> response, std::optional<Error> error)>;

    virtual ~HttpClient() = default;

    /// Starts the exchange and returns; `completion` runs once on callbackQueue().
    virtual void dataTask(HttpRequest request, DataCompletion completion) = 0;
    /// Like dataTask, the body going to a temporary file.
    virtual void downloadTask(HttpRequest request, DownloadCompletion completion) = 0;
    /// The body of a GET of `url`, fetched on the calling thread, whatever the
    /// HTTP status (as a phone's contents-of-URL read does); throws the
    /// transport's Error. With a `limit`, the whole read (connecting,
    /// redirects and the body together) ends by then, however steadily bytes
    /// arrive: past it the read throws urlerror::kTimedOut. Without one, only
    /// a read that makes no progress for a while ends early.
    virtual Bytes contentsOf(const std::string& url, std::optional<std::chrono::milliseconds> limit = std::nullopt) = 0;
    /// The serial queue the completions run on; never the main queue.
    virtual std::shared_ptr<Queue> callbackQueue() const = 0;
};

}  // namespace tavrin::platform
