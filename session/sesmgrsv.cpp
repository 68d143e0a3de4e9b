// Server role of the session manager, its core: the server record and its
// registry, the start, server sessions and their channels, replies, and the
// error handling of server sessions and of endpoints without a session. The
// listener is in sesaccept.cpp, the wait for requests and their dispatch in
// sesdispatch.cpp, the stops in sesstop.cpp.
#include "session/sesmgrsv.h"

#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesmgrsvint.h"

using namespace sesmgr_internal;

namespace {

pthread_mutex_t gServersLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gServersCond = PTHREAD_COND_INITIALIZER;
sesmgrsv_internal::Server *gServers = nullptr;

}  // namespace

namespace sesmgrsv_internal {

// The manager's server record, held until released: the stop frees it only
// once no call uses it any more.
Server *acquire(const SESMGR *m) {
  pthread_mutex_lock(&gServersLock);
  Server *sv = gServers;
  while (sv != nullptr && sv->mgr != m) sv = sv->next;
  if (sv != nullptr) sv->refs++;
  pthread_mutex_unlock(&gServersLock);
  return sv;
}

void release(Server *sv) {
  pthread_mutex_lock(&gServersLock);
  if (--sv->refs == 0) pthread_cond_broadcast(&gServersCond);
  pthread_mutex_unlock(&gServersLock);
}

// Takes the record out of reach of new calls and waits (bounded) until the
// calls still using it have left; false when some are still inside.
bool serverRetire(Server *sv, int64_t deadline) {
  pthread_mutex_lock(&gServersLock);
  Server **link = &gServers;
  while (*link != nullptr && *link != sv) link = &(*link)->next;
  if (*link != nullptr) *link = sv->next;
  while (sv->refs > 0) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += 1;
    pthread_cond_timedwait(&gServersCond, &gServersLock, &ts);
    if (deadline != INT_MAX && TRPOLL_Time_Now() >= deadline) break;
  }
  bool idle = sv->refs == 0;
  if (!idle) {
    // Back within reach: a stop called again finds the record and retires
    // it then.
    sv->next = gServers;
    gServers = sv;
  }
  pthread_mutex_unlock(&gServersLock);
  return idle;
}

/* ----- the manager's state synchroniser ----- */

// Seconds left before a deadline (kNoLimit: none), at least 0.
int64_t secondsLeft(int64_t deadline) {
  if (deadline == kNoLimit) return kNoLimit;
  int64_t left = deadline - TRPOLL_Time_Now();
  return left < 0 ? 0 : left;
}

// Waits on the manager's condition (its mutex held) until woken or the
// deadline passes; false when the deadline has passed.
bool mgrWait(SESMGR *m, int64_t deadline) {
  if (deadline == kNoLimit) {
    pthread_cond_wait(&m->sync->cond, &m->sync->mutex);
    return true;
  }
  int64_t left = secondsLeft(deadline);
  if (left <= 0) return false;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += (time_t)(left > 3600 ? 3600 : left);
  pthread_cond_timedwait(&m->sync->cond, &m->sync->mutex, &ts);
  return true;
}

/* ----- server sessions ----- */

