/*
 * Builds a navigation stack's GTK view: a toolbar with a back button and a centred title, above a
 * GtkStack holding one page per child screen. addPage and removePage keep the stack in step with
 * the children. showTop then makes the last child visible, sets the title to that child's title
 * and shows the back button only when there is more than one child. Before buildView there is no
 * stack, so page changes are ignored until then, and buildView adds every existing child.
 */
#include "platform/gtk/GtkNavigationController.hpp"

#include "platform/gtk/GtkWidgetSupport.hpp"

namespace tavrin::gtk {

void GtkNavigationController::buildView(GtkView& view) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = gtk_center_box_new();
    gtk_widget_add_css_class(bar, "toolbar");
    back_ = GTK_BUTTON(gtk_button_new_from_icon_name("go-previous-symbolic"));
    gtk_widget_set_tooltip_text(GTK_WIDGET(back_), "Back");
    gtk_accessible_update_property(GTK_ACCESSIBLE(back_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Back", -1);
    onClicked(GTK_WIDGET(back_), weak_from_this(), [](shared::GraphScreen& stack, GtkButton*) {
        static_cast<GtkNavigationController&>(stack).popViewController(true);
    });
    titleLabel_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(titleLabel_), "title");
    gtk_center_box_set_start_widget(GTK_CENTER_BOX(bar), GTK_WIDGET(back_));
    gtk_center_box_set_center_widget(GTK_CENTER_BOX(bar), GTK_WIDGET(titleLabel_));
    stack_ = GTK_STACK(gtk_stack_new());
    gtk_widget_set_vexpand(GTK_WIDGET(stack_), TRUE);
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(stack_));
    view.setFillChild(box);
    for (const auto& child : children()) addPage(static_cast<GtkScreen&>(*child), false);
    showTop(false);
}

void GtkNavigationController::addPage(GtkScreen& screen, bool animated) {
    if (!stack_) return;  // built with the view
    screen.view();
    gtk_stack_add_child(stack_, screen.gtkView().widget());
    showTop(animated);
}

void GtkNavigationController::removePage(GtkScreen& screen, bool animated) {
    // Switching to the new top before removing the page keeps the stack from choosing its own next
    // page when its visible child is removed.
    showTop(animated);
    if (stack_) gtk_stack_remove(stack_, screen.gtkView().widget());
}

void GtkNavigationController::showTop(bool animated) {
    if (!stack_) return;
    auto top = children().empty() ? nullptr : std::static_pointer_cast<GtkScreen>(children().back());
    if (top) {
        gtk_stack_set_transition_type(stack_, animated ? GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT
                                                       : GTK_STACK_TRANSITION_TYPE_NONE);
        gtk_stack_set_visible_child(stack_, top->gtkView().widget());
    }
    // For example, with children A and B, B's page shows, the title is B's and the back button is
    // visible; with A alone, the button hides.
    gtk_label_set_text(titleLabel_, top ? top->title().c_str() : "");
    gtk_widget_set_visible(GTK_WIDGET(back_), children().size() > 1);
}

}  // namespace tavrin::gtk
