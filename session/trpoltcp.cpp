/*
 * Waits with select on a set of endpoints and hands out one ready or idle endpoint per call.
 * Entries sit in a ring in the order they were added; each TRPOLL_Poll round builds descriptor
 * sets from them, waits, marks the entries that have events as pending and delivers the first,
 * leaving the others for later calls. The synchroniser guards the entries, counters and state, and
 * the polling thread lets go of it while it sits in select. Other threads may then add or delete
 * entries or ask for an interrupt, waking select with a byte through a socket pair. An interrupted
 * poller refuses work until TRPOLL_Reset.
 */
#include "session/trpoltcp.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "runtime/mmflat.h"

namespace {

// A failed release is recorded under this name, whichever operation was ending.
const char kExit[] = "TRPOLL_ExitHandler";
// Only the arrival of the byte counts; its value is not looked at when it is read back.
const char kWakeByte = '#';

// Shared by all pollers of the process; null means the system clock.
std::atomic<TRPOLL_TimeSource> gTimeSource{nullptr};

// A monotonic clock keeps deadlines and idle times right when the wall clock is set. Fractions are
// dropped, so all times here are whole seconds.
int64_t systemNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec;
}

/* The highest descriptor + 1 the poller accepts: the manager's poll limit,
 * never beyond what an fd_set holds. */
int32_t descriptorLimit(const TRMGR_Handle *mgr) {
  int32_t limit = mgr->pollLimit;
  if (limit <= 0 || limit > FD_SETSIZE) limit = FD_SETSIZE;
  return limit;
}

// The complement of the three states in which an endpoint has no use for polling; checked when it
// is added and again before each wait, as the state may change in between.
bool endpointOpen(const TrEndPoint_Handle *ep) {
  return ep->state != TREP_STATE_NEW && ep->state != TREP_STATE_CLOSED &&
         ep->state != TREP_STATE_ABORTED;
}

// The caller's name goes into the error record, so that the record points at the operation and not
// at this helper.
int32_t lockAs(TRPOLL_Handle *p, const char *in, ERRLIB_ErrorStack *stack) {
  if (STASYNC_StateLock(p->sync, stack) == 0) return 0;
  ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STASYNC, in);
  return 1;
}

/* Releases the synchroniser at the end of an operation; gives the
 * operation's result, or 1 when the release fails. */
int32_t unlockWith(TRPOLL_Handle *p, int32_t result, ERRLIB_ErrorStack *stack) {
  if (STASYNC_StateUnlock(p->sync, stack) == 0) return result;
  ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STASYNC, kExit);
  return 1;
}

// Keeps the number of entries per event kind, from which setNextEventToPoll decides which sets it
// needs. Idleness has no counter because it needs no descriptor set.
void countFlags(TRPOLL_Handle *p, int32_t flags, int32_t delta) {
  if (flags & TRPOLL_EV_READ) p->counts[TRPOLL_COUNT_READ] += delta;
  if (flags & TRPOLL_EV_WRITE) p->counts[TRPOLL_COUNT_WRITE] += delta;
  if (flags & TRPOLL_EV_EXCEPT) p->counts[TRPOLL_COUNT_EXCEPT] += delta;
  if (flags & TRPOLL_EV_CONNREQ) p->counts[TRPOLL_COUNT_CONNREQ] += delta;
}

// The list head inside the poller is itself an entry and serves as the end mark, never as a match.
// TRPOLL_Add refuses duplicates, so the first match is the only one.
TRPOLL_Entry *findEntry(TRPOLL_Handle *p, const TrEndPoint_Handle *ep) {
  for (TRPOLL_Entry *e = p->entries.next; e != &p->entries; e = e->next)
    if (e->ep == ep) return e;
  return nullptr;
}

// Takes the entry's share out of the counters before freeing it. A pending entry left in
// pendingCount would make the next poll look for an event that nobody has.
void unlinkEntry(TRPOLL_Handle *p, TRPOLL_Entry *e, ERRLIB_ErrorStack *stack) {
  countFlags(p, e->flags, -1);
  if (e->pending) p->pendingCount--;
  dq_remque(e);
  MMFLAT_Free(e, MM_AT(stack));
}

/* ----- the socket-pair interrupt ----- */

