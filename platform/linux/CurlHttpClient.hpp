#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/HttpClient.hpp>

#include <memory>
#include <string>

namespace tavrin::linux_ {

/// The HTTP client on libcurl: one multi handle driven by one worker thread
/// for every data and download task; completions go to the serial callback
/// queue given at construction. Redirects are followed (http and https only,
/// never from https to http), TLS peers and host names are verified against
/// the system store (SSL_CERT_FILE / SSL_CERT_DIR when the environment names
/// one), a body kept in memory is capped at kMaxDataBodyBytes, and a request
/// that makes no progress for its timeout fails as timed out.
/// Destroying the client completes the tasks still running as cancelled.
class TAVRIN_API CurlHttpClient final : public platform::HttpClient {
public:
    struct Options {
        /// A PEM file of the certificate authorities to trust instead of the
        /// system store (a private CA); empty: the system store.
        std::string trustedCertificates;
    };

    explicit CurlHttpClient(std::shared_ptr<platform::Queue> callbackQueue, Options options = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void dataTask(platform::HttpRequest request, DataCompletion completion) override;
    void downloadTask(platform::HttpRequest request, DownloadCompletion completion) override;
    Bytes contentsOf(const std::string& url, std::optional<std::chrono::milliseconds> limit = std::nullopt) override;
    std::shared_ptr<platform::Queue> callbackQueue() const override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin::linux_
