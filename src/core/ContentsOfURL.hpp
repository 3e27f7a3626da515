#pragma once

#include <tavrin/Bytes.hpp>
#include <tavrin/Export.h>

#include <functional>
#include <string>

namespace tavrin {

/// Reads the whole content of `url` synchronously on the caller's thread.
/// "file" URLs are read from disk; "http" and "https" go to the reader the
/// HTTP client installs. Throws the read's Error: a file that cannot be read
/// (NSCocoaErrorDomain 260), an unsupported or malformed URL (NSURLErrorDomain -1002).
Bytes contentsOfURL(const std::string& url);

/// Installed by the HTTP client for "http" and "https" URLs; throws on failure.
/// Exported from the shared library for the platform families.
using RemoteContentsReader = std::function<Bytes(const std::string& url)>;
TAVRIN_API void setRemoteContentsReader(RemoteContentsReader reader);

}  // namespace tavrin
