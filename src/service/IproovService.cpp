/*
 * Runs one face-verification vendor session per request and turns its stream of statuses into the
 * page's answer. _iproovInit checks the posted object and either returns a promise already
 * fulfilled with a failure record or a promise whose body launches the vendor as a later
 * main-queue task. iproov hands the promise's value to the completion on the main queue. The
 * status callback logs each status, fulfils on every outcome and schedules the session's cancel
 * through a slot shared with the launch. The vendor calls present and dismiss as its presentation
 * delegate to show and remove its screen inside a clear full-screen container.
 */
#include "service/IproovService.hpp"

#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/Url.hpp"
#include "helper/ScreenFor.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Queue.hpp>
#include <tavrin/platform/Screens.hpp>

#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavrin {

using platform::FaceVerificationSdk;

namespace {

using SessionSlot = std::shared_ptr<std::shared_ptr<FaceVerificationSdk::Session>>;

// Time between an outcome and the session's cancel; the cancel runs on the main queue, not on the
// vendor's context.
constexpr auto kCancelDelay = std::chrono::milliseconds(10'000);
// Fraction of the main screen's bounds the vendor view fills; at 1.0 the centring offsets in
// present() come out as zero.
constexpr double kVendorViewScale = 1.0;

/// A number as the console shows it: shortest form, whole numbers with ".0".
std::string progressText(double value) {
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back to the same double, so
    // 0.5 gives "0.5" and 1.0 gives "1".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // A 64-byte buffer holds any double's shortest form, so this fallback is not expected in
    // practice.
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);
    // "1" becomes "1.0". Text that already has a point or an exponent keeps its form, and so do
    // "nan" and "inf", which contain 'n'.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

/// Why the vendor cannot stream to `text`, or nothing when it can: it needs
/// an absolute URL with a host, and the face video and the session token only
/// travel encrypted.
std::optional<std::string> streamingUrlProblem(const std::string& text) {
    auto url = parseAbsoluteUrl(text);
    if (!url || !url->has_authority() || url->host().empty()) return "Invalid \"streamingUrl\": not a URL";
    if (url->scheme_id() != boost::urls::scheme::https && url->scheme_id() != boost::urls::scheme::wss)
        return "Invalid \"streamingUrl\": only https and wss URLs are allowed";
    return std::nullopt;
}

/// An answer record with the device record built now.
IproovRequestModel record(JsHandler& jsHandler, bool success, std::string message, std::string error) {
    IproovRequestModel r;
    r.success = success;
    r.message = std::move(message);
    r.device = jsHandler.getDeviceInfo();
    r.error = std::move(error);
    return r;
}

/// Runs on the vendor's context: prints each status's console line and turns
/// an outcome into the answer. Only the first answer reaches the page; every
/// outcome schedules the session's cancel on the main queue.
FaceVerificationSdk::StatusCallback statusCallback(std::shared_ptr<JsHandler> jsHandler,
                                                   std::shared_ptr<platform::MainQueue> mainQueue,
                                                   Promise<IproovRequestModel>::Fulfill answer, SessionSlot slot) {
    // Every outcome passes through here, and each call schedules its own cancel before the answer
    // is fulfilled.
    auto sendResult = [answer, slot, mainQueue](IproovRequestModel result) {
        mainQueue->asyncAfter(kCancelDelay, [slot] {
            // The slot is read when the timer fires, not when the callback is built, because
            // launch stores the session only after it returns.
            if (*slot) (*slot)->cancel();
        });
        answer(std::move(result));
    };

    // Holds the handler through a shared_ptr, so a late status can still build its device record
    // after the service is gone.
    return [jsHandler, sendResult](const FaceVerificationSdk::Status& status) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, FaceVerificationSdk::Connecting>) {
                    log("connecting");
                } else if constexpr (std::is_same_v<S, FaceVerificationSdk::Connected>) {
                    log("connect");
                } else if constexpr (std::is_same_v<S, FaceVerificationSdk::Processing>) {
                    // Produces lines such as "0.5 Streaming": the progress first, then the
                    // vendor's message.
                    log(progressText(s.progress) + " " + s.message);
                } else if constexpr (std::is_same_v<S, FaceVerificationSdk::Success>) {
                    log("result -> " + s.description);
                    sendResult(record(*jsHandler, true, "Iproov Successful", ""));
                } else if constexpr (std::is_same_v<S, FaceVerificationSdk::Failure>) {
                    log(s.description);
                    sendResult(record(*jsHandler, false, "", s.reason));
                } else if constexpr (std::is_same_v<S, FaceVerificationSdk::Canceled>) {
                    log("result -> " + s.canceler);
                    sendResult(record(*jsHandler, false, "", "Unable to complete request. Please try again!"));
                } else if constexpr (std::is_same_v<S, FaceVerificationSdk::VendorError>) {
                    // An empty description gives just "Face verification failed"; any other gives
                    // "Face verification failed: <description>".
                    sendResult(record(*jsHandler, false, "",
                                      s.description.empty() ? std::string("Face verification failed")
                                                            : "Face verification failed: " + s.description));
                }
                // Statuses of a newer vendor release are ignored.
            },
            status);
    };
}

}  // namespace

std::shared_ptr<IproovService> IproovService::create(std::shared_ptr<const platform::Platform> platform) {
    // Uses new because the constructor is protected, which make_shared cannot reach.
    return std::shared_ptr<IproovService>(new IproovService(std::move(platform)));
}

