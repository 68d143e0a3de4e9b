// Session data transfer: sending and receiving whole or fragmented messages,
// exact reads with and without a deadline, channel connect and release.
#include "session/sesxfer.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/session.h"
#include "session/sesstack.h"

namespace {

// Either output may be null, so callers can pass on pointers their own callers left out.
void setAbort(int32_t *source, int32_t *reason, int32_t s, int32_t r) {
  if (source != nullptr) *source = s;
  if (reason != nullptr) *reason = r;
}

// Looks at the newest record's id alone, not at its origin; 0 means that there is no stack or no
// record.
int32_t newestId(ERRLIB_ErrorStack *stack) {
  ERRLIB_Error *e = nullptr;
  if (stack == nullptr || ERRLIB_ErrorStack_PeekLastError(stack, &e) != 0 || e == nullptr) return 0;
  return e->id;
}

// Whether a record of `origin` with `id` was pushed at or after index `from`.
bool pushedSince(ERRLIB_ErrorStack *stack, int32_t from, int32_t origin, int32_t id) {
  // The whole range is searched rather than the newest record, because callers push records of
  // their own on top of the cause before they ask.
  for (int32_t i = from; i < stack->count; i++)
    if (stack->records[i]->origin == origin && stack->records[i]->id == id) return true;
  return false;
}

// Relies on the order of the TREP_STATE values: every state from connecting to released counts as
// open.
bool epOpen(const TrEndPoint_Handle *ep) {
  return ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED;
}

// Closes an endpoint whose stream is out of step; a failing close is recorded.
void closeEp(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack, const char *in) {
  if (ep != nullptr && epOpen(ep) && TrEndPoint_Close(ep, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, in);
}

int32_t keyLen(const char *t) { return t != nullptr ? (int32_t)strlen(t) : 0; }

// kGrowStep: the least step by which a receive buffer grows.
enum { kMagicHeader = 12, kDiscardPiece = 4096, kGrowStep = 65536 };

}  // namespace

extern "C" {

// Indexed as message state times 4 plus the position of the packet: 0 whole, 1 first, 2 middle, 3
// last. Each row ends with the packet's fragment state and its SPDU type. For message state 3 and
// position 1, row 13 gives packet state 2 and SPDU_DATA_FIRST: the message ends a larger one, but
// this packet does not.
const SESSION_FragRow gFragTable[16] = {
    {0, 0, 0, SPDU_DATA},        {0, 1, 1, SPDU_DATA_FIRST},  {0, 2, 2, SPDU_DATA_MIDDLE},
    {0, 3, 3, SPDU_DATA_LAST},   {1, 0, 1, SPDU_DATA},        {1, 1, 1, SPDU_DATA_FIRST},
    {1, 2, 2, SPDU_DATA_MIDDLE}, {1, 3, 2, SPDU_DATA_LAST},   {2, 0, 2, SPDU_DATA},
    {2, 1, 2, SPDU_DATA_FIRST},  {2, 2, 2, SPDU_DATA_MIDDLE}, {2, 3, 2, SPDU_DATA_LAST},
    {3, 0, 3, SPDU_DATA},        {3, 1, 2, SPDU_DATA_FIRST},  {3, 2, 2, SPDU_DATA_MIDDLE},
    {3, 3, 3, SPDU_DATA_LAST}};

// Monotonic, so setting the system clock does not move a deadline. The fraction is cut off, so a
// deadline computed from it can be up to a second short.
int64_t SESSION_Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec;
}

// Must be called before the caller pushes its own record, since the choice rests on the newest id.
// Pushing first would hide the transport's error and give the default reason.
void SESSION_TrFailure_Map(ERRLIB_ErrorStack *stack, int32_t *source, int32_t *reason) {
  int32_t r;
  switch (newestId(stack)) {
    case TRMGR_ERR_ADDRNOTAVAIL: r = 8; break;
    case TRMGR_ERR_HOSTUNREACH: r = 9; break;
    case TRMGR_ERR_NETUNREACH: r = 10; break;
    case TRMGR_ERR_NETDOWN: r = 11; break;
    case TRMGR_ERR_NOBUFS: r = 12; break;
    case TRMGR_ERR_CONNREFUSED: r = 13; break;
    case TRMGR_ERR_ADDRINUSE: r = 14; break;
    case TRMGR_ERR_TIMEDOUT: r = 15; break;
    // The three ways in which an existing connection breaks share one reason.
    case TRMGR_ERR_CONNRESET:
    case TRMGR_ERR_ESHUTDOWN:
    case TRMGR_ERR_PIPE: r = 20; break;
    case TRMGR_ERR_SOCKET: r = 21; break;
    case TRMGR_ERR_CONNECT_TIMEOUT: r = 17; break;
    case 63: r = 60; break;
    case 65: r = 59; break;
    default: r = 22; break;
  }
  setAbort(source, reason, SESSION_ABSRC_TRANSPORT, r);
}

// Counterpart of SESSION_TrFailure_Map for an address that was refused before any connection was
// tried; the same rule on calling it before pushing records applies.
void SESSION_AddrFailure_Map(ERRLIB_ErrorStack *stack, int32_t *source, int32_t *reason) {
  int32_t r;
  switch (newestId(stack)) {
    case TRMGR_ERR_MEMORY: r = 18; break;
    case TRMGR_ERR_BLANK_LEADING: r = 23; break;
    case TRMGR_ERR_BLANK_TRAILING: r = 24; break;
    case TRMGR_ERR_BLANK: r = 25; break;
    case TRMGR_ERR_PORT_RANGE: r = 26; break;
    case TRMGR_ERR_NOT_NUMBER: r = 33; break;
    case TRMGR_ERR_NEGATIVE: r = 34; break;
    case TRMGR_ERR_ZERO: r = 35; break;
    case TRMGR_ERR_TOO_LONG: r = 36; break;
    case TRMGR_ERR_TOO_SHORT: r = 38; break;
    case TRMGR_ERR_EMPTY: r = 37; break;
    case TRMGR_ERR_PART_TOO_LONG: r = 27; break;
    case TRMGR_ERR_NO_COLON: r = 28; break;
    case TRMGR_ERR_COLONS: r = 29; break;
    case TRMGR_ERR_COLON_FIRST: r = 30; break;
    case TRMGR_ERR_COLON_LAST: r = 31; break;
    case TRMGR_ERR_BACKLOG: r = 32; break;
    case TRMGR_ERR_HOST: r = 46; break;
    case TRMGR_ERR_SERVICE: r = 47; break;
    default: r = 22; break;
  }
  setAbort(source, reason, SESSION_ABSRC_ADDRESS, r);
}

// Returns the largest protocol part over both framings and over request and reply, so a buffer
// sized with it fits whichever of the four arrives.
int32_t SESSION_Spdu_Proto_GetLen(int32_t keyLength, int32_t operationLength, int32_t *length,
                                  ERRLIB_ErrorStack *stack) {
  static const int32_t kinds[4][2] = {{PKTLIB_FRAMING_GIOP, PKTLIB_MSG_REQUEST},
                                      {PKTLIB_FRAMING_GIOP, PKTLIB_MSG_REPLY},
                                      {PKTLIB_FRAMING_TARNW, PKTLIB_MSG_REQUEST},
                                      {PKTLIB_FRAMING_TARNW, PKTLIB_MSG_REPLY}};
  if (length == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ROOM, __func__);
    return 1;
  }
  int32_t best = 0;
  for (const auto &k : kinds) {
    int32_t n = 0;
    if (PKTLIB_GetLen(k[0], k[1], keyLength, operationLength, &n) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ROOM, __func__);
      return 1;
    }
    if (n > best) best = n;
  }
  *length = best;
  return 0;
}

