// curl's failures as the URL-loading errors hosts know from phones.

#include "platform/linux/CurlErrorMapping.hpp"

#include <tavrin/platform/HttpClient.hpp>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace urlerror = platform::urlerror;

// Each curl failure maps to one code in one fixed error domain; separate curl codes may share a
// code, as both connection-lost cases do.
TEST(CurlErrorMappingTest, CurlCodesMapToPhoneCodesInOneDomain) {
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
        // Traces with curl's own text for the code, so a failing case names itself.
        SCOPED_TRACE(curl_easy_strerror(c.curl));
        const Error error = linux_::urlErrorFromCurl(c.curl);
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
        EXPECT_EQ(error.code(), c.code);
        // Every mapped error has a description; its text is compared only where the case gives
        // one, and nullptr skips the comparison.
        ASSERT_TRUE(error.localizedDescription());
        if (c.description) {
            EXPECT_EQ(*error.localizedDescription(), c.description);
        }
    }
}

}  // namespace
}  // namespace tavrin
