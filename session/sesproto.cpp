// Session protocol, the protocol machine: the transition table, the maps of
// request types and SPDU types to events, and the handlers that drive them.
#include <limits.h>
#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "session/sesint.h"
#include "session/session.h"
#include "session/sesstack.h"

using namespace session_internal;

namespace {

// Drives a two-party session through a state machine in which a role, a state and a turn decide
// which events are legal. For an outgoing message, a request type or reply kind becomes an event,
// protocolStep moves the session, and the event then selects the SPDU to fill and the packet
// context to stamp. For an incoming one, the SPDU type becomes an event, the same step runs, and
// the SPDU's block is read into the session before a request type or outcome is reported. State
// shared between calls lives in SESSION: state, turn, functional units, abort values, message
// counter and pending cancel id. A session is opened on a connected endpoint before the CONNECT
// exchange, and abort or exception values must be set before the call that sends them.
enum { I = SESSION_ROLE_INITIATOR, R = SESSION_ROLE_RESPONDER };
// Tells who raised the event, so that one event can mean different moves: EV_DATA from USER hands
// the turn over, while EV_DATA from PEER brings it back.
enum { PEER = 0, USER = 1 };
// Whose turn it is: the peer's, or this side's.
enum { THEIRS = 0, OURS = 1 };

// Events of the machine.
enum {
  // The two transport events and EV_TIMEOUT have no entry in gSpduIn: local calls raise them, and
  // a received SPDU cannot.
  EV_TRANSPORT_CONNECTED = 1,
  EV_TRANSPORT_CLOSED = 2,
  EV_UABORT = 3,
  EV_PABORT = 4,
  EV_LOCAL_ABORT = 5,
  EV_CONNECT = 6,
  EV_ACCEPT = 7,
  EV_REFUSE = 8,
  EV_DATA_TRANSFER = 9,
  EV_TYPED_DATA = 10,
  EV_EXPEDITED = 11,
  EV_GIVE_TOKENS = 12,
  EV_PLEASE_TOKENS = 13,
  EV_FINISH = 14,
  EV_DISCONNECT = 15,
  EV_NOT_FINISHED = 16,
  EV_DATA = 17,
  EV_EXCEPTION_DATA = 18,
  EV_EXCEPTION_REPORT = 19,
  EV_TIMEOUT = 20
};

// One entry of a two-way map. The same array is read from a to b when sending and from b to a when
// receiving, so both columns must stay free of duplicates or the later entry is never found.
struct Pair {
  int32_t a;
  int32_t b;
};

// gReqTypeIn: request type to event.
const Pair gReqTypeIn[8] = {
    {SESSION_REQ_CONNECT, EV_CONNECT},     {SESSION_REQ_FINISH, EV_FINISH},
    {SESSION_REQ_DATA, EV_DATA},           {SESSION_REQ_UABORT, EV_UABORT},
    {SESSION_REQ_PABORT, EV_PABORT},       {SESSION_REQ_EXCRPT, EV_EXCEPTION_REPORT},
    {SESSION_REQ_EXPEDITED, EV_EXPEDITED}, {SESSION_REQ_TYPED_DATA, EV_TYPED_DATA},
};

// gSpduIn: event to SPDU type.
const Pair gSpduIn[16] = {
    {EV_UABORT, SPDU_UABORT},
    {EV_PABORT, SPDU_PABORT},
    {EV_CONNECT, SPDU_CONNECT},
    {EV_ACCEPT, SPDU_ACCEPT},
    {EV_REFUSE, SPDU_REFUSE},
    {EV_DATA_TRANSFER, SPDU_DATA_TRANSFER},
    {EV_TYPED_DATA, SPDU_TYPED_DATA},
    {EV_EXPEDITED, SPDU_EXPEDITED},
    {EV_GIVE_TOKENS, SPDU_GIVE_TOKENS},
    {EV_PLEASE_TOKENS, SPDU_PLEASE_TOKENS},
    {EV_FINISH, SPDU_FINISH},
    {EV_DISCONNECT, SPDU_DISCONNECT},
    {EV_NOT_FINISHED, SPDU_NOT_FINISHED},
    {EV_DATA, SPDU_DATA},
    {EV_EXCEPTION_DATA, SPDU_EXCEPTION_DATA},
    {EV_EXCEPTION_REPORT, SPDU_EXCEPTION_REPORT},
};

// Linear search; the first match wins. The callers pass n as a literal, 8 for gReqTypeIn and 16
// for gSpduIn, so a new entry also needs those calls changed.
int32_t lookupForward(const Pair *t, int32_t n, int32_t a) {
  for (int32_t i = 0; i < n; i++)
    if (t[i].a == a) return t[i].b;
  // Callers treat a negative result as "not in the map", so mapped values must not be negative.
  return -1;
}

// Reverse reading of the same map, used to turn a received SPDU type into an event and an event
// into a request type.
int32_t lookupBackward(const Pair *t, int32_t n, int32_t b) {
  for (int32_t i = 0; i < n; i++)
    if (t[i].b == b) return t[i].a;
  return -1;
}

// The first five fields are the key a step must match exactly, nextState and nextTurn are the
// result, and unit is the functional unit that must be switched on for the row to count.
struct ProtoRow {
  int32_t role, state, turn, event, from, nextState, nextTurn, unit;
};

// gProto: the transition table, searched from the first row to the last.
// Columns: role, state, turn, event, from, next state, next turn, unit.
// clang-format off
const ProtoRow gProto[62] = {
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_DATA, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_DATA, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_DATA, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_DATA, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_IDLE_INITIATOR, OURS, EV_TRANSPORT_CONNECTED, PEER, SESSION_STATE_CONNECTED_INITIATOR, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_CONNECTED_INITIATOR, OURS, EV_CONNECT, USER, SESSION_STATE_WAIT_ACCEPT, THEIRS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_WAIT_ACCEPT, THEIRS, EV_ACCEPT, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_WAIT_ACCEPT, THEIRS, EV_REFUSE, PEER, SESSION_STATE_RELEASED, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_WAIT_ACCEPT, THEIRS, EV_TIMEOUT, PEER, SESSION_STATE_RELEASED, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_FINISH, USER, SESSION_STATE_WAIT_DISCONNECT, THEIRS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_WAIT_DISCONNECT, THEIRS, EV_DISCONNECT, PEER, SESSION_STATE_RELEASED, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_RELEASED, OURS, EV_TRANSPORT_CLOSED, USER, SESSION_STATE_CLOSED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_IDLE_RESPONDER, THEIRS, EV_TRANSPORT_CONNECTED, PEER, SESSION_STATE_WAIT_CONNECT, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_WAIT_CONNECT, THEIRS, EV_CONNECT, PEER, SESSION_STATE_CONNECT_RECEIVED, OURS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_CONNECT_RECEIVED, OURS, EV_ACCEPT, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_CONNECT_RECEIVED, OURS, EV_REFUSE, USER, SESSION_STATE_RELEASED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_CONNECT_RECEIVED, OURS, EV_TRANSPORT_CLOSED, PEER, SESSION_STATE_CLOSED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_FINISH, PEER, SESSION_STATE_FINISH_RECEIVED, OURS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_FINISH_RECEIVED, OURS, EV_DISCONNECT, USER, SESSION_STATE_RELEASED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_WAIT_CONNECT, THEIRS, EV_TRANSPORT_CLOSED, PEER, SESSION_STATE_CLOSED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_RELEASED, THEIRS, EV_TRANSPORT_CLOSED, PEER, SESSION_STATE_CLOSED, THEIRS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_UABORT, PEER, SESSION_STATE_RELEASED, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_UABORT, PEER, SESSION_STATE_RELEASED, OURS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_WAIT_DISCONNECT, THEIRS, EV_UABORT, PEER, SESSION_STATE_RELEASED, OURS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_UABORT, USER, SESSION_STATE_RELEASED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_UABORT, USER, SESSION_STATE_RELEASED, THEIRS, SESSION_FU_KERNEL},
    {R, SESSION_STATE_FINISH_RECEIVED, OURS, EV_UABORT, USER, SESSION_STATE_RELEASED, THEIRS, SESSION_FU_KERNEL},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_TYPED_DATA, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_TYPED_DATA},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_TYPED_DATA, USER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_TYPED_DATA},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_TYPED_DATA, PEER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_TYPED_DATA},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_TYPED_DATA, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_TYPED_DATA},
    {I, SESSION_STATE_WAIT_DISCONNECT, THEIRS, EV_TYPED_DATA, PEER, SESSION_STATE_WAIT_DISCONNECT, THEIRS, SESSION_FU_TYPED_DATA},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_TYPED_DATA, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_TYPED_DATA},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_TYPED_DATA, USER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_TYPED_DATA},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_TYPED_DATA, PEER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_TYPED_DATA},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_TYPED_DATA, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_TYPED_DATA},
    {R, SESSION_STATE_FINISH_RECEIVED, OURS, EV_TYPED_DATA, USER, SESSION_STATE_FINISH_RECEIVED, OURS, SESSION_FU_TYPED_DATA},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXPEDITED, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXPEDITED},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_EXPEDITED, USER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXPEDITED},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXPEDITED, PEER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXPEDITED},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_EXPEDITED, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXPEDITED},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXPEDITED, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXPEDITED},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_EXPEDITED, USER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXPEDITED},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXPEDITED, PEER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXPEDITED},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_EXPEDITED, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXPEDITED},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXCEPTION_REPORT, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_EXCEPTION_REPORT, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXCEPTION_DATA, USER, SESSION_STATE_EXCDATA_SENT, THEIRS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_EXCDATA_SENT, THEIRS, EV_DATA, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_EXCDATA_SENT, THEIRS, EV_DATA_TRANSFER, PEER, SESSION_STATE_EXCDATA_SENT, THEIRS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_EXCDATA_SENT, THEIRS, EV_PLEASE_TOKENS, PEER, SESSION_STATE_EXCDATA_SENT, THEIRS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_EXCEPTION_DATA, PEER, SESSION_STATE_EXCDATA_RECEIVED, OURS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_EXCEPTION_DATA, PEER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_EXCDATA_RECEIVED, OURS, EV_DATA, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_EXCDATA_RECEIVED, OURS, EV_DATA_TRANSFER, USER, SESSION_STATE_EXCDATA_RECEIVED, OURS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_EXCDATA_RECEIVED, OURS, EV_GIVE_TOKENS, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_DATA_TRANSFER, OURS, EV_GIVE_TOKENS, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_GIVE_TOKENS, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_DATA_TRANSFER, OURS, EV_GIVE_TOKENS, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_GIVE_TOKENS, PEER, SESSION_STATE_DATA_TRANSFER, OURS, SESSION_FU_EXCEPTIONS},
    {I, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_PLEASE_TOKENS, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
    {R, SESSION_STATE_DATA_TRANSFER, THEIRS, EV_PLEASE_TOKENS, USER, SESSION_STATE_DATA_TRANSFER, THEIRS, SESSION_FU_EXCEPTIONS},
};
// clang-format on

