#pragma once

#include <tavrin/Bytes.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::base64 {

/// Standard alphabet with "=" padding, no line breaks.
std::string encode(const Bytes& bytes);

/// Strict standard base64: the length must be a multiple of 4, only the
/// alphabet, "=" only as the last one or two characters. Anything else
/// (blanks, line breaks, URL-safe letters) gives nothing.
std::optional<Bytes> decode(std::string_view text);

/// URL-safe alphabet ("-", "_"), without padding.
std::string encodeUrl(const Bytes& bytes);

/// URL-safe alphabet, padding optional; nothing for any other character or an
/// impossible length.
std::optional<Bytes> decodeUrl(std::string_view text);

}  // namespace tavrin::base64
