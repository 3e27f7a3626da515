/*
 * Runs a location manager whose decisions and delegate calls happen on the main queue, while a
 * GeoClueClient does the bus work through the shared GeoClueLoop. Each question or start of
 * updates takes a fresh run number, and the worker tags every event with its run. handle() drops
 * any event whose run is no longer the pending question or the current updates, so a stop or a
 * restart silences older work. The authorization status is kept in the loop, so every manager made
 * by one GeoClueLocationServices reads the same status. geoClueAnswers separately probes a bus,
 * synchronously, for the service's name.
 */
#include "platform/linux/GeoClueLocation.hpp"

#include "platform/linux/GeoClueClient.hpp"

#include <functional>
#include <memory>
#include <variant>

namespace tavrin::linux_ {

using platform::LocationAuthorizationStatus;

namespace {

// The failure sent when updates start while the status is denied or restricted, in the same domain
// as the other update failures.
Error deniedError() {
    return Error(geoclue::kErrorDomain, geoclue::kDenied, "Location access was denied by the location service.");
}

/// A manager: its state on the main thread, its client on the worker.
class GeoClueLocationManager final : public platform::LocationManager,
                                     public std::enable_shared_from_this<GeoClueLocationManager> {
public:
    // Construction goes through make so that the manager is already owned by a shared_ptr when the
    // client's callback captures a weak reference to it.
    static std::shared_ptr<GeoClueLocationManager> make(std::shared_ptr<GeoClueLoop> loop) {
        auto manager = std::shared_ptr<GeoClueLocationManager>(new GeoClueLocationManager(std::move(loop)));
        std::weak_ptr<GeoClueLocationManager> weak = manager;
        auto main = manager->loop_->options.mainQueue;
        // The callback holds only a weak pointer and the main queue, so the client never keeps the
        // manager alive; an event for a manager that is gone by the time the queued task runs is
        // dropped.
        manager->worker_ = std::make_shared<GeoClueClient>([weak, main](std::uint64_t run, geoclue::Event event) {
            main->async([weak, run, event = std::move(event)] {
                if (auto self = weak.lock()) self->handle(run, event);
            });
        });
        return manager;
    }

    // Tasks posted earlier captured their own copy of worker_, so the client outlives them
    // whatever this destructor does.
    ~GeoClueLocationManager() override {
        // The worker's last reference goes with this task, on the worker thread.
        loop_->post([worker = std::move(worker_)] { worker->stop(); });
    }

    void setDelegate(std::weak_ptr<platform::LocationManagerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<platform::LocationManagerDelegate> delegate() const override { return delegate_.lock(); }

    LocationAuthorizationStatus authorizationStatus() const override { return loop_->status; }

    // Asks at most once: only while notDetermined and when neither a question nor updates are
    // under way. The true argument marks a question run, whose answer reaches handle's
    // questionRun_ branch.
    void requestWhenInUseAuthorization() override {
        if (loop_->status != LocationAuthorizationStatus::notDetermined || asking_ || updating_) return;
        asking_ = true;
        const auto run = ++runs_;
        questionRun_ = run;
        post([run](GeoClueClient& worker, GeoClueLoop& loop) { worker.start(loop, run, true); });
    }

    // A denied or restricted status fails through notify, on the main queue, so the delegate is
    // never called from inside this call. asking_ is cleared, but questionRun_ is kept, so an
    // answer still arriving for that question is handled as one.
    void startUpdatingLocation() override {
        const auto status = loop_->status;
        if (status == LocationAuthorizationStatus::denied || status == LocationAuthorizationStatus::restricted) {
            notify([](auto& delegate, auto& manager) { delegate.didFailWithError(manager, deniedError()); });
            return;
        }
        if (updating_) return;
        updating_ = true;
        asking_ = false;
        // runs_ is pre-incremented from 0, so runs start at 1 and 0 can mean "no run" in
        // questionRun_ and updateRun_.
        const auto run = ++runs_;
        updateRun_ = run;
        post([run](GeoClueClient& worker, GeoClueLoop& loop) { worker.start(loop, run, false); });
    }

    // Clearing updateRun_ here, before the worker stops, makes handle ignore any event of this run
    // that is still queued.
    void stopUpdatingLocation() override {
        if (!updating_) return;
        updating_ = false;
        updateRun_ = 0;
        post([](GeoClueClient& worker, GeoClueLoop&) { worker.stop(); });
    }

private:
    explicit GeoClueLocationManager(std::shared_ptr<GeoClueLoop> loop) : loop_(std::move(loop)) {}

    // Each task captures its own shared copy of the client and runs on the loop's thread with the
    // client and the loop passed by reference.
    void post(std::function<void(GeoClueClient&, GeoClueLoop&)> task) {
        loop_->post([worker = worker_, loop = loop_.get(), task = std::move(task)] { task(*worker, *loop); });
    }

    // The delegate is looked up when the task runs, not when it is queued; the call is skipped if
    // the manager or the delegate is gone by then.
    void notify(std::function<void(platform::LocationManagerDelegate&, platform::LocationManager&)> call) {
        loop_->options.mainQueue->async([weak = weak_from_this(), call = std::move(call)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) call(*delegate, *self);
        });
    }

    // The delegate hears only real changes, so setting the same status again calls nothing. The
    // status is shared through the loop, so another manager sees the change in
    // authorizationStatus, but only this manager's delegate is told.
    void changeStatus(LocationAuthorizationStatus status) {
        if (loop_->status == status) return;
        loop_->status = status;
        if (auto delegate = delegate_.lock()) delegate->didChangeAuthorization(*this, status);
    }

    /// Main thread: what the worker reported for a run, if that run is still wanted.
    void handle(std::uint64_t run, const geoclue::Event& event) {
        // Any event other than Refused or Fix answers the question as when-in-use, so Started,
        // Unreachable and Stopped all move notDetermined to authorizedWhenInUse. A Fix changes
        // nothing.
        if (run == questionRun_) {
            questionRun_ = 0;
            asking_ = false;
            // Only a refusal is a "no"; an unreachable service fails the updates instead.
            if (std::holds_alternative<geoclue::Refused>(event)) changeStatus(LocationAuthorizationStatus::denied);
            else if (!std::holds_alternative<geoclue::Fix>(event)) changeStatus(LocationAuthorizationStatus::authorizedWhenInUse);
            return;
        }
        // Events of an older run end here. Example: start takes run 3, stop, start takes run 4; a
        // Fix tagged 3 that is still queued is dropped.
        if (run != updateRun_ || !updating_) return;
        // The delegate may be gone. State is still updated below, and changeStatus looks the
        // delegate up on its own.
        auto delegate = delegate_.lock();
        if (std::holds_alternative<geoclue::Started>(event)) {
            // Started confirms access even without a question first, taking notDetermined straight
            // to authorizedWhenInUse.
            changeStatus(LocationAuthorizationStatus::authorizedWhenInUse);
        } else if (const auto* fix = std::get_if<geoclue::Fix>(&event)) {
            // Each fix is passed on as a one-element list.
            if (delegate) delegate->didUpdateLocations(*this, {fix->location});
        } else if (std::holds_alternative<geoclue::Refused>(event)) {
            // The refusal is the answer: the delegate hears the new status
            // (and offers the settings), not a second failure.
            updating_ = false;
            // After this, a new startUpdatingLocation fails at once with deniedError, because the
            // status is now denied.
            updateRun_ = 0;
            changeStatus(LocationAuthorizationStatus::denied);
        } else if (const auto* unreachable = std::get_if<geoclue::Unreachable>(&event)) {
            // Unreachable and Stopped both end the updates, leave the status as it is, and pass on
            // the event's own error.
            updating_ = false;
            updateRun_ = 0;
            if (delegate) delegate->didFailWithError(*this, unreachable->error);
        } else if (const auto* stopped = std::get_if<geoclue::Stopped>(&event)) {
            updating_ = false;
            updateRun_ = 0;
            if (delegate) delegate->didFailWithError(*this, stopped->error);
        }
    }

    // Shared with every manager from the same factory. It carries the status, the options and the
    // worker thread's queue.
    std::shared_ptr<GeoClueLoop> loop_;
    std::shared_ptr<GeoClueClient> worker_;
    std::weak_ptr<platform::LocationManagerDelegate> delegate_;
    // Set while a question is in flight; it blocks repeated requests.
    bool asking_ = false;
    bool updating_ = false;
    std::uint64_t runs_ = 0;
    // Run of the pending question, or 0 when there is none.
    std::uint64_t questionRun_ = 0;
    // Run of the current updates, or 0 when stopped; handle compares incoming runs against it.
    std::uint64_t updateRun_ = 0;
};

}  // namespace

// One loop per factory, so every manager it makes shares the loop's status and thread.
GeoClueLocationServices::GeoClueLocationServices(GeoClueOptions options)
    : loop_(std::make_shared<GeoClueLoop>(std::move(options))) {}

GeoClueLocationServices::~GeoClueLocationServices() = default;

// Each call makes a new, independent manager over the same loop.
std::shared_ptr<platform::LocationManager> GeoClueLocationServices::makeLocationManager() {
    return GeoClueLocationManager::make(loop_);
}

namespace {

/// Whether the bus daemon names `name` as owned (NameHasOwner) or as one it
/// can start (ListActivatableNames).
bool busKnows(GDBusConnection* bus, const char* method, const char* name) {
    // NameHasOwner takes the name as its argument; ListActivatableNames takes none and returns
    // every name, which is then searched.
    const bool owner = g_strcmp0(method, "NameHasOwner") == 0;
    GError* error = nullptr;
    // Each call waits at most 1000 ms, so the two calls below take about two seconds at most.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method,
                                                  owner ? g_variant_new("(s)", name) : nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    // A failed call counts as "not known", so an unreachable daemon makes the probe answer false.
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    bool found = false;
    // The reply is read by its type: (b) from NameHasOwner, (as) from ListActivatableNames; any
    // other shape leaves found false.
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* names = nullptr;
        const char* each = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

}  // namespace

// An empty address uses GLib's shared system-bus connection; any other address opens a private
// connection, authenticated as a client to a message bus.
bool geoClueAnswers(const std::string& busAddress) {
    GError* error = nullptr;
    GDBusConnection* bus =
        busAddress.empty()
            ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
            : g_dbus_connection_new_for_address_sync(
                  busAddress.c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    constexpr const char* kName = "org.freedesktop.GeoClue2";
    // The list of activatable names is asked for only when nobody owns the name yet.
    const bool answers = busKnows(bus, "NameHasOwner", kName) || busKnows(bus, "ListActivatableNames", kName);
    // Only the private connection is closed; the system-bus connection from g_bus_get_sync is
    // shared within the process, so only its reference is dropped.
    if (!busAddress.empty()) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answers;
}

}  // namespace tavrin::linux_
