/*
 * A GTK host written in C alone, on the installed SDK: the platform and the
 * stand-ins from tavrin.h, a plain GTK window, the console through a C sink,
 * one session from the payload on its command line. It speaks the verifier
 * runner's contract (./run demo --host), so the packaging tests compile it
 * with `cc` and pkg-config only and run a whole session through it.
 *
 *   c_gtk_host --payload <json> [--key <base64>] [--push-token <text>]
 *              [--rp-id <domain>]... [--trusted-origin <origin>]... [--timeout-s <n>]
 *
 * --rp-id and --trusted-origin are the app's trust settings
 * (tavrin_app_create_with_trust): the verifier's passkey relying party, as an
 * app associated with its domain declares it, and origins served besides the
 * flow's own.
 */
#include <tavrin/tavrin.h>

#include <gtk/gtk.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct host {
    GMainLoop* loop;
    const char* push_token;
    int ending;
    int exit_code;
} host;

/* One JSON string, escaped. */
static void append_json_string(GString* out, const char* text) {
    const unsigned char* c;
    g_string_append_c(out, '"');
    for (c = (const unsigned char*)text; *c; ++c) {
        if (*c == '"' || *c == '\\') {
            g_string_append_c(out, '\\');
            g_string_append_c(out, (char)*c);
        } else if (*c < 0x20) {
            g_string_append_printf(out, "\\u%04x", *c);
        } else {
            g_string_append_c(out, (char)*c);
        }
    }
    g_string_append_c(out, '"');
}

/* The console and the callback lines share stdout: one whole line per write. */
static void print_line(void* user_data, const char* line) {
    (void)user_data;
    fprintf(stdout, "%s\n", line);
    fflush(stdout);
}

static void print_callback(const char* name, const char* key1, const char* value1, const char* key2,
                           const char* value2) {
    GString* line = g_string_new("{\"callback\":");
    append_json_string(line, name);
    g_string_append_c(line, ',');
    append_json_string(line, key1);
    g_string_append_c(line, ':');
    append_json_string(line, value1);
    if (key2) {
        g_string_append_c(line, ',');
        append_json_string(line, key2);
        g_string_append_c(line, ':');
        append_json_string(line, value2);
    }
    g_string_append_c(line, '}');
    print_line(NULL, line->str);
    g_string_free(line, TRUE);
}

static gboolean quit(gpointer data) {
    g_main_loop_quit(((host*)data)->loop);
    return G_SOURCE_REMOVE;
}

/* The session's last status report is still on its way when it closes. */
static void end_soon(host* h) {
    if (h->ending) return;
    h->ending = 1;
    g_timeout_add(1500, quit, h);
}

static const char* on_push_token(void* user_data) { return ((host*)user_data)->push_token; }

static void on_result(void* user_data, const char* req_id, const char* auth_req_id) {
    (void)user_data;
    print_callback("onResultWithReqId", "reqId", req_id, "authReqId", auth_req_id);
}

static void on_error(void* user_data, const char* error) {
    print_callback("onErrorWithError", "error", error, NULL, NULL);
    end_soon((host*)user_data);
}

static void on_closed(void* user_data, const char* reason) {
    print_callback("onClosedWithReason", "reason", reason, NULL, NULL);
    end_soon((host*)user_data);
}

static gboolean give_up(gpointer data) {
    host* h = data;
    fprintf(stderr, "c_gtk_host: the session did not end in time\n");
    h->exit_code = 3;
    g_main_loop_quit(h->loop);
    return G_SOURCE_REMOVE;
}

/* The facade with the trust settings of the command line (each --rp-id and
 * --trusted-origin; the command line is checked already). */
static tavrin_app* create_app(int argc, char** argv) {
    const char** origins = calloc((size_t)argc, sizeof *origins);
    const char** rp_ids = calloc((size_t)argc, sizeof *rp_ids);
    tavrin_trust_settings trust = {NULL, 0, NULL, 0};
    tavrin_app* app = NULL;
    int i;
    if (origins && rp_ids) {
        for (i = 1; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--rp-id") == 0) rp_ids[trust.relying_party_id_count++] = argv[i + 1];
            else if (strcmp(argv[i], "--trusted-origin") == 0) origins[trust.trusted_origin_count++] = argv[i + 1];
        }
        trust.trusted_origins = origins;
        trust.relying_party_ids = rp_ids;
        /* The SDK copies the texts. */
        app = tavrin_app_create_with_trust(&trust);
    }
    free(origins);
    free(rp_ids);
    return app;
}

int main(int argc, char** argv) {
    const char* payload = NULL;
    const char* key = NULL;
    unsigned timeout_s = 0;
    host h = {NULL, NULL, 0, 0};
    tavrin_callbacks callbacks;
    tavrin_app* app;
    GtkWidget* window;
    int i;

    for (i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--payload") == 0) payload = argv[i + 1];
        else if (strcmp(argv[i], "--key") == 0) key = argv[i + 1];
        else if (strcmp(argv[i], "--push-token") == 0) h.push_token = argv[i + 1];
        else if (strcmp(argv[i], "--timeout-s") == 0) timeout_s = (unsigned)strtoul(argv[i + 1], NULL, 10);
        else if (strcmp(argv[i], "--rp-id") != 0 && strcmp(argv[i], "--trusted-origin") != 0) break;
    }
    if (i != argc || !payload) {
        fprintf(stderr, "usage: c_gtk_host --payload <json> [--key <base64>] [--push-token <text>] "
                        "[--rp-id <domain>]... [--trusted-origin <origin>]... [--timeout-s <n>]\n");
        return 2;
    }
    if (!gtk_init_check()) {
        fprintf(stderr, "c_gtk_host: cannot open a display\n");
        return 1;
    }
    tavrin_set_log_sink(print_line, NULL);
    if (tavrin_gtk_install_platform("com.example.chost", "1.0") != TAVRIN_OK) return 1;
    if (tavrin_sim_install_stand_ins() != TAVRIN_OK) return 1;

    /* The host's own window: the session screen opens over it. */
    window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "C host");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 700);
    gtk_window_present(GTK_WINDOW(window));
    while (!gtk_widget_get_mapped(window)) g_main_context_iteration(NULL, TRUE);

    h.loop = g_main_loop_new(NULL, FALSE);
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user_data = &h;
    callbacks.push_token_request = on_push_token;
    callbacks.result = on_result;
    callbacks.error = on_error;
    callbacks.closed = on_closed;

    app = create_app(argc, argv);
    if (!app) return 1;
    tavrin_sdk_init(app, &callbacks, 0);
    if (tavrin_on_push_payload(app, payload, &callbacks, key) != TAVRIN_OK) h.exit_code = 1;
    else {
        if (timeout_s > 0) g_timeout_add_seconds(timeout_s, give_up, &h);
        g_main_loop_run(h.loop);
    }
    tavrin_app_release(app);
    gtk_window_destroy(GTK_WINDOW(window));
    g_main_loop_unref(h.loop);
    tavrin_set_log_sink(NULL, NULL);
    return h.exit_code;
}
