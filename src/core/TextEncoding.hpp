#pragma once

#include <tavrin/Bytes.hpp>
#include <tavrin/Export.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

/// Text encodings the record family converts to and from. C++ strings in the
/// SDK always hold UTF-8; these name the byte form on the other side.
enum class StringEncoding { utf8, ascii, isoLatin1 };

/// `text` (UTF-8) as bytes in `encoding`, without lossy conversion: nothing
/// when a character has no form in it (or `text` is not valid UTF-8).
std::optional<Bytes> encodeText(std::string_view text, StringEncoding encoding);

/// `bytes` read as text in `encoding`, returned as UTF-8; nothing when the
/// bytes are not valid in that encoding.
std::optional<std::string> decodeText(const Bytes& bytes, StringEncoding encoding);

/// `text` without the blanks and line breaks (Unicode's White_Space set) at its
/// two ends. A malformed UTF-8 sequence counts as a character that stays.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

/// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
/// Exported from the shared library for the platform families, which use it
/// too; no installed header declares it.
TAVRIN_API bool isValidUtf8(std::string_view text);

}  // namespace tavrin
