#pragma once

#include <tavrin/Bytes.hpp>
#include <tavrin/Export.h>

#include <optional>
#include <string>
#include <string_view>

// Exported from the shared library for the platform families, which use it
// too; no installed header declares it.
namespace tavrin::base64 {

/// Standard alphabet with "=" padding, no line breaks.
TAVRIN_API std::string encode(const Bytes& bytes);

/// Strict standard base64: the length must be a multiple of 4, only the
/// alphabet, "=" only as the last one or two characters. Anything else
/// (blanks, line breaks, URL-safe letters) gives nothing.
TAVRIN_API std::optional<Bytes> decode(std::string_view text);

/// URL-safe alphabet ("-", "_"), without padding.
TAVRIN_API std::string encodeUrl(const Bytes& bytes);

/// URL-safe alphabet, padding optional; nothing for any other character or an
/// impossible length.
TAVRIN_API std::optional<Bytes> decodeUrl(std::string_view text);

}  // namespace tavrin::base64
