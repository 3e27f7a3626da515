#pragma once

#include <tavrin/Export.h>

#include "../shared/ScreenGraph.hpp"
#include "GtkScreen.hpp"
#include "GtkView.hpp"

#include <gtk/gtk.h>

namespace tavrin::gtk {

class GtkScreenGraph;

class TAVRIN_API GtkNavigationController final : public shared::NavigationStack<GtkScreen> {
public:
    using NavigationStack::NavigationStack;

    /// The stack's back action (visible when there is a screen to go back to).
    GtkButton* backButton() const { return back_; }

protected:
    void buildView(GtkView& view) override;

private:
    friend class GtkScreenGraph;
    void addPage(GtkScreen& screen, bool animated);
    void removePage(GtkScreen& screen, bool animated);
    void showTop(bool animated);

    GtkStack* stack_ = nullptr;
    GtkButton* back_ = nullptr;
    GtkLabel* titleLabel_ = nullptr;
};

}  // namespace tavrin::gtk
