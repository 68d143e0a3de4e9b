// Session manager, the client road: connecting, sending and receiving,
// RPC exchanges, cancel and disconnect of client sessions.
#include <limits.h>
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

struct Stacks {
  ERRLIB_ErrorStack *detail;
  ERRLIB_ErrorStack *code;
};

// Whether the session runs in interrupt mode (option bit 4).
bool interruptMode(SESSION *s) { return (s->protocolOptions & SESSION_OPT_INTERRUPT) != 0; }

// The endpoint of a channel (1 first, 2 second). The second channel is read
// directly: the caller may hold the session lock, which its accessors take.
TrEndPoint_Handle *channelEp(SESSION *s, int32_t channel) {
  SESSION_Channel *c = channel == 2 ? s->secondChannel : s->firstChannel;
  // Gives null both for a missing channel and for one that is not open; sendMessage and
  // readMessage turn that into an internal error.
  return c != nullptr && c->open ? c->endpoint : nullptr;
}

// The same, read under the session lock by a caller that does not hold it
// (the lock is not kept for the wait that follows).
TrEndPoint_Handle *lockedChannelEp(SESSION *s, int32_t channel, ERRLIB_ErrorStack *stack) {
  // A failed lock also gives null, so the caller cannot tell it from a closed channel except by
  // the records on the stack.
  if (SESSION_Lock(s, stack) != 0) return nullptr;
  TrEndPoint_Handle *ep = channelEp(s, channel);
  SESSION_Unlock(s, stack);
  return ep;
}

int32_t sessionError(SESSION *s, int32_t code, bool fromCancel, ERRLIB_ErrorStack *stack);
int32_t secondChannelError(SESSION *s, int32_t code, ERRLIB_ErrorStack *stack);

// Tears a session down after a failure on `channel`.
void clientError(SESSION *s, bool locked, int32_t channel, int32_t code, bool fromCancel,
                 ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Error";
  // sessionError takes the session lock itself, so a lock held since lockIfInterrupt is given up
  // first. A failed unlock is recorded and the teardown still goes on. Failures of the teardown
  // are recorded too, but they do not replace the code that the caller reports.
  if (locked && SESSION_Unlock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_UNLOCK, fn);
  }
  if (channel == 1) {
    if (sessionError(s, code, fromCancel, stack) != 0)
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TEARDOWN, fn);
  } else if (secondChannelError(s, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_TEARDOWN, fn);
  }
}

// The session error handling of a client session: records the code's abort
// values, aborts the session and releases what it holds. From a cancel the
// first channel is only shut down: the receiving thread, blocked on it, sees
// end of stream and releases it on its own failure path.
int32_t sessionError(SESSION *s, int32_t code, bool fromCancel, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Abort";
  static const char fnClose[] = "SESMGR_Session_AbortClose";
  // Codes 202 and 203 leave the session as it is: the state, the abort values and the channels
  // stay untouched and the call counts as a success.
  if (code == 202 || code == 203) return 0;
  int32_t rc = 0;
  if (SESSION_Lock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT, fn);
    return 1;
  }
  // A session that is already aborted skips this block but still reaches the release further down.
  // That is the path of a receiving thread whose session was aborted by a cancel: the abort values
  // recorded first are kept, and the thread gives back what the session holds.
  if (s->state != SESSION_STATE_ABORTED) {
    int32_t src = 0, rsn = 0;
    // The mapped values are stored for sources 2, 3 and 5. A code that maps to source 1, for
    // example, changes nothing here.
    if (SESMGR_DiagToAbort(code, &src, &rsn, stack) == 0 && (src == 2 || src == 3 || src == 5))
      SESSION_AbortParam_Set(s, src, rsn, stack);
    // An abort has to carry a source and a reason. If either is still 0 after the mapping, the
    // pair 2 and 22 is stored; values set earlier, such as those of an abort already received,
    // stay.
    if (s->abortSource == 0 || s->abortReason == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
    // The endpoint is fetched before SESSION_Abort runs, because the shutdown after it still needs
    // the pointer.
    TrEndPoint_Handle *ep = s->firstChannel->open ? s->firstChannel->endpoint : nullptr;
    if (SESSION_Abort(s, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      rc = 1;
    }
    if (fromCancel && epOpen(ep)) TrEndPoint_Shutdown(ep, 3, stack);
  }
  SESSION_Unlock(s, stack);
  // Runs after the unlock and whether or not this call did the abort. In a cancel it is left out,
  // since another thread may still be waiting on the first endpoint and freeing it would pull it
  // away under that wait.
  if (!fromCancel && releaseHeld(s, stack, fnClose) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT_CLEANUP, fnClose);
    rc = 1;
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ABORT, fn);
  return rc;
}

