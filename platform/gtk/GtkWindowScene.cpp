/*
 * Derives the scene's activation from the graph's app windows and lists all of the graph's
 * windows; with the graph gone, the scene is unattached and has none.
 */
#include "platform/gtk/GtkWindowScene.hpp"

#include "platform/gtk/GtkScreenGraph.hpp"

namespace tavrin::gtk {

platform::Scene::ActivationState GtkWindowScene::activationState() const {
    auto graph = graph_.lock();
    if (!graph) return ActivationState::unattached;
    bool anyVisible = false;
    for (GtkWindow* w : graph->appWindows()) {
        // An active window decides at once; otherwise any visible window gives foregroundInactive,
        // and none gives background.
        if (gtk_window_is_active(w)) return ActivationState::foregroundActive;
        anyVisible = anyVisible || gtk_widget_get_visible(GTK_WIDGET(w));
    }
    return anyVisible ? ActivationState::foregroundInactive : ActivationState::background;
}

std::vector<std::shared_ptr<platform::Window>> GtkWindowScene::windows() const {
    auto graph = graph_.lock();
    if (!graph) return {};
    auto all = graph->allWindows();
    return {all.begin(), all.end()};
}

}  // namespace tavrin::gtk
