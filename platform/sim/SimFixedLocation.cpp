/*
 * Location managers that always report one fixed position. Authorization is always when-in-use and
 * the request does nothing. Each startUpdatingLocation() queues a single fix for the delegate on
 * the main queue, stamped with the time it runs.
 */
#include "platform/sim/SimFixedLocation.hpp"

#include <chrono>

namespace tavrin::sim {
namespace {

// Reached only through FixedLocationServices::makeLocationManager().
class FixedLocationManager final : public platform::LocationManager,
                                   public std::enable_shared_from_this<FixedLocationManager> {
public:
    FixedLocationManager(std::shared_ptr<platform::Queue> mainQueue, platform::LocationCoordinate position)
        : mainQueue_(std::move(mainQueue)), position_(position) {}

    void setDelegate(std::weak_ptr<platform::LocationManagerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<platform::LocationManagerDelegate> delegate() const override { return delegate_.lock(); }
    platform::LocationAuthorizationStatus authorizationStatus() const override {
        return platform::LocationAuthorizationStatus::authorizedWhenInUse;
    }
    // Permission is already granted, so there is nothing to ask.
    void requestWhenInUseAuthorization() override {}
    void startUpdatingLocation() override {
        updating_ = true;
        // Held weakly, so a manager freed before the turn delivers nothing. updating_ is checked
        // again when the task runs, so a stop in between cancels the fix. Each start queues its
        // own task, so two starts before the turn give two fixes.
        mainQueue_->async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->updating_) return;
            auto delegate = self->delegate_.lock();
            if (!delegate) return;
            platform::Location fix{self->position_, FixedLocationServices::kAccuracyMetres,
                                   std::chrono::system_clock::now()};
            delegate->didUpdateLocations(*self, {fix});
        });
    }
    void stopUpdatingLocation() override { updating_ = false; }

private:
    std::shared_ptr<platform::Queue> mainQueue_;
    platform::LocationCoordinate position_;
    std::weak_ptr<platform::LocationManagerDelegate> delegate_;
    bool updating_ = false;
};

}  // namespace

// Each call makes a fresh manager with its own delegate and flag; the factory keeps no reference
// to it.
std::shared_ptr<platform::LocationManager> FixedLocationServices::makeLocationManager() {
    return std::make_shared<FixedLocationManager>(mainQueue_, position_);
}

}  // namespace tavrin::sim
