/*
 * Translates a libcurl result code into the library's URL-loading Error, pairing each code with a
 * fixed error number and description text. An anonymous switch chooses the pair and folds several
 * curl codes onto one error. The public function then wraps that pair in an Error under the
 * urlerror domain. Any code the switch does not list, CURLE_OK included, becomes kUnknown.
 */
#include "platform/linux/CurlErrorMapping.hpp"

#include <tavrin/platform/HttpClient.hpp>

#include <string>

namespace tavrin::linux_ {
namespace {

// The text field points at string literals, which have static storage, so a Mapped can be returned
// by value without owning its text.
struct Mapped {
    std::int64_t code;
    const char* text;
};

// Several curl codes share one result. For example, CURLE_SEND_ERROR, CURLE_RECV_ERROR and
// CURLE_HTTP2_STREAM all become kNetworkConnectionLost, so a host cannot tell them apart.
Mapped map(CURLcode code) {
    namespace e = platform::urlerror;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {e::kTimedOut, "The request timed out."};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {e::kCannotFindHost, "A server with the specified hostname could not be found."};
        case CURLE_COULDNT_CONNECT:
            return {e::kCannotConnectToHost, "Could not connect to the server."};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {e::kUnsupportedURL, "unsupported URL"};
        case CURLE_URL_MALFORMAT:
            return {e::kBadURL, "bad URL"};
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {e::kNetworkConnectionLost, "The network connection was lost."};
        case CURLE_TOO_MANY_REDIRECTS:
            return {e::kHTTPTooManyRedirects, "too many HTTP redirects"};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return {e::kBadServerResponse, "The server returned a bad response."};
        case CURLE_FILESIZE_EXCEEDED:
            return {e::kDataLengthExceedsMaximum, "The resource exceeds the maximum size."};
        // Only a failed peer verification is reported as an untrusted certificate. Every other TLS
        // setup failure falls to the secure-connection-failed case below.
        case CURLE_PEER_FAILED_VERIFICATION:
            return {e::kServerCertificateUntrusted,
                    "The certificate for this server is invalid. You might be connecting to a server that is "
                    "pretending to be the server, which could put your confidential information at risk."};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return {e::kSecureConnectionFailed,
                    "An SSL error has occurred and a secure connection to the server cannot be made."};
        case CURLE_WRITE_ERROR:
            return {e::kCannotWriteToFile, "The file could not be written."};
        // The HTTP client also passes this code for transfers it ends while shutting down, so
        // those report as cancelled.
        case CURLE_ABORTED_BY_CALLBACK:
            return {e::kCancelled, "cancelled"};
        default:
            return {e::kUnknown, "An unknown error occurred."};
    }
}

}  // namespace

// The literal is copied into a std::string, so the returned Error owns its text.
Error urlErrorFromCurl(CURLcode code) {
    const Mapped mapped = map(code);
    return Error(platform::urlerror::kDomain, mapped.code, std::string(mapped.text));
}

}  // namespace tavrin::linux_
