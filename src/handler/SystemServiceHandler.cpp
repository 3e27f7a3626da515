/*
 * Serves the bridge actions for a clipboard write, the network type, a Sekura session URL fetch, a
 * custom-scheme check and the supported-event list. Each action reads its arguments through the
 * JsHandler's processArgs and textValue, and a missing or non-text key gets a failure model that
 * names the keys. Otherwise the action uses one optional platform service, and an absent service
 * becomes a failure or a false answer rather than an exception. Work that outlives the call
 * captures copies of the JsHandler, queue and dispatch pointers instead of this. copyToClipboard,
 * isCustomSchemeRegisteredOnApp and eventSupport complete before returning; the other two complete
 * later.
 */
#include "handler/SystemServiceHandler.hpp"

#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"

#include "enums/Events.hpp"

#include <tavrin/Dispatch.hpp>
#include <tavrin/Log.hpp>
#include <tavrin/platform/NetworkPathMonitor.hpp>
#include <tavrin/platform/Pasteboard.hpp>
#include <tavrin/platform/UrlOpener.hpp>

#include <boost/url/url.hpp>

#include <exception>

namespace tavrin {
namespace {

std::string missingTextMessage(const std::vector<const char*>& keys) {
    std::string text = keys.size() == 1 ? "Missing or non-text field: " : "Missing or non-text fields: ";
    // Keys are joined with ", " after a singular or plural prefix, chosen by the key count alone.
    for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + std::string(keys[i]);
    return text;
}

// "scheme://host" as a components builder forms it: the scheme must follow the
// URL grammar; the host is taken as text and percent-encoded where it needs.
std::optional<std::string> urlFromComponents(const std::string& scheme, const std::string& host) {
    // Boost.URL setters throw on input they reject, such as a scheme starting with a digit like
    // "1abc"; that becomes nothing here rather than an exception.
    try {
        boost::urls::url url;
        url.set_scheme(scheme);
        url.set_host(host);
        return std::string(url.buffer());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A path that is not satisfied fails as "Disconnected". A satisfied path succeeds as "mobile" or
// "wifi". A satisfied path over any other interface still fails, reported as "other" with an empty
// message.
SystemServiceModel classify(const platform::NetworkPath& path, DeviceModel device) {
    using platform::InterfaceType;
    SystemServiceModel answer;
    answer.device = std::move(device);
    if (path.status != platform::PathStatus::satisfied) {
        answer.success = false;
        answer.connectivity = "Disconnected";
        answer.message = "Disconnected";
    } else if (path.usesInterfaceType(InterfaceType::cellular)) {
        // Cellular first: a path over both reports "mobile".
        answer.success = true;
        answer.connectivity = "mobile";
        answer.message = "";
    } else if (path.usesInterfaceType(InterfaceType::wifi)) {
        answer.success = true;
        answer.connectivity = "wifi";
        answer.message = "";
    } else {
        answer.success = false;
        answer.connectivity = "other";
        answer.message = "";
    }
    return answer;
}

}  // namespace

// requirePlatform checks only for the main queue here; the JsHandler built next runs its own check
// for device facts and user defaults on the same platform.
SystemServiceHandler::SystemServiceHandler(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "SystemServiceHandler", {PlatformService::mainQueue})),
      jsHandler_(std::make_shared<JsHandler>(platform_)),
      apiService_(std::make_shared<ApiService>(platform_)) {}

void SystemServiceHandler::copyToClipboard(const boost::json::value& data,
                                           std::function<void(CopyToClipboardModel)> completion) {
    const auto text = textValue(jsHandler_->processArgs({data}), "text");
    CopyToClipboardModel answer;
    if (!text) {
        answer.success = false;
        answer.message = missingTextMessage({"text"});
    } else if (!platform_->pasteboard) {
        answer.success = false;
        answer.message = "No pasteboard on this device";
    } else {
        // A write the clipboard refused is no copy: the page must not be told it is there.
        try {
            // If setString throws, success stays false and the error text goes both to the page
            // and to the log.
            platform_->pasteboard->setString(*text);
            answer.success = true;
            answer.message = "success";
        } catch (const std::exception& error) {
            answer.success = false;
            answer.message = std::string("The clipboard could not be written: ") + error.what();
            log(*answer.message);
        }
    }
    // Every branch reaches this point on the calling thread, and a null completion simply drops
    // the answer.
    if (completion) completion(std::move(answer));
}

// Each call makes its own monitor and, when there is a dispatch pool, its own serial queue, so
// concurrent requests never share an update handler.
Promise<SystemServiceModel> SystemServiceHandler::getCurrentNetwork() {
    std::shared_ptr<platform::NetworkPathMonitor> monitor;
    if (platform_->networkPath) monitor = platform_->networkPath->makeMonitor();
    // These are copied into locals so that the promise body and the handlers hold no pointer to
    // this handler.
    auto jsHandler = jsHandler_;
    auto dispatch = platform_->dispatch;
    std::shared_ptr<platform::Queue> mainQueue = platform_->mainQueue;

    using NetworkPromise = Promise<SystemServiceModel>;
    // Reject is never called, so every outcome, including the absence of a monitor, arrives as a
    // fulfilled model whose success flag carries the result.
    return NetworkPromise(
        mainQueue, [monitor, jsHandler, dispatch, mainQueue](NetworkPromise::Fulfill fulfill, NetworkPromise::Reject) {
            // Without a background pool the answer can only come on the main queue.
            std::shared_ptr<platform::Queue> queue = dispatch ? dispatch->makeSerial("NetworkMonitor") : mainQueue;
            // Either a missing monitor or a missing pool gives the fallback answer; when the pool
            // is missing, that answer is queued on the main queue.
            if (!monitor || !dispatch) {
                // A device that cannot watch its network cannot tell the type.
                queue->async([jsHandler, fulfill] {
                    SystemServiceModel answer;
                    answer.success = false;
                    answer.connectivity = "other";
                    answer.message = "No network monitor on this device";
                    answer.device = jsHandler->getDeviceInfo();
                    fulfill(std::move(answer));
                });
                return;
            }
            // The handler holds the monitor until its first report; cancelling
            // makes the monitor drop the handler, which ends that cycle.
            monitor->setPathUpdateHandler([monitor, jsHandler, fulfill](const platform::NetworkPath& path) {
                monitor->cancel();
                fulfill(classify(path, jsHandler->getDeviceInfo()));
            });
            // Starting the monitor only after the handler is set means the first report has
            // somewhere to go.
            monitor->start(queue);
        });
}

void SystemServiceHandler::loadSekuraSessionUrl(const boost::json::value& data,
                                                std::function<void(LoadSekuraURLModel)> completion) {
    auto jsHandler = jsHandler_;
    const auto url = textValue(jsHandler->processArgs({data}), "url");
    if (!url) {
        // The missing-url failure is posted to the main queue rather than called here, so even
        // this answer arrives after the call returns.
        platform_->mainQueue->async([jsHandler, completion = std::move(completion)] {
            LoadSekuraURLModel answer;
            answer.success = false;
            answer.message = missingTextMessage({"url"});
            answer.device = jsHandler->getDeviceInfo();
            if (completion) completion(std::move(answer));
        });
        return;
    }
    // The callback may run after the handler is gone; it touches only the captured JsHandler and
    // completion.
    apiService_->loadSekuraSessionUrl(
        *url, [jsHandler, completion = std::move(completion)](std::optional<LoadSekuraUrl> result,
                                                              std::optional<Error> error) {
            LoadSekuraURLModel answer;
            if (result) {
                answer.success = true;
                answer.message = "";
                answer.result = std::move(result);
            } else {
                answer.success = false;
                // The error's localized description is preferred, with its plain text as the
                // fallback; a call that gives neither a result nor an error gets fixed text.
                answer.message = error ? error->localizedDescription().value_or(error->text())
                                       : std::string("The fetch gave no answer");
            }
            // Every answer, success or failure, carries a device record built at answer time.
            answer.device = jsHandler->getDeviceInfo();
            if (completion) completion(std::move(answer));
        });
}

void SystemServiceHandler::isCustomSchemeRegisteredOnApp(
    const boost::json::value& data, std::function<void(CustomSchemeRegisteredModel)> completion) {
    const auto args = jsHandler_->processArgs({data});
    const auto scheme = textValue(args, "scheme");
    const auto host = textValue(args, "host");
    CustomSchemeRegisteredModel answer;
    // Both keys are checked before answering, so a page missing both gets "Missing or non-text
    // fields: scheme, host".
    if (!scheme || !host) {
        std::vector<const char*> missing;
        if (!scheme) missing.push_back("scheme");
        if (!host) missing.push_back("host");
        answer.isRegistered = false;
        answer.success = false;
        answer.message = missingTextMessage(missing);
        if (completion) completion(std::move(answer));
        return;
    }

    logDebug("scheme custom , " + *scheme);
    logDebug("host custom , " + *host);
    // An unbuildable URL is a failed answer, but a well-formed URL that no app claims is a success
    // with isRegistered false.
    const auto url = urlFromComponents(*scheme, *host);
    if (!url) {
        answer.isRegistered = false;
        answer.success = false;
        answer.message = "Invalid URL components";
    } else {
        // Without a handler registry no app can be found to handle it.
        answer.isRegistered = platform_->urlOpener && platform_->urlOpener->canOpenURL(*url);
        answer.success = true;
        answer.message = "Process completed successfully";
    }
    if (completion) completion(std::move(answer));
}

void SystemServiceHandler::eventSupport(std::function<void(EventSupportModel)> completion) {
    std::vector<std::string> names;
    // The names come from the shared name table, so the list has Events::count entries in
    // declaration order.
    for (const auto& event : Events::allValues()) names.emplace_back(event.rawValue());
    EventSupportModel answer;
    answer.success = true;
    answer.message = "";
    answer.supportedEvents = std::move(names);
    if (completion) completion(std::move(answer));
}

}  // namespace tavrin
