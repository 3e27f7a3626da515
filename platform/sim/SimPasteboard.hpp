#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Pasteboard.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::sim {

/// An in-memory general pasteboard that counts its writes.
class TAVRIN_API SimPasteboard final : public platform::Pasteboard {
public:
    std::optional<std::string> string() const override;
    void setString(const std::string& text) override;

    /// Empties it, as another app taking the pasteboard would (not counted as a write).
    void clear();
    std::size_t writes() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::size_t writes_ = 0;
};

}  // namespace tavrin::sim