// One step of the machine for an event. A P-ABORT moves straight to state
// 12 without the table. With no row: errors 15, the state unchanged, and for
// events from the peer the turn goes to this side.
int32_t protocolStep(SESSION *s, int32_t event, int32_t from, bool turnOnFailure,
                     const char *handler, ERRLIB_ErrorStack *stack) {
  // Handled before the search because gProto has no row for this event: a provider abort is
  // accepted in any state, for both roles and from either side.
  if (event == EV_PABORT) {
    s->state = SESSION_STATE_RELEASED;
    // The turn goes to the peer whichever side aborted.
    s->turn = 0;
    return 0;
  }
  // The rows are tried in order and the first match ends the search, so if two rows ever share a
  // key only the earlier one takes effect.
  for (const ProtoRow &r : gProto) {
    // Take a responder in DATA_TRANSFER with turn 0. EV_DATA from PEER matches and sets the turn
    // to 1; its answer, EV_DATA from USER, then matches only with turn 1 and sets it back to 0.
    // The unit test is a mask, so once negotiation clears SESSION_FU_TYPED_DATA the typed data
    // rows stop matching.
    if (r.role == s->role && r.state == s->state && r.turn == s->turn && r.event == event &&
        r.from == from && (r.unit & s->functionalUnits) != 0) {
      s->state = r.nextState;
      s->turn = r.nextTurn;
      return 0;
    }
  }
  // Two records are pushed for one failure, first the machine's own name and then the handler that
  // asked, so the stack shows the path of the call.
  ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Protocol");
  ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, handler);
  // Handing the turn over lets rows for this side's own events match next, for instance EV_UABORT
  // from USER with turn 1 in FINISH_RECEIVED. Failed local events leave the turn alone, so the
  // caller can try another request.
  if (turnOnFailure) s->turn = 1;
  return 1;
}

}  // namespace