int32_t pollIntCreate(TRPOLL_Handle *p, ERRLIB_ErrorStack *stack) {
  const char *fn = "TRPOLL_PollInt_Create";
  TRPOLL_PollInt *in = (TRPOLL_PollInt *)MMFLAT_NewClear(sizeof *in, MM_AT(stack));
  if (in == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, fn);
    return 1;
  }
  if (CS_Init(&in->cs, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_CS, fn);
    MMFLAT_Free(in, MM_AT(stack));
    return 1;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "socketpair", fn);
    CS_Delete(&in->cs, stack);
    MMFLAT_Free(in, MM_AT(stack));
    return 1;
  }
  in->kind = TRPOLL_INT_SOCKETPAIR;
  in->readFd = fds[0];
  in->writeFd = fds[1];
  in->state = TRPOLL_INT_ARMED;
  p->interrupt = in;
  return 0;
}

// Does nothing without an interrupt, so a failed create and a poller made without the flag can
// both call it.
void pollIntDestroy(TRPOLL_Handle *p, ERRLIB_ErrorStack *stack) {
  TRPOLL_PollInt *in = p->interrupt;
  if (in == nullptr) return;
  close(in->readFd);
  close(in->writeFd);
  CS_Delete(&in->cs, stack);
  MMFLAT_Free(in, MM_AT(stack));
  p->interrupt = nullptr;
}

/* Moves the interrupt under its critical section: setting sends the one
 * wake-up byte (only when the interrupt is not set yet), consuming reads it
 * back and arms the interrupt again. The state changes only once the byte has
 * gone through, so that the consumer never waits for a byte that was not
 * sent. */
int32_t pollIntMove(TRPOLL_PollInt *in, bool set, ERRLIB_ErrorStack *stack) {
  const char *fn = set ? "TRPOLL_PollInt_Set" : "TRPOLL_PollInt_Consume";
  // Held across the send or receive, so the state and the byte in the socket pair cannot drift
  // apart.
  CS_Guard hold(&in->cs);
  int32_t result = 0;
  // Acts only on a real change: setting when already set, or consuming when armed, succeeds
  // without touching the sockets. Ten wake-ups in a row therefore leave one byte, and one consume
  // clears them all.
  if ((in->state == TRPOLL_INT_SET) != set) {
    char byte = kWakeByte;
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a broken pair into an error instead of SIGPIPE, and MSG_DONTWAIT keeps
      // the consumer from blocking while it holds the critical section.
      n = set ? send(in->writeFd, &byte, 1, MSG_NOSIGNAL)
              : recv(in->readFd, &byte, 1, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      in->state = set ? TRPOLL_INT_SET : TRPOLL_INT_ARMED;
    } else {
      // A receive of 0 bytes means the other end is closed and sets no errno, so a code is
      // supplied.
      int err = n == 0 ? ECONNRESET : errno;
      ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, set ? "send" : "recv", fn);
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
      result = 1;
    }
  }
  return result;
}

int32_t pollIntSet(TRPOLL_PollInt *in, ERRLIB_ErrorStack *stack) {
  return pollIntMove(in, true, stack);
}

int32_t pollIntConsume(TRPOLL_PollInt *in, ERRLIB_ErrorStack *stack) {
  return pollIntMove(in, false, stack);
}

bool pollIntIsSet(TRPOLL_PollInt *in, ERRLIB_ErrorStack *stack) {
  (void)stack;
  CS_Guard hold(&in->cs);
  return in->state == TRPOLL_INT_SET;
}

/* Wakes a thread sitting in select so that it rebuilds its sets. */
int32_t wakePoller(TRPOLL_Handle *p, const char *in, ERRLIB_ErrorStack *stack) {
  // Outside select nobody has to be woken, since the next round reads the entries afresh. Without
  // an interrupt a change made during select is seen once select returns by itself.
  if (p->interrupt == nullptr || p->state != TRPOLL_STATE_POLLING) return 0;
  if (pollIntSet(p->interrupt, stack) == 0) return 0;
  ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_INTR_SET, in);
  return 1;
}

/* ----- descriptor sets ----- */

/* Makes a set when needed and frees it when not; clears a kept set. */
int32_t prepareSet(fd_set **set, bool needed, ERRLIB_ErrorStack *stack) {
  if (!needed) {
    if (*set != nullptr) MMFLAT_Free(*set, MM_AT(stack));
    *set = nullptr;
    return 0;
  }
  if (*set == nullptr) {
    *set = (fd_set *)MMFLAT_New(sizeof(fd_set), MM_AT(stack));
    if (*set == nullptr) return 1;
  }
  FD_ZERO(*set);
  return 0;
}

