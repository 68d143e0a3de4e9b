// Server role of the session manager: start and stop, the listener, the wait
// for requests on the server poll set, the dispatch of one request (and its
// follow-ups) to the RPC handler, idle events, and the error handling of
// server sessions and of endpoints without a session.
#include "session/sesmgrsv.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesmgrint.h"

namespace {

using namespace sesmgr_internal;

// Diagnostic codes used here.
enum {
  kCodeInternal = 208,
  kCodeBuffer = 202,
  kCodeProtocol = 204,
  kCodeNoSession = 212,
  kCodeWrongChannel = 214,
  kCodeCleanup = 216,
  kCodeAborted = 251,
  kCodeListClosed = 300,
  kCodeTransport = 309,
  kCodeDead = 312,
  kCodeNoBuffer = 313,
  kCodeListen = 314,
  kCodeAddrInUse = 321,
  kCodeNotStarted = 402,
  kCodeBadListenParam = 467,
  kCodeAddress = 249
};

const int32_t kNoLimit = INT_MAX;
const SESSION_ConvInfo kDefaultConversation = {PKTLIB_FRAMING_GIOP, 1, 1};

// What the server role keeps per manager from its start to its stop.
struct Server {
  SESMGR *mgr;
  TRMGR_Handle *trmgr;
  TRPOLL_Handle *serverPoll;
  TRPOLL_Handle *listenPoll;
  TrEndPoint_Handle *listenEp;
  int32_t listenState;
  int32_t pollState;
  SESMGR_RpcHandler handler;
  int32_t handlerValue;
  SESMGR_WaitCallback waitCallback;
  int32_t refs; /* calls using the record (gServersLock) */
  Server *next;
};

pthread_mutex_t gServersLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gServersCond = PTHREAD_COND_INITIALIZER;
Server *gServers = nullptr;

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

struct ServerRef {
  Server *sv;
  explicit ServerRef(const SESMGR *m) : sv(m != nullptr ? acquire(m) : nullptr) {}
  ~ServerRef() {
    if (sv != nullptr) release(sv);
  }
  ServerRef(const ServerRef &) = delete;
  ServerRef &operator=(const ServerRef &) = delete;
};

void serverLink(Server *sv) {
  pthread_mutex_lock(&gServersLock);
  sv->next = gServers;
  gServers = sv;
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
  pthread_mutex_unlock(&gServersLock);
  return idle;
}


/* ----- the manager's state synchroniser ----- */

// The manager's state lock, held through a CS_Guard.
CS_CriticalSection *mgrMutex(SESMGR *m) { return &m->sync->mutex; }
void mgrBroadcast(SESMGR *m) { pthread_cond_broadcast(&m->sync->cond); }

// Seconds left before a deadline (kNoLimit: none), at least 0.
int64_t secondsLeft(int64_t deadline) {
  if (deadline == kNoLimit) return kNoLimit;
  int64_t left = deadline - TRPOLL_Time_Now();
  return left < 0 ? 0 : left;
}

[[maybe_unused]] int32_t toMillis(int64_t seconds) {
  if (seconds >= INT_MAX / 1000) return INT_MAX;
  return (int32_t)(seconds * 1000);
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
      SESSION_Attribute_Set(s, SESSION_ATTR_OBJECT_KEY, m->objectKey,
                            (int32_t)strlen(m->objectKey), stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  if (strcmp(m->operation, PKTLIB_DEFAULT_OPERATION) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OPERATION, m->operation,
                            (int32_t)strlen(m->operation), stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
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
    STASYNC_StateChange(s->sync, &s->procState, s->procState, SESSION_PROC_STOPPED, 1, 1, 1,
                        stack);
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

// Ends a session whose idle intervals reached the idle-check count: stopped
// with a user abort to the client, then freed. A stop already requested by
// someone else is left to them.
void endIdleSession(Server *sv, SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_HandleIdleEvent";
  SESSION_Lock(s, stack);
  bool theirs = s->procState == SESSION_PROC_PENDING_STOP;
  if (theirs)
    markStopped(s, stack);
  else
    s->procState = SESSION_PROC_PASSIVE;
  SESSION_Unlock(s, stack);
  if (theirs) return;
  int32_t stopped = 0;
  if (SESMGR_Session_Stop(s, timingAttr(sv->mgr, SESMGR_ATTR_CLOSE_TIMEOUT), 1, 1, &stopped,
                          stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_STOP, fn);
  if (detachSession(sv->mgr, s, stack)) finishDetached(s, stack);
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
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) != 0 ||
      SPDU_Param_Create(&sp, stack) != 0) {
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

int32_t sessionError(Server *sv, SESSION *s, int32_t code, ERRLIB_ErrorStack *stack);

// A user abort, refusal or provider abort sent on a bare endpoint.
int32_t sendBareUnit(SESMGR *m, TrEndPoint_Handle *ep, int32_t source, int32_t reason,
                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrEndPoint_Abort";
  BUFMGR_Buf *buf = nullptr;
  PktCntxt *pc = nullptr;
  SPDU_Param *sp = nullptr;
  int32_t rc = 1;
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom, stack) != 0 ||
      PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) != 0 ||
      SPDU_Param_Create(&sp, stack) != 0) {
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
    uint8_t data[5] = {2, 0, 0, 0, 0};
    BIGEND_Put32(data + 1, 0);
    rc = SPDU_Param_ExpData_Put(sp, data, 5, stack);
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

// An error on an endpoint: the session's error handling when the endpoint is
// a session's first channel, else the endpoint is aborted with the code.
void endpointError(Server *sv, TrEndPoint_Handle *ep, int32_t code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrEndPoint_Error";
  SESSION *s = nullptr;
  int32_t channel = 0, result = 0;
  if (SESMGR_SessionList_FindByEndPoint(sv->mgr, ep, &s, &channel, &result, stack) == 0 &&
      result == SESMGR_LIST_FOUND && channel == 1) {
    if (sessionError(sv, s, code, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT, fn);
    return;
  }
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
      sv->handler(s, SESMGR_EV_ABORTED, code, sv->handlerValue, nullptr, hs, &reply, &status,
                  &goOn, &wait);
      if (reply != nullptr) BUFMGR_Buf_Free(reply, hs);
      ERRLIB_ErrorStack_Destroy(hs);
    }
  }
  if (detachSession(m, s, stack)) finishDetached(s, stack);
  (void)fn;
  return 0;
}

/* ----- reading a request ----- */

struct Request {
  SESSION *session = nullptr;
  int32_t channel = 0;   // 1 first, 2 second
  int32_t type = 0;      // request type from the protocol machine
  uint32_t requestId = 0;
  int32_t surplus = 0;
  bool stopped = false;  // a stop of the session was pending
  bool created = false;  // a new session was made for a CONNECT
};

// Reads one message from ep into buf, finds or makes its session and puts the
// message through the protocol machine. On failure *code says what to tell
// the peer and req->session (when set) whose error handling runs.
int32_t readRequest(Server *sv, TrEndPoint_Handle *ep, BUFMGR_Buf *buf, bool continuing,
                    Request *req, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrEndPoint_HandleIncomingRequest";
  static const char fnLink[] = "SESMGR_TrEndPoint_LinkToSession";
  SESMGR *m = sv->mgr;
  PktCntxt *pc = nullptr;
  SPDU_Param param = {0, nullptr};
  SPDU_SessionKey key = {nullptr, 0};
  int32_t rc = 1;
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    *code = kCodeInternal;
    return 1;
  }
  pc->objectKey = m->objectKey;
  pc->operation = m->operation;
  {
    int32_t limit = timingAttr(m, SESMGR_ATTR_RECV_BUFFER);
    if (sv->trmgr != nullptr && (uint32_t)sv->trmgr->maxTsdu < (uint32_t)limit)
      limit = sv->trmgr->maxTsdu;
    int32_t source = 0, reason = 0;
    if (SESSION_TrEndPoint_Recv(ep, buf, pc, &key, &param, &kDefaultConversation, limit,
                                timingAttr(m, SESMGR_ATTR_READ_TIMEOUT), m->hook, &req->surplus,
                                &source, &reason, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REQUEST_READ, "SESMGR_TrEndPoint_ReadMessage");
      if (SESMGR_AbortToDiag(source, reason, code, stack) != 0) *code = kCodeInternal;
      goto done;
    }
  }
  req->requestId = pc->requestId;
  if (key.length > 0) {
    SESSION *s = nullptr;
    int32_t result = 0;
    if (SESMGR_SessionList_FindByKey(m, key.bytes, key.length, &s, &result, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fnLink);
      *code = kCodeInternal;
      goto done;
    }
    if (result == SESMGR_LIST_RESULT_CLOSED) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_STARTED, fnLink);
      *code = kCodeListClosed;
      goto done;
    }
    // The whole key must be the session's, not only its slot.
    if (result != SESMGR_LIST_FOUND || s == nullptr || s->key.length != key.length ||
        memcmp(s->key.bytes, key.bytes, (size_t)key.length) != 0) {
      *code = kCodeNoSession;
      goto done;
    }
    SESSION *holder = nullptr;
    int32_t holderChannel = 0, held = 0;
    if (s->firstChannel->open && s->firstChannel->endpoint == ep) {
      req->channel = 1;
    } else if (SESMGR_SessionList_FindByEndPoint(m, ep, &holder, &holderChannel, &held, stack) !=
                   0 ||
               (held == SESMGR_LIST_FOUND && holder != s)) {
      // The end point carries another session already: it cannot become
      // this one's second channel.
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_OPEN, fnLink);
      *code = kCodeWrongChannel;
      goto done;
    } else {
      int32_t open = 0;
      TrEndPoint_Handle *second = nullptr;
      if (SESSION_SecondChannel_IsOpen(s, &open, stack) == 0 && open &&
          SESSION_SecondChannel_Get(s, &second, stack) == 0 && second == ep) {
        req->channel = 2;
      } else if (!open && SESSION_SecondChannel_Open(s, ep, stack) == 0) {
        req->channel = 2;
      } else {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_OPEN, fnLink);
        *code = kCodeWrongChannel;
        goto done;
      }
    }
    req->session = s;
  } else {
    if (param.type != SPDU_CONNECT) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = kCodeProtocol;
      goto done;
    }
    SESSION *s = nullptr;
    if (serverSessionCreate(m, &s, code, stack) != 0) goto done;
    req->session = s;
    req->created = true;
    req->channel = 1;
    SESSION_Conversation conv = {pc->framing, pc->majorVersion, pc->minorVersion};
    if (SESSION_PassiveOpen(s, ep, stack) != 0 ||
        SESSION_Attribute_Set(s, SESSION_ATTR_CONVERSATION, &conv, (int32_t)sizeof conv,
                              stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = kCodeInternal;
      goto done;
    }
    if (SESMGR_SessionList_Attach(m, s, code, stack) != 0) {
      if (*code == 0) *code = kCodeNotStarted;
      goto done;
    }
  }
  {
    SESSION *s = req->session;
    if (req->channel == 1 && continuing) {
      // The exchange goes on: the session is active already.
      if (SESSION_Lock(s, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
        *code = kCodeInternal;
        goto done;
      }
      if (s->procState == SESSION_PROC_PENDING_STOP) {
        markStopped(s, stack);
        SESSION_Unlock(s, stack);
        req->stopped = true;
        rc = 0;
        goto done;
      }
    } else if (req->channel == 1) {
      int32_t pending = 0;
      if (SESSION_LockProcState(s, SESSION_PROC_ACTIVE, &pending, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
        *code = kCodeInternal;
        goto done;
      }
      if (pending) {
        SESSION_Unlock(s, stack);
        req->stopped = true;
        rc = 0;
        goto done;
      }
    } else if (SESSION_Lock(s, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = kCodeInternal;
      goto done;
    }
    int32_t type = 0;
    int32_t failed = SESSION_HandleIncomingRequest(s, pc, &param, &type, stack);
    if (failed == 0 && type == SESSION_REQ_TYPED_DATA)
      s->protocolOptions |= SESSION_OPT_DEAD_CHECK; /* the client asks to be probed */
    SESSION_Unlock(s, stack);
    if (failed != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = kCodeProtocol;
      goto done;
    }
    if (type == SESSION_REQ_EXPEDITED && SESSION_Cancel_On(s, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = kCodeInternal;
      goto done;
    }
    req->type = type;
    rc = 0;
  }
done:
  MMFLAT_Free(key.bytes, MM_AT(stack));
  MMFLAT_Free(param.data, MM_AT(stack));
  PKTLIB_Destroy(pc, stack);
  return rc;
}

/* ----- serving ----- */

struct HandlerOut {
  BUFMGR_Buf *reply = nullptr;
  int32_t status = SESMGR_REPLY_OK;
  int32_t goOn = 0;
  int32_t wait = -1;
  int32_t rc = 0;
};

HandlerOut callHandler(Server *sv, SESSION *s, int32_t event, int32_t code, BUFMGR_Buf *buf,
                       ERRLIB_ErrorStack *stack) {
  HandlerOut out;
  if (sv->handler == nullptr) return out;
  out.rc = sv->handler(s, event, code, sv->handlerValue, buf, stack, &out.reply, &out.status,
                       &out.goOn, &out.wait);
  if (out.reply == buf) out.reply = nullptr; /* the request buffer is never a reply */
  return out;
}

void freeReply(HandlerOut &out, ERRLIB_ErrorStack *stack) {
  if (out.reply != nullptr) BUFMGR_Buf_Free(out.reply, stack);
  out.reply = nullptr;
}

// Puts the first channel back into the server poll set and the session back
// to passive, or signals a stop requested meanwhile.
int32_t endExchange(Server *sv, SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ServerSession_StopProc";
  SESMGR *m = sv->mgr;
  TrEndPoint_Handle *ep = s->firstChannel->endpoint;
  SESSION_Lock(s, stack);
  if (s->procState == SESSION_PROC_PENDING_STOP) {
    markStopped(s, stack);
    SESSION_Unlock(s, stack);
    return 0;
  }
  s->procState = SESSION_PROC_PASSIVE;
  SESSION_Unlock(s, stack);
  CS_Guard hold(mgrMutex(m));
  bool stopping = sv->pollState >= SESMGR_POLL_STOP_REQUESTED || sv->serverPoll == nullptr;
  int32_t rc = 0;
  if (!stopping) rc = TRPOLL_Add(sv->serverPoll, ep, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack);
  hold.unlock();
  if (stopping) {
    SESSION_NotifyStop(s, 1, stack);
    return 0;
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, "SESMGR_Poll_Add");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  return 0;
}

// One request of a session and its reply. *ended: the session is gone (or
// its exchange ended otherwise) and the caller must not touch it again.
int32_t serveRequest(Server *sv, TrEndPoint_Handle *ep, BUFMGR_Buf *buf, Request &req,
                     bool *ended, int32_t *goOn, int32_t *waitTimeout, int32_t *code,
                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ServerSession_Reply";
  SESMGR *m = sv->mgr;
  SESSION *s = req.session;
  *ended = false;
  int32_t kind = 0;
  HandlerOut out;
  switch (req.type) {
    case SESSION_REQ_CONNECT:
      kind = kKindConnect;
      out = callHandler(sv, s, SESMGR_EV_CONNECT, 0, buf, stack);
      break;
    case SESSION_REQ_DATA:
      kind = kKindData;
      out = callHandler(sv, s, SESMGR_EV_REQUEST, 0, buf, stack);
      break;
    case SESSION_REQ_EXPEDITED:
      kind = kKindCancel;
      out = callHandler(sv, s, SESMGR_EV_CANCEL, 0, nullptr, stack);
      break;
    case SESSION_REQ_FINISH:
      kind = kKindRelease;
      out = callHandler(sv, s, SESMGR_EV_RELEASE, 0, nullptr, stack);
      break;
    case SESSION_REQ_TYPED_DATA:
      kind = kKindDeadCheck;
      break;
    case SESSION_REQ_UABORT:
    case SESSION_REQ_PABORT: {
      // The client ended the session: nothing goes back.
      int32_t c = 0;
      if (SESMGR_AbortToDiag(s->abortSource, s->abortReason, &c, stack) != 0) c = kCodeAborted;
      *ended = true;
      if (req.channel == 1) {
        dropFirstChannel(s, stack);
        sessionError(sv, s, c, stack);
      } else {
        secondChannelClose(s, stack);
      }
      return 0;
    }
    default:
      return req.channel == 1 ? endExchange(sv, s, stack) : secondChannelClose(s, stack);
  }
  if (out.rc != 0) out.status = SESMGR_REPLY_PABORT;
  *goOn = out.goOn;
  *waitTimeout = out.wait;
  int32_t status = out.status;
  if (kind == kKindData && status != SESMGR_REPLY_OK && status != SESMGR_REPLY_PABORT)
    status = SESMGR_REPLY_PABORT;
  if (status == SESMGR_REPLY_PABORT) {
    // The handler gives the session up: the client hears a provider abort.
    freeReply(out, stack);
    SESSION_Lock(s, stack);
    if (s->abortSource == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
    if (req.channel == 1) {
      int32_t c = 0, before = stack != nullptr ? stack->count : 0;
      if (sendReply(s, ep, replyKindOf(kind), req.requestId, SESMGR_REPLY_PABORT, nullptr, &c,
                    stack) != 0)
        while (stack != nullptr && stack->count > before)
          ERRLIB_ErrorStack_RemoveLastError_U(stack);
    }
    SESSION_Unlock(s, stack);
    *ended = true;
    int32_t c = 0;
    if (SESMGR_AbortToDiag(s->abortSource, s->abortReason, &c, stack) != 0) c = kCodeInternal;
    if (req.channel == 1) return sessionError(sv, s, c, stack);
    return secondChannelClose(s, stack);
  }
  uint32_t requestId = req.requestId;
  if (kind == kKindDeadCheck) requestId = s->lastTypedDataId;
  SESSION_Lock(s, stack);
  int32_t rc = 0;
  if (kind == kKindRelease && (s->protocolOptions & SESSION_OPT_DEAD_CHECK) &&
      s->lastTypedDataId != 0)
    rc = sendReply(s, ep, replyKindOf(kKindDeadCheck), s->lastTypedDataId, 1, nullptr, code,
                   stack);
  if (rc == 0)
    rc = sendReply(s, ep, replyKindOf(kind), requestId, status, out.reply, code, stack);
  SESSION_Unlock(s, stack);
  freeReply(out, stack);
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_SEND, fn);
    *ended = true;
    if (req.channel == 1) return sessionError(sv, s, *code, stack);
    secondChannelClose(s, stack);
    return 1;
  }
  if (kind == kKindCancel) {
    SESSION_NotifyCancelOff(s, 1, stack);
    *ended = true; /* the second channel's exchange ends here */
    return secondChannelClose(s, stack);
  }
  bool refused = kind == kKindConnect && status != SESMGR_REPLY_OK;
  if (kind == kKindRelease || refused) {
    *ended = true;
    if (detachSession(m, s, stack)) finishDetached(s, stack);
    return 0;
  }
  return 0;
}

// Why the wait for a session's next request ended.
enum { kWaitData = 1, kWaitTimedOut = 2, kWaitStopped = 3, kWaitIdleEnd = 4 };

// Waits on the session's first channel for its next request, in slices of
// the idle interval: each idle slice counts towards the idle-check count and
// probes a client that asked for dead-connection checks. Data that arrives
// is left at the front of buf for the next read.
int32_t waitNext(Server *sv, SESSION *s, BUFMGR_Buf *buf, int32_t timeout, int32_t *why,
                 int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_WaitForRPC";
  SESMGR *m = sv->mgr;
  const int64_t deadline = timeout == INT_MAX ? kNoLimit : TRPOLL_Time_Now() + timeout;
  for (;;) {
    int64_t slice = secondsLeft(deadline);
    bool idleSlice = false;
    if (m->idleInterval != INT_MAX && m->idleInterval < slice) {
      slice = m->idleInterval;
      idleSlice = true;
    }
    int32_t outcome = 0, source = 0, reason = 0;
    if (SESSION_WaitForRPC(s, (int32_t)(slice > INT_MAX ? INT_MAX : slice), 1, buf, &outcome,
                           &source, &reason, stack) != 0) {
      if (SESMGR_AbortToDiag(source, reason, code, stack) != 0) *code = kCodeInternal;
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      return 1;
    }
    if (outcome == SESSION_WAIT_STOPPED || outcome == SESSION_WAIT_PENDING_STOP) {
      *why = kWaitStopped;
      return 0;
    }
    if (outcome == SESSION_WAIT_DATA) {
      *why = kWaitData;
      return 0;
    }
    if (outcome == SESSION_WAIT_EVENTS) {
      int32_t goOn = 0;
      SESMGR_WaitCallback cb = sv->waitCallback;
      if (cb == nullptr || cb(s, s->interruptHandle, &goOn) != 0 || !goOn) {
        *why = kWaitTimedOut;
        return 0;
      }
      continue;
    }
    if (!idleSlice) {
      *why = kWaitTimedOut;
      return 0;
    }
    if (m->idleCheckCount != -1) {
      SESSION_Lock(s, stack);
      int32_t idle = ++s->idleCount;
      SESSION_Unlock(s, stack);
      if (idle >= m->idleCheckCount) {
        *why = kWaitIdleEnd;
        return 0;
      }
    }
    SESSION_Lock(s, stack);
    int32_t rc = 0;
    if (s->lastTypedDataId != 0 && (s->protocolOptions & SESSION_OPT_DEAD_CHECK) &&
        s->typedDataCount < s->deadLimit)
      rc = sendReply(s, s->firstChannel->endpoint, replyKindOf(kKindDeadCheck),
                     s->lastTypedDataId, 1, nullptr, code, stack);
    SESSION_Unlock(s, stack);
    if (rc != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PROBE_SEND, "SESMGR_Session_Dead_Reply");
      return 1;
    }
  }
}

// A readable endpoint of modes 2 and 3: its request and the requests that
// came with it.
int32_t serveEndpoint(Server *sv, TrEndPoint_Handle *ep, int32_t timeout, int32_t *code,
                      ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ServerSession_DoRpc";
  SESMGR *m = sv->mgr;
  BUFMGR_Buf *buf = nullptr;
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, timingAttr(m, SESMGR_ATTR_RECV_BUFFER), stack) != 0 &&
      BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->minTsdu, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, "SESMGR_Rpc_Buffer_Alloc");
    *code = kCodeNoBuffer;
    endpointError(sv, ep, *code, stack);
    return 1;
  }
  buf->headerOffset = 0;
  buf->length = 0;
  int32_t result = 0;
  uint8_t *carry = nullptr;
  bool continuing = false;
  for (;;) {
    Request req;
    if (readRequest(sv, ep, buf, continuing, &req, code, stack) != 0) {
      result = 1;
      if (req.session != nullptr && req.created) {
        // A CONNECT that could not become a session is refused on the bare
        // endpoint; the unattached session goes at once.
        req.session->firstChannel->open = 0;
        req.session->firstChannel->endpoint = nullptr;
        if (req.session->key.length == 0 || detachSession(m, req.session, stack))
          serverSessionDestroy(req.session, stack);
        SESMGR_TrEndPoint_Abort(m, ep, *code, 0, stack);
      } else if (req.session != nullptr && req.channel == 1) {
        sessionError(sv, req.session, *code, stack);
      } else if (req.session != nullptr && req.channel == 2) {
        SESMGR_TrEndPoint_Abort(m, ep, *code, 0, stack);
        req.session->secondChannel->open = 0;
        req.session->secondChannel->endpoint = nullptr;
        SESSION_SecondChannel_NotifyClose(req.session, 1, stack);
      } else {
        endpointError(sv, ep, *code, stack);
      }
      break;
    }
    if (req.stopped) break;
    if (req.surplus > 0) {
      carry = (uint8_t *)MMFLAT_New(req.surplus, MM_AT(stack));
      if (carry != nullptr) memcpy(carry, buf->data + buf->headerOffset + buf->length,
                                   (size_t)req.surplus);
    }
    bool ended = false;
    int32_t goOn = 0, wait = -1;
    if (serveRequest(sv, ep, buf, req, &ended, &goOn, &wait, code, stack) != 0) result = 1;
    if (ended || result != 0) break;
    if (carry != nullptr) {
      // Bytes of the next request came with this one: serve it now.
      buf->headerOffset = 0;
      buf->length = 0;
      if (BUFMGR_Buf_Resize(buf, req.surplus > buf->size ? req.surplus : buf->size, stack) == 0) {
        memcpy(buf->data, carry, (size_t)req.surplus);
        buf->length = req.surplus;
      }
      MMFLAT_Free(carry, MM_AT(stack));
      carry = nullptr;
      continuing = req.channel == 1;
      continue;
    }
    if (req.channel == 1 && goOn) {
      // The handler keeps the session: wait here for its next request.
      if (wait == -1) wait = timeout;
      if (wait < 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NEGATIVE_TIMEOUT, fn);
        *code = kCodeInternal;
        sessionError(sv, req.session, *code, stack);
        result = 1;
        break;
      }
      int32_t why = 0;
      if (waitNext(sv, req.session, buf, wait, &why, code, stack) != 0) {
        sessionError(sv, req.session, *code, stack);
        result = 1;
        break;
      }
      if (why == kWaitData) {
        continuing = true;
        continue;
      }
      if (why == kWaitStopped) {
        SESSION *s = req.session;
        HandlerOut out = callHandler(sv, s, SESMGR_EV_CONV_END, 0, nullptr, stack);
        freeReply(out, stack);
        SESSION_Lock(s, stack);
        markStopped(s, stack);
        SESSION_Unlock(s, stack);
        break;
      }
      if (why == kWaitIdleEnd) {
        endIdleSession(sv, req.session, stack);
        break;
      }
      HandlerOut out = callHandler(sv, req.session, SESMGR_EV_WAIT_TIMEOUT, 0, nullptr, stack);
      freeReply(out, stack);
    }
    if (req.channel == 1) {
      if (endExchange(sv, req.session, stack) != 0) {
        *code = kCodeInternal;
        sessionError(sv, req.session, *code, stack);
        result = 1;
      }
    } else {
      secondChannelClose(req.session, stack);
    }
    break;
  }
  if (carry != nullptr) MMFLAT_Free(carry, MM_AT(stack));
  if (BUFMGR_Buf_Free(buf, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, "SESMGR_Rpc_Buffer_Free");
    if (result == 0) *code = kCodeBuffer;
    result = 1;
  }
  if (result != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
  return result;
}

