/*
 * Wraps one GtkWindow as a window of the shared screen graph. A GLib weak reference sets window_
 * to null when GTK finalizes the window, so the queries below then answer false or an empty rect.
 * Before that, the destroy signal reports the window to the graph through windowGoing.
 */
#include "platform/gtk/GtkScreenWindow.hpp"

#include "platform/gtk/GtkScreenGraph.hpp"

#include <algorithm>

namespace tavrin::gtk {

void GtkScreenWindow::windowFinalized(gpointer wrapper, GObject*) {
    static_cast<GtkScreenWindow*>(wrapper)->window_ = nullptr;
}

GtkScreenWindow::GtkScreenWindow(std::weak_ptr<GtkScreenGraph> graph, GtkWindow* window)
    : GraphWindow(std::move(graph)), window_(window) {
    g_object_weak_ref(G_OBJECT(window_), windowFinalized, this);
    // Destroyed (the user closed it, the host destroyed it): what shows over
    // it must not go with it unheard.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer wrapper) {
        auto* self = static_cast<GtkScreenWindow*>(wrapper);
        auto graph = std::static_pointer_cast<GtkScreenGraph>(self->graph());
        if (graph) graph->windowGoing(*self);
    }), this);
}

GtkScreenWindow::~GtkScreenWindow() {
    // Once the window is finalized, GLib has already dropped the weak reference and the signal
    // handlers, so there is nothing left to undo.
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_weak_unref(G_OBJECT(window_), windowFinalized, this);
}

bool GtkScreenWindow::isKeyWindow() const { return window_ && gtk_window_is_active(window_); }

platform::Rect GtkScreenWindow::bounds() const {
    if (!window_) return {};
    int w = gtk_widget_get_width(GTK_WIDGET(window_)), h = gtk_widget_get_height(GTK_WIDGET(window_));
    // Before its first allocation the widget reports 0, so the default size stands in, for example
    // 800x600 from makeWindow; std::max keeps a negative default at 0.
    if (w <= 0 || h <= 0) gtk_window_get_default_size(window_, &w, &h);
    return {{0, 0}, {static_cast<double>(std::max(w, 0)), static_cast<double>(std::max(h, 0))}};
}

}  // namespace tavrin::gtk
