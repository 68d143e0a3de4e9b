// Session manager, the server's session list: open, attach and detach,
// look-up and close.
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/poll.h>
#include <unistd.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesmgr.h"
#include "session/sesmgrint.h"

using namespace sesmgr_internal;

namespace {

// A slot is occupied just when its link is COLL_IN_USE. A null collection or an index outside 0 to
// count - 1 gives false, so an index read out of a key can be tested here directly.
bool slotInUse(const COLL_Handle *c, int32_t i) {
  return c != nullptr && i >= 0 && i < c->count && c->slots[i].link == COLL_IN_USE;
}

// Guards the holds of every server session; taken inside the list lock.
pthread_mutex_t gHoldLock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

namespace sesmgr_internal {

// The caller owes one sessionUnhold for each call, and has to act on what that returns.
void sessionHold(SESSION *s) {
  pthread_mutex_lock(&gHoldLock);
  s->holds++;
  pthread_mutex_unlock(&gHoldLock);
}

// Drops one hold. When the count reaches zero it returns the retirement sessionDefer stored and
// clears it, so one caller, the last holder, is told to carry it out.
int32_t sessionUnhold(SESSION *s) {
  pthread_mutex_lock(&gHoldLock);
  int32_t finish = kRetireNone;
  if (--s->holds == 0) {
    finish = s->retired;
    s->retired = kRetireNone;
  }
  pthread_mutex_unlock(&gHoldLock);
  return finish;
}

// True means the session is held and its retirement is left to the last sessionUnhold. False means
// nothing was stored, and the caller has to retire the session itself.
bool sessionDefer(SESSION *s, int32_t how) {
  pthread_mutex_lock(&gHoldLock);
  bool held = s->holds > 0;
  // The larger request wins: a 2 replaces a stored 1, and a later 1 leaves the 2 in place.
  if (held && how > s->retired) s->retired = how;
  pthread_mutex_unlock(&gHoldLock);
  return held;
}

}  // namespace sesmgr_internal

extern "C" {

int32_t SESMGR_SessionList_Open(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Open";
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (m->attr[SESMGR_ATTR_MAX_SESSIONS] == 0 || m->attr[SESMGR_ATTR_MAX_CONCURRENT] == 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ZERO_VALUE, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  int32_t rc = 0;
  if (l->state != SESMGR_LIST_CLOSED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_STATE, fn);
    rc = 1;
  } else {
    // -1 stands for no limit and can't serve as a collection parameter, so that case uses fixed
    // ones.
    COLL_Param p = m->attr[SESMGR_ATTR_MAX_CONCURRENT] == -1
                       ? COLL_Param{10, 5}
                       : COLL_Param{m->attr[SESMGR_ATTR_MAX_CONCURRENT], 0};
    if (COLL_Alloc(&l->sessions, COLL_KIND_SLOT, p, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
      rc = 1;
    } else {
      // The limits are copied, so attaching compares against the values at opening even if the
      // manager's attributes are set later.
      l->maxTotal = m->attr[SESMGR_ATTR_MAX_SESSIONS];
      l->maxAtOnce = m->attr[SESMGR_ATTR_MAX_CONCURRENT];
      l->total = 0;
      l->current = 0;
      l->state = SESMGR_LIST_OPEN;
    }
  }
  return rc;
}

// A refusal puts 402 (not open), 401 (total used up) or 400 (too many at once) in *code;
// gDiagAbort pairs these with abort source 6. If the collection or the key registration fails, the
// result is also 1 but *code stays 0.
int32_t SESMGR_SessionList_Attach(SESMGR *m, SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Attach";
  if (m == nullptr || s == nullptr || code == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  *code = 0;
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  int32_t rc = 0;
  if (l->state != SESMGR_LIST_OPEN) {
    *code = 402;
  } else if (l->maxTotal != -1 && l->total >= l->maxTotal) {
    *code = 401;
  } else if (l->maxAtOnce != -1 && l->current >= l->maxAtOnce) {
    *code = 400;
  }
  if (*code != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, *code, fn);
    return 1;
  }
  int32_t slot = -1;
  if (COLL_AddEntry(l->sessions, &slot, s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
    rc = 1;
  } else {
    // Detach doesn't lower total, so outside single mode the ids run 1, 2, 3 and a reused slot
    // gets a new id.
    uint32_t id =
        m->startMode == SESMGR_MODE_SINGLE ? (uint32_t)getpid() : (uint32_t)(l->total + 1);
    // Bytes 0 to 3 hold the slot and 4 to 7 the id, big-endian: slot 3 with id 7 is 00 00 00 03 00
    // 00 00 07.
    uint8_t key[8];
    BIGEND_Put32(key, (uint32_t)slot);
    BIGEND_Put32(key + 4, id);
    if (SESSION_Key_Register(s, key, 8, stack) != 0) {
      // The slot is given back, and the counters haven't moved yet, so a failed attach uses up
      // neither limit.
      COLL_DeleteEntry(l->sessions, slot, nullptr, stack);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
      rc = 1;
    } else {
      l->total++;
      l->current++;
    }
  }
  return rc;
}

// A missing key or one of another length is simply not found and returns 0. A found session comes
// back held, and the caller has to release it with sessionUnhold.
int32_t SESMGR_SessionList_FindByKey(SESMGR *m, const uint8_t *key, int32_t length, SESSION **out,
                                     int32_t *result, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_FindByKey";
  if (m == nullptr || out == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  *out = nullptr;
  *result = SESMGR_LIST_NOTFOUND;
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  if (l->state != SESMGR_LIST_CLOSED && key != nullptr && length == 8) {
    // Widened to 64 bits because the key's slot is an unsigned 32-bit number: 0x80000000 would
    // turn negative as an int32_t, so the range is tested before the cast.
    int64_t slot = BIGEND_Get32(key);
    if (slot <= INT_MAX && slotInUse(l->sessions, (int32_t)slot)) {
      SESSION *s = (SESSION *)l->sessions->slots[slot].value;
      // The whole key must match: the slot alone only names a candidate.
      if (s->key.length == 8 && memcmp(s->key.bytes, key, 8) == 0) {
        // Taken while the list lock is still held, so Detach can't run between the match and the
        // hold.
        sessionHold(s);
        *out = s;
        *result = SESMGR_LIST_FOUND;
      }
    }
  }
  return 0;
}

int32_t SESMGR_SessionList_FindByEndPoint(SESMGR *m, TrEndPoint_Handle *ep, SESSION **out,
                                          int32_t *channel, int32_t *result,
                                          ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_FindByEndPoint";
  if (m == nullptr || ep == nullptr || out == nullptr || channel == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  *out = nullptr;
  *channel = 0;
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  *result = SESMGR_LIST_NOTFOUND;
  if (l->state == SESMGR_LIST_CLOSED) {
    *result = SESMGR_LIST_RESULT_CLOSED;
  } else {
    for (int32_t i = 0; i < l->sessions->count; i++) {
      if (!slotInUse(l->sessions, i)) continue;
      SESSION *s = (SESSION *)l->sessions->slots[i].value;
      // A session's channels change under its own lock, taken inside the
      // list's.
      CS_Guard channels(&s->sync->mutex);
      // 1 is the first channel and 2 the second; a channel that isn't open is passed over even if
      // its endpoint pointer matches.
      int32_t c = 0;
      if (s->firstChannel->open && s->firstChannel->endpoint == ep)
        c = 1;
      else if (s->secondChannel->open && s->secondChannel->endpoint == ep)
        c = 2;
      channels.unlock();
      if (c != 0) {
        sessionHold(s);
        *out = s;
        *channel = c;
        *result = SESMGR_LIST_FOUND;
        break;
      }
    }
  }
  return 0;
}

// On a list that isn't open this returns 0 with SESMGR_LIST_RESULT_CLOSED and removes nothing.
// *result isn't written when 1 is returned.
int32_t SESMGR_SessionList_Detach(SESMGR *m, SESSION *s, int32_t *result,
                                  ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Detach";
  if (m == nullptr || s == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (!isServer(s)) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_SERVER_SESSION, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  int32_t rc = 0;
  if (l->state != SESMGR_LIST_OPEN) {
    *result = SESMGR_LIST_RESULT_CLOSED;
  } else {
    // The slot comes from the session's own key, so it must be read before the key is
    // deregistered. The slot must also still point at this very session.
    int64_t slot = s->key.length == 8 ? (int64_t)BIGEND_Get32(s->key.bytes) : -1;
    if (slot < 0 || slot > INT_MAX || !slotInUse(l->sessions, (int32_t)slot) ||
        l->sessions->slots[slot].value != s) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SLOT_MISMATCH, fn);
      rc = 1;
    } else {
      COLL_DeleteEntry(l->sessions, (int32_t)slot, nullptr, stack);
      SESSION_Key_Deregister(s, stack);
      // Only the concurrent count falls: after three attaches and one detach, current is 2 and
      // total stays 3.
      l->current--;
      *result = SESMGR_LIST_DETACHED;
    }
  }
  return rc;
}

int32_t SESMGR_SessionList_Close(SESMGR *m, int32_t timeout, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Close";
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  int64_t deadline = timeout == SESSION_NO_TIMEOUT ? -1 : SESSION_Now() + timeout;
  {
    CS_Guard hold(&l->lock);
    // A list left closing by an earlier close that did not finish is taken
    // up again.
    if (l->state != SESMGR_LIST_OPEN && l->state != SESMGR_LIST_CLOSING) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_STATE, fn);
      return 1;
    }
    // Detach removes sessions only from an open list, so a list taken up again from closing goes
    // back to open first.
    l->state = SESMGR_LIST_OPEN;
  }
  // Every remaining session is stopped, taken out and freed first.
  int32_t rc = stopListedSessions(m, timeout, stack);
  // The lock isn't held while sessions are stopped, so it is taken afresh to settle the state. Any
  // failure below leaves the list closing, and a later close can resume.
  CS_Guard hold(&l->lock);
  l->state = SESMGR_LIST_CLOSING;
  if (rc == 0 && deadline >= 0 && SESSION_Now() > deadline) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
    rc = 1;
  }
  // Sessions still counted keep the list closing.
  if (rc == 0 && l->current > 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_NOT_EMPTY, fn);
    rc = 1;
  }
  if (rc == 0) {
    COLL_Free(l->sessions, stack);
    l->sessions = nullptr;
    l->state = SESMGR_LIST_CLOSED;
  }
  return rc;
}

// The list is embedded in the manager, and closing freed its collection, so the lock is what
// remains to delete.
int32_t SESMGR_SessionList_Destroy(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Destroy";
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  if (l->state != SESMGR_LIST_CLOSED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_STATE, fn);
    return 1;
  }
  if (CS_Delete(&l->lock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_LOCK, fn);
    return 1;
  }
  return 0;
}

}  // extern "C"
