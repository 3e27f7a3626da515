#pragma once

#include "interface/JsHandler.hpp"

#include <tavrin/platform/LocationManager.hpp>
#include <tavrin/platform/Platform.hpp>
#include <tavrin/platform/Screen.hpp>
#include <tavrin/platform/WebView.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The current time and the device time zone's offset from UTC at a moment;
/// the device's own unless a test gives others.
struct DeviceClock {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::chrono::seconds(std::chrono::system_clock::time_point)> utcOffset;

    /// The system clock and the process's local time zone.
    static DeviceClock system();
};

/// The clock text of the device-details answer (five lines: UTC time with
/// milliseconds, epoch milliseconds, the offset in whole minutes).
std::string readDeviceTime();
std::string readDeviceTime(std::chrono::system_clock::time_point now, std::chrono::seconds utcOffset);

/// A coordinate as the device-details answer writes it: the shortest text
/// that reads back as the same double, with a decimal point ("10.0"), and in
/// exponent form below 0.0001 in magnitude ("5e-05").
std::string coordinateText(double degrees);

/// "readDeviceDetails": the location permission (asked for, or the
/// "Location Access Denied" dialog), the position, and the answers with the
/// device's clock and record, each going back the way of the last request
/// (to the page that asked, while it shows). It is the location manager's
/// delegate. Main thread.
class DeviceDetailsFlow final : public platform::LocationManagerDelegate,
                                public std::enable_shared_from_this<DeviceDetailsFlow> {
public:
    /// What the flow needs of the session it answers for.
    class Session {
    public:
        virtual ~Session() = default;
        /// The screen the dialog shows on (none: no dialog).
        virtual std::shared_ptr<platform::Screen> alertScreen() const = 0;
        /// Evaluates `script` in the page `answers` leads to, if it still shows.
        virtual void answerPage(const std::string& script, std::shared_ptr<platform::ScriptAnswers> answers) = 0;
    };

    /// A platform without location services answers every request without a
    /// position. `session` must outlive the flow (the session owns both).
    DeviceDetailsFlow(std::shared_ptr<const platform::Platform> platform, Session& session);

    /// A request, whose answers go back through `answers`.
    void start(std::shared_ptr<platform::ScriptAnswers> answers);
    /// The "Location Access Denied" dialog.
    void showPermissionDeniedAlert();

    void didChangeAuthorization(platform::LocationManager& manager,
                                platform::LocationAuthorizationStatus status) override;
    void didUpdateLocations(platform::LocationManager& manager,
                            const std::vector<platform::Location>& locations) override;
    void didFailWithError(platform::LocationManager& manager, const Error& error) override;

    const std::shared_ptr<platform::LocationManager>& locationManager() const { return locationManager_; }
    /// The clock of the answers.
    void setDeviceClock(DeviceClock clock) { deviceClock_ = std::move(clock); }

private:
    /// What a status means for a request (`onRequest`) or a reported change.
    void followAuthorization(platform::LocationAuthorizationStatus status, bool onRequest);
    void sendDeviceDetails(bool success, const std::string& message,
                           const std::optional<platform::LocationCoordinate>& position);

    std::shared_ptr<const platform::Platform> platform_;
    Session& session_;
    const std::shared_ptr<JsHandler> jsHandler_;
    const std::shared_ptr<platform::LocationManager> locationManager_;
    /// The way back to the page that asked last: the position goes to it
    /// and to no page after it.
    std::shared_ptr<platform::ScriptAnswers> asked_;
    DeviceClock deviceClock_ = DeviceClock::system();
};

}  // namespace tavrin