int32_t SESSION_Spdu_GetLen(int32_t *length, ERRLIB_ErrorStack *stack) {
  static const int32_t types[] = {SPDU_CONNECT, SPDU_ACCEPT, SPDU_REFUSE,    SPDU_FINISH,
                                  SPDU_UABORT,  SPDU_PABORT, SPDU_EXPEDITED, SPDU_EXCEPTION_REPORT};
  int32_t proto = 0;
  // The lengths 64 and 32 for object key and operation are also those by which
  // SESSION_TrEndPoint_Recv checks its buffer; change them together.
  if (length == nullptr || SESSION_Spdu_Proto_GetLen(64, 32, &proto, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ROOM, __func__);
    return 1;
  }
  int32_t best = 0;
  for (int32_t t : types) {
    int32_t n = 0;
    if (SPDU_GetLen(t, &n, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ROOM, __func__);
      return 1;
    }
    // An expedited message carries 5 bytes of data as well, the size that SESSION_Cancel_Error
    // writes.
    if (t == SPDU_EXPEDITED) n += 5;
    if (n > best) best = n;
  }
  *length = proto + best;
  return 0;
}

// Writes exactly 5 bytes, a kind byte and the code with its high byte first, and the destination
// must have room for them. Code 28 gives 02 00 00 00 1C.
int32_t SESSION_Cancel_Error(uint8_t *destination, int32_t code) {
  if (destination == nullptr) return 1;
  destination[0] = 2;
  BIGEND_Put32(destination + 1, (uint32_t)code);
  return 0;
}

// Turns an error reported by the peer into abort values. It returns 0 for requests and for replies
// without an exception, so callers can run it on every packet. A null context returns 1 without
// setting the abort values.
int32_t SESSION_PktCntxt_Get(PktCntxt *context, int32_t *source, int32_t *reason,
                             ERRLIB_ErrorStack *stack) {
  if (context == nullptr) return 1;
  if (context->messageType == PKTLIB_MSG_MESSAGEERROR) {
    setAbort(source, reason, SESSION_ABSRC_UABORT, 52);
    return 1;
  }
  if (context->messageType != PKTLIB_MSG_REPLY) return 0;
  if (context->replyStatus == PKTLIB_REPLY_USER_EXCEPTION) {
    setAbort(source, reason, SESSION_ABSRC_UABORT, 50);
    return 1;
  }
  if (context->replyStatus == PKTLIB_REPLY_SYSTEM_EXCEPTION) {
    setAbort(source, reason, SESSION_ABSRC_UABORT, 51);
    const PKTLIB_SysException *x = context->sysException;
    // The record with the exception's details is added only when the packet library decoded one;
    // the abort values are set either way.
    if (context->framing == PKTLIB_FRAMING_GIOP && x != nullptr) {
      char text[ERRLIB_RES_PARAMS_SIZE * 4];
      snprintf(text, sizeof text,
               "%s Vendor Minor Codeset ID = %d Vendor exception = %d "
               "Completion status = %d",
               x->exceptionId != nullptr ? x->exceptionId : "", (int)x->minorCodeHigh,
               (int)x->minorCodeLow, (int)x->completionStatus);
      ERRLIB_PUSH_P(stack, MOD_SESPROTO, SESXFER_ERR_SYSEXC, __func__, text);
    }
    return 1;
  }
  return 0;
}

/* ===== connect and release ===== */

int32_t SESSION_TrEndPoint_Connect(TRMGR_Handle *mgr, const char *address, int32_t timeout,
                                   void *tls, TrEndPoint_Handle **out, int32_t *source,
                                   int32_t *reason, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_Connect";
  // All of these bad arguments share one record. The timeout must be positive, so 0 does not mean
  // "do not wait".
  if (timeout <= 0 || mgr == nullptr || address == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_TIMEOUT, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  TrEndPoint_Handle *ep = nullptr;
  TrEndPoint_Param *param = nullptr;
  if (TrEndPoint_Create(mgr, &ep, stack) != 0 ||
      TrEndPoint_Param_Create(mgr, TREP_KIND_ACTIVE, &param, stack) != 0) {
    // The newest id is read before the next line pushes a record that would cover it.
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT,
             newestId(stack) == TRMGR_ERR_MEMORY ? 18 : 22);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    // The parameter block is created last, so after a failure here at most the endpoint exists.
    if (ep != nullptr) TrEndPoint_Destroy(ep, stack);
    return 1;
  }
  bool failed = false;
  if (TrEndPoint_Param_Set(param, TREP_PARAM_HOSTPORT, address, (int32_t)strlen(address), stack) !=
      0) {
    SESSION_AddrFailure_Map(stack, source, reason);
    failed = true;
  } else {
    int32_t status = 0;
    // With a time limit the endpoint is made non-blocking first, so the open returns at once and
    // TrEndPoint_WaitForActiveOpen keeps the time. Without one the open itself blocks, and the
    // wait follows only if it was interrupted or would block.
    if ((timeout != SESSION_NO_TIMEOUT && TrEndPoint_SetNonBlocking(ep, stack) != 0) ||
        TrEndPoint_ActiveOpen(ep, param, &status, stack) != 0 ||
        ((status == TR_STATUS_EINTR || status == TR_STATUS_WOULDBLOCK) &&
         TrEndPoint_WaitForActiveOpen(ep, timeout, stack) != 0)) {
      SESSION_TrFailure_Map(stack, source, reason);
      failed = true;
    }
  }
  // Destroyed on success and failure alike. Its own failure counts only if nothing failed before,
  // so the abort values of the first cause survive.
  if (TrEndPoint_Param_Destroy(param, stack) != 0 && !failed) {
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    failed = true;
  }
  // The endpoint goes back to blocking mode, which SESSION_TrEndPoint_BlockingRead relies on. TLS
  // is set on the endpoint only once the connection stands.
  if (!failed && ((timeout != SESSION_NO_TIMEOUT && TrEndPoint_SetBlocking(ep, stack) != 0) ||
                  (tls != nullptr && TrEndPoint_SetTls(ep, tls, stack) != 0))) {
    SESSION_TrFailure_Map(stack, source, reason);
    failed = true;
  }
  if (failed) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    // `*out` is set on success alone; on failure the endpoint is closed and destroyed here and the
    // caller owns nothing.
    if (epOpen(ep)) TrEndPoint_Close(ep, stack);
    TrEndPoint_Destroy(ep, stack);
    return 1;
  }
  *out = ep;
  return 0;
}

