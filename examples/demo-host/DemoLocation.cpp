/*
 * Provides a location manager that reports one fixed position, and a check for whether GeoClue 2
 * owns or can activate its name on the system bus. FixedLocationServices makes a new
 * FixedLocationManager per call. Each start of updates posts one task to the main queue, and that
 * task hands the delegate a single fix at kPosition stamped with the current time. geoClueAnswers
 * asks the bus daemon first whether the name has an owner, then whether the name is activatable.
 */
#include "examples/demo-host/DemoLocation.hpp"

#include <gio/gio.h>

#include <chrono>

namespace demo {

namespace platform = tavrin::platform;

namespace {

class FixedLocationManager final : public platform::LocationManager,
                                   public std::enable_shared_from_this<FixedLocationManager> {
public:
    explicit FixedLocationManager(std::shared_ptr<platform::Queue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    void setDelegate(std::weak_ptr<platform::LocationManagerDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<platform::LocationManagerDelegate> delegate() const override { return delegate_.lock(); }
    platform::LocationAuthorizationStatus authorizationStatus() const override {
        return platform::LocationAuthorizationStatus::authorizedWhenInUse;
    }
    void requestWhenInUseAuthorization() override {}
    void startUpdatingLocation() override {
        updating_ = true;
        // The task holds only a weak reference, so a manager dropped before the queue's turn
        // delivers nothing. weak_from_this works because makeLocationManager creates the manager
        // with make_shared.
        mainQueue_->async([weak = weak_from_this()] {
            auto self = weak.lock();
            // A stop before the turn cancels the delivery. Two starts post two tasks, so they
            // deliver two fixes.
            if (!self || !self->updating_) return;
            auto delegate = self->delegate_.lock();
            if (!delegate) return;
            platform::Location fix{FixedLocationServices::kPosition, 35.0, std::chrono::system_clock::now()};
            delegate->didUpdateLocations(*self, {fix});
        });
    }
    void stopUpdatingLocation() override { updating_ = false; }

private:
    std::shared_ptr<platform::Queue> mainQueue_;
    std::weak_ptr<platform::LocationManagerDelegate> delegate_;
    bool updating_ = false;
};

bool hasName(GDBusConnection* bus, const char* method, const char* name) {
    GError* error = nullptr;
    // NameHasOwner takes the name as its argument, and ListActivatableNames takes no argument. A
    // failed or timed-out call (1000 ms) counts as not found.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method,
                                                  g_strcmp0(method, "NameHasOwner") == 0 ? g_variant_new("(s)", name) : nullptr,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    bool found = false;
    // The reply's shape picks the branch: "(b)" answers NameHasOwner, while "(as)" is a list
    // scanned until an entry equals name.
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

std::shared_ptr<platform::LocationManager> FixedLocationServices::makeLocationManager() {
    return std::make_shared<FixedLocationManager>(mainQueue_);
}

bool geoClueAnswers() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    constexpr const char* kName = "org.freedesktop.GeoClue2";
    // If the name already has an owner, the activatable list is never requested.
    const bool answers = hasName(bus, "NameHasOwner", kName) || hasName(bus, "ListActivatableNames", kName);
    g_object_unref(bus);
    return answers;
}

}  // namespace demo