// Closes and frees the second channel of a cancel and gives back the transport load taken for it;
// the first channel and the state of the session are not touched. If the channel was not open,
// there is just the load to give back.
int32_t secondChannelError(SESSION *s, int32_t code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_Error";
  int32_t open = 0;
  if (SESSION_SecondChannel_IsOpen(s, &open, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  if (!open) {
    releaseSecondLoad(s, stack);
    return 0;
  }
  TrEndPoint_Handle *ep = nullptr;
  if (SESSION_SecondChannel_Get(s, &ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  int32_t rc = 0, src = 0, rsn = 0;
  if (SESMGR_DiagToAbort(code, &src, &rsn, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_FAILURE, fn);
    // A code without a mapping is handled like one whose source is not 3, so the endpoint gets the
    // ordinary close below.
    src = 0;
  }
  // For source 3 this close is skipped and the endpoint is closed further down, where a failure
  // does not count. For the other sources a failed close makes the result 1, yet the channel, the
  // endpoint and the load are still dealt with.
  if (src != 3 && epOpen(ep) && TrEndPoint_Close(ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
    rc = 1;
  }
  if (SESSION_SecondChannel_Close(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    rc = 1;
  }
  // The endpoint is freed in every case: one left open by a transport
  // failure is closed first.
  if (epOpen(ep)) TrEndPoint_Close(ep, stack);
  // Has to follow SESSION_SecondChannel_Close, so that the session no longer has the channel open
  // on an endpoint that is gone.
  TrEndPoint_Destroy(ep, stack);
  releaseSecondLoad(s, stack);
  return rc;
}

// Takes the session lock in interrupt mode, where a cancel may run on another thread; other
// sessions go on without it. `locked` tells the caller what to hand to unlockIf or clientError. On
// failure it is false and `code` is set, so the caller can tear down with both at once.
int32_t lockIfInterrupt(SESSION *s, bool *locked, int32_t *code, ERRLIB_ErrorStack *stack,
                        const char *fn) {
  *locked = false;
  if (!interruptMode(s)) return 0;
  if (SESSION_Lock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, "SESMGR_ClientSession_Lock");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOCK, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  *locked = true;
  return 0;
}

// Counterpart of lockIfInterrupt on the success path. A failed unlock is put on the stack but does
// not fail the operation, and the flag is cleared in either case.
void unlockIf(SESSION *s, bool *locked, ERRLIB_ErrorStack *stack, const char *fn) {
  if (*locked && SESSION_Unlock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, "SESMGR_ClientSession_Unlock");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_UNLOCK, fn);
  }
  *locked = false;
}

// Turns an abort source and reason into a diagnostic code. The result of the mapping is not
// tested: the internal code set beforehand gives the variable a defined value if the mapping
// writes none.
int32_t codeOf(int32_t src, int32_t rsn, ERRLIB_ErrorStack *stack) {
  int32_t code = SESMGR_DIAG_INTERNAL;
  SESMGR_AbortToDiag(src, rsn, &code, stack);
  return code;
}

// Frames and sends the buffer on a channel.
int32_t sendMessage(SESSION *s, int32_t channel, BUFMGR_Buf *buf, PktCntxt *pc, SPDU_Param *param,
                    int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SendMessage";
  // Read without locking, because in interrupt mode clientRequest already holds the session lock
  // here.
  TrEndPoint_Handle *ep = channelEp(s, channel);
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  SPDU_SessionKey key{nullptr, 0};
  SESSION_Key_Get(s, &key, stack);
  int32_t src = 0, rsn = 0;
  // The send reports its failure as an abort source and reason, which codeOf translates into the
  // code for the caller.
  if (SESSION_TrEndPoint_Send(ep, buf, pc, &key, param, s->maxTsduSize1, managerOf(s)->hook, &src,
                              &rsn, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = codeOf(src, rsn, stack);
    return 1;
  }
  return 0;
}

// Puts a request of `kind` through the protocol machine and sends it.
int32_t clientRequest(SESSION *s, BUFMGR_Buf *buf, int32_t kind, uint32_t *requestId, int32_t *code,
                      bool fromCancel, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Request";
  // A cancel travels on the second channel, since the first one is taken up by the request it is
  // meant to stop. A failure below then tears down the second channel alone and leaves the first
  // one running.
  int32_t channel = kind == kKindCancel ? 2 : 1;
  bool locked = false;
  // In interrupt mode the lock spans the protocol step and the send, so a request and a cancel
  // from two threads cannot mix their steps. It is released before the wait for the reply.
  if (lockIfInterrupt(s, &locked, code, stack, fn) != 0) {
    clientError(s, false, channel, *code, fromCancel, stack);
    return 1;
  }
  int32_t reqType = 0;
  switch (kind) {
    case kKindConnect: reqType = SESSION_REQ_CONNECT; break;
    case kKindData: reqType = SESSION_REQ_DATA; break;
    case kKindCancel: reqType = SESSION_REQ_EXPEDITED; break;
    case kKindDisconnect: reqType = SESSION_REQ_FINISH; break;
    // The remaining kind is the dead-connection probe, which goes out as typed data.
    default: reqType = SESSION_REQ_TYPED_DATA; break;
  }
  if (kind == kKindCancel) {
    // A cancel needs a request to act on. If the reply has come in meanwhile, nothing is pending
    // and the cancel ends with its own code, SESMGR_DIAG_NOPENDING, before anything is sent.
    int32_t pending = 0;
    if (SESSION_RequestPending(s, &pending, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = SESMGR_DIAG_INTERNAL;
      clientError(s, locked, channel, *code, fromCancel, stack);
      return 1;
    }
    if (!pending) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NO_PENDING, fn);
      *code = SESMGR_DIAG_NOPENDING;
      clientError(s, locked, channel, *code, fromCancel, stack);
      return 1;
    }
  }
  PktCntxt *pc = nullptr;
  SPDU_Param *param = nullptr;
  int32_t rc = 0;
  // If the first creation fails, the second is not tried and `param` stays null, which is why the
  // cleanup below tests both pointers. The protocol machine then has to accept the request before
  // sendMessage runs, so a request that does not fit the session's state is not sent.
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_INITIATOR, stack) != 0 ||
      SPDU_Param_Create(&param, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PACKET_CONTEXT, "SESMGR_RpcCntxt_Init");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PACKET_CONTEXT_MAKE, fn);
    *code = SESMGR_DIAG_INTERNAL;
    rc = 1;
  } else if (SESSION_HandleUserRequest(s, reqType, pc, param, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    rc = 1;
  } else if (sendMessage(s, channel, buf, pc, param, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SEND, fn);
    rc = 1;
  }
  // Copied before the packet context that holds it is destroyed. Callers without a use for the
  // number pass null.
  if (rc == 0 && requestId != nullptr) *requestId = pc->requestId;
  if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  if (param != nullptr) SPDU_Param_Destroy(param, stack);
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REQUEST_SEND, fn);
    // The teardown happens here, and it also gives up the lock. Callers just record the failure
    // and return; a second teardown on their side is not needed.
    clientError(s, locked, channel, *code, fromCancel, stack);
    return 1;
  }
  unlockIf(s, &locked, stack, fn);
  return 0;
}

