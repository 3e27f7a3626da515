#pragma once

#include <tavrin/Export.h>

#include "../shared/ScreenGraph.hpp"

#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

#include <memory>

namespace tavrin::gtk {

class GtkScreens;
class GtkScreenGraph;

/// One of the application's windows. Its root screen is the SDK's screen that
/// fills it (GtkScreens::makeWindow), or, for a window the host made, a plain
/// screen standing for the host's own content, which stays as it is.
class TAVRIN_API GtkScreenWindow final : public shared::GraphWindow {
public:
    GtkScreenWindow(std::weak_ptr<GtkScreenGraph> graph, GtkWindow* window);
    ~GtkScreenWindow() override;
    /// The active window is the key window.
    bool isKeyWindow() const override;
    platform::Rect bounds() const override;

    GtkWindow* window() const { return window_; }

private:
    friend class GtkScreens;
    friend class GtkScreenGraph;
    /// The weak reference's notify: GTK finalized the window. One function
    /// adds and removes the reference, as GLib finds it by function and data.
    static void windowFinalized(gpointer wrapper, GObject* window);
    GtkWindow* window_;
};

}  // namespace tavrin::gtk
