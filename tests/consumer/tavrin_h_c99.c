/* tavrin.h in strict C99 (-std=c99 -pedantic-errors), used as a host uses it. */
#include <tavrin/tavrin.h>

#include <stddef.h>

tavrin_status consumer_c99_push(tavrin_app* app, const tavrin_callbacks* callbacks);

tavrin_status consumer_c99_push(tavrin_app* app, const tavrin_callbacks* callbacks) {
    return app ? tavrin_on_push_received(app, "{}", callbacks, NULL) : TAVRIN_INVALID_ARGUMENT;
}
