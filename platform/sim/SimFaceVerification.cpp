/*
 * Simulates a face-verification vendor. launch() makes a session, queues a present of the vendor
 * screen on the main queue, and queues each scripted status on the vendor queue. Sessions share
 * one State with the simulator, whose mutex guards the script, the launch records, the test
 * counters and each session's ended/cancelled flags. A session passes statuses to its callback,
 * ends on the first outcome and then queues a dismiss on the main queue. cancel() queues a
 * Canceled status while the session still runs, and tearDown() cuts every live session's callback.
 */
#include "platform/sim/SimFaceVerification.hpp"

#include <variant>

namespace tavrin::sim {

using platform::FaceVerificationSdk;

namespace {

// These four end a session. Progress statuses such as Connecting or Processing leave it running.
bool isOutcome(const FaceVerificationSdk::Status& status) {
    return std::holds_alternative<FaceVerificationSdk::Success>(status) ||
           std::holds_alternative<FaceVerificationSdk::Failure>(status) ||
           std::holds_alternative<FaceVerificationSdk::Canceled>(status) ||
           std::holds_alternative<FaceVerificationSdk::VendorError>(status);
}

}  // namespace

// Held through shared_ptr by the simulator and by every session, so it outlives the simulator
// while any session or queued task still holds it.
struct SimFaceVerification::State {
    std::shared_ptr<platform::Queue> mainQueue;
    std::shared_ptr<platform::Queue> vendorQueue;
    std::shared_ptr<platform::Screens> screens;

    mutable std::mutex mutex;
    // Each launch copies this list; setScript() affects only later launches.
    std::vector<Status> script{FaceVerificationSdk::Connecting{}, FaceVerificationSdk::Connected{},
                               FaceVerificationSdk::Processing{0.5, "Scanning"},
                               FaceVerificationSdk::Success{"SuccessResult(frame: nil)"}};
    std::vector<Launch> launches;
    // The service's session slot keeps a session alive; the sim only points at it.
    std::weak_ptr<SimSession> last;
    // Weak, so tearDown() reaches the sessions still alive without keeping finished ones around.
    std::vector<std::weak_ptr<SimSession>> sessions;
    // Strong, so lastVendorScreen() still returns the screen after its session is gone.
    std::shared_ptr<platform::Screen> lastScreen;
    std::size_t delivered = 0;
    // Starts true and only ever turns false, on the first delivery that runs on the main queue.
    bool allOffMain = true;
    std::vector<bool> cancels;
    std::size_t presentCompletions = 0;
    std::size_t dismissCompletions = 0;
};

class SimFaceVerification::SimSession final : public FaceVerificationSdk::Session,
                                              public std::enable_shared_from_this<SimSession> {
public:
    SimSession(std::shared_ptr<State> state, Options options, StatusCallback callback,
               std::shared_ptr<platform::Screen> screen)
        : state_(std::move(state)), options_(std::move(options)), callback_(std::move(callback)),
          screen_(std::move(screen)) {}

    // Records where it was called, then, if no outcome has been delivered yet, queues Canceled,
    // which ends the session through deliver(). Because ended_ is set only in deliver(), an
    // outcome that is queued but not yet delivered still counts as running. Example: cancel()
    // before a queued Success arrives returns true and queues Canceled after it. deliver(Success)
    // sets ended_, sees cancelled_, passes Success to the callback and then drops it, so the later
    // Canceled reaches no callback.
    bool cancel() override {
        bool wasRunning = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->cancels.push_back(state_->mainQueue->isCurrent());
            wasRunning = !ended_;
            // Set even on an ended session, so any later deliver() drops the callback after
            // passing its status.
            cancelled_ = true;
        }
        if (wasRunning) {
            report(FaceVerificationSdk::Canceled{"integration"});
        } else {
            // An ended, cancelled session lets go of its callback (and what the
            // callback holds), as the vendor does.
            dropCallback();
        }
        return wasRunning;
    }

    /// Queues one status on the vendor's context.
    void report(Status status) {
        // Capturing self keeps the session alive until the queued delivery runs, even if every
        // other owner has let go.
        auto self = shared_from_this();
        // The vendor queue is serial, so statuses arrive in the order they were reported.
        state_->vendorQueue->async([self, status = std::move(status)] { self->deliver(status); });
    }

    // Asks the presentation delegate, on the main queue, to present the vendor screen. This is
    // skipped when the delegate is gone or no Screens was given to the constructor. The completion
    // holds State weakly, so a late completion does nothing once State is freed.
    void showScreen() {
        auto self = shared_from_this();
        state_->mainQueue->async([self] {
            auto delegate = self->options_.presentationDelegate.lock();
            if (!delegate || !self->screen_) return;
            std::weak_ptr<State> weak = self->state_;
            delegate->present(self->screen_, [weak] {
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    ++state->presentCompletions;
                }
            });
        });
    }

    /// Lets go of the callback; the session reports nothing from then on.
    void dropCallback() {
        // Uses its own mutex rather than state_->mutex, because deliver() reads the callback
        // separately from the session flags.
        std::lock_guard lock(callbackMutex_);
        callback_ = nullptr;
    }