// Keeps maxFd at the highest descriptor plus one, as select wants it: descriptors 4 and 9 give 10.
void addToSet(TRPOLL_Sets *s, fd_set *set, int fd) {
  FD_SET(fd, set);
  if (fd + 1 > s->maxFd) s->maxFd = fd + 1;
}

/* Builds the sets of the next wait from the entries; *empty tells that there
 * are none. */
int32_t setNextEventToPoll(TRPOLL_Handle *p, int32_t *empty, ERRLIB_ErrorStack *stack) {
  const char *fn = "TRPOLL_SetNextEventToPoll";
  // Undelivered events must be handed out first; a new wait would mix them with fresh results.
  if (p->pendingCount != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NOTIFY_PENDING, fn);
    return 1;
  }
  TRPOLL_Sets *s = p->sets;
  // With an interrupt the read set is needed even when no entry reads, because TRPOLL_Poll adds
  // the interrupt's read end to it.
  bool needRead =
      p->counts[TRPOLL_COUNT_READ] + p->counts[TRPOLL_COUNT_CONNREQ] > 0 || p->interrupt != nullptr;
  if (prepareSet(&s->readSet, needRead, stack) != 0 ||
      prepareSet(&s->writeSet, p->counts[TRPOLL_COUNT_WRITE] > 0, stack) != 0 ||
      prepareSet(&s->exceptSet, p->counts[TRPOLL_COUNT_EXCEPT] > 0, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SETS_MEMORY, fn);
    return 1;
  }
  s->maxFd = 0;
  *empty = dq_isempty(&p->entries);
  const int32_t limit = descriptorLimit(p->mgr);
  // All descriptors are cleared before any is set, so an early return below leaves no entry with
  // one from an older wait.
  for (TRPOLL_Entry *e = p->entries.next; e != &p->entries; e = e->next) e->fd = -1;
  for (TRPOLL_Entry *e = p->entries.next; e != &p->entries; e = e->next) {
    TrEndPoint_Handle *ep = e->ep;
    // The endpoint may have been closed since it was added. FD_SET on a descriptor outside the
    // range would write beyond the set, so the whole round fails and the record names the
    // descriptor.
    if (!endpointOpen(ep) || ep->sock < 0 || ep->sock >= limit) {
      char params[32];
      snprintf(params, sizeof params, "%d", ep->sock);
      ERRLIB_ErrorStack_AddError(stack, SEV_ERROR,
                                 endpointOpen(ep) ? TRMGR_ERR_POLLLIMIT : TRMGR_ERR_STATE,
                                 MOD_TRMGR, nullptr, nullptr, fn, __LINE__, params);
      return 1;
    }
    const int fd = ep->sock;
    bool joined = false;
    if (e->flags & (TRPOLL_EV_READ | TRPOLL_EV_CONNREQ)) {
      addToSet(s, s->readSet, fd);
      joined = true;
    }
    if (e->flags & TRPOLL_EV_WRITE) {
      addToSet(s, s->writeSet, fd);
      joined = true;
    }
    if (e->flags & TRPOLL_EV_EXCEPT) {
      addToSet(s, s->exceptSet, fd);
      joined = true;
    }
    // Remembers the descriptor that select really watches. An entry that asks only for idleness
    // keeps -1 and is passed over when the sets are read.
    if (joined) e->fd = fd;
  }
  return 0;
}

/* Seconds the next select may wait (-1: no limit) and whether that bound is
 * the caller's deadline. The idle bound comes from the first entry that asks
 * to hear of idleness: a bound from an entry that can never turn idle would
 * wake select at once, again and again. */
void pollLimit(TRPOLL_Handle *p, int32_t timeout, int64_t deadline, int64_t now, int64_t *limit,
               bool *isDeadline) {
  // A zero timeout is a single look at the descriptors, and finding nothing counts as timed out.
  if (timeout == 0) {
    *limit = 0;
    *isDeadline = true;
    return;
  }
  bool idleBounded = false;
  int64_t idle = 0;
  if (p->flags & TRPOLL_FLAG_IDLE) {
    for (TRPOLL_Entry *e = p->entries.next; e != &p->entries; e = e->next) {
      if (!(e->flags & TRPOLL_EV_IDLE)) continue;
      // For example, last activity at 100, an idle time of 60 and a current time of 150 leave 10
      // seconds. A time already past gives 0, since a negative limit would mean waiting without
      // end.
      idle = e->lastActivity + p->idleTime - now;
      if (idle < 0) idle = 0;
      idleBounded = true;
      break;
    }
  }
  // INT_MAX means no deadline, so the wait is bounded by idleness or by nothing.
  if (timeout == INT_MAX) {
    *limit = idleBounded ? idle : -1;
    *isDeadline = false;
    return;
  }
  int64_t left = deadline - now;
  if (left <= 0) {
    *limit = 0;
    *isDeadline = true;
  } else if (idleBounded && idle < left) {
    *limit = idle;
    *isDeadline = false;
  } else {
    *limit = left;
    *isDeadline = true;
  }
}