// An idle first channel: counts idle intervals and probes the client.
int32_t idleEvent(Server *sv, TrEndPoint_Handle *ep, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_HandleIdleEvent";
  SESMGR *m = sv->mgr;
  SESSION *s = nullptr;
  int32_t channel = 0, result = 0;
  if (SESMGR_SessionList_FindByEndPoint(m, ep, &s, &channel, &result, stack) != 0 ||
      result != SESMGR_LIST_FOUND || channel != 1) {
    *code = kCodeDead;
    if (SESMGR_TrEndPoint_Abort(m, ep, kCodeDead, 0, stack) != 0)
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT, fn);
    return 0;
  }
  // The idle event is an exchange of the session: a stop requested
  // meanwhile is the stopper's.
  int32_t pending = 0;
  if (SESSION_LockProcState(s, SESSION_PROC_ACTIVE, &pending, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = kCodeInternal;
    return 1;
  }
  SESSION_Unlock(s, stack);
  if (pending) return 0;
  if (m->idleCheckCount != -1) {
    SESSION_Lock(s, stack);
    int32_t count = ++s->idleCount;
    SESSION_Unlock(s, stack);
    if (count >= m->idleCheckCount) {
      endIdleSession(sv, s, stack);
      return 0;
    }
  }
  SESSION_Lock(s, stack);
  int32_t rc = 0;
  bool asked = s->lastTypedDataId != 0 && (s->protocolOptions & SESSION_OPT_DEAD_CHECK);
  if (asked && s->typedDataCount < s->deadLimit)
    rc = sendReply(s, ep, replyKindOf(kKindProbe), s->lastTypedDataId, 1, nullptr, code, stack);
  SESSION_Unlock(s, stack);
  if (!asked) {
    *code = kCodeDead;
    sessionError(sv, s, *code, stack);
    return 0;
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PROBE_SEND, "SESMGR_Session_Dead_Reply");
    sessionError(sv, s, *code, stack);
    return 1;
  }
  return endExchange(sv, s, stack);
}

