/*
 * Helpers the GTK screen family shares: turning a color into CSS text, tying a button's clicks to
 * a screen it holds only weakly, and loading CSS into a widget's provider, which is made on first
 * use.
 */
#include "platform/gtk/GtkWidgetSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrin::gtk {

std::string cssColor(platform::Color c) {
    // Each channel is clamped to 0–1, scaled to 255 and rounded: 0.5 gives 127.5, which rounds to
    // 128.
    const auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", channel(c.red), channel(c.green), channel(c.blue),
                  std::clamp(c.alpha, 0.0, 1.0));
    return text;
}

void onClicked(GtkWidget* button, std::weak_ptr<shared::GraphScreen> screen,
               void (*action)(shared::GraphScreen&, GtkButton*)) {
    struct Target {
        std::weak_ptr<shared::GraphScreen> screen;
        void (*action)(shared::GraphScreen&, GtkButton*);
    };
    // The heap Target is deleted by the destroy notify once the handler is disconnected.
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
            auto* target = static_cast<Target*>(data);
            // Once the screen is gone, lock() yields null and the click does nothing.
            if (auto screen = target->screen.lock()) target->action(*screen, clicked);
        }),
        new Target{std::move(screen), action}, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags{});
}

void setCss(GtkWidget* widget, GtkCssProvider*& provider, const std::string& css) {
    // The provider is added to the style context only once; later calls reload the same provider.
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, css.c_str(), -1);
}

}  // namespace tavrin::gtk