// Consumes the endpoint: it is destroyed whether or not the orderly release works, so the caller
// must drop its pointer even when 1 is returned.
int32_t SESSION_TrEndPoint_Disconnect(TrEndPoint_Handle *ep, int32_t mode, int32_t option,
                                      int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_Disconnect";
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  int32_t rc = 0;
  if (epOpen(ep) && TrEndPoint_OrdRel(ep, mode, option, stack) != 0) {
    SESSION_TrFailure_Map(stack, source, reason);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    rc = 1;
    // The endpoint is freed all the same: one still open is closed first.
    if (epOpen(ep)) TrEndPoint_Close(ep, stack);
  }
  if (TrEndPoint_Destroy(ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    // If the release failed already, its abort values are kept, as they name the first cause.
    if (rc == 0) setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    rc = 1;
  }
  return rc;
}

}  // extern "C"

/* ===== exact reads ===== */

namespace {

// Receives exactly `count` bytes. Without a deadline (blocking endpoint) the
// statuses 4 and 5 receive again; with one, every receive that did not
// complete the count is followed by a wait for readability until it.
int32_t exactRead(TrEndPoint_Handle *ep, uint8_t *dst, int32_t count, bool timed, int64_t deadline,
                  int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack, const char *fn) {
  // `got` counts what has arrived, and each receive asks only for the rest. If 12 bytes are wanted
  // and 5 come first, the next receive asks for 7 at offset 5.
  int32_t got = 0;
  while (got < count) {
    int32_t status = 0;
    uint32_t n = 0;
    if (TrEndPoint_Recv(ep, dst + got, (uint32_t)(count - got), &status, &n, stack) != 0) {
      SESSION_TrFailure_Map(stack, source, reason);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
      return 1;
    }
    // The peer closed its side before the count was complete, so the missing bytes will not come.
    // The endpoint is closed here, unlike on a passed deadline.
    if (status == TR_STATUS_ORDREL) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_EOS, fn);
      setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 7);
      closeEp(ep, stack, fn);
      return 1;
    }
    if (status == TR_STATUS_RECEIVED) got += (int32_t)n;
    // Receives again at once if the read is blocking, was interrupted or has just made progress,
    // since more may be waiting. A timed read that got nothing goes on to the poll instead of
    // spinning.
    if (!timed || got >= count || status == TR_STATUS_EINTR ||
        (status == TR_STATUS_RECEIVED && n > 0))
      continue;
    int64_t left = deadline - SESSION_Now();
    // A passed deadline polls with 0 instead of a negative wait, so data that is already there can
    // still complete the read.
    if (left < 0) left = 0;
    int32_t events = TR_EV_READ;
    if (TrEndPoint_Poll(ep, (int32_t)(left > INT_MAX ? INT_MAX : left), &status, &events, nullptr,
                        stack) != 0) {
      SESSION_TrFailure_Map(stack, source, reason);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
      return 1;
    }
    // The bytes received so far are in the destination, but their number is not reported, so the
    // caller cannot resume the read.
    if (status == TR_STATUS_TIMEDOUT) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_DEADLINE, fn);
      setAbort(source, reason, SESSION_ABSRC_LOCAL, 17);
      return 1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int32_t SESSION_TrEndPoint_BlockingRead(TrEndPoint_Handle *ep, void *destination, int32_t count,
                                        int32_t *source, int32_t *reason,
                                        ERRLIB_ErrorStack *stack) {
  // Expects the endpoint in blocking mode; on a non-blocking one the loop in exactRead would
  // receive again and again without waiting.
  return exactRead(ep, (uint8_t *)destination, count, false, 0, source, reason, stack,
                   "SESSION_TrEndPoint_BlockingRead");
}

int32_t SESSION_TrEndPoint_NonBlockingRead(TrEndPoint_Handle *ep, void *destination, int32_t count,
                                           int32_t timeout, int32_t *source, int32_t *reason,
                                           ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_NonBlockingRead";
  if (TrEndPoint_SetNonBlocking(ep, stack) != 0) {
    SESSION_TrFailure_Map(stack, source, reason);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    return 1;
  }
  // One deadline covers the whole count, not each receive. A negative timeout counts as 0.
  int64_t deadline = SESSION_Now() + (timeout < 0 ? 0 : (int64_t)timeout);
  int32_t rc =
      exactRead(ep, (uint8_t *)destination, count, true, deadline, source, reason, stack, fn);
  // Blocking again, also after a passed deadline: a later blocking read on a
  // non-blocking socket would spin.
  if (epOpen(ep) && TrEndPoint_SetBlocking(ep, stack) != 0 && rc == 0) {
    SESSION_TrFailure_Map(stack, source, reason);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    rc = 1;
  }
  return rc;
}

}  // extern "C"