/* Marks the entries that the last select (ready descriptors) or the clock
 * (idleness) has something for. */
int32_t setNextEventToNtfy(TRPOLL_Handle *p, int ready, int64_t now, ERRLIB_ErrorStack *stack) {
  const char *fn = "TRPOLL_SetNextEventToNtfy";
  TRPOLL_Sets *s = p->sets;
  if (ready > 0) {
    // The scan may stop at the ready count, because each pending entry accounts for at least one
    // ready descriptor bit. An endpoint both readable and writable counts twice in ready but once
    // in pendingCount, so the scan then simply runs further.
    for (TRPOLL_Entry *e = p->entries.next; e != &p->entries && p->pendingCount < ready;
         e = e->next) {
      // Skips entries select did not watch, among them those added while it was waiting; the sets
      // say nothing about them.
      if (e->fd < 0) continue;
      int32_t found = 0;
      if ((e->flags & (TRPOLL_EV_READ | TRPOLL_EV_CONNREQ)) && FD_ISSET(e->fd, s->readSet))
        found |= (e->flags & TRPOLL_EV_CONNREQ) ? TRPOLL_EV_CONNREQ : TRPOLL_EV_READ;
      if ((e->flags & TRPOLL_EV_WRITE) && FD_ISSET(e->fd, s->writeSet)) found |= TRPOLL_EV_WRITE;
      if ((e->flags & TRPOLL_EV_EXCEPT) && FD_ISSET(e->fd, s->exceptSet)) found |= TRPOLL_EV_EXCEPT;
      if (found == 0) continue;
      e->events = found;
      e->pending = 1;
      e->fd = -1;
      p->pendingCount++;
    }
    return 0;
  }
  // Without a deadline only the idle bound can end select with nothing ready, so this result does
  // not fit a poller that has no idle flag.
  if (!(p->flags & TRPOLL_FLAG_IDLE)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NOTHING_READY, fn);
    return 1;
  }
  for (TRPOLL_Entry *e = p->entries.next; e != &p->entries; e = e->next) {
    if (!(e->flags & TRPOLL_EV_IDLE) || e->pending) continue;
    // An entry is idle once the full time has passed: last active at 100 with an idle time of 60,
    // it is passed over at 159 and marked at 160. All idle entries are marked in one go and
    // delivered over later calls.
    if (now - e->lastActivity < p->idleTime) continue;
    e->events = TRPOLL_EV_IDLE;
    e->pending = 1;
    e->fd = -1;
    p->pendingCount++;
  }
  return 0;
}

/* Hands out the first pending entry in list order. */
void deliver(TRPOLL_Handle *p, int32_t remove, TrEndPoint_Handle **ep, int32_t *events,
             ERRLIB_ErrorStack *stack) {
  TRPOLL_Entry *e = p->entries.next;
  while (e != &p->entries && !e->pending) e = e->next;
  if (e == &p->entries) return; /* the pending count says there is one */
  *ep = e->ep;
  *events = e->events;
  // Cleared before the removal below, as unlinkEntry would otherwise lower pendingCount a second
  // time.
  e->pending = 0;
  e->events = 0;
  e->lastActivity = TRPOLL_Time_Now();
  p->pendingCount--;
  if (remove) unlinkEntry(p, e, stack);
}

// Callback for emptying the list in TRPOLL_Destroy; user carries the error stack. It leaves the
// counters alone because the poller itself is about to go.
int freeEntry(void *element, void *user) {
  TRPOLL_Entry *e = (TRPOLL_Entry *)element;
  dq_remque(e);
  MMFLAT_Free(e, MM_AT((ERRLIB_ErrorStack *)user));
  return 1;
}

/* Moves a requested interrupt on to interrupted and wakes the interrupter;
 * true when the poller is (now) interrupted. */
