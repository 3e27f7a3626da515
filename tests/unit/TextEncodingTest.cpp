/*
 * Unit tests for the text helpers. encodeText turns a UTF-8 std::string into the bytes of a chosen
 * StringEncoding, and decodeText turns bytes back into UTF-8. isValidUtf8 judges whether a string
 * is well-formed UTF-8. Both conversions report failure as an empty optional instead of
 * substituting characters. The Latin-1 pair is checked as an exact round trip over every byte
 * value.
 */
#include "core/TextEncoding.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Each case gives the expected bytes, or nullopt when the text cannot be written in that encoding
// or is not valid UTF-8 itself.
TEST(TextEncoding, EncodeWithoutLossOrNothing) {
    struct Case {
        const char* name;
        std::string text;
        StringEncoding encoding;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"ASCII in ASCII", "abc/{}", StringEncoding::ascii, toBytes("abc/{}")},
        {"e-acute in ASCII", "Caf\xC3\xA9", StringEncoding::ascii, std::nullopt},
        {"DEL is ASCII", "\x7F", StringEncoding::ascii, Bytes{0x7F}},
        {"e-acute in Latin-1", "Caf\xC3\xA9", StringEncoding::isoLatin1, Bytes{'C', 'a', 'f', 0xE9}},
        {"y-diaeresis is the last Latin-1 letter", "\xC3\xBF", StringEncoding::isoLatin1, Bytes{0xFF}},
        {"euro sign is not Latin-1", "\xE2\x82\xAC", StringEncoding::isoLatin1, std::nullopt},
        {"emoji in UTF-8", "\xF0\x9F\x98\x80", StringEncoding::utf8, Bytes{0xF0, 0x9F, 0x98, 0x80}},
        {"empty", "", StringEncoding::ascii, Bytes{}},
        // A C++ string that is not UTF-8 has no faithful form in any encoding.
        {"broken UTF-8 into UTF-8", "\xC3", StringEncoding::utf8, std::nullopt},
        {"broken UTF-8 into Latin-1", "a\xE9", StringEncoding::isoLatin1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeText(c.text, c.encoding), c.bytes);
    }
}

TEST(TextEncoding, DecodeValidBytesOrNothing) {
    // Latin-1 byte 0xE9 becomes a two-byte UTF-8 sequence, so the decoded text is one byte longer
    // than its input.
    EXPECT_EQ(decodeText(Bytes{'C', 'a', 'f', 0xE9}, StringEncoding::isoLatin1), "Caf\xC3\xA9");
    // 0xE9 lies above 0x7F, so ASCII refuses it; read as UTF-8, it opens a three-byte sequence
    // with nothing after it.
    EXPECT_EQ(decodeText(Bytes{0xE9}, StringEncoding::ascii), std::nullopt);
    EXPECT_EQ(decodeText(Bytes{0xE9}, StringEncoding::utf8), std::nullopt);
    EXPECT_EQ(decodeText(toBytes("Caf\xC3\xA9"), StringEncoding::utf8), "Caf\xC3\xA9");
    // Every Latin-1 byte reads back to the byte it came from.
    Bytes all;
    // All 256 byte values in order, so the decode and re-encode below cover the whole Latin-1
    // range, including 0x00 and 0x80 to 0x9F.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    const auto text = decodeText(all, StringEncoding::isoLatin1);
    ASSERT_TRUE(text);
    EXPECT_TRUE(isValidUtf8(*text));
    // Re-encoding must give back the exact input, which shows decode and encode are inverses for
    // Latin-1.
    EXPECT_EQ(encodeText(*text, StringEncoding::isoLatin1), all);
}

// The rejected cases cover overlong forms, surrogates, code points above U+10FFFF, leads with no
// encoded length, and sequences cut short at the end or in the middle.
TEST(TextEncoding, Utf8ValidityTable) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"ASCII", "plain", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"embedded NUL", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"truncated at the end", "ab\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
        {"continuation missing mid-text", "\xC3" "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
}

}  // namespace
}  // namespace tavrin
