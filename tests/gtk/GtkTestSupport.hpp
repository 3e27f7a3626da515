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

#include <cstdlib>
#include <string>

namespace tavrin::test {

/// Writes what `widget` shows as a PNG named `name` into
/// $TAVRIN_SCREENSHOT_DIR, when that is set; for people checking the layout by
/// eye. With ImageMagick's `import` on the PATH the whole display is taken (the
/// real composition, web content included); otherwise GTK draws the widget
/// itself (a web view's content then stays blank). Returns the path, or nothing.
inline std::string saveScreenshot(GtkWidget* widget, const std::string& name) {
    const char* dir = std::getenv("TAVRIN_SCREENSHOT_DIR");
    if (!dir || !*dir) return {};
    iterateUntil([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; });
    iterateFor(std::chrono::milliseconds(500));  // frames drawn after the first layout
    const std::string path = std::string(dir) + "/" + name + ".png";
    if (char* import = g_find_program_in_path("import")) {
        const char* argv[] = {import, "-window", "root", path.c_str(), nullptr};
        gint status = 0;
        const bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      nullptr, nullptr, &status, nullptr);
        g_free(import);
        return ran && status == 0 ? path : std::string();
    }
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node) {
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        saved = gdk_texture_save_to_png(texture, path.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved ? path : std::string();
}

}  // namespace tavrin::test