bool takeInterrupt(TRPOLL_Handle *p, ERRLIB_ErrorStack *stack) {
  if (p->state == TRPOLL_STATE_INTERRUPTING) {
    STASYNC_StateChange(p->sync, &p->state, TRPOLL_STATE_INTERRUPTING, TRPOLL_STATE_INTERRUPTED, 1,
                        1, 1, stack);
    return true;
  }
  return p->state == TRPOLL_STATE_INTERRUPTED;
}

}  // namespace

// Deadlines and activity times both come from here, so they can be compared as long as the source
// stays the same.
int64_t TRPOLL_Time_Now(void) {
  TRPOLL_TimeSource source = gTimeSource.load();
  return source != nullptr ? source() : systemNow();
}

// Null brings the system clock back. Times already stored are not converted to the new source.
void TRPOLL_Time_SetSource(TRPOLL_TimeSource source) { gTimeSource.store(source); }

int32_t TRPOLL_GetPollLimit(void) { return TRPOLL_POLL_LIMIT; }

// Sets the poller up step by step and hands it out only when all steps succeeded. The poller does
// not own the manager, which must outlive it.
int32_t TRPOLL_Create(TRMGR_Handle *mgr, int32_t flags, TRPOLL_Handle **out,
                      ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (mgr == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (flags & ~(TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART | TRPOLL_FLAG_IDLE)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLFLAGS, fn);
    return 1;
  }
  TRPOLL_Handle *p = (TRPOLL_Handle *)MMFLAT_NewClear(sizeof *p, MM_AT(stack));
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, fn);
    return 1;
  }
  p->cntxtId = -1;
  p->mgr = mgr;
  p->flags = flags;
  p->state = TRPOLL_STATE_READY;
  p->idleTime = (flags & TRPOLL_FLAG_IDLE) ? TRPOLL_IDLE_DEFAULT : 0;
  dq_hInit(&p->entries);
  // Each step runs only if those before it succeeded, and the first failure leaves its id for the
  // shared cleanup. The memory starts cleared, so a null member there means that step was never
  // reached.
  int32_t id = 0;
  p->sets = (TRPOLL_Sets *)MMFLAT_NewClear(sizeof *p->sets, MM_AT(stack));
  if (p->sets == nullptr) {
    id = TRMGR_ERR_SETS_MEMORY;
  } else if (STASYNC_Create(&p->sync, stack) != 0) {
    id = TRMGR_ERR_STASYNC;
  } else if ((flags & TRPOLL_FLAG_INTERRUPTIBLE) && pollIntCreate(p, stack) != 0) {
    id = TRMGR_ERR_INTR_MAKE;
  } else if (p->interrupt != nullptr && p->interrupt->readFd >= descriptorLimit(mgr)) {
    /* The read end joins the read set: it must fit in it. */
    id = TRMGR_ERR_POLLLIMIT;
  } else if (mgr->cntxt != nullptr &&
             CNTXT_New(mgr->cntxt, TRPOLL_CNTXT_TYPE, p, 0, &p->cntxt, &p->cntxtId, stack) != 0) {
    id = TRMGR_ERR_CNTXT;
  }
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    pollIntDestroy(p, stack);
    if (p->sync != nullptr) STASYNC_Destroy(p->sync, stack);
    if (p->sets != nullptr) MMFLAT_Free(p->sets, MM_AT(stack));
    MMFLAT_Free(p, MM_AT(stack));
    return 1;
  }
  *out = p;
  return 0;
}

int32_t TRPOLL_Destroy(TRPOLL_Handle *p, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  // A thread in select still uses the sets and will lock the synchroniser again, so nothing may be
  // freed under it.
  if (p->state == TRPOLL_STATE_POLLING) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLSTATE, fn);
    return unlockWith(p, 1, stack);
  }
  dq_iterate(&p->entries, freeEntry, stack);
  p->pendingCount = 0;
  // The synchroniser is released before it is destroyed; if the release fails, the rest of the
  // poller is left standing.
  if (unlockWith(p, 0, stack) != 0) return 1;
  pollIntDestroy(p, stack);
  STASYNC_Destroy(p->sync, stack);
  if (p->cntxt != nullptr) CNTXT_Free(p->cntxt, 1, stack);
  TRPOLL_Sets *s = p->sets;
  if (s->readSet != nullptr) MMFLAT_Free(s->readSet, MM_AT(stack));
  if (s->writeSet != nullptr) MMFLAT_Free(s->writeSet, MM_AT(stack));
  if (s->exceptSet != nullptr) MMFLAT_Free(s->exceptSet, MM_AT(stack));
  MMFLAT_Free(s, MM_AT(stack));
  MMFLAT_Free(p, MM_AT(stack));
  return 0;
}

