/*
 * Tests the base64 encoder and decoders in four ways: the standard vectors, a strict decoder that
 * refuses anything but canonical padded text, the URL-safe form that writes no padding and reads
 * it with or without, and a cross-check against the openssl command line on random data.
 */
#include "core/Base64.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <random>

namespace tavrin {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(toBytes(plain)), encoded);
        EXPECT_EQ(base64::decode(encoded), toBytes(plain)) << encoded;
    }
    // Bytes that use both alphabet ends.
    EXPECT_EQ(base64::encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_EQ(base64::encodeUrl(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
    const char* rejected[] = {
        "Zm9", "Zm9vY", "Z",               // length not a multiple of 4
        "Zg", "Zm8",                         // missing padding
        "Zm9v\nYmFy", "Zm9v\r\n", " Zm9v", "Zm9v ", "Zm 9v",  // blanks and line breaks
        "Zm9-", "Zm9_", "-_-_",              // URL-safe letters
        "Zm9v!A==", "Zm9\x80",               // other characters
        "Zg==Zg==", "Z=g=", "Zm=v", "=Zm9",  // padding in the middle or front
        "Z===", "====", "Zg=\0"};
    // As a C string, "Zg=\0" stops at the NUL and is just "Zg="; the length-4 views below put the
    // NUL byte itself into the input.
    for (const char* text : rejected) EXPECT_FALSE(base64::decode(text)) << '"' << text << '"';
    EXPECT_FALSE(base64::decode(std::string_view("Zg=\0", 4)));
    EXPECT_FALSE(base64::decode(std::string_view("Zm9\0", 4)));
}

TEST(Base64, UrlFormHasNoPaddingAndDecodesEitherWay) {
    EXPECT_EQ(base64::encodeUrl(toBytes("f")), "Zg");
    EXPECT_EQ(base64::encodeUrl(toBytes("fo")), "Zm8");
    EXPECT_EQ(base64::decodeUrl("Zg"), toBytes("f"));
    EXPECT_EQ(base64::decodeUrl("Zg=="), toBytes("f"));
    EXPECT_EQ(base64::decodeUrl("-_-_"), (Bytes{0xFB, 0xFF, 0xBF}));
    EXPECT_EQ(base64::decodeUrl(""), Bytes{});
    // Padding is taken only when complete ("Zg==" but not "Zg=" or "Zg==="), a single letter
    // cannot hold a byte, and the standard alphabet's + and / are refused.
    for (const char* text : {"+/+/", "Z", "Zg=", "Zg=A", "Zm 9", "Zm9v\n", "Zg==="})
        EXPECT_FALSE(base64::decodeUrl(text)) << '"' << text << '"';
}

TEST(Base64, AgreesWithOpenSSLOnRandomBytes) {
    // Cross-check against the openssl command line for every length remainder.
    std::mt19937 random(7);
    // The fixed seed makes runs repeatable, and the lengths cover each remainder of 3 at several
    // sizes: 1 and 31 leave 1, 2, 32 and 200 leave 2, and 3 and 33 leave 0.
    for (std::size_t length : {1u, 2u, 3u, 31u, 32u, 33u, 200u}) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        const auto ours = base64::encode(data);
        char path[] = "/tmp/tavrin-b64-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
        std::string theirs;
        // The -A option keeps openssl's output on one line, as encode() writes it; if popen fails,
        // theirs stays empty and the comparison below fails.
        if (FILE* pipe = ::popen(("openssl base64 -A -in " + std::string(path)).c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) theirs += buffer;
            ::pclose(pipe);
        }
        std::remove(path);
        EXPECT_EQ(ours, theirs) << length;
        EXPECT_EQ(base64::decode(ours), data);
        EXPECT_EQ(base64::decodeUrl(base64::encodeUrl(data)), data);
    }
}

}  // namespace
}  // namespace tavrin
