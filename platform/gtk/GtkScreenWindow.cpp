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
}

GtkScreenWindow::~GtkScreenWindow() {
    if (window_) g_object_weak_unref(G_OBJECT(window_), windowFinalized, this);
}

bool GtkScreenWindow::isKeyWindow() const { return window_ && gtk_window_is_active(window_); }

platform::Rect GtkScreenWindow::bounds() const {
    if (!window_) return {};
    int w = gtk_widget_get_width(GTK_WIDGET(window_)), h = gtk_widget_get_height(GTK_WIDGET(window_));
    if (w <= 0 || h <= 0) gtk_window_get_default_size(window_, &w, &h);
    return {{0, 0}, {static_cast<double>(std::max(w, 0)), static_cast<double>(std::max(h, 0))}};
}

}  // namespace tavrin::gtk
