#pragma once

#include <tavrin/Export.h>

#include <tavrin/Error.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace tavrin::platform {

/// Whether the app may read the device's position.
enum class LocationAuthorizationStatus {
    /// The user has not been asked yet.
    notDetermined,
    /// Not allowed, and the user cannot change it (a device policy).
    restricted,
    /// The user said no (or location services are off).
    denied,
    authorizedAlways,
    authorizedWhenInUse,
};

struct TAVRIN_API LocationCoordinate {
    /// Degrees, north positive.
    double latitude = 0;
    /// Degrees, east positive.
    double longitude = 0;
    bool operator==(const LocationCoordinate&) const = default;
};

/// One position fix.
struct TAVRIN_API Location {
    LocationCoordinate coordinate;
    /// Radius of uncertainty in metres; negative when the fix has none.
    double horizontalAccuracy = -1;
    std::chrono::system_clock::time_point timestamp;
    bool operator==(const Location&) const = default;
};

class LocationManager;

/// Hears a location manager. All calls on the main thread, later than the
/// call that caused them. Every method has an empty default.
class TAVRIN_API LocationManagerDelegate {
public:
    /// The app's authorization status changed (the user answered the question,
    /// or changed it in the settings).
    virtual void didChangeAuthorization(LocationManager& manager, LocationAuthorizationStatus status) {
        (void)manager;
        (void)status;
    }
    /// New fixes, oldest first (may be empty).
    virtual void didUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) {
        (void)manager;
        (void)locations;
    }
    /// Updates could not deliver a position (no fix, permission withdrawn, ...).
    virtual void didFailWithError(LocationManager& manager, const Error& error) {
        (void)manager;
        (void)error;
    }

protected:
    ~LocationManagerDelegate() = default;
};

/// Asks for the permission to read the position and delivers position
/// updates. Main thread only.
class TAVRIN_API LocationManager {
public:
    virtual ~LocationManager() = default;

    /// Held weakly; nothing: no delegate.
    virtual void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) = 0;
    virtual std::shared_ptr<LocationManagerDelegate> delegate() const = 0;

    /// The app's status now (the same for every manager of the app).
    virtual LocationAuthorizationStatus authorizationStatus() const = 0;
    /// Asks the user, when the status is not determined, for permission while
    /// the app is in use; the answer arrives as didChangeAuthorization. Does
    /// nothing otherwise.
    virtual void requestWhenInUseAuthorization() = 0;
    /// Starts delivering fixes (or failures) until stopUpdatingLocation().
    /// Without permission the delegate hears a failure.
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
};

/// Makes the app's location managers.
class TAVRIN_API LocationManagerFactory {
public:
    virtual ~LocationManagerFactory() = default;
    virtual std::shared_ptr<LocationManager> makeLocationManager() = 0;
};

}  // namespace tavrin::platform
