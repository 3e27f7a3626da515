/*
 * Scripted location services. SimLocationServices owns the authorization status, the pending
 * permission question and weak references to the managers it made. Each manager reaches the
 * services through a weak pointer and, as a friend, reads and changes their fields directly. Every
 * delegate call goes through post(), which queues it on the main queue and looks up the manager
 * and its delegate only when it runs. Status changes reach every live manager; fixes and failures
 * reach only those that are updating.
 */
#include "platform/sim/SimLocation.hpp"

namespace tavrin::sim {

using platform::LocationAuthorizationStatus;

namespace {
bool authorized(LocationAuthorizationStatus status) {
    return status == LocationAuthorizationStatus::authorizedAlways ||
           status == LocationAuthorizationStatus::authorizedWhenInUse;
}
}  // namespace

// Once the services are gone, a manager reports notDetermined.
LocationAuthorizationStatus SimLocationManager::authorizationStatus() const {
    auto services = services_.lock();
    return services ? services->authorizationStatus() : LocationAuthorizationStatus::notDetermined;
}

// Every request is counted, but the question shows only while the status is notDetermined. Once
// the status is set or answered, further requests only add to the count.
void SimLocationManager::requestWhenInUseAuthorization() {
    auto services = services_.lock();
    if (!services) return;
    ++services->requests_;
    if (services->status_ == LocationAuthorizationStatus::notDetermined) services->asking_ = true;
}

// Counts every start, even when already updating. Without permission the manager still becomes
// updating and a denied failure is queued. updating_ stays true after that failure, so a later
// deliverLocations() still reaches this manager until it is stopped.
void SimLocationManager::startUpdatingLocation() {
    ++starts_;
    updating_ = true;
    auto services = services_.lock();
    if (services && !authorized(services->status_)) {
        // As on a phone: updates without permission fail with kCLErrorDenied.
        services->post(shared_from_this(), [](platform::LocationManagerDelegate& d, platform::LocationManager& m) {
            d.didFailWithError(m, Error("kCLErrorDomain", 1,
                                        "The operation couldn\u2019t be completed. (kCLErrorDomain error 1.)"));
        });
    }
}

void SimLocationManager::stopUpdatingLocation() {
    ++stops_;
    updating_ = false;
}

// Keeps only a weak reference, so a manager the app drops disappears from managers(). If the
// services object is not owned by a shared_ptr, weak_from_this() is empty and the managers behave
// as if the services were gone.
std::shared_ptr<platform::LocationManager> SimLocationServices::makeLocationManager() {
    auto manager = std::make_shared<SimLocationManager>(weak_from_this());
    managers_.push_back(manager);
    return manager;
}

// An unchanged status posts nothing. Otherwise every manager alive now gets the change, whether or
// not it is updating.
void SimLocationServices::setAuthorizationStatus(LocationAuthorizationStatus status) {
    if (status == status_) return;
    status_ = status;
    for (const auto& manager : managers())
        post(manager, [status](platform::LocationManagerDelegate& d, platform::LocationManager& m) {
            d.didChangeAuthorization(m, status);
        });
}

// Answers at most once per question: allow gives authorizedWhenInUse, otherwise denied. If a test
// already set that same status while the question showed, this still returns true but posts
// nothing.
bool SimLocationServices::answerAuthorization(bool allow) {
    if (!asking_) return false;
    asking_ = false;
    setAuthorizationStatus(allow ? LocationAuthorizationStatus::authorizedWhenInUse
                                 : LocationAuthorizationStatus::denied);
    return true;
}

int SimLocationServices::deliverLocations(const std::vector<platform::Location>& locations) {
    // The locations are copied into the task, so the caller may change its vector after the call.
    return toUpdating([locations](platform::LocationManagerDelegate& d, platform::LocationManager& m) {
        d.didUpdateLocations(m, locations);
    });
}

int SimLocationServices::failUpdates(const Error& error) {
    return toUpdating(
        [error](platform::LocationManagerDelegate& d, platform::LocationManager& m) { d.didFailWithError(m, error); });
}

// Counts the managers that are updating when the call is posted. post() does not check again, so a
// manager that stops before the turn still gets the call.
int SimLocationServices::toUpdating(
    const std::function<void(platform::LocationManagerDelegate&, platform::LocationManager&)>& call) {
    int heard = 0;
    for (const auto& manager : managers()) {
        if (!manager->isUpdating()) continue;
        ++heard;
        post(manager, call);
    }
    return heard;
}

std::vector<std::shared_ptr<SimLocationManager>> SimLocationServices::managers() const {
    std::vector<std::shared_ptr<SimLocationManager>> out;
    // Expired entries are skipped.
    for (const auto& weak : managers_)
        if (auto manager = weak.lock()) out.push_back(std::move(manager));
    return out;
}

void SimLocationServices::post(
    const std::shared_ptr<SimLocationManager>& manager,
    std::function<void(platform::LocationManagerDelegate&, platform::LocationManager&)> call) {
    // The manager is held weakly, so a queued call does not keep it alive. The delegate is looked
    // up when the task runs, so one set after posting still receives the call.
    mainQueue_->async([weak = std::weak_ptr<SimLocationManager>(manager), call = std::move(call)] {
        auto manager = weak.lock();
        if (!manager) return;
        if (auto delegate = manager->delegate()) call(*delegate, *manager);
    });
}

}  // namespace tavrin::sim
