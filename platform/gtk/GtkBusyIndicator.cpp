/*
 * Wraps a GtkSpinner as a busy indicator view. Its colour comes from a CSS provider attached to
 * that spinner alone, reloaded on each setColor. The view starts hidden and shows itself when
 * started.
 */
#include "platform/gtk/GtkBusyIndicator.hpp"

#include "platform/gtk/GtkWidgetSupport.hpp"

namespace tavrin::gtk {

GtkBusyIndicator::GtkBusyIndicator(Style style)
    : style_(style), spinner_(GTK_SPINNER(gtk_spinner_new())), css_(gtk_css_provider_new()) {
    // The large style gets a 37-point square frame; any other style gets 20.
    const double side = style == Style::large ? 37 : 20;
    setFrame({{0, 0}, {side, side}});
    setFillChild(GTK_WIDGET(spinner_));
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(spinner_)), GTK_STYLE_PROVIDER(css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    setColor(color_);
    setHidden(true);
}

void GtkBusyIndicator::startAnimating() {
    gtk_spinner_start(spinner_);
    setHidden(false);
}

void GtkBusyIndicator::stopAnimating() {
    gtk_spinner_stop(spinner_);
    if (hidesWhenStopped_) setHidden(true);
}

bool GtkBusyIndicator::isAnimating() const { return gtk_spinner_get_spinning(spinner_); }

void GtkBusyIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // Turning hiding on while stopped hides the view at once; turning it off never shows it.
    if (hides && !isAnimating()) setHidden(true);
}

void GtkBusyIndicator::setColor(platform::Color color) {
    color_ = color;
    gtk_css_provider_load_from_data(css_, ("spinner { color: " + cssColor(color) + "; }").c_str(), -1);
}

}  // namespace tavrin::gtk
