#include "platform/linux/GeoClueLocation.hpp"

#include "platform/linux/GLibWorker.hpp"

#include <tavrin/Log.hpp>

#include <gio/gio.h>
#include <geoclue.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace tavrin::linux_ {

using platform::Location;
using platform::LocationAuthorizationStatus;

namespace {

constexpr const char* kBusName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
// A service that does not answer within this time counts as unreachable.
constexpr int kCallTimeoutMs = 10000;

using ErrorPtr = GErrorPtr;

std::string messageOf(const GError* error) { return gerrorMessage(error); }

Error unavailableError(const GError* error) {
    return Error(geoclue::kErrorDomain, geoclue::kLocationUnknown,
                 "The location service (GeoClue) is not available: " + messageOf(error));
}

Error deniedError() {
    return Error(geoclue::kErrorDomain, geoclue::kDenied, "Location access was denied by the location service.");
}

bool isRefusal(const GError* error) { return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED); }

}  // namespace

// ---- the worker thread ----------------------------------------------------

/// The worker thread with what every manager of the app shares: the
/// connection (worker thread only) and the app's status (main thread).
/// Owned by main-thread objects only (tasks hold the workers, never the
/// loop), so it is never destroyed on the worker thread itself.
class GeoClueLoop {
public:
    explicit GeoClueLoop(GeoClueOptions options) : options(std::move(options)), worker_(this->options.busAddress) {}

    void post(std::function<void()> task) { worker_.post(std::move(task)); }
    GDBusConnection* connection(ErrorPtr& error) { return worker_.connection(error); }

    const GeoClueOptions options;
    /// The app's status; main thread only.
    LocationAuthorizationStatus status = LocationAuthorizationStatus::notDetermined;

private:
    GLibWorker worker_;
};

namespace {

/// How a start (or the question) ended, as the worker reports it.
struct Started {};
struct Refused {};
struct Unreachable {
    Error error;
};
struct Fix {
    Location location;
};
struct Stopped {
    Error error;
};
using Event = std::variant<Started, Refused, Unreachable, Fix, Stopped>;

/// One manager's GeoClue client. Worker thread only.
class Worker : public std::enable_shared_from_this<Worker> {
public:
    using Report = std::function<void(std::uint64_t run, Event event)>;

    explicit Worker(Report report) : report_(std::move(report)) {}
    ~Worker() { release(); }

    /// Starts a client. With `probe`, stops it again once it started: the
    /// answer is all that is wanted.
    void start(GeoClueLoop& loop, std::uint64_t run, bool probe) {
        if (client_) release();
        run_ = run;
        ErrorPtr error;
        if (!open(loop, error)) {
            release();
            if (isRefusal(error.get())) report_(run, Refused{});
            else report_(run, Unreachable{unavailableError(error.get())});
            return;
        }
        report_(run, Started{});
        if (probe) release();
    }

