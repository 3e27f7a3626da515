/*
 * Turns boost::json values into JSON text and back. Compact text comes from write(), which
 * recurses through arrays and objects and hands texts to writeString() and doubles to
 * writeDouble(). A NonFinite flag, fixed by the public entry point, decides whether NaN and
 * infinities throw (jsonText, JSONEncoder) or become null (lenientJsonText and the scalars of
 * prettyJsonText). writePretty() lays out objects and arrays itself and falls back to write() for
 * scalars. Parsing goes through boost::json::parse; failures are reported as 4864 by JSONDecoder,
 * as 3840 by readJsonObject, or as nothing by parseJson.
 */
#include "core/Json.hpp"

#include "core/TextEncoding.hpp"

#include <boost/json/parse.hpp>

#include <charconv>
#include <cmath>

namespace tavrin {
namespace {

/// The JSON reader's own failure, in the code hosts know from phones.
Error readerError(const std::string& detail) {
    // Code 3840 with the parser's message in parentheses; readJsonObject uses it, while
    // JSONDecoder reports the 4864 of decoding::corrupt instead.
    return Error("NSCocoaErrorDomain", 3840, "The data couldn't be read because it isn't in the correct format. (" +
                                                 detail + ")");
}

// What the writer does with a number JSON cannot hold (NaN, an infinity).
enum class NonFinite { refuse, writeNull };

void write(std::string& out, const boost::json::value& v, NonFinite nonFinite);

// Two blanks per level, so depth 2 gives four.
void writeIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

/// Indented JSON, one member per line, as the host reads it back as JSON.
void writePretty(std::string& out, const boost::json::value& value, int depth) {
    if (value.is_object()) {
        const auto& object = value.get_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& member : object) {
            if (!first) out += ",\n";
            first = false;
            writeIndent(out, depth + 1);
            // Wrapping the key as a JSON string lets it share writeString's escaping, so a slash
            // in a key is escaped just like one in a value.
            out += jsonText(boost::json::string(member.key()));  // a text never throws
            out += " : ";
            writePretty(out, member.value(), depth + 1);
        }
        // The last member gets no comma, and the closing brace sits at the parent's depth:
        // {"a":[1]} at depth 0 gives {, then two blanks and "a" : [, then four blanks and 1, then
        // two blanks and ], then }.
        out += "\n";
        writeIndent(out, depth);
        out += "}";
    } else if (value.is_array()) {
        const auto& array = value.get_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& item : array) {
            if (!first) out += ",\n";
            first = false;
            writeIndent(out, depth + 1);
            writePretty(out, item, depth + 1);
        }
        out += "\n";
        writeIndent(out, depth);
        out += "]";
    } else {
        // Scalars as the SDK writes them everywhere else ("2.5", "\/").
        write(out, value, NonFinite::writeNull);
    }
}


// Length of the well-formed UTF-8 sequence that starts at `i`, or 0.
std::size_t sequenceLength(boost::json::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte picks the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4, and a stray
    // continuation byte such as 0x80 gives 1.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is rejected before any byte past the end is read.
    if (i + length > s.size()) return 0;
    return isValidUtf8(std::string_view(s.data() + i, length)) ? length : 0;
}

// Texts hold UTF-8; a byte that is not part of a well-formed sequence is written
// as U+FFFD so the result is always valid JSON that a parser reads.
void writeString(std::string& out, boost::json::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    // Printable ASCII other than the three escaped characters goes over as
    // it is: copied a run at a time, as most texts are nothing else.
    const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/'; };
    // Reserves room for at least the input plus the two quotes; escapes can still grow the string
    // past that.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (plain(static_cast<unsigned char>(s[i]))) {
            std::size_t end = i + 1;
            while (end < s.size() && plain(static_cast<unsigned char>(s[end]))) ++end;
            out.append(s.data() + i, end - i);
            // Steps back one because the loop's ++i then lands on end, the first byte not yet
            // written.
            i = end - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t length = sequenceLength(s, i);
            if (length == 0) {
                // Each rejected byte gets its own U+FFFD and the scan resumes at the very next
                // byte, so a lone 0xFF followed by A writes U+FFFD and then A.
                out += "\xEF\xBF\xBD";
            } else {
                out.append(s.data() + i, length);
                i += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:  // the other control characters: everything else is plain
            // Two lowercase hex digits follow, so byte 0x1B is written as backslash u001b.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += '"';
}

void writeDouble(std::string& out, double d, NonFinite nonFinite) {
    if (!std::isfinite(d)) {
        if (nonFinite == NonFinite::refuse) throw decoding::invalidValue("Unable to encode a non-finite number");
        out += "null";
        return;
    }
    char buffer[32];
    // Whole numbers print without a fraction, as the phones' encoders do.
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(d));
        out.append(buffer, end);
        return;
    }
    // std::to_chars without a precision writes the shortest text that reads back as the same
    // double, such as 2.5, 0.1 or 1e+300; 32 bytes hold any such form.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, end);
}

