/*
 * TavrinVerify's C interface: the host's four entry points and the host
 * callbacks, for hosts written in C or in languages that call C.
 *
 * Texts are UTF-8 and NUL-terminated. The SDK copies every text it is given
 * before the call returns, and every text it hands a callback is valid only
 * during that call. No C++ exception crosses this interface: each entry
 * catches what goes wrong, writes it to the SDK's console sink and returns
 * TAVRIN_FAILED.
 *
 * Before tavrin_app_create() the host installs the SDK's platform bundle (the
 * OS services: main queue, screens, HTTP, ...): a GTK host in C with
 * tavrin_gtk_install_platform() (and tavrin_sim_install_stand_ins() for what
 * the machine lacks), any other from start-up code in the platform family it
 * uses. Call the entries on the main thread, the thread that runs the
 * platform's main queue: an entry called from another thread does nothing
 * but write a console line and return TAVRIN_FAILED (on GTK, another thread
 * reaches the main thread with g_main_context_invoke(NULL, ...)).
 *
 * Handles: a `tavrin_app*` is valid from tavrin_app_create() until its
 * tavrin_app_release(). An entry given a handle that was released, or that
 * tavrin_app_create() never returned, does nothing else: it returns
 * TAVRIN_INVALID_HANDLE and writes a console line naming the entry and
 * "app is not a live handle". A second release of a handle is refused the
 * same way (the release returns nothing, so the console line is all there
 * is); it never releases anything twice. A handle's value is never reused,
 * so a released one cannot stand for an app made later.
 */
#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

#include <tavrin/Export.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The facade (TavrinVerifyApp) the host made. */
typedef struct tavrin_app tavrin_app;

typedef enum tavrin_status {
    TAVRIN_OK = 0,
    /* A required argument was NULL, or the push was not a JSON object. */
    TAVRIN_INVALID_ARGUMENT = 1,
    /* The operation failed inside the SDK; the console says why. */
    TAVRIN_FAILED = 2,
    /* The app handle was already released, or tavrin_app_create() never
     * returned it; nothing was done. */
    TAVRIN_INVALID_HANDLE = 3
} tavrin_status;

/*
 * The host's callbacks (TavrinVerifyService). Each member may be NULL: that
 * callback is then not made. The struct itself is required: an entry given
 * NULL for it does nothing and returns TAVRIN_INVALID_ARGUMENT. The SDK
 * copies the struct. `user_data` is passed back as the first argument of
 * every call and must stay valid until tavrin_app_release() returns.
 *
 * Threads: callbacks come on the main thread or on the thread of the entry
 * call that causes them, except the outcome of a deep link's payload fetch
 * (`transaction_request`, or `error` for a failed fetch), which comes on the
 * HTTP client's callback thread. No callback starts after
 * tavrin_app_release() has returned.
 */
typedef struct tavrin_callbacks {
    void* user_data;
    /* The host's push token, or NULL when it has none. The SDK copies the text
     * at once; it need stay valid only until the callback's caller continues
     * (a static or per-host buffer). */
    const char* (*push_token_request)(void* user_data);
    /* The backend finished the session: its request id and authentication request id. */
    void (*result)(void* user_data, const char* req_id, const char* auth_req_id);
    /* A status name ("IdMismatch", "appUpdateRequired", ...) or an error text. */
    void (*error)(void* user_data, const char* error);
    /* A close reason name ("ByUser", "TranscationCompleted"). */
    void (*closed)(void* user_data, const char* reason);
    /* A deep link's transaction: the JSON text of an object whose one key
     * "payload" holds the fetched payload as JSON text. */
    void (*transaction_request)(void* user_data, const char* payload_json);
} tavrin_callbacks;

/*
 * What the host vouches for, as tavrin::TrustSettings
 * (<tavrin/TrustSettings.hpp>) describes: `trusted_origins`, origins
 * ("https://partner.example:8443") whose documents the session's bridge
 * serves, and `relying_party_ids`, the passkey relying parties (domains) the
 * app is associated with, as a phone app declares its associated domains.
 * Each is an array of `*_count` UTF-8 texts; NULL with a count of 0 declares
 * none. Each origin is "scheme://host[:port]" of http or https (a bare "/"
 * may follow); one with a path, query, fragment or user name, or without a
 * scheme ("127.0.0.1:8080"), is refused. Once origins are declared they also
 * bound the verifier: a flow, a deep link's backend, or the page the flow's
 * server sends its first load to, outside them is refused. Without relying
 * parties, a page gets passkeys only for its own domain.
 */
typedef struct tavrin_trust_settings {
    const char* const* trusted_origins;
    size_t trusted_origin_count;
    const char* const* relying_party_ids;
    size_t relying_party_id_count;
} tavrin_trust_settings;

/* A new facade over the installed platform, declaring no trust settings;
 * NULL (with a console line) when no platform is installed (call
 * tavrin_gtk_install_platform() first) or it lacks a service the facade
 * needs. */
TAVRIN_API tavrin_app* tavrin_app_create(void);

/* tavrin_app_create() with the host's trust settings (NULL: none). The SDK
 * copies every text before the call returns. NULL (with a console line) also
 * when an array is NULL with a non-zero count or holds a NULL or empty text,
 * or when an entry of `trusted_origins` is not an origin (the line names
 * it). tavrin_app_create_checked() says which of these it was. */
TAVRIN_API tavrin_app* tavrin_app_create_with_trust(const tavrin_trust_settings* trust);

/* tavrin_app_create_with_trust() with its outcome as a status: TAVRIN_OK and
 * the new handle in `*app`; TAVRIN_INVALID_ARGUMENT when `app` is NULL or the
 * trust settings break the rules above (an array NULL with a count, a NULL
 * or empty text, an entry of `trusted_origins` that is not an origin: the
 * console line names it); TAVRIN_FAILED when no platform is installed or
 * the facade cannot be made. `*app` is NULL unless TAVRIN_OK. */
