/*
 * Runs a GLib main context on its own thread and feeds it from a mutex-guarded task queue. post()
 * appends a task and schedules one drain per batch; drain() takes the whole queue and runs it on
 * the worker. The worker also owns a D-Bus connection that is reopened on demand. run() flushes
 * and drops that connection once the loop quits.
 */
#include "platform/linux/GLibWorker.hpp"

namespace tavrin::linux_ {

std::string gerrorMessage(const GError* error) {
    if (!error) return "unknown error";
    // Stripping edits the error in place, so it works on a copy and leaves the caller's error
    // untouched.
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message;
    g_error_free(copy);
    return text;
}

std::string dbusErrorName(const GError* error) {
    if (!error || !g_dbus_error_is_remote_error(error)) return {};
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

GLibWorker::GLibWorker(std::string busAddress) : busAddress_(std::move(busAddress)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run(); });
}

GLibWorker::~GLibWorker() {
    // Quitting goes through the queue, so every task posted before it runs first.
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GLibWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // A drain already scheduled will pick this task up, because it swaps the queue out under
        // the same mutex.
        if (wakeupPending_) return;
        wakeupPending_ = true;
    }
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &GLibWorker::drain, this, nullptr);
}

GDBusConnection* openBusConnection(const std::string& busAddress, GErrorPtr& error) {
    GError* raw = nullptr;
    gchar* address = busAddress.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw)
                                        : g_strdup(busAddress.c_str());
    GDBusConnection* connection = nullptr;
    if (address) {
        connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw);
        g_free(address);
    }
    if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
    error.reset(raw);
    return connection;
}

GDBusConnection* GLibWorker::connection(GErrorPtr& error) {
    // A connection the bus has closed is dropped and a new one opened. On failure connection_
    // becomes null, so the next call tries again.
    if (connection_ && !g_dbus_connection_is_closed(connection_)) return connection_;
    if (connection_) g_object_unref(connection_);
    connection_ = openBusConnection(busAddress_, error);
    return connection_;
}

gboolean GLibWorker::drain(gpointer data) {
    auto* self = static_cast<GLibWorker*>(data);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(self->mutex_);
        // Swapping empties the shared queue under the lock, so tasks run without holding it and
        // may post more.
        tasks.swap(self->tasks_);
        self->wakeupPending_ = false;
    }
    for (auto& task : tasks) task();
    return G_SOURCE_REMOVE;
}

void GLibWorker::run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Tasks posted while quitting (a last stop or cancel) still run.
    drain(this);
    if (connection_) {
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    // Runs whatever is still ready in the context, such as callbacks of cancelled calls, without
    // blocking.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace tavrin::linux_