    void stop() { release(); }

private:
    bool open(GeoClueLoop& loop, ErrorPtr& error) {
        GDBusConnection* connection = loop.connection(error);
        if (!connection) return false;
        GError* raw = nullptr;
        GClueManager* manager = gclue_manager_proxy_new_sync(
            connection,
            static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                         G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
            kBusName, kManagerPath, nullptr, &raw);
        if (!manager) return error.reset(raw), false;
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(manager), kCallTimeoutMs);
        gchar* path = nullptr;
        const bool created = gclue_manager_call_create_client_sync(manager, &path, nullptr, &raw);
        g_object_unref(manager);
        if (!created) return error.reset(raw), false;
        client_ = gclue_client_proxy_new_sync(connection, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, kBusName, path,
                                              nullptr, &raw);
        g_free(path);
        if (!client_) return error.reset(raw), false;
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(client_), kCallTimeoutMs);
        // Set synchronously so that a refused property is an answer too.
        if (!setProperty("DesktopId", g_variant_new_string(loop.options.desktopId.c_str()), raw) ||
            !setProperty("RequestedAccuracyLevel", g_variant_new_uint32(geoclue::kRequestedAccuracyLevel), raw))
            return error.reset(raw), false;
        auto* holder = new std::weak_ptr<Worker>(weak_from_this());
        locationHandler_ = g_signal_connect_data(
            client_, "location-updated", G_CALLBACK(&Worker::onLocationUpdated), holder,
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Worker>*>(data); }, GConnectFlags{});
        auto* ownerHolder = new std::weak_ptr<Worker>(weak_from_this());
        ownerHandler_ = g_signal_connect_data(
            client_, "notify::g-name-owner", G_CALLBACK(&Worker::onOwnerChanged), ownerHolder,
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Worker>*>(data); }, GConnectFlags{});
        if (!gclue_client_call_start_sync(client_, nullptr, &raw)) return error.reset(raw), false;
        started_ = true;
        return true;
    }

    bool setProperty(const char* name, GVariant* value, GError*& raw) {
        GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(client_), "org.freedesktop.DBus.Properties.Set",
                                                 g_variant_new("(ssv)", kClientInterface, name, value),
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

    /// Stops and deletes the client without waiting for the answers.
    void release() {
        if (!client_) return;
        if (locationHandler_) g_signal_handler_disconnect(client_, locationHandler_);
        if (ownerHandler_) g_signal_handler_disconnect(client_, ownerHandler_);
        locationHandler_ = ownerHandler_ = 0;
        GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(client_));
        // A service that went away has nothing to stop (and calling would
        // start an activatable one again just for that).
        gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(client_));
        const bool present = owner != nullptr;
        g_free(owner);
        if (present && !g_dbus_connection_is_closed(connection)) {
            if (started_) gclue_client_call_stop(client_, nullptr, nullptr, nullptr);
            g_dbus_connection_call(connection, kBusName, kManagerPath, "org.freedesktop.GeoClue2.Manager",
                                   "DeleteClient",
                                   g_variant_new("(o)", g_dbus_proxy_get_object_path(G_DBUS_PROXY(client_))),
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
        started_ = false;
        g_object_unref(client_);
        client_ = nullptr;
    }

    static void onLocationUpdated(GClueClient* client, const gchar*, const gchar* path, gpointer data) {
        auto self = static_cast<std::weak_ptr<Worker>*>(data)->lock();
        if (!self || self->client_ != client || g_strcmp0(path, "/") == 0) return;
        GError* raw = nullptr;
        GClueLocation* proxy =
            gclue_location_proxy_new_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(client)), G_DBUS_PROXY_FLAGS_NONE,
                                          kBusName, path, nullptr, &raw);
        if (!proxy) {
            ErrorPtr error(raw);
            log("GeoClue location " + std::string(path) + " could not be read: " + messageOf(error.get()));
            return;
        }
        Location location;
        location.coordinate = {gclue_location_get_latitude(proxy), gclue_location_get_longitude(proxy)};
        location.horizontalAccuracy = gclue_location_get_accuracy(proxy);
        location.timestamp = std::chrono::system_clock::now();
        if (GVariant* stamp = gclue_location_get_timestamp(proxy)) {
            guint64 seconds = 0, micros = 0;
            if (g_variant_is_of_type(stamp, G_VARIANT_TYPE("(tt)"))) {
                g_variant_get(stamp, "(tt)", &seconds, &micros);
                if (seconds > 0)
                    location.timestamp = std::chrono::system_clock::time_point(
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
            }
        }
        g_object_unref(proxy);
        self->report_(self->run_, Fix{location});
    }

    static void onOwnerChanged(GObject* client, GParamSpec*, gpointer data) {
        auto self = static_cast<std::weak_ptr<Worker>*>(data)->lock();
        if (!self || G_OBJECT(self->client_) != client || !self->started_) return;
        gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(client));
        const bool gone = owner == nullptr;
        g_free(owner);
        if (!gone) return;
        // The client goes at the next start or stop: releasing it here would
        // drop the proxy while it emits this notification.
        self->started_ = false;
        self->report_(self->run_, Stopped{Error(geoclue::kErrorDomain, geoclue::kLocationUnknown,
                                         "The location service (GeoClue) stopped.")});
    }

    Report report_;
    GClueClient* client_ = nullptr;
    gulong locationHandler_ = 0;
    gulong ownerHandler_ = 0;
    bool started_ = false;
    std::uint64_t run_ = 0;
};