void write(std::string& out, const boost::json::value& v, NonFinite nonFinite) {
    switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    // Integers stored as int64 or uint64 print exactly, with no trip through double.
    case boost::json::kind::int64: out += std::to_string(v.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case boost::json::kind::double_: writeDouble(out, v.get_double(), nonFinite); break;
    case boost::json::kind::string: writeString(out, v.get_string()); break;
    case boost::json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v.get_array()) {
            if (!first) out += ',';
            first = false;
            write(out, item, nonFinite);
        }
        out += ']';
        break;
    }
    case boost::json::kind::object: {
        out += '{';
        bool first = true;
        for (const auto& entry : v.get_object()) {
            if (!first) out += ',';
            first = false;
            writeString(out, entry.key());
            out += ':';
            write(out, entry.value(), nonFinite);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

namespace decoding {
Error corrupt(const std::string& detail) {
    return Error(kDomain, kCorrupt, "The data couldn't be read because it isn't in the correct format. (" + detail + ")");
}
Error missing(const std::string& detail) {
    return Error(kDomain, kValueMissing, "The data couldn't be read because it is missing. (" + detail + ")");
}
Error invalidValue(const std::string& detail) {
    return Error(kDomain, kInvalidValue, "The data couldn't be written because it isn't in the correct format. (" +
                                             detail + ")");
}
}  // namespace decoding

std::string jsonText(const boost::json::value& value) {
    std::string out;
    write(out, value, NonFinite::refuse);
    return out;
}

std::string lenientJsonText(const boost::json::value& value) {
    std::string out;
    write(out, value, NonFinite::writeNull);
    return out;
}

Bytes JSONEncoder::encode(const boost::json::value& value) const { return toBytes(jsonText(value)); }

boost::json::value JSONDecoder::decode(const Bytes& data) const {
    boost::system::error_code ec;
    // The bytes are viewed as UTF-8 text in place, with no copy into a string first.
    auto value = boost::json::parse(boost::json::string_view(reinterpret_cast<const char*>(data.data()), data.size()), ec);
    if (ec) throw decoding::corrupt("The given data was not valid JSON: " + ec.message());
    return value;
}

JSONEncoder newJSONEncoder() { return JSONEncoder{}; }
JSONDecoder newJSONDecoder() { return JSONDecoder{}; }

std::optional<std::string> textValue(const boost::json::object& object, std::string_view key) {
    // Only a string counts: a number or null under the key gives nothing, just as an absent key
    // does.
    const auto* value = object.if_contains(boost::json::string_view(key.data(), key.size()));
    if (value && value->is_string()) return std::string(value->get_string());
    return std::nullopt;
}

std::optional<std::string> textValue(const std::optional<boost::json::object>& object, std::string_view key) {
    return object ? textValue(*object, key) : std::nullopt;
}

std::optional<boost::json::value> parseJson(std::string_view text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    if (ec) return std::nullopt;
    return value;
}

}  // namespace tavrin

namespace tavrin {

std::variant<boost::json::value, Error> readJsonObject(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(text, ec);
    if (ec) return readerError(ec.message());
    // A well-formed scalar such as 42 or "x" still fails here, with the same 3840 code as text
    // that does not parse.
    if (!parsed.is_object() && !parsed.is_array()) return readerError("top level is neither an object nor an array");
    return parsed;
}

std::string prettyJsonText(const boost::json::value& value) {
    std::string out;
    writePretty(out, value, 0);
    return out;
}

}  // namespace tavrin
