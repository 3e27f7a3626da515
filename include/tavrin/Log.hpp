#pragma once

#include <tavrin/Export.h>

#include <functional>
#include <string_view>

namespace tavrin {

/// Receives every diagnostic line of the SDK, without a trailing newline.
/// Calls are serialised (one at a time, lines in the order they were logged),
/// but the SDK holds no lock while it calls the sink: a line logged on one
/// thread while the sink is busy on another is handed to that call, which
/// delivers it after its own. So a sink may take the host's own locks, even
/// ones a thread holds while it logs. A sink should not call log() itself (the
/// line would come back to it). An exception the sink throws is dropped: a
/// console line never fails the SDK operation that writes it.
using LogSink = std::function<void(std::string_view line)>;

/// Writes one diagnostic line to the current sink (stdout unless replaced).
TAVRIN_API void log(std::string_view line) noexcept;

/// Writes one debug line: a line that carries what the page, the backend,
/// the clipboard or the host handed the SDK (payloads, answers, tokens, keys,
/// identifiers). It reaches the sink only while debug lines are on.
TAVRIN_API void logDebug(std::string_view line) noexcept;

/// Replaces the sink; an empty function restores stdout. Returns the previous
/// one, which is no longer called once this returns: lines being delivered to
/// it on another thread are waited for (so do not call this while holding a
/// lock the previous sink takes).
TAVRIN_API LogSink setLogSink(LogSink sink);

/// Turns debug lines on or off for the whole process (off at start). Debug
/// lines show secrets: payloads, answers with device ids and positions, push
/// tokens, the clipboard. Returns the previous setting.
TAVRIN_API bool setDebugLogging(bool on) noexcept;

/// Whether debug lines are on.
TAVRIN_API bool debugLogging() noexcept;

}  // namespace tavrin