namespace {

// Frees the record's block and gives it the type alone.
void bareSpdu(SPDU_Param *p, int32_t type, ERRLIB_ErrorStack *stack) {
  // The old block has to go before the type changes, since readers cast data according to type.
  // Clearing the pointer also prevents a second free of the same block.
  MMFLAT_Free(p->data, MM_AT(stack));
  p->data = nullptr;
  p->type = type;
}

// Copies framing, version, object key and operation from the session, so that outgoing packets
// agree with the conversation; only the id and message type differ from call to call.
void fillPacket(SESSION *s, PktCntxt *pc, uint32_t requestId, int32_t messageType) {
  pc->framing = s->conversation.framing;
  pc->majorVersion = s->conversation.major;
  pc->minorVersion = s->conversation.minor;
  pc->requestId = requestId;
  pc->objectKey = s->objectKey;
  pc->operation = s->operation;
  pc->messageType = messageType;
}

// The smaller of two TSDU sizes, compared as unsigned 32-bit numbers.
int32_t smallerSize(int32_t a, int32_t b) { return (uint32_t)a < (uint32_t)b ? a : b; }

// CONNECT or ACCEPT received: negotiate units, options and sizes.
void negotiate(SESSION *s, const SPDU_ConnectBlock *c, bool connect) {
  // Each side keeps its own selector, filled when the channel was opened, and takes the other one
  // from the peer: a CONNECT brings the calling selector, an ACCEPT the called one.
  if (connect)
    s->calling = c->calling;
  else
    s->called = c->called;
  // Only bits that both sides offer survive, for example 7 and 5 leave 5. The result takes effect
  // at once, because protocolStep masks table rows with functionalUnits.
  s->functionalUnits &= c->functionalUnits;
  s->protocolOptions &= c->protocolOptions;
  // The comparison is unsigned, so -1 counts as the largest size: -1 against 4096 gives 4096. A 0
  // beats any other value.
  s->maxTsduSize1 = smallerSize(s->maxTsduSize1, c->maxTsduSize1);
  s->maxTsduSize2 = smallerSize(s->maxTsduSize2, c->maxTsduSize2);
}

// Returns 1 and leaves out untouched when the SPDU carries no block. The cast is valid only for
// SPDU types whose block is an SPDU_ReasonBlock, which the caller must ensure.
int32_t reasonOf(const SPDU_Param *p, int32_t *out) {
  if (p->data == nullptr) return 1;
  *out = static_cast<const SPDU_ReasonBlock *>(p->data)->value;
  return 0;
}

// Event of a received SPDU, with its errors.
int32_t eventOfSpdu(const SPDU_Param *spdu, const char *handler, ERRLIB_ErrorStack *stack) {
  // A null SPDU and an unknown type both end as -1 and are reported in the same way.
  int32_t event = spdu != nullptr ? lookupBackward(gSpduIn, 16, spdu->type) : -1;
  if (event < 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SPDU, "SESSION_SpduTypeToIndication");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_INCOMING_SPDU, handler);
  }
  return event;
}

