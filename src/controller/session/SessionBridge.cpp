// The bridge: each message the page posts goes to one service operation,
// and the record it completes with goes back as one answer call to the page
// that asked.

#include "controller/session/SessionBridge.hpp"

#include "enums/Events.hpp"
#include "handler/SystemServiceHandler.hpp"
#include "service/AshieldService.hpp"
#include "service/BiometricService.hpp"
#include "service/FidoService.hpp"
#include "service/GetFcmService.hpp"
#include "service/IproovService.hpp"
#include "service/SilentBindingService.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>

#include <boost/json/serialize.hpp>

#include <exception>

namespace tavrin {
namespace {

std::string bodyText(const boost::json::value& body) {
    if (body.is_string()) return std::string(body.get_string());
    return boost::json::serialize(body);
}

std::string dump(const CustomSchemeRegisteredModel& record) {
    return std::string("CustomSchemeRegisteredModel(isRegistered: ") + (record.isRegistered ? "true" : "false") +
           ", success: " + (record.success ? "true" : "false") + ", message: \"" + record.message + "\")";
}

template <class Record>
std::optional<std::string> encoded(const Record& record) {
    try {
        return record.jsonString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Who posted `message`, for a console line that needs no trust to say it.
std::string poster(const platform::ScriptMessage& message) {
    const auto shown = [](const std::string& origin) {
        return origin.empty() ? std::string("an unknown origin") : origin;
    };
    std::string who = shown(message.origin);
    if (!message.isMainFrame) who += " in a frame of " + shown(message.topOrigin);
    return who;
}

}  // namespace

SessionBridge::SessionBridge(std::shared_ptr<const platform::Platform> platform, Session& session,
                             const SessionTrust& trust)
    : platform_(std::move(platform)),
      session_(session),
      trust_(trust),
      dropLines_(platform_->mainQueue),
      biometricService_(std::make_shared<BiometricService>(platform_)),
      ashieldService_(std::make_shared<AshieldService>(platform_)),
      iproovService_(IproovService::create(platform_)),
      fidoService_(std::make_shared<FidoService>(platform_)),
      silentBindingService_(std::make_shared<SilentBindingService>(platform_)),
      getFcmService_(std::make_shared<GetFcmService>(platform_)),
      systemServiceHandler_(std::make_shared<SystemServiceHandler>(platform_)) {}

SessionBridge::~SessionBridge() = default;

// ---- who is served, and what is dropped -------------------------------------------------

std::optional<SessionBridge::Refusal> SessionBridge::refusal(const platform::ScriptMessage& message) const {
    auto who = trust_.refusal(message);
    if (!who) return std::nullopt;
    std::string line = "not an origin this session trusts";
    // The origin a developer would declare for a page the verifier serves
    // there: the first one of the chain that is not trusted (an opaque or
    // unknown one cannot be declared).
    std::vector<std::string> chain{message.origin};
    chain.insert(chain.end(), message.ancestorOrigins.begin(), message.ancestorOrigins.end());
    chain.push_back(message.topOrigin);
    for (const auto& origin : chain) {
        if (trust_.trustsOrigin(origin)) continue;
        if (!origin.empty())
            line += "; " + SessionTrust::addOriginHint(origin);
        break;
    }
    return Refusal{std::move(*who), std::move(line)};
}

bool SessionBridge::admits(const platform::ScriptMessage& message) {
    // The bridge hands out keys, tokens and the position, and can end the
    // session: only documents the session trusts, held only by frames and a
    // top document it trusts, reach it. The body stays out of the line: it is
    // the untrusted page's.
    auto refused = refusal(message);
    if (!refused) return true;
    dropLines_.log("Dropped the message \"" + message.name + "\" from " + refused->who + ": " + refused->because, 1);
    return false;
}

void SessionBridge::dropped(const platform::ScriptMessage& message, std::size_t count,
                            const std::optional<std::string>& reason) {
    if (count == 0) return;
    Refusal why{poster(message), reason.value_or("the session refused its document's messages before")};
    if (!reason)
        if (auto refused = refusal(message)) why = std::move(*refused);
    if (count == 1) {
        dropLines_.log("Dropped the message \"" + message.name + "\" from " + why.who + ": " + why.because, 1);
        return;
    }
    // One line for many: the last one's name stands for them.
    dropLines_.log("Dropped " + std::to_string(count) + " messages from " + why.who + ", the last to \"" +
                       message.name + "\": " + why.because,
                   count);
}

// ---- answers -------------------------------------------------------------------------------

void SessionBridge::logEvaluation(const std::optional<std::string>& result, const std::optional<Error>& error) {
    logDebug("result executing JavaScript: " + result.value_or("nil"));
    if (error)
        log("Error executing JavaScript: " + error->text());
    else
        log("JavaScript executed successfully");
}

void SessionBridge::answerPage(const std::shared_ptr<platform::Queue>& mainQueue, const std::string& script,
                               std::shared_ptr<platform::ScriptAnswers> answers) {
    mainQueue->async([script, answers = std::move(answers)] {
        if (!answers) {
            log("Dropped an answer: the page that asked for it is gone");
            return;
        }
        answers->evaluateJavaScript(script, [script](const std::optional<std::string>& result,
                                                     const std::optional<Error>& error) {
            // The engine ran nothing: another document shows where the page
            // that asked was, and an answer is for that page alone. What it
            // carried was never sent anywhere, so not even a debug line
            // shows it.
            if (error && platform::ScriptAnswers::isPageGone(*error)) {
                log("Dropped an answer: the page that asked for it is gone");
                return;
            }
            logDebug("send data -> " + script);
            logEvaluation(result, error);
        });
    });
}

void SessionBridge::answer(const std::shared_ptr<platform::Queue>& mainQueue, const std::string& name,
                           const std::optional<std::string>& json, std::shared_ptr<platform::ScriptAnswers> answers) {
    if (!json) {
        // The page waits in vain for this one answer; the session goes on.
        log("Failed to encode the answer for " + name);
        return;
    }
    std::string call;
    call.reserve(name.size() + json->size() + 17);
    call.append("iosCallback(\"").append(name).append("\" ,").append(*json).append(")");
    answerPage(mainQueue, call, std::move(answers));
}

template <class Record>
std::function<void(const Record&)> SessionBridge::answering(const platform::ScriptMessage& message) {
    // The session stays while the ceremony runs, as the services it owns;
    // the answer itself needs nothing of it but the way back to its page.
    return [queue = platform_->mainQueue, session = session_.retainSession(), name = message.name,
            answers = message.answers](const Record& record) { answer(queue, name, encoded(record), answers); };
}

RelyingPartyScope SessionBridge::relyingPartyScope(const platform::ScriptMessage& message) const {
    return {.declaredIds = trust_.hostTrust().relyingPartyIds, .pageOrigin = message.origin};
}

void SessionBridge::receive(const platform::ScriptMessage& message) {
    if (!admits(message)) return;
    const std::string& name = message.name;
    const boost::json::value& body = message.body;
    logDebug("Message name from : " + name);
    logDebug("Message body from : " + bodyText(body));

    const auto event = Events::init(name);
    if (!event) return;
    switch (*event) {
    case Events::success:
        session_.flowSucceeded();
        break;
    case Events::failure:
        session_.flowFailed();
        break;
    case Events::checkBiometric:
        biometricService_->checkBiometric(answering<RegisteredBiometricModel>(message));
        break;
    case Events::registerBiometric:
        biometricService_->registerBiometric(body, answering<RegisterBiometricModel>(message));
        break;
    case Events::verifyBiometric:
        biometricService_->verifyBiometric(body, answering<VerifyBiometricModel>(message));
        break;
    case Events::registerAshield:
    case Events::authenticateAshield:
        ashieldService_->ashieldInit(body, answering<AshieldResponseModel>(message));
        break;
    case Events::isJsFidoSupported:
        fidoService_->isJsFidoSupport(answering<FidoSupportModel>(message));
        break;
    case Events::registerFido:
        fidoService_->registerFido(body, relyingPartyScope(message), answering<FidoRegisterResultModel>(message));
        break;
    case Events::signFido:
        fidoService_->signFido(body, relyingPartyScope(message), answering<FidoVerifyResultModel>(message));
        break;
    case Events::getFcmToken:
        getFcmService_->getFcmToken(session_.sessionHost().get(), answering<GetFcmModel>(message));
        break;
    case Events::registerSilentBinding:
        silentBindingService_->registerBinding(body, answering<RegisterSilentBindingModel>(message));
        break;
    case Events::verifySilentBinding:
        silentBindingService_->verify(body, answering<VerifySilentBindingModel>(message));
        break;
    case Events::readDeviceDetails:
        session_.deviceDetailsRequested(message.answers);
        break;
    case Events::copyToClipboard:
        systemServiceHandler_->copyToClipboard(body, answering<CopyToClipboardModel>(message));
        break;
    case Events::registerIproov:
    case Events::verifyIproov:
        iproovService_->iproov(body, answering<IproovRequestModel>(message));
        break;
    case Events::getCurrentNetwork:
        // Holds the screen only; the name part is the fixed text.
        systemServiceHandler_->getCurrentNetwork().then(
            platform_->mainQueue,
            [queue = platform_->mainQueue, session = session_.retainSession(), answers = message.answers](
                const SystemServiceModel& record) { answer(queue, "getCurrentNetwork", encoded(record), answers); });
        break;
    case Events::loadSekuraSessionUrl:
        systemServiceHandler_->loadSekuraSessionUrl(body, answering<LoadSekuraURLModel>(message));
        break;
    case Events::isCustomSchemeRegisteredOnApp:
        log("***************** Event customme scheme register started on app *******************");
        systemServiceHandler_->isCustomSchemeRegisteredOnApp(
            body, [queue = platform_->mainQueue, session = session_.retainSession(), name,
                   answers = message.answers](const CustomSchemeRegisteredModel& record) {
                logDebug("Final result for is custom scheme, " + dump(record));
                answer(queue, name, encoded(record), answers);
            });
        break;
    case Events::isEventSupported:
        systemServiceHandler_->eventSupport(answering<EventSupportModel>(message));
        break;
    }
}

}  // namespace tavrin
