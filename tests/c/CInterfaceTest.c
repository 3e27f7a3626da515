/* The C interface driven from C: the entries reach the SDK and the
 * callbacks reach the C functions with their user data. */

#include <tavrin/tavrin.h>

#include "CCheck.h"
#include "CTestSupport.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>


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

/* A passkey registration for the relying party "bank.test". */
static const char bank_registration[] =
    "{\"params\":{\"publicKey\":{\"challenge\":{\"0\":66,\"1\":66,\"2\":66,\"3\":66,\"4\":66,"
    "\"5\":66,\"6\":66,\"7\":66,\"8\":66,\"9\":66,\"10\":66,\"11\":66,\"12\":66,\"13\":66,\"14\":66,"
    "\"15\":66},\"rp\":{\"id\":\"bank.test\",\"name\":\"Bank\"},"
    "\"user\":{\"id\":{\"0\":117,\"1\":55},\"name\":\"alice\",\"displayName\":\"Alice\"},"
    "\"pubKeyCredParams\":[{\"type\":\"public-key\",\"alg\":\"-7\"}]}}}";

/* Closes the open session as its user would: the exit control, then "OK". */
static void close_session(void) {
    CHECK(test_press_exit_on_top() == 1);
    test_run_main();
    CHECK(test_tap_alert("OK") == 1);
}

/* An entry called from a thread of the host's own. */
struct off_thread_call {
    tavrin_app* app;
    const tavrin_callbacks* callbacks;
    tavrin_status status;
};

static void* init_off_thread(void* data) {
    struct off_thread_call* call = (struct off_thread_call*)data;
    call->status = tavrin_sdk_init(call->app, call->callbacks, 0);
    return NULL;
}

