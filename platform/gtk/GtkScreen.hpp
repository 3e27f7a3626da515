#pragma once

#include <tavrin/Export.h>

#include "../shared/ScreenGraph.hpp"
#include "GtkView.hpp"

#include <tavrin/platform/Screens.hpp>

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace tavrin::gtk {

class GtkScreens;
class GtkScreenGraph;
class GtkNavigationController;

/// A screen of the GTK graph: the shared graph's screen, shown in a window of
/// its own while it is presented.
class TAVRIN_API GtkScreen : public shared::GraphScreen {
public:
    using GraphScreen::GraphScreen;
    ~GtkScreen() override;

    void setTitle(std::string title) override;
    void setShowsExitControl(bool shows) override;
    /// As the graph's, but a screen that fills a window of its own
    /// (GtkScreens::openWindow) closes that window with what it presents.
    void dismiss(bool animated, platform::ScreenCompletion completion) override;

    /// The window this screen shows in as a presented screen, or as the root
    /// of a window of its own (owned by the screen while it shows), or nothing.
    GtkWindow* presentationWindow() const { return window_; }
    /// Whether it fills a window of its own: one GtkScreens::openWindow opened
    /// for it, or the window it was presented in, kept when the window below
    /// it went.
    bool ownsWindow() const { return ownsWindow_; }
    /// The exit control of the window it shows in, while it is the one that
    /// control stands for; nothing otherwise.
    GtkButton* exitControl() const;

protected:
    std::shared_ptr<platform::View> makeView() override;
    /// Makes the view's content (once, before viewDidLoad).
    virtual void buildView(GtkView& view) { (void)view; }
    /// The window size this screen asks for when presented over `parent`.
    virtual void presentationSize(GtkWindow* parent, int* width, int* height) const;
    /// Whether its presentation window has a header bar (title, exit control).
    virtual bool hasHeaderBar() const { return true; }
    /// The root view as a widget view.
    GtkView& gtkView() { return dynamic_cast<GtkView&>(*ensureView()); }

private:
    friend class GtkScreens;
    friend class GtkScreenGraph;
    friend class GtkNavigationController;

    /// The toplevel window this screen's content is in, or nothing.
    GtkWindow* toplevel() const;
    /// Sizes the view for its presentation over `presenter`.
    void sizeForPresentation(GtkScreen& presenter);
    /// Opens its window: transient and modal over its presenter's, or, for a
    /// window of its own (ownsWindow_), a plain window of the app.
    void openWindow();
    void closeWindow();
    /// Points the window's title and exit control at what shows in it.
    void refreshChrome();
    /// Someone else destroyed its window: the screens that showed in it and
    /// above it hear it, then it leaves the graph with what it presents.
    void windowDestroyed();

    GtkWindow* window_ = nullptr;
    bool ownsWindow_ = false;
    GtkWidget* exitButton_ = nullptr;
    std::weak_ptr<GtkScreen> exitTarget_;
};

}  // namespace tavrin::gtk
