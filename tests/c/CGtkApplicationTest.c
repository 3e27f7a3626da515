/* A GtkApplication host written in C, on the GTK platform from tavrin.h,
 * under Xvfb on a private session bus: the platform made before GTK is up is
 * refused; made in "startup" for the application, a session shows over the
 * host's window; the user closes the host's window mid-session, and the
 * application runs on, the session showing in its window, until the user
 * closed the session and the host heard it. */

#include <tavrin/tavrin.h>

#include "CCheck.h"
#include "CGtkTestSupport.h"

#include <gtk/gtk.h>

#include <stdio.h>
#include <string.h>


typedef struct host {
    GtkApplication* application;
    tavrin_app* app;
    GtkWindow* window;
    /* What the host heard, in order, one per line, and the application's end. */
    GString* heard;
    int lines_about_startup;
    int step;
    int ticks;
} host;

static void keep_line(void* user_data, const char* line) {
    host* h = user_data;
    printf("%s\n", line);
    if (strstr(line, "tavrin_gtk_install_platform_with_application() was called before GTK was initialised: call "
                     "it after gtk_init(), or, in a GtkApplication, from its \"startup\" or \"activate\" handler"))
        h->lines_about_startup++;
}

static void on_error(void* user_data, const char* error) {
    g_string_append_printf(((host*)user_data)->heard, "error %s\n", error);
}

static void on_closed(void* user_data, const char* reason) {
    g_string_append_printf(((host*)user_data)->heard, "closed %s\n", reason);
}

/* The application's window titled `title`, or NULL. */
static GtkWindow* app_window(host* h, const char* title) {
    GList* l;
    for (l = gtk_application_get_windows(h->application); l; l = l->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
        if (t && strcmp(t, title) == 0) return GTK_WINDOW(l->data);
    }
    return NULL;
}

/* The first button under `widget` labelled `label`, or with the tooltip
 * `tooltip` (an icon button); NULL when there is none. */
static GtkWidget* find_button(GtkWidget* widget, const char* label, const char* tooltip) {
    GtkWidget* child;
    if (!widget) return NULL;
    if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
        const char* l = gtk_button_get_label(GTK_BUTTON(widget));
        const char* t = gtk_widget_get_tooltip_text(widget);
        if ((label && l && strcmp(l, label) == 0) || (tooltip && t && strcmp(t, tooltip) == 0)) return widget;
    }
    for (child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        GtkWidget* found = find_button(child, label, tooltip);
        if (found) return found;
    }
    return NULL;
}

static int mapped(GtkWindow* window) { return window && gtk_widget_get_mapped(GTK_WIDGET(window)); }

/* The test's steps, one at each tick of the application's loop that finds
 * the last one done; 20 s for all of them. */
static gboolean tick(gpointer data) {
    host* h = data;
    GtkWindow* session = app_window(h, "Verification");
    if (++h->ticks > 2000) {
        fprintf(stderr, "gave up at step %d\n", h->step);
        ++failures;
        g_application_quit(G_APPLICATION(h->application));
        return G_SOURCE_REMOVE;
    }
    switch (h->step) {
    case 0: /* The session shows over the host's window. */
        if (!mapped(session)) return G_SOURCE_CONTINUE;
        CHECK(gtk_window_get_transient_for(session) == h->window);
        /* The user closes the host's window (the window manager's close). */
        gtk_window_close(h->window);
        h->window = NULL;
        h->ticks = 0;
        h->step = 1;
        return G_SOURCE_CONTINUE;
    case 1: /* 300 ms later, the application still runs, the session in its window. */
        if (h->ticks < 30) return G_SOURCE_CONTINUE;
        CHECK(mapped(session));
        CHECK(session && gtk_window_get_transient_for(session) == NULL);
        CHECK(h->heard->len == 0);
        /* The user closes the session: its exit control, then "OK". */
        {
            GtkWidget* exit = session ? find_button(gtk_window_get_titlebar(session), NULL, "Close") : NULL;
            CHECK(exit != NULL);
            if (exit) g_signal_emit_by_name(exit, "clicked");
        }
        h->step = 2;
        return G_SOURCE_CONTINUE;
    case 2: {
        GtkWindow* question = app_window(h, "Cancel Transaction");
        GtkWidget* ok = mapped(question) ? find_button(GTK_WIDGET(question), "OK", NULL) : NULL;
        if (!ok) return G_SOURCE_CONTINUE;
        g_signal_emit_by_name(ok, "clicked");
        h->step = 3;
        return G_SOURCE_REMOVE;
    }
    }
    return G_SOURCE_REMOVE;
}

static void on_startup(GApplication* application, gpointer data) {
    (void)data;
    CHECK(tavrin_gtk_install_platform_with_application("com.example.capphost", "1.0", NULL) ==
          TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_gtk_install_platform_with_application("com.example.capphost", "1.0", GTK_APPLICATION(application)) ==
          TAVRIN_OK);
}

static void on_activate(GApplication* application, gpointer data) {
    host* h = data;
    tavrin_callbacks callbacks;
    (void)application;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user_data = h;
    callbacks.error = on_error;
    callbacks.closed = on_closed;

    h->window = GTK_WINDOW(gtk_application_window_new(h->application));
    gtk_window_set_title(h->window, "C host");
    gtk_window_set_default_size(h->window, 640, 480);
    gtk_window_present(h->window);

    h->app = tavrin_app_create();
    CHECK(h->app != NULL);
    CHECK(tavrin_on_push_payload(h->app, test_backend_payload(), &callbacks, NULL) == TAVRIN_OK);
    g_timeout_add(10, tick, h);
}

int main(void) {
    host h;
    memset(&h, 0, sizeof h);
    h.heard = g_string_new(NULL);
    tavrin_set_log_sink(keep_line, &h);
    h.application = gtk_application_new("com.example.capphost", G_APPLICATION_DEFAULT_FLAGS);

    /* In main() before g_application_run, GTK is not up yet: refused. */
    CHECK(tavrin_gtk_install_platform_with_application("com.example.capphost", "1.0", h.application) ==
          TAVRIN_FAILED);
    CHECK(h.lines_about_startup == 1);
    CHECK(tavrin_app_create() == NULL);

    g_signal_connect(h.application, "startup", G_CALLBACK(on_startup), &h);
    g_signal_connect(h.application, "activate", G_CALLBACK(on_activate), &h);
    g_application_run(G_APPLICATION(h.application), 0, NULL);
    g_string_append(h.heard, "app ended\n");

    if (strcmp(h.heard->str, "closed ByUser\napp ended\n") != 0) {
        fprintf(stderr, "heard, in order:\n%s", h.heard->str);
        ++failures;
    }
    CHECK(test_backend_user_closed_reports() == 1);

    tavrin_app_release(h.app);
    g_object_unref(h.application);
    test_backend_stop();
    tavrin_set_log_sink(NULL, NULL);
    g_string_free(h.heard, TRUE);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
