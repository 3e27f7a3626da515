#pragma once

#include "controller/session/SessionTrust.hpp"
#include "service/RelyingParty.hpp"

#include <tavrin/TavrinVerifyService.hpp>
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

/// The session's script-message bridge: the dispatch of the 21 actions to
/// the services, for the documents the session trusts, and the answers, each
/// bound to the page that asked.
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
        /// "success": the flow is over.
        virtual void flowSucceeded() = 0;
        /// "failure": the flow gave up.
        virtual void flowFailed() = 0;
        /// "readDeviceDetails".
        virtual void deviceDetailsRequested() = 0;
    };

    /// `session` and `trust` must outlive the bridge (the session owns all three).
    SessionBridge(std::shared_ptr<const platform::Platform> platform, Session& session, const SessionTrust& trust);
    ~SessionBridge();
    SessionBridge(const SessionBridge&) = delete;
    SessionBridge& operator=(const SessionBridge&) = delete;

    /// One posted message to one service operation. A message from a document
    /// the session does not trust (or from a frame inside one) is dropped
    /// first, with one console line.
    void receive(const platform::ScriptMessage& message);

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
    const SessionTrust& trust_;
    const std::shared_ptr<BiometricService> biometricService_;
    const std::shared_ptr<AshieldService> ashieldService_;
    const std::shared_ptr<IproovService> iproovService_;
    const std::shared_ptr<FidoService> fidoService_;
    const std::shared_ptr<SilentBindingService> silentBindingService_;
    const std::shared_ptr<GetFcmService> getFcmService_;
    const std::shared_ptr<SystemServiceHandler> systemServiceHandler_;
};

}  // namespace tavrin