// Inverse of eventOfSpdu, used after the step on the sending side. It fails for events that have
// no SPDU, such as the transport events.
int32_t spduOfEvent(int32_t event, const char *handler, ERRLIB_ErrorStack *stack) {
  int32_t type = lookupForward(gSpduIn, 16, event);
  if (type < 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_UNIT_FOR_EVENT, "SESSION_IndicationToSpduType");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHOOSE_SPDU, handler);
  }
  return type;
}

// The table step for a received SPDU: its event, or -1 with the records pushed.
int32_t incomingStep(SESSION *s, const SPDU_Param *spdu, const char *handler,
                     ERRLIB_ErrorStack *stack) {
  int32_t event = eventOfSpdu(spdu, handler, stack);
  // The event is passed with PEER and with turnOnFailure set, so an SPDU that does not fit the
  // state gives the turn to this side. An unknown SPDU type returns before the step and changes
  // nothing.
  if (event < 0 || protocolStep(s, event, PEER, true, handler, stack) != 0) return -1;
  return event;
}

// Abort values from the reason of a received REFUSE, U-ABORT or P-ABORT.
int32_t takeAbortValues(SESSION *s, const SPDU_Param *spdu, int32_t source) {
  int32_t reason = 0;
  // The reason is read first, so an SPDU without a block leaves the earlier abort values as they
  // were.
  if (reasonOf(spdu, &reason) != 0) return 1;
  s->abortSource = source;
  s->abortReason = reason;
  return 0;
}

// EXPEDITED {1, big-endian request id}: a cancel of that request, or its
// acknowledgement.
int32_t fillCancelId(SPDU_Param *spdu, uint32_t id, ERRLIB_ErrorStack *stack) {
  // One kind byte followed by the id in big-endian order: request id 258 gives the bytes 1, 0, 0,
  // 1, 2. The receiving handlers read the id from offset 1 in the same way.
  uint8_t data[SPDU_EXPDATA_LENGTH];
  data[0] = SPDU_EXPDATA_CANCEL;
  BIGEND_Put32(data + 1, id);
  return SPDU_Param_ExpData_Put(spdu, data, SPDU_EXPDATA_LENGTH, stack);
}

// P-ABORT with the session's abort reason: 0, 1 when it cannot be filled, or
// kNoAbortValues (35 pushed) when no abort values are set.
const int32_t kNoAbortValues = 2;
int32_t fillPAbort(SESSION *s, SPDU_Param *spdu, const char *handler, ERRLIB_ErrorStack *stack) {
  // Zero stands for "not set" in both fields, which works because SESSION_AbortParam_Set accepts
  // neither a source nor a reason of 0.
  if (s->abortSource == 0 || s->abortReason == 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_ABORT_VALUES, handler);
    // A separate code lets the callers return at once, since the error is already on the stack; a
    // result of 1 still gets their general SPDU error.
    return kNoAbortValues;
  }
  return SPDU_Param_PAbort_Put(spdu, s->abortReason, stack) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

