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

}  // namespace

void SessionBridge::answer(const std::string& name, const std::optional<std::string>& json, std::uint64_t page) {
    if (!json) {
        // The page waits in vain for this one answer; the session goes on.
        log("Failed to encode the answer for " + name);
        return;
    }
    std::string call;
    call.reserve(name.size() + json->size() + 17);
    call.append("iosCallback(\"").append(name).append("\" ,").append(*json).append(")");
    sendData(call, page);
}

SessionBridge::SessionBridge(std::shared_ptr<const platform::Platform> platform, Session& session,
                             const SessionTrust& trust)
    : platform_(std::move(platform)),
      session_(session),
      trust_(trust),
      biometricService_(std::make_shared<BiometricService>(platform_)),
      ashieldService_(std::make_shared<AshieldService>(platform_)),
      iproovService_(IproovService::create(platform_)),
      fidoService_(std::make_shared<FidoService>(platform_)),
      silentBindingService_(std::make_shared<SilentBindingService>(platform_)),
      getFcmService_(std::make_shared<GetFcmService>(platform_)),
      systemServiceHandler_(std::make_shared<SystemServiceHandler>(platform_)) {}

SessionBridge::~SessionBridge() = default;

void SessionBridge::sendData(const std::string& data, std::optional<std::uint64_t> page) {
    // The session stays until the evaluation ran, as the bridge it owns.
    platform_->mainQueue->async([self = this, session = session_.retainSession(), data, page] {
        if (page && *page != self->trust_.page()) {
            log("Dropped an answer: the page that asked for it is gone");
            return;
        }
        logDebug("send data -> " + data);
        auto webView = session->answerView();
        if (!webView) return;
        webView->evaluateJavaScript(
            data, [](const std::optional<std::string>& result, const std::optional<Error>& error) {
                logDebug("result executing JavaScript: " + result.value_or("nil"));
                if (error)
                    log("Error executing JavaScript: " + error->text());
                else
                    log("JavaScript executed successfully");
            });
    });
}

template <class Record>
std::function<void(const Record&)> SessionBridge::answering(const std::string& name, std::uint64_t page) {
    return [self = this, session = session_.retainSession(), name, page](const Record& record) {
        self->answer(name, encoded(record), page);
    };
}

RelyingPartyScope SessionBridge::relyingPartyScope(const platform::ScriptMessage& message) const {
    return {.declaredIds = trust_.hostTrust().relyingPartyIds, .pageOrigin = message.origin};
}

void SessionBridge::receive(const platform::ScriptMessage& message) {
    const std::string& name = message.name;
    const boost::json::value& body = message.body;
    // The bridge hands out keys, tokens and the position, and can end the
    // session: only documents the session trusts, held only by frames and a
    // top document it trusts, reach it. The body stays out of the line: it is
    // the untrusted page's.
    if (auto who = trust_.refusal(message)) {
        log("Dropped the message \"" + name + "\" from " + *who + ": not an origin this session trusts");
        return;
    }
    logDebug("Message name from : " + name);
    logDebug("Message body from : " + bodyText(body));

    const auto event = Events::init(name);
    if (!event) return;
    const auto page = trust_.page();
    switch (*event) {
    case Events::success:
        session_.flowSucceeded();
        break;
    case Events::failure:
        session_.flowFailed();
        break;
    case Events::checkBiometric:
        biometricService_->checkBiometric(answering<RegisteredBiometricModel>(name, page));
        break;
    case Events::registerBiometric:
        biometricService_->registerBiometric(body, answering<RegisterBiometricModel>(name, page));
        break;
    case Events::verifyBiometric:
        biometricService_->verifyBiometric(body, answering<VerifyBiometricModel>(name, page));
        break;
    case Events::registerAshield:
    case Events::authenticateAshield:
        ashieldService_->ashieldInit(body, answering<AshieldResponseModel>(name, page));
        break;
    case Events::isJsFidoSupported:
        fidoService_->isJsFidoSupport(answering<FidoSupportModel>(name, page));
        break;
    case Events::registerFido:
        fidoService_->registerFido(body, relyingPartyScope(message), answering<FidoRegisterResultModel>(name, page));
        break;
    case Events::signFido:
        fidoService_->signFido(body, relyingPartyScope(message), answering<FidoVerifyResultModel>(name, page));
        break;
    case Events::getFcmToken:
        getFcmService_->getFcmToken(session_.sessionHost().get(), answering<GetFcmModel>(name, page));
        break;
    case Events::registerSilentBinding:
        silentBindingService_->registerBinding(body, answering<RegisterSilentBindingModel>(name, page));
        break;
    case Events::verifySilentBinding:
        silentBindingService_->verify(body, answering<VerifySilentBindingModel>(name, page));
        break;
    case Events::readDeviceDetails:
        session_.deviceDetailsRequested();
        break;
    case Events::copyToClipboard:
        systemServiceHandler_->copyToClipboard(body, answering<CopyToClipboardModel>(name, page));
        break;
    case Events::registerIproov:
    case Events::verifyIproov:
        iproovService_->iproov(body, answering<IproovRequestModel>(name, page));
        break;
    case Events::getCurrentNetwork:
        // Holds the screen only; the name part is the fixed text.
        systemServiceHandler_->getCurrentNetwork().then(
            platform_->mainQueue, [self = this, session = session_.retainSession(), page](const SystemServiceModel& record) {
                self->answer("getCurrentNetwork", encoded(record), page);
            });
        break;
    case Events::loadSekuraSessionUrl:
        systemServiceHandler_->loadSekuraSessionUrl(body, answering<LoadSekuraURLModel>(name, page));
        break;
    case Events::isCustomSchemeRegisteredOnApp:
        log("***************** Event customme scheme register started on app *******************");
        systemServiceHandler_->isCustomSchemeRegisteredOnApp(
            body, [self = this, session = session_.retainSession(), name, page](const CustomSchemeRegisteredModel& record) {
                logDebug("Final result for is custom scheme, " + dump(record));
                self->answer(name, encoded(record), page);
            });
        break;
    case Events::isEventSupported:
        systemServiceHandler_->eventSupport(answering<EventSupportModel>(name, page));
        break;
    }
}

}  // namespace tavrin