// A session of role 1 with its user buffer, counted as live; only while the
// manager is started.
int32_t serverSessionCreate(SESMGR *m, SESSION **out, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_ServerSession_Create";
  {
    CS_Guard hold(mgrMutex(m));
    if (m->state != SESMGR_STATE_STARTED) {
      hold.unlock();
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_STARTED, fn);
      *code = kCodeNotStarted;
      return 1;
    }
    m->liveSessions++;
  }
  SESSION *s = nullptr;
  BUFMGR_Buf *buf = nullptr;
  if (SESSION_Create(&m->head, &m->defaults, &s, SESSION_ROLE_RESPONDER, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    goto fail;
  }
  if (SESSION_Attribute_Set(s, SESSION_ATTR_USER_BUFFER, &buf, (int32_t)sizeof(void *), stack) !=
      0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  buf = nullptr;
  if (strcmp(m->objectKey, PKTLIB_DEFAULT_OBJECT_KEY) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OBJECT_KEY, m->objectKey, (int32_t)strlen(m->objectKey),
                            stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  if (strcmp(m->operation, PKTLIB_DEFAULT_OPERATION) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OPERATION, m->operation, (int32_t)strlen(m->operation),
                            stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  // The worker that makes the session holds it (sesmgrint.h).
  sessionHold(s);
  *out = s;
  return 0;
fail:
  if (buf != nullptr) BUFMGR_Buf_Free(buf, stack);
  if (s != nullptr) {
    if (s->userBuffer != nullptr) BUFMGR_Buf_Free(s->userBuffer, stack);
    SESSION_Destroy(s, stack);
  }
  {
    CS_Guard hold(mgrMutex(m));
    if (--m->liveSessions == 0) mgrBroadcast(m);
  }
  ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_CREATE, fn);
  *code = kCodeInternal;
  return 1;
}

// Frees a server session that no list holds any more: its user buffer, the
// object, and its count among the live sessions.
int32_t serverSessionDestroy(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_ServerSession_Destroy";
  // A worker still using the session frees it when it lets go.
  if (sessionDefer(s, kRetireFree)) return 0;
  SESMGR *m = managerOf(s);
  int32_t rc = 0;
  if (s->state != SESSION_STATE_IDLE_RESPONDER && s->state != SESSION_STATE_CLOSED &&
      s->state != SESSION_STATE_ABORTED) {
    if (s->abortSource == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
    SESSION_Abort(s, stack);
  }
  if (s->userBuffer != nullptr && BUFMGR_Buf_Free(s->userBuffer, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    rc = 1;
  }
  s->userBuffer = nullptr;
  if (SESSION_Destroy(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    rc = 1;
  }
  {
    CS_Guard hold(mgrMutex(m));
    if (--m->liveSessions == 0) mgrBroadcast(m);
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_DESTROY, fn);
  return rc;
}

// Closes at once and destroys the session's first-channel endpoint, when it
// still has one.
void dropFirstChannel(SESSION *s, ERRLIB_ErrorStack *stack) {
  TrEndPoint_Handle *ep = s->firstChannel != nullptr ? s->firstChannel->endpoint : nullptr;
  if (ep == nullptr) return;
  if (epOpen(ep)) TrEndPoint_Close(ep, stack);
  TrEndPoint_Destroy(ep, stack);
  s->firstChannel->endpoint = nullptr;
  s->firstChannel->open = 0;
}

// Moves the session to stopped and wakes a thread waiting for its stop. The
// caller holds the session lock.
void markStopped(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s->procState != SESSION_PROC_STOPPED)
    STASYNC_StateChange(s->sync, &s->procState, s->procState, SESSION_PROC_STOPPED, 1, 1, 1, stack);
}

// Closes the session's second channel: waits up to the close time-out for
// the peer's side, then closes and destroys the endpoint. The channel counts
// as open until the last step, whose signal lets a stop waiting for the close
// go on: a stop must not destroy the session while this still uses it.
int32_t secondChannelClose(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_Close";
  SESMGR *m = managerOf(s);
  TrEndPoint_Handle *ep = nullptr;
  int32_t open = 0;
  if (SESSION_SecondChannel_IsOpen(s, &open, stack) != 0 || !open) return 0;
  if (SESSION_SecondChannel_Get(s, &ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  if (ep != nullptr) {
    int32_t before = stack != nullptr ? stack->count : 0;
    if (epOpen(ep)) TrEndPoint_OrdRel(ep, 1, timingAttr(m, SESMGR_ATTR_CLOSE_TIMEOUT), stack);
    if (epOpen(ep)) TrEndPoint_Close(ep, stack);
    while (stack != nullptr && stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
    TrEndPoint_Destroy(ep, stack);
  }
  SESSION_SecondChannel_NotifyClose(s, 1, stack);
  return 0;
}

// Takes the session out of the list. The caller that detaches it owns its
// destruction; one that finds the list closing leaves it to the stop, which
// it wakes.
bool detachSession(SESMGR *m, SESSION *s, ERRLIB_ErrorStack *stack) {
  int32_t result = 0;
  if (SESMGR_SessionList_Detach(m, s, &result, stack) != 0 || result != SESMGR_LIST_DETACHED) {
    SESSION_NotifyStop(s, 1, stack);
    return false;
  }
  return true;
}

// The end of a detached session: its second channel and any cancel are
// waited for, the first channel closed and the session destroyed.
void finishDetached(SESSION *s, ERRLIB_ErrorStack *stack) {
  // A worker still using the session (and its endpoints) ends it when it
  // lets go.
  if (sessionDefer(s, kRetireFinish)) return;
  SESMGR *m = managerOf(s);
  int32_t wait = timingAttr(m, SESMGR_ATTR_CLOSE_TIMEOUT);
  int32_t open = 0;
  if (SESSION_SecondChannel_IsOpen(s, &open, stack) == 0 && open)
    SESSION_SecondChannel_WaitForClose(s, wait, 0, stack);
  if (s->cancelFlag) SESSION_WaitForCancelOff(s, wait, 0, stack);
  // The endpoint is taken first: closing the session forgets it.
  TrEndPoint_Handle *ep = s->firstChannel->endpoint;
  if (s->state != SESSION_STATE_ABORTED && s->state != SESSION_STATE_CLOSED &&
      s->state != SESSION_STATE_IDLE_RESPONDER)
    SESSION_Close(s, stack);
  s->firstChannel->endpoint = ep;
  dropFirstChannel(s, stack);
  serverSessionDestroy(s, stack);
}

void sessionRelease(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr) return;
  int32_t finish = sessionUnhold(s);
  if (finish == kRetireFinish) {
    finishDetached(s, stack);
  } else if (finish == kRetireFree) {
    serverSessionDestroy(s, stack);
  }
}

/* ----- sending ----- */

BUFMGR_Buf *freshUserBuffer(SESSION *s) {
  BUFMGR_Buf *b = s->userBuffer;
  b->headerOffset = b->size;
  b->length = 0;
  return b;
}

// Puts a reply through the protocol machine and sends it on ep from buf
// (null: the session's user buffer). The caller holds the session lock.
int32_t sendReply(SESSION *s, TrEndPoint_Handle *ep, int32_t replyKind, uint32_t requestId,
                  int32_t status, BUFMGR_Buf *buf, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_HandleUserReply";
  SESMGR *m = managerOf(s);
  PktCntxt *pc = nullptr;
  SPDU_Param *sp = nullptr;
  int32_t rc = 1;
  if (buf == nullptr) buf = freshUserBuffer(s);
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) != 0 || SPDU_Param_Create(&sp, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    *code = kCodeInternal;
  } else if (SESSION_HandleUserReply(s, replyKind, requestId, status, pc, sp, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = kCodeProtocol;
  } else {
    int32_t maxPacket = s->maxTsduSize1 > 0 ? s->maxTsduSize1 : INT_MAX;
    int32_t source = 0, reason = 0;
    if (SESSION_TrEndPoint_Send(ep, buf, pc, &s->key, sp, maxPacket, m->hook, &source, &reason,
                                stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_SEND, fn);
      if (SESMGR_AbortToDiag(source, reason, code, stack) != 0) *code = kCodeInternal;
      if (source != 0 && reason != 0) SESSION_AbortParam_Set(s, source, reason, stack);
    } else {
      rc = 0;
    }
  }
  if (sp != nullptr) SPDU_Param_Destroy(sp, stack);
  if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  return rc;
}

// Maps the session kinds of the server's replies onto the machine's.
int32_t replyKindOf(int32_t kind) {
  switch (kind) {
    case kKindConnect: return SESSION_REPLY_CONNECT;
    case kKindData: return SESSION_REPLY_DATA;
    case kKindCancel: return SESSION_REPLY_EXPEDITED;
    case kKindRelease: return SESSION_REPLY_DISCONNECT;
    case kKindExcRpt: return SESSION_REPLY_EXCRPT;
    case kKindRefuse: return SESSION_REPLY_REFUSE;
    case kKindDeadCheck:
    case kKindProbe: return SESSION_REPLY_TYPED_DATA;
    default: return SESSION_REPLY_DATA;
  }
}

/* ----- error handling ----- */

// An error on an endpoint: the session's error handling when the endpoint is
// a session's first channel, else the endpoint is aborted with the code.
void endpointError(Server *sv, TrEndPoint_Handle *ep, int32_t code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrEndPoint_Error";
  SESSION *s = nullptr;
  int32_t channel = 0, result = 0;
  if (SESMGR_SessionList_FindByEndPoint(sv->mgr, ep, &s, &channel, &result, stack) == 0 &&
      result == SESMGR_LIST_FOUND && channel == 1) {
    if (sessionError(sv, s, code, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT, fn);
    sessionRelease(s, stack);
    return;
  }
  if (result == SESMGR_LIST_FOUND) sessionRelease(s, stack);
  if (SESMGR_TrEndPoint_Abort(sv->mgr, ep, code, 0, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT, fn);
}

// The error handling of a server session on its first channel (the caller
// holds no session lock): an exception report for code 202, else an abort.
int32_t sessionError(Server *sv, SESSION *s, int32_t code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ServerSession_Error";
  SESMGR *m = sv->mgr;
  TrEndPoint_Handle *ep = s->firstChannel->endpoint;
  if (code == kCodeBuffer && ep != nullptr && epOpen(ep)) {
    int32_t c = 0;
    SESSION_Lock(s, stack);
    SESSION_ExcRptParam_Set(s, 3, stack);
    int32_t rc = sendReply(s, ep, replyKindOf(kKindExcRpt), 0, 1, nullptr, &c, stack);
    SESSION_Unlock(s, stack);
    if (rc == 0) {
      CS_Guard hold(mgrMutex(m));
      bool stopping = sv->pollState >= SESMGR_POLL_STOP_REQUESTED || sv->serverPoll == nullptr;
      if (!stopping) rc = TRPOLL_Add(sv->serverPoll, ep, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack);
      hold.unlock();
      if (stopping) SESSION_NotifyStop(s, 1, stack);
      if (rc == 0) return 0;
    }
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_SEND, "SESMGR_Session_ExcReport");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCRPT_SEND, "SESMGR_Session_ExcReport");
    code = kCodeAborted;
  }
  int32_t source = 0, reason = 0;
  if (SESMGR_DiagToAbort(code, &source, &reason, stack) != 0) {
    source = SESSION_ABSRC_LOCAL;
    reason = 22;
  }
  SESSION_Lock(s, stack);
  if (source == SESSION_ABSRC_LOCAL || source == SESSION_ABSRC_TRANSPORT ||
      source == SESSION_ABSRC_ADDRESS)
    SESSION_AbortParam_Set(s, source, reason, stack);
  if (source == SESSION_ABSRC_LOCAL && reason != 22 && ep != nullptr && epOpen(ep)) {
    int32_t c = 0;
    int32_t before = stack != nullptr ? stack->count : 0;
    if (sendReply(s, ep, replyKindOf(kKindData), 0, 4, nullptr, &c, stack) != 0)
      while (stack != nullptr && stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
  }
  if (s->abortSource == 0) SESSION_AbortParam_Set(s, source, reason, stack);
  if (s->state != SESSION_STATE_ABORTED) SESSION_Abort(s, stack);
  SESSION_Unlock(s, stack);
  if (ep != nullptr && epOpen(ep) &&
      (source == SESSION_ABSRC_LOCAL || source == SESSION_ABSRC_REFUSE)) {
    TrEndPoint_Shutdown(ep, 3, stack);
  }
  if (m->startMode != SESMGR_MODE_SPAWNER && sv->handler != nullptr) {
    ERRLIB_ErrorStack *hs = nullptr;
    if (ERRLIB_ErrorStack_Create(&hs) == 0) {
      BUFMGR_Buf *reply = nullptr;
      int32_t status = 1, goOn = 0, wait = -1;
      sv->handler(s, SESMGR_EV_ABORTED, code, sv->handlerValue, nullptr, hs, &reply, &status, &goOn,
                  &wait);
      if (reply != nullptr) BUFMGR_Buf_Free(reply, hs);
      ERRLIB_ErrorStack_Destroy(hs);
    }
  }
  if (detachSession(m, s, stack)) finishDetached(s, stack);
  (void)fn;
  return 0;
}

}  // namespace sesmgrsv_internal

using namespace sesmgrsv_internal;

namespace {

// Makes the record reachable through acquire().
void serverLink(Server *sv) {
  pthread_mutex_lock(&gServersLock);
  sv->next = gServers;
  gServers = sv;
  pthread_mutex_unlock(&gServersLock);
}

// A user abort, refusal or provider abort sent on a bare endpoint.
int32_t sendBareUnit(SESMGR *m, TrEndPoint_Handle *ep, int32_t source, int32_t reason,
                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrEndPoint_Abort";
  BUFMGR_Buf *buf = nullptr;
  PktCntxt *pc = nullptr;
  SPDU_Param *sp = nullptr;
  int32_t rc = 1;
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom, stack) != 0 ||
      PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) != 0 || SPDU_Param_Create(&sp, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    goto done;
  }
  buf->headerOffset = buf->size;
  buf->length = 0;
  pc->framing = PKTLIB_FRAMING_GIOP;
  pc->majorVersion = 1;
  pc->minorVersion = 1;
  pc->objectKey = m->objectKey;
  pc->operation = m->operation;
  pc->messageType = PKTLIB_MSG_REPLY;
  if (source == SESSION_ABSRC_REFUSE) {
    rc = SPDU_Param_Refuse_Put(sp, reason, stack);
  } else if (source == SESSION_ABSRC_UABORT) {
    pc->messageType = PKTLIB_MSG_CLOSECONNECTION;
    pc->responseExpected = 0;
    rc = SPDU_Param_UAbort_Put(sp, reason, stack);
  } else if (source == SESSION_ABSRC_LOCAL && (reason == 4 || reason == 44 || reason == 53)) {
    uint8_t data[SPDU_EXPDATA_LENGTH] = {SPDU_EXPDATA_CANCEL_FAILED};
    BIGEND_Put32(data + 1, 0);
    rc = SPDU_Param_ExpData_Put(sp, data, SPDU_EXPDATA_LENGTH, stack);
  } else {
    rc = SPDU_Param_PAbort_Put(sp, reason, stack);
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    rc = 1;
    goto done;
  }
  {
    int32_t src = 0, rsn = 0;
    rc = SESSION_TrEndPoint_SingleSend(ep, buf, pc, nullptr, sp, m->hook, &src, &rsn, stack);
  }
done:
  if (sp != nullptr) SPDU_Param_Destroy(sp, stack);
  if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  if (buf != nullptr) BUFMGR_Buf_Free(buf, stack);
  return rc;
}

}  // namespace

extern "C" {

int32_t SESMGR_Start(SESMGR *m, const char *endPointId, SESMGR_RpcHandler handler,
                     int32_t handlerValue, SESMGR_WaitCallback waitCallback,
                     const int32_t *defaultTimeout, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Start";
  if (stack == nullptr) return 1;
  if (m == nullptr || handler == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (defaultTimeout != nullptr && *defaultTimeout != INT_MAX && *defaultTimeout < 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NEGATIVE_TIMEOUT, fn);
    return 1;
  }
  {
    CS_Guard hold(mgrMutex(m));
    if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
      hold.unlock();
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_STATE, fn);
      return 1;
    }
    m->state = SESMGR_STATE_STARTING;
  }

  Server *sv = (Server *)MMFLAT_NewClear((int32_t)sizeof(Server), MM_AT(stack));
  int32_t code = kCodeInternal;
  bool loaded = false, listOpen = false;
  if (sv == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    goto fail;
  }
  sv->mgr = m;
  if (SESMGR_TrMgrLoadList_Load(m->loadList, m, m->trProtocol, &sv->trmgr, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    code = kCodeTransport;
    goto fail;
  }
  loaded = true;
  {
    CS_Guard hold(&m->loadList->lock);
    m->currentTrMgr = sv->trmgr;
  }
  {
    CS_Guard hold(mgrMutex(m));
    m->maxTsduBound = sv->trmgr->maxTsdu;
    if ((uint32_t)m->attr[SESMGR_ATTR_MAX_TSDU] > (uint32_t)m->maxTsduBound)
      m->attr[SESMGR_ATTR_MAX_TSDU] = m->maxTsduBound;
    m->defaults.maxTsduSize1 = m->attr[SESMGR_ATTR_MAX_TSDU];
    m->defaults.maxTsduSize2 = m->attr[SESMGR_ATTR_MAX_TSDU];
    m->rpcHandler = (void *)handler;
    m->handlerValue = handlerValue;
    m->waitCallback = (void *)waitCallback;
    if (defaultTimeout != nullptr) m->defaultRpcTimeout = *defaultTimeout;
    if (m->startMode == SESMGR_MODE_SINGLE) {
      m->attr[SESMGR_ATTR_MAX_SESSIONS] = 1;
      m->attr[SESMGR_ATTR_MAX_CONCURRENT] = 1;
      m->defaults.protocolOptions &= ~SESSION_OPT_INTERRUPT;
    }
    {
      // Idle interval and how many of them end a session.
      uint32_t a4 = (uint32_t)m->attr[SESMGR_ATTR_IDLE_INTERVAL],
               a5 = (uint32_t)m->attr[SESMGR_ATTR_IDLE_TIMEOUT];
      uint32_t interval = a4 < a5 ? a4 : a5;
      m->idleInterval = interval >= (uint32_t)INT_MAX ? INT_MAX : (int32_t)interval;
      if (a5 >= (uint32_t)INT_MAX)
        m->idleCheckCount = -1;
      else if (a4 >= (uint32_t)INT_MAX || a4 >= a5)
        m->idleCheckCount = 1;
      else
        m->idleCheckCount = (int32_t)(a5 / a4);
    }
  }
  sv->handler = handler;
  sv->handlerValue = handlerValue;
  sv->waitCallback = waitCallback;
  if (SESMGR_SessionList_Open(m, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
    code = kCodeAddress;
    goto fail;
  }
  listOpen = true;
  if (m->startMode == SESMGR_MODE_SPAWNER || m->startMode == SESMGR_MODE_SERVER) {
    if (listenerCreate(sv, &code, stack) != 0) goto fail;
  }
  if (m->idleInterval == INT_MAX) {
    if (TRPOLL_Create(sv->trmgr, TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART, &sv->serverPoll,
                      stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_POLL, fn);
      code = kCodeListen;
      goto fail;
    }
  } else if (TRPOLL_Create(sv->trmgr,
                           TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART | TRPOLL_FLAG_IDLE,
                           &sv->serverPoll, stack) != 0 ||
             TRPOLL_IdleTime_Set(sv->serverPoll, m->idleInterval, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_POLL, fn);
    code = kCodeListen;
    goto fail;
  }
  sv->pollState = SESMGR_POLL_IDLE;
  if (m->startMode == SESMGR_MODE_SINGLE) {
    int32_t sock = -1;
    TrEndPoint_Handle *ep = nullptr;
    if (endPointId == nullptr ||
        TrEndPoint_TrEpIdStr_Get(sv->trmgr, endPointId, &sock, stack) != 0 ||
        TrEndPoint_Create(sv->trmgr, &ep, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ADOPT, fn);
      code = kCodeListen;
      goto fail;
    }
    if (TrEndPoint_SetId(ep, sock, stack) != 0 ||
        TRPOLL_Add(sv->serverPoll, ep, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack) != 0) {
      if (epOpen(ep)) TrEndPoint_Close(ep, stack);
      TrEndPoint_Destroy(ep, stack);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ADOPT, fn);
      code = kCodeListen;
      goto fail;
    }
  }
  serverLink(sv);
  {
    CS_Guard hold(mgrMutex(m));
    m->state = SESMGR_STATE_STARTED;
    mgrBroadcast(m);
  }
  return 0;

fail:
  if (sv != nullptr) {
    if (listOpen) SESMGR_SessionList_Close(m, 0, stack);
    listenerFree(sv, stack);
    if (sv->serverPoll != nullptr) {
      sweepServerPoll(sv, stack);
      TRPOLL_Destroy(sv->serverPoll, stack);
    }
    if (loaded) {
      {
        CS_Guard hold(&m->loadList->lock);
        if (m->currentTrMgr == sv->trmgr) m->currentTrMgr = nullptr;
      }
      if (SESMGR_TrMgrLoadList_Unload(m->loadList, m->trProtocol, stack) != 0)
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    }
    MMFLAT_Free(sv, MM_AT(stack));
  }
  {
    CS_Guard hold(mgrMutex(m));
    m->state = SESMGR_STATE_CREATED;
  }
  ERRLIB_PUSH(stack, MOD_SESMGR, code, fn);
  return 1;
}
int32_t SESMGR_Session_HandleProviderAbortReply(SESSION *s, int32_t value,
                                                ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_HandleProviderAbortReply";
  if (stack == nullptr) return 1;
  (void)value;
  if (s == nullptr || s->firstChannel->endpoint == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  int32_t code = 0;
  SESSION_Lock(s, stack);
  if (s->abortSource == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
  int32_t rc =
      sendReply(s, s->firstChannel->endpoint, SESSION_REPLY_DATA, 0, 4, nullptr, &code, stack);
  SESSION_Unlock(s, stack);
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_SEND, fn);
  return rc;
}

int32_t SESMGR_TrEndPoint_Abort(SESMGR *m, TrEndPoint_Handle *ep, int32_t code, int32_t value,
                                ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrEndPoint_Abort";
  if (stack == nullptr) return 1;
  (void)value;
  if (m == nullptr || ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  int32_t source = 0, reason = 0;
  if (SESMGR_DiagToAbort(code, &source, &reason, stack) != 0) {
    source = SESSION_ABSRC_LOCAL;
    reason = 22;
  }
  if (source != SESSION_ABSRC_PABORT && source != SESSION_ABSRC_TRANSPORT && epOpen(ep)) {
    int32_t before = stack->count;
    if (sendBareUnit(m, ep, source, reason, stack) != 0)
      while (stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
  }
  if (epOpen(ep)) {
    TrEndPoint_Shutdown(ep, 3, stack);
    TrEndPoint_Close(ep, stack);
  }
  TrEndPoint_Destroy(ep, stack);
  return 0;
}

}  // extern "C"
