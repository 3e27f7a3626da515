/* A C host built against the installed SDK: it drives the C interface only.
 * The platform comes from its C++ start-up code (c_host_platform.cpp), as
 * tavrin.h asks. Exits 0 when everything came as expected. */

#include <tavrin/tavrin.h>

#include "c_host_platform.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                                \
    do {                                                                                \
        if (!(condition)) {                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                 \
        }                                                                               \
    } while (0)

struct heard {
    int errors;
    int closes;
    char last[64];
};

static void on_error(void* user_data, const char* error) {
    struct heard* heard = (struct heard*)user_data;
    heard->errors++;
    snprintf(heard->last, sizeof heard->last, "%s", error);
}

static void on_closed(void* user_data, const char* reason) {
    struct heard* heard = (struct heard*)user_data;
    heard->closes++;
    snprintf(heard->last, sizeof heard->last, "%s", reason);
}

int main(void) {
    struct heard heard;
    tavrin_callbacks callbacks;
    tavrin_app* app;

    memset(&heard, 0, sizeof heard);
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user_data = &heard;
    callbacks.error = on_error;
    callbacks.closed = on_closed;

    host_platform_start();
    app = tavrin_app_create();
    CHECK(app != NULL);
    if (!app) return 1;

    /* Refused input is a status, nothing thrown across the interface. */
    CHECK(tavrin_on_push_received(app, "not json", &callbacks, NULL) == TAVRIN_INVALID_ARGUMENT);

    /* A push for another session: the error reaches the callback. */
    CHECK(tavrin_on_push_received(app, "{\"payload\":\"{\\\"id\\\":\\\"other\\\"}\"}", &callbacks, NULL) == TAVRIN_OK);
    CHECK(heard.errors == 1);
    CHECK(strcmp(heard.last, "IdMismatch") == 0);

    /* A session push opens the session screen; the user leaves it. */
    CHECK(tavrin_on_push_received(app,
                                  "{\"payload\":\"{\\\"id\\\":\\\"kx_auth\\\",\\\"isEncrypted\\\":0,"
                                  "\\\"data\\\":{\\\"action\\\":\\\"https://flow.example/\\\"}}\"}",
                                  &callbacks, NULL) == TAVRIN_OK);
    host_platform_run();
    CHECK(host_platform_user_leaves_session() == 1);
    CHECK(heard.closes == 1);
    CHECK(strcmp(heard.last, "ByUser") == 0);

    tavrin_app_release(app);
    host_platform_stop();

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("C host: the C interface drove a session on the simulated device\n");
    return 0;
}