// Reads one whole message from a channel into the buffer and checks its key.
int32_t readMessage(SESSION *s, int32_t channel, BUFMGR_Buf *buf, PktCntxt *pc, SPDU_Param *param,
                    int32_t readTimeout, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_ReadMessage";
  // Read without locking. clientReply holds the session lock here in interrupt mode.
  TrEndPoint_Handle *ep = channelEp(s, channel);
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  // The packet context starts out with the session's object key and operation, and the receive
  // below works on that context together with the conversation's framing and version.
  pc->objectKey = s->objectKey;
  pc->operation = s->operation;
  SESSION_ConvInfo conv{s->conversation.framing, s->conversation.major, s->conversation.minor};
  SPDU_SessionKey key{nullptr, 0};
  int32_t surplus = 0, src = 0, rsn = 0;
  if (SESSION_TrEndPoint_Recv(ep, buf, pc, &key, param, &conv, s->maxTsduSize2, readTimeout,
                              managerOf(s)->hook, &surplus, &src, &rsn, stack) != 0) {
    *code = codeOf(src, rsn, stack);
    return 1;
  }
  int32_t rc = 0;
  // The first message that carries a key sets the key of the session, and later keys have to be
  // equal to it. A message without a key passes unchecked. With a 16-byte key registered, an
  // 8-byte key is refused on its length alone; memcmp runs just for equal lengths, so it stays
  // within both arrays.
  if (key.length > 0) {
    if (s->key.length == 0) {
      if (SESSION_Key_Register(s, key.bytes, key.length, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_KEY, "SESMGR_Session_KeyValidation");
        rc = 1;
      }
    } else if (s->key.length != key.length ||
               memcmp(s->key.bytes, key.bytes, (size_t)key.length) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_KEY, "SESMGR_Session_KeyValidation");
      rc = 1;
    }
    if (rc != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_KEY, fn);
      *code = SESMGR_DIAG_INTERNAL;
    }
  }
  // The key bytes handed out by the receive belong to this function. They are released after the
  // check, whether the key was registered, matched or refused.
  MMFLAT_Free(key.bytes, MM_AT(stack));
  return rc;
}

// Reads and interprets one reply; `more` tells a dead-connection probe.
int32_t clientReply(SESSION *s, int32_t kind, BUFMGR_Buf *buf, int32_t readTimeout, int32_t *more,
                    int32_t *code, bool fromCancel, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Reply";
  // Has to agree with the choice in clientRequest: the reply to a cancel arrives on the channel
  // the cancel was sent on.
  int32_t channel = kind == kKindCancel ? 2 : 1;
  *more = 0;
  bool locked = false;
  // In interrupt mode the lock is held while the whole message is read and interpreted, but not
  // during the wait before it in waitForEvent. That wait is where a cancel from another thread
  // gets its turn.
  if (lockIfInterrupt(s, &locked, code, stack, fn) != 0) {
    clientError(s, false, channel, *code, fromCancel, stack);
    return 1;
  }
  // Saved before the reply is processed, so the comparison below uses the number that was current
  // when the reply came in. Zero stands for no probe sent. If the probe had number 2 and the
  // request number 3, reply 2 sets `more` to 1 and the caller waits again; reply 3 leaves it 0 and
  // ends the exchange.
  uint32_t lastTyped = s->lastTypedDataId;
  PktCntxt *pc = nullptr;
  SPDU_Param *param = nullptr;
  int32_t rc = 0, outcome = 0;
  // The buffer that carried the request is reused for the reply, so its old offset and length are
  // reset before the read.
  buf->headerOffset = 0;
  buf->length = 0;
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_INITIATOR, stack) != 0 ||
      SPDU_Param_Create(&param, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PACKET_CONTEXT, "SESMGR_RpcCntxt_Init");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PACKET_CONTEXT_MAKE, fn);
    *code = SESMGR_DIAG_INTERNAL;
    rc = 1;
  } else if (readMessage(s, channel, buf, pc, param, readTimeout, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_READ, fn);
    rc = 1;
  } else if (SESSION_HandleIncomingReply(s, pc, param, &outcome, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    rc = 1;
  } else if (outcome == SESSION_OUTCOME_OK) {
    *more = lastTyped != 0 && pc->requestId == lastTyped;
  } else {
    // The remaining outcomes are failures even though the message was read in full. A refusal or
    // an end takes its code from the abort values of the session, an exception from the value the
    // server reported, and anything else counts as a protocol error.
    if (outcome == SESSION_OUTCOME_REFUSED || outcome == SESSION_OUTCOME_ENDED) {
      int32_t src = 0, rsn = 0;
      if (SESSION_AbortParam_Get(s, &src, &rsn, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
        *code = SESMGR_DIAG_INTERNAL;
      } else {
        *code = codeOf(src, rsn, stack);
      }
    } else if (outcome == SESSION_OUTCOME_EXCEPTION) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_EXCEPTION, fn);
      int32_t value = 0;
      if (SESSION_ExcRptParam_Get(s, &value, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
        *code = SESMGR_DIAG_INTERNAL;
      } else {
        *code = SESMGR_DIAG_PEERABORT;
        // Looks for the exception value among the rows with source 1 and takes the first match.
        // Without a match the general peer abort code set above remains.
        for (const SESMGR_DiagAbort &row : gDiagAbort)
          if (row.source == 1 && row.reason == value) {
            *code = row.code;
            break;
          }
      }
    } else {
      *code = SESMGR_DIAG_PROTOCOL;
    }
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_ENDED, fn);
    rc = 1;
  }
  if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  if (param != nullptr) SPDU_Param_Destroy(param, stack);
  if (rc != 0) {
    // As in clientRequest, the session or its second channel is torn down here and the lock is
    // given up with it, so callers do not repeat this.
    clientError(s, locked, channel, *code, fromCancel, stack);
    return 1;
  }
  unlockIf(s, &locked, stack, fn);
  return 0;
}

