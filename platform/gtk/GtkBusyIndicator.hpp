/*
 * Declares the GTK busy indicator, a view that is also the platform busy indicator. The style is
 * fixed at construction, colour and hide-when-stopped are stored here, and the spinning state is
 * read from the spinner itself.
 */
#pragma once

#include <tavrin/Export.h>

#include "GtkView.hpp"

#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

namespace tavrin::gtk {

class TAVRIN_API GtkBusyIndicator final : public GtkView, public platform::BusyIndicator {
public:
    explicit GtkBusyIndicator(Style style);
    Style style() const override { return style_; }
    void startAnimating() override;
    void stopAnimating() override;
    bool isAnimating() const override;
    bool hidesWhenStopped() const override { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides) override;
    platform::Color color() const override { return color_; }
    void setColor(platform::Color color) override;

    GtkSpinner* spinner() const { return spinner_; }

private:
    Style style_;
    GtkSpinner* spinner_;
    GtkCssProvider* css_;
    // True by default, so a new indicator stays hidden until it is started.
    bool hidesWhenStopped_ = true;
    platform::Color color_ = platform::Color::black();
};

}  // namespace tavrin::gtk
