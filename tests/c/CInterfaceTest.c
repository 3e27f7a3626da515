/* The C interface driven from C: the entries reach the SDK and the
 * callbacks reach the C functions with their user data. */

#include <tavrin/tavrin.h>

#include "CTestSupport.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

/* What the host heard, kept in the user data. */
struct heard {
    int calls;
    char last_error[256];
    char last_closed[64];
    const void* seen_user_data;
};

static void on_error(void* user_data, const char* error) {
    struct heard* heard = (struct heard*)user_data;
    heard->calls++;
    heard->seen_user_data = user_data;
    snprintf(heard->last_error, sizeof heard->last_error, "%s", error);
}

static void on_closed(void* user_data, const char* reason) {
    struct heard* heard = (struct heard*)user_data;
    heard->calls++;
    heard->seen_user_data = user_data;
    snprintf(heard->last_closed, sizeof heard->last_closed, "%s", reason);
}

/* The console lines a C sink received. */
struct kept {
    int lines;
    int no_id;
    const void* seen_user_data;
};

static void keep_line(void* user_data, const char* line) {
    struct kept* kept = (struct kept*)user_data;
    kept->lines++;
    kept->seen_user_data = user_data;
    if (strstr(line, "has no \"id\" text")) kept->no_id++;
}

int main(void) {
    static const char id_mismatch_push[] = "{\"payload\":\"{\\\"id\\\":\\\"other\\\"}\"}";
    struct heard heard;
    struct kept kept;
    tavrin_callbacks callbacks;
    tavrin_app* app;
    tavrin_app* other;
    tavrin_app* never_made;
    int i;

    memset(&heard, 0, sizeof heard);
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user_data = &heard;
    callbacks.error = on_error;
    callbacks.closed = on_closed;

    /* Without a platform there is no facade. */
    CHECK(tavrin_app_create() == NULL);

    test_device_start();
    app = tavrin_app_create();
    CHECK(app != NULL);
    if (!app) return 1;

    /* Arguments the C side gets wrong are refused, nothing thrown. */
    CHECK(tavrin_on_push_received(NULL, "{}", &callbacks, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_push_received(app, "[1,2]", &callbacks, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_push_received(app, "not json", &callbacks, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_deeplink_request(app, &callbacks, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(heard.calls == 0);

    /* A push with another id: the error reaches the C function with its user
     * data. Its data shows on the console only while debug lines are on. */
    test_log_keep();
    CHECK(tavrin_set_debug_logging(1) == 0);
    CHECK(tavrin_on_push_received(app, id_mismatch_push, &callbacks, "a2V5") == TAVRIN_OK);
    CHECK(test_log_count("on push received data : ") == 1);
    CHECK(tavrin_set_debug_logging(0) == 1);
    CHECK(tavrin_on_push_received(app, id_mismatch_push, &callbacks, "a2V5") == TAVRIN_OK);
    CHECK(test_log_count("on push received data : ") == 1);
    CHECK(heard.calls == 2);
    CHECK(heard.seen_user_data == &heard);
    CHECK(strcmp(heard.last_error, "IdMismatch") == 0);

    /* The payload object's JSON text alone is the same push. */
    heard.calls = 0;
    CHECK(tavrin_on_push_payload(app, NULL, &callbacks, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_push_payload(app, "{\"id\":\"other\"}", &callbacks, NULL) == TAVRIN_OK);
    CHECK(heard.calls == 1);
    CHECK(strcmp(heard.last_error, "IdMismatch") == 0);

    /* A C function receives the console lines until the sink is taken back. */
    memset(&kept, 0, sizeof kept);
    tavrin_set_log_sink(keep_line, &kept);
    CHECK(tavrin_on_push_payload(app, "{\"isEncrypted\":0}", &callbacks, NULL) == TAVRIN_OK);
    tavrin_set_log_sink(NULL, NULL);
    CHECK(tavrin_on_push_payload(app, "{\"isEncrypted\":0}", &callbacks, NULL) == TAVRIN_OK);
    CHECK(kept.lines == 1); /* why it opens nothing (the push's data is a debug line) */
    CHECK(kept.no_id == 1);
    CHECK(kept.seen_user_data == &kept);
    CHECK(heard.calls == 1);

    /* A push with a session payload opens the session screen; the user
     * cancels the session and the close reaches the C function. */
    heard.calls = 0;
    CHECK(tavrin_on_push_received(app, test_held_session_push(), &callbacks, NULL) == TAVRIN_OK);
    test_run_main();
    CHECK(test_presented_count() == 1);
    CHECK(strcmp(test_top_title(), "WebViewController") == 0);
    CHECK(heard.calls == 0);
    CHECK(test_press_exit_on_top() == 1);
    test_run_main();
    CHECK(test_tap_alert("OK") == 1);
    CHECK(heard.calls == 1);
    CHECK(heard.seen_user_data == &heard);
    CHECK(strcmp(heard.last_closed, "ByUser") == 0);
    CHECK(test_presented_count() == 0);

    /* The scanner's exit is a close by the user. */
    heard.calls = 0;
    heard.last_closed[0] = '\0';
    CHECK(tavrin_launch_qr_scanner(app, &callbacks, NULL) == TAVRIN_OK);
    test_run_main();
    CHECK(strcmp(test_top_title(), "QRScannerController") == 0);
    CHECK(test_press_exit_on_top() == 1);
    CHECK(heard.calls == 1);
    CHECK(strcmp(heard.last_closed, "ByUser") == 0);
    test_run_main();

    /* A deep link without its values: only a console line. */
    CHECK(tavrin_on_deeplink_request(app, &callbacks, "https://verify.test/deeplink?id=1") == TAVRIN_OK);
    CHECK(tavrin_sdk_init(app, &callbacks, 0) == TAVRIN_OK);
    CHECK(heard.calls == 1);

    /* Handles: a second app beside the first is released twice, and a
     * pointer tavrin_app_create() never returned is passed; each is refused
     * with a console line and touches neither the first app nor the platform. */
    test_log_keep();
    other = tavrin_app_create();
    CHECK(other != NULL && other != app);
    tavrin_app_release(other);
    CHECK(test_log_count("app is not a live handle") == 0);
    CHECK(test_platform_installed() == 1);
    tavrin_app_release(other);
    CHECK(test_log_count("tavrin_app_release: app is not a live handle") == 1);
    CHECK(test_platform_installed() == 1);
    never_made = (tavrin_app*)&heard;
    tavrin_app_release(never_made);
    CHECK(test_log_count("tavrin_app_release: app is not a live handle") == 2);
    heard.calls = 0;
    for (i = 0; i < 2; ++i) {
        tavrin_app* refused = i == 0 ? other : never_made;
        CHECK(tavrin_sdk_init(refused, &callbacks, 1) == TAVRIN_INVALID_HANDLE);
        CHECK(tavrin_on_push_received(refused, id_mismatch_push, &callbacks, NULL) == TAVRIN_INVALID_HANDLE);
        CHECK(tavrin_launch_qr_scanner(refused, &callbacks, NULL) == TAVRIN_INVALID_HANDLE);
        CHECK(tavrin_on_deeplink_request(refused, &callbacks, "https://verify.test/deeplink?id=1") ==
              TAVRIN_INVALID_HANDLE);
    }
    CHECK(test_log_count("tavrin_sdk_init: app is not a live handle") == 2);
    CHECK(test_log_count("tavrin_on_push_received: app is not a live handle") == 2);
    CHECK(test_log_count("tavrin_launch_qr_scanner: app is not a live handle") == 2);
    CHECK(test_log_count("tavrin_on_deeplink_request: app is not a live handle") == 2);
    test_run_main();
    CHECK(heard.calls == 0);
    CHECK(test_presented_count() == 0);
    /* The first app still answers. */
    CHECK(tavrin_on_push_received(app, id_mismatch_push, &callbacks, NULL) == TAVRIN_OK);
    CHECK(heard.calls == 1);
    CHECK(strcmp(heard.last_error, "IdMismatch") == 0);

    /* One call ends the SDK: the platform is released. */
    tavrin_app_release(app);
    CHECK(test_platform_installed() == 0);
    tavrin_app_release(NULL);
    /* Its handle is dead from then on, also after the teardown. */
    tavrin_app_release(app);
    CHECK(test_log_count("tavrin_app_release: app is not a live handle") == 3);
    CHECK(tavrin_on_push_received(app, id_mismatch_push, &callbacks, NULL) == TAVRIN_INVALID_HANDLE);
    CHECK(heard.calls == 1);
    test_device_stop();

    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
