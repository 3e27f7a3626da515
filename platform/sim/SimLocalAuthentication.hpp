#pragma once

#include <tavrin/Export.h>

#include <tavrin/Dispatch.hpp>
#include <tavrin/platform/LocalAuthentication.hpp>
#include <tavrin/platform/Queue.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

/// A device-owner prompt that a test or a host scripts. Every context takes
/// the script that is set when it is made. Replies run on one serial queue of
/// the given pool, labelled "LocalAuthentication.reply".
class TAVRIN_API SimLocalAuthentication final : public platform::LocalAuthentication,
                                     public std::enable_shared_from_this<SimLocalAuthentication> {
public:
    /// What the next contexts answer.
    struct Script {
        bool canEvaluate = true;
        std::optional<std::int64_t> availabilityError;  ///< used when canEvaluate is false
        bool succeeds = true;
        std::optional<std::int64_t> evaluationError;  ///< used when the evaluation fails

        /// The owner is authenticated.
        static Script success() { return {}; }
        /// The prompt is shown and fails with `code` (-2 when the user cancels).
        static Script failure(std::int64_t code) { return {true, std::nullopt, false, code}; }
        /// The prompt is shown and fails without an error object.
        static Script failureWithoutError() { return {true, std::nullopt, false, std::nullopt}; }
        /// The availability test fails with `code`; no prompt is shown.
        static Script cannotEvaluate(std::int64_t code) { return {false, code, false, std::nullopt}; }
        /// The availability test fails without an error object.
        static Script cannotEvaluateWithoutError() { return {false, std::nullopt, false, std::nullopt}; }
    };

    /// One prompt as it was shown.
    struct Prompt {
        Policy policy;
        std::string reason;
        std::string fallbackTitle;
        std::string contextDescription;
    };

    explicit SimLocalAuthentication(Dispatch& dispatch, Script script = Script::success());

    std::shared_ptr<Context> makeContext() override;

    void setScript(Script script);

    /// While holding, replies wait until releaseReplies(); lets a test look at
    /// the state between the prompt and its answer.
    void holdReplies(bool hold);
    /// Queues every held reply on the reply queue, in prompt order.
    void releaseReplies();

    std::size_t contextsMade() const;
    std::vector<Policy> availabilityTests() const;
    std::vector<Prompt> prompts() const;

    /// The queue every reply runs on.
    const std::shared_ptr<platform::Queue>& replyQueue() const { return replyQueue_; }

private:
    class SimContext;
    void deliver(platform::Task reply);
    void recordAvailabilityTest(Policy policy);
    void recordPrompt(Prompt prompt);

    std::shared_ptr<platform::Queue> replyQueue_;
    mutable std::mutex mutex_;
    Script script_;
    bool holding_ = false;
    std::vector<platform::Task> held_;
    std::size_t contextsMade_ = 0;
    std::vector<Policy> availabilityTests_;
    std::vector<Prompt> prompts_;
};

}  // namespace tavrin::sim
