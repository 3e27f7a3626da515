/*
 * Drives one GeoClue 2 client over D-Bus on the worker thread. Its outcomes go to the report
 * callback, tagged with the run that started them. start() creates a client through the manager,
 * sets its desktop id and accuracy, hooks its location and owner signals, and starts it; it then
 * reports Started, Refused or Unreachable. release() undoes all of this without waiting for
 * replies. Signal handlers hold only weak references, so a signal that arrives after the object is
 * gone does nothing.
 */
#include "platform/linux/GeoClueClient.hpp"

#include <tavrin/Log.hpp>

#include <chrono>
#include <string>

namespace tavrin::linux_ {

using platform::Location;

namespace {

constexpr const char* kBusName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
// A service that does not answer within this time counts as unreachable.
constexpr int kCallTimeoutMs = 10000;

std::string messageOf(const GError* error) { return gerrorMessage(error); }

Error unavailableError(const GError* error) {
    return Error(geoclue::kErrorDomain, geoclue::kLocationUnknown,
                 "The location service (GeoClue) is not available: " + messageOf(error));
}

// An access-denied answer from the bus counts as a refusal rather than an unreachable service.
bool isRefusal(const GError* error) { return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED); }

}  // namespace

void GeoClueClient::start(GeoClueLoop& loop, std::uint64_t run, bool probe) {
    // A client left from an earlier run is stopped and deleted before the new one is made.
    if (client_) release();
    run_ = run;
    ErrorPtr error;
    if (!open(loop, error)) {
        // Whatever open() got as far as creating is released before the failure is reported.
        release();
        if (isRefusal(error.get())) report_(run, geoclue::Refused{});
        else report_(run, geoclue::Unreachable{unavailableError(error.get())});
        return;
    }
    report_(run, geoclue::Started{});
    // A probe reports Started first, then drops the client at once.
    if (probe) release();
}

bool GeoClueClient::open(GeoClueLoop& loop, ErrorPtr& error) {
    GDBusConnection* connection = loop.connection(error);
    if (!connection) return false;
    GError* raw = nullptr;
    // The manager's properties and signals are not needed, since it serves only to create the
    // client.
    GClueManager* manager = gclue_manager_proxy_new_sync(
        connection,
        static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                     G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS),
        kBusName, kManagerPath, nullptr, &raw);
    // Each failure hands the GError to the caller's pointer, which then owns and frees it.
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
    // Each handler gets its own heap weak pointer. GLib frees it when the handler is disconnected
    // or the proxy finalized, so a late signal cannot reach a destroyed object.
    auto* holder = new std::weak_ptr<GeoClueClient>(weak_from_this());
    locationHandler_ = g_signal_connect_data(
        client_, "location-updated", G_CALLBACK(&GeoClueClient::onLocationUpdated), holder,
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GeoClueClient>*>(data); }, GConnectFlags{});
    auto* ownerHolder = new std::weak_ptr<GeoClueClient>(weak_from_this());
    ownerHandler_ = g_signal_connect_data(
        client_, "notify::g-name-owner", G_CALLBACK(&GeoClueClient::onOwnerChanged), ownerHolder,
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GeoClueClient>*>(data); }, GConnectFlags{});
    if (!gclue_client_call_start_sync(client_, nullptr, &raw)) return error.reset(raw), false;
    // Only a started client is sent Stop on release, and only it reports the service going away.
    started_ = true;
    return true;
}

bool GeoClueClient::setProperty(const char* name, GVariant* value, GError*& raw) {
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(client_), "org.freedesktop.DBus.Properties.Set",
                                             g_variant_new("(ssv)", kClientInterface, name, value),
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

void GeoClueClient::release() {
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
    // A closed connection cannot carry the calls, so they are skipped too.
    if (present && !g_dbus_connection_is_closed(connection)) {
        // Both calls are sent with no callback, so release() never blocks on a slow service.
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

void GeoClueClient::onLocationUpdated(GClueClient* client, const gchar*, const gchar* path, gpointer data) {
    auto self = static_cast<std::weak_ptr<GeoClueClient>*>(data)->lock();
    // Signals from a client this object no longer holds, and the path "/", are ignored.
    if (!self || self->client_ != client || g_strcmp0(path, "/") == 0) return;
    GError* raw = nullptr;
    // Reads the new location synchronously through a proxy of its own, with its properties loaded.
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
    // Now is kept when the service gives no timestamp, one of another type, or zero seconds.
    location.timestamp = std::chrono::system_clock::now();
    if (GVariant* stamp = gclue_location_get_timestamp(proxy)) {
        guint64 seconds = 0, micros = 0;
        if (g_variant_is_of_type(stamp, G_VARIANT_TYPE("(tt)"))) {
            g_variant_get(stamp, "(tt)", &seconds, &micros);
            // For example, a stamp of (1000, 250000) gives 1000.25 seconds after the epoch.
            if (seconds > 0)
                location.timestamp = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
        }
    }
    g_object_unref(proxy);
    // The fix is tagged with the run recorded at the last start.
    self->report_(self->run_, geoclue::Fix{location});
}

void GeoClueClient::onOwnerChanged(GObject* client, GParamSpec*, gpointer data) {
    auto self = static_cast<std::weak_ptr<GeoClueClient>*>(data)->lock();
    // Only a started client that this object still holds reports the service leaving.
    if (!self || G_OBJECT(self->client_) != client || !self->started_) return;
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(client));
    // A null name owner means the service has left the bus.
    const bool gone = owner == nullptr;
    g_free(owner);
    if (!gone) return;
    // The client goes at the next start or stop: releasing it here would
    // drop the proxy while it emits this notification.
    self->started_ = false;
    // With started_ cleared, a later notification of the same loss returns early, so Stopped is
    // reported once per start.
    self->report_(self->run_, geoclue::Stopped{Error(geoclue::kErrorDomain, geoclue::kLocationUnknown,
                                     "The location service (GeoClue) stopped.")});
}

}  // namespace tavrin::linux_
