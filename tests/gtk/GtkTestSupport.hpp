#pragma once

// Driving the GLib main context from GTK tests. Each GTK test program runs on
// a virtual X display of its own with fresh XDG folders
// (support/run-under-xvfb.sh), so windows, settings and website data never
// leak between tests.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace tavrin::test {

/// Runs every source of the default context that is ready now; never waits.
inline void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

/// Runs the default context until `done()` holds or `timeout` has passed on
/// the real clock; returns `done()`.
inline bool iterateUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A short tick, so a blocking iteration never sleeps past the deadline or a
    // change made by another thread.
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

/// Runs the default context for `duration` of real time.
inline void iterateFor(std::chrono::nanoseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    iterateUntil([&] { return std::chrono::steady_clock::now() >= until; },
                 std::chrono::duration_cast<std::chrono::milliseconds>(duration) + std::chrono::seconds(1));
    drainMainContext();
}

/// GTK on the test program's display, once per program.
inline void initGtk() { gtk_init(); }

}  // namespace tavrin::test
