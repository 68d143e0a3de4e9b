// Server role of the session manager, the dispatch: the wait for requests
// on the server poll set, the reading of one request (and its follow-ups),
// its dispatch to the RPC handler and its reply, idle events and the
// spawner's hand-over.
#include "session/sesdispatch.h"

#include <limits.h>
#include <string.h>

#include <utility>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"
#include "session/sesmgrsvint.h"

using namespace sesmgr_internal;
using namespace sesmgrsv_internal;

namespace {

const SESSION_ConvInfo kDefaultConversation = {PKTLIB_FRAMING_GIOP, 1, 1};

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

/* ----- reading a request ----- */

struct Request {
  SESSION *session = nullptr;
  int32_t channel = 0;  // 1 first, 2 second
  int32_t type = 0;     // request type from the protocol machine
  uint32_t requestId = 0;
  int32_t surplus = 0;
  bool stopped = false;     // a stop of the session was pending
  bool created = false;     // a new session was made for a CONNECT
  SESSION *held = nullptr;  // the session this worker holds for the request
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
    if (result == SESMGR_LIST_FOUND) req->held = s;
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
    bool otherHolder = false;
    // The session's channels change under its lock (the second-channel
    // calls below take it themselves); it is not held across the list's
    // look-up, whose lock comes first.
    CS_Guard first(&s->sync->mutex);
    const bool onFirst = s->firstChannel->open && s->firstChannel->endpoint == ep;
    first.unlock();
    if (!onFirst) {
      // Only compared: the hold of the find goes back at once.
      if (SESMGR_SessionList_FindByEndPoint(m, ep, &holder, &holderChannel, &held, stack) != 0)
        otherHolder = true;
      if (held == SESMGR_LIST_FOUND) {
        otherHolder = otherHolder || holder != s;
        sessionRelease(holder, stack);
      }
    }
    if (onFirst) {
      req->channel = 1;
    } else if (otherHolder) {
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
    req->held = s;
    req->session = s;
    req->created = true;
    req->channel = 1;
    SESSION_Conversation conv = {pc->framing, pc->majorVersion, pc->minorVersion};
    if (SESSION_PassiveOpen(s, ep, stack) != 0 ||
        SESSION_Attribute_Set(s, SESSION_ATTR_CONVERSATION, &conv, (int32_t)sizeof conv, stack) !=
            0) {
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
int32_t serveRequest(Server *sv, TrEndPoint_Handle *ep, BUFMGR_Buf *buf, Request &req, bool *ended,
                     int32_t *goOn, int32_t *waitTimeout, int32_t *code, ERRLIB_ErrorStack *stack) {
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
      out = callHandler(sv, s, SESMGR_EV_REQUEST, (int32_t)req.requestId, buf, stack);
      break;
    case SESSION_REQ_EXPEDITED:
      // The cancel names its request: it may come in before that request,
      // which travels over the other channel.
      kind = kKindCancel;
      out = callHandler(sv, s, SESMGR_EV_CANCEL, (int32_t)s->cancelRequestId, nullptr, stack);
      break;
    case SESSION_REQ_FINISH:
      kind = kKindRelease;
      out = callHandler(sv, s, SESMGR_EV_RELEASE, 0, nullptr, stack);
      break;
    case SESSION_REQ_TYPED_DATA: kind = kKindDeadCheck; break;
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
    default: return req.channel == 1 ? endExchange(sv, s, stack) : secondChannelClose(s, stack);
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
    rc = sendReply(s, ep, replyKindOf(kKindDeadCheck), s->lastTypedDataId, 1, nullptr, code, stack);
  if (rc == 0) rc = sendReply(s, ep, replyKindOf(kind), requestId, status, out.reply, code, stack);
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
      rc = sendReply(s, s->firstChannel->endpoint, replyKindOf(kKindDeadCheck), s->lastTypedDataId,
                     1, nullptr, code, stack);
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
  // The session of the endpoint is held until the exchange is over: one that
  // another worker gives up meanwhile is finished here afterwards, not under
  // this worker and its endpoint.
  SESSION *kept = nullptr;
  SessionHold keep(&kept, stack);
  for (;;) {
    Request req;
    SessionHold hold(&req.held, stack);
    int32_t read = readRequest(sv, ep, buf, continuing, &req, code, stack);
    if (kept == nullptr) std::swap(kept, req.held);
    if (read != 0) {
      result = 1;
      if (req.session != nullptr && req.created) {
        // A CONNECT that could not become a session is refused on the bare
        // endpoint; the unattached session goes at once.
        CS_Guard channels(&req.session->sync->mutex);
        req.session->firstChannel->open = 0;
        req.session->firstChannel->endpoint = nullptr;
        channels.unlock();
        if (req.session->key.length == 0 || detachSession(m, req.session, stack))
          serverSessionDestroy(req.session, stack);
        SESMGR_TrEndPoint_Abort(m, ep, *code, 0, stack);
      } else if (req.session != nullptr && req.channel == 1) {
        sessionError(sv, req.session, *code, stack);
      } else if (req.session != nullptr && req.channel == 2) {
        SESMGR_TrEndPoint_Abort(m, ep, *code, 0, stack);
        CS_Guard channels(&req.session->sync->mutex);
        req.session->secondChannel->open = 0;
        req.session->secondChannel->endpoint = nullptr;
        channels.unlock();
        SESSION_SecondChannel_NotifyClose(req.session, 1, stack);
      } else {
        endpointError(sv, ep, *code, stack);
      }
      break;
    }
    if (req.stopped) break;
    if (req.surplus > 0) {
      carry = (uint8_t *)MMFLAT_New(req.surplus, MM_AT(stack));
      if (carry != nullptr)
        memcpy(carry, buf->data + buf->headerOffset + buf->length, (size_t)req.surplus);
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
  bool found = SESMGR_SessionList_FindByEndPoint(m, ep, &s, &channel, &result, stack) == 0 &&
               result == SESMGR_LIST_FOUND;
  SessionHold hold(found ? &s : nullptr, stack);
  if (!found || channel != 1) {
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
int32_t spawnRequest(Server *sv, TrEndPoint_Handle *ep, int32_t *code, ERRLIB_ErrorStack *stack) {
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
  } else if (TrEndPoint_TrEpIdStr_Put(ep->mgr, ep->sock, (char *)buf->data + buf->headerOffset, 64,
                                      &length, stack) != 0) {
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
  // Never listed, so nobody else holds it: the maker's hold goes first.
  sessionUnhold(s);
  if (serverSessionDestroy(s, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_DESTROY, fn);
  BUFMGR_Buf_Free(buf, stack);
  return rc;
}

}  // namespace

extern "C" {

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
    case SESMGR_MODE_SPAWNER: rc = spawnRequest(sv, ep, &code, detail); break;
    case SESMGR_MODE_SINGLE:
    case SESMGR_MODE_SERVER:
      if (flags & TRPOLL_EV_READ)
        rc = serveEndpoint(sv, ep, timeout != nullptr ? *timeout : m->defaultRpcTimeout, &code,
                           detail);
      else if (flags & TRPOLL_EV_IDLE)
        rc = idleEvent(sv, ep, &code, detail);
      break;
    default: return 1;
  }
  if (rc != 0) {
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    ERRLIB_PUSH(codeStack, MOD_SESMGR, code, fn);
  }
  return rc;
}
}  // extern "C"