namespace {

int32_t readExact(TrEndPoint_Handle *ep, uint8_t *dst, int32_t count, int32_t timeout,
                  int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack) {
  // An empty read succeeds without touching the endpoint, which lets callers pass the length of a
  // packet that has no body.
  if (count <= 0) return 0;
  // The timeout picks the mode: without a limit the endpoint's mode is left alone, with one it is
  // switched for the length of this read.
  if (timeout == SESSION_NO_TIMEOUT)
    return SESSION_TrEndPoint_BlockingRead(ep, dst, count, source, reason, stack);
  return SESSION_TrEndPoint_NonBlockingRead(ep, dst, count, timeout, source, reason, stack);
}

// Abort values of a body that PKTLIB_Message_Get refused; the stream is out
// of step unless the object key or the operation did not match.
void bodyFailure(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack, int32_t mark, int32_t *source,
                 int32_t *reason, const char *in) {
  // A wrong object key or operation is found after the body was read in full, so the next packet
  // still starts where it should and the endpoint stays open.
  if (pushedSince(stack, mark, MOD_PKT, PKT_ERR_OBJECT_KEY)) {
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 56);
  } else if (pushedSince(stack, mark, MOD_PKT, PKT_ERR_OPERATION)) {
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 57);
  } else {
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 49);
    closeEp(ep, stack, in);
  }
}

bool convMatches(const PktCntxt *c, const SESSION_ConvInfo *conv) {
  // Only GIOP packets carry a version to compare. Other framings pass, as does any packet when no
  // conversation has been agreed.
  if (c->framing != PKTLIB_FRAMING_GIOP || conv == nullptr) return true;
  return conv->framing == PKTLIB_FRAMING_GIOP && conv->major == c->majorVersion &&
         conv->minor == c->minorVersion;
}

// Reads the magic and header of a packet whose first bytes may already be in
// the buffer (from its read position on) and parses them. On success the read
// position is after the header and `held` tells how many bytes follow it.
int32_t recvMagicHeader(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, PktCntxt *ctx,
                        const SESSION_ConvInfo *conv, int32_t cont, int32_t timeout,
                        int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack,
                        const char *fn) {
  // Bytes left over from the previous packet count first. With 5 held, 7 are read behind them;
  // with 12 or more, nothing is read.
  int64_t have = buf->length;
  if (have < kMagicHeader) {
    // The 12 bytes are counted from the read position, not from the start of the buffer, so a
    // buffer that is large enough as a whole can still fail here.
    if ((int64_t)buf->headerOffset + kMagicHeader > buf->size) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECVBUF, fn);
      setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
      return 1;
    }
    if (readExact(ep, SESBUF_Front(buf) + have, (int32_t)(kMagicHeader - have), timeout, source,
                  reason, stack) != 0) {
      // The first record names the step, the second the function that asked; readExact has already
      // set the abort values.
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_READ,
                  "SESSION_TrEndPoint_PktCntxt_RecvProtoIdHdr");
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_HEADER, fn);
      return 1;
    }
    buf->length = kMagicHeader;
  }
  // Parsing moves the read position past magic and header and lowers the length accordingly, so
  // what remains in `length` is body. A failed parse means the packet's end is unknown, and the
  // endpoint is closed.
  if (PKTLIB_Protocol_Get(ctx, buf, stack) != 0 || PKTLIB_Header_Get(ctx, buf, cont, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 49);
    closeEp(ep, stack, fn);
    return 1;
  }
  // A GIOP packet of another version than the agreed one is treated like a broken stream.
  if (!convMatches(ctx, conv)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_CONVERSATION, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 49);
    closeEp(ep, stack, fn);
    return 1;
  }
  return 0;
}

// Reads and drops `left` bytes of a packet that did not fit, in pieces of at
// most the buffer's size.
int32_t recvDump(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, int64_t left, int32_t timeout,
                 int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack) {
  while (left > 0) {
    // Each piece overwrites the start of the buffer, so nothing the buffer held before survives.
    int32_t piece = buf->size < kDiscardPiece ? buf->size : kDiscardPiece;
    if (piece <= 0) piece = 1;
    if (left < piece) piece = (int32_t)left;
    if (readExact(ep, buf->data, piece, timeout, source, reason, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_READ, "SESSION_TrEndPoint_RecvDump");
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_DISCARD, "SESSION_TrEndPoint_RecvDump");
      return 1;
    }
    left -= piece;
  }
  return 0;
}

// Reads the rest of a packet body of `size` bytes whose first `held` bytes
// are in the buffer. The buffer grows as bytes arrive, doubling when it is
// full up to what the packet needs, so that an announced size costs no more
// than the bytes the peer really sends. A buffer that cannot grow drops the
// rest of the packet, so that the next one can be read.
int32_t recvBody(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, int64_t held, int64_t size,
                 int32_t timeout, int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack,
                 const char *fn) {
  // The body starts at the read position, so the bytes in front of it count towards the size
  // needed.
  const int64_t need = (int64_t)buf->headerOffset + size;
  while (held < size) {
    int64_t room = (int64_t)buf->size - buf->headerOffset;
    if (room <= held) {
      int64_t grown = (int64_t)buf->size * 2;
      // For a body of 200000 bytes behind an offset of 12 in a buffer of 1000, the sizes are 65536
      // (the least step), 131072 and then 200012, the need, instead of 262144. Each step is taken
      // only when the bytes before it have arrived.
      if (grown < kGrowStep) grown = kGrowStep;
      if (grown > need) grown = need;
      // Dropping the rest keeps the stream in step, so the endpoint stays open and the failure is
      // reported as a local one. If dropping fails too, the abort values of that read stand.
      if (grown > INT32_MAX || BUFMGR_Buf_Resize(buf, (int32_t)grown, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BUFFER, fn);
        if (recvDump(ep, buf, size - held, timeout, source, reason, stack) != 0) return 1;
        buf->length = 0;
        setAbort(source, reason, SESSION_ABSRC_LOCAL, 3);
        return 1;
      }
      room = (int64_t)buf->size - buf->headerOffset;
    }
    // Reads up to the end of the room or of the packet, whichever comes first, and so never into
    // the next packet.
    int64_t piece = (room < size ? room : size) - held;
    // The front is worked out anew in each round, because a resize may have moved the data.
    if (readExact(ep, SESBUF_Front(buf) + held, (int32_t)piece, timeout, source, reason, stack) !=
        0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_READ, fn);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BODY, fn);
      return 1;
    }
    held += piece;
  }
  return 0;
}

}  // namespace

