#pragma once

// The GeoClue 2 D-Bus client under the location family: the worker thread
// with its connection, and one GeoClue client per location manager. The
// family's own code alone uses it.

#include "platform/linux/GeoClueLocation.hpp"
#include "platform/linux/GLibWorker.hpp"

#include <tavrin/Error.hpp>
#include <tavrin/platform/LocationManager.hpp>

#include <gio/gio.h>
#include <geoclue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace tavrin::linux_ {

using ErrorPtr = GErrorPtr;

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
    platform::LocationAuthorizationStatus status = platform::LocationAuthorizationStatus::notDetermined;

private:
    GLibWorker worker_;
};

namespace geoclue {

/// How a start (or the question) ended, as the worker reports it.
struct Started {};
struct Refused {};
struct Unreachable {
    Error error;
};
struct Fix {
    platform::Location location;
};
struct Stopped {
    Error error;
};
using Event = std::variant<Started, Refused, Unreachable, Fix, Stopped>;

}  // namespace geoclue

/// One manager's GeoClue client on D-Bus. Worker thread only.
class GeoClueClient : public std::enable_shared_from_this<GeoClueClient> {
public:
    using Report = std::function<void(std::uint64_t run, geoclue::Event event)>;

    explicit GeoClueClient(Report report) : report_(std::move(report)) {}
    ~GeoClueClient() { release(); }

    /// Starts a client. With `probe`, stops it again once it started: the
    /// answer is all that is wanted.
    void start(GeoClueLoop& loop, std::uint64_t run, bool probe);

    void stop() { release(); }

private:
    bool open(GeoClueLoop& loop, ErrorPtr& error);

    bool setProperty(const char* name, GVariant* value, GError*& raw);

    /// Stops and deletes the client without waiting for the answers.
    void release();

    static void onLocationUpdated(GClueClient* client, const gchar*, const gchar* path, gpointer data);

    static void onOwnerChanged(GObject* client, GParamSpec*, gpointer data);

    Report report_;
    GClueClient* client_ = nullptr;
    gulong locationHandler_ = 0;
    gulong ownerHandler_ = 0;
    bool started_ = false;
    std::uint64_t run_ = 0;
};

}  // namespace tavrin::linux_
