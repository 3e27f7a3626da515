#pragma once

#include <tavrin/platform/Queue.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tavrin {

/// The console lines of one session's dropped messages, few enough that a
/// flood cannot fill the log: up to kBurst lines at once, then kPerSecond
/// a second. The messages dropped past that are counted and told in one
/// line a second: "Dropped <n> more messages in the last second: ...".
/// Every dropped message is in a line, its own, one for many, or that one.
///
/// Main thread.
class DroppedMessageLines {
public:
    /// Lines written at once before the rate holds.
    static constexpr double kBurst = 64;
    /// Lines a second once the burst is spent.
    static constexpr double kPerSecond = 4;

    explicit DroppedMessageLines(std::shared_ptr<platform::Queue> mainQueue);
    ~DroppedMessageLines();
    DroppedMessageLines(const DroppedMessageLines&) = delete;
    DroppedMessageLines& operator=(const DroppedMessageLines&) = delete;

    /// Writes `line`, which tells of `messages` dropped messages, or counts
    /// them for the next summary.
    void log(const std::string& line, std::size_t messages);

private:
    struct State;
    std::shared_ptr<platform::Queue> mainQueue_;
    std::shared_ptr<State> state_;
};

}  // namespace tavrin