extern "C" {

// Reads a packet step by step, 4 bytes of magic, 8 of header and then the fixed part of the body,
// and leaves the rest in the stream for the caller. Unlike SESSION_TrEndPoint_SingleRecv it takes
// no surplus: whatever the buffer held is discarded.
int32_t SESSION_TrEndPoint_PktCntxt_Recv(TrEndPoint_Handle *ep, BUFMGR_Buf *buffer,
                                         PktCntxt *context, int32_t continuation, int32_t timeout,
                                         int32_t *source, int32_t *reason,
                                         ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_PktCntxt_Recv";
  // A size of 12 is enough for magic and header; the room for the body part is checked once its
  // length is known.
  if (ep == nullptr || buffer == nullptr || context == nullptr || buffer->size < kMagicHeader) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECVBUF, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  buffer->headerOffset = 0;
  buffer->length = 0;
  if (readExact(ep, buffer->data, 4, timeout, source, reason, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_READ, fn);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_MAGIC, fn);
    return 1;
  }
  buffer->length = 4;
  if (PKTLIB_Protocol_Get(context, buffer, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 49);
    closeEp(ep, stack, fn);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_MAGIC, fn);
    return 1;
  }
  // Reading the magic moved the read position on by 4, so the header goes right behind it.
  if (readExact(ep, SESBUF_Front(buffer), 8, timeout, source, reason, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_READ, fn);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_HEADER, fn);
    return 1;
  }
  buffer->length = 8;
  if (PKTLIB_Header_Get(context, buffer, continuation, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 49);
    closeEp(ep, stack, fn);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_HEADER, fn);
    return 1;
  }
  int32_t body = 0;
  // The expected lengths come from the object key and operation that the caller put in the
  // context.
  PKTLIB_Message_GetLen(context->framing, context->messageType, keyLen(context->objectKey),
                        keyLen(context->operation), &body);
  if (context->messageType == PKTLIB_MSG_REPLY && context->framing == PKTLIB_FRAMING_GIOP) {
    // The reply status decides how much of a Reply body there is; the fixed
    // 12 bytes come first.
    body = 12;
  }
  // A packet may announce less than the expected part. With 12 expected and 8 announced, 8 are
  // read; asking for 12 would take 4 bytes of the next packet.
  if ((int64_t)body > (int64_t)context->messageSize) body = (int32_t)context->messageSize;
  if ((int64_t)buffer->headerOffset + body > buffer->size) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECVBUF, fn);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 3);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BODY, fn);
    return 1;
  }
  if (readExact(ep, SESBUF_Front(buffer), body, timeout, source, reason, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_READ, fn);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BODY, fn);
    return 1;
  }
  buffer->length = body;
  // The mark is set right before the parse, so that bodyFailure looks only at records of this
  // packet.
  int32_t mark = stack->count;
  // Only a request is parsed here. A reply body is incomplete at this point, so just its request
  // id is picked out below.
  if (body > 0 && context->messageType == PKTLIB_MSG_REQUEST &&
      PKTLIB_Message_Get(context, buffer, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    bodyFailure(ep, stack, mark, source, reason, fn);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BODY, fn);
    return 1;
  }
  // The id lies in bytes 4 to 7 of the reply body, so 8 bytes are needed. It is read with the high
  // byte first unless a GIOP packet is marked little-endian; then 05 00 00 00 gives 5.
  if (context->messageType == PKTLIB_MSG_REPLY && body >= 8) {
    const uint8_t *id = SESBUF_Front(buffer) + 4;
    context->requestId =
        context->bigEndian || context->framing != PKTLIB_FRAMING_GIOP
            ? BIGEND_Get32(id)
            : ((uint32_t)id[3] << 24) | ((uint32_t)id[2] << 16) | ((uint32_t)id[1] << 8) | id[0];
  }
  return 0;
}

// Receives one packet and takes it apart: header, body, message part, hook, session key, session
// parameter. On success the buffer's front is the user data, and `*surplus` bytes of the next
// packet lie directly behind it. The caller then owns `key->bytes` and `param->data`.
int32_t SESSION_TrEndPoint_SingleRecv(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, PktCntxt *ctx,
                                      SPDU_SessionKey *key, SPDU_Param *param,
                                      const SESSION_ConvInfo *conv, int32_t cont, int32_t timeout,
                                      SESSION_PacketHook hook, int32_t *surplus, int32_t *source,
                                      int32_t *reason, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_SingleRecv";
  if (ep == nullptr || buf == nullptr || ctx == nullptr || key == nullptr || param == nullptr ||
      surplus == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECVBUF, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  *surplus = 0;
  // The old key bytes are overwritten without being freed, so the caller must not pass a key that
  // still owns memory. The old `param->data`, in contrast, is freed before it is replaced.
  key->bytes = nullptr;
  key->length = 0;
  if (recvMagicHeader(ep, buf, ctx, conv, cont, timeout, source, reason, stack, fn) != 0) return 1;
  int64_t size = ctx->messageSize;
  int64_t held = buf->length;
  // Without a body there is no session part to parse. The only such packet accepted is a GIOP
  // CloseConnection, which is presented to the caller as a user abort, so closing takes the same
  // path in both framings.
  if (size == 0) {
    // Comes first because a MessageError has no body either and needs its own abort values.
    if (SESSION_PktCntxt_Get(ctx, source, reason, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_REPLY, fn);
      return 1;
    }
    if (ctx->framing == PKTLIB_FRAMING_GIOP && ctx->messageType == PKTLIB_MSG_CLOSECONNECTION) {
      MMFLAT_Free(param->data, MM_AT(stack));
      param->data = nullptr;
      if (SPDU_Param_UAbort_Put(param, 4, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SESSIONPART, "SESSION_PktCntxt_IIOP_Close");
        setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
        return 1;
      }
      buf->length = 0;
      return 0;
    }
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, "SESSION_PktCntxt_IIOP_Close");
    closeEp(ep, stack, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  // The announced size is unsigned, while buffer lengths are signed 32-bit values; a larger size
  // could not be stored and is treated as a broken stream.
  if (size > INT32_MAX) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 49);
    closeEp(ep, stack, fn);
    return 1;
  }
  // Either body bytes are missing, or the buffer already reaches into the next packet: 300 held
  // for a size of 200 leaves a surplus of 100.
  if (held < size) {
    if (recvBody(ep, buf, held, size, timeout, source, reason, stack, fn) != 0) return 1;
  } else {
    *surplus = (int32_t)(held - size);
  }
  // Cuts the length to this packet, so that the parsers below cannot run on into the surplus. The
  // surplus bytes themselves stay in place.
  buf->length = (int32_t)size;
  int32_t mark = stack->count;
  if (PKTLIB_Message_Get(ctx, buf, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    bodyFailure(ep, stack, mark, source, reason, fn);
    return 1;
  }
  // The reply status is known only after the body has been parsed, so the check stands here for
  // packets with a body.
  if (SESSION_PktCntxt_Get(ctx, source, reason, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_REPLY, fn);
    return 1;
  }
  // The hook sees the packet before its session part is parsed, the mirror of
  // SESSION_TrEndPoint_SingleSend, where it runs once the session part is in place. The third
  // argument is 0 for receiving and 1 for sending.
  if (hook != nullptr && hook(ep->mgr, buf, 0, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_HOOKRECV, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 55);
    return 1;
  }
  // The key is read before the parameter; the sender puts them in front of the data in the
  // opposite order.
  if (SPDU_SessionKey_Get(buf, key, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SESSIONPART, fn);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    return 1;
  }
  MMFLAT_Free(param->data, MM_AT(stack));
  param->data = nullptr;
  if (SPDU_Param_Get(buf, param, stack) != 0) {
    // The key was already allocated by the previous step and is freed here, so a failed call
    // leaves none to the caller.
    MMFLAT_Free(key->bytes, MM_AT(stack));
    key->bytes = nullptr;
    key->length = 0;
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SESSIONPART, fn);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    return 1;
  }
  return 0;
}

