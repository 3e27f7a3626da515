#pragma once

#include <string_view>

namespace tavrin {

/// True for an absolute "http" or "https" URL with a host, read by
/// parseAbsoluteUrl (query, fragment and percent-escapes included). Every
/// address the SDK loads or fetches must pass: an address that comes from a
/// page or a payload must not reach local files or other schemes.
bool isHttpUrl(std::string_view text);

/// True for an absolute "https" URL with a host.
bool isHttpsUrl(std::string_view text);

}  // namespace tavrin
