/*
 * Shows one modal PIN window per askPin call and answers the caller through the request that the
 * window's handlers carry. Each request lives on the heap from askPin until the window's destroy
 * handler deletes it. Every way out (Enter, Continue, Cancel, closing, the parent's destruction)
 * passes through finish, which answers at most once.
 */
#include "GtkSecurityKeyPinPrompt.hpp"

#include <utility>

namespace tavrin::gtk {
namespace {

/// One request's window; freed when GTK destroys the window.
struct PinRequest {
    std::function<void(std::optional<std::string>)> answer;
    GtkWindow* window = nullptr;
    GtkEditable* entry = nullptr;
    bool answered = false;

    /// Answers once and closes the window. Nothing of this request is touched
    /// after the window goes: its destroy handler frees the request.
    void finish(bool withPin) {
        // Cancel runs finish, and then gtk_window_destroy runs the destroy handler, which calls
        // finish again; this guard makes that second call do nothing.
        if (answered) return;
        answered = true;
        std::optional<std::string> pin;
        if (withPin && entry) pin = gtk_editable_get_text(entry);
        // The typed PIN is cleared from the entry once it has been read.
        if (entry) gtk_editable_set_text(entry, "");
        // The callback is moved out before the window goes, because destroying the window runs the
        // destroy handler, which deletes this request; only locals are used after that.
        auto reply = std::move(answer);
        if (GtkWindow* w = std::exchange(window, nullptr)) gtk_window_destroy(w);
        if (reply) reply(std::move(pin));
    }

    void submit() {
        // An empty PIN is no answer yet.
        if (entry && *gtk_editable_get_text(entry)) finish(true);
    }
};

/// The window the user is working in: the active one, else the last shown.
GtkWindow* parentWindow() {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWindow* chosen = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        // g_list_model_get_item returns a new reference; the toplevel list still holds the window,
        // so the pointer stays valid while this loop runs.
        g_object_unref(window);  // the list keeps it
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        // An active visible window wins at once; otherwise the last visible window in list order
        // is chosen.
        if (gtk_window_is_active(window)) return window;
        chosen = window;
    }
    return chosen;
}

GtkWidget* boldLabel(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(bold, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(label), bold);
    // The label keeps its own reference to the attributes.
    pango_attr_list_unref(bold);
    return label;
}

}  // namespace

void GtkSecurityKeyPinPrompt::askPin(std::optional<int> retries,
                                     std::function<void(std::optional<std::string>)> answer) {
    // Only the callback is set here; window and entry are filled in as they are built.
    auto* request = new PinRequest{std::move(answer)};
    GtkWindow* parent = parentWindow();
    request->window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(request->window, "Security key PIN");
    gtk_window_set_modal(request->window, TRUE);
    if (parent) {
        gtk_window_set_transient_for(request->window, parent);
        // When its parent is destroyed, this window is destroyed with it, and its destroy handler
        // answers with no PIN.
        gtk_window_set_destroy_with_parent(request->window, TRUE);
    }
    gtk_window_set_default_size(request->window, 360, -1);
    gtk_window_set_resizable(request->window, FALSE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    gtk_widget_set_margin_top(box, 20);
    gtk_widget_set_margin_bottom(box, 20);
    gtk_box_append(GTK_BOX(box), boldLabel("Enter your security key's PIN"));
    // For example, 1 retry gives the lock warning, 3 give "3 tries left.", and no count gives the
    // generic line.
    const std::string message = retries ? (*retries == 1 ? std::string("1 try left before the key locks.")
                                                         : std::to_string(*retries) + " tries left.")
                                        : std::string("The key asks for its PIN to continue.");
    GtkWidget* body = gtk_label_new(message.c_str());
    gtk_label_set_wrap(GTK_LABEL(body), TRUE);
    gtk_box_append(GTK_BOX(box), body);
    GtkWidget* entry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, "PIN", -1);
    request->entry = GTK_EDITABLE(entry);
    gtk_box_append(GTK_BOX(box), entry);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    gtk_widget_set_margin_top(row, 8);
    GtkWidget* cancel = gtk_button_new_with_label("Cancel");
    GtkWidget* proceed = gtk_button_new_with_label("Continue");
    gtk_widget_add_css_class(proceed, "suggested-action");
    gtk_box_append(GTK_BOX(row), cancel);
    gtk_box_append(GTK_BOX(row), proceed);
    gtk_box_append(GTK_BOX(box), row);
    gtk_window_set_child(request->window, box);

    // activate fires when Enter is pressed in the entry.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkPasswordEntry*, gpointer data) {
        static_cast<PinRequest*>(data)->submit();
    }), request);
    g_signal_connect(proceed, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        static_cast<PinRequest*>(data)->submit();
    }), request);
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        static_cast<PinRequest*>(data)->finish(false);
    }), request);
    // Closed by the window manager, or with its parent: no PIN.
    g_signal_connect(request->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* self = static_cast<PinRequest*>(data);
        // The widgets are already being destroyed, so finish must neither destroy the window again
        // nor read the entry; it answers with no PIN only if nothing has answered yet.
        self->window = nullptr;
        self->entry = nullptr;
        self->finish(false);
        delete self;
    }), request);
    gtk_window_present(request->window);
    gtk_widget_grab_focus(entry);
}

}  // namespace tavrin::gtk
