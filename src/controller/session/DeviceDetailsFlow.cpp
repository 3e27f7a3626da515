// "readDeviceDetails": the position from the location manager, the device's
// clock and its record, written as one hand-made JSON text.

#include "controller/session/DeviceDetailsFlow.hpp"

#include "core/Json.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Screens.hpp>
#include <tavrin/platform/UrlOpener.hpp>

#include <boost/json/string.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tavrin {
namespace {

using platform::LocationAuthorizationStatus;

// A text as it stands inside a JSON string's quotes. The answer is evaluated
// as JavaScript: an unescaped quote in a device model or an error message
// would break the answer or run as code, and a byte that is no UTF-8 (a
// broken model name) would make the whole answer unreadable as JSON.
std::string escaped(std::string_view text) {
    auto quoted = jsonText(boost::json::string(text));
    return quoted.substr(1, quoted.size() - 2);
}

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string coordinateText(double degrees) {
    if (std::isnan(degrees)) return "nan";
    if (std::isinf(degrees)) return degrees < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(degrees);
    // Exponent form below 1e-4 and from 2^53 on; plain decimals between.
    const bool exponent = (magnitude != 0 && magnitude < 1e-4) || magnitude >= 9007199254740992.0;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, degrees,
                                   exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string readDeviceTime(std::chrono::system_clock::time_point now, std::chrono::seconds utcOffset) {
    using namespace std::chrono;
    const auto epochMs = duration_cast<milliseconds>(now.time_since_epoch()).count();  // toward zero
    const auto flooredMs = floor<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(flooredMs >= 0 ? flooredMs / 1000 : (flooredMs - 999) / 1000);
    const auto millis = static_cast<int>(flooredMs - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    const long long offsetMinutes = utcOffset.count() / 60;  // toward zero
    return std::string("{\n    \"time\": \"") + stamp + "\",\n    \"epoch\": \"" + std::to_string(epochMs) +
           "\",\n    \"offset\": \"" + std::to_string(offsetMinutes) + "\"\n}";
}

DeviceClock DeviceClock::system() {
    return {[] { return std::chrono::system_clock::now(); },
            [](std::chrono::system_clock::time_point at) {
                const std::time_t t = std::chrono::system_clock::to_time_t(at);
                std::tm local{};
                localtime_r(&t, &local);
                return std::chrono::seconds(local.tm_gmtoff);
            }};
}

std::string readDeviceTime() {
    const auto clock = DeviceClock::system();
    const auto now = clock.now();
    return readDeviceTime(now, clock.utcOffset(now));
}

DeviceDetailsFlow::DeviceDetailsFlow(std::shared_ptr<const platform::Platform> platform, Session& session)
    : platform_(std::move(platform)),
      session_(session),
      jsHandler_(std::make_shared<JsHandler>(platform_)),
      locationManager_(platform_->location ? platform_->location->makeLocationManager() : nullptr) {}

void DeviceDetailsFlow::start(std::shared_ptr<platform::ScriptAnswers> answers) {
    asked_ = std::move(answers);
    if (!locationManager_) {
        // No location service on this platform: answered as a fix without a position.
        sendDeviceDetails(false, "Unable to get location", std::nullopt);
        return;
    }
    locationManager_->setDelegate(weak_from_this());
    followAuthorization(locationManager_->authorizationStatus(), true);
}

void DeviceDetailsFlow::didChangeAuthorization(platform::LocationManager&, LocationAuthorizationStatus status) {
    followAuthorization(status, false);
}

void DeviceDetailsFlow::followAuthorization(LocationAuthorizationStatus status, bool onRequest) {
    switch (status) {
    case LocationAuthorizationStatus::notDetermined:
        // A request asks the user; a reported change to it has nothing to do.
        if (onRequest)
            locationManager_->requestWhenInUseAuthorization();
        else
            log("determined");
        break;
    case LocationAuthorizationStatus::restricted:
    case LocationAuthorizationStatus::denied:
        showPermissionDeniedAlert();
        break;
    case LocationAuthorizationStatus::authorizedAlways:
    case LocationAuthorizationStatus::authorizedWhenInUse:
        if (locationManager_) locationManager_->startUpdatingLocation();
        break;
    default:
        log("Unknown location authorization status " + std::to_string(static_cast<int>(status)));
        break;
    }
}

void DeviceDetailsFlow::didUpdateLocations(platform::LocationManager& manager,
                                           const std::vector<platform::Location>& locations) {
    log("Location manager is CL Location");
    manager.stopUpdatingLocation();
    if (locations.empty())
        sendDeviceDetails(false, "Unable to get location", std::nullopt);
    else
        sendDeviceDetails(true, "", locations.back().coordinate);
}

void DeviceDetailsFlow::didFailWithError(platform::LocationManager& manager, const Error& error) {
    const auto description = error.localizedDescription().value_or(error.text());
    log("Location manager failed with error: " + description);
    manager.stopUpdatingLocation();
    sendDeviceDetails(false, description, std::nullopt);
}

void DeviceDetailsFlow::showPermissionDeniedAlert() {
    auto screen = session_.alertScreen();
    if (!screen) return;
    auto alert = platform_->screens->makeAlert(
        "Location Access Denied",
        "This app requires access to the location to function properly. Please enable location access in Settings "
        "and try again the transition.");
    using Alert = platform::AlertController;
    alert->addAction({"Go to Settings", Alert::ActionStyle::defaultStyle, [weak = weak_from_this()] {
                          auto self = weak.lock();
                          if (!self) return;
                          self->platform_->screens->openPrivacySettings(platform::PrivacySetting::location,
                                                                        self->platform_->urlOpener);
                          // Whether or not a settings page opened, the request still waits: the
                          // restarted updates answer it with a position or a failure, or bring
                          // this dialog back on a refusal.
                          if (self->locationManager_) self->locationManager_->startUpdatingLocation();
                      }});
    alert->addAction({"Cancel", Alert::ActionStyle::cancel, [weak = weak_from_this()] {
                          if (auto self = weak.lock()) self->sendDeviceDetails(false, "location access denied", std::nullopt);
                      }});
    screen->present(alert, true);
}

void DeviceDetailsFlow::sendDeviceDetails(bool success, const std::string& message,
                                          const std::optional<platform::LocationCoordinate>& position) {
    const auto device = jsHandler_->getDeviceInfo();
    const auto now = deviceClock_.now();
    std::string text;
    text.reserve(512);
    text += "{\n";
    text += "\"success\" : " + boolText(success) + ",\n";
    text += "\"message\" : \"" + escaped(message) + "\",\n";
    if (position)
        text += "\"location\" : {\"lat\" : \"" + coordinateText(position->latitude) + "\", \"long\" : \"" +
                coordinateText(position->longitude) + "\"},\n";
    else
        text += "\"location\" : \"\",\n";
    text += "\"time\" : " + readDeviceTime(now, deviceClock_.utcOffset(now)) + ",\n";
    text += "\"device\" : {\"isPhysicalDevice\":" + boolText(device.isPhysicalDevice) + ",\"osVersion\":\"" +
            escaped(device.osVersion) + "\",\"model\":\"" + escaped(device.model) + "\",\"id\":\"" +
            escaped(device.id) + "\",\"platform\":\"" + escaped(device.platform) + "\"}\n";
    text += "}";
    // The position is for the page that asked: a fix that comes after it was
    // replaced (or with no request at all) reaches no other page.
    if (!asked_) {
        log("Dropped an answer: the page that asked for it is gone");
        return;
    }
    session_.answerPage("iosCallback(\"readDeviceDetails\" , " + text + ")", asked_);
}

}  // namespace tavrin
