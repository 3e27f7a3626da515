/* A verifier's backend for the C GTK host test, on the test's GLib main
 * context: the flow page, the status reports, and a realtime endpoint whose
 * connect never settles, so a session stays up with its page. */
#ifndef TAVRIN_TESTS_C_GTK_SUPPORT_H
#define TAVRIN_TESTS_C_GTK_SUPPORT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the backend (once) and returns a plain session payload on it, whose
 * requestId is "req-c". */
const char* test_backend_payload(void);
/* How many "userClosed" (403) reports of "req-c" the backend got. */
int test_backend_user_closed_reports(void);
/* Stops the backend. */
void test_backend_stop(void);

#ifdef __cplusplus
}
#endif

#endif
