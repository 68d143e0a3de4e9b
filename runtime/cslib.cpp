/*
 * Wraps four POSIX mutex calls so that each answers 0 or 1, with the error number of a failing
 * call pushed on the caller's stack as an operating-system record.
 */
#include "runtime/cslib.h"

#include <errno.h>

namespace {

// The pthread calls return their error number instead of setting errno, so rc itself is recorded.
int32_t report(int rc, const char *call, const char *in, ERRLIB_ErrorStack *stack) {
  if (rc == 0) return 0;
  ERRLIB_PUSH_OS(stack, MOD_OS, rc, call, in);
  return 1;
}

}  // namespace

int32_t CS_Init(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack) {
  // A null section never reaches the pthread call and is reported as EINVAL.
  int rc = cs == nullptr ? EINVAL : pthread_mutex_init(cs, nullptr);
  return report(rc, "pthread_mutex_init", "CS_Init", stack);
}

int32_t CS_Delete(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack) {
  int rc = cs == nullptr ? EINVAL : pthread_mutex_destroy(cs);
  return report(rc, "pthread_mutex_destroy", "CS_Delete", stack);
}

int32_t CS_Enter(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack) {
  int rc = cs == nullptr ? EINVAL : pthread_mutex_lock(cs);
  return report(rc, "pthread_mutex_lock", "CS_Enter", stack);
}

int32_t CS_Leave(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack) {
  int rc = cs == nullptr ? EINVAL : pthread_mutex_unlock(cs);
  return report(rc, "pthread_mutex_unlock", "CS_Leave", stack);
}
