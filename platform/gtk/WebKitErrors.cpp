/*
 * Turns GError values from page loads and script evaluations into the SDK's Error, choosing the
 * domain and code from the GError's own domain and code. Load errors go through urlCode, which
 * maps WebKit network, GIO, resolver and TLS errors to URL-loading codes, while WebKit policy
 * errors keep their own code. Script errors get one of three fixed codes.
 */
#include "platform/gtk/WebKitErrors.hpp"

#include <tavrin/platform/HttpClient.hpp>

#include <webkit/webkit.h>

#include <string>

namespace tavrin::gtk {

namespace u = platform::urlerror;

namespace {

// The domain is checked before the code because codes overlap across domains; an unlisted code in
// a known domain falls to kUnknown.
std::int64_t urlCode(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED: return u::kCancelled;
        case WEBKIT_NETWORK_ERROR_TRANSPORT: return u::kCannotConnectToHost;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return u::kUnsupportedURL;
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return -1100;  // file does not exist
        default: return u::kUnknown;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED: return u::kCancelled;
        case G_IO_ERROR_TIMED_OUT: return u::kTimedOut;
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE: return u::kCannotConnectToHost;
        case G_IO_ERROR_HOST_NOT_FOUND: return u::kCannotFindHost;
        case G_IO_ERROR_CONNECTION_CLOSED: return u::kNetworkConnectionLost;  // also BROKEN_PIPE
        case G_IO_ERROR_NOT_SUPPORTED: return u::kUnsupportedURL;
        default: return u::kUnknown;
        }
    }
    // Any resolver failure counts as a host that could not be found.
    if (error->domain == G_RESOLVER_ERROR) return u::kCannotFindHost;
    // Only a bad certificate is singled out; every other TLS error counts as a failed secure
    // connection.
    if (error->domain == G_TLS_ERROR)
        return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? u::kServerCertificateUntrusted : u::kSecureConnectionFailed;
    return u::kUnknown;
}

}  // namespace

Error loadError(const GError* error) {
    // A null error still yields an Error, with no message.
    if (!error) return Error(u::kDomain, u::kUnknown);
    const std::string message = error->message ? error->message : "";
    if (error->domain == WEBKIT_POLICY_ERROR) return Error(kWebKitErrorDomain, error->code, message);
    return Error(u::kDomain, urlCode(error), message);
}

Error scriptError(const GError* error) {
    const std::string message = error && error->message ? error->message : "";
    // Stays 1 unless the error is in the JavaScript domain; a GIO cancellation, for example, gives
    // 1.
    std::int64_t code = 1;  // unknown
    if (error && error->domain == WEBKIT_JAVASCRIPT_ERROR)
        code = error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED ? 4 : 5;
    return Error("WKErrorDomain", code, message);
}

}  // namespace tavrin::gtk
