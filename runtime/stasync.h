/* State synchronisers: a mutex and a condition variable that guard a state
 * integer kept in the caller's own record, so that one thread can wait with a
 * time-out until another moves the state on. */
#ifndef TARNW_RUNTIME_STASYNC_H
#define TARNW_RUNTIME_STASYNC_H

#include <pthread.h>
#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct STASYNC_Handle {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
} STASYNC_Handle;

/* Time-out meaning "no limit". */
#define STASYNC_INFINITE 2147483647

/* The module's error ids, STASYNC_ERR_*, are named in messages/oxtwl20i/09-stasync.msg
 * (generated header messages/oxtwl20i_ids.h). */

int32_t STASYNC_Create(STASYNC_Handle **sync, ERRLIB_ErrorStack *stack);
int32_t STASYNC_Destroy(STASYNC_Handle *sync, ERRLIB_ErrorStack *stack);
int32_t STASYNC_StateLock(STASYNC_Handle *sync, ERRLIB_ErrorStack *stack);
int32_t STASYNC_StateUnlock(STASYNC_Handle *sync, ERRLIB_ErrorStack *stack);

/* The lock options of the three operations below: alreadyLocked means the
 * caller holds the mutex; keepLocked returns with the mutex held on success
 * and failure alike (unless it could not be taken); otherwise the mutex is
 * released before returning. */
int32_t STASYNC_StateCheck(STASYNC_Handle *sync, int32_t *state, int32_t expected,
                           int32_t alreadyLocked, int32_t keepLocked, ERRLIB_ErrorStack *stack);
int32_t STASYNC_StateChange(STASYNC_Handle *sync, int32_t *state, int32_t expected,
                            int32_t newValue, int32_t signal, int32_t alreadyLocked,
                            int32_t keepLocked, ERRLIB_ErrorStack *stack);
/* Waits until *state equals target; ms STASYNC_INFINITE waits without limit.
 * Error 11 when the state moves to another value, 13 at the deadline. */
int32_t STASYNC_WaitForStateChange(STASYNC_Handle *sync, int32_t *state, int32_t target, int32_t ms,
                                   int32_t alreadyLocked, int32_t keepLocked,
                                   ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