// Builds an outgoing request in a fixed order: request type to event, table step, event to SPDU
// type, SPDU contents, then the packet context. The session has already moved when the SPDU is
// filled, so a failure there returns 1 with the new state in place.
int32_t SESSION_HandleUserRequest(SESSION *s, int32_t requestType, PktCntxt *pc, SPDU_Param *spdu,
                                  ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_HandleUserRequest";
  if (s == nullptr || pc == nullptr || spdu == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_USER_REQUEST, kIn);
    return 1;
  }
  int32_t event = lookupForward(gReqTypeIn, 8, requestType);
  if (event < 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_REQUEST_TYPE, "SESSION_ReqTypeToIndication");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_USER_REQUEST, kIn);
    return 1;
  }
  // USER events only match rows with the right turn, so a second DATA request from an initiator
  // still waiting for its reply is rejected here, before the SPDU is touched.
  if (protocolStep(s, event, USER, false, kIn, stack) != 0) return 1;
  int32_t type = spduOfEvent(event, kIn, stack);
  if (type < 0) return 1;
  int32_t rc = 0;
  switch (type) {
    case SPDU_CONNECT:
      // The CONNECT offers SESSION_FU_ALL rather than the session's own units; negotiate later
      // masks the session's units with those in the ACCEPT.
      rc = SPDU_Param_Connect_Put(spdu, SESSION_FU_ALL, &s->calling, &s->called, s->protocolOptions,
                                  s->maxTsduSize1, s->maxTsduSize2, stack);
      break;
    case SPDU_UABORT:
      // The abort is recorded locally with the same source that a received U-ABORT gets, so
      // SESSION_AbortParam_Get can report it afterwards.
      s->abortSource = 4;
      s->abortReason = 4;
      rc = SPDU_Param_UAbort_Put(spdu, 4, stack);
      break;
    case SPDU_PABORT:
      if ((rc = fillPAbort(s, spdu, kIn, stack)) == kNoAbortValues) return 1;
      break;
    // The counter has not been advanced yet, so it still holds the id of the last request sent.
    // With the counter at 7, the cancel names request 7 and travels itself as request 8.
    case SPDU_EXPEDITED: rc = fillCancelId(spdu, s->messageCounter, stack); break;
    default: bareSpdu(spdu, type, stack); break;
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SPDU, kIn);
    return 1;
  }
  // Advanced only when the SPDU has been filled, so failed requests use up no id. The new value is
  // the id of this packet.
  s->messageCounter++;
  if (requestType == SESSION_REQ_TYPED_DATA) s->lastTypedDataId = s->messageCounter;
  int32_t messageType = PKTLIB_MSG_REQUEST;
  // A responder has no request messages of its own: what it sends goes out as a reply, except a
  // U-ABORT, which closes the connection and expects no response.
  if (s->role == SESSION_ROLE_RESPONDER) {
    messageType = type == SPDU_UABORT ? PKTLIB_MSG_CLOSECONNECTION : PKTLIB_MSG_REPLY;
    if (type == SPDU_UABORT) pc->responseExpected = 0;
  }
  fillPacket(s, pc, s->messageCounter, messageType);
  return 0;
}

// Builds the responder's answer. Kind and status together choose the event, and from there the
// path is the same as for a user request, except that the packet carries the caller's requestId
// and the message counter stays unchanged.
int32_t SESSION_HandleUserReply(SESSION *s, int32_t replyKind, uint32_t requestId,
                                int32_t replyStatus, PktCntxt *pc, SPDU_Param *spdu,
                                ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_HandleUserReply";
  if (s == nullptr || pc == nullptr || spdu == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_USER_REPLY, kIn);
    return 1;
  }
  if (s->role != SESSION_ROLE_RESPONDER) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NOT_FOR_INITIATOR, kIn);
    return 1;
  }
  int32_t event = -1;
  // Status 4 overrides the reply kind and turns any answer into a provider abort. The abort values
  // must be set by then, or fillPAbort fails.
  if (replyStatus == 4) {
    event = EV_PABORT;
  } else {
    switch (replyKind) {
      case SESSION_REPLY_CONNECT: event = replyStatus == 1 ? EV_ACCEPT : EV_REFUSE; break;
      case SESSION_REPLY_DISCONNECT: event = EV_DISCONNECT; break;
      case SESSION_REPLY_DATA:
        if (replyStatus == 1) {
          event = EV_DATA;
        } else {
          // A data reply with a status other than 1 becomes a provider abort, and the values are
          // stored here because fillPAbort needs them a few steps later.
          s->abortSource = 2;
          s->abortReason = 58;
          event = EV_PABORT;
        }
        break;
      case SESSION_REPLY_EXCRPT:
        // The responder's only row for EV_EXCEPTION_REPORT needs the turn to be OURS, so the turn
        // is taken before the step. If the row matches, the turn goes back to the peer.
        s->turn = 1;
        event = EV_EXCEPTION_REPORT;
        break;
      case SESSION_REPLY_EXPEDITED: event = EV_EXPEDITED; break;
      case SESSION_REPLY_TYPED_DATA: event = EV_TYPED_DATA; break;
      case SESSION_REPLY_REFUSE: event = EV_REFUSE; break;
      default:
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_REQUEST_TYPE, "SESSION_ReplyStatusToIndication");
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_USER_REPLY, kIn);
        return 1;
    }
  }
  if (protocolStep(s, event, USER, false, kIn, stack) != 0) return 1;
  int32_t type = spduOfEvent(event, kIn, stack);
  if (type < 0) return 1;
  int32_t rc = 0;
  switch (type) {
    case SPDU_ACCEPT: {
      int32_t room = 0, overhead = 0;
      // This length and the reply framing below give the full size of one typed data reply. On
      // failure the break leaves the switch with rc set, so the general SPDU error is pushed as
      // well.
      if (SPDU_GetLen(SPDU_TYPED_DATA, &room, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SPDU, "SESSION_Spdu_GetDeadLen");
        rc = 1;
        break;
      }
      if (PKTLIB_GetLen(s->conversation.framing, PKTLIB_MSG_REPLY, (int32_t)strlen(s->objectKey),
                        (int32_t)strlen(s->operation), &overhead) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SESXFER_ERR_FRAMING, "SESSION_Spdu_GetDeadLen");
        rc = 1;
        break;
      }
      // The number of whole typed data replies that fit into 1024, rounded down: a length of 30
      // plus an overhead of 70 gives 10.
      s->deadLimit = 1024 / (room + overhead);
      // Sends the session's values as negotiate left them after the CONNECT, so the initiator
      // receives the already reduced units, options and sizes.
      rc = SPDU_Param_Accept_Put(spdu, s->functionalUnits, &s->calling, &s->called,
                                 s->protocolOptions, s->maxTsduSize1, s->maxTsduSize2, stack);
      break;
    }
    case SPDU_REFUSE:
      s->abortSource = 6;
      // The reason tells the initiator which kind of refusal it was: SESSION_HandleIncomingReply
      // reports 42 as SESSION_OUTCOME_REFUSED and 6 as SESSION_OUTCOME_ENDED.
      s->abortReason = replyKind == SESSION_REPLY_REFUSE ? 6 : 42;
      rc = SPDU_Param_Refuse_Put(spdu, s->abortReason, stack);
      break;
    case SPDU_PABORT:
      if ((rc = fillPAbort(s, spdu, kIn, stack)) == kNoAbortValues) return 1;
      break;
    case SPDU_EXPEDITED:
      // Echoes the id stored when the cancel arrived. It is cleared only after the SPDU has been
      // filled, so it survives a failure.
      if ((rc = fillCancelId(spdu, s->cancelRequestId, stack)) == 0) s->cancelRequestId = 0;
      break;
    case SPDU_EXCEPTION_REPORT:
      // Zero means that no value was set. SESSION_ExcRptParam_Set must be called first, while the
      // session is in DATA_TRANSFER.
      if (s->excRptValue == 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_EXCRPT_VALUE, kIn);
        return 1;
      }
      rc = SPDU_Param_ExcRpt_Put(spdu, s->excRptValue, stack);
      break;
    default: bareSpdu(spdu, type, stack); break;
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SPDU, kIn);
    return 1;
  }
  // The event is tested too, because status 4 turns a typed data reply into an abort, which must
  // not be counted. The next CONNECT to DATA request received resets the count.
  if (replyKind == SESSION_REPLY_TYPED_DATA && event == EV_TYPED_DATA) s->typedDataCount++;
  fillPacket(s, pc, requestId, type == SPDU_UABORT ? PKTLIB_MSG_CLOSECONNECTION : PKTLIB_MSG_REPLY);
  if (type == SPDU_UABORT) pc->responseExpected = 0;
  return 0;
}

