#pragma once

#include <tavrin/Export.h>

#include <functional>
#include <string_view>

namespace tavrin {

/// Receives every diagnostic line of the SDK, without a trailing newline.
/// May be called from any thread; calls are serialised by the SDK under one
/// lock, so a sink must not call log() itself. An exception the sink throws is
/// dropped: a console line never fails the SDK operation that writes it.
using LogSink = std::function<void(std::string_view line)>;

/// Writes one diagnostic line to the current sink (stdout unless replaced).
TAVRIN_API void log(std::string_view line) noexcept;

/// Replaces the sink; an empty function restores stdout. Returns the previous one.
TAVRIN_API LogSink setLogSink(LogSink sink);

}  // namespace tavrin
