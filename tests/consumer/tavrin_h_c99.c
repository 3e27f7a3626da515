/* tavrin.h in strict C99 (-std=c99 -pedantic-errors), used as a host uses it. */
#include <tavrin/tavrin.h>

#include <stddef.h>

tavrin_status consumer_c99_push(tavrin_app* app, const tavrin_callbacks* callbacks);

tavrin_status consumer_c99_push(tavrin_app* app, const tavrin_callbacks* callbacks) {
    /* A null app gets TAVRIN_INVALID_ARGUMENT without calling into the library; otherwise the push
       is sent with the payload text "{}" and NULL as its last argument. */
    return app ? tavrin_on_push_received(app, "{}", callbacks, NULL) : TAVRIN_INVALID_ARGUMENT;
}

tavrin_app* consumer_c99_trusting(const char* relying_party_id);

tavrin_app* consumer_c99_trusting(const char* relying_party_id) {
    const char* ids[1];
    /* Starts with null lists and zero counts, so only the one list filled below is set. */
    tavrin_trust_settings trust = {NULL, 0, NULL, 0};
    /* ids lives on the stack only until this function returns. */
    ids[0] = relying_party_id;
    trust.relying_party_ids = ids;
    trust.relying_party_id_count = 1;
    return tavrin_app_create_with_trust(&trust);
}

tavrin_status consumer_c99_declaring(const char* origin, tavrin_app** app);

tavrin_status consumer_c99_declaring(const char* origin, tavrin_app** app) {
    const char* origins[1];
    tavrin_trust_settings trust = {NULL, 0, NULL, 0};
    origins[0] = origin;
    trust.trusted_origins = origins;
    trust.trusted_origin_count = 1;
    /* Unlike consumer_c99_trusting, the app comes back through the out parameter and the status is
       the return value. */
    return tavrin_app_create_checked(&trust, app);
}
