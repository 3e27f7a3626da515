#pragma once

#include "controller/session/DroppedMessageLines.hpp"
#include "controller/session/SessionTrust.hpp"
#include "service/RelyingParty.hpp"

#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/WebView.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class AshieldService;
class BiometricService;
class FidoService;
class GetFcmService;
class IproovService;
class SilentBindingService;
class SystemServiceHandler;

/// The session's script-message bridge: the dispatch of the 21 actions to
/// the services, for the documents the session trusts, and the answers, each
/// going back through the message's own way to the page that posted it
/// (platform::ScriptAnswers), which the engine ends once another document
/// shows there.
///
/// Main thread.
class SessionBridge {
public:
    /// What the bridge needs of the session it serves.
    class Session {
    public:
        virtual ~Session() = default;
        /// Holds the session while an answer or a ceremony is on its way.
        virtual std::shared_ptr<Session> retainSession() = 0;
        /// The host, for the services that ask it (the push token).
        virtual std::shared_ptr<TavrinVerifyService> sessionHost() const = 0;
        /// "success": the flow is over.
        virtual void flowSucceeded() = 0;
        /// "failure": the flow gave up.
        virtual void flowFailed() = 0;
        /// "readDeviceDetails", answered through `answers`.
        virtual void deviceDetailsRequested(std::shared_ptr<platform::ScriptAnswers> answers) = 0;
    };

    /// `session` and `trust` must outlive the bridge (the session owns all three).
    SessionBridge(std::shared_ptr<const platform::Platform> platform, Session& session, const SessionTrust& trust);
    ~SessionBridge();
    SessionBridge(const SessionBridge&) = delete;
    SessionBridge& operator=(const SessionBridge&) = delete;

    /// Whether the bridge takes `message` (its body is not looked at): not a
    /// message from a document the session does not trust, or from a frame
    /// inside one, which gets one console line (see DroppedMessageLines).
    bool admits(const platform::ScriptMessage& message);
    /// One posted message to one service operation, when admits() takes it.
    void receive(const platform::ScriptMessage& message);
    /// The engine dropped `count` posts like `message` before they could be
    /// asked for, for `reason` (nothing: the bridge refused their document
    /// before): one console line for them.
    void dropped(const platform::ScriptMessage& message, std::size_t count, const std::optional<std::string>& reason);

    /// Evaluates `script` in the page that `answers` leads to, on
    /// `mainQueue` (calls from one thread in call order): "send data -> ",
    /// then what came of it, or "Dropped an answer: the page that asked for
    /// it is gone" when another document shows there now (or nothing leads
    /// back). It needs nothing of the bridge or the session.
    static void answerPage(const std::shared_ptr<platform::Queue>& mainQueue, const std::string& script,
                           std::shared_ptr<platform::ScriptAnswers> answers);
    /// The answer call "iosCallback(...)" of a record's JSON text, through
    /// answerPage(); a record that could not be encoded is logged and not
    /// answered.
    static void answer(const std::shared_ptr<platform::Queue>& mainQueue, const std::string& name,
                       const std::optional<std::string>& json, std::shared_ptr<platform::ScriptAnswers> answers);
    /// The console lines of an evaluation's outcome, for every way a script
    /// goes to a page.
    static void logEvaluation(const std::optional<std::string>& result, const std::optional<Error>& error);

private:
    template <class Record>
    std::function<void(const Record&)> answering(const platform::ScriptMessage& message);
    /// Who posted a message from a document the session does not trust,
    /// and why it is not served (with which origin to declare), or nothing.
    struct Refusal {
        std::string who;
        std::string because;
    };
    std::optional<Refusal> refusal(const platform::ScriptMessage& message) const;
    /// The relying parties a passkey request of `message` may use: the
    /// host's declared ones, else those of the posting document's origin.
    RelyingPartyScope relyingPartyScope(const platform::ScriptMessage& message) const;

    std::shared_ptr<const platform::Platform> platform_;
    Session& session_;
    const SessionTrust& trust_;
    DroppedMessageLines dropLines_;
    const std::shared_ptr<BiometricService> biometricService_;
    const std::shared_ptr<AshieldService> ashieldService_;
    const std::shared_ptr<IproovService> iproovService_;
    const std::shared_ptr<FidoService> fidoService_;
    const std::shared_ptr<SilentBindingService> silentBindingService_;
    const std::shared_ptr<GetFcmService> getFcmService_;
    const std::shared_ptr<SystemServiceHandler> systemServiceHandler_;
};

}  // namespace tavrin
