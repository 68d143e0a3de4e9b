// Server role of the session manager, the stops: of the listener and the
// server poll set, of the whole server role, of one server session, and of
// the listed sessions when the session list closes.
#include "session/sesstop.h"

#include <limits.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "session/sesmgrsvint.h"

using namespace sesmgr_internal;
using namespace sesmgrsv_internal;

namespace {

// Moves a listener or poll state on to stopped: directly when nobody waits
// on the poll set, else by interrupting it and waiting for the waiter.
int32_t stopPolling(Server *sv, TRPOLL_Handle *poll, int32_t *state, int32_t idle, int32_t busy,
                    int32_t requested, int32_t stopped, int64_t deadline,
                    ERRLIB_ErrorStack *stack) {
  // Works in three steps: settle or request the state under the manager mutex, interrupt the poll
  // set with the mutex released, then wait under it again. The mutex must be free during the
  // interrupt because `*state` changes under it, and the waiter has to be able to report that it
  // left. Returns 0 once the state is stopped and 1 when the deadline came first.
  SESMGR *m = sv->mgr;
  {
    CS_Guard hold(mgrMutex(m));
    // Idle means that nobody is waiting on the set, so there is no one to interrupt. The broadcast
    // wakes threads that wait in mgrWait for a change of state.
    if (*state == idle) {
      *state = stopped;
      mgrBroadcast(m);
      return 0;
    }
    // A `requested` of 0 means that the state has no intermediate value. The listener is stopped
    // that way and stays busy until its waiter leaves, while the server poll set is marked as
    // asked to stop.
    if (*state == busy && requested != 0) *state = requested;
  }
  // A null set occurs when an earlier, timed-out stop had already destroyed it; the state alone
  // then decides.
  if (poll != nullptr) {
    // The count is taken first so that the cleanup below removes just the records the interrupt
    // added, not those the caller already had.
    int32_t before = stack->count;
    int32_t left = (int32_t)(secondsLeft(deadline) > INT_MAX ? INT_MAX : secondsLeft(deadline));
    if (deadline == kNoLimit) left = INT_MAX;
    if (TRPOLL_Interrupt(poll, left, stack) != 0) {
      // Already interrupted, or the waiter left meanwhile: not a failure.
      while (stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
    }
  }
  CS_Guard hold(mgrMutex(m));
  // A waiter that leaves may set the state back to idle instead of stopped; this loop then
  // completes the step itself. The state is tested again after every wake, because the manager's
  // broadcasts serve other changes as well.
  while (*state != stopped) {
    if (*state == idle) {
      *state = stopped;
      mgrBroadcast(m);
      break;
    }
    if (!mgrWait(m, deadline)) break;
  }
  // The state decides, not the result of the wait, so a stop that completed just as time ran out
  // still counts.
  return *state == stopped ? 0 : 1;
}

// Removes from the server poll set, closes and destroys every endpoint of
// the transport manager still in it.
struct EpSweep {
  // One batch of at most 64 endpoints, filled by collectPolled and emptied by sweepServerPoll.
  TRPOLL_Handle *poll;
  TrEndPoint_Handle *found[64];
  int32_t count;
};

int32_t collectPolled(TrEndPoint_Handle *ep, void *arg, ERRLIB_ErrorStack *stack) {
  EpSweep *sw = (EpSweep *)arg;
  int32_t found = 0, flags = 0;
  // Once the batch is full the remaining endpoints of the traversal are passed over, and the sweep
  // collects them in a later pass. An endpoint whose lookup fails is passed over too.
  if (sw->count < 64 && TRPOLL_Get(sw->poll, ep, &found, &flags, stack) == 0 && found)
    sw->found[sw->count++] = ep;
  return 0;
}
}  // namespace

namespace sesmgrsv_internal {

// Collects under the endpoint list's lock but removes, closes and destroys after releasing it, one
// batch at a time. Failures are remembered in `rc` and reported by one record at the end, so one
// bad endpoint does not keep the others from being freed.
int32_t sweepServerPoll(Server *sv, ERRLIB_ErrorStack *stack) {
  if (sv->serverPoll == nullptr) return 0;
  int32_t rc = 0;
  // stopPolling may have interrupted this set, so it is reset before its entries are looked up and
  // removed.
  TRPOLL_Reset(sv->serverPoll, stack);
  for (;;) {
    EpSweep sw;
    sw.poll = sv->serverPoll;
    sw.count = 0;
    TRMGR_EpLst *list = nullptr;
    if (TRMGR_EpLst_Get(sv->trmgr, &list, stack) != 0) return 1;
    {
      CS_Guard hold(&list->cs);
      TRMGR_EpLst_Traverse(list, collectPolled, &sw, stack);
    }
    for (int32_t i = 0; i < sw.count; i++) {
      TrEndPoint_Handle *ep = sw.found[i];
      // An endpoint that cannot be taken out of the set is not destroyed, since the set would keep
      // a pointer to freed memory.
      if (TRPOLL_Delete(sv->serverPoll, ep, stack) != 0) {
        rc = 1;
        continue;
      }
      if (epOpen(ep)) TrEndPoint_Close(ep, stack);
      if (TrEndPoint_Destroy(ep, stack) != 0) rc = 1;
    }
    // A batch with room left held everything the traversal found; a full one may have left
    // endpoints behind, so another pass follows.
    if (sw.count < 64) break;
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, "SESMGR_Stop");
  return rc;
}
}  // namespace sesmgrsv_internal

extern "C" {

// Tears the server role down from the outside in: listener, poll set, listed sessions, polled
// endpoints, live sessions, calls under way, transport, then the server record. Running out of
// time on the way returns 1 with the state still stopping, and another call resumes. The steps
// therefore tolerate work that is already done.
int32_t SESMGR_Stop(SESMGR *m, int32_t timeout, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Stop";
  if (stack == nullptr) return 1;
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NEGATIVE_TIMEOUT, fn);
    return 1;
  }
  {
    CS_Guard hold(mgrMutex(m));
    // A stop that ran out of time leaves the manager stopping; a later call
    // takes it up where it stood. Only one stop runs at a time.
    bool resumed = m->state == SESMGR_STATE_STOPPING && !m->stopBusy;
    if (m->state != SESMGR_STATE_STARTED && !resumed) {
      hold.unlock();
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
      return 1;
    }
    m->state = SESMGR_STATE_STOPPING;
    m->stopBusy = 1;
  }
  // Clears the busy mark on every return from here on; without it, a stop that timed out could not
  // be resumed.
  struct StopBusy {
    SESMGR *m;
    ~StopBusy() {
      CS_Guard hold(mgrMutex(m));
      m->stopBusy = 0;
    }
  } busy{m};
  Server *sv = nullptr;
  {
    // The stop owns the record: only it frees it.
    ServerRef ref(m);
    // The pointer stays in use after the reference is dropped at the end of this block.
    // serverRetire later waits for calls using the record, and this call must not be counted among
    // them.
    sv = ref.sv;
  }
  if (sv == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    return 1;
  }
  // INT_MAX means no limit. Any other timeout is in seconds and is shared by all steps as one
  // deadline.
  const int64_t deadline = timeout == INT_MAX ? kNoLimit : TRPOLL_Time_Now() + timeout;
  auto passed = [&]() { return deadline != kNoLimit && TRPOLL_Time_Now() >= deadline; };
  // The manager is already marked stopping at this point, so a timeout of 0 fails here but still
  // begins a stop that a later call can finish.
  if (timeout == 0 || passed()) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
    return 1;
  }
  if (sv->listenPoll != nullptr &&
      stopPolling(sv, sv->listenPoll, &sv->listenState, SESMGR_LISTEN_IDLE, SESMGR_LISTEN_LISTENING,
                  0, SESMGR_LISTEN_STOPPED, deadline, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  if (stopPolling(sv, sv->serverPoll, &sv->pollState, SESMGR_POLL_IDLE, SESMGR_POLL_WAITING,
                  SESMGR_POLL_STOP_REQUESTED, SESMGR_POLL_STOPPED, deadline, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_POLL, fn);
    return 1;
  }
  if (passed()) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
    return 1;
  }
  int32_t rc = 0;
  bool listClosed = false;
  {
    CS_Guard hold(&m->sessionList.lock);
    // A resumed stop may find the list closed by the earlier attempt and then skips closing it.
    listClosed = m->sessionList.state == SESMGR_LIST_CLOSED;
  }
  if (!listClosed) {
    int32_t left = (int32_t)secondsLeft(deadline);
    if (SESMGR_SessionList_Close(m, deadline == kNoLimit ? INT_MAX : left, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
      rc = 1;
    }
  }
  if (sv->listenPoll != nullptr && SESMGR_Listen_Destroy(m, stack) != 0) rc = 1;
  if (sweepServerPoll(sv, stack) != 0) rc = 1;
  // The pointer is taken away under the mutex and the set destroyed afterwards.
  // SESMGR_Session_PassiveStop uses the set under the same mutex, so it sees either a live set or
  // null.
  CS_Guard pollHold(mgrMutex(m));
  TRPOLL_Handle *poll = sv->serverPoll;
  sv->serverPoll = nullptr;
  pollHold.unlock();
  if (poll != nullptr && TRPOLL_Destroy(poll, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_POLL, fn);
    rc = 1;
  }
  CS_Guard liveHold(mgrMutex(m));
  // Sessions can still be live after the list is closed, for example while a worker finishes one.
  // They must be gone before the transport they use is unloaded.
  while (m->liveSessions > 0) {
    if (!mgrWait(m, deadline)) break;
  }
  bool idle = m->liveSessions == 0;
  liveHold.unlock();
  if (!idle) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
    return 1;
  }
  // The calls still under way (a worker reading a request of a connection
  // without a session) leave before the transport, which frees their end
  // points, is unloaded.
  if (!serverRetire(sv, deadline)) {
    // A call still uses the record: it stays (unreachable), and so does the
    // transport, rather than being freed under that call.
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
    return 1;
  }
  {
    CS_Guard hold(&m->loadList->lock);
    // Another server's transport manager may have become the current one, so the pointer is
    // cleared only if it is ours.
    if (m->currentTrMgr == sv->trmgr) m->currentTrMgr = nullptr;
  }
  if (SESMGR_TrMgrLoadList_Unload(m->loadList, m->trProtocol, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    rc = 1;
  }
  MMFLAT_Free(sv, MM_AT(stack));
  {
    CS_Guard hold(mgrMutex(m));
    // The state becomes stopped even when `rc` is 1 from a failed cleanup step. Such a stop cannot
    // be resumed, unlike the early returns above, which leave the manager stopping.
    m->state = SESMGR_STATE_STOPPED;
    mgrBroadcast(m);
  }
  return rc;
}
// Takes the session's endpoint out of the server poll set without closing it. `*wasPolled` tells
// SESMGR_Session_Stop that the session was resting in the set. With no server or no endpoint it
// succeeds and reports 0.
int32_t SESMGR_Session_PassiveStop(SESSION *s, int32_t *wasPolled, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_PassiveStop";
  if (stack == nullptr) return 1;
  if (s == nullptr || wasPolled == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  *wasPolled = 0;
  SESMGR *m = managerOf(s);
  ServerRef ref(m);
  Server *sv = ref.sv;
  TrEndPoint_Handle *ep = s->firstChannel->endpoint;
  if (sv == nullptr || ep == nullptr) return 0;
  // Held across both lookup and removal, so that SESMGR_Stop cannot take the poll set away between
  // them.
  CS_Guard hold(mgrMutex(m));
  int32_t found = 0, flags = 0;
  int32_t rc = 0;
  if (sv->serverPoll != nullptr && TRPOLL_Get(sv->serverPoll, ep, &found, &flags, stack) == 0 &&
      found) {
    if (sv->serverPoll->state == TRPOLL_STATE_INTERRUPTED) {
      // The poll set is being stopped: its entries stay until the stop
      // sweeps them, but the session no longer counts as polled.
      *wasPolled = 1;
    } else if (TRPOLL_Delete(sv->serverPoll, ep, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL_DELETE, fn);
      rc = 1;
    } else {
      *wasPolled = 1;
    }
  }
  return rc;
}

// Takes the session out of the poll set, optionally tells the client, then either marks an idle
// session stopped or asks a busy one to stop, and finally waits for the result.
int32_t SESMGR_Session_Stop(SESSION *s, int32_t timeout, int32_t release, int32_t abort,
                            int32_t *result, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Stop";
  if (stack == nullptr) return 1;
  if (s == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  *result = 0;
  SESMGR *m = managerOf(s);
  ServerRef ref(m);
  Server *sv = ref.sv;
  int32_t polled = 0;
  if (SESMGR_Session_PassiveStop(s, &polled, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL_DELETE, fn);
    return 1;
  }
  SESSION_Lock(s, stack);
  // Another stop is already waiting for this session, and a second one is refused instead of
  // joining it.
  if (s->procState == SESSION_PROC_PENDING_STOP) {
    SESSION_Unlock(s, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_STOP_BUSY, fn);
    return 1;
  }
  int32_t released = 0, pending = 0;
  SESSION_IsReleased(s, &released, stack);
  SESSION_RequestPending(s, &pending, stack);
  bool active = s->procState == SESSION_PROC_ACTIVE;
  // A polled session has no worker that could acknowledge a stop, so it can be marked stopped
  // here. `abort` forces the same for an active session.
  bool idle = polled || abort || s->procState == SESSION_PROC_NONE;
  TrEndPoint_Handle *ep = s->firstChannel->endpoint;
  // An active session is left out, because its worker may be using the same endpoint and buffer.
  if (release && !released && s->state != SESSION_STATE_ABORTED && ep != nullptr && epOpen(ep) &&
      !active) {
    // A user abort tells the client that the server ends the session.
    PktCntxt *pc = nullptr;
    SPDU_Param *sp = nullptr;
    int32_t before = stack->count;
    if (PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) == 0 &&
        SPDU_Param_Create(&sp, stack) == 0 &&
        SESSION_HandleUserRequest(s, SESSION_REQ_UABORT, pc, sp, stack) == 0) {
      // INT_MAX as the packet size makes SESSION_TrEndPoint_Send use a single packet. The message
      // is a courtesy: its abort values are dropped and its error records removed below, so a
      // vanished client does not fail the stop.
      int32_t src = 0, rsn = 0;
      SESSION_TrEndPoint_Send(ep, freshUserBuffer(s), pc, &s->key, sp, INT_MAX, m->hook, &src, &rsn,
                              stack);
    }
    while (stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
    if (sp != nullptr) SPDU_Param_Destroy(sp, stack);
    if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  }
  if (idle) markStopped(s, stack);
  SESSION_Unlock(s, stack);
  // Runs after the session is unlocked, so the handler may lock it. The handler gets its own error
  // stack, which is discarded, and its status and wait values are ignored.
  if (pending && active && sv != nullptr && sv->handler != nullptr) {
    ERRLIB_ErrorStack *hs = nullptr;
    if (ERRLIB_ErrorStack_Create(&hs) == 0) {
      BUFMGR_Buf *reply = nullptr;
      int32_t status = 1, goOn = 0, wait = -1;
      sv->handler(s, SESMGR_EV_STOPPED, 0, sv->handlerValue, nullptr, hs, &reply, &status, &goOn,
                  &wait);
      if (reply != nullptr) BUFMGR_Buf_Free(reply, hs);
      ERRLIB_ErrorStack_Destroy(hs);
    }
  }
  // A busy session is only asked to stop here; its worker notices the request and acknowledges it
  // while the wait below is running.
  if (!idle && s->state != SESSION_STATE_ABORTED && SESSION_Stop(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  int32_t stopResult = 0;
  if (SESSION_WaitForStop(s, timeout, 0, 0, &stopResult, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  *result = stopResult;
  return 0;
}

int32_t SESMGR_Session_Kill(SESSION *s, int32_t how, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Kill";
  if (stack == nullptr) return 1;
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (how != 1 && how != 2) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_KILL_KIND, fn);
    return 1;
  }
  if (s->role != SESSION_ROLE_RESPONDER) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_SERVER_SESSION, fn);
    return 1;
  }
  SESMGR *m = managerOf(s);
  int32_t result = 0;
  // A `how` of 1 tells the client before stopping and 2 stops without a word; neither aborts an
  // active call.
  if (SESMGR_Session_Stop(s, timingAttr(m, SESMGR_ATTR_CLOSE_TIMEOUT), how == 1, 0, &result,
                          stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_STOP, fn);
    return 1;
  }
  if (detachSession(m, s, stack)) finishDetached(s, stack);
  return 0;
}

int32_t SESMGR_Session_Cleanup(SESSION *s, int32_t kind, int32_t value, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Cleanup";
  if (stack == nullptr) return 1;
  (void)value;
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (kind < 1 || kind > 4) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CLEANUP_KIND, fn);
    return 1;
  }
  if (s->role != SESSION_ROLE_RESPONDER) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_SERVER_SESSION, fn);
    return 1;
  }
  ServerRef ref(managerOf(s));
  Server *sv = ref.sv;
  if (sv == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  // Kind 3 drops just the second channel and a set cancel flag; the session itself lives on. The
  // other kinds go through sessionError.
  if (kind == 3) {
    TrEndPoint_Handle *ep = nullptr;
    if (SESSION_SecondChannel_Get(s, &ep, stack) == 0 && ep != nullptr) {
      // The endpoint is aborted first, then its pointer is cleared, and only then are waiters told
      // that the channel closed, so they cannot pick up the dead endpoint.
      SESMGR_TrEndPoint_Abort(managerOf(s), ep, kCodeCleanup, 0, stack);
      s->secondChannel->open = 0;
      s->secondChannel->endpoint = nullptr;
      SESSION_SecondChannel_NotifyClose(s, 1, stack);
    }
    if (s->cancelFlag) SESSION_NotifyCancelOff(s, 1, stack);
    return 0;
  }
  if (sessionError(sv, s, kCodeCleanup, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  return 0;
}
}  // extern "C"

namespace sesmgr_internal {

// Stops and frees every session of the list in slot order with the time
// left (the caller owns them all: the list is marked closing meanwhile so
// that no exchange destroys one).
int32_t stopListedSessions(SESMGR *m, int32_t timeout, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Close";
  const int64_t deadline = timeout == INT_MAX ? kNoLimit : TRPOLL_Time_Now() + timeout;
  SESMGR_SessionList *list = &m->sessionList;
  int32_t count = 0, capacity = 0;
  SESSION **all = nullptr;
  int32_t *slots = nullptr;
  CS_Guard hold(&list->lock);
  if (list->state != SESMGR_LIST_OPEN || list->sessions == nullptr) return 0;
  // At least one slot, so that an empty list does not ask for an allocation of zero bytes.
  capacity = list->current > 0 ? list->current : 1;
  all = (SESSION **)MMFLAT_NewClear((int32_t)(sizeof(SESSION *) * (size_t)capacity), MM_AT(stack));
  slots = (int32_t *)MMFLAT_NewClear((int32_t)(sizeof(int32_t) * (size_t)capacity), MM_AT(stack));
  if (all == nullptr || slots == nullptr) {
    hold.unlock();
    MMFLAT_Free(all, MM_AT(stack));
    MMFLAT_Free(slots, MM_AT(stack));
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    return 1;
  }
  int32_t found = 0, position = -1;
  void *value = nullptr;
  COLL_GetFirst(list->sessions, &found, &position, &value, stack);
  // Copies the sessions and their slots, because the stops below can take long and must run
  // without the list lock.
  while (found && count < capacity) {
    if (value != nullptr) {
      all[count] = (SESSION *)value;
      slots[count] = position;
      count++;
    }
    COLL_GetNext(list->sessions, &found, &position, &value, stack);
  }
  // Set under the same hold of the lock as the copy, so no session can be added or removed between
  // the two.
  list->state = SESMGR_LIST_CLOSING;
  hold.unlock();

  int32_t rc = 0;
  for (int32_t i = 0; i < count; i++) {
    SESSION *s = all[i];
    // All sessions share one deadline: with 30 seconds in total and 12 used by the first, the
    // second gets at most 18.
    int32_t left = (int32_t)(secondsLeft(deadline) > INT_MAX ? INT_MAX : secondsLeft(deadline));
    int32_t result = 0;
    // A session that fails to stop is still removed and freed below; the failure shows in the
    // records and in the return value.
    if (SESMGR_Session_Stop(s, left, 1, 0, &result, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, secondsLeft(deadline) == 0 ? 24 : 70, fn);
      rc = 1;
    }
    {
      CS_Guard listHold(&list->lock);
      void *gone = nullptr;
      COLL_DeleteEntry(list->sessions, slots[i], &gone, stack);
      list->current--;
    }
    // The key is deregistered while the session still exists, since finishDetached ends its life.
    SESSION_Key_Deregister(s, stack);
    finishDetached(s, stack);
  }
  {
    CS_Guard hold(&list->lock);
    list->state = SESMGR_LIST_OPEN;
  }
  MMFLAT_Free(all, MM_AT(stack));
  MMFLAT_Free(slots, MM_AT(stack));
  return rc;
}

}  // namespace sesmgr_internal
