#pragma once

#include <tavrin/Bytes.hpp>
#include <tavrin/Export.h>
#include <tavrin/Error.hpp>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <variant>
#include <string_view>

namespace tavrin {

/// The bridge's one JSON text form: compact, keys in the order the value holds
/// them, "/" written as "\/", other characters past ASCII written as UTF-8.
/// The output is always valid UTF-8: a byte of a text that is not part of a
/// well-formed UTF-8 sequence is written as U+FFFD.
/// Throws the encoder's error for a number JSON cannot hold (NaN, infinity).
/// Exported from the shared library for the platform families, which use it
/// too; no installed header declares it.
TAVRIN_API std::string jsonText(const boost::json::value& value);

/// jsonText() for values that outside parties fill (a host's dictionary, a
/// backend's answer, a page's body) where a refusal would lose the text or
/// stop its writer: never throws, and writes a number JSON cannot hold (a
/// backend's "1e999" reads as an infinity) as null, as JavaScript's
/// JSON.stringify does. The records keep refusing such numbers.
std::string lenientJsonText(const boost::json::value& value);

enum class DateEncodingStrategy { iso8601 };

/// The records' encoder. Each encoding makes its own (see newJSONEncoder()).
class JSONEncoder {
public:
    DateEncodingStrategy dateEncodingStrategy = DateEncodingStrategy::iso8601;
    Bytes encode(const boost::json::value& value) const;
};

/// The records' decoder: parses JSON bytes (UTF-8) into a value, or throws the
/// decoder's error (domain "NSCocoaErrorDomain", code 4864) for bytes that are not JSON.
class JSONDecoder {
public:
    DateEncodingStrategy dateDecodingStrategy = DateEncodingStrategy::iso8601;
    boost::json::value decode(const Bytes& data) const;
};

JSONEncoder newJSONEncoder();
JSONDecoder newJSONDecoder();

/// Parses `text`, or nothing when it is not JSON. For page and backend input
/// that the SDK reads as plain dictionaries.
std::optional<boost::json::value> parseJson(std::string_view text);

/// The JSON object reader of the payload, QR, deep-link and REST paths: the
/// top level must be an object or an array. Text that is not JSON, or whose
/// top level is a scalar, gives the reader's error (domain
/// "NSCocoaErrorDomain", code 3840).
std::variant<boost::json::value, Error> readJsonObject(std::string_view text);

/// The JSON object writer's pretty form: indented by two blanks, one member
/// or element per line, " : " between key and value; scalars as
/// lenientJsonText() writes them (it never throws: its texts come from QR
/// codes and backends). The host and the page read it back as JSON.
std::string prettyJsonText(const boost::json::value& value);

/// The text under `key`; nothing when the key is absent or holds another kind.
/// For page arguments, where a value of the wrong kind counts as missing.
std::optional<std::string> textValue(const boost::json::object& object, std::string_view key);
std::optional<std::string> textValue(const std::optional<boost::json::object>& object, std::string_view key);

/// The decoder's errors, in the codes hosts know from phones.
namespace decoding {
constexpr const char* kDomain = "NSCocoaErrorDomain";
constexpr std::int64_t kCorrupt = 4864;     ///< not JSON, or a value of the wrong kind
constexpr std::int64_t kValueMissing = 4865;  ///< a required key missing or null
constexpr std::int64_t kInvalidValue = 4866;  ///< the encoder refused a value
Error corrupt(const std::string& detail);
Error missing(const std::string& detail);
Error invalidValue(const std::string& detail);
}  // namespace decoding

}  // namespace tavrin
