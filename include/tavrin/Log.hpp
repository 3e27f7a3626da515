#pragma once

#include <functional>
#include <string_view>

namespace tavrin {

/// Receives every diagnostic line of the SDK, without a trailing newline.
/// May be called from any thread; calls are serialised by the SDK.
using LogSink = std::function<void(std::string_view line)>;

/// Writes one diagnostic line to the current sink (stdout unless replaced).
void log(std::string_view line);

/// Replaces the sink; an empty function restores stdout. Returns the previous one.
LogSink setLogSink(LogSink sink);

}  // namespace tavrin