// platform_ is declared before jsHandler_, so it is already checked and set when the handler is
// built from it.
IproovService::IproovService(std::shared_ptr<const platform::Platform> platform)
    : platform_(requirePlatform(std::move(platform), "IproovService", {PlatformService::mainQueue})),
      jsHandler_(std::make_shared<JsHandler>(platform_)) {}

void IproovService::iproov(const boost::json::value& data,
                           std::function<void(const IproovRequestModel&)> completion) {
    // The completion runs on the main queue even for refusals fulfilled before this call, so it
    // never runs before iproov returns.
    _iproovInit(data).then(platform_->mainQueue, [completion = std::move(completion)](const IproovRequestModel& r) {
        if (completion) completion(r);
    });
}

Promise<IproovRequestModel> IproovService::_iproovInit(const boost::json::value& data) {
    // A local copy, so the refusals and the launch body hold the handler rather than `this`.
    auto jsHandler = jsHandler_;
    auto refuse = [&jsHandler](const std::string& error) {
        Promise<IproovRequestModel> answer;
        answer.fulfill(record(*jsHandler, false, "", error));
        return answer;
    };

    // The checks run in order and the first failure decides the message: {"token":"t"} is refused
    // for its missing "streamingUrl".
    auto args = jsHandler->processArgs({data});
    if (!args) return refuse("Invalid request: expected an object with \"streamingUrl\" and \"token\"");
    auto streamingUrl = textValue(*args, "streamingUrl");
    if (!streamingUrl) return refuse("Missing or invalid \"streamingUrl\": expected a text");
    auto token = textValue(*args, "token");
    if (!token) return refuse("Missing or invalid \"token\": expected a text");
    if (auto problem = streamingUrlProblem(*streamingUrl)) return refuse(*problem);
    auto sdk = platform_->faceVerification;
    if (!sdk) return refuse("Face verification is not available on this device");

    // The request's own state: the session slot, shared by the status
    // callback and the delayed cancel. The body holds no reference to the
    // service, so a request outlives a service that goes away.
    SessionSlot slot = std::make_shared<std::shared_ptr<FaceVerificationSdk::Session>>();
    // This is empty unless a shared_ptr owns the service, which is why instances come only from
    // create().
    std::weak_ptr<FaceVerificationSdk::PresentationDelegate> delegate = weak_from_this();
    auto mainQueue = platform_->mainQueue;
    return Promise<IproovRequestModel>(
        mainQueue, [jsHandler, mainQueue, sdk, delegate, slot, streamingUrl = std::move(*streamingUrl),
                    token = std::move(*token)](Promise<IproovRequestModel>::Fulfill fulfill,
                                               Promise<IproovRequestModel>::Reject) {
            FaceVerificationSdk::Options options;
            options.presentationDelegate = delegate;
            // The page must get its one answer also when the launch throws:
            // a rejected promise would never reach the completion.
            const std::string notStarted = "Face verification could not start";
            // A status that arrives before this assignment finds the slot empty, but its cancel
            // reads the slot only when the delay ends.
            try {
                *slot = sdk->launch(streamingUrl, token, options, statusCallback(jsHandler, mainQueue, fulfill, slot));
            } catch (const std::exception& e) {
                // A launch that throws runtime_error("bad url") is answered "Face verification
                // could not start: bad url".
                fulfill(record(*jsHandler, false, "", notStarted + ": " + e.what()));
            } catch (...) {
                fulfill(record(*jsHandler, false, "", notStarted));
            }
        });
}

std::shared_ptr<platform::Screen> IproovService::presenter() const {
    // The choice of screen is left to screenFor with the face-verification purpose; a null result
    // means the container is never shown.
    return screenFor(platform_->screens.get(), ScreenUse::presentFaceVerification);
}

void IproovService::present(std::shared_ptr<platform::Screen> iProovViewController,
                            std::function<void()> completion) {
    auto screens = platform_->screens;
    // Without screens or a vendor screen nothing is built and the completion is dropped.
    if (!screens || !iProovViewController) return;

    auto container = screens->makeScreen();
    container->setModalPresentationStyle(platform::ModalPresentationStyle::overFullScreen);
    container->view()->setBackgroundColor(platform::Color::clear());

    const auto bounds = screens->mainScreenBounds();
    const double width = bounds.size.width * kVendorViewScale;
    const double height = bounds.size.height * kVendorViewScale;
    container->addChild(iProovViewController);
    container->view()->addSubview(iProovViewController->view());
    iProovViewController->view()->setFrame(
        {{(bounds.size.width - width) / 2, (bounds.size.height - height) / 2}, {width, height}});
    // Completes the containment steps: the child is added, its view is placed, and only then is it
    // told about its new parent.
    iProovViewController->didMoveToParent(container);

    // Without a presenter the container is dropped and the completion never runs.
    if (auto on = presenter()) on->present(container, true, std::move(completion));
}

void IproovService::dismiss(std::shared_ptr<platform::Screen> iProovViewController,
                            std::function<void()> completion) {
    if (!iProovViewController) return;
    // Dismisses the container, which takes the vendor view with it.
    if (auto parent = iProovViewController->parentScreen()) parent->dismiss(true, std::move(completion));
}

}  // namespace tavrin