// Registers an endpoint for the given events, also while another thread is polling. The endpoint
// is only referenced, so it has to be deleted from the poller before it is destroyed.
int32_t TRPOLL_Add(TRPOLL_Handle *p, TrEndPoint_Handle *ep, int32_t flags,
                   ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr || ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  // At least one known event and no unknown bit is required.
  if ((flags & TRPOLL_EV_ALL) == 0 || (flags & ~TRPOLL_EV_ALL) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_EVENTS, fn);
    return 1;
  }
  if (!endpointOpen(ep)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STATE, fn);
    return 1;
  }
  // A listening endpoint can only report connection requests, so it accepts that flag alone,
  // without even the idle flag.
  if (ep->role == TREP_ROLE_PASSIVE && flags != TRPOLL_EV_CONNREQ) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LISTENPOLL, fn);
    return 1;
  }
  int32_t fd = -1;
  if (TrEndPoint_GetId(ep, &fd, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  if (fd < 0 || fd >= descriptorLimit(p->mgr)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLLIMIT, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  int32_t id = 0;
  if (p->state == TRPOLL_STATE_INTERRUPTING || p->state == TRPOLL_STATE_INTERRUPTED)
    id = TRMGR_ERR_POLLSTATE;
  else if (findEntry(p, ep) != nullptr)
    id = TRMGR_ERR_INPOLL;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return unlockWith(p, 1, stack);
  }
  // Allocated before the wake-up, so that running out of memory does not disturb a polling thread.
  TRPOLL_Entry *e = (TRPOLL_Entry *)MMFLAT_NewClear(sizeof *e, MM_AT(stack));
  if (e == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, fn);
    return unlockWith(p, 1, stack);
  }
  /* Wake a polling thread first: when that fails nothing has changed. It
   * cannot look at the entries before the synchroniser is released. */
  if (wakePoller(p, fn, stack) != 0) {
    MMFLAT_Free(e, MM_AT(stack));
    return unlockWith(p, 1, stack);
  }
  e->ep = ep;
  e->flags = flags;
  e->lastActivity = TRPOLL_Time_Now();
  e->fd = -1;
  // Inserting before the head puts the entry at the tail, which makes delivery follow the order of
  // adding.
  dq_insque(e, p->entries.prev);
  countFlags(p, flags, 1);
  return unlockWith(p, 0, stack);
}

int32_t TRPOLL_Delete(TRPOLL_Handle *p, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr || ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  TRPOLL_Entry *e = nullptr;
  int32_t id = 0;
  if (p->state == TRPOLL_STATE_INTERRUPTING || p->state == TRPOLL_STATE_INTERRUPTED)
    id = TRMGR_ERR_POLLSTATE;
  else if ((e = findEntry(p, ep)) == nullptr)
    id = TRMGR_ERR_LIST;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return unlockWith(p, 1, stack);
  }
  // Woken before the entry is unlinked, so a failure here leaves it registered. The polling thread
  // needs the synchroniser to go on and therefore finds the list already without it.
  if (wakePoller(p, fn, stack) != 0) return unlockWith(p, 1, stack);
  unlinkEntry(p, e, stack);
  return unlockWith(p, 0, stack);
}

// An endpoint that is not registered is no error: the call succeeds with found and flags at 0.
int32_t TRPOLL_Get(TRPOLL_Handle *p, TrEndPoint_Handle *ep, int32_t *found, int32_t *flags,
                   ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr || ep == nullptr || found == nullptr || flags == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  TRPOLL_Entry *e = findEntry(p, ep);
  *found = e != nullptr ? 1 : 0;
  *flags = e != nullptr ? e->flags : 0;
  return unlockWith(p, 0, stack);
}