// Spawner mode: the handler takes the new connection over by its id text.
int32_t spawnRequest(Server *sv, TrEndPoint_Handle *ep, int32_t *code,
                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_HandleSpawnRequest";
  SESMGR *m = sv->mgr;
  BUFMGR_Buf *buf = nullptr;
  SESSION *s = nullptr;
  int32_t rc = 1;
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom + 64, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    *code = 405;
    SESMGR_TrEndPoint_Abort(m, ep, *code, 0, stack);
    return 1;
  }
  buf->headerOffset = m->defaults.headerRoom;
  buf->length = 0;
  if (serverSessionCreate(m, &s, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_CREATE, fn);
    *code = 403;
    SESMGR_TrEndPoint_Abort(m, ep, *code, 0, stack);
    BUFMGR_Buf_Free(buf, stack);
    return 1;
  }
  int32_t length = 0;
  if (SESSION_PassiveOpen(s, ep, stack) != 0 || SESSION_HandleSpawnRequest(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = kCodeInternal;
  } else if (TrEndPoint_TrEpIdStr_Put(ep->mgr, ep->sock, (char *)buf->data + buf->headerOffset,
                                      64, &length, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
    *code = kCodeInternal;
  } else {
    buf->length = length;
    HandlerOut out = callHandler(sv, s, SESMGR_EV_SPAWN, 0, buf, stack);
    if (out.rc == 0 && out.status == 1) {
      int32_t c = 0;
      SESSION_Lock(s, stack);
      if (sendReply(s, ep, replyKindOf(kKindRefuse), 0, 1, out.reply, &c, stack) != 0)
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_SEND, fn);
      SESSION_Unlock(s, stack);
      TrEndPoint_Shutdown(ep, 3, stack);
    } else {
      SESSION_AbortParam_Set(s, 2, 6, stack);
    }
    freeReply(out, stack);
    rc = 0;
  }
  s->firstChannel->open = 0;
  s->firstChannel->endpoint = nullptr;
  if (epOpen(ep)) TrEndPoint_Close(ep, stack);
  TrEndPoint_Destroy(ep, stack);
  if (serverSessionDestroy(s, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_DESTROY, fn);
  BUFMGR_Buf_Free(buf, stack);
  return rc;
}

/* ----- start and stop ----- */

// The code of a listen-address parameter the transport refused.
int32_t listenParamCode(ERRLIB_ErrorStack *stack) {
  int32_t id = 0;
  for (int32_t i = stack->count - 1; i >= 0; i--) {
    if (stack->records[i]->origin == MOD_TRMGR) {
      id = stack->records[i]->id;
      break;
    }
  }
  switch (id) {
    case 11: return 466;
    case 68: return 450;
    case 69: return 451;
    case 70: return 452;
    case 71: return 453;
    case 72: return 460;
    case 73: return 461;
    case 74: return 462;
    case 75: return 463;
    case 76: return 465;
    case 77: return 464;
    case 78: return 454;
    case 79: return 455;
    case 80: return 456;
    case 81: return 457;
    case 82: return 458;
    case 83: return 459;
    case 84: return 469;
    case 85: return 470;
    default: return kCodeBadListenParam;
  }
}

bool transportIdIs(ERRLIB_ErrorStack *stack, int32_t id) {
  for (int32_t i = stack->count - 1; i >= 0; i--)
    if (stack->records[i]->origin == MOD_TRMGR) return stack->records[i]->id == id;
  return false;
}

void listenerFree(Server *sv, ERRLIB_ErrorStack *stack) {
  if (sv->listenEp != nullptr) {
    if (sv->listenPoll != nullptr) {
      int32_t found = 0, flags = 0;
      if (TRPOLL_Get(sv->listenPoll, sv->listenEp, &found, &flags, stack) == 0 && found) {
        TRPOLL_Reset(sv->listenPoll, stack);
        TRPOLL_Delete(sv->listenPoll, sv->listenEp, stack);
      }
    }
    if (epOpen(sv->listenEp)) TrEndPoint_Close(sv->listenEp, stack);
    TrEndPoint_Destroy(sv->listenEp, stack);
    sv->listenEp = nullptr;
  }
  if (sv->listenPoll != nullptr) {
    TRPOLL_Destroy(sv->listenPoll, stack);
    sv->listenPoll = nullptr;
  }
}

// The listener of modes 1 and 3.
int32_t listenerCreate(Server *sv, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Start";
  static const char fnParam[] = "SESMGR_ListenParam_Create";
  SESMGR *m = sv->mgr;
  if (m->listenAddress == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTEN_ADDRESS, fn);
    *code = kCodeAddress;
    return 1;
  }
  *code = kCodeListen;
  if (TRPOLL_Create(sv->trmgr, TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART, &sv->listenPoll,
                    stack) != 0 ||
      TrEndPoint_Create(sv->trmgr, &sv->listenEp, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  TrEndPoint_Param *param = nullptr;
  const char *addr = m->listenAddress;
  int32_t type = strchr(addr, ':') != nullptr ? TREP_PARAM_HOSTPORT : TREP_PARAM_PORTTEXT;
  if (TrEndPoint_Param_Create(sv->trmgr, TREP_KIND_PASSIVE, &param, stack) != 0 ||
      TrEndPoint_Param_Set(param, type, addr, (int32_t)strlen(addr), stack) != 0) {
    *code = listenParamCode(stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTEN_ADDRESS, fnParam);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    if (param != nullptr) TrEndPoint_Param_Destroy(param, stack);
    return 1;
  }
  int32_t rc = TrEndPoint_PassiveOpen(sv->listenEp, param, stack);
  TrEndPoint_Param_Destroy(param, stack);
  if (rc != 0) {
    *code = transportIdIs(stack, TRMGR_ERR_BIND) ? kCodeAddrInUse : kCodeListen;
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  if (TRPOLL_Add(sv->listenPoll, sv->listenEp, TRPOLL_EV_CONNREQ, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  sv->listenState = SESMGR_LISTEN_IDLE;
  return 0;
}

// Moves a listener or poll state on to stopped: directly when nobody waits
// on the poll set, else by interrupting it and waiting for the waiter.
int32_t stopPolling(Server *sv, TRPOLL_Handle *poll, int32_t *state, int32_t idle, int32_t busy,
                    int32_t requested, int32_t stopped, int64_t deadline,
                    ERRLIB_ErrorStack *stack) {
  SESMGR *m = sv->mgr;
  {
    CS_Guard hold(mgrMutex(m));
    if (*state == idle) {
      *state = stopped;
      mgrBroadcast(m);
      return 0;
    }
    if (*state == busy && requested != 0) *state = requested;
  }
  if (poll != nullptr) {
    int32_t before = stack->count;
    int32_t left = (int32_t)(secondsLeft(deadline) > INT_MAX ? INT_MAX : secondsLeft(deadline));
    if (deadline == kNoLimit) left = INT_MAX;
    if (TRPOLL_Interrupt(poll, left, stack) != 0) {
      // Already interrupted, or the waiter left meanwhile: not a failure.
      while (stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
    }
  }
  CS_Guard hold(mgrMutex(m));
  while (*state != stopped) {
    if (*state == idle) {
      *state = stopped;
      mgrBroadcast(m);
      break;
    }
    if (!mgrWait(m, deadline)) break;
  }
  return *state == stopped ? 0 : 1;
}


// Removes from the server poll set, closes and destroys every endpoint of
// the transport manager still in it.
struct EpSweep {
  TRPOLL_Handle *poll;
  TrEndPoint_Handle *found[64];
  int32_t count;
};

int32_t collectPolled(TrEndPoint_Handle *ep, void *arg, ERRLIB_ErrorStack *stack) {
  EpSweep *sw = (EpSweep *)arg;
  int32_t found = 0, flags = 0;
  if (sw->count < 64 && TRPOLL_Get(sw->poll, ep, &found, &flags, stack) == 0 && found)
    sw->found[sw->count++] = ep;
  return 0;
}

int32_t sweepServerPoll(Server *sv, ERRLIB_ErrorStack *stack) {
  if (sv->serverPoll == nullptr) return 0;
  int32_t rc = 0;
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
      if (TRPOLL_Delete(sv->serverPoll, ep, stack) != 0) {
        rc = 1;
        continue;
      }
      if (epOpen(ep)) TrEndPoint_Close(ep, stack);
      if (TrEndPoint_Destroy(ep, stack) != 0) rc = 1;
    }
    if (sw.count < 64) break;
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, "SESMGR_Stop");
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
    if (TRPOLL_Create(sv->trmgr, TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART,
                      &sv->serverPoll, stack) != 0) {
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

int32_t SESMGR_Listen(SESMGR *m, int32_t once, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Listen";
  if (stack == nullptr) return 1;
  ServerRef ref(m);
  Server *sv = ref.sv;
  if (sv == nullptr || sv->listenPoll == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  {
    CS_Guard hold(mgrMutex(m));
    if (sv->listenState != SESMGR_LISTEN_IDLE) {
      hold.unlock();
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
      return 1;
    }
    sv->listenState = SESMGR_LISTEN_LISTENING;
  }
  int32_t rc = 0;
  for (;;) {
    int32_t status = 0, events = 0;
    TrEndPoint_Handle *ep = nullptr;
    if (TRPOLL_Poll(sv->listenPoll, INT_MAX, 0, 0, &status, &ep, &events, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, fn);
      rc = 1;
      break;
    }
    if (status == TRPOLL_STATUS_INTERRUPTED) {
      CS_Guard hold(mgrMutex(m));
      sv->listenState = SESMGR_LISTEN_STOPPED;
      mgrBroadcast(m);
      return 0;
    }
    if (status != TRPOLL_STATUS_DELIVERED) continue;
    int32_t accepted = 0;
    TrEndPoint_Handle *conn = nullptr;
    if (TrEndPoint_Accept(sv->listenEp, &accepted, &conn, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
      rc = 1;
      break;
    }
    if (accepted == TR_STATUS_EINTR || accepted == TR_STATUS_WOULDBLOCK) continue;
    if (accepted != TR_STATUS_ACCEPTED) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
      rc = 1;
      break;
    }
    CS_Guard hold(mgrMutex(m));
    bool stopping = sv->pollState >= SESMGR_POLL_STOP_REQUESTED;
    int32_t added =
        stopping ? 1 : TRPOLL_Add(sv->serverPoll, conn, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack);
    hold.unlock();
    if (added != 0) {
      if (epOpen(conn)) TrEndPoint_Close(conn, stack);
      TrEndPoint_Destroy(conn, stack);
      if (!stopping) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, fn);
        rc = 1;
        break;
      }
    }
    if (once) break;
  }
  {
    CS_Guard hold(mgrMutex(m));
    if (sv->listenState != SESMGR_LISTEN_STOPPED) sv->listenState = SESMGR_LISTEN_IDLE;
    mgrBroadcast(m);
  }
  return rc;
}

int32_t SESMGR_WaitForRPC(SESMGR *m, int32_t *result, SESMGR_RpcEvent **event,
                          ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_WaitForRPC";
  if (stack == nullptr) return 1;
  if (m == nullptr || result == nullptr || event == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  *event = nullptr;
  ServerRef ref(m);
  Server *sv = ref.sv;
  if (sv == nullptr) {
    // Not started, or stopped and gone: a waiting thread is told to stop.
    *result = SESMGR_WAIT_STOPPED;
    return 0;
  }
  if (m->attr[SESMGR_ATTR_MAX_SESSIONS] != -1) {
    CS_Guard hold(&m->sessionList.lock);
    bool finished =
        m->sessionList.total >= m->attr[SESMGR_ATTR_MAX_SESSIONS] && m->sessionList.current == 0;
    hold.unlock();
    if (finished) {
      *result = SESMGR_WAIT_FINISHED;
      return 0;
    }
  }
  {
    CS_Guard hold(mgrMutex(m));
    while (sv->pollState == SESMGR_POLL_WAITING) pthread_cond_wait(&m->sync->cond, mgrMutex(m));
    if (sv->pollState == SESMGR_POLL_STOP_REQUESTED || sv->pollState == SESMGR_POLL_STOPPED) {
      sv->pollState = SESMGR_POLL_STOPPED;
      mgrBroadcast(m);
      *result = SESMGR_WAIT_STOPPED;
      return 0;
    }
    sv->pollState = SESMGR_POLL_WAITING;
  }
  int32_t status = 0, events = 0;
  TrEndPoint_Handle *ep = nullptr;
  int32_t rc = TRPOLL_Poll(sv->serverPoll, INT_MAX, 0, 1, &status, &ep, &events, stack);
  CS_Guard hold(mgrMutex(m));
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, fn);
    if (sv->pollState == SESMGR_POLL_WAITING) sv->pollState = SESMGR_POLL_IDLE;
    mgrBroadcast(m);
    return 1;
  }
  if (sv->pollState == SESMGR_POLL_STOP_REQUESTED || status == TRPOLL_STATUS_INTERRUPTED) {
    sv->pollState = SESMGR_POLL_STOPPED;
    mgrBroadcast(m);
    hold.unlock();
    // A delivered endpoint is not lost: it goes back to the set, where the
    // stop finds it.
    if (status == TRPOLL_STATUS_DELIVERED && ep != nullptr) {
      TRPOLL_Reset(sv->serverPoll, stack);
      TRPOLL_Add(sv->serverPoll, ep, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack);
      TRPOLL_Interrupt(sv->serverPoll, 0, stack);
    }
    *result = SESMGR_WAIT_STOPPED;
    return 0;
  }
  sv->pollState = SESMGR_POLL_IDLE;
  mgrBroadcast(m);
  hold.unlock();
  if (status != TRPOLL_STATUS_DELIVERED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, fn);
    return 1;
  }
  SESMGR_RpcEvent *ev = (SESMGR_RpcEvent *)MMFLAT_NewClear((int32_t)sizeof *ev, MM_AT(stack));
  if (ev == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    TRPOLL_Add(sv->serverPoll, ep, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack);
    return 1;
  }
  ev->endpoint = ep;
  ev->flags = events;
  *event = ev;
  *result = SESMGR_WAIT_EVENT;
  return 0;
}

int32_t SESMGR_DoRPC(SESMGR *m, SESMGR_RpcEvent *event, const int32_t *timeout,
                     ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_DoRPC";
  if (detail == nullptr || codeStack == nullptr) {
    // Nothing can be reported, but the record is still this call's to free
    // and its end point goes back to the server poll set, so that its
    // session is served later and found by a stop.
    if (event != nullptr) {
      TrEndPoint_Handle *ep = event->endpoint;
      MMFLAT_Free(event, MM_AT(detail));
      ServerRef ref(m);
      ERRLIB_ErrorStack *own = nullptr;
      if (ref.sv != nullptr && ep != nullptr && ERRLIB_ErrorStack_Create(&own) == 0) {
        {
          CS_Guard hold(mgrMutex(m));
          if (ref.sv->pollState < SESMGR_POLL_STOP_REQUESTED && ref.sv->serverPoll != nullptr)
            TRPOLL_Add(ref.sv->serverPoll, ep, TRPOLL_EV_READ | TRPOLL_EV_IDLE, own);
        }
        ERRLIB_ErrorStack_Destroy(own);
      }
    }
    return 1;
  }
  if (m == nullptr || event == nullptr) {
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    ERRLIB_PUSH(codeStack, MOD_SESMGR, kCodeInternal, fn);
    if (event != nullptr) MMFLAT_Free(event, MM_AT(detail));
    return 1;
  }
  TrEndPoint_Handle *ep = event->endpoint;
  int32_t flags = event->flags;
  MMFLAT_Free(event, MM_AT(detail));
  ServerRef ref(m);
  Server *sv = ref.sv;
  if (sv == nullptr || ep == nullptr) {
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    ERRLIB_PUSH(codeStack, MOD_SESMGR, kCodeInternal, fn);
    return 1;
  }
  int32_t code = kCodeInternal;
  int32_t rc = 0;
  switch (m->startMode) {
    case SESMGR_MODE_SPAWNER:
      rc = spawnRequest(sv, ep, &code, detail);
      break;
    case SESMGR_MODE_SINGLE:
    case SESMGR_MODE_SERVER:
      if (flags & TRPOLL_EV_READ)
        rc = serveEndpoint(sv, ep, timeout != nullptr ? *timeout : m->defaultRpcTimeout, &code,
                           detail);
      else if (flags & TRPOLL_EV_IDLE)
        rc = idleEvent(sv, ep, &code, detail);
      break;
    default:
      return 1;
  }
  if (rc != 0) {
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    ERRLIB_PUSH(codeStack, MOD_SESMGR, code, fn);
  }
  return rc;
}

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
    if (m->state != SESMGR_STATE_STARTED) {
      hold.unlock();
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
      return 1;
    }
    m->state = SESMGR_STATE_STOPPING;
  }
  Server *sv = nullptr;
  {
    // The stop owns the record: only it frees it.
    ServerRef ref(m);
    sv = ref.sv;
  }
  if (sv == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    return 1;
  }
  const int64_t deadline = timeout == INT_MAX ? kNoLimit : TRPOLL_Time_Now() + timeout;
  auto passed = [&]() { return deadline != kNoLimit && TRPOLL_Time_Now() >= deadline; };
  if (timeout == 0 || passed()) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
    return 1;
  }
  if (sv->listenPoll != nullptr &&
      stopPolling(sv, sv->listenPoll, &sv->listenState, SESMGR_LISTEN_IDLE,
                  SESMGR_LISTEN_LISTENING, 0, SESMGR_LISTEN_STOPPED, deadline, stack) != 0) {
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
  {
    int32_t left = (int32_t)secondsLeft(deadline);
    if (SESMGR_SessionList_Close(m, deadline == kNoLimit ? INT_MAX : left, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
      rc = 1;
    }
  }
  if (sv->listenPoll != nullptr && SESMGR_Listen_Destroy(m, stack) != 0) rc = 1;
  if (sweepServerPoll(sv, stack) != 0) rc = 1;
  CS_Guard pollHold(mgrMutex(m));
  TRPOLL_Handle *poll = sv->serverPoll;
  sv->serverPoll = nullptr;
  pollHold.unlock();
  if (poll != nullptr && TRPOLL_Destroy(poll, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_POLL, fn);
    rc = 1;
  }
  CS_Guard liveHold(mgrMutex(m));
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
    if (m->currentTrMgr == sv->trmgr) m->currentTrMgr = nullptr;
  }
  if (SESMGR_TrMgrLoadList_Unload(m->loadList, m->trProtocol, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    rc = 1;
  }
  MMFLAT_Free(sv, MM_AT(stack));
  {
    CS_Guard hold(mgrMutex(m));
    m->state = SESMGR_STATE_STOPPED;
    mgrBroadcast(m);
  }
  return rc;
}

int32_t SESMGR_Listen_Destroy(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Listen_Destroy";
  if (stack == nullptr) return 1;
  ServerRef ref(m);
  Server *sv = ref.sv;
  if (sv == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  CS_Guard hold(mgrMutex(m));
  bool stopped = sv->listenState == SESMGR_LISTEN_STOPPED;
  hold.unlock();
  if (!stopped) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  listenerFree(sv, stack);
  return 0;
}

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
  CS_Guard hold(mgrMutex(m));
  int32_t found = 0, flags = 0;
  int32_t rc = 0;
  if (sv->serverPoll != nullptr &&
      TRPOLL_Get(sv->serverPoll, ep, &found, &flags, stack) == 0 && found) {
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
  if (s->procState == SESSION_PROC_PENDING_STOP) {
    SESSION_Unlock(s, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_STOP_BUSY, fn);
    return 1;
  }
  int32_t released = 0, pending = 0;
  SESSION_IsReleased(s, &released, stack);
  SESSION_RequestPending(s, &pending, stack);
  bool active = s->procState == SESSION_PROC_ACTIVE;
  bool idle = polled || abort || s->procState == SESSION_PROC_NONE;
  TrEndPoint_Handle *ep = s->firstChannel->endpoint;
  if (release && !released && s->state != SESSION_STATE_ABORTED && ep != nullptr && epOpen(ep) &&
      !active) {
    // A user abort tells the client that the server ends the session.
    PktCntxt *pc = nullptr;
    SPDU_Param *sp = nullptr;
    int32_t before = stack->count;
    if (PKTLIB_Create(&pc, PKTLIB_ROLE_RESPONDER, stack) == 0 &&
        SPDU_Param_Create(&sp, stack) == 0 &&
        SESSION_HandleUserRequest(s, SESSION_REQ_UABORT, pc, sp, stack) == 0) {
      int32_t src = 0, rsn = 0;
      SESSION_TrEndPoint_Send(ep, freshUserBuffer(s), pc, &s->key, sp, INT_MAX, m->hook, &src,
                              &rsn, stack);
    }
    while (stack->count > before) ERRLIB_ErrorStack_RemoveLastError_U(stack);
    if (sp != nullptr) SPDU_Param_Destroy(sp, stack);
    if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  }
  if (idle) markStopped(s, stack);
  SESSION_Unlock(s, stack);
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
  if (SESMGR_Session_Stop(s, timingAttr(m, SESMGR_ATTR_CLOSE_TIMEOUT), how == 1, 0, &result,
                          stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_STOP, fn);
    return 1;
  }
  if (detachSession(m, s, stack)) finishDetached(s, stack);
  return 0;
}

int32_t SESMGR_Session_Cleanup(SESSION *s, int32_t kind, int32_t value,
                               ERRLIB_ErrorStack *stack) {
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
  if (kind == 3) {
    TrEndPoint_Handle *ep = nullptr;
    if (SESSION_SecondChannel_Get(s, &ep, stack) == 0 && ep != nullptr) {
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
  int32_t rc = sendReply(s, s->firstChannel->endpoint, SESSION_REPLY_DATA, 0, 4, nullptr, &code,
                         stack);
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
  while (found && count < capacity) {
    if (value != nullptr) {
      all[count] = (SESSION *)value;
      slots[count] = position;
      count++;
    }
    COLL_GetNext(list->sessions, &found, &position, &value, stack);
  }
  list->state = SESMGR_LIST_CLOSING;
  hold.unlock();

  int32_t rc = 0;
  for (int32_t i = 0; i < count; i++) {
    SESSION *s = all[i];
    int32_t left = (int32_t)(secondsLeft(deadline) > INT_MAX ? INT_MAX : secondsLeft(deadline));
    int32_t result = 0;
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
