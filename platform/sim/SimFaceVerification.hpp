#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/FaceVerificationSdk.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::sim {

/// A stand-in for the face-verification vendor. Each launch makes the
/// vendor's screen, asks the presentation delegate to show it (on the main
/// queue), then reports the scripted statuses in order on the vendor's own
/// serial queue. Once a session reports an outcome it asks the delegate to
/// remove its screen. Tests may send further statuses to the latest session,
/// also a second outcome, as a misbehaving vendor would.
class TAVRIN_API SimFaceVerification final : public platform::FaceVerificationSdk {
public:
    struct Launch {
        std::string streamingUrl;
        std::string token;
        Options options;
    };

    /// `vendorQueue` must be a serial queue other than the main queue.
    SimFaceVerification(std::shared_ptr<platform::Queue> mainQueue, std::shared_ptr<platform::Queue> vendorQueue,
                        std::shared_ptr<platform::Screens> screens);
    ~SimFaceVerification() override;

    std::shared_ptr<Session> launch(const std::string& streamingUrl, const std::string& token, Options options,
                                    StatusCallback callback) override;

    /// The statuses each later launch reports (default: connecting, connected,
    /// processing 0.5 "Scanning", success).
    void setScript(std::vector<Status> statuses);
    /// Reports one more status from the latest session (on the vendor queue).
    void send(Status status);

    /// The vendor SDK going away: every session stops reporting and lets go
    /// of its callback (and so of what the callback holds, such as a
    /// service's session slot that holds the session back). Also run on
    /// destruction.
    void tearDown();

    std::vector<Launch> launches() const;
    /// Statuses handed to status callbacks so far, over all sessions; a status
    /// counts once its callback has returned and its screen removal is queued.
    std::size_t deliveredCount() const;
    /// Whether every status callback so far ran off the main queue.
    bool callbacksOffMainQueue() const;
    /// cancel() calls so far, over all sessions, and whether each came on the main queue.
    std::vector<bool> cancelsOnMainQueue() const;
    /// The latest session's vendor screen, or nothing before the first launch.
    std::shared_ptr<platform::Screen> lastVendorScreen() const;
    /// How many times a present / dismiss completion given to the delegate ran.
    std::size_t presentCompletions() const;
    std::size_t dismissCompletions() const;

    struct State;
    class SimSession;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrin::sim