private:
    void deliver(const Status& status) {
        bool removeScreen = false;
        bool release = false;
        {
            std::lock_guard lock(state_->mutex);
            // Any single delivery on the main queue clears allOffMain for good.
            if (state_->mainQueue->isCurrent()) state_->allOffMain = false;
            // Only the first outcome ends the session and removes the screen. A second outcome
            // sent by a test still reaches the callback but queues no second dismiss.
            if (isOutcome(status) && !ended_) {
                ended_ = true;
                removeScreen = true;
            }
            // Decided under the lock together with ended_, so a cancel() racing with the final
            // outcome is seen consistently.
            release = ended_ && cancelled_;
        }
        StatusCallback callback;
        {
            // The callback is copied out and called with no lock held, so it may call cancel(),
            // send() or tearDown() without deadlocking.
            std::lock_guard lock(callbackMutex_);
            callback = callback_;
        }
        if (callback) callback(status);
        // Dropped only after the call, so the status that ends a cancelled session is still
        // delivered.
        if (release) dropCallback();
        if (removeScreen) hideScreen();
        // Counted last, so a test that sees the count also finds on the main
        // queue whatever this status queued there.
        std::lock_guard lock(state_->mutex);
        ++state_->delivered;
    }

    // Mirror of showScreen() for removal; the completion bumps dismissCompletions if State still
    // exists.
    void hideScreen() {
        auto self = shared_from_this();
        state_->mainQueue->async([self] {
            auto delegate = self->options_.presentationDelegate.lock();
            if (!delegate || !self->screen_) return;
            std::weak_ptr<State> weak = self->state_;
            delegate->dismiss(self->screen_, [weak] {
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    ++state->dismissCompletions;
                }
            });
        });
    }

    std::shared_ptr<State> state_;
    Options options_;
    std::mutex callbackMutex_;
    StatusCallback callback_;  // guarded by callbackMutex_
    std::shared_ptr<platform::Screen> screen_;
    // Written only in deliver(), which runs on the vendor queue.
    bool ended_ = false;      // guarded by state_->mutex
    bool cancelled_ = false;  // guarded by state_->mutex
};

SimFaceVerification::SimFaceVerification(std::shared_ptr<platform::Queue> mainQueue,
                                         std::shared_ptr<platform::Queue> vendorQueue,
                                         std::shared_ptr<platform::Screens> screens)
    : state_(std::make_shared<State>()) {
    state_->mainQueue = std::move(mainQueue);
    state_->vendorQueue = std::move(vendorQueue);
    state_->screens = std::move(screens);
}

// Queued deliveries that run after destruction find no callback, but State stays alive through the
// sessions that hold it.
SimFaceVerification::~SimFaceVerification() { tearDown(); }

// Swaps the list out under the lock and drops the callbacks after releasing it. A second call
// finds an empty list, and sessions launched afterwards go into a fresh list that this call does
// not reach.
void SimFaceVerification::tearDown() {
    std::vector<std::weak_ptr<SimSession>> sessions;
    {
        std::lock_guard lock(state_->mutex);
        sessions.swap(state_->sessions);
    }
    for (const auto& weak : sessions)
        if (auto session = weak.lock()) session->dropCallback();
}

std::shared_ptr<FaceVerificationSdk::Session> SimFaceVerification::launch(const std::string& streamingUrl,
                                                                          const std::string& token, Options options,
                                                                          StatusCallback callback) {
    // Without Screens the screen stays null, and the session never calls present or dismiss.
    std::shared_ptr<platform::Screen> screen;
    if (state_->screens) {
        screen = state_->screens->makeScreen();
        screen->setTitle("iProov");
    }
    auto session = std::make_shared<SimSession>(state_, options, std::move(callback), screen);
    std::vector<Status> script;
    {
        // The launch is recorded and the script copied under one lock, so a concurrent setScript()
        // applies to all of this launch or to none of it.
        std::lock_guard lock(state_->mutex);
        state_->launches.push_back({streamingUrl, token, options});
        state_->last = session;
        state_->sessions.push_back(session);
        state_->lastScreen = screen;
        script = state_->script;
    }
    // The present goes on the main queue and the statuses on the vendor queue, so which one runs
    // first is up to the two queues.
    session->showScreen();
    for (auto& status : script) session->report(std::move(status));
    return session;
}

void SimFaceVerification::setScript(std::vector<Status> statuses) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(statuses);
}

// Goes only to the latest launch, even after it has ended. If that session was cancelled and
// ended, its callback is gone, so nothing is seen, yet deliveredCount() still grows. With no
// launch, or with the latest session freed, this does nothing.
void SimFaceVerification::send(Status status) {
    std::shared_ptr<SimSession> session;
    {
        std::lock_guard lock(state_->mutex);
        session = state_->last.lock();
    }
    if (session) session->report(std::move(status));
}

std::vector<SimFaceVerification::Launch> SimFaceVerification::launches() const {
    std::lock_guard lock(state_->mutex);
    return state_->launches;
}

// Counts every delivery, including those whose callback had already been dropped.
std::size_t SimFaceVerification::deliveredCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->delivered;
}

bool SimFaceVerification::callbacksOffMainQueue() const {
    std::lock_guard lock(state_->mutex);
    return state_->allOffMain;
}

std::vector<bool> SimFaceVerification::cancelsOnMainQueue() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancels;
}

std::shared_ptr<platform::Screen> SimFaceVerification::lastVendorScreen() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastScreen;
}

std::size_t SimFaceVerification::presentCompletions() const {
    std::lock_guard lock(state_->mutex);
    return state_->presentCompletions;
}

std::size_t SimFaceVerification::dismissCompletions() const {
    std::lock_guard lock(state_->mutex);
    return state_->dismissCompletions;
}

}  // namespace tavrin::sim
