/*
 * Lets threads test, change and wait for a state integer that the caller owns, using a mutex and
 * condition variable kept in a handle. The three state operations take the mutex unless told that
 * the caller has it, compare the state, and leave through finish(), which releases or keeps it. A
 * thread asleep in STASYNC_WaitForStateChange is woken by STASYNC_StateChange with signal set.
 * Code that touches the integer directly must hold the same mutex, or a waiter can miss the
 * change.
 */
#include "runtime/stasync.h"

#include <errno.h>
#include <time.h>

#include "runtime/mmflat.h"

namespace {

// Names for error records; the second has a capital L that the function's own name lacks.
const char kLock[] = "STASYNC_StateLock";
const char kUnlock[] = "STASYNC_StateUnLock";

// pthread calls return their error number instead of setting errno, so rc itself is reported,
// followed by the module's error. The name in `in` is the operation blamed.
int32_t lockAs(STASYNC_Handle *s, const char *in, ERRLIB_ErrorStack *stack) {
  int rc = pthread_mutex_lock(&s->mutex);
  if (rc == 0) return 0;
  ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_mutex_lock", in);
  ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_LOCK, in);
  return 1;
}

int32_t unlockAs(STASYNC_Handle *s, const char *in, ERRLIB_ErrorStack *stack) {
  int rc = pthread_mutex_unlock(&s->mutex);
  if (rc == 0) return 0;
  ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_mutex_unlock", in);
  ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_UNLOCK, in);
  return 1;
}

// Ends an operation that holds the mutex: releases it unless asked to keep it.
int32_t finish(STASYNC_Handle *s, int32_t result, int32_t keepLocked, const char *in,
               ERRLIB_ErrorStack *stack) {
  if (keepLocked) return result;
  // A failed unlock turns even a successful operation into a failure.
  if (unlockAs(s, in, stack) != 0) return 1;
  return result;
}

// The absolute deadline ms milliseconds from now on the realtime clock, which
// is the clock of a condition variable with default attributes.
struct timespec deadlineIn(int32_t ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // For 2750 ms from 10.6 s, the seconds become 12 and the nanoseconds 1350000000, which carry
  // over to 13.35 s. An uncarried value would be rejected by the timed wait; the sum stays below
  // two seconds, so one carry is enough.
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

// The caller's pointer stays null until both parts are ready. A failure on the way undoes the
// earlier steps in reverse, so nothing is left to destroy.
int32_t STASYNC_Create(STASYNC_Handle **sync, ERRLIB_ErrorStack *stack) {
  static const char in[] = "STASYNC_Create";
  if (sync == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, in);
    return 1;
  }
  *sync = nullptr;
  STASYNC_Handle *s = (STASYNC_Handle *)MMFLAT_New((int32_t)sizeof(STASYNC_Handle), MM_AT(stack));
  if (s == nullptr) return 1;
  int rc = pthread_cond_init(&s->cond, nullptr);
  if (rc != 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_cond_init", in);
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_CONDINIT, in);
    MMFLAT_Free(s, MM_AT(stack));
    return 1;
  }
  rc = pthread_mutex_init(&s->mutex, nullptr);
  if (rc != 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_mutex_init", in);
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_MUTEXINIT, in);
    pthread_cond_destroy(&s->cond);
    MMFLAT_Free(s, MM_AT(stack));
    return 1;
  }
  *sync = s;
  return 0;
}

// No thread may be waiting on the handle or holding its mutex. Both parts are attempted and the
// memory is freed even after an error, so the handle is gone whatever the result.
int32_t STASYNC_Destroy(STASYNC_Handle *sync, ERRLIB_ErrorStack *stack) {
  static const char in[] = "STASYNC_Destroy";
  if (sync == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, in);
    return 1;
  }
  int32_t result = 0;
  int rc = pthread_cond_destroy(&sync->cond);
  if (rc != 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_cond_destroy", in);
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_CONDDESTROY, in);
    result = 1;
  }
  rc = pthread_mutex_destroy(&sync->mutex);
  if (rc != 0) {
    ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_mutex_destroy", in);
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_MUTEXDESTROY, in);
    result = 1;
  }
  MMFLAT_Free(sync, MM_AT(stack));
  return result;
}