/// A manager: its state on the main thread, its client on the worker.
class GeoClueLocationManager final : public platform::LocationManager,
                                     public std::enable_shared_from_this<GeoClueLocationManager> {
public:
    static std::shared_ptr<GeoClueLocationManager> make(std::shared_ptr<GeoClueLoop> loop) {
        auto manager = std::shared_ptr<GeoClueLocationManager>(new GeoClueLocationManager(std::move(loop)));
        std::weak_ptr<GeoClueLocationManager> weak = manager;
        auto main = manager->loop_->options.mainQueue;
        manager->worker_ = std::make_shared<Worker>([weak, main](std::uint64_t run, Event event) {
            main->async([weak, run, event = std::move(event)] {
                if (auto self = weak.lock()) self->handle(run, event);
            });
        });
        return manager;
    }

    ~GeoClueLocationManager() override {
        // The worker's last reference goes with this task, on the worker thread.
        loop_->post([worker = std::move(worker_)] { worker->stop(); });
    }

    void setDelegate(std::weak_ptr<platform::LocationManagerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<platform::LocationManagerDelegate> delegate() const override { return delegate_.lock(); }

    LocationAuthorizationStatus authorizationStatus() const override { return loop_->status; }

    void requestWhenInUseAuthorization() override {
        if (loop_->status != LocationAuthorizationStatus::notDetermined || asking_ || updating_) return;
        asking_ = true;
        const auto run = ++runs_;
        questionRun_ = run;
        post([run](Worker& worker, GeoClueLoop& loop) { worker.start(loop, run, true); });
    }

    void startUpdatingLocation() override {
        const auto status = loop_->status;
        if (status == LocationAuthorizationStatus::denied || status == LocationAuthorizationStatus::restricted) {
            notify([](auto& delegate, auto& manager) { delegate.didFailWithError(manager, deniedError()); });
            return;
        }
        if (updating_) return;
        updating_ = true;
        asking_ = false;
        const auto run = ++runs_;
        updateRun_ = run;
        post([run](Worker& worker, GeoClueLoop& loop) { worker.start(loop, run, false); });
    }

    void stopUpdatingLocation() override {
        if (!updating_) return;
        updating_ = false;
        updateRun_ = 0;
        post([](Worker& worker, GeoClueLoop&) { worker.stop(); });
    }

private:
    explicit GeoClueLocationManager(std::shared_ptr<GeoClueLoop> loop) : loop_(std::move(loop)) {}

    void post(std::function<void(Worker&, GeoClueLoop&)> task) {
        loop_->post([worker = worker_, loop = loop_.get(), task = std::move(task)] { task(*worker, *loop); });
    }

    void notify(std::function<void(platform::LocationManagerDelegate&, platform::LocationManager&)> call) {
        loop_->options.mainQueue->async([weak = weak_from_this(), call = std::move(call)] {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->delegate_.lock()) call(*delegate, *self);
        });
    }

    void changeStatus(LocationAuthorizationStatus status) {
        if (loop_->status == status) return;
        loop_->status = status;
        if (auto delegate = delegate_.lock()) delegate->didChangeAuthorization(*this, status);
    }

    /// Main thread: what the worker reported for a run, if that run is still wanted.
    void handle(std::uint64_t run, const Event& event) {
        if (run == questionRun_) {
            questionRun_ = 0;
            asking_ = false;
            // Only a refusal is a "no"; an unreachable service fails the updates instead.
            if (std::holds_alternative<Refused>(event)) changeStatus(LocationAuthorizationStatus::denied);
            else if (!std::holds_alternative<Fix>(event)) changeStatus(LocationAuthorizationStatus::authorizedWhenInUse);
            return;
        }
        if (run != updateRun_ || !updating_) return;
        auto delegate = delegate_.lock();
        if (std::holds_alternative<Started>(event)) {
            changeStatus(LocationAuthorizationStatus::authorizedWhenInUse);
        } else if (const auto* fix = std::get_if<Fix>(&event)) {
            if (delegate) delegate->didUpdateLocations(*this, {fix->location});
        } else if (std::holds_alternative<Refused>(event)) {
            // The refusal is the answer: the delegate hears the new status
            // (and offers the settings), not a second failure.
            updating_ = false;
            updateRun_ = 0;
            changeStatus(LocationAuthorizationStatus::denied);
        } else if (const auto* unreachable = std::get_if<Unreachable>(&event)) {
            updating_ = false;
            updateRun_ = 0;
            if (delegate) delegate->didFailWithError(*this, unreachable->error);
        } else if (const auto* stopped = std::get_if<Stopped>(&event)) {
            updating_ = false;
            updateRun_ = 0;
            if (delegate) delegate->didFailWithError(*this, stopped->error);
        }
    }

    std::shared_ptr<GeoClueLoop> loop_;
    std::shared_ptr<Worker> worker_;
    std::weak_ptr<platform::LocationManagerDelegate> delegate_;
    bool asking_ = false;
    bool updating_ = false;
    std::uint64_t runs_ = 0;
    std::uint64_t questionRun_ = 0;
    std::uint64_t updateRun_ = 0;
};

}  // namespace

GeoClueLocationServices::GeoClueLocationServices(GeoClueOptions options)
    : loop_(std::make_shared<GeoClueLoop>(std::move(options))) {}

GeoClueLocationServices::~GeoClueLocationServices() = default;

std::shared_ptr<platform::LocationManager> GeoClueLocationServices::makeLocationManager() {
    return GeoClueLocationManager::make(loop_);
}

namespace {

/// Whether the bus daemon names `name` as owned (NameHasOwner) or as one it
/// can start (ListActivatableNames).
bool busKnows(GDBusConnection* bus, const char* method, const char* name) {
    const bool owner = g_strcmp0(method, "NameHasOwner") == 0;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method,
                                                  owner ? g_variant_new("(s)", name) : nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    bool found = false;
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
    const bool answers = busKnows(bus, "NameHasOwner", kName) || busKnows(bus, "ListActivatableNames", kName);
    if (!busAddress.empty()) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answers;
}

}  // namespace tavrin::linux_
