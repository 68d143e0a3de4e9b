/* Test-only seam of the event queues; compiled in the test tree only. */
#ifndef TARNW_ADMIN_KTEVQUE_TEST_H
#define TARNW_ADMIN_KTEVQUE_TEST_H

#include "admin/shmqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by a ring's get, under the ring's lock, after a record has been
 * taken from the ring and checked and before it is decoded; null for none.
 * Stands for a process that writes the segment without taking the lock. */
void KTEVQUE_Test_SetRecordChecked(void (*hook)(KTEV_RingHeader *ring));

#ifdef __cplusplus
}
#endif

#endif
