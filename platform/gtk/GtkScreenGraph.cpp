#include "platform/gtk/GtkScreenGraph.hpp"

#include <tavrin/Log.hpp>

#include <chrono>
#include <functional>

namespace tavrin::gtk {

namespace {

/// How long a quitting app waits for the SDK's background tasks (a status
/// report still on its way) while its main context runs.
constexpr auto kQuitBound = std::chrono::seconds(5);

}  // namespace

GtkScreenGraph::GtkScreenGraph(std::shared_ptr<platform::Queue> mainQueue, GtkApplication* app)
    : ScreenGraph(std::move(mainQueue), "GtkScreens"),
      application(app ? GTK_APPLICATION(g_object_ref(app)) : nullptr) {
    // "shutdown" runs once the application's main loop has stopped, before
    // its own windows and GTK go: the last moment a session can still end
    // with its outcome heard.
    if (application)
        g_signal_connect(application, "shutdown",
                         G_CALLBACK(+[](GApplication*, gpointer graph) { static_cast<GtkScreenGraph*>(graph)->quitting(); }),
                         this);
}

GtkScreenGraph::~GtkScreenGraph() {
    if (!application) return;
    g_signal_handlers_disconnect_by_data(application, this);
    g_object_unref(application);
}

std::vector<std::shared_ptr<GtkScreenWindow>> GtkScreenGraph::allWindows() {
    std::erase_if(windowsByGtk, [](const auto& entry) { return entry.second->window_ == nullptr; });
    std::vector<std::shared_ptr<GtkScreenWindow>> out;
    for (GtkWindow* w : appWindows()) {
        auto& entry = windowsByGtk[w];
        if (!entry) entry = std::make_shared<GtkScreenWindow>(std::static_pointer_cast<GtkScreenGraph>(shared_from_this()), w);
        if (!entry->root()) {
            // A window the host made: a plain screen stands for its content,
            // which stays as it is, so the SDK can present over it.
            auto root = adopt(std::make_shared<GtkScreen>(weak_from_this(), nullptr));
            const char* title = gtk_window_get_title(w);
            root->setTitle(title ? title : "window");
            entry->setRoot(root);
        }
        out.push_back(entry);
    }
    return out;
}

std::shared_ptr<GtkScreenWindow> GtkScreenGraph::openOwnWindow(const std::shared_ptr<GtkScreen>& screen) {
    screen->ownsWindow_ = true;
    screen->openWindow();
    auto entry = std::make_shared<GtkScreenWindow>(std::static_pointer_cast<GtkScreenGraph>(shared_from_this()),
                                                   screen->window_);
    windowsByGtk[screen->window_] = entry;
    entry->setRoot(screen);
    settle(false, {});
    return entry;
}

void GtkScreenGraph::closeOwnWindow(GtkScreen& screen, bool animated, platform::ScreenCompletion completion) {
    auto keep = screen.shared_from_this();
    // What it presents goes first (topmost first), then its window.
    if (screen.presentedDirectly()) screen.GraphScreen::dismiss(animated, {});
    for (auto it = windowsByGtk.begin(); it != windowsByGtk.end(); ++it) {
        if (it->second->root().get() != &screen) continue;
        it->second->setRoot(nullptr);
        windowsByGtk.erase(it);
        break;
    }
    screen.ownsWindow_ = false;
    screen.closeWindow();
    settle(animated, std::move(completion));
}

void GtkScreenGraph::windowGoing(GtkScreenWindow& window) {
    auto root = std::static_pointer_cast<GtkScreen>(window.root());
    if (!root || root->ownsWindow_) return;  // a window of its own: its screen hears it (GtkScreen::windowDestroyed)
    auto top = std::static_pointer_cast<GtkScreen>(root->presentedDirectly());
    if (!top) return;
    if (!top->window_ || std::dynamic_pointer_cast<platform::AlertController>(top)) {
        // A dialog of the window that goes, or a screen that never got its
        // window: they go with it.
        root->GraphScreen::dismiss(false, {});
        return;
    }
    // The user took the window below away, not what shows over it: a session
    // shows on, in its window, now one of the app's own, so the app does not
    // end under it.
    takePresented(*root);
    top->ownsWindow_ = true;
    g_object_set_data(G_OBJECT(top->window_), kOwnWindowKey, nullptr);
    gtk_window_set_transient_for(top->window_, nullptr);
    gtk_window_set_modal(top->window_, FALSE);
    auto entry = std::make_shared<GtkScreenWindow>(std::static_pointer_cast<GtkScreenGraph>(shared_from_this()),
                                                   top->window_);
    windowsByGtk[top->window_] = entry;
    entry->setRoot(top);
    settle(false, {});
}

void GtkScreenGraph::tellWindowWillClose(const std::vector<std::shared_ptr<shared::GraphScreen>>& bottoms) {
    // Held while the delegates change the graph.
    std::vector<std::shared_ptr<shared::GraphScreen>> showing;
    std::function<void(const std::shared_ptr<shared::GraphScreen>&)> add = [&](const auto& s) {
        showing.push_back(s);
        for (const auto& child : s->children()) add(child);
    };
    for (const auto& bottom : bottoms)
        for (auto s = bottom; s; s = s->presentedDirectly()) add(s);
    std::reverse(showing.begin(), showing.end());
    for (const auto& s : showing)
        if (s->delegate()) s->delegate()->windowWillClose();
}

void GtkScreenGraph::quitting() {
    auto keep = shared_from_this();
    std::vector<std::shared_ptr<shared::GraphScreen>> roots;
    for (const auto& window : allWindows())
        if (window->root()) roots.push_back(window->root());
    tellWindowWillClose(roots);

    // The loop has stopped: run the context here until the tasks are done.
    const auto deadline = std::chrono::steady_clock::now() + kQuitBound;
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (*openTasks > 0 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    if (*openTasks > 0)
        log("the app quit with " + std::to_string(openTasks->load()) +
            " background task(s) of the SDK unfinished (a status report may not have reached the backend)");
}

}  // namespace tavrin::gtk
