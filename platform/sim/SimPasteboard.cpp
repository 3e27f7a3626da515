/*
 * Keeps the pasteboard text in memory under a mutex and counts setString() calls, so a test can
 * see how often the app wrote.
 */
#include "platform/sim/SimPasteboard.hpp"

namespace tavrin::sim {

std::optional<std::string> SimPasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void SimPasteboard::setString(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
    // Each call counts, even when the text is unchanged.
    ++writes_;
}

void SimPasteboard::clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
}

std::size_t SimPasteboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace tavrin::sim
