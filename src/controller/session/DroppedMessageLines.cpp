// A token bucket for the lines of dropped messages, and the summary of those
// it left out.

#include "controller/session/DroppedMessageLines.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>

namespace tavrin {

struct DroppedMessageLines::State {
    double tokens = kBurst;
    std::chrono::steady_clock::time_point filled;
    /// Messages dropped without a line of their own since the last summary.
    std::size_t untold = 0;
    bool summaryDue = false;

    void summarize() {
        summaryDue = false;
        if (untold == 0) return;
        tavrin::log("Dropped " + std::to_string(untold) +
            " more messages in the last second: their own lines were left out (at most " +
            std::to_string(static_cast<int>(kPerSecond)) + " lines a second of dropped messages)");
        untold = 0;
    }
};

DroppedMessageLines::DroppedMessageLines(std::shared_ptr<platform::Queue> mainQueue)
    : mainQueue_(std::move(mainQueue)), state_(std::make_shared<State>()) {
    state_->filled = mainQueue_->now();
}

DroppedMessageLines::~DroppedMessageLines() {
    // What was counted is told now rather than never.
    state_->summarize();
}

void DroppedMessageLines::log(const std::string& line, std::size_t messages) {
    auto& state = *state_;
    const auto now = mainQueue_->now();
    const std::chrono::duration<double> elapsed = now - state.filled;
    state.tokens = std::min(kBurst, state.tokens + elapsed.count() * kPerSecond);
    state.filled = now;
    if (state.tokens >= 1) {
        state.tokens -= 1;
        tavrin::log(line);
        return;
    }
    state.untold += messages;
    if (state.summaryDue) return;
    state.summaryDue = true;
    // The summary holds the state, not the session: it is written even when
    // the session went meanwhile.
    mainQueue_->asyncAfter(std::chrono::seconds(1), [state = state_] { state->summarize(); });
}

}  // namespace tavrin
