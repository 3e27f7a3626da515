/*
 * Builds the GTK family's screens, navigation controllers and alerts around one GtkScreenGraph
 * that every object made here shares, and that graph holds the single window scene. Screens,
 * controllers and alerts are adopted into the graph when made, while views and busy indicators
 * stand alone. makeWindow and openWindow put an unattached screen into a window. Background tasks
 * count themselves on the graph and hold the GApplication for at most kHoldBoundSeconds.
 */
#include "platform/gtk/GtkScreens.hpp"

#include "platform/gtk/GtkScreenGraph.hpp"

#include <tavrin/Log.hpp>

#include <gio/gdesktopappinfo.h>

#include <atomic>
#include <utility>

namespace tavrin::gtk {

GtkScreens::GtkScreens(std::shared_ptr<platform::Queue> mainQueue, GtkApplication* application)
    : graph_(std::make_shared<GtkScreenGraph>(std::move(mainQueue), application)) {
    // The scene needs the graph it belongs to, so it is made once the graph exists and is then
    // stored on it.
    graph_->scene = std::make_shared<GtkWindowScene>(graph_);
}

GtkScreens::~GtkScreens() = default;

std::vector<std::shared_ptr<platform::Scene>> GtkScreens::connectedScenes() const { return {graph_->scene}; }

std::vector<std::shared_ptr<platform::Window>> GtkScreens::windows() const { return graph_->scene->windows(); }

platform::Rect GtkScreens::mainScreenBounds() const { return GtkScreenGraph::screenBounds(); }

std::shared_ptr<platform::Screen> GtkScreens::makeScreen(std::shared_ptr<platform::ScreenDelegate> delegate) {
    return graph_->adopt(std::make_shared<GtkScreen>(graph_, std::move(delegate)));
}

std::shared_ptr<platform::NavigationController> GtkScreens::makeNavigationController(
    std::shared_ptr<platform::Screen> root) {
    // The controller is adopted into the graph before its root screen is handed to it.
    auto nav = graph_->adopt(std::make_shared<GtkNavigationController>(graph_, nullptr));
    nav->adoptRoot(root);
    return nav;
}

std::shared_ptr<platform::AlertController> GtkScreens::makeAlert(std::string title, std::string message) {
    return graph_->adopt(std::make_shared<GtkAlert>(graph_, std::move(title), std::move(message)));
}

std::shared_ptr<platform::View> GtkScreens::makeView() { return std::make_shared<GtkView>(); }

std::shared_ptr<platform::BusyIndicator> GtkScreens::makeBusyIndicator(platform::BusyIndicator::Style style) {
    return std::make_shared<GtkBusyIndicator>(style);
}

std::shared_ptr<GtkScreenWindow> GtkScreens::windowFor(GtkWindow* window) {
    for (const auto& entry : graph_->allWindows())
        if (entry->window_ == window) return entry;
    return nullptr;
}

std::shared_ptr<GtkScreenWindow> GtkScreens::makeWindow(std::shared_ptr<platform::Screen> root, int width,
                                                        int height) {
    auto screen = std::dynamic_pointer_cast<GtkScreen>(root);
    // A screen of another family fails the cast and is refused, as is one that is already
    // attached.
    if (!screen || screen->isAttached()) {
        log("GtkScreens: refused to make a screen that is already in the screen graph a window's root");
        return nullptr;
    }
    auto* window = GTK_WINDOW(gtk_window_new());
    if (graph_->application) gtk_window_set_application(window, graph_->application);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_title(window, screen->title().c_str());
    auto entry = std::make_shared<GtkScreenWindow>(graph_, window);
    graph_->windowsByGtk[window] = entry;
    // The screen's view is loaded before its widget becomes the window's child.
    screen->ensureLoaded();
    entry->setRoot(screen);
    gtk_window_set_child(window, screen->gtkView().widget());
    // The frame starts at the requested size, 800x600 by default; once GTK allocates the window,
    // GtkView::allocate keeps the frame in step.
    screen->gtkView().setFrame({{0, 0}, {static_cast<double>(width), static_cast<double>(height)}});
    gtk_window_present(window);
    graph_->settle(false, {});
    return entry;
}

std::shared_ptr<platform::Window> GtkScreens::openWindow(std::shared_ptr<platform::Screen> root) {
    auto screen = std::dynamic_pointer_cast<GtkScreen>(root);
    // Unlike makeWindow, this also refuses a screen made by another GtkScreens, whose graph
    // differs.
    if (!screen || screen->isAttached() || screen->graph() != graph_) {
        log("GtkScreens: refused to open a window of its own for a screen that is already in the screen graph or of "
            "another family");
        return nullptr;
    }
    return graph_->openOwnWindow(screen);
}

namespace {

/// How long a background task may hold a running application at most: a
/// backend that never answers does not keep an app without windows for ever.
constexpr guint kHoldBoundSeconds = 10;

/// One hold of the application, released once: when its task ends or at the
/// bound, whichever comes first. Main thread.
struct Hold {
    // Takes its own reference so the application outlives the hold, plus one hold count that
    // release gives back.
    explicit Hold(GApplication* app) : application(G_APPLICATION(g_object_ref(app))) {
        g_application_hold(application);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { g_object_unref(application); }

    void release() {
        // Both the bound's timer and the task's end call release; whichever runs second returns
        // here, so the application is released once.
        if (std::exchange(released, true)) return;
        // When the task ends first, the pending timer is removed, and its destroy notify then
        // drops that source's copy of the hold.
        if (const guint source = std::exchange(bound, 0)) g_source_remove(source);
        g_application_release(application);
    }

    GApplication* const application;
    /// The bound's timer, while it waits.
    guint bound = 0;
    bool released = false;
};

/// Hands `hold` to a GLib source as its data; the source's end lets go of it.
gpointer sourceData(const std::shared_ptr<Hold>& hold) { return new std::shared_ptr<Hold>(hold); }
// Each source owns a heap copy of the shared pointer, so the Hold lives until every source that
// carries it has been removed and its destroy notify has run.
void dropSourceData(gpointer data) { delete static_cast<std::shared_ptr<Hold>*>(data); }
Hold& holdOf(gpointer data) { return **static_cast<std::shared_ptr<Hold>*>(data); }

}  // namespace

std::shared_ptr<void> GtkScreens::beginBackgroundTask() {
    // The token counts itself in the graph's openTasks for as long as it lives, and its end
    // schedules the hold's release.
    struct Task {
        Task(std::shared_ptr<std::atomic<int>> count, std::shared_ptr<Hold> appHold)
            : open(std::move(count)), hold(std::move(appHold)) {
            ++*open;
        }
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        // Example: a task dropped after 3 s queues an idle release that removes the 10 s timer and
        // releases the application; a task dropped after 12 s finds the hold already released by
        // the timer.
        ~Task() {
            --*open;
            // Released on any thread; GLib wants the application on the main one.
            if (hold)
                g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) {
                    holdOf(data).release();
                    return G_SOURCE_REMOVE;
                }, sourceData(hold), dropSourceData);
        }
        std::shared_ptr<std::atomic<int>> open;
        std::shared_ptr<Hold> hold;
    };
    std::shared_ptr<Hold> hold;
    // Without a GtkApplication there is nothing to hold, and the task only counts itself.
    if (graph_->application) {
        hold = std::make_shared<Hold>(G_APPLICATION(graph_->application));
        // The timer carries its own copy of the hold and releases it after kHoldBoundSeconds if
        // the task has not ended by then.
        hold->bound = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kHoldBoundSeconds, +[](gpointer data) {
            Hold& h = holdOf(data);
            h.bound = 0;  // GLib removes it as this returns
            h.release();
            return G_SOURCE_REMOVE;
        }, sourceData(hold), dropSourceData);
    }
    return std::make_shared<Task>(graph_->openTasks, std::move(hold));
}

