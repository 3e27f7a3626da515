#pragma once

// What the GTK screen family's files share; the family's own code alone uses it.

#include "../shared/ScreenGraph.hpp"

#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace tavrin::gtk {

/// Marks the windows the family opens for presented screens, so the graph
/// leaves them out of the app's windows.
inline constexpr const char* kOwnWindowKey = "tavrin-screen-window";

std::string cssColor(platform::Color c);

/// Runs `action` on the screen at each click of `button` while the screen
/// lives. GTK keeps a button as long as its window or a view someone holds
/// shows it, which can be longer than the screen it acts on: a click after
/// the screen went does nothing.
void onClicked(GtkWidget* button, std::weak_ptr<shared::GraphScreen> screen,
               void (*action)(shared::GraphScreen&, GtkButton*));

void setCss(GtkWidget* widget, GtkCssProvider*& provider, const std::string& css);

}  // namespace tavrin::gtk
