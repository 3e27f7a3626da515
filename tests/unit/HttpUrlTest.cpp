// The test every fetched address must pass: http or https with a host.

#include "api/HttpUrl.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(HttpUrlTest, OnlyHttpAndHttpsUrlsWithAHostAreFetched) {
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
    // Each row checks both predicates. Since secure defaults to false, every http or rejected row
    // must fail isHttpsUrl.
    for (const auto& c : cases) {
        EXPECT_EQ(isHttpUrl(c.text), c.fetched) << c.text;
        EXPECT_EQ(isHttpsUrl(c.text), c.secure) << c.text;
    }
}

}  // namespace
}  // namespace tavrin
