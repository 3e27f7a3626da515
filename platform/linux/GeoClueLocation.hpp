#pragma once

#include <tavrin/Export.h>

// Location through GeoClue 2, the desktop's location service on the system
// bus. GeoClue decides per client whether the app may have a position (by its
// configuration, or by asking the user through its agent), so the app's
// status is learnt by starting a client:
//  - notDetermined until the first question or start;
//  - authorizedWhenInUse once the service started a client for the app;
//  - denied once the service or its agent refused (D-Bus AccessDenied).
// A service that cannot be reached refuses nothing: the question answers
// when-in-use and the updates then fail with a description of why.
//
// The D-Bus work runs on a thread of the implementation with a GMainContext
// of its own, not on the host's main queue: that may be a run loop without
// GLib (hosts without a toolkit, the tests), and even on the GLib main loop a
// slow or hung service must not stall the screens. Results hop to the main
// queue, where every delegate call is made.

#include <tavrin/platform/LocationManager.hpp>
#include <tavrin/platform/Queue.hpp>

#include <memory>
#include <string>

namespace tavrin::linux_ {

struct TAVRIN_API GeoClueOptions {
    /// Where delegate calls are made: the host's main queue.
    std::shared_ptr<platform::Queue> mainQueue;
    /// The app's desktop-file id, by which GeoClue and its agent know the app.
    std::string desktopId;
    /// The D-Bus address of the bus the service is on; empty: the system bus.
    std::string busAddress;
};

namespace geoclue {
/// The accuracy asked for: GeoClue's city level, the lowest that still gives
/// the page usable coordinates (street level and GPS are not needed).
constexpr unsigned kRequestedAccuracyLevel = 4;
/// Failures of the updates, in the phone's location error domain.
constexpr const char* kErrorDomain = "kCLErrorDomain";
constexpr int kLocationUnknown = 0;
constexpr int kDenied = 1;
}  // namespace geoclue

class GeoClueLoop;

/// Whether GeoClue 2 runs, or can be started, on the bus at `busAddress`
/// (empty: the system bus): a host without it installs a stand-in position
/// (sim::FixedLocationServices) in place of GeoClueLocationServices, whose
/// updates would otherwise only fail. Blocks for at most about two seconds.
TAVRIN_API bool geoClueAnswers(const std::string& busAddress = {});

/// The app's location managers over GeoClue. One D-Bus connection and one
/// worker thread serve every manager made here.
class TAVRIN_API GeoClueLocationServices final : public platform::LocationManagerFactory {
public:
    explicit GeoClueLocationServices(GeoClueOptions options);
    ~GeoClueLocationServices() override;
    GeoClueLocationServices(const GeoClueLocationServices&) = delete;
    GeoClueLocationServices& operator=(const GeoClueLocationServices&) = delete;

    std::shared_ptr<platform::LocationManager> makeLocationManager() override;

private:
    std::shared_ptr<GeoClueLoop> loop_;
};

}  // namespace tavrin::linux_