// Takes a received SPDU through the table, stores its contents and reports it as a request type.
// requestType is written only on success.
int32_t SESSION_HandleIncomingRequest(SESSION *s, PktCntxt *pc, const SPDU_Param *spdu,
                                      int32_t *requestType, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_HandleIncomingRequest";
  if (s == nullptr || pc == nullptr || spdu == nullptr || requestType == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_INCOMING_SPDU, kIn);
    return 1;
  }
  // The step comes before the contents are read, so an SPDU that is illegal in this state cannot
  // alter the negotiated values, the abort values or the cancel id.
  int32_t event = incomingStep(s, spdu, kIn, stack);
  if (event < 0) return 1;
  int32_t rc = 0;
  switch (spdu->type) {
    case SPDU_CONNECT:
      if (spdu->data == nullptr)
        rc = 1;
      else
        negotiate(s, static_cast<const SPDU_ConnectBlock *>(spdu->data), true);
      break;
    case SPDU_UABORT: rc = takeAbortValues(s, spdu, 4); break;
    case SPDU_PABORT: rc = takeAbortValues(s, spdu, 1); break;
    case SPDU_EXPEDITED: {
      const SPDU_ExpDataBlock *e = static_cast<const SPDU_ExpDataBlock *>(spdu->data);
      // Five bytes are the minimum: one kind byte and a four-byte id.
      if (e == nullptr || e->length < 5)
        rc = 1;
      else
        s->cancelRequestId = BIGEND_Get32(e->bytes + 1);
      break;
    }
    default: break;
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SPDU, kIn);
    return 1;
  }
  // Not every event is a request. EV_GIVE_TOKENS, for example, passes the table and the default
  // case above but has no request type, so it is rejected here.
  int32_t type = lookupBackward(gReqTypeIn, 8, event);
  if (type < 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_UNIT_FOR_EVENT, "SESSION_IndicationToReqType");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_INCOMING_REQUEST, kIn);
    return 1;
  }
  // A range test on the constants, so it depends on their numeric order. A new request type placed
  // between the two would also reset both counters.
  if (type >= SESSION_REQ_CONNECT && type <= SESSION_REQ_DATA) {
    s->typedDataCount = 0;
    s->idleCount = 0;
  }
  // Here the id comes from the peer's packet, whereas the sending side records its own message
  // counter.
  if (type == SESSION_REQ_TYPED_DATA) s->lastTypedDataId = pc->requestId;
  *requestType = type;
  return 0;
}