// Returns at most one endpoint per call; the reason for returning is in status, while the result
// is 1 only for errors. The synchroniser is held throughout except around select.
int32_t TRPOLL_Poll(TRPOLL_Handle *p, int32_t timeout, int32_t returnWhenEmpty, int32_t remove,
                    int32_t *status, TrEndPoint_Handle **ep, int32_t *events,
                    ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr || status == nullptr || ep == nullptr || events == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TIMEOUT_NEG, fn);
    return 1;
  }
  *ep = nullptr;
  *events = 0;
  // A fixed end point keeps wake-ups from stretching the timeout: 30 seconds asked at 100 end at
  // 130, and a wake-up at 112 leaves 18.
  const int64_t deadline = timeout == INT_MAX ? 0 : TRPOLL_Time_Now() + timeout;
  if (lockAs(p, fn, stack) != 0) return 1;
  for (;;) {
    if (p->state == TRPOLL_STATE_INTERRUPTING || p->state == TRPOLL_STATE_INTERRUPTED) {
      *status = TRPOLL_STATUS_INTERRUPTED;
      return unlockWith(p, 0, stack);
    }
    // Only one thread may poll at a time, since the sets belong to the poller.
    if (p->state == TRPOLL_STATE_POLLING) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLSTATE, fn);
      return unlockWith(p, 1, stack);
    }
    // Events left over from an earlier wait are served without a new select.
    if (p->pendingCount > 0) {
      deliver(p, remove, ep, events, stack);
      *status = TRPOLL_STATUS_DELIVERED;
      return unlockWith(p, 0, stack);
    }
    int32_t empty = 0;
    if (setNextEventToPoll(p, &empty, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SETS, fn);
      return unlockWith(p, 1, stack);
    }
    // Without returnWhenEmpty an empty poller still waits, until a timeout, an interrupt or an
    // entry added by another thread.
    if (empty && returnWhenEmpty) {
      *status = TRPOLL_STATUS_EMPTY;
      return unlockWith(p, 0, stack);
    }
    TRPOLL_Sets *s = p->sets;
    if (p->interrupt != nullptr) {
      // An old wake-up is cleared now that the sets are up to date. None can get lost before
      // select, because other threads need the synchroniser, and by the time they get it the state
      // is POLLING and they send a new byte.
      if (pollIntConsume(p->interrupt, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_INTR_CONSUME, fn);
        return unlockWith(p, 1, stack);
      }
      addToSet(s, s->readSet, p->interrupt->readFd);
    }
    int64_t limit = -1;
    bool isDeadline = false;
    pollLimit(p, timeout, deadline, TRPOLL_Time_Now(), &limit, &isDeadline);
    struct timeval tv;
    tv.tv_sec = (time_t)limit;
    tv.tv_usec = 0;
    // Set before the release, so that a thread that locks next knows it has to wake this one.
    p->state = TRPOLL_STATE_POLLING;
    if (STASYNC_StateUnlock(p->sync, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STASYNC, fn);
      return 1;
    }
    int ready = select(s->maxFd, s->readSet, s->writeSet, s->exceptSet, limit >= 0 ? &tv : nullptr);
    // Kept before locking again, which may change errno.
    int err = errno;
    if (lockAs(p, fn, stack) != 0) return 1;
    bool woken = false;
    if (ready < 0) {
      // Deleting and closing an endpoint during the wait can make select fail on its descriptor.
      // The set interrupt shows that the entries changed, so the round is repeated with new sets.
      if (err == EBADF && p->interrupt != nullptr && pollIntIsSet(p->interrupt, stack)) {
        woken = true; /* an endpoint went away meanwhile */
      } else if (err == EINTR && (p->flags & TRPOLL_FLAG_RESTART)) {
        woken = true;
      } else if (err == EINTR) {
        /* An interrupt requested meanwhile still ends the poll as asked. */
        if (takeInterrupt(p, stack)) {
          *status = TRPOLL_STATUS_INTERRUPTED;
        } else {
          p->state = TRPOLL_STATE_READY;
          *status = TRPOLL_STATUS_SIGNAL;
        }
        return unlockWith(p, 0, stack);
      } else {
        ERRLIB_PUSH_OS(stack, MOD_TCPIP, err, "select", fn);
        ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
        /* A waiting interrupter is released; otherwise the poller is ready
         * to be polled again or destroyed. */
        if (!takeInterrupt(p, stack)) p->state = TRPOLL_STATE_READY;
        return unlockWith(p, 1, stack);
      }
    }
    // Checked before every other outcome, so an interrupter is released even when events or a
    // restart came at the same moment.
    if (takeInterrupt(p, stack)) {
      *status = TRPOLL_STATUS_INTERRUPTED;
      return unlockWith(p, 0, stack);
    }
    p->state = TRPOLL_STATE_READY;
    if (woken) continue;
    // Only a wait bounded by the deadline is a timeout; after an idle bound the entries are
    // examined below.
    if (ready == 0 && isDeadline) {
      p->pendingCount = 0;
      *status = TRPOLL_STATUS_TIMEDOUT;
      return unlockWith(p, 0, stack);
    }
    // The wake-up byte alone is no event: the next round consumes it and builds the sets anew.
    // When endpoints are ready as well, they are served first and the byte stays until the next
    // wait.
    if (ready == 1 && p->interrupt != nullptr && FD_ISSET(p->interrupt->readFd, s->readSet))
      continue;
    if (setNextEventToNtfy(p, ready, TRPOLL_Time_Now(), stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_READY, fn);
      return unlockWith(p, 1, stack);
    }
    // With nothing marked, for instance when the entry that was ready has been deleted meanwhile,
    // the loop waits again for the time that is left.
    if (p->pendingCount > 0) {
      deliver(p, remove, ep, events, stack);
      *status = TRPOLL_STATUS_DELIVERED;
      return unlockWith(p, 0, stack);
    }
  }
}

