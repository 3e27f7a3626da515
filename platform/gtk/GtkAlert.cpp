/*
 * Builds the GTK widgets of an alert screen: a centred bold heading from the title, a wrapping
 * message, and a row of equal-width buttons, one per action. Buttons for the actions already
 * present are added when the view is built. Actions added later get a button through didAddAction,
 * but only once the row exists, so no action gets two buttons. Each button carries its action's
 * index as object data, and its click reads that index back and passes it to choose.
 */
#include "platform/gtk/GtkAlert.hpp"

#include "platform/gtk/GtkWidgetSupport.hpp"

namespace tavrin::gtk {

void GtkAlert::buildView(GtkView& view) {
    view.setFrame({});  // measured by its content alone
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_bottom(box, 20);
    GtkWidget* heading = gtk_label_new(title().c_str());
    gtk_widget_add_css_class(heading, "heading");
    // The attribute list is released right after it is set, since the label takes its own
    // reference to it.
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(bold, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading), bold);
    pango_attr_list_unref(bold);
    gtk_label_set_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_justify(GTK_LABEL(heading), GTK_JUSTIFY_CENTER);
    GtkWidget* body = gtk_label_new(message().c_str());
    gtk_label_set_wrap(GTK_LABEL(body), TRUE);
    // Caps the message's natural width at about 40 characters, so wrapping gives a narrow block
    // rather than one long line.
    gtk_label_set_max_width_chars(GTK_LABEL(body), 40);
    gtk_label_set_justify(GTK_LABEL(body), GTK_JUSTIFY_CENTER);
    gtk_widget_set_vexpand(body, TRUE);
    buttonRow_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8));
    gtk_box_set_homogeneous(buttonRow_, TRUE);
    gtk_widget_set_margin_top(GTK_WIDGET(buttonRow_), 8);
    gtk_box_append(GTK_BOX(box), heading);
    gtk_box_append(GTK_BOX(box), body);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(buttonRow_));
    view.setFillChild(box);
    for (std::size_t i = 0; i < actions().size(); ++i) addButton(i);
}

void GtkAlert::didAddAction(std::size_t index) {
    // Before buildView there is no row; buildView then adds a button for every action, this one
    // included.
    if (buttonRow_) addButton(index);
}

void GtkAlert::addButton(std::size_t index) {
    const auto& action = actions()[index];
    GtkWidget* button = gtk_button_new_with_label(action.title.c_str());
    gtk_widget_set_hexpand(button, TRUE);
    if (action.style == ActionStyle::destructive) gtk_widget_add_css_class(button, "destructive-action");
    if (action.style == ActionStyle::defaultStyle) gtk_widget_add_css_class(button, "suggested-action");
    // Storing the index on the widget lets one captureless callback serve every button: the third
    // action's button stores 2, and a click on it calls choose(2).
    g_object_set_data(G_OBJECT(button), "tavrin-action", GSIZE_TO_POINTER(index));
    onClicked(button, weak_from_this(), [](shared::GraphScreen& alert, GtkButton* clicked) {
        static_cast<GtkAlert&>(alert).choose(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(clicked), "tavrin-action")));
    });
    gtk_box_append(buttonRow_, button);
    buttons_.push_back(GTK_BUTTON(button));
}

// The width is always 360 and the parent window is not consulted.
void GtkAlert::presentationSize(GtkWindow*, int* width, int* height) const {
    *width = 360;
    *height = -1;  // as tall as its content
}

}  // namespace tavrin::gtk
