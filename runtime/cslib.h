/* Critical sections: a plain, non-recursive POSIX mutex that its owner embeds
 * in its own record. A failing call pushes the operating-system record only;
 * the caller adds its own. */
#ifndef TARNW_RUNTIME_CSLIB_H
#define TARNW_RUNTIME_CSLIB_H

#include <pthread.h>
#include <stdint.h>

#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t CS_CriticalSection;

int32_t CS_Init(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);
int32_t CS_Delete(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);
int32_t CS_Enter(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);
int32_t CS_Leave(CS_CriticalSection *cs, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}

#include <assert.h>

/* Holds a critical section, or any plain pthread mutex (the same type), for
 * a scope; unlock() ends the hold early. A null section holds nothing (an
 * optional lock).
 *
 * The rule for a failed enter: an initialised section cannot fail to be
 * entered or left by its owner (a default mutex reports an error only when
 * it is not one), so the result is not checked at the call; the guard
 * asserts it in the test build. Every lock held across more than one return
 * path is held through a guard; a lock that must outlive a scope is taken
 * and left through enter() and leave(), which follow the same rule. */
class CS_Guard {
 public:
  explicit CS_Guard(CS_CriticalSection *cs) : cs_(cs) {
    if (cs_ != nullptr) enter(cs_);
  }
  ~CS_Guard() { unlock(); }
  void unlock() {
    if (cs_ == nullptr) return;
    leave(cs_);
    cs_ = nullptr;
  }
  CS_Guard(const CS_Guard &) = delete;
  CS_Guard &operator=(const CS_Guard &) = delete;

  static void enter(CS_CriticalSection *cs) {
    int32_t rc = CS_Enter(cs, nullptr);
    assert(rc == 0);
    (void)rc;
  }
  static void leave(CS_CriticalSection *cs) {
    int32_t rc = CS_Leave(cs, nullptr);
    assert(rc == 0);
    (void)rc;
  }

 private:
  CS_CriticalSection *cs_;
};

/* The reverse of CS_Guard: releases a section its caller holds for a scope
 * and takes it again at the scope's end, for a call that must run without
 * the lock (one that blocks on a peer, or that another thread must be able
 * to interrupt). Enter and leave follow CS_Guard's rule; a null section
 * releases nothing. */
class CS_ReverseGuard {
 public:
  explicit CS_ReverseGuard(CS_CriticalSection *cs) : cs_(cs) {
    if (cs_ != nullptr) CS_Guard::leave(cs_);
  }
  ~CS_ReverseGuard() {
    if (cs_ != nullptr) CS_Guard::enter(cs_);
  }
  CS_ReverseGuard(const CS_ReverseGuard &) = delete;
  CS_ReverseGuard &operator=(const CS_ReverseGuard &) = delete;

 private:
  CS_CriticalSection *cs_;
};
#endif

#endif
