#pragma once

#include <tavrin/Export.h>

// Location for tests: the app's authorization status and the user's answer
// to the permission question are scripted, and position fixes or failures are
// delivered when the test says so.

#include <tavrin/platform/LocationManager.hpp>
#include <tavrin/platform/Queue.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace tavrin::sim {

class SimLocationServices;

class TAVRIN_API SimLocationManager final : public platform::LocationManager,
                                 public std::enable_shared_from_this<SimLocationManager> {
public:
    explicit SimLocationManager(std::weak_ptr<SimLocationServices> services) : services_(std::move(services)) {}

    void setDelegate(std::weak_ptr<platform::LocationManagerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<platform::LocationManagerDelegate> delegate() const override { return delegate_.lock(); }
    platform::LocationAuthorizationStatus authorizationStatus() const override;
    void requestWhenInUseAuthorization() override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;

    bool isUpdating() const { return updating_; }
    int startCount() const { return starts_; }
    int stopCount() const { return stops_; }

private:
    friend class SimLocationServices;
    std::weak_ptr<SimLocationServices> services_;
    std::weak_ptr<platform::LocationManagerDelegate> delegate_;
    bool updating_ = false;
    int starts_ = 0;
    int stops_ = 0;
};

/// The app's location permission and the device's position source. Every
/// delegate call comes on a later main-queue turn.
class TAVRIN_API SimLocationServices final : public platform::LocationManagerFactory,
                                  public std::enable_shared_from_this<SimLocationServices> {
public:
    explicit SimLocationServices(std::shared_ptr<platform::Queue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    std::shared_ptr<platform::LocationManager> makeLocationManager() override;

    platform::LocationAuthorizationStatus authorizationStatus() const { return status_; }
    /// Sets the app's status as the settings would; every manager's delegate
    /// hears the change (when it is one).
    void setAuthorizationStatus(platform::LocationAuthorizationStatus status);
    /// Whether the permission question shows, waiting for answerAuthorization().
    bool isAskingForAuthorization() const { return asking_; }
    int authorizationRequestCount() const { return requests_; }
    /// The user answers the question: when-in-use, or denied. False when no
    /// question shows.
    bool answerAuthorization(bool allow);

    /// Delivers `locations` to every manager that is updating. Returns how many heard it.
    int deliverLocations(const std::vector<platform::Location>& locations);
    /// Delivers a failure to every manager that is updating. Returns how many heard it.
    int failUpdates(const Error& error);

    /// The managers made so far that are still alive.
    std::vector<std::shared_ptr<SimLocationManager>> managers() const;

private:
    friend class SimLocationManager;
    /// Posts `call` for every manager that is updating; returns how many.
    int toUpdating(const std::function<void(platform::LocationManagerDelegate&, platform::LocationManager&)>& call);
    void post(const std::shared_ptr<SimLocationManager>& manager,
              std::function<void(platform::LocationManagerDelegate&, platform::LocationManager&)> call);

    std::shared_ptr<platform::Queue> mainQueue_;
    platform::LocationAuthorizationStatus status_ = platform::LocationAuthorizationStatus::notDetermined;
    bool asking_ = false;
    int requests_ = 0;
    std::vector<std::weak_ptr<SimLocationManager>> managers_;
};

}  // namespace tavrin::sim