TAVRIN_API tavrin_status tavrin_app_create_checked(const tavrin_trust_settings* trust, tavrin_app** app);

/*
 * Releases the facade; no callback made for it starts from here on, and one
 * running on another thread (a deep link's outcome) is waited for, so the
 * host may free `user_data` once this returns. Such a callback must therefore
 * not wait for the main thread.
 * Releasing the last one also ends what the SDK holds for the whole process,
 * in this order: the facade, the realtime channel, then the installed
 * platform (once nothing else holds it, its HTTP client stops and fetches
 * still running end as cancelled). A host ends the SDK with this one call.
 * NULL is ignored; a handle that is not live (released already, or never
 * made) is refused with a console line and nothing is released. Not to be
 * called from inside a callback.
 */
TAVRIN_API void tavrin_app_release(tavrin_app* app);

/* sdkInitWith:forceUpdate: - the clipboard's deep link and, when
 * `force_update` is non-zero, the app-store version check (a blocking fetch). */
TAVRIN_API tavrin_status tavrin_sdk_init(tavrin_app* app, const tavrin_callbacks* callbacks, int force_update);

/* onPushReceivedWithData:with:encryptionKey: - `push_json` is the push's
 * dictionary as JSON object text; `encryption_key` may be NULL. */
TAVRIN_API tavrin_status tavrin_on_push_received(tavrin_app* app, const char* push_json,
                                                 const tavrin_callbacks* callbacks, const char* encryption_key);

/* launchQrScannerWith:encryptionKey: - `encryption_key` may be NULL. */
TAVRIN_API tavrin_status tavrin_launch_qr_scanner(tavrin_app* app, const tavrin_callbacks* callbacks,
                                                  const char* encryption_key);

/* onDeeplinkRequestWith:url: */
TAVRIN_API tavrin_status tavrin_on_deeplink_request(tavrin_app* app, const tavrin_callbacks* callbacks, const char* url);

/* Turns the SDK's debug console lines on (non-zero) or off (0); they are off
 * at start. Debug lines show what the page, the backend, the clipboard and
 * the host handed the SDK: payloads, every answer to the page (device ids,
 * keys, positions), push tokens. Returns the previous setting (0 or 1).
 * Callable at any time, before tavrin_app_create() too. */
TAVRIN_API int tavrin_set_debug_logging(int on);

/*
 * The push entry for a host that holds the session payload itself:
 * `payload_json` is the payload object's JSON text (what a push carries under
 * "payload", e.g. {"id":"kx_auth",...}); the SDK passes it on as the push
 * {"payload": payload_json}, so every outcome is tavrin_on_push_received's.
 */
TAVRIN_API tavrin_status tavrin_on_push_payload(tavrin_app* app, const char* payload_json,
                                                const tavrin_callbacks* callbacks, const char* encryption_key);

/* ---- The console sink ------------------------------------------------- */

/*
 * Receives every console line of the SDK (UTF-8, NUL-terminated, no trailing
 * newline; valid only during the call). Called from any thread, one line at a
 * time; it must not call into the SDK.
 */
typedef void (*tavrin_log_sink)(void* user_data, const char* line);

/* Sends the console lines to `sink` from now on; NULL sends them to stdout
 * again. `user_data` is passed back and must stay valid until the next call. */
TAVRIN_API void tavrin_set_log_sink(tavrin_log_sink sink, void* user_data);

/* ---- The platform, from C --------------------------------------------- */

/*
 * Defined in the GTK family (link tavrinverify-gtk): on the main thread after
 * gtk_init(), makes and installs the GTK platform with its defaults, as
 * tavrin::gtk::makePlatform does with the desktop's own authenticators
 * (each one the machine lacks is left out, with a console line), location
 * through GeoClue where it answers on the system bus and none otherwise.
 * `bundle_identifier` (required) names the app (its data folder, its URL
 * scheme); `version` may be NULL. Every toplevel window of the process counts
 * as one of the app's windows. TAVRIN_FAILED (with a console line) when it
 * cannot be made, and so when GTK is not initialised yet: in a GtkApplication
 * GTK is initialised from its "startup" on, so call it in the "startup" or
 * "activate" handler, never in main() before g_application_run().
 */
TAVRIN_API tavrin_status tavrin_gtk_install_platform(const char* bundle_identifier, const char* version);

/* GTK's application type (<gtk/gtk.h>), so this header needs no GTK headers. */
struct _GtkApplication;

/*
 * tavrin_gtk_install_platform() for a host that is a GtkApplication
 * (GtkPlatformOptions::application in C++): the application's windows are
 * the app's windows, the windows the SDK opens belong to it (so the
 * application runs on while a session shows, also when the host's own
 * window closed), and a session still open when the application quits ends
 * first (the host hears the close). Call it in the application's "startup"
 * or "activate" handler. TAVRIN_INVALID_ARGUMENT for a NULL `application`.
 */
TAVRIN_API tavrin_status tavrin_gtk_install_platform_with_application(const char* bundle_identifier,
                                                                      const char* version,
                                                                      struct _GtkApplication* application);

/*
 * Defined in the simulated family (link tavrinverify-sim): fills what the
 * installed platform lacks with the simulated stand-ins: no device-owner
 * prompt, the simulated one (it approves) and simulated passkeys; no face
 * verification, the simulated vendor (it succeeds); no location, a fixed
 * position. Call it after the platform is installed and before
 * tavrin_app_create(), on the main thread. TAVRIN_FAILED (with a console line)
 * when no platform is installed.
 */
TAVRIN_API tavrin_status tavrin_sim_install_stand_ins(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_TAVRIN_H */
