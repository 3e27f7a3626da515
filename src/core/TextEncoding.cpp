/*
 * Converts UTF-8 text to and from ASCII, Latin-1 or checked UTF-8 bytes, checks well-formedness
 * and trims Unicode white space at both ends. Every operation walks the text through one strict
 * sequence decoder, which reports a malformed sequence as -1.
 */
#include "core/TextEncoding.hpp"

#include <cstdint>

namespace tavrin {
namespace {

// Decodes one UTF-8 sequence at `i`; returns the code point or -1 when malformed.
long nextCodePoint(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    // An ASCII byte is its own code point.
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    long cp;
    long min;
    // The lead byte fixes how many continuation bytes follow, which payload bits it holds, and the
    // smallest value that length may encode.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte or a lead byte past 0xF7 is malformed; on every failure `i` is
        // left where it was.
        return -1;
    }
    // The whole sequence must fit in `s`, so a truncated tail is malformed rather than read past
    // the end.
    if (i + extra >= s.size()) return -1;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlongs: C0 80 decodes to 0, below 0x80. Values past U+10FFFF and
    // surrogates are rejected as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += extra + 1;
    return cp;
}

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else {
        // Two bytes are enough for the Latin-1 values this receives: 0xE9 becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isWhiteSpace(long c) {
    static constexpr long kOther[] = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // The ASCII space and the controls 0x09 through 0x0D, then a block and a short list of
    // non-ASCII code points.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (auto o : kOther)
        if (c == o) return true;
    return false;
}

// Where the sequence ending just before `end` starts.
std::size_t startOfLast(std::string_view s, std::size_t end) {
    std::size_t pos = end - 1;
    while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        std::size_t next = begin;
        // A malformed sequence decodes to -1, which is not white space, so trimming stops there.
        if (!isWhiteSpace(nextCodePoint(text, next))) break;
        begin = next;
    }
    while (end > begin) {
        const std::size_t start = startOfLast(text, end);
        std::size_t next = start;
        const long c = nextCodePoint(text.substr(0, end), next);
        // If decoding from `start` does not end exactly at `end`, the last sequence is malformed
        // and stays.
        if (next != end || !isWhiteSpace(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (nextCodePoint(text, i) < 0) return false;
    return true;
}

std::optional<Bytes> encodeText(std::string_view text, StringEncoding encoding) {
    if (encoding == StringEncoding::utf8) {
        if (!isValidUtf8(text)) return std::nullopt;
        return toBytes(text);
    }
    // Each code point must fit in one byte: "é" (U+00E9) becomes 0xE9 in Latin-1, but makes ASCII
    // return nothing.
    const long limit = encoding == StringEncoding::ascii ? 0x7F : 0xFF;
    Bytes out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const long cp = nextCodePoint(text, i);
        if (cp < 0 || cp > limit) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(cp));
    }
    return out;
}

std::optional<std::string> decodeText(const Bytes& bytes, StringEncoding encoding) {
    switch (encoding) {
    case StringEncoding::utf8: {
        std::string text = toString(bytes);
        if (!isValidUtf8(text)) return std::nullopt;
        return text;
    }
    case StringEncoding::ascii:
        for (auto b : bytes)
            if (b > 0x7F) return std::nullopt;
        // Bytes up to 0x7F are already the same text in UTF-8.
        return toString(bytes);
    case StringEncoding::isoLatin1: {
        std::string text;
        text.reserve(bytes.size());
        // Every byte is a valid Latin-1 character, so this case cannot fail.
        for (auto b : bytes) appendUtf8(text, b);
        return text;
    }
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

}  // namespace tavrin
