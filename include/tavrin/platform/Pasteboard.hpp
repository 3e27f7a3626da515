#pragma once

#include <tavrin/Export.h>

#include <optional>
#include <string>

namespace tavrin::platform {

/// The general, system-wide pasteboard, text only.
class TAVRIN_API Pasteboard {
public:
    virtual ~Pasteboard() = default;

    /// The text it holds; nothing when it holds none (or no text).
    virtual std::optional<std::string> string() const = 0;

    /// Replaces what it holds with `text` (the empty text included).
    virtual void setString(const std::string& text) = 0;
};

}  // namespace tavrin::platform