// The mutex has default attributes and must not be locked twice by one thread: after this call,
// pass alreadyLocked to the state operations.
int32_t STASYNC_StateLock(STASYNC_Handle *sync, ERRLIB_ErrorStack *stack) {
  if (sync == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, kLock);
    return 1;
  }
  return lockAs(sync, kLock, stack);
}

int32_t STASYNC_StateUnlock(STASYNC_Handle *sync, ERRLIB_ErrorStack *stack) {
  if (sync == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, kUnlock);
    return 1;
  }
  return unlockAs(sync, kUnlock, stack);
}

// Without keepLocked the answer may be out of date on return; with it, the state holds until the
// caller unlocks.
int32_t STASYNC_StateCheck(STASYNC_Handle *sync, int32_t *state, int32_t expected,
                           int32_t alreadyLocked, int32_t keepLocked, ERRLIB_ErrorStack *stack) {
  static const char in[] = "STASYNC_StateCheck";
  if (sync == nullptr || state == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, in);
    return 1;
  }
  if (!alreadyLocked && lockAs(sync, in, stack) != 0) return 1;
  int32_t result = 0;
  if (*state != expected) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_STATE, in);
    result = 1;
  }
  return finish(sync, result, keepLocked, in, stack);
}

// Compares and sets under one hold of the mutex, so of two threads trying to move 1 to 2, one
// succeeds and the other gets the state error with the value unchanged.
int32_t STASYNC_StateChange(STASYNC_Handle *sync, int32_t *state, int32_t expected,
                            int32_t newValue, int32_t signal, int32_t alreadyLocked,
                            int32_t keepLocked, ERRLIB_ErrorStack *stack) {
  static const char in[] = "STASYNC_StateChange";
  if (sync == nullptr || state == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, in);
    return 1;
  }
  if (!alreadyLocked && lockAs(sync, in, stack) != 0) return 1;
  int32_t result = 0;
  if (*state != expected) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_STATE, in);
    result = 1;
  } else {
    *state = newValue;
    if (signal) {
      // The new value is already stored, and it stays even if signalling fails. A woken waiter
      // cannot go on until the mutex is released.
      int rc = pthread_cond_signal(&sync->cond);
      if (rc != 0) {
        ERRLIB_PUSH_OS(stack, MOD_OS, rc, "pthread_cond_signal", in);
        ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_SIGNAL, in);
        result = 1;
      }
    }
  }
  return finish(sync, result, keepLocked, in, stack);
}

int32_t STASYNC_WaitForStateChange(STASYNC_Handle *sync, int32_t *state, int32_t target, int32_t ms,
                                   int32_t alreadyLocked, int32_t keepLocked,
                                   ERRLIB_ErrorStack *stack) {
  static const char in[] = "STASYNC_WaitForStateChange";
  if (sync == nullptr || state == nullptr) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NULL, in);
    return 1;
  }
  if (ms < 0) {
    ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_NEGTIMEOUT, in);
    return 1;
  }
  // Lock trouble in this function is reported under the names of the lock and unlock calls.
  if (!alreadyLocked && lockAs(sync, kLock, stack) != 0) return 1;

  int32_t result = 0;
  // Tells a stray wake-up from a real move. Starting at 1 with target 3, waking to 1 waits again,
  // 2 is an error and 3 ends the wait. A state already at the target skips the loop.
  const int32_t start = *state;
  while (*state != target) {
    int rc;
    const char *call;
    if (ms == STASYNC_INFINITE) {
      call = "pthread_cond_wait";
      rc = pthread_cond_wait(&sync->cond, &sync->mutex);
    } else {
      call = "pthread_cond_timedwait";
      struct timespec deadline = deadlineIn(ms);
      rc = pthread_cond_timedwait(&sync->cond, &sync->mutex, &deadline);
    }
    // A change that arrived with the deadline still counts.
    if (*state == target) break;
    // Tested before rc, so a state that moved elsewhere is reported as such even when the time ran
    // out too.
    if (*state != start) {
      ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_STATE, in);
      result = 1;
      break;
    }
    if (rc == ETIMEDOUT) {
      ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_TIMEOUT, in);
      result = 1;
      break;
    }
    if (rc != 0) {
      ERRLIB_PUSH_OS(stack, MOD_OS, rc, call, in);
      ERRLIB_PUSH(stack, MOD_STASYNC, STASYNC_ERR_WAIT, in);
      result = 1;
      break;
    }
  }
  return finish(sync, result, keepLocked, kUnlock, stack);
}
