/* A simulated device for the C interface test, driven from C. */
#ifndef TAVRIN_TESTS_C_SUPPORT_H
#define TAVRIN_TESTS_C_SUPPORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a simulated phone app (one window with a root screen) and installs it. */
void test_device_start(void);
/* Drops the device (after the SDK let go of the platform). */
void test_device_stop(void);
/* Whether a platform is installed. */
int test_platform_installed(void);
/* Runs the main queue until nothing is due; advances its clock by `ms`. */
void test_run_main(void);
void test_advance_ms(int ms);
/* A push whose session's realtime connect never settles (a local port that
 * listens and never accepts): the session screen stays up with its page. */
const char* test_held_session_push(void);
/* How many screens are presented above the root, and the topmost one's title. */
int test_presented_count(void);
const char* test_top_title(void);
/* Presses the exit control of the topmost screen; 1 when it showed one. */
int test_press_exit_on_top(void);
/* Chooses the action titled `title` of the visible alert; 1 when there was one. */
int test_tap_alert(const char* title);
/* Shows the camera a QR code with this text. */
void test_show_qr_code(const char* text);
/* The open session's page: shows a document of `document_url` in its web
 * view and posts the bridge message `name` with the JSON body `body_json`
 * from it, then runs the main queue; 1 when the page had the handler. */
int test_page_post(const char* document_url, const char* name, const char* body_json);
/* How many answers the SDK has evaluated in the session's page so far. */
int test_page_answer_count(void);
/* How many passkey ceremonies the simulated authenticator has run. */
int test_passkey_runs(void);
/* Keeps the SDK's console lines from now on (the sink also prints them);
 * how many kept lines contain `text`. */
void test_log_keep(void);
int test_log_count(const char* text);

#ifdef __cplusplus
}
#endif

#endif
