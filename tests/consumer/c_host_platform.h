/* The C host's start-up code, written in C++ against the installed SDK. */
#ifndef CONSUMER_C_HOST_PLATFORM_H
#define CONSUMER_C_HOST_PLATFORM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a simulated device with one window and installs its platform. */
void host_platform_start(void);
/* Runs the main queue until nothing is due. */
void host_platform_run(void);
/* The user presses the session screen's exit control and confirms; 1 when
 * both were there. */
int host_platform_user_leaves_session(void);
/* Drops the device once the SDK let go of the platform. */
void host_platform_stop(void);

#ifdef __cplusplus
}
#endif

#endif