// Waits for data on a channel: 1 data arrived, 0 timed out, -1 failure (the
// caller tears the session down).
int32_t waitForEvent(SESSION *s, int32_t channel, int32_t timeout, int32_t *code,
                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_WaitForEvent";
  // The lock is taken just to read the endpoint. Holding it during the poll would keep a cancel
  // out for as long as the reply takes.
  TrEndPoint_Handle *ep = lockedChannelEp(s, channel, stack);
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return -1;
  }
  int32_t status = 0, events = TR_EV_READ;
  if (TrEndPoint_Poll(ep, timeout, &status, &events, nullptr, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return -1;
  }
  // A poll that ends with any status other than events counts as a timeout, and the caller decides
  // what that means.
  return status == TR_STATUS_EVENTS ? 1 : 0;
}

// Tears the session down after a failed wait or a passed deadline. A cancel
// closes its second channel first, then shuts the first channel down.
void waitFailure(SESSION *s, int32_t code, bool cancel, ERRLIB_ErrorStack *stack) {
  // Both calls pass the cancel flag, so the first channel is shut down but not released. Without a
  // cancel there is just the second call, which aborts the session and releases what it holds.
  if (cancel) clientError(s, false, 2, code, true, stack);
  clientError(s, false, 1, code, cancel, stack);
}

// Opens a TCP connection to the session's service address.
int32_t trEndPointConnect(SESSION *s, TRMGR_Handle *t, int32_t timeout, TrEndPoint_Handle **ep,
                          int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_TrEndPoint_Connect";
  if (s->serviceAddress == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NO_ADDRESS, fn);
    *code = SESMGR_DIAG_NOADDRESS;
    return 1;
  }
  // Addresses that fit 512 bytes need no allocation. For a longer one the failed read reports the
  // length it needs: with 600 in `len`, a block of 600 bytes is allocated and the attribute is
  // read again. A failure with a length of at most 512 had another cause and is reported.
  char small[512];
  char *addr = small;
  int32_t len = 0;
  if (SESSION_Attribute_Get(s, SESSION_ATTR_SERVICE_ADDRESS, small, (int32_t)sizeof small, &len,
                            stack) != 0) {
    if (len <= (int32_t)sizeof small) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = SESMGR_DIAG_INTERNAL;
      return 1;
    }
    // The failed first read was expected here, so the two newest records are taken off again; a
    // connect that succeeds on the second read then leaves no error behind.
    ERRLIB_ErrorStack_RemoveLastError_U(stack);
    ERRLIB_ErrorStack_RemoveLastError_U(stack);
    addr = (char *)MMFLAT_New(len, MM_AT(stack));
    if (addr == nullptr ||
        SESSION_Attribute_Get(s, SESSION_ATTR_SERVICE_ADDRESS, addr, len, &len, stack) != 0) {
      MMFLAT_Free(addr, MM_AT(stack));
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = SESMGR_DIAG_INTERNAL;
      return 1;
    }
  }
  void *tls = s->tlsContext;
  int32_t src = 0, rsn = 0;
  int32_t rc = SESSION_TrEndPoint_Connect(t, addr, timeout, tls, ep, &src, &rsn, stack);
  // Released before the result is looked at, so success and failure share this one place. The
  // comparison with the local array keeps stack memory from being passed to the allocator.
  if (addr != small) MMFLAT_Free(addr, MM_AT(stack));
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = codeOf(src, rsn, stack);
    return 1;
  }
  return 0;
}

// Reads the manager's current transport under the load list's lock, the same lock under which
// openFirstChannel stores it. The lock is gone when the pointer is returned, so openSecondChannel
// uses it for a null test and takes a load of its own.
TRMGR_Handle *currentTrMgr(SESMGR *m) {
  CS_Guard hold(&m->loadList->lock);
  TRMGR_Handle *t = m->currentTrMgr;
  hold.unlock();
  return t;
}

