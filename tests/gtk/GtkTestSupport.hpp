#pragma once

// Driving the GLib main context from GTK tests. Each GTK test program runs on
// a virtual X display of its own with fresh XDG folders
// (support/run-under-xvfb.sh), so windows, settings and website data never
// leak between tests.

#include "platform/gtk/GtkScreens.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

/// What `clipboard` holds as text, read as any client of it reads (through
/// the default context); nothing when it holds no text.
inline std::optional<std::string> readClipboardText(GdkClipboard* clipboard) {
    struct Result {
        bool done = false;
        std::optional<std::string> text;
    } result;
    GCancellable* cancellable = g_cancellable_new();
    gdk_clipboard_read_text_async(clipboard, cancellable, [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), res, nullptr);
        if (text) r->text = text;
        g_free(text);
        r->done = true;
    }, &result);
    if (!iterateUntil([&] { return result.done; })) {
        // An owner that never answers: the cancelled read still calls back, and must do so while `result` lives.
        g_cancellable_cancel(cancellable);
        while (!result.done) g_main_context_iteration(nullptr, TRUE);
    }
    g_object_unref(cancellable);
    return result.text;
}

/// GTK on the test program's display, once per program.
inline void initGtk() { gtk_init(); }

/// A stand-in for one of the desktop's settings panels: the desktop entry
/// `id` in $XDG_DATA_HOME/applications (read before the system's; fresh for
/// each test program), made for GNOME alone as GNOME Settings' panels are,
/// whose program appends its arguments, one line per start, to the file whose
/// path it returns. The process's desktop is GNOME from then on: call it
/// before anything asks GIO about desktop entries.
inline std::string installSettingsPanel(const std::string& id, const std::string& panel) {
    // Never in a person's own data folder, where it would hide the real panel.
    if (std::string(g_get_user_data_dir()).find("/tavrin-gtk-test.") == std::string::npos)
        throw std::runtime_error("run GTK tests through tests/support/run-under-xvfb.sh (CTest does)");
    const std::string applications = std::string(g_get_user_data_dir()) + "/applications";
    g_mkdir_with_parents(applications.c_str(), 0700);
    const std::string program = applications + "/" + panel + "-panel.sh";
    const std::string record = applications + "/" + panel + "-panel.started";
    const std::string script = "#!/bin/sh\necho \"$*\" >> " + record + "\n";
    g_file_set_contents(program.c_str(), script.c_str(), -1, nullptr);
    g_chmod(program.c_str(), 0700);
    const std::string entry = "[Desktop Entry]\nName=" + panel + "\nExec=" + program + " " + panel +
                              "\nType=Application\nNoDisplay=true\nOnlyShowIn=GNOME;Unity;\n";
    g_file_set_contents((applications + "/" + id).c_str(), entry.c_str(), -1, nullptr);
    g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
    return record;
}

/// The alert `screens` shows, once its window is mapped; nothing if none
/// shows within the time-out.
inline std::shared_ptr<gtk::GtkAlert> shownAlert(gtk::GtkScreens& screens) {
    std::shared_ptr<gtk::GtkAlert> alert;
    iterateUntil([&] {
        alert = std::dynamic_pointer_cast<gtk::GtkAlert>(screens.visibleAlert());
        return alert && alert->presentationWindow() && gtk_widget_get_mapped(GTK_WIDGET(alert->presentationWindow()));
    });
    return alert && alert->presentationWindow() ? alert : nullptr;
}

/// Clicks the alert's button labelled `label`, as the user would; false when it has none.
inline bool clickAlertButton(const gtk::GtkAlert& alert, const std::string& label) {
    for (GtkButton* button : alert.buttons())
        if (gtk_button_get_label(button) == label) {
            g_signal_emit_by_name(button, "clicked");
            return true;
        }
    return false;
}

/// The process's peak resident memory so far, in KiB.
inline long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// How many posted messages a console line of the session's drop lines tells
/// of: one for "Dropped the message ...", N for "Dropped N messages ..." and
/// for a summary "Dropped N more messages ..."; none for any other line (an
/// answer dropped for a page that is gone is no post).
inline std::size_t droppedMessagesIn(std::string_view line) {
    if (line.rfind("Dropped the message ", 0) == 0) return 1;
    if (line.rfind("Dropped ", 0) != 0 || line.size() < 9 || line[8] < '0' || line[8] > '9') return 0;
    return static_cast<std::size_t>(std::stoull(std::string(line.substr(8, line.find(' ', 8) - 8))));
}

/// The text of `path`, or nothing while it does not exist.
inline std::string fileText(const std::string& path) {
    gchar* text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return {};
    std::string out(text);
    g_free(text);
    return out;
}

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

/// Clicks the left button at (`x`, `y`) of `widget` with the X server's own
/// pointer (the XTEST extension): the page sees a user's click, with its user
/// activation. Xlib, XTEST and GDK's X11 calls are found at run time (their
/// headers would bring Xlib's macros into every test). False when the display
/// is not X11 or the extension is missing.
inline bool clickWithPointer(GtkWidget* widget, double x, double y) {
    using XWindow = unsigned long;
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    static void* xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11 || !xtest) return false;
    const auto find = [](void* library, const char* name) { return dlsym(library, name); };
    auto x11DisplayType = reinterpret_cast<GType (*)()>(find(RTLD_DEFAULT, "gdk_x11_display_get_type"));
    auto xdisplayOf = reinterpret_cast<void* (*)(GdkDisplay*)>(find(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
    auto rootOf = reinterpret_cast<XWindow (*)(GdkDisplay*)>(find(RTLD_DEFAULT, "gdk_x11_display_get_xrootwindow"));
    auto xidOf = reinterpret_cast<XWindow (*)(GdkSurface*)>(find(RTLD_DEFAULT, "gdk_x11_surface_get_xid"));
    auto translate = reinterpret_cast<int (*)(void*, XWindow, XWindow, int, int, int*, int*, XWindow*)>(
        find(x11, "XTranslateCoordinates"));
    auto flush = reinterpret_cast<int (*)(void*)>(find(x11, "XFlush"));
    auto motion = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(find(xtest, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<int (*)(void*, unsigned int, int, unsigned long)>(find(xtest, "XTestFakeButtonEvent"));
    if (!x11DisplayType || !xdisplayOf || !rootOf || !xidOf || !translate || !flush || !motion || !button) return false;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(display, x11DisplayType())) return false;
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inNative{};
    const graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    if (!native || !gtk_widget_compute_point(widget, GTK_WIDGET(native), &at, &inNative)) return false;
    double offsetX = 0, offsetY = 0;
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    void* xdisplay = xdisplayOf(display);
    int rootX = 0, rootY = 0;
    XWindow child = 0;
    translate(xdisplay, xidOf(gtk_native_get_surface(native)), rootOf(display),
              static_cast<int>(inNative.x + offsetX), static_cast<int>(inNative.y + offsetY), &rootX, &rootY, &child);
    motion(xdisplay, -1, rootX, rootY, 0);
    button(xdisplay, 1, 1, 0);
    button(xdisplay, 1, 0, 0);
    flush(xdisplay);
    return true;
}

}  // namespace tavrin::test