// The initiator's counterpart of SESSION_HandleIncomingRequest: it applies the reply to the
// session and condenses it into an outcome. Aborts and refusals count as handled, so they return 0
// and show only in outcome.
int32_t SESSION_HandleIncomingReply(SESSION *s, PktCntxt *pc, const SPDU_Param *spdu,
                                    int32_t *outcome, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_HandleIncomingReply";
  if (s == nullptr || pc == nullptr || spdu == nullptr || outcome == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_INCOMING_SPDU, kIn);
    return 1;
  }
  if (s->role != SESSION_ROLE_INITIATOR) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NOT_FOR_RESPONDER, kIn);
    return 1;
  }
  int32_t event = incomingStep(s, spdu, kIn, stack);
  if (event < 0) return 1;
  int32_t rc = 0, reason = 0;
  switch (spdu->type) {
    case SPDU_ACCEPT:
      if (spdu->data == nullptr)
        rc = 1;
      else
        negotiate(s, static_cast<const SPDU_ConnectBlock *>(spdu->data), false);
      break;
    case SPDU_REFUSE: rc = takeAbortValues(s, spdu, 6); break;
    case SPDU_UABORT: rc = takeAbortValues(s, spdu, 4); break;
    case SPDU_PABORT: rc = takeAbortValues(s, spdu, 1); break;
    // A data reply completes the exchange, so no pending cancel id is kept past it.
    case SPDU_DATA: s->cancelRequestId = 0; break;
    case SPDU_DISCONNECT:
      // An orderly disconnect ends the use of the session key. By now the session is already
      // RELEASED, and a failed deregistration still makes the call return 1.
      if (SESSION_Key_Deregister(s, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_KEY, kIn);
        return 1;
      }
      break;
    case SPDU_EXCEPTION_REPORT:
      if ((rc = reasonOf(spdu, &reason)) == 0) s->excRptValue = reason;
      break;
    case SPDU_EXPEDITED: {
      const SPDU_ExpDataBlock *e = static_cast<const SPDU_ExpDataBlock *>(spdu->data);
      if (e == nullptr || e->length < 1) {
        rc = 1;
      } else if (e->bytes[0] != 1) {
        if (e->length < 5) {
          rc = 1;
          break;
        }
        uint32_t code = BIGEND_Get32(e->bytes + 1);
        if (code != 0) {
          s->excRptValue = (int32_t)code;
          *outcome = SESSION_OUTCOME_EXCEPTION;
          return 0;
        }
      }
      break;
    }
    default: break;
  }
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SPDU, kIn);
    return 1;
  }
  switch (event) {
    case EV_REFUSE:
    case EV_NOT_FINISHED:
      *outcome = s->abortReason == 42 ? SESSION_OUTCOME_REFUSED : SESSION_OUTCOME_ENDED;
      break;
    case EV_UABORT:
    case EV_PABORT: *outcome = SESSION_OUTCOME_ENDED; break;
    case EV_EXCEPTION_REPORT: *outcome = SESSION_OUTCOME_EXCEPTION; break;
    default: *outcome = SESSION_OUTCOME_OK; break;
  }
  return 0;
}

// Makes the step of a received CONNECT without an SPDU, so nothing is negotiated. Only a responder
// in WAIT_CONNECT has a matching row; it moves to CONNECT_RECEIVED with the turn on this side.
int32_t SESSION_HandleSpawnRequest(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_INCOMING_SPDU, __func__);
    return 1;
  }
  return protocolStep(s, EV_CONNECT, PEER, true, "SESSION_HandleSpawnRequest", stack);
}

static int32_t openFirstChannel(SESSION *s, TrEndPoint_Handle *ep, int32_t role,
                                SPDU_Selector *selector, const char *in, ERRLIB_ErrorStack *stack) {
  // selector may be null only when s is null, and this test returns before selector is used.
  if (s == nullptr || ep == nullptr || ep->state != TREP_STATE_CONNECTED || ep->role != role) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, in);
    return 1;
  }
  // The step precedes opening the channel, so a session that has left its idle state is rejected
  // before its first channel is touched.
  if (protocolStep(s, EV_TRANSPORT_CONNECTED, PEER, true, in, stack) != 0) return 1;
  if (channelOpen(s->firstChannel, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, in);
    return 1;
  }
  uint8_t addr[SPDU_SELECTOR_MAX];
  int32_t len = 0;
  // The length is checked against the buffer size before it is narrowed to one byte and used for
  // the copy.
  if (TrEndPoint_LocalAddrBin_Get(ep, addr, (int32_t)sizeof(addr), &len, stack) != 0 || len < 0 ||
      len > SPDU_SELECTOR_MAX) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, in);
    return 1;
  }
  selector->length = (uint8_t)len;
  memcpy(selector->bytes, addr, (size_t)len);
  return 0;
}

// The local address becomes the calling selector, which the later CONNECT request carries to the
// peer.
int32_t SESSION_ActiveOpen(SESSION *s, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  return openFirstChannel(s, ep, TREP_ROLE_ACTIVE, s != nullptr ? &s->calling : nullptr,
                          "SESSION_ActiveOpen", stack);
}

// On the accepting side the local address is the called selector, which the ACCEPT returns to the
// initiator.
int32_t SESSION_PassiveOpen(SESSION *s, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  return openFirstChannel(s, ep, TREP_ROLE_ACCEPTED, s != nullptr ? &s->called : nullptr,
                          "SESSION_PassiveOpen", stack);
}

