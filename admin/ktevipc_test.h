/* Test-only seam of the IPC layer; compiled in the test tree only. */
#ifndef TARNW_ADMIN_KTEVIPC_TEST_H
#define TARNW_ADMIN_KTEVIPC_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The timed semaphore lock sleeps through this function instead of the
 * millisecond sleep; null goes back to the real sleep. */
void KTEVIPC_Test_SetSleep(void (*sleep)(int32_t ms));

#ifdef __cplusplus
}
#endif

#endif
