/* Test-only seam of the ring primitives; compiled in the test tree only. */
#ifndef TARNW_ADMIN_SHMQUEUE_TEST_H
#define TARNW_ADMIN_SHMQUEUE_TEST_H

#include "admin/shmqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by shmqueue_get after it has read and checked the ring header's
 * words and before it uses them; null for none. Stands for a process that
 * writes the header without taking the ring's lock. */
void SHMQUEUE_Test_SetHeaderChecked(void (*hook)(KTEV_RingHeader *ring));

#ifdef __cplusplus
}
#endif

#endif