// Ends a running poll and waits until its thread has noticed, or marks the poller so that the next
// poll returns at once. It stays interrupted until TRPOLL_Reset.
int32_t TRPOLL_Interrupt(TRPOLL_Handle *p, int32_t timeout, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_TIMEOUT_NEG, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  if (p->state == TRPOLL_STATE_INTERRUPTING || p->state == TRPOLL_STATE_INTERRUPTED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLSTATE, fn);
    return unlockWith(p, 1, stack);
  }
  // Nobody is in select, or there is no means to wake it, so the state changes directly and there
  // is no waiting. A thread that is in select finds the new state when it returns.
  if (p->interrupt == nullptr || p->state != TRPOLL_STATE_POLLING) {
    p->state = TRPOLL_STATE_INTERRUPTED;
    return unlockWith(p, 0, stack);
  }
  // The byte goes first: if it fails, the state is still POLLING and the poll runs on undisturbed.
  if (pollIntSet(p->interrupt, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_INTR_SET, fn);
    return unlockWith(p, 1, stack);
  }
  p->state = TRPOLL_STATE_INTERRUPTING;
  // Seconds become milliseconds only where they fit in 32 bits: 2147483 gives 2147483000, while
  // 2147484 would overflow and waits without limit instead.
  int32_t ms =
      timeout == INT_MAX || (int64_t)timeout * 1000 > INT_MAX ? STASYNC_INFINITE : timeout * 1000;
  // The polling thread makes this change in takeInterrupt. A failed wait does not withdraw the
  // request here.
  if (STASYNC_WaitForStateChange(p->sync, &p->state, TRPOLL_STATE_INTERRUPTED, ms, 1, 1, stack) !=
      0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_STASYNC, fn);
    return unlockWith(p, 1, stack);
  }
  return unlockWith(p, 0, stack);
}

// The only way back from interrupted to ready. Entries and pending events are kept, so the next
// poll continues where the last one stopped.
int32_t TRPOLL_Reset(TRPOLL_Handle *p, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  if (p->state != TRPOLL_STATE_INTERRUPTED) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLSTATE, fn);
    return unlockWith(p, 1, stack);
  }
  p->state = TRPOLL_STATE_READY;
  return unlockWith(p, 0, stack);
}

// Needs the idle flag from creation and a poller that is ready, because a running wait has already
// worked out its bound from the old value. The new time also applies to existing entries, whose
// idleness is computed afresh from their last activity.
int32_t TRPOLL_IdleTime_Set(TRPOLL_Handle *p, int32_t seconds, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (!(p->flags & TRPOLL_FLAG_IDLE)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLFLAGS, fn);
    return 1;
  }
  if (seconds < TRPOLL_IDLE_MIN) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_IDLE, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  if (p->state != TRPOLL_STATE_READY) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLSTATE, fn);
    return unlockWith(p, 1, stack);
  }
  p->idleTime = seconds;
  return unlockWith(p, 0, stack);
}

// Bound to the same conditions as setting; while another thread polls it fails instead of waiting.
int32_t TRPOLL_IdleTime_Get(TRPOLL_Handle *p, int32_t *seconds, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (p == nullptr || seconds == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (!(p->flags & TRPOLL_FLAG_IDLE)) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLFLAGS, fn);
    return 1;
  }
  if (lockAs(p, fn, stack) != 0) return 1;
  if (p->state != TRPOLL_STATE_READY) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_POLLSTATE, fn);
    return unlockWith(p, 1, stack);
  }
  *seconds = p->idleTime;
  return unlockWith(p, 0, stack);
}
