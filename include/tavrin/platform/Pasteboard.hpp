#pragma once

#include <tavrin/Export.h>

#include <functional>
#include <optional>
#include <string>

namespace tavrin::platform {

/// The general, system-wide pasteboard, text only.
class TAVRIN_API Pasteboard {
public:
    /// Receives the text read, or nothing.
    using StringReceiver = std::function<void(std::optional<std::string>)>;

    virtual ~Pasteboard() = default;

    /// The text it holds; nothing when it holds none (or no text).
    virtual std::optional<std::string> string() const = 0;

    /// Hands `receive` the text it holds, or nothing, once: on the thread
    /// that runs the main queue. Where the text belongs to another app it may
    /// only arrive later (a desktop's clipboard learns what another client
    /// holds through its event loop), and an implementation then waits for it
    /// within a bound of its own instead of answering nothing at once. By
    /// default, and where the text is at hand, `receive` gets string() within
    /// the call.
    virtual void readString(StringReceiver receive) const { receive(string()); }

    /// Replaces what it holds with `text` (the empty text included). Throws
    /// (any std::exception) when the text could not be written, so that no
    /// caller reports a copy that did not happen.
    virtual void setString(const std::string& text) = 0;
};

}  // namespace tavrin::platform