int32_t SESSION_Close(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_Close";
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  // The table lists the close as a PEER event for the responder and a USER event for the
  // initiator. The initiator may close only from RELEASED, the responder also from WAIT_CONNECT or
  // CONNECT_RECEIVED.
  bool responder = s->role == SESSION_ROLE_RESPONDER;
  if (protocolStep(s, EV_TRANSPORT_CLOSED, responder ? PEER : USER, responder, kIn, stack) != 0)
    return 1;
  if (channelClose(s->firstChannel, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  return 0;
}

// The only row for this event is an initiator in WAIT_ACCEPT, so a timeout releases a session
// whose CONNECT was not answered; elsewhere it is an error.
int32_t SESSION_TimeOut(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  return protocolStep(s, EV_TIMEOUT, PEER, true, "SESSION_TimeOut", stack);
}

// Ends the session locally, without the table and without sending anything. Abort values must have
// been set first, either by SESSION_AbortParam_Set or by an abort or refusal already handled.
int32_t SESSION_Abort(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || s->abortSource == 0 || s->abortReason == 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_ABORT_VALUES, __func__);
    return 1;
  }
  // Saved before the state is overwritten, for SESSION_AbortProtoState_Get.
  s->stateBeforeAbort = s->state;
  s->state = SESSION_STATE_ABORTED;
  s->turn = 0;
  s->firstChannel->open = 0;
  // Only an initiator that holds a key deregisters it. The result is not examined, so the abort
  // succeeds either way.
  if (s->role == SESSION_ROLE_INITIATOR && s->key.length != 0) SESSION_Key_Deregister(s, stack);
  return 0;
}

int32_t SESSION_AbortParam_Set(SESSION *s, int32_t source, int32_t reason,
                               ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_AbortParam_Set";
  // The lower bound of 1 keeps 0 free as the "not set" mark that fillPAbort, SESSION_Abort and
  // SESSION_IsReleased test for.
  if (s == nullptr || source < 1 || source > 6) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ABORT_SOURCE, kIn);
    return 1;
  }
  if (reason < 1 || reason > 61) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ABORT_REASON, kIn);
    return 1;
  }
  s->abortSource = source;
  s->abortReason = reason;
  // Source 3 also marks the first channel as not open, without going through channelClose.
  if (source == 3) s->firstChannel->open = 0;
  return 0;
}

// Readable only once the session is RELEASED or ABORTED. After an orderly release with no abort
// recorded, both values are 0.
int32_t SESSION_AbortParam_Get(SESSION *s, int32_t *source, int32_t *reason,
                               ERRLIB_ErrorStack *stack) {
  if (s == nullptr || source == nullptr || reason == nullptr ||
      (s->state != SESSION_STATE_RELEASED && s->state != SESSION_STATE_ABORTED)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  *source = s->abortSource;
  *reason = s->abortReason;
  return 0;
}

int32_t SESSION_AbortProtoState_Get(SESSION *s, int32_t *state, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || state == nullptr || s->state != SESSION_STATE_ABORTED) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  *state = s->stateBeforeAbort;
  return 0;
}

// Stores the value that a later SESSION_REPLY_EXCRPT sends. A 0 is accepted here but counts as
// unset when the reply is built.
int32_t SESSION_ExcRptParam_Set(SESSION *s, int32_t value, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || s->state != SESSION_STATE_DATA_TRANSFER) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  s->excRptValue = value;
  return 0;
}

int32_t SESSION_ExcRptParam_Get(SESSION *s, int32_t *value, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || value == nullptr || s->state != SESSION_STATE_DATA_TRANSFER) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  *value = s->excRptValue;
  return 0;
}

int32_t SESSION_RequestPending(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  // An initiator has a request pending while it waits for the peer in DATA_TRANSFER; a responder
  // has one while it owes an answer to a CONNECT, a FINISH or data. An initiator waiting for an
  // ACCEPT gets 0.
  if (s->role == SESSION_ROLE_INITIATOR)
    *flag = s->state == SESSION_STATE_DATA_TRANSFER && s->turn == 0;
  else
    *flag = s->state == SESSION_STATE_CONNECT_RECEIVED ||
            s->state == SESSION_STATE_FINISH_RECEIVED ||
            (s->state == SESSION_STATE_DATA_TRANSFER && s->turn == 1);
  return 0;
}

int32_t SESSION_IsAborted(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  *flag = s->state == SESSION_STATE_ABORTED;
  return 0;
}

// Separates an orderly release from an abort or refusal, which also end in RELEASED but leave
// abort values behind. After a REFUSE with source 6 the flag is 0, and it becomes 1 once the
// session is CLOSED.
int32_t SESSION_IsReleased(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  *flag = (s->state == SESSION_STATE_RELEASED && s->abortSource == 0 && s->abortReason == 0) ||
          s->state == SESSION_STATE_CLOSED;
  return 0;
}

int32_t SESSION_IsClosed(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  *flag = s->state == SESSION_STATE_CLOSED;
  return 0;
}

}  // extern "C"
