/*
 * Implements the facade the host app calls, where each entry first makes sure it runs on the main
 * queue and then drives one part of the SDK. sdkInit reads the clipboard for a deep link and, when
 * asked to, compares the bundle's version with an app-store lookup; a mismatch sets
 * updateAvailable, and from then on every push is refused. QR scans and pushes both end in
 * onPushReceived, which opens a session screen only for a payload whose id is "kx_auth". Deep
 * links pass the host's trust settings before ApiService fetches their payload. Most failures are
 * logged and also reach the host through hostCall.
 */
#include <tavrin/TavrinVerifyApp.hpp>

#include "api/ApiService.hpp"
#include "api/HttpUrl.hpp"
#include "controller/QRScannerController.hpp"
#include "controller/WebViewController.hpp"
#include "controller/session/SessionTrust.hpp"
#include "core/Json.hpp"
#include "core/PlatformRequirements.hpp"
#include "core/Redact.hpp"
#include "core/TextEncoding.hpp"
#include "core/Url.hpp"
#include "enums/CloseReason.hpp"
#include "enums/Status.hpp"
#include "helper/HostCall.hpp"
#include "helper/ScreenFor.hpp"
#include "model/QrScannerResult.hpp"
#include "realtime/WebSocketService.hpp"
#include "service/CustomSchemeService.hpp"
#include "service/CustomSchemeSingleton.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/AppBundle.hpp>
#include <tavrin/platform/HttpClient.hpp>
#include <tavrin/platform/Pasteboard.hpp>
#include <tavrin/platform/ScreenResources.hpp>
#include <tavrin/platform/Screens.hpp>
#include <tavrin/platform/UrlOpener.hpp>


#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>

