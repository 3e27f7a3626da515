/*
 * Base64 encoding and decoding in two alphabets: the standard one, with '=' padding, and the
 * URL-safe one, without. Both encoders share encodeWith. Each decoder first strips trailing '=' by
 * its own rule, then passes the rest to decodeSymbols with a reverse table built once per
 * alphabet.
 */
#include "core/Base64.hpp"

#include <array>

namespace tavrin::base64 {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each full 3-byte group becomes 24 bits and then four 6-bit symbols. A 1-byte tail gives 2
// symbols and a 2-byte tail gives 3; for example, 4 bytes give 4+2 symbols, plus "==" when
// padding.
std::string encodeWith(const Bytes& in, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = in.size() - i;
    if (rest == 1) {
        const unsigned v = in[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Every byte outside the alphabet maps to -1, so '=', whitespace or the other alphabet's symbols
// make decoding fail.
std::array<int, 256> reverseOf(const char* alphabet) {
    std::array<int, 256> table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

// Decodes unpadded symbols; `text.size() % 4` must not be 1.
std::optional<Bytes> decodeSymbols(std::string_view text, const std::array<int, 256>& table) {
    // One leftover symbol carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        // Each symbol adds 6 bits, and a byte is output once 8 are held. The 2 or 4 bits left at
        // the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

std::string encode(const Bytes& bytes) { return encodeWith(bytes, kStandard, true); }
std::string encodeUrl(const Bytes& bytes) { return encodeWith(bytes, kUrl, false); }

std::optional<Bytes> decode(std::string_view text) {
    static const auto table = reverseOf(kStandard);
    // At most two '=' are stripped; a third reaches decodeSymbols and fails. For example, "QQ=="
    // becomes "QQ", which gives one byte.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decodeSymbols(text.substr(0, text.size() - padding), table);
}

std::optional<Bytes> decodeUrl(std::string_view text) {
    static const auto table = reverseOf(kUrl);
    // Unpadded input of any length is decoded. '=' is stripped only when the length is a multiple
    // of 4.
    if (!text.empty() && text.size() % 4 == 0) {
        std::size_t padding = 0;
        while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
        text = text.substr(0, text.size() - padding);
    }
    return decodeSymbols(text, table);
}

}  // namespace tavrin::base64