int main(void) {
    static const char id_mismatch_push[] = "{\"payload\":\"{\\\"id\\\":\\\"other\\\"}\"}";
    struct heard heard;
    struct kept kept;
    tavrin_callbacks callbacks;
    tavrin_app* app;
    tavrin_app* other;
    tavrin_app* never_made;
    tavrin_app* trusted;
    int i;

    memset(&heard, 0, sizeof heard);
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.user_data = &heard;
    callbacks.error = on_error;
    callbacks.closed = on_closed;

    /* Without a platform there is no facade, and the console names the C
     * call that installs one. */
    test_log_keep();
    CHECK(tavrin_app_create() == NULL);
    CHECK(tavrin_app_create_with_trust(NULL) == NULL);
    CHECK(test_log_count("tavrin_app_create: no platform is installed: call tavrin_gtk_install_platform()") == 1);
    CHECK(test_log_count("tavrin_app_create_with_trust: no platform is installed: call "
                         "tavrin_gtk_install_platform()") == 1);
    CHECK(test_log_count("tavrin::platform::install") == 0);
    never_made = (tavrin_app*)&heard;
    CHECK(tavrin_app_create_checked(NULL, &never_made) == TAVRIN_FAILED);
    CHECK(never_made == NULL);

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

    /* Every entry that takes the callbacks refuses NULL for them with one line
     * and does nothing else (the push below would open a session). */
    CHECK(tavrin_sdk_init(app, NULL, 0) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_push_received(app, test_held_session_push(), NULL, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_push_payload(app, "{\"id\":\"other\"}", NULL, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_launch_qr_scanner(app, NULL, NULL) == TAVRIN_INVALID_ARGUMENT);
    CHECK(tavrin_on_deeplink_request(app, NULL, "https://verify.test/deeplink?id=1") == TAVRIN_INVALID_ARGUMENT);
    CHECK(test_log_count(": callbacks is NULL") == 5);
    test_run_main();
    CHECK(test_presented_count() == 0);

    /* From another thread an entry is refused, and the line says how C
     * reaches the main thread. */
    {
        struct off_thread_call call;
        pthread_t thread;
        call.app = app;
        call.callbacks = &callbacks;
        call.status = TAVRIN_OK;
        CHECK(pthread_create(&thread, NULL, init_off_thread, &call) == 0);
        CHECK(pthread_join(thread, NULL) == 0);
        CHECK(call.status == TAVRIN_FAILED);
        CHECK(test_log_count("tavrin_sdk_init: called off the main thread and refused") == 1);
        CHECK(test_log_count("g_main_context_invoke(NULL, function, data)") == 1);
    }

    /* Trust settings the host gets wrong: no facade, one line each. */
    {
        const char* holes[2];
        tavrin_trust_settings bad;
        holes[0] = "https://flow.example";
        holes[1] = NULL;
        memset(&bad, 0, sizeof bad);
        bad.trusted_origin_count = 1;
        CHECK(tavrin_app_create_with_trust(&bad) == NULL);
        CHECK(test_log_count("trusted_origins is NULL with a count of 1") == 1);
        bad.trusted_origins = holes;
        bad.trusted_origin_count = 2;
        CHECK(tavrin_app_create_with_trust(&bad) == NULL);
        CHECK(test_log_count("trusted_origins[1] is NULL") == 1);
        holes[1] = "";
        bad.trusted_origin_count = 0;
        bad.relying_party_ids = holes;
        bad.relying_party_id_count = 2;
        CHECK(tavrin_app_create_with_trust(&bad) == NULL);
        CHECK(test_log_count("relying_party_ids[1] is empty") == 1);
    }

    /* Each of those, and an origin that is no origin, is an invalid argument
     * to the entry that returns a status; the line names the entry. A valid
     * declaration makes the app. */
    {
        static const char* const not_origins[] = {"127.0.0.1", "https://example.com/path", "https://example.com?x",
                                                  "https://example.com#x", "https://user@example.com",
                                                  "ftp://example.com"};
        const char* origins[2];
        const char* holes[1];
        tavrin_trust_settings trust;
        tavrin_app* made;
        size_t n;
        memset(&trust, 0, sizeof trust);
        CHECK(tavrin_app_create_checked(&trust, NULL) == TAVRIN_INVALID_ARGUMENT);
        CHECK(test_log_count("tavrin_app_create_checked: app is NULL") == 1);
        origins[0] = "https://flow.example";
        trust.trusted_origins = origins;
        trust.trusted_origin_count = 2;
        for (n = 0; n < sizeof not_origins / sizeof not_origins[0]; ++n) {
            char line[128];
            origins[1] = not_origins[n];
            made = (tavrin_app*)&heard;
            CHECK(tavrin_app_create_checked(&trust, &made) == TAVRIN_INVALID_ARGUMENT);
            CHECK(made == NULL);
            CHECK(tavrin_app_create_with_trust(&trust) == NULL);
            snprintf(line, sizeof line, "TrustSettings::trustedOrigins holds \"%s\", which is not an origin",
                     not_origins[n]);
            CHECK(test_log_count(line) == 2);
        }
        holes[0] = NULL;
        trust.trusted_origin_count = 0;
        trust.relying_party_ids = holes;
        trust.relying_party_id_count = 1;
        CHECK(tavrin_app_create_checked(&trust, &made) == TAVRIN_INVALID_ARGUMENT);
        CHECK(made == NULL);
        CHECK(test_log_count("tavrin_app_create_checked: relying_party_ids[0] is NULL") == 1);
        origins[1] = "http://127.0.0.1:8080/";
        trust.trusted_origin_count = 2;
        trust.relying_party_id_count = 0;
        CHECK(tavrin_app_create_checked(&trust, &made) == TAVRIN_OK);
        CHECK(made != NULL);
        CHECK(tavrin_app_create_checked(NULL, &other) == TAVRIN_OK);
        CHECK(other != NULL && other != made);
        tavrin_app_release(made);
        tavrin_app_release(other);
        CHECK(test_platform_installed() == 1);
    }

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
    close_session();
    CHECK(heard.calls == 1);
    CHECK(heard.seen_user_data == &heard);
    CHECK(strcmp(heard.last_closed, "ByUser") == 0);
    CHECK(test_presented_count() == 0);

    /* Trust settings from C reach the sessions of that app alone: a
     * relying party it declares gets a passkey ceremony, an origin it
     * declares is served. The host's texts are copied: changing them after
     * the call changes nothing. */
    {
        char rp_id[] = "bank.test";
        char partner[] = "https://partner.example";
        const char* origins[2];
        const char* ids[1];
        tavrin_trust_settings trust;
        origins[0] = "https://flow.example";
        origins[1] = partner;
        ids[0] = rp_id;
        trust.trusted_origins = origins;
        trust.trusted_origin_count = 2;
        trust.relying_party_ids = ids;
        trust.relying_party_id_count = 1;
        trusted = tavrin_app_create_with_trust(&trust);
        CHECK(trusted != NULL);
        memset(rp_id, '?', sizeof rp_id - 1);
        memset(partner, '?', sizeof partner - 1);
        for (i = 0; i < 2 && trusted; ++i) {
            const int declared = i == 0;
            int runs, answers;
            heard.calls = 0;
            CHECK(tavrin_on_push_received(declared ? trusted : app, test_held_session_push(), &callbacks, NULL) == TAVRIN_OK);
            test_run_main();
            CHECK(test_presented_count() == 1);
            runs = test_passkey_runs();
            CHECK(test_page_post("https://flow.example/", "registerFido", bank_registration) == 1);
            CHECK(test_passkey_runs() == runs + declared);
            answers = test_page_answer_count();
            CHECK(test_page_post("https://partner.example/", "getFcmToken", "{}") == 1);
            CHECK(test_page_answer_count() == answers + declared);
            close_session();
            CHECK(strcmp(heard.last_closed, "ByUser") == 0);
            CHECK(test_presented_count() == 0);
        }
        tavrin_app_release(trusted);
        CHECK(test_platform_installed() == 1);
    }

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
    /* The last release ended the realtime connects still under way; their
     * outcomes hold their sessions until the loop runs them. */
    test_run_main();
    test_device_stop();

    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