// Opens the first channel of a connect: loads the transport, connects and
// starts the protocol.
int32_t openFirstChannel(SESSION *s, int32_t timeout, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_ActiveOpen";
  SESMGR *m = managerOf(s);
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NEGATIVE_TIMEOUT, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  if (s->state != SESSION_STATE_IDLE_INITIATOR) {
    // A session connects once: a second connect would take a second load.
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    return 1;
  }
  int32_t proto = 0;
  TRMGR_Handle *t = nullptr;
  if (getInt(s, SESSION_ATTR_TR_PROTOCOL, &proto, stack) != 0 ||
      SESMGR_TrMgrLoadList_Load(m->loadList, m, proto, &t, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    *code = SESMGR_DIAG_TRMGR;
    return 1;
  }
  {
    // The block limits the lock to the assignment; the connect below may take long and runs
    // without it.
    CS_Guard hold(&m->loadList->lock);
    m->currentTrMgr = t;
  }
  // Noted right after the load succeeded. The error returns below do not unload the transport
  // themselves: doRpc answers them with clientError, whose release covers what the session holds.
  noteFirstLoad(s);
  // Both limits come from the loaded transport and have to be set before the first message, as
  // sendMessage passes one and readMessage the other.
  if (setInt(s, SESSION_ATTR_MAX_TSDU_SIZE1, t->maxTsdu, stack) != 0 ||
      setInt(s, SESSION_ATTR_MAX_TSDU_SIZE2, t->maxTsdu, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  TrEndPoint_Handle *ep = nullptr;
  if (trEndPointConnect(s, t, timeout, &ep, code, stack) != 0) return 1;
  // Until the session has accepted the endpoint, it belongs to this function and has to be closed
  // and destroyed here; afterwards it is noted on the session for the later release.
  if (SESSION_ActiveOpen(s, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    if (epOpen(ep)) TrEndPoint_Close(ep, stack);
    TrEndPoint_Destroy(ep, stack);
    return 1;
  }
  noteFirstEndpoint(s, ep);
  return 0;
}

// Opens the extra connection of a cancel. On failure it undoes its own steps, so the caller needs
// no teardown and the first channel with its running request stays as it was.
int32_t openSecondChannel(SESSION *s, int32_t timeout, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_ActiveOpen";
  // The second channel keeps the transport manager loaded while it lives:
  // a receiving thread that fails meanwhile releases only its own use.
  SESMGR *m = managerOf(s);
  TRMGR_Handle *t = nullptr;
  TrEndPoint_Handle *ep = nullptr;
  int32_t rc = 0;
  // Without a transport manager from an earlier connect there is nothing to cancel, so the load is
  // not attempted. The load taken here is matched by releaseSecondLoad: below on failure,
  // otherwise in closeSecondChannel or secondChannelError.
  if (currentTrMgr(m) == nullptr ||
      SESMGR_TrMgrLoadList_Load(m->loadList, m, TRMGR_PROTOCOL_TCP, &t, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_CONNECT, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  noteSecondLoad(s);
  if (trEndPointConnect(s, t, timeout, &ep, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_CONNECT, fn);
    rc = 1;
  } else if (SESSION_SecondChannel_Open(s, ep, stack) != 0) {
    // The session did not take the endpoint, so it is freed here before the load that its
    // transport needs is released below.
    TrEndPoint_Close(ep, stack);
    TrEndPoint_Destroy(ep, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_INTERNAL;
    rc = 1;
  }
  if (rc != 0) {
    releaseSecondLoad(s, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_OPEN, fn);
  }
  return rc;
}

// Closes the first channel after the DISCONNECT and releases the transport.
int32_t closeFirstChannel(SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_TransportChannel_Close";
  // The session has to leave its protocol state before the transport is released. If either step
  // fails, doRpc tears the session down as after any other failure.
  if (SESSION_Close(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    return 1;
  }
  if (releaseHeld(s, stack, fn) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CHANNEL_CLOSE, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  return 0;
}

// The regular end of a cancel. The endpoint is fetched first because the session's hold on it ends
// with SESSION_SecondChannel_Close, while the disconnect still needs it.
int32_t closeSecondChannel(SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_Close";
  TrEndPoint_Handle *ep = nullptr;
  if (SESSION_SecondChannel_Get(s, &ep, stack) != 0 || SESSION_SecondChannel_Close(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  int32_t src = 0, rsn = 0;
  int32_t failed = SESSION_TrEndPoint_Disconnect(ep, 0, 0, &src, &rsn, stack);
  // The load is given back whether or not the disconnect worked. When it failed, doRpc goes on to
  // secondChannelError, which releases the load as well, so releaseSecondLoad has to bear a second
  // call for the same cancel.
  releaseSecondLoad(s, stack);
  if (failed != 0) {
    *code = SESMGR_DIAG_INTERNAL;
    if (SESMGR_AbortToDiag(src, rsn, code, stack) != 0)
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NO_CODE_FOR_FAILURE, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_CLOSE, fn);
    return 1;
  }
  return 0;
}

// The generic client exchange of one RPC of `kind`.
int32_t doRpc(SESSION *s, BUFMGR_Buf *buf, int32_t kind, int32_t timeout, int32_t *code,
              ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_DoRpc";
  static const char fnOpen[] = "SESMGR_Rpc_ClientSession_TransportChannel_Open";
  bool cancel = kind == kKindCancel;
  int32_t channel = cancel ? 2 : 1;
  SESMGR *m = managerOf(s);
  if (kind == kKindConnect && openFirstChannel(s, timeout, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CHANNEL_OPEN, fnOpen);
    clientError(s, false, 1, *code, false, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  // No teardown follows here: openSecondChannel has cleaned up after itself, and a cancel that
  // could not connect leaves the running request alone.
  if (cancel && openSecondChannel(s, timeout, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SECOND_OPEN, fnOpen);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  uint32_t id = 0;
  if (clientRequest(s, buf, kind, &id, code, cancel, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  // The clock starts after the channel is open and the request is sent, so opening does not use up
  // the time for the reply. With a timeout of 5000, a connect that spent 1000 on opening still has
  // 5000 for the answer. A deadline of -1 means none.
  int64_t deadline = timeout == SESSION_NO_TIMEOUT ? -1 : SESSION_Now() + timeout;
  for (;;) {
    int64_t left = deadline < 0 ? SESSION_NO_TIMEOUT : deadline - SESSION_Now();
    int32_t w = 0;
    // A remainder of 0 still gets one poll that does not wait; below 0 there is none. With the
    // deadline at 1000, a pass at 1000 polls once more and a pass at 1001 is a timeout.
    if (deadline >= 0 && left < 0) {
      w = 0;
    } else {
      w = waitForEvent(s, channel, (int32_t)(left > INT_MAX ? INT_MAX : left), code, stack);
      if (w < 0) {
        waitFailure(s, *code, cancel, stack);
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
        return 1;
      }
    }
    // A passed deadline gives up the session and not just this call, because a late reply would
    // otherwise be taken for the answer to the next request.
    if (w == 0) {
      *code = SESMGR_DIAG_TIMEOUT;
      SESSION_TimeOut(s, stack);
      waitFailure(s, *code, cancel, stack);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
      return 1;
    }
    int32_t readTimeout;
    if (deadline < 0) {
      // Without a deadline the wait for the first data is unlimited, but the read of the message
      // that then starts uses the read timeout of the manager.
      readTimeout = timingAttr(m, SESMGR_ATTR_READ_TIMEOUT);
    } else {
      int64_t r = deadline - SESSION_Now();
      // The deadline may have passed during the poll: at 1003 with a deadline of 1000, `r` is -3
      // and the read gets 0. The upper bound keeps the value within 32 bits and below INT_MAX.
      readTimeout = r < 0 ? 0 : (int32_t)(r > INT_MAX - 1 ? INT_MAX - 1 : r);
    }
    int32_t more = 0;
    if (clientReply(s, kind, buf, readTimeout, &more, code, cancel, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
      return 1;
    }
    // A reply to the dead-connection probe does not end the exchange. The loop waits on with the
    // same deadline, so such replies do not extend the time.
    if (!more) break;
  }
  // The transport is closed after the server has answered the disconnect; closing it earlier would
  // cut off that answer.
  if (kind == kKindDisconnect && closeFirstChannel(s, code, stack) != 0) {
    clientError(s, false, 1, *code, false, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  if (cancel && closeSecondChannel(s, code, stack) != 0) {
    clientError(s, false, 2, *code, true, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_EXCHANGE, fn);
    return 1;
  }
  return 0;
}

// The check for unsolicited messages before a send or a disconnect.
int32_t unsolicitedCheck(SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Exception";
  // Polls without waiting and reads one message per pass until nothing more is there, which is the
  // successful end. Failures tear the session down here, so callers just report them.
  for (;;) {
    TrEndPoint_Handle *ep = lockedChannelEp(s, 1, stack);
    if (ep == nullptr) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = SESMGR_DIAG_INTERNAL;
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CHECK_MESSAGES, fn);
      clientError(s, false, 1, *code, false, stack);
      return 1;
    }
    int32_t status = 0, events = TR_EV_READ;
    if (TrEndPoint_Poll(ep, 0, &status, &events, nullptr, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
      *code = SESMGR_DIAG_INTERNAL;
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CHECK_MESSAGES, fn);
      clientError(s, false, 1, *code, false, stack);
      return 1;
    }
    if (status != TR_STATUS_EVENTS) return 0;
    BUFMGR_Buf *ub = nullptr;
    PktCntxt *pc = nullptr;
    SPDU_Param *param = nullptr;
    int32_t rc = 0;
    // The session's user buffer takes the message, because the caller's own buffer may already
    // hold the request that is about to be sent.
    if (userBuffer(s, &ub, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
      *code = SESMGR_DIAG_INTERNAL;
      rc = 1;
    } else {
      ub->headerOffset = 0;
      ub->length = 0;
      if (PKTLIB_Create(&pc, PKTLIB_ROLE_INITIATOR, stack) != 0 ||
          SPDU_Param_Create(&param, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_PACKET_CONTEXT_MAKE, fn);
        *code = SESMGR_DIAG_INTERNAL;
        rc = 1;
      } else if (readMessage(s, 1, ub, pc, param, SESSION_NO_TIMEOUT, code, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_REPLY_READ, fn);
        rc = 1;
      }
    }
    if (rc == 0 && pc->messageType == PKTLIB_MSG_REPLY) {
      // One reply that can turn up here is the answer to the probe that SESMGR_Session_Connect
      // sends without waiting for it. It is passed to the protocol machine and the loop goes on.
      int32_t outcome = 0;
      if (SESSION_HandleIncomingReply(s, pc, param, &outcome, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
        *code = SESMGR_DIAG_PROTOCOL;
        rc = 1;
      }
    } else if (rc == 0 && pc->messageType == PKTLIB_MSG_CLOSECONNECTION) {
      int32_t reqType = 0;
      if (SESSION_HandleIncomingRequest(s, pc, param, &reqType, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
        *code = SESMGR_DIAG_PROTOCOL;
      } else if (reqType == SESSION_REQ_UABORT || reqType == SESSION_REQ_PABORT) {
        int32_t src = 0, rsn = 0;
        // The server's abort source and reason go into the error text, so that the caller sees why
        // the server ended the session.
        SESSION_AbortParam_Get(s, &src, &rsn, stack);
        char text[64];
        snprintf(text, sizeof text, "AbortSource = %d, AbortReason = %d", (int)src, (int)rsn);
        ERRLIB_PUSH_P(stack, MOD_SESMGR, SESMGR_ERR_SERVER_ABORT, fn, text);
        *code = SESMGR_DIAG_ABORTED;
      } else {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_TCP,
                    "SESMGR_Session_HandleIncomingAbortRequest");
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CLOSE_KIND, fn);
        *code = SESMGR_DIAG_PROTOCOL;
      }
      // A close message ends the session whatever its kind, so this counts as a failure even when
      // it was handled without error; the branches above differ in the code they set.
      rc = 1;
    }
    if (pc != nullptr) PKTLIB_Destroy(pc, stack);
    if (param != nullptr) SPDU_Param_Destroy(param, stack);
    if (rc != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CHECK_MESSAGES, fn);
      clientError(s, false, 1, *code, false, stack);
      return 1;
    }
  }
}

// Both stacks are needed because failWith writes to both. Without them an entry point returns 1
// and records nothing.
bool checkStacks(ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code) {
  return detail != nullptr && code != nullptr;
}

// A failure of a client operation: its record and the code.
int32_t failWith(ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack, int32_t id, int32_t code,
                 const char *fn, int32_t line) {
  ERRLIB_Push(detail, SEV_ERROR, MOD_SESMGR, id, nullptr, fn, line, nullptr);
  pushCode(codeStack, code, fn);
  return 1;
}
// Expects `detail`, `codeStack` and `fn` in the function that uses it. As a macro it records the
// line of the failing check, and its value is 1, so it can stand directly in a return.
#define FAIL_WITH(id, code) failWith(detail, codeStack, (id), (code), fn, __LINE__)

}  // namespace

extern "C" {

// Connects a client session and returns the server's connect data in `bufp`. The buffer passed in
// is taken over at once and `bufp` is set to null, so after a failure the caller holds no buffer
// and must not free the old one. A null buffer means no connect data; one is then allocated, as
// the exchange needs it for the reply.
int32_t SESMGR_Session_Connect(SESSION *s, BUFMGR_Buf **bufp, int32_t timeout,
                               ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Connect";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr || bufp == nullptr) return FAIL_WITH(SESMGR_ERR_NULL, SESMGR_DIAG_INTERNAL);
  SESMGR *m = managerOf(s);
  BUFMGR_Buf *buf = *bufp;
  *bufp = nullptr;
  if (buf == nullptr) {
    int32_t room = 0;
    if (getInt(s, SESSION_ATTR_HEADER_ROOM, &room, detail) != 0)
      return FAIL_WITH(SESMGR_ERR_SESSION, SESMGR_DIAG_INTERNAL);
    if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, room, detail) != 0)
      return FAIL_WITH(SESMGR_ERR_BUFFER, SESMGR_DIAG_BUFFER);
    // The data begins behind the room for the header, and a length of 0 sends the request without
    // connect data.
    buf->headerOffset = room;
    buf->length = 0;
  }
  int32_t err = 0;
  // These checks come before any network step, so a wrong call leaves the session untouched. If
  // several apply, the first in this order is reported.
  if (buf->length > kConnectDataMax)
    err = SESMGR_ERR_CONNECT_DATA_LONG;
  else if (isServer(s))
    err = SESMGR_ERR_SERVER_SESSION;
  else if (timeout < 0)
    err = SESMGR_ERR_NEGATIVE_TIMEOUT;
  if (err != 0) {
    BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(err, SESMGR_DIAG_INTERNAL);
  }
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (doRpc(s, buf, kKindConnect, timeout, &code, detail) != 0) {
    BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
  }
  // A reply without data is handed back as a null buffer, so the caller has nothing to free.
  if (buf->length <= 0) {
    if (BUFMGR_Buf_Free(buf, detail) != 0) return FAIL_WITH(SESMGR_ERR_BUFFER, SESMGR_DIAG_BUFFER);
    buf = nullptr;
  }
  int32_t opts = 0;
  if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, detail) != 0) {
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_SESSION, "SESMGR_Session_DeadConnDet_Get");
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_DEAD_CHECK_GET, "SESMGR_Session_Dead_Request");
    code = SESMGR_DIAG_INTERNAL;
    err = SESMGR_ERR_DEAD_CHECK_SEND;
  } else if (opts & SESSION_OPT_DEAD_CHECK) {
    // The probe goes out in the session's user buffer, because `buf` may hold the server's connect
    // data for the caller.
    BUFMGR_Buf *ub = nullptr;
    if (userBuffer(s, &ub, detail) != 0) {
      ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_SESSION, "SESMGR_Session_Dead_Request");
      code = SESMGR_DIAG_INTERNAL;
      err = SESMGR_ERR_DEAD_CHECK_SEND;
    } else if (clientRequest(s, ub, kKindDeadCheck, nullptr, &code, false, detail) != 0) {
      ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_EXCHANGE, "SESMGR_Session_Dead_Request");
      err = SESMGR_ERR_DEAD_CHECK_SEND;
    }
  }
  if (err != 0) {
    if (buf != nullptr) BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(err, code);
  }
  *bufp = buf;
  return 0;
}

// Sends a request and leaves its reply to a later receive. Once both stacks are given, the buffer
// belongs to this call on each path: a failure frees it, even for a null session, and a success
// keeps it for the reply. The caller must not use it after the call.
int32_t SESMGR_Session_Send(SESSION *s, BUFMGR_Buf *buf, void *unused, ERRLIB_ErrorStack *detail,
                            ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Send";
  (void)unused;
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr || buf == nullptr) {
    if (buf != nullptr) BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(SESMGR_ERR_NULL, SESMGR_DIAG_INTERNAL);
  }
  if (isServer(s)) {
    BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(SESMGR_ERR_SERVER_SESSION, SESMGR_DIAG_INTERNAL);
  }
  int32_t code = SESMGR_DIAG_INTERNAL;
  // Messages already waiting are handled first, so an abort by the server is reported with its
  // source and reason, and the request is then not sent.
  if (unsolicitedCheck(s, &code, detail) != 0 ||
      clientRequest(s, buf, kKindData, nullptr, &code, false, detail) != 0) {
    if (BUFMGR_Buf_Free(buf, detail) != 0) ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
  }
  // The buffer marks the request as under way: SESMGR_Session_RecvTimed reads the reply into it,
  // and SESMGR_Session_Check leaves the channel alone while it is set.
  SESMGR_SessionRec *rec = recOf(s);
  if (rec != nullptr) rec->pending = buf;
  return 0;
}

// Lets a caller find out between two requests whether the server has ended the session, without
// sending anything. It does not wait; if the server did abort, the session is torn down and the
// call fails.
int32_t SESMGR_Session_Check(SESSION *s, ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Check";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr) return FAIL_WITH(SESMGR_ERR_NULL, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(SESMGR_ERR_SERVER_SESSION, SESMGR_DIAG_INTERNAL);
  // A request on its way: what arrives is its reply, for the receive.
  SESMGR_SessionRec *rec = recOf(s);
  if (rec != nullptr && rec->pending != nullptr) return 0;
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (unsolicitedCheck(s, &code, detail) != 0) return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
  return 0;
}

int32_t SESMGR_Session_Recv(SESSION *s, BUFMGR_Buf **out, ERRLIB_ErrorStack *detail,
                            ERRLIB_ErrorStack *codeStack) {
  return SESMGR_Session_RecvTimed(s, out, SESSION_NO_TIMEOUT, detail, codeStack);
}

// Waits for the reply to the request sent last and reads it into that request's buffer. On success
// the buffer passes to the caller through `out`; on failure it is freed here. The records carry
// the name SESMGR_Session_Recv for both receive calls.
int32_t SESMGR_Session_RecvTimed(SESSION *s, BUFMGR_Buf **out, int32_t timeout,
                                 ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Recv";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr || out == nullptr) return FAIL_WITH(SESMGR_ERR_NULL, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(SESMGR_ERR_SERVER_SESSION, SESMGR_DIAG_INTERNAL);
  SESMGR_SessionRec *rec = recOf(s);
  BUFMGR_Buf *buf = rec != nullptr ? rec->pending : nullptr;
  if (buf == nullptr) return FAIL_WITH(SESMGR_ERR_NO_PENDING, SESMGR_DIAG_INTERNAL);
  // The request is taken off the record before anything can fail, so no later call finds a freed
  // buffer. It also means a receive cannot be repeated: after a failure, even one for a negative
  // timeout, the next call reports that nothing is pending.
  rec->pending = nullptr;
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (timeout < 0) {
    if (BUFMGR_Buf_Free(buf, detail) != 0) ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    return FAIL_WITH(SESMGR_ERR_NEGATIVE_TIMEOUT, code);
  }
  // Without a deadline the wait and the read of a reply are unlimited; with
  // one, both share what is left of it, and a reply that has not come in
  // full by then abandons the request: the session is torn down.
  int64_t deadline = timeout == SESSION_NO_TIMEOUT ? -1 : SESSION_Now() + timeout;
  for (;;) {
    int64_t left = deadline < 0 ? SESSION_NO_TIMEOUT : deadline - SESSION_Now();
    int32_t w = 0;
    // With the deadline passed, `w` stays 0 and the timeout branch below takes over without
    // another poll.
    if (left >= 0) {
      w = waitForEvent(s, 1, (int32_t)(left > INT_MAX ? INT_MAX : left), &code, detail);
      if (w < 0) {
        waitFailure(s, code, false, detail);
        break;
      }
    }
    // An unlimited receive whose poll ends without data simply waits again; doRpc, in contrast,
    // treats that as a timeout.
    if (w == 0 && deadline < 0) continue;
    if (w == 0) {
      code = SESMGR_DIAG_TIMEOUT;
      SESSION_TimeOut(s, detail);
      waitFailure(s, code, false, detail);
      ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_DEADLINE, fn);
      break;
    }
    int32_t readTimeout = SESSION_NO_TIMEOUT;
    if (deadline >= 0) {
      int64_t r = deadline - SESSION_Now();
      // Limited as in doRpc: 0 if the deadline has passed since the poll, and less than INT_MAX at
      // the top.
      readTimeout = r < 0 ? 0 : (int32_t)(r > INT_MAX - 1 ? INT_MAX - 1 : r);
    }
    int32_t more = 0;
    // The failure has already torn the session down, so leaving the loop is enough; the buffer is
    // freed behind it.
    if (clientReply(s, kKindData, buf, readTimeout, &more, &code, false, detail) != 0) break;
    if (!more) {
      *out = buf;
      return 0;
    }
  }
  if (BUFMGR_Buf_Free(buf, detail) != 0) ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
  return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
}

// Stops a request that another thread is waiting on, through a second connection to the same
// service address. If the exchange fails after the request was sent, the wait failure can also
// abort the session and shut down its first channel, which wakes the receiving thread.
int32_t SESMGR_Session_Cancel(SESSION *s, int32_t timeout, ERRLIB_ErrorStack *detail,
                              ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Cancel";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr) return FAIL_WITH(SESMGR_ERR_NULL, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(SESMGR_ERR_SERVER_SESSION, SESMGR_DIAG_INTERNAL);
  if (timeout < 0) return FAIL_WITH(SESMGR_ERR_NEGATIVE_TIMEOUT, SESMGR_DIAG_INTERNAL);
  int32_t opts = 0;
  if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, detail) != 0) {
    ERRLIB_PUSH(detail, MOD_SESMGR, SESMGR_ERR_SESSION, "SESMGR_Session_IntMode_Get");
    return FAIL_WITH(SESMGR_ERR_INTERRUPT_GET, SESMGR_DIAG_INTERNAL);
  }
  // Without this option lockIfInterrupt takes no lock, and the two threads would change the
  // session's state unguarded.
  if (!(opts & SESSION_OPT_INTERRUPT))
    return FAIL_WITH(SESMGR_ERR_CANCEL_NEEDS_INTERRUPT, SESMGR_DIAG_NOINTERRUPT);
  // Cancels of one session run one after the other: each opens and closes
  // the session's one second channel. A cancel has a buffer of its own: the
  // session's user buffer belongs to the first channel, whose request runs
  // on another thread meanwhile.
  SESMGR_SessionRec *rec = recOf(s);
  // Held until the function returns, so it covers the opening, the exchange and the closing of the
  // second channel.
  CS_Guard one(rec != nullptr ? &rec->cancelLock : nullptr);
  SESMGR *m = managerOf(s);
  BUFMGR_Buf *buf = nullptr;
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom, detail) != 0)
    return FAIL_WITH(SESMGR_ERR_BUFFER, SESMGR_DIAG_BUFFER);
  buf->headerOffset = SESSION_HEADER_ROOM;
  buf->length = 0;
  int32_t code = SESMGR_DIAG_INTERNAL;
  int32_t rc = doRpc(s, buf, kKindCancel, timeout, &code, detail);
  // A failure to free the buffer is reported as the result just when the cancel itself worked;
  // otherwise the exchange's own code goes to the caller.
  if (BUFMGR_Buf_Free(buf, detail) != 0 && rc == 0)
    return FAIL_WITH(SESMGR_ERR_BUFFER, SESMGR_DIAG_BUFFER);
  if (rc != 0) return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
  return 0;
}

// Ends a client session in order: messages still waiting are handled, the disconnect is sent and
// answered, then doRpc closes the first channel and releases the transport. An abort found in the
// first step makes the call fail, with the session already torn down.
int32_t SESMGR_Session_Disconnect(SESSION *s, ERRLIB_ErrorStack *detail,
                                  ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Disconnect";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr) return FAIL_WITH(SESMGR_ERR_NULL, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(SESMGR_ERR_SERVER_SESSION, SESMGR_DIAG_INTERNAL);
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (unsolicitedCheck(s, &code, detail) != 0) return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
  BUFMGR_Buf *ub = nullptr;
  if (userBuffer(s, &ub, detail) != 0) return FAIL_WITH(SESMGR_ERR_SESSION, SESMGR_DIAG_INTERNAL);
  // There is no deadline, so the wait for the server's answer to the disconnect is unlimited.
  if (doRpc(s, ub, kKindDisconnect, SESSION_NO_TIMEOUT, &code, detail) != 0)
    return FAIL_WITH(SESMGR_ERR_EXCHANGE, code);
  return 0;
}

}  // extern "C"