namespace tavrin {
namespace {

// Storyboard name that instantiate uses for every scene lookup, so the session screen and the QR
// scanner both depend on it.
constexpr const char* kStoryboard = "MainStoryboard";
/// Why a screen of the SDK cannot show when the app shows no window.
constexpr const char* kNoWindow = "the app shows no window to present it on, and this platform opens none of its own";

/// The facade's entries work on screens, the clipboard and the session's
/// state, which belong to the main thread; GTK aborts without a word when they
/// are touched from another. So an entry called off the main thread is refused
/// with one console line that says what to do instead.
bool onMainThread(const platform::Platform& platform, std::string_view entry) {
    // The constructor passes the platform through requirePlatform with mainQueue, and the check
    // relies on that queue being there.
    if (platform.mainQueue->isCurrent()) return true;
    log("TavrinVerifyApp::" + std::string(entry) +
        " was called off the main thread and is refused: call the SDK on the thread that runs the main queue "
        "(from another thread, post the call there: platform::current()->mainQueue->async, or "
        "g_main_context_invoke on GTK)");
    return false;
}

// Copies the view into a std::string because hostCall::error takes an owned text; the host is
// passed on as a raw pointer.
void tellError(const std::shared_ptr<TavrinVerifyService>& host, std::string_view error) {
    hostCall::error(host.get(), std::string(error));
}

/// The store's answer: its first result's "version" and, when it is an
/// integer, its "trackId". Nothing when the answer does not have that form.
struct StoreVersion {
    std::string version;
    std::optional<std::int64_t> trackId;
};

// Every element of "results" must be an object, not just the first, or the whole answer is
// dropped. For example, {"results":[{"version":"2.0","trackId":123}]} yields version "2.0" and
// trackId 123, and a missing or non-integer trackId still yields the version.
std::optional<StoreVersion> readStoreVersion(const boost::json::value& answer) {
    const auto* top = answer.if_object();
    const auto* results = top ? top->if_contains("results") : nullptr;
    if (!results || !results->is_array() || results->get_array().empty()) return std::nullopt;
    for (const auto& result : results->get_array())
        if (!result.is_object()) return std::nullopt;
    const auto& first = results->get_array().front().get_object();
    auto version = textValue(first, "version");
    if (!version) return std::nullopt;
    StoreVersion out{*version, std::nullopt};
    if (const auto* id = first.if_contains("trackId")) {
        // An unsigned id is taken only up to INT64_MAX, so the cast to int64 cannot wrap; a larger
        // one leaves trackId empty.
        if (id->is_int64()) out.trackId = id->get_int64();
        else if (id->is_uint64() && id->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
            out.trackId = static_cast<std::int64_t>(id->get_uint64());
    }
    return out;
}

/// The host's trust settings, refused when an entry of its origins is no
/// origin: it would match no document, and the host would believe it
/// declared its verifier's page and find it refused.
TrustSettings checkedTrust(TrustSettings trust) {
    // The exception leaves the constructor's member initializer, so create throws and no app
    // object exists.
    if (auto problem = SessionTrust::problemWith(trust)) throw std::invalid_argument("TavrinVerifyApp::create: " + *problem);
    return trust;
}

}  // namespace

// The object must live in a shared_ptr: alerts, scanner callbacks and clipboard reads take
// shared_from_this or weak_from_this from it.
std::shared_ptr<TavrinVerifyApp> TavrinVerifyApp::create(std::shared_ptr<const platform::Platform> platform,
                                                         AppStoreSettings settings, TrustSettings trust) {
    return std::shared_ptr<TavrinVerifyApp>(
        new TavrinVerifyApp(std::move(platform), std::move(settings), std::move(trust)));
}

// requirePlatform runs on the platform before any member uses it, so a platform without a main
// queue stops construction here, and so do trust settings that checkedTrust refuses.
TavrinVerifyApp::TavrinVerifyApp(std::shared_ptr<const platform::Platform> platform, AppStoreSettings settings,
                                 TrustSettings trust)
    : customSchemeService(std::make_shared<CustomSchemeService>(
          requirePlatform(platform, "TavrinVerifyApp", {PlatformService::mainQueue}))),
      platform_(std::move(platform)),
      settings_(std::move(settings)),
      trust_(checkedTrust(std::move(trust))) {}

TavrinVerifyApp::~TavrinVerifyApp() = default;

// Builds the screen lazily, once, and only when the platform offers screens. navigationController
// sees nothing until this has been called.
std::shared_ptr<platform::Screen> TavrinVerifyApp::screen() {
    if (!screen_ && platform_->screens) {
        screen_ = platform_->screens->makeScreen(nullptr);
        screen_->setTitle("TavrinVerifyApp");
    }
    return screen_;
}

std::shared_ptr<platform::NavigationController> TavrinVerifyApp::navigationController() const {
    return screen_ ? screen_->navigationController() : nullptr;
}

// ---- start-up and the update check -------------------------------------------

void TavrinVerifyApp::sdkInit(std::shared_ptr<TavrinVerifyService> host, bool forceUpdate) {
    if (!onMainThread(*platform_, "sdkInit")) return;
    // The clipboard check runs on every sdkInit, including when no update check is wanted.
    getCopyData(host);
    if (!forceUpdate) return;

    const auto& bundle = platform_->appBundle;
    const std::string bundleIdentifier = bundle ? bundle->bundleIdentifier() : std::string();
    const std::string currentVersion = bundle ? bundle->shortVersionString() : std::string();
    // With no bundle or an empty version string there is nothing to compare, so the check ends
    // without a log line.
    if (currentVersion.empty()) return;

    // The bundle id is query-encoded, so a "&" or "#" in it stays inside the one bundleId value.
    const std::string lookup = settings_.lookupUrl + "?bundleId=" + encodeQueryComponent(bundleIdentifier);
    if (!isHttpsUrl(lookup)) {
        log("Update check skipped: the app-store lookup address is not an https URL: " + settings_.lookupUrl);
        return;
    }
    if (!platform_->http) {
        log("Error checking for updates: no HTTP client is available");
        return;
    }
    Bytes body;
    try {
        // contentsOf returns the whole body, so the main thread waits for it; lookupTimeLimit is
        // handed to the client as the bound.
        body = platform_->http->contentsOf(lookup, settings_.lookupTimeLimit);
    } catch (const Error& error) {
        log("Error checking for updates: " + error.text());
        return;
    } catch (const std::exception& error) {
        log(std::string("Error checking for updates: ") + error.what());
        return;
    }
    auto parsed = readJsonObject(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (auto* error = std::get_if<Error>(&parsed)) {
        log("Error checking for updates: " + error->text());
        return;
    }
    auto store = readStoreVersion(std::get<boost::json::value>(parsed));
    if (!store) return;

    log("App store version -> " + store->version + " current version -> " + currentVersion);
    // Texts, not version numbers: any difference counts, 1.2 against 1.2.0 too.
    if (store->version == currentVersion) return;
    // The flag is set even when the store gives no trackId: pushes are then refused although no
    // alert appears.
    updateAvailable = true;
    if (store->trackId) showUpdateAlert(host, *store->trackId);
}

void TavrinVerifyApp::showUpdateAlert(std::shared_ptr<TavrinVerifyService> host, std::int64_t appId) {
    if (!onMainThread(*platform_, "showUpdateAlert")) return;
    // The fallback presenter is looked up before the screens check, but it is used only if an
    // alert can be made.
    auto top = customView();
    if (!platform_->screens) return;
    auto alert = platform_->screens->makeAlert(
        "Update Available", "A new version of the app is available. Please update to continue using.");
    auto self = shared_from_this();
    // The action captures self strongly, so the app object lives as long as the alert. After
    // opening the store page, it runs sdkInit with forceUpdate again, which rereads the clipboard
    // and shows the alert once more while the versions still differ.
    alert->addAction({"Update Now", platform::AlertController::ActionStyle::defaultStyle, [self, host, appId] {
                          const std::string page = self->settings_.appPageUrl + std::to_string(appId);
                          if (!isHttpsUrl(page)) {
                              log("The app page is not an https URL and is not opened: " + page);
                          } else if (self->platform_->urlOpener) {
                              self->platform_->urlOpener->open(page, nullptr);
                          }
                          self->sdkInit(host, true);
                      }});
    // Presents through screen_'s navigation controller first, then on customView's screen; with
    // neither, the alert is silently not shown.
    if (auto navigation = navigationController()) navigation->present(alert, true);
    else if (top) top->present(alert, true);
}

// ---- pushes and the session screen -----------------------------------------------

void TavrinVerifyApp::onPushReceived(const boost::json::object& data, std::shared_ptr<TavrinVerifyService> host,
                                     std::optional<std::string> encryptionKey) {
    if (!onMainThread(*platform_, "onPushReceived")) return;
    // Once an update has been found, every push is answered with the update-required error and
    // nothing opens.
    if (updateAvailable) return tellError(host, Status(Status::appUpdateRequired).errorName());
    WebSocketService({}, platform_).dispose();
    logDebug("on push received data : " + lenientJsonText(data));

    // A push that opens nothing tells the host nothing; the console says which
    // part was missing, and only text that is no JSON is a parse error.
    const auto text = textValue(data, "payload");
    if (!text) {
        log("The push has no \"payload\" text: nothing is opened");
        return;
    }
    auto parsed = readJsonObject(*text);
    const auto* value = std::get_if<boost::json::value>(&parsed);
    if (!value) {
        log("Error parsing JSON");
        return;
    }
    if (!value->is_object()) {
        log("The push's payload is not a JSON object: nothing is opened");
        return;
    }
    const auto& payload = value->get_object();
    const auto id = textValue(payload, "id");
    if (!id) {
        log("The push's payload has no \"id\" text: nothing is opened");
        return;
    }
    // Only the id text "kx_auth" opens a session; any other id is reported as IdMismatch.
    if (*id == "kx_auth") newHandle(payload, std::move(host), std::move(encryptionKey));
    else tellError(host, Status(Status::IdMismatch).errorName());
}

void TavrinVerifyApp::newHandle(const boost::json::object& data, std::shared_ptr<TavrinVerifyService> host,
                                std::optional<std::string> encryptionKey) {
    if (!onMainThread(*platform_, "newHandle")) return;
    // Looked up before the controller exists; it is used only if no navigation controller is
    // there.
    auto top = customView();
    std::shared_ptr<WebViewController> controller;
    try {
        // A controller that cannot be built is reported to the host with the exception's text
        // rather than thrown out of the entry.
        controller = makeSessionController();
    } catch (const std::exception& error) {
        const std::string text = std::string("The session screen cannot be shown: ") + error.what();
        log(text);
        return tellError(host, text);
    }
    auto session = instantiate("WebViewController", controller, host);
    // instantiate has already logged and told the host, so a missing scene ends here without a
    // second message.
    if (!session) return;
    controller->payload = data;
    controller->encryptionKey = std::move(encryptionKey);
    // The host is moved into the controller, so the failure branch below must reach it through
    // controller->tavrinVerifyService.
    controller->tavrinVerifyService = std::move(host);
    controller->trust().setHostTrust(trust_);
    // Prefers pushing onto the navigation stack, then presenting on customView's screen, and only
    // then a window of its own.
    if (auto navigation = navigationController()) navigation->pushViewController(session, true);
    else if (top) top->present(session, true);
    else if (!platform_->screens->openWindow(session)) {
        // The session would end before it began, unheard: the host hears
        // that it cannot show, as it hears any session end.
        const std::string text = std::string("The session screen cannot be shown: ") + kNoWindow;
        log(text);
        // The host first hears the session closed and then gets the error text, as it would for a
        // session that ended normally.
        hostCall::closed(controller->tavrinVerifyService.get(),
                         std::string(CloseReason(CloseReason::TranscationCompleted).errorName()));
        tellError(controller->tavrinVerifyService, text);
    }
}

// Each session gets a fresh controller built on this app's platform.
std::shared_ptr<WebViewController> TavrinVerifyApp::makeSessionController() {
    return WebViewController::create(platform_);
}

// Returns null on either failure after one console line and one error to the host, so callers only
// need to check for null.
std::shared_ptr<platform::Screen> TavrinVerifyApp::instantiate(const std::string& identifier,
                                                               std::shared_ptr<platform::SceneController> controller,
                                                               const std::shared_ptr<TavrinVerifyService>& host) {
    auto resources = platform_->screenResources;
    auto storyboard = resources ? resources->storyboard(kStoryboard) : nullptr;
    std::string failure;
    std::shared_ptr<platform::Screen> screen;
    if (!storyboard) {
        failure = std::string("The SDK's screen resources have no storyboard \"") + kStoryboard + "\"";
    } else if (!(screen = storyboard->instantiateScene(identifier, std::move(controller)))) {
        failure = std::string("The storyboard \"") + kStoryboard + "\" has no scene \"" + identifier + "\"";
    }
    if (!failure.empty()) {
        log(failure);
        tellError(host, failure);
    }
    return screen;
}

// May return null when no screen is available to present on; every caller checks for that before
// using it.
std::shared_ptr<platform::Screen> TavrinVerifyApp::customView() const {
    return screenFor(platform_->screens.get(), ScreenUse::present);
}

// ---- the QR scanner ------------------------------------------------------------------

void TavrinVerifyApp::launchQrScanner(std::shared_ptr<TavrinVerifyService> host,
                                      std::optional<std::string> encryptionKey) {
    if (!onMainThread(*platform_, "launchQrScanner")) return;
    // Each launch builds a fresh scanner; the result callback is attached only after its scene has
    // been instantiated.
    auto scanner = std::make_shared<QRScannerController>(platform_);
    auto screen = instantiate("QRScannerController", scanner, host);
    if (!screen) return;
    auto presenter = customView();
    auto self = shared_from_this();
    // Captures self strongly and copies the key, so a scan result still reaches this app after
    // launchQrScanner has returned.
    scanner->onQRCodeScanned = [self, host, encryptionKey](const QrScannerResult& result) {
        self->handleQrResult(result, host, encryptionKey);
    };
    // Unlike newHandle, this checks that the platform has screens before asking it for a window.
    if (presenter) presenter->present(screen, true);
    else if (!platform_->screens || !platform_->screens->openWindow(screen)) {
        const std::string text = std::string("The QR scanner cannot be shown: ") + kNoWindow;
        log(text);
        tellError(host, text);
    }
}

void TavrinVerifyApp::handleQrResult(const QrScannerResult& result, const std::shared_ptr<TavrinVerifyService>& host,
                                     const std::optional<std::string>& encryptionKey) {
    switch (result.status) {
    case QrStatus::success:
        if (!result.data) return tellError(host, Status(Status::InvalidPayload).errorName());
        // Waits 2000 ms on the main queue and then feeds the scan through the push path. Scanned
        // data D becomes {"payload": pretty JSON of D}, which onPushReceived parses again, so D
        // itself must carry the id "kx_auth".
        platform_->mainQueue->asyncAfter(
            std::chrono::milliseconds(2000), [self = shared_from_this(), data = *result.data, host, encryptionKey] {
                std::string text;
                try {
                    text = prettyJsonText(data);
                } catch (const std::exception& error) {
                    log(std::string("Error converting to JSON: ") + error.what());
                    return;
                }
                boost::json::object push{{"payload", text}};
                logDebug("payload : " + jsonText(push));
                self->onPushReceived(push, host, encryptionKey);
            });
        return;
    case QrStatus::failed:
        return tellError(host, Status(Status::InvalidPayload).errorName());
    case QrStatus::cancelled:
        // A cancelled scan is reported as a user close, not as an error.
        hostCall::closed(host.get(), std::string(CloseReason(CloseReason::ByUser).errorName()));
        return;
    case QrStatus::encryptionKeyError:
        return tellError(host, Status(Status::MissingEncryptionKey).errorName());
    }
}

// ---- deep links ----------------------------------------------------------------------

void TavrinVerifyApp::getCopyData(std::shared_ptr<TavrinVerifyService> host) {
    if (!onMainThread(*platform_, "getCopyData")) return;
    const auto pasteboard = platform_->pasteboard;
    if (!pasteboard) return;
    // Another app's text may only arrive later. The clipboard is the whole
    // process's: a second check while one waits would take the same link
    // twice, so it leaves it to the first.
    static std::atomic<bool> waiting = false;
    // exchange returns the previous value. The first call sees false, sets the flag and reads; a
    // call made while that read waits sees true and returns. Being static, the flag is shared by
    // every app instance.
    if (waiting.exchange(true)) return;
    // Holds the app only weakly, so a pending read does not keep it alive. If the app is gone, the
    // text is dropped, but the flag is still cleared.
    auto take = [weak = weak_from_this(), host, pasteboard](const std::optional<std::string>& text) {
        waiting = false;
        auto self = weak.lock();
        if (!self || !text) return;
        // The link carries a bearer token; the console shows only its start.
        logDebug("Clipboard data: " + maskQueryValue(*text, "action_token"));
        // Only https text containing "deeplink" somewhere is taken; any other text stays on the
        // clipboard untouched.
        if (text->starts_with("https://") && text->find("deeplink") != std::string::npos) {
            self->onDeeplinkRequest(host, *text);
            try {
                // Emptied after the link is handed on, so the next sdkInit does not take the same
                // link again.
                pasteboard->setString("");
            } catch (const std::exception& error) {
                // The link is taken all the same; only its text stays behind.
                log(std::string("The clipboard could not be emptied after its deep link was taken: ") + error.what());
            }
        }
    };
    try {
        // The pasteboard may answer on any thread; take calls onDeeplinkRequest, which refuses off
        // the main thread, so the answer is moved onto the main queue.
        pasteboard->readString([take, queue = platform_->mainQueue](std::optional<std::string> text) {
            if (queue->isCurrent()) return take(text);
            queue->async([take, text = std::move(text)] { take(text); });
        });
    } catch (...) {
        waiting = false;  // the host's pasteboard failed: the next check asks again
        throw;
    }
}

void TavrinVerifyApp::onDeeplinkRequest(std::shared_ptr<TavrinVerifyService> host, const std::string& url) {
    if (!onMainThread(*platform_, "onDeeplinkRequest")) return;
    // Every URL is offered as a return link first, even one that lacks the query values needed
    // below.
    customDeeplink(url);
    auto link = parseUrl(url);
    auto items = link ? queryItems(*link) : std::nullopt;
    if (!items) return;

    static constexpr std::array<std::string_view, 4> kNames = {"base_url", "action_token", "id", "realm_id"};
    // operator[] in the check below inserts nullopt for any name never seen, so an absent
    // parameter and one without a value are refused alike.
    std::map<std::string_view, std::optional<std::string>> values;
    for (const auto& item : *items)
        for (auto name : kNames)
            if (item.name == name) values[name] = item.value;  // the last one counts; no "=" clears it
    // All four names must carry a value, or nothing is fetched.
    for (auto name : kNames) {
        if (!values[name]) {
            log("One or more required parameters mislsing");
            return;
        }
    }
    // A link names the backend it is fetched from, and what comes back
    // opens a session with the whole bridge: a host that declares its
    // verifiers' origins gets payloads from them only.
    if (SessionTrust::refusesVerifier(trust_, *values["base_url"])) {
        // Only the origin goes into the log and the error, not the full base_url.
        const auto origin = platform::originOf(*values["base_url"]);
        const std::string text = "The deep link's base_url is not an origin this app trusts: " +
                                 (origin.empty() ? std::string("no web origin") : origin);
        log(text);
        hostCall::error(host.get(), text);
        return;
    }
    // The temporary service may go at once: a call in flight holds only its completion, which
    // captures just the host.
    ApiService(platform_).getPayloadFromId(
        *values["id"], *values["base_url"], *values["action_token"], *values["realm_id"],
        [host](PayloadResult result) {
            if (auto* payload = std::get_if<boost::json::object>(&result)) {
                logDebug("Payload: " + lenientJsonText(*payload));
                hostCall::transactionRequest(host.get(), *payload);
                return;
            }
            const auto& error = std::get<Error>(result);
            // The console prefers the localized description, while the host always gets the
            // error's full text.
            log("Error: " + error.localizedDescription().value_or(error.text()));
            hostCall::error(host.get(), error.text());
        });
}

void TavrinVerifyApp::customDeeplink(const std::string& url) {
    // Only URLs that CustomSchemeService recognises as return links for this package are passed
    // on. A target is sent through the shared singleton only when postProcessUri yields one.
    if (!CustomSchemeService::isReturnLinkOf(url, customSchemeService->getPackageInfo())) return;
    if (auto target = customSchemeService->postProcessUri(url)) CustomSchemeSingleton::shared().sendData(*target);
}

}  // namespace tavrin
