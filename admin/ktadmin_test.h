/* Test-only seam of the service operations; compiled in the test tree only. */
#ifndef TARNW_ADMIN_KTADMIN_TEST_H
#define TARNW_ADMIN_KTADMIN_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The services file registration appends to and unregistration rewrites;
 * null goes back to the system's file. The text is not copied. */
void KTADM_Test_SetServicesFile(const char *path);
/* The sleeps between the pings of a service start go through this
 * function; null goes back to the real sleep. */
void KTADM_Test_SetServiceSleep(void (*sleep)(int32_t ms));

#ifdef __cplusplus
}
#endif

#endif
