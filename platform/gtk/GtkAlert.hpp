/*
 * Declares the GTK form of an alert screen, which keeps its button row and the buttons it adds so
 * callers can reach them in action order.
 */
#pragma once

#include <tavrin/Export.h>

#include "../shared/ScreenGraph.hpp"
#include "GtkScreen.hpp"
#include "GtkView.hpp"

#include <gtk/gtk.h>

#include <cstddef>
#include <vector>

namespace tavrin::gtk {

class TAVRIN_API GtkAlert final : public shared::AlertScreen<GtkScreen> {
public:
    using AlertScreen::AlertScreen;

    /// The buttons, one per action, in order.
    std::vector<GtkButton*> buttons() const { return buttons_; }

protected:
    void buildView(GtkView& view) override;
    void presentationSize(GtkWindow* parent, int* width, int* height) const override;
    bool hasHeaderBar() const override { return false; }
    void didAddAction(std::size_t index) override;

private:
    void addButton(std::size_t index);

    // Null until buildView runs; didAddAction uses this to tell whether the view exists yet.
    GtkBox* buttonRow_ = nullptr;
    std::vector<GtkButton*> buttons_;
};

}  // namespace tavrin::gtk