// Receives one message. A first fragment makes it collect the following ones into `buf` until the
// last arrives, so the caller sees a single SPDU_DATA. On failure during reassembly the key is
// freed and cleared.
int32_t SESSION_TrEndPoint_Recv(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, PktCntxt *ctx,
                                SPDU_SessionKey *key, SPDU_Param *param,
                                const SESSION_ConvInfo *conv, int32_t reassemblySize,
                                int32_t timeout, SESSION_PacketHook hook, int32_t *surplus,
                                int32_t *source, int32_t *reason, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_Recv";
  static const char fnFrag[] = "SESSION_TrEndPoint_RecvFragments";
  int32_t proto = 0;
  SESSION_Spdu_Proto_GetLen(64, 32, &proto, stack);
  // The buffer must at least hold the largest protocol part, or even the headers of an ordinary
  // packet might not fit.
  if (buf == nullptr || buf->size < proto || surplus == nullptr || param == nullptr ||
      key == nullptr || ctx == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECVBUF, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  if (SESSION_TrEndPoint_SingleRecv(ep, buf, ctx, key, param, conv, 0, timeout, hook, surplus,
                                    source, reason, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECV, fn);
    return 1;
  }
  // Anything but a first fragment is complete as it is, and its surplus is passed on unchanged.
  if (param->type != SPDU_DATA_FIRST) return 0;

  // Saved now because every later fragment overwrites the state in the same context.
  int32_t firstState = ctx->fragmentState;
  // The fragment buffer starts at the reassembly size, but never at more than
  // a modest size: the size comes from the peer's ACCEPT, and the receive
  // grows the buffer to what each fragment really needs.
  int64_t fsize = reassemblySize;
  if (fsize > 65536) fsize = 65536;
  // The order of the limits matters. A reassembly size of 1000000 is cut to 65536 and one of 10
  // raised to `proto`; the surplus comes last, because it is copied in whole and may exceed the
  // cap.
  if (fsize < proto) fsize = proto;
  if (fsize < *surplus) fsize = *surplus;
  BUFMGR_Buf *frag = nullptr;
  if (BUFMGR_Buf_Alloc(buf->manager, &frag, (int32_t)fsize, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BUFFER, fnFrag);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 3);
    goto fail_keep;
  }
  for (;;) {
    // The bytes behind the collected data are the start of the next fragment. They move to the
    // front of the fragment buffer, where the receive counts them as already held.
    int32_t sur = *surplus;
    frag->headerOffset = 0;
    frag->length = sur;
    if (sur > 0) memcpy(frag->data, SESBUF_Front(buf) + buf->length, (size_t)sur);
    SPDU_SessionKey fkey = {nullptr, 0};
    SPDU_Param fparam = {0, nullptr};
    int32_t nsur = 0;
    // Called with continuation 1, in contrast to the first packet. Key and parameter are received
    // into variables of their own, so those of the first fragment remain for the caller.
    if (SESSION_TrEndPoint_SingleRecv(ep, frag, ctx, &fkey, &fparam, conv, 1, timeout, hook, &nsur,
                                      source, reason, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_RECV, fnFrag);
      goto fail;
    }
    // Fragments of different sessions must not be joined. The length is tested first, so two empty
    // keys match without memcmp being given their null pointers.
    bool sameKey = fkey.length == key->length &&
                   (key->length == 0 || memcmp(fkey.bytes, key->bytes, (size_t)key->length) == 0);
    // Freed before the checks below, so that none of their exits has to do it.
    MMFLAT_Free(fkey.bytes, MM_AT(stack));
    MMFLAT_Free(fparam.data, MM_AT(stack));
    if (!sameKey) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAGKEY, fnFrag);
      setAbort(source, reason, SESSION_ABSRC_LOCAL, 44);
      goto fail;
    }
    if (fparam.type != SPDU_DATA_MIDDLE && fparam.type != SPDU_DATA_LAST) {
      // Only middle and last fragments may follow a first one.
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SESSIONPART, fnFrag);
      setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
      goto fail;
    }
    int64_t data = frag->length;
    // End of the data collected so far. What lies behind it was moved to the fragment buffer and
    // may be overwritten.
    int64_t end = (int64_t)buf->headerOffset + buf->length;
    // Room is needed for the new surplus too. With an offset of 40, 1000 bytes collected, 500 new
    // and a surplus of 30, the buffer must hold 1570.
    if (end + data + nsur > buf->size) {
      int64_t grow = end + data + nsur;
      if (grow > INT32_MAX || BUFMGR_Buf_Resize(buf, (int32_t)grow, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BUFFER, fnFrag);
        setAbort(source, reason, SESSION_ABSRC_LOCAL, 3);
        goto fail;
      }
    }
    // Data and surplus are copied together, which puts the surplus right behind the message again.
    // The next round, or the caller after the last one, expects it there.
    memcpy(buf->data + end, SESBUF_Front(frag), (size_t)(data + nsur));
    // Only the data counts as message; the surplus stays outside the length.
    buf->length += (int32_t)data;
    *surplus = nsur;
    if (fparam.type == SPDU_DATA_LAST) break;
  }
  {
    // Undoes the mapping of gFragTable to recover the state of the whole message from its first
    // and last packet. First 1 and last 3 give 0, 1 and 2 give 1, 2 and 3 give 3, and 2 and 2 give
    // 2.
    int32_t last = ctx->fragmentState;
    if (firstState == 1)
      ctx->fragmentState = last == 3 ? 0 : (last == 2 ? 1 : 2);
    else if (firstState == 2)
      ctx->fragmentState = last == 3 ? 3 : 2;
    else
      ctx->fragmentState = 2;
  }
  // The parameter came with the first fragment and still says so; the caller must see an ordinary
  // data message.
  param->type = SPDU_DATA;
  if (BUFMGR_Buf_Free(frag, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_BUFFER, fnFrag);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 3);
    goto fail_keep;
  }
  return 0;
