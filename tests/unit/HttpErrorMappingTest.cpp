// curl's failures as the URL-loading errors hosts know from phones, and the
// test every fetched address must pass.

#include "api/HttpUrl.hpp"
#include "platform/linux/CurlErrorMapping.hpp"

#include <tavrin/platform/HttpClient.hpp>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace urlerror = platform::urlerror;

// Every mapped error has the domain "NSURLErrorDomain" and some localized description. Rows with a
// nullptr description check only that one exists, not its text. CURLE_GOT_NOTHING and
// CURLE_RECV_ERROR share kNetworkConnectionLost, and CURLE_OUT_OF_MEMORY maps to kUnknown.
TEST(HttpErrorMappingTest, CurlCodesMapToPhoneCodesInOneDomain) {
    struct Case {
        CURLcode curl;
        std::int64_t code;
        const char* description;
    };
    const Case cases[] = {
        {CURLE_OPERATION_TIMEDOUT, urlerror::kTimedOut, "The request timed out."},
        {CURLE_COULDNT_RESOLVE_HOST, urlerror::kCannotFindHost,
         "A server with the specified hostname could not be found."},
        {CURLE_COULDNT_CONNECT, urlerror::kCannotConnectToHost, "Could not connect to the server."},
        {CURLE_SSL_CONNECT_ERROR, urlerror::kSecureConnectionFailed,
         "An SSL error has occurred and a secure connection to the server cannot be made."},
        {CURLE_PEER_FAILED_VERIFICATION, urlerror::kServerCertificateUntrusted, nullptr},
        {CURLE_UNSUPPORTED_PROTOCOL, urlerror::kUnsupportedURL, "unsupported URL"},
        {CURLE_GOT_NOTHING, urlerror::kNetworkConnectionLost, "The network connection was lost."},
        {CURLE_RECV_ERROR, urlerror::kNetworkConnectionLost, nullptr},
        {CURLE_TOO_MANY_REDIRECTS, urlerror::kHTTPTooManyRedirects, nullptr},
        {CURLE_WEIRD_SERVER_REPLY, urlerror::kBadServerResponse, nullptr},
        {CURLE_WRITE_ERROR, urlerror::kCannotWriteToFile, nullptr},
        {CURLE_ABORTED_BY_CALLBACK, urlerror::kCancelled, nullptr},
        {CURLE_OUT_OF_MEMORY, urlerror::kUnknown, nullptr},
    };
    for (const auto& c : cases) {
        // curl's own text for the code labels a failing row.
        SCOPED_TRACE(curl_easy_strerror(c.curl));
        const Error error = linux_::urlErrorFromCurl(c.curl);
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
        EXPECT_EQ(error.code(), c.code);
        // ASSERT rather than EXPECT, so the dereference below never reads an empty optional.
        ASSERT_TRUE(error.localizedDescription());
        if (c.description) {
            EXPECT_EQ(*error.localizedDescription(), c.description);
        }
    }
}

// isHttpUrl accepts http or https in any letter case, with a non-empty host (an IPv6 literal and a
// port are allowed). A fragment is allowed, but only one '#', and every percent escape must be two
// hex digits. isHttpsUrl is true only on the https rows.
TEST(HttpErrorMappingTest, OnlyHttpAndHttpsUrlsWithAHostAreFetched) {
    struct Case {
        const char* text;
        bool fetched;
        bool secure = false;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/status?key=a", true},
        {"https://verifier.example/a/b", true, true},
        {"HTTPS://verifier.example", true, true},
        {"https://verifier.example/app#/session/1", true, true},
        {"https://verifier.example/app?step=2#/session/1?tab=a", true, true},
        {"http://verifier.example/app#", true},
        {"https://verifier.example#top", true, true},
        {"https://verifier.example/caf%C3%A9/%E2%9C%93?q=%26%3D#part%20two", true, true},
        {"https://[::1]:8443/app#/x", true, true},
        {"https://verifier.example/app#one#two", false},
        {"https://verifier.example/a%zz", false},
        {"https:///app#/session/1", false},
        {"file:///etc/passwd#x", false},
        {"javascript:alert(1)//#", false},
        {"file:///etc/passwd", false},
        {"file://localhost/etc/passwd", false},
        {"ftp://verifier.example/x", false},
        {"javascript:alert(1)", false},
        {"http:///no-host", false},
        {"http:no-authority", false},
        {"//verifier.example/relative", false},
        {"/status?key=a", false},
        {"", false},
        {"http://a b/", false},
        {"not a url", false},
    };
    // Both predicates are checked on each row, and the URL text names the row on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(isHttpUrl(c.text), c.fetched) << c.text;
        EXPECT_EQ(isHttpsUrl(c.text), c.secure) << c.text;
    }
}

}  // namespace
}  // namespace tavrin
