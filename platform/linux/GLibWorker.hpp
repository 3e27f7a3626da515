#pragma once

// A thread running a GMainContext of its own, which is the thread-default
// context there, so the D-Bus replies and signals of what it starts arrive on
// it. The desktop services on D-Bus (GeoClue, polkit, fprintd) are driven from
// such a thread rather than from the host's main queue: that may be a run loop
// without GLib (hosts without a toolkit, the tests), and even on the GLib main
// loop a slow or hung service must not stall the screens.

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin::linux_ {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

/// The text of a GError without the remote error's D-Bus name in front,
/// which is noise to a reader of the console or the page.
std::string gerrorMessage(const GError* error);

/// The D-Bus error name of a remote error, or empty.
std::string dbusErrorName(const GError* error);

/// A connection of the caller's own to the bus at `busAddress` (empty: the
/// system bus, at the address of DBUS_SYSTEM_BUS_ADDRESS or the well-known
/// one), which does not end the process when the bus goes away, as GLib's
/// shared connection would; null with `error` set when the bus cannot be
/// reached. The caller unrefs it.
GDBusConnection* openBusConnection(const std::string& busAddress, GErrorPtr& error);

class GLibWorker {
public:
    /// `busAddress`: the bus `connection()` opens; empty: the system bus, at
    /// the address the environment gives (DBUS_SYSTEM_BUS_ADDRESS) or the
    /// well-known one.
    explicit GLibWorker(std::string busAddress = {});
    /// Quits the loop and joins the thread. Tasks posted until then still
    /// run, and so does what they leave pending in the context (cancelled
    /// calls' callbacks). Never call it on the worker thread.
    ~GLibWorker();
    GLibWorker(const GLibWorker&) = delete;
    GLibWorker& operator=(const GLibWorker&) = delete;

    /// Runs `task` on the worker thread; tasks run in the order posted.
    void post(std::function<void()> task);

    /// Worker thread: the bus connection, opened at first use and again after
    /// the bus closed it; null with `error` set when the bus cannot be reached.
    GDBusConnection* connection(GErrorPtr& error);

    bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    static gboolean drain(gpointer data);
    void run();

    const std::string busAddress_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool wakeupPending_ = false;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
};

}  // namespace tavrin::linux_
