#pragma once

#include "service/RelyingParty.hpp"

#include <tavrin/TavrinVerifyService.hpp>
#include <tavrin/TrustSettings.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/WebView.hpp>

#include <cstdint>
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

/// The session's script-message bridge: which documents and frames it
/// serves, the dispatch of the 21 actions to the services, and the answers,
/// each bound to the page that asked.
///
/// Main thread, except sendData(), which may be called from any thread.
class SessionBridge {
public:
    /// What the bridge needs of the session it serves.
    class Session {
    public:
        virtual ~Session() = default;
        /// Holds the session while an answer or a ceremony is on its way.
        virtual std::shared_ptr<Session> retainSession() = 0;
        /// The web view answers are evaluated in (none between pages).
        virtual std::shared_ptr<platform::WebView> answerView() const = 0;
        /// The host, for the services that ask it (the push token).
        virtual std::shared_ptr<TavrinVerifyService> sessionHost() const = 0;
        /// What the host vouches for besides the flow's own pages.
        virtual const TrustSettings& hostTrust() const = 0;
        /// "success": the flow is over.
        virtual void flowSucceeded() = 0;
        /// "failure": the flow gave up.
        virtual void flowFailed() = 0;
        /// "readDeviceDetails".
        virtual void deviceDetailsRequested() = 0;
    };

    /// `session` must outlive the bridge (it owns it).
    SessionBridge(std::shared_ptr<const platform::Platform> platform, Session& session);
    ~SessionBridge();
    SessionBridge(const SessionBridge&) = delete;
    SessionBridge& operator=(const SessionBridge&) = delete;

    /// One posted message to one service operation. A message from a document
    /// (or under a top document) whose origin the session does not trust is
    /// dropped first, with one console line.
    void receive(const platform::ScriptMessage& message);

    /// Whether the bridge serves documents of `origin` (as originOf() writes
    /// it): the flow's own origin (the payload's "action"), the origins of the
    /// success and failure URLs the flow page handed off, and the host's
    /// trusted origins. Never the empty origin.
    bool trustsOrigin(const std::string& origin) const;
    /// The flow's own documents are those of the origin of `actionUrl`.
    void serveFlowOf(const std::string& actionUrl);
    /// Trusts the return pages of a hand-off the flow page started.
    void trustHandOff(const std::string& successLink, const std::string& failureLink);

    /// The page now shown (a count of the pages the session has shown).
    std::uint64_t currentPage() const { return page_; }
    /// Another page shows (a commit or a new web view): answers still on
    /// their way to the one before are dropped.
    void nextPage() { ++page_; }

    /// Evaluates `data` in the page, on the main queue (calls from one thread
    /// in call order); when `page` is given, only if that page still shows.
    void sendData(const std::string& data, std::optional<std::uint64_t> page);
    /// The answer call "iosCallback(...)" of a record's JSON text for `page`;
    /// a record that could not be encoded is logged and not answered.
    void answer(const std::string& name, const std::optional<std::string>& json, std::uint64_t page);

private:
    template <class Record>
    std::function<void(const Record&)> answering(const std::string& name, std::uint64_t page);
    /// The relying parties a passkey request of `message` may use: the
    /// host's declared ones, else those of the posting document's origin.
    RelyingPartyScope relyingPartyScope(const platform::ScriptMessage& message) const;

    std::shared_ptr<const platform::Platform> platform_;
    Session& session_;
    const std::shared_ptr<BiometricService> biometricService_;
    const std::shared_ptr<AshieldService> ashieldService_;
    const std::shared_ptr<IproovService> iproovService_;
    const std::shared_ptr<FidoService> fidoService_;
    const std::shared_ptr<SilentBindingService> silentBindingService_;
    const std::shared_ptr<GetFcmService> getFcmService_;
    const std::shared_ptr<SystemServiceHandler> systemServiceHandler_;
    /// Counts the pages the session has shown (main thread). A ceremony or a
    /// request still running when the page changes must not hand its answer
    /// (a passkey assertion, a device id) to the page that replaced it.
    std::uint64_t page_ = 0;
    /// The origin of the payload's "action" (empty until read).
    std::string flowOrigin_;
    /// The origins of the return pages of the hand-offs the flow page started.
    std::vector<std::string> handOffOrigins_;
};

}  // namespace tavrin