fail:
  BUFMGR_Buf_Free(frag, stack);
// Entered directly when there is no fragment buffer left to free. The data already joined stays in
// `buf`, but the call counts as failed.
fail_keep:
  MMFLAT_Free(key->bytes, MM_AT(stack));
  key->bytes = nullptr;
  key->length = 0;
  ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAGRECV, fn);
  return 1;
}

/* ===== sending ===== */

int32_t SESSION_TrEndPoint_SingleSend(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, PktCntxt *ctx,
                                      const SPDU_SessionKey *key, SPDU_Param *param,
                                      SESSION_PacketHook hook, int32_t *source, int32_t *reason,
                                      ERRLIB_ErrorStack *stack) {
  // Builds the packet from the inside out: each part goes in front of what the buffer already
  // holds, so the buffer needs free room before its read position.
  static const char fn[] = "SESSION_TrEndPoint_SingleSend";
  static const char fnData[] = "SESSION_TrEndPoint_SendData";
  int32_t bits = 0;
  if (ep == nullptr || buf == nullptr || ctx == nullptr ||
      PKTLIB_Format_Get(ctx->framing, ctx->messageType, &bits) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
    return 1;
  }
  // Formats without a session part go out as a bare header with size 0; parameter, key and hook
  // play no part then.
  if (bits & (PKTLIB_FMT_SESSION | PKTLIB_FMT_CONTROL_SESSION)) {
    SPDU_SessionKey none = {nullptr, 0};
    // The parameter is put first and ends up behind the key, which is the order in which the
    // receiver reads them. A missing key is sent as an empty one.
    if (param == nullptr || SPDU_Param_Put(buf, param, stack) != 0 ||
        SPDU_SessionKey_Put(buf, key != nullptr ? key : &none, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SESSIONPART, fn);
      setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
      return 1;
    }
    if (hook != nullptr && hook(ep->mgr, buf, 1, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_HOOKSEND, fn);
      setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 54);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
      return 1;
    }
    if (PKTLIB_Message_Put(ctx, buf, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
      setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
      return 1;
    }
    // Taken before header and magic are added, as the announced size covers the body alone: a
    // length of 300 here makes a packet of 312 bytes.
    ctx->messageSize = (uint32_t)buf->length;
  } else {
    ctx->messageSize = 0;
  }
  // The header goes in before the magic because the magic must be the packet's first 4 bytes.
  if (PKTLIB_Header_Put(ctx, buf, stack) != 0 || PKTLIB_Protocol_Put(ctx, buf, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fn);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
    return 1;
  }
  int32_t status = 0;
  uint32_t count = 0;
  if (TrEndPoint_Send(ep, SESBUF_Front(buf), (uint32_t)buf->length, &status, &count, stack) != 0) {
    SESSION_TrFailure_Map(stack, source, reason);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fnData);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
    return 1;
  }
  // A partly sent packet is an error, not a reason to send the rest. The peer has then seen an
  // incomplete packet, so nothing further can sensibly follow on this connection.
  if (status != TR_STATUS_SENT || count < (uint32_t)buf->length) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SHORTSEND, fnData);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SINGLESEND, fn);
    return 1;
  }
  return 0;
}

