/*
 * Scripted local authentication. The factory hands out numbered contexts, each holding its own
 * copy of the script current when it was made. Contexts report availability tests and prompts back
 * to the factory and pass replies to its deliver(). deliver() either queues a reply on the serial
 * reply queue or holds it until releaseReplies(). The factory's mutex guards the script, the
 * counter, the held replies and the records; each context's mutex guards only its fallback title.
 */
#include "platform/sim/SimLocalAuthentication.hpp"

namespace tavrin::sim {

// owner_ is strong, so every context keeps the factory and its reply queue alive.
class SimLocalAuthentication::SimContext final : public Context,
                                                 public std::enable_shared_from_this<SimContext> {
public:
    SimContext(std::shared_ptr<SimLocalAuthentication> owner, Script script, std::size_t number)
        : owner_(std::move(owner)), script_(script), number_(number) {}

    void setLocalizedFallbackTitle(std::string title) override {
        std::lock_guard lock(mutex_);
        fallbackTitle_ = std::move(title);
    }

    // Records every call, even when the answer is yes. The scripted availability error is returned
    // only when canEvaluate is false.
    Availability canEvaluatePolicy(Policy policy) override {
        owner_->recordAvailabilityTest(policy);
        if (script_.canEvaluate) return {true, std::nullopt};
        return {false, script_.availabilityError};
    }

    void evaluatePolicy(Policy policy, std::string localizedReason, Reply reply) override {
        {
            std::lock_guard lock(mutex_);
            // The prompt records the fallback title as set at this moment; a later
            // setLocalizedFallbackTitle() does not change it.
            owner_->recordPrompt({policy, std::move(localizedReason), fallbackTitle_, description()});
        }
        // Never succeeds while canEvaluate is false, even if succeeds is true, and a success
        // carries no code. Example: {canEvaluate=false, succeeds=true, evaluationError=nullopt}
        // replies (false, nullopt).
        const bool success = script_.canEvaluate && script_.succeeds;
        const auto code = success ? std::nullopt : script_.evaluationError;
        // The task holds the context, so it lives until its reply has run.
        owner_->deliver([self = shared_from_this(), reply = std::move(reply), success, code] { reply(success, code); });
    }

    // Numbers start at 1, because makeContext() pre-increments the counter.
    std::string description() const override { return "SimLAContext #" + std::to_string(number_); }

private:
    std::shared_ptr<SimLocalAuthentication> owner_;
    const Script script_;
    const std::size_t number_;
    std::mutex mutex_;
    std::string fallbackTitle_;
};

SimLocalAuthentication::SimLocalAuthentication(Dispatch& dispatch, Script script)
    : replyQueue_(dispatch.makeSerial("LocalAuthentication.reply")), script_(script) {}

std::shared_ptr<platform::LocalAuthentication::Context> SimLocalAuthentication::makeContext() {
    std::lock_guard lock(mutex_);
    // shared_from_this() requires this instance to be owned by a shared_ptr. The number is taken
    // under the lock, so concurrent calls get distinct numbers.
    return std::make_shared<SimContext>(shared_from_this(), script_, ++contextsMade_);
}

void SimLocalAuthentication::setScript(Script script) {
    std::lock_guard lock(mutex_);
    // Contexts already made keep the script they copied.
    script_ = script;
}

void SimLocalAuthentication::holdReplies(bool hold) {
    std::lock_guard lock(mutex_);
    // Turning holding off does not send the replies already held; releaseReplies() is still needed
    // for those.
    holding_ = hold;
}

void SimLocalAuthentication::releaseReplies() {
    std::vector<platform::Task> held;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and queued after it. Replies arriving meanwhile, while still
        // holding, collect in the emptied list for a later release.
        held.swap(held_);
    }
    for (auto& task : held) replyQueue_->async(std::move(task));
}

// The flag is checked under the lock, but queueing happens outside it.
void SimLocalAuthentication::deliver(platform::Task reply) {
    {
        std::lock_guard lock(mutex_);
        if (holding_) {
            held_.push_back(std::move(reply));
            return;
        }
    }
    replyQueue_->async(std::move(reply));
}

void SimLocalAuthentication::recordAvailabilityTest(Policy policy) {
    std::lock_guard lock(mutex_);
    availabilityTests_.push_back(policy);
}

void SimLocalAuthentication::recordPrompt(Prompt prompt) {
    std::lock_guard lock(mutex_);
    prompts_.push_back(std::move(prompt));
}

std::size_t SimLocalAuthentication::contextsMade() const {
    std::lock_guard lock(mutex_);
    return contextsMade_;
}

std::vector<platform::LocalAuthentication::Policy> SimLocalAuthentication::availabilityTests() const {
    std::lock_guard lock(mutex_);
    return availabilityTests_;
}

std::vector<SimLocalAuthentication::Prompt> SimLocalAuthentication::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

}  // namespace tavrin::sim