std::shared_ptr<platform::AlertController> GtkScreens::visibleAlert() const { return graph_->visibleAlert(); }

void GtkScreens::openPrivacySettings(platform::PrivacySetting setting, const std::shared_ptr<platform::UrlOpener>&) {
    const bool camera = setting == platform::PrivacySetting::camera;
    const std::string what = camera ? "camera" : "location";
    GDesktopAppInfo* panel =
        g_desktop_app_info_new(camera ? "gnome-camera-panel.desktop" : "gnome-location-panel.desktop");
    // GNOME's panels are for GNOME alone ("OnlyShowIn"): another desktop keeps
    // its settings elsewhere, and GNOME's would change nothing there.
    if (!panel || !g_desktop_app_info_get_show_in(panel, nullptr)) {
        // With a null desktop name, g_desktop_app_info_get_show_in checks the desktop named in
        // XDG_CURRENT_DESKTOP; a missing entry or a desktop the entry is not made for ends here.
        log("GtkScreens: this desktop has no settings panel for the " + what);
        if (panel) g_object_unref(panel);
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    // The launch context of the default display is optional; without a display, the launch goes on
    // with none.
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(panel), nullptr, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error)) {
        // The message falls back to fixed text when no GError was set.
        log("GtkScreens: the settings panel for the " + what + " did not start: " +
            (error ? error->message : "no reason given"));
        g_clear_error(&error);
    }
    if (context) g_object_unref(context);
    g_object_unref(panel);
}

}  // namespace tavrin::gtk
