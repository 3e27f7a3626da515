#pragma once

// The GTK family's screen graph; the family's own code alone uses it.

#include "../shared/ScreenGraph.hpp"
#include "GtkNavigationController.hpp"
#include "GtkScreen.hpp"
#include "GtkScreenWindow.hpp"
#include "GtkWidgetSupport.hpp"
#include "GtkWindowScene.hpp"

#include <tavrin/platform/Queue.hpp>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tavrin::gtk {


/// The shared graph over the app's GTK windows: each presented screen in a
/// window's hierarchy gets a window of its own, stack changes move the stack's
/// pages.
class GtkScreenGraph final : public shared::ScreenGraph {
public:
    /// With `app`, its windows are the app's, and its "shutdown" ends what
    /// the SDK's screens still run (quitting()).
    GtkScreenGraph(std::shared_ptr<platform::Queue> mainQueue, GtkApplication* app);
    ~GtkScreenGraph() override;

    /// Held (a reference) while the graph lives.
    GtkApplication* const application;
    std::shared_ptr<GtkWindowScene> scene;
    std::map<GtkWindow*, std::shared_ptr<GtkScreenWindow>> windowsByGtk;
    /// Background tasks not released yet (GtkScreens::beginBackgroundTask).
    const std::shared_ptr<std::atomic<int>> openTasks = std::make_shared<std::atomic<int>>(0);

    /// Makes `screen` (in no graph position) the root of a window of its own,
    /// opened and shown; the window's wrapper.
    std::shared_ptr<GtkScreenWindow> openOwnWindow(const std::shared_ptr<GtkScreen>& screen);
    /// Closes the window of its own `screen` fills, with what it presents;
    /// the screen leaves the graph.
    void closeOwnWindow(GtkScreen& screen, bool animated, platform::ScreenCompletion completion);
    /// One of the app's windows is being destroyed: what its root presents
    /// shows on in the window it was presented in, now one of the app's own
    /// (an alert, a dialog of the window, goes with it).
    void windowGoing(GtkScreenWindow& window);
    /// Tells `bottoms`, what each presents and their children, topmost first,
    /// that their window is closing (ScreenDelegate::windowWillClose).
    void tellWindowWillClose(const std::vector<std::shared_ptr<shared::GraphScreen>>& bottoms);
    /// The application is quitting: every screen that shows hears its window
    /// close (topmost first), then the background tasks get a bounded time
    /// to end while the main context runs.
    void quitting();

    /// The app's windows, in the order GTK keeps them; the SDK's own
    /// presentation windows are not among them.
    std::vector<GtkWindow*> appWindows() const {
        std::vector<GtkWindow*> out;
        if (application) {
            for (GList* l = gtk_application_get_windows(application); l; l = l->next)
                out.push_back(GTK_WINDOW(l->data));
        } else {
            GListModel* all = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
                auto* window = GTK_WINDOW(g_list_model_get_item(all, i));
                out.push_back(window);
                g_object_unref(window);
            }
        }
        std::erase_if(out, [](GtkWindow* w) { return g_object_get_data(G_OBJECT(w), kOwnWindowKey) != nullptr; });
        return out;
    }

    std::vector<std::shared_ptr<GtkScreenWindow>> allWindows();

    std::vector<std::shared_ptr<shared::GraphWindow>> windows() override {
        auto all = allWindows();
        return {all.begin(), all.end()};
    }

    /// The display's first monitor, as the main screen.
    static platform::Rect screenBounds() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return {};
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) == 0) return {};
        auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        g_object_unref(monitor);
        return {{static_cast<double>(geometry.x), static_cast<double>(geometry.y)},
                {static_cast<double>(geometry.width), static_cast<double>(geometry.height)}};
    }

protected:
    // Every screen of this graph is one of ours.
    void didPresent(shared::GraphScreen& screen, shared::GraphScreen& presenter, bool) override {
        static_cast<GtkScreen&>(screen).sizeForPresentation(static_cast<GtkScreen&>(presenter));
    }
    void didPush(shared::GraphScreen& stack, shared::GraphScreen& screen, bool animated) override {
        static_cast<GtkNavigationController&>(stack).addPage(static_cast<GtkScreen&>(screen), animated);
    }
    void didPop(shared::GraphScreen& stack, shared::GraphScreen& screen, bool animated) override {
        static_cast<GtkNavigationController&>(stack).removePage(static_cast<GtkScreen&>(screen), animated);
    }

    /// Opens the window of each presented screen in a window's hierarchy,
    /// bottom first (a window is transient for the one below), closes the
    /// others, and points each window's exit control at the showing screen
    /// that asks for one.
    void didSettle(const std::vector<std::shared_ptr<shared::GraphScreen>>& all) override {
        std::vector<std::shared_ptr<GtkScreen>> screens;
        for (const auto& s : all) screens.push_back(std::static_pointer_cast<GtkScreen>(s));
        // Topmost first: GTK lets a window go only after those transient for it.
        std::vector<std::pair<int, std::shared_ptr<GtkScreen>>> closing;
        for (const auto& s : screens) {
            // A window of its own closes only with closeOwnWindow().
            if (!s->window_ || s->ownsWindow_ || (s->presenter() && s->isInWindowHierarchy())) continue;
            int depth = 0;
            for (auto at = s->presenter(); at; at = at->presenter()) ++depth;
            closing.emplace_back(depth, s);
        }
        std::stable_sort(closing.begin(), closing.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [depth, s] : closing) s->closeWindow();
        for (const auto& window : allWindows()) {
            if (!window->root()) continue;
            for (auto s = window->root()->presentedDirectly(); s; s = s->presentedDirectly()) {
                auto& screen = static_cast<GtkScreen&>(*s);
                if (!screen.window_) screen.openWindow();
            }
        }
        for (const auto& s : screens) s->refreshChrome();
    }
};

}  // namespace tavrin::gtk