// Sends the message in one packet if it fits into `maxPacket`, else in fragments that
// SESSION_TrEndPoint_Recv joins again.
int32_t SESSION_TrEndPoint_Send(TrEndPoint_Handle *ep, BUFMGR_Buf *buf, PktCntxt *ctx,
                                const SPDU_SessionKey *key, SPDU_Param *param, int32_t maxPacket,
                                SESSION_PacketHook hook, int32_t *source, int32_t *reason,
                                ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESSION_TrEndPoint_Send";
  static const char fnPlan[] = "SESSION_TrEndPoint_IsSingleSend";
  static const char fnFrag[] = "SESSION_TrEndPoint_FragmentedSend";
  int32_t overhead = 0, bits = 0, room = 0;
  if (buf == nullptr || ctx == nullptr ||
      PKTLIB_GetLen(ctx->framing, ctx->messageType, keyLen(ctx->objectKey), keyLen(ctx->operation),
                    &overhead) != 0 ||
      PKTLIB_Format_Get(ctx->framing, ctx->messageType, &bits) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fnPlan);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_PLAN, fn);
    return 1;
  }
  bool sessionPart = (bits & (PKTLIB_FMT_SESSION | PKTLIB_FMT_CONTROL_SESSION)) != 0;
  // `room` is the length of the session part for this SPDU type. It stays 0 for formats without
  // one.
  if (sessionPart && (param == nullptr || SPDU_GetLen(param->type, &room, stack) != 0)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SESSIONPART, fnPlan);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_PLAN, fn);
    return 1;
  }
  // Size of the message as a single packet. With 100 bytes of protocol, 50 of session part and
  // 1000 of data it is 1150, and a limit of exactly 1150 still sends it whole.
  int64_t whole = (int64_t)overhead + (sessionPart ? (int64_t)room + buf->length : 0);
  if ((int64_t)maxPacket >= whole) {
    if (SESSION_TrEndPoint_SingleSend(ep, buf, ctx, key, param, hook, source, reason, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SEND, fn);
      return 1;
    }
    return 0;
  }
  // User data per packet: with the same 150 bytes of headers and a limit of 512 this leaves 362,
  // so 1000 bytes go out as 362, 362 and 276.
  int64_t fragSize = (int64_t)maxPacket - overhead - room;
  if (fragSize <= 0 || param == nullptr) {
    // A packet size that leaves no byte of user data could never progress.
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, fnFrag);
    setAbort(source, reason, SESSION_ABSRC_LOCAL, 43);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_PLAN, fn);
    return 1;
  }
  int32_t msgState = ctx->fragmentState;
  // A state outside the table counts as 0, a whole message, and so keeps the row index within its
  // 16 entries.
  if (msgState < 0 || msgState > 3) msgState = 0;
  // Kept apart from the buffer because each send moves the buffer's offset and length to add its
  // headers. From the second fragment on, those headers are written over data that has already
  // been sent.
  int64_t start = buf->headerOffset;
  int64_t remain = buf->length;
  bool first = true;
  while (remain > 0) {
    int64_t len = remain < fragSize ? remain : fragSize;
    // The first fragment is never also the last: this loop is reached only if the data exceeds
    // `fragSize`. In the example the remaining 1000, 638 and 276 bytes give positions 1, 2 and 3.
    int32_t pos = first ? 1 : (remain > fragSize ? 2 : 3);
    const SESSION_FragRow &row = gFragTable[msgState * 4 + pos];
    // The context, the parameter type and the buffer are changed for each packet and not restored,
    // so after the call they describe the last fragment.
    ctx->fragmentState = row.packetState;
    param->type = row.spduType;
    buf->headerOffset = (int32_t)start;
    buf->length = (int32_t)len;
    if (SESSION_TrEndPoint_SingleSend(ep, buf, ctx, key, param, hook, source, reason, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_SEND, fnFrag);
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAGSEND, fn);
      return 1;
    }
    start += len;
    remain -= len;
    first = false;
  }
  return 0;
}

}  // extern "C"

extern "C" int32_t SESSION_WaitForRPC(SESSION *s, int32_t timeout, int32_t takeStop,
                                      BUFMGR_Buf *buf, int32_t *outcome, int32_t *source,
                                      int32_t *reason, ERRLIB_ErrorStack *stack) {
  // Waits for the next request on the session's first channel, either reading into `buf` or,
  // without a buffer, only polling. The result is in `*outcome`, which is meaningful only when 0
  // is returned.
  static const char fn[] = "SESSION_WaitForRPC";
  TrEndPoint_Handle *ep = nullptr;
  void *interrupt = nullptr;
  // Stays 1 if `outcome` is null, which makes that case fail in the same way as a missing channel.
  int32_t noChannel = 1;
  if (outcome != nullptr) {
    // The state and the channels change under the session's lock: a cancel
    // or an abort is served by another worker meanwhile.
    CS_Guard hold(&s->sync->mutex);
    noChannel = SESSION_FirstChannel_Get(s, &ep, stack);
    interrupt = s->interruptHandle;
  }
  if (noChannel != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 22);
    return 1;
  }
  int32_t status = 0, events = 0;
  uint32_t count = 0;
  int32_t failed;
  if (buf != nullptr) {
    // Reads at most 4096 bytes, whatever their meaning; the packet may be incomplete, or more than
    // one may have arrived. SESSION_TrEndPoint_Recv can take the bytes over as those it already
    // holds.
    int32_t size = buf->size < kDiscardPiece ? buf->size : kDiscardPiece;
    failed = TrEndPoint_RecvTimeOut(ep, timeout, buf->data, (uint32_t)size, interrupt, &status,
                                    &count, stack);
    if (failed == 0) {
      buf->headerOffset = 0;
      // The buffer is left empty unless data came, so old content is not taken for a new request.
      buf->length = status == TR_STATUS_RECEIVED ? (int32_t)count : 0;
    }
  } else {
    // The interrupt is asked for only if the session has a handle for it, so that a stop or
    // another event can end the poll.
    events = TR_EV_READ | (interrupt != nullptr ? TR_EV_INTERRUPTIBLE : 0);
    failed = TrEndPoint_Poll(ep, timeout, &status, &events, interrupt, stack);
  }
  int32_t proc = 0;
  // Checked before the result of the wait, because a stop may be what ended it. A pending stop
  // thus takes precedence over a failure and over data, which remains in `buf`.
  SESSION_GetProcessState(s, &proc, stack);
  if (proc == SESSION_PROC_PENDING_STOP) {
    // With `takeStop` 1 the stop is acknowledged here, which lets the thread waiting for it go on.
    // Otherwise it is only reported, and the caller still has to acknowledge it.
    if (takeStop == 1) {
      if (SESSION_NotifyStop(s, 1, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_STOP, fn);
        return 1;
      }
      *outcome = SESSION_WAIT_STOPPED;
    } else {
      *outcome = SESSION_WAIT_PENDING_STOP;
    }
    return 0;
  }
  if (failed != 0) {
    SESSION_TrFailure_Map(stack, source, reason);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_ENDPOINT, fn);
    return 1;
  }
  switch (status) {
    // An interrupted wait is reported like one that ran out of time, so the caller must keep its
    // own deadline if it needs an exact one.
    case TR_STATUS_TIMEDOUT:
    case TR_STATUS_EINTR:
    case TR_STATUS_WOULDBLOCK: *outcome = SESSION_WAIT_TIMEDOUT; return 0;
    // The client closed the connection while no request was under way; the endpoint is closed and
    // the call fails with the end-of-stream reason.
    case TR_STATUS_ORDREL:
      ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_EOS, fn);
      setAbort(source, reason, SESSION_ABSRC_TRANSPORT, 7);
      closeEp(ep, stack, fn);
      return 1;
    // With a buffer, data would have come as received, so an event here can only be the interrupt.
    // Without one, the returned event bits tell an interrupt from readable data.
    case TR_STATUS_EVENTS:
      *outcome = (buf != nullptr || (events & TR_EV_INTERRUPTIBLE)) ? SESSION_WAIT_EVENTS
                                                                    : SESSION_WAIT_DATA;
      return 0;
    case TR_STATUS_RECEIVED: *outcome = SESSION_WAIT_DATA; return 0;
    default: ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_WAIT, fn); return 1;
  }
}
