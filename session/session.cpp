// Session protocol: the session object, its attributes, key, channels,
// process state and cancel mark. The protocol machine is in sesproto.cpp.
#include "session/session.h"

#include <limits.h>
#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "session/sesint.h"
#include "session/sesstack.h"

using namespace session_internal;

namespace {

// Context kind under which SESSION_Create registers a session with the manager's context.
const int32_t kContextType = 7;
// The one transport number that attribute setting accepts, and also the starting value for an
// initiator.
const int32_t kTcp = 2;

// A length of 0 marks the selector as unset: SESSION_Attribute_IsSet tests for a length above 0,
// and selectorText refuses it. The bytes are filled with spaces, not zeros.
void blankSelector(SPDU_Selector *sel) {
  sel->length = 0;
  memset(sel->bytes, ' ', sizeof(sel->bytes));
}

// Seconds to milliseconds for the synchroniser; 0 for a refused time-out.
bool toMillis(int32_t seconds, int32_t *ms) {
  // Zero and negative time-outs are refused and *ms stays unwritten, so callers must test the
  // result before using it.
  if (seconds <= 0) return false;
  // INT_MAX seconds goes through unchanged as INT_MAX milliseconds.
  if (seconds == INT_MAX) {
    *ms = INT_MAX;
    return true;
  }
  // The product is formed in 64 bits and then capped. 2147483 s gives 2147483000 ms and fits,
  // while 2147484 s would give 2147484000 and becomes INT_MAX.
  int64_t v = (int64_t)seconds * 1000;
  *ms = v > INT_MAX ? INT_MAX : (int32_t)v;
  return true;
}

// Drops the records pushed since the stack held `count`.
void dropRecordsSince(ERRLIB_ErrorStack *stack, int32_t count) {
  int32_t now = 0;
  // The count is read again after each removal. A failing count or a failing removal ends the
  // loop, so it cannot spin on a stack that refuses to shrink.
  while (ERRLIB_ErrorStack_GetNumberofErrors(stack, &now) == 0 && now > count)
    if (ERRLIB_ErrorStack_RemoveLastError_U(stack) != 0) break;
}

// After a failed wait asked to keep the lock: whether the lock is held, that
// is unless the synchroniser could not take it.
bool waitLeftLockHeld(ERRLIB_ErrorStack *stack) {
  ERRLIB_Error *e = nullptr;
  // Only the newest record is looked at, so this must run before the caller pushes a record of its
  // own. An empty or unreadable stack counts as "lock held".
  if (ERRLIB_ErrorStack_PeekLastError(stack, &e) != 0 || e == nullptr) return true;
  return !(e->origin == MOD_STASYNC && (e->id == STASYNC_ERR_LOCK || e->id == STASYNC_ERR_NULL));
}

int32_t countRecords(ERRLIB_ErrorStack *stack) {
  int32_t n = 0;
  ERRLIB_ErrorStack_GetNumberofErrors(stack, &n);
  return n;
}

// ---- transport channels ----------------------------------------------

int32_t channelCreate(SESSION_Channel **ch, ERRLIB_ErrorStack *stack) {
  *ch = static_cast<SESSION_Channel *>(MMFLAT_NewClear(sizeof(SESSION_Channel), MM_AT(stack)));
  // On failure *ch is left null, which the clean-up in SESSION_Create relies on when it releases
  // both channel pointers.
  if (*ch == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_MEMORY, "SESSION_TransportChannel_Create");
    return 1;
  }
  return 0;
}

// A null channel counts as already destroyed. An open one is refused and kept, because it still
// refers to an endpoint.
int32_t channelDestroy(SESSION_Channel *ch, ERRLIB_ErrorStack *stack) {
  if (ch == nullptr) return 0;
  if (ch->open) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL_OPEN, "SESSION_TransportChannel_Destroy");
    return 1;
  }
  MMFLAT_Free(ch, MM_AT(stack));
  return 0;
}

}  // namespace

namespace session_internal {

// Binds an endpoint to a closed channel. Only the pointer is stored, and only endpoints of the
// active or accepted role are taken. Neither this nor channelGet and channelClose takes the
// synchroniser; the second-channel functions take it around them.
int32_t channelOpen(SESSION_Channel *ch, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  if (ep == nullptr || (ep->role != TREP_ROLE_ACTIVE && ep->role != TREP_ROLE_ACCEPTED)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, "SESSION_TransportChannel_Open");
    return 1;
  }
  // A second open is refused, since it would overwrite the endpoint pointer the channel already
  // holds.
  if (ch->open) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL_OPEN, "SESSION_TransportChannel_Open");
    return 1;
  }
  ch->open = 1;
  ch->endpoint = ep;
  return 0;
}

// On a closed channel *ep is not written, so callers that go on after a failure should preset it.
int32_t channelGet(SESSION_Channel *ch, TrEndPoint_Handle **ep, ERRLIB_ErrorStack *stack) {
  if (!ch->open) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL_NOT_OPEN, "SESSION_TransportChannel_GetTrEp");
    return 1;
  }
  *ep = ch->endpoint;
  return 0;
}

// Only forgets the endpoint, without shutting it down or destroying it. Whoever closes the channel
// must deal with the endpoint first, as SESSION_WaitForStop does.
int32_t channelClose(SESSION_Channel *ch, ERRLIB_ErrorStack *stack) {
  if (!ch->open) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL_NOT_OPEN, "SESSION_TransportChannel_Close");
    return 1;
  }
  ch->open = 0;
  ch->endpoint = nullptr;
  return 0;
}

}  // namespace session_internal

namespace {

// Splits a caller's synchroniser option into two 0/1 values: the caller already holds the lock,
// and the lock is to stay held on return. It cannot fail, so callers ignore the result.
int32_t syncFlags(int32_t option, int32_t *locked, int32_t *keep) {
  *locked = (option & SESSION_SYNC_LOCKED) ? 1 : 0;
  *keep = (option & SESSION_SYNC_KEEP_LOCKED) ? 1 : 0;
  return 0;
}

// ---- attributes ------------------------------------------------------

enum ValueKind { KIND_NUMBER, KIND_HANDLE, KIND_SELECTOR, KIND_CONVERSATION, KIND_TEXT };

// Sorts attribute ids by the form of their value, which decides the length check. Ids not listed
// count as 4-byte numbers, so a new attribute of another form needs a case here. An id that a
// getter or setter does not support can pass the length check and is then refused in that
// function's own switch.
ValueKind kindOf(int32_t id) {
  switch (id) {
    case SESSION_ATTR_SERVICE_ADDRESS:
    case SESSION_ATTR_CALLING_HOST:
    case SESSION_ATTR_CALLED_URL:
    case SESSION_ATTR_CALLING_URL_NUMERIC:
    case SESSION_ATTR_CALLED_URL_NUMERIC:
    case SESSION_ATTR_OBJECT_KEY:
    case SESSION_ATTR_OPERATION:
    case SESSION_ATTR_TLS_INFO:
    case SESSION_ATTR_CONVERSATION_TEXT: return KIND_TEXT;
    case SESSION_ATTR_USER_BUFFER:
    case SESSION_ATTR_INTERRUPT_HANDLE:
    case SESSION_ATTR_TLS_CONTEXT: return KIND_HANDLE;
    case SESSION_ATTR_CALLING_SELECTOR:
    case SESSION_ATTR_CALLED_SELECTOR: return KIND_SELECTOR;
    case SESSION_ATTR_CONVERSATION: return KIND_CONVERSATION;
    default: return KIND_NUMBER;
  }
}

// One length byte followed by the full selector field. A caller passes this whole size even when
// the selector itself is shorter.
const int32_t kSelectorLen = 1 + SPDU_SELECTOR_MAX;

// Serves both directions: for a set, length is the size of the value, and for a get it is the size
// of the buffer. Fixed-size kinds need an exact match, so an 8-byte buffer for a number is
// refused. Text takes any positive length here, and giveText later checks whether the result fits.
int32_t valueLenValidate(int32_t id, int32_t length, const char *caller, ERRLIB_ErrorStack *stack) {
  int32_t err = 0;
  if (length == 0) {
    err = SES_ERR_EMPTY_VALUE;
  } else {
    switch (kindOf(id)) {
      case KIND_NUMBER: err = length == 4 ? 0 : SES_ERR_VALUE_LENGTH; break;
      case KIND_HANDLE: err = length == (int32_t)sizeof(void *) ? 0 : SES_ERR_VALUE_LENGTH; break;
      case KIND_SELECTOR: err = length == kSelectorLen ? 0 : SES_ERR_VALUE_LENGTH; break;
      case KIND_CONVERSATION:
        err = length == (int32_t)sizeof(SESSION_Conversation) ? 0 : SES_ERR_VALUE_LENGTH;
        break;
      default: err = length > 0 ? 0 : SES_ERR_VALUE_LENGTH; break;
    }
  }
  if (err != 0) {
    // Two records are pushed, the precise cause first and then one under the caller's name, so
    // callers simply return 1 without adding more.
    ERRLIB_PUSH(stack, MOD_SESPROTO, err, "SESSION_Attribute_ValueLen_Validate");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_VALUE_LENGTH, caller);
    return 1;
  }
  return 0;
}

int32_t readInt(const void *value) {
  int32_t v;
  // Copied bytewise because the caller's value pointer need not be aligned for an int32_t.
  memcpy(&v, value, sizeof(v));
  return v;
}

void *readHandle(const void *value) {
  void *v;
  // The value is the address of a pointer variable, not the pointer itself, and it is copied
  // bytewise for the same alignment reason.
  memcpy(&v, value, sizeof(v));
  return v;
}

// A text value of `length` bytes, ended by its NUL or by the length.
size_t textLen(const void *value, int32_t length) {
  const char *t = static_cast<const char *>(value);
  // The search stays within length, so a value without a terminator is fine. "abc" with length 3
  // gives 3, "abc" with its NUL and length 4 also gives 3, and a NUL after two characters gives 2.
  const void *nul = memchr(t, 0, (size_t)length);
  return nul ? (size_t)(static_cast<const char *>(nul) - t) : (size_t)length;
}

// Conversation rules of attribute 16.
bool conversationOk(const SESSION_Conversation &c) {
  // GIOP is accepted as 1.0 and 1.1 only.
  if (c.framing == PKTLIB_FRAMING_GIOP) return c.major == 1 && (c.minor == 0 || c.minor == 1);
  // Either half is enough here: 1.7 passes through its major number and 2.0 through its minor
  // number, while 2.1 fails both.
  if (c.framing == PKTLIB_FRAMING_TARNW) return c.major == 1 || c.minor == 0;
  return false;
}

int32_t conversationSet(SESSION *s, const SESSION_Conversation &c, ERRLIB_ErrorStack *stack) {
  // A responder may change the conversation in any state, an initiator only while it is still
  // idle. The binary and the text attribute both end here, so they share this rule.
  if (s->role != SESSION_ROLE_RESPONDER && s->state != SESSION_STATE_IDLE_INITIATOR) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, "SESSION_Conversation_Set");
    return 1;
  }
  if (!conversationOk(c)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONVERSATION, "SESSION_Conversation_Set");
    return 1;
  }
  // Reached only after the state and the version are accepted, so a refused call leaves the old
  // conversation in place.
  s->conversation = c;
  return 0;
}

// A decimal number of at most 10 digits; gives the position after it.
bool parseUnsigned(const char *p, const char *end, uint32_t *out, const char **after) {
  // The 64-bit accumulator never holds more than UINT32_MAX before a step, so multiplying by 10
  // and adding a digit cannot wrap before the check sees it. The limit is on the value: leading
  // zeros may take the text past ten digits.
  uint64_t v = 0;
  const char *q = p;
  while (q < end && *q >= '0' && *q <= '9') {
    v = v * 10 + (uint64_t)(*q - '0');
    if (v > UINT32_MAX) return false;
    q++;
  }
  // At least one digit is required. On any refusal neither *out nor *after is written.
  if (q == p) return false;
  *out = (uint32_t)v;
  *after = q;
  return true;
}

// Attribute 26: "IIOP", "TARNW" or "KTRN", optionally with ".major.minor".
int32_t conversationTextSet(SESSION *s, const char *t, size_t n, ERRLIB_ErrorStack *stack) {
  SESSION_Conversation c;
  // The length is tested before each comparison because the text may have no terminator after n
  // characters. Letter case is ignored.
  if (n >= 4 && GLIB_strnicmp(t, "IIOP", 4) == 0) {
    // Version used when the text names none: 1.1 for IIOP, and 1.0 for TARNW and KTRN below.
    c = {PKTLIB_FRAMING_GIOP, 1, 1};
  } else if ((n >= 5 && GLIB_strnicmp(t, "TARNW", 5) == 0) ||
             (n >= 4 && GLIB_strnicmp(t, "KTRN", 4) == 0)) {
    c = {PKTLIB_FRAMING_TARNW, 1, 0};
  } else {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONVERSATION, "SESSION_ConvStr_Set");
    return 1;
  }
  const char *end = t + n;
  const char *dot = static_cast<const char *>(memchr(t, '.', n));
  if (dot != nullptr) {
    uint32_t major, minor;
    const char *p;
    // The order of the tests matters: p is set only once the major number has parsed, and p is
    // compared with end before it is read. For "IIOP.1.0" the major number is 1, p then stands on
    // the second dot, and the minor number is 0. A major number alone, as in "IIOP.1", is refused.
    // The INT32_MAX tests keep the casts below from turning negative.
    if (!parseUnsigned(dot + 1, end, &major, &p) || p >= end || *p != '.' ||
        !parseUnsigned(p + 1, end, &minor, &p) || major > INT32_MAX || minor > INT32_MAX) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONVERSATION, "SESSION_ConvStr_Set");
      return 1;
    }
    c.major = (int32_t)major;
    c.minor = (int32_t)minor;
  }
  // Parsing checks only the form. "IIOP.1.2" gets this far and is refused by the version rules in
  // conversationSet.
  return conversationSet(s, c, stack);
}

// Copies a text result with its terminator; 34 when the buffer is too small,
// with the needed length still given.
int32_t giveText(const char *text, void *buffer, int32_t size, int32_t *length, const char *in,
                 ERRLIB_ErrorStack *stack) {
  // The length given back counts the terminator, so a 4-character text reports 5. It is written
  // before the size test, which lets a caller retry with a buffer of that size. A first call needs
  // a size of at least 1, because SESSION_Attribute_Get refuses 0 earlier.
  size_t n = strlen(text);
  *length = (int32_t)n + 1;
  // Compared in 64 bits so that adding 1 for the terminator cannot overflow.
  if ((int64_t)size < (int64_t)n + 1) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_BUFFER_SMALL, in);
    return 1;
  }
  memcpy(buffer, text, n + 1);
  return 0;
}

// A selector as text through the endpoint's address forms.
int32_t selectorText(const SPDU_Selector &sel, int32_t form, int32_t mode, void *buffer,
                     int32_t size, int32_t *length, const char *in, ERRLIB_ErrorStack *stack) {
  // Only a selector holding exactly one binary endpoint address can be put into text. An unset one
  // has length 0 and ends here as "no value".
  if (sel.length != TREP_ADDRBIN_SIZE) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_VALUE, in);
    return 1;
  }
  char text[512];
  int32_t n = 0;
  // The text is built in a local buffer first, so that giveText can report the needed length even
  // when the caller's buffer is too small.
  if (TrEndPoint_AddrStr_Get(sel.bytes, form, mode, text, (int32_t)sizeof(text), &n, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, in);
    return 1;
  }
  return giveText(text, buffer, size, length, in, stack);
}

}  // namespace

extern "C" {

// ---- object ------------------------------------------------------------

int32_t SESSION_Create(SESMGR_Head *manager, const SESMGR_SessionDefaults *defaults,
                       SESSION **session, int32_t role, ERRLIB_ErrorStack *stack) {
  // Bad arguments of every kind share one error, and *session is written only at the very end,
  // after nothing more can fail.
  if (manager == nullptr || defaults == nullptr || session == nullptr ||
      (role != SESSION_ROLE_INITIATOR && role != SESSION_ROLE_RESPONDER)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_MEMORY, __func__);
    return 1;
  }
  // The memory comes cleared, and the code below depends on it: the service address, key, user
  // buffer, handles, cancel mark and counters are not set here and start as null or 0.
  SESSION *s = static_cast<SESSION *>(MMFLAT_NewClear(sizeof(SESSION), MM_AT(stack)));
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_MEMORY, __func__);
    return 1;
  }
  int32_t slot;
  // The session gets its own context below the manager's. From here on each failing step undoes
  // the earlier ones in reverse order before it returns.
  if (CNTXT_New(manager->context, kContextType, s, 0, &s->context, &slot, stack) != 0) {
    MMFLAT_Free(s, MM_AT(stack));
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONTEXT, __func__);
    return 1;
  }
  if (STASYNC_Create(&s->sync, stack) != 0) {
    CNTXT_Free(s->context, 1, stack);
    MMFLAT_Free(s, MM_AT(stack));
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, __func__);
    return 1;
  }
  // The second channel is tried only if the first one was made. Neither is open yet, so the first
  // can be released directly without channelDestroy and its open check.
  if (channelCreate(&s->firstChannel, stack) != 0 || channelCreate(&s->secondChannel, stack) != 0) {
    MMFLAT_Free(s->firstChannel, MM_AT(stack));
    STASYNC_Destroy(s->sync, stack);
    CNTXT_Free(s->context, 1, stack);
    MMFLAT_Free(s, MM_AT(stack));
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, __func__);
    return 1;
  }
  s->manager = manager;
  s->role = role;
  // An initiator starts with the turn and with fixed options and transport, which its owner may
  // change while the session is idle. A responder starts without the turn and takes these values
  // from the manager's defaults.
  if (role == SESSION_ROLE_INITIATOR) {
    s->state = SESSION_STATE_IDLE_INITIATOR;
    s->turn = 1;
    // An initiator has no process state yet, while a responder starts as passive.
    // SESSION_SetProcessState refuses a move to the state already held, so the first move must be
    // to a different one.
    s->procState = SESSION_PROC_NONE;
    s->protocolOptions =
        SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT | SESSION_OPT_DEAD_CHECK;
    s->trProtocol = kTcp;
    s->maxTsduSize1 = 0;
    s->maxTsduSize2 = 0;
  } else {
    s->state = SESSION_STATE_IDLE_RESPONDER;
    s->turn = 0;
    s->procState = SESSION_PROC_PASSIVE;
    s->protocolOptions = defaults->protocolOptions;
    s->trProtocol = defaults->trProtocol;
    s->maxTsduSize1 = defaults->maxTsduSize1;
    s->maxTsduSize2 = defaults->maxTsduSize2;
  }
  // These two come from the manager's defaults for both roles. They can be read as attributes but
  // not set.
  s->headerRoom = defaults->headerRoom;
  s->reserved = defaults->reserved;
  s->functionalUnits = SESSION_FU_ALL;
  blankSelector(&s->calling);
  blankSelector(&s->called);
  // Conversation, object key and operation get usable defaults, which is why
  // SESSION_Attribute_IsSet can report them as set from the start.
  s->conversation = {PKTLIB_FRAMING_GIOP, 1, 1};
  strcpy(s->objectKey, PKTLIB_DEFAULT_OBJECT_KEY);
  strcpy(s->operation, PKTLIB_DEFAULT_OPERATION);
  // Starts as the idle state of the role, so the field holds a valid state before any abort.
  s->stateBeforeAbort = s->state;
  *session = s;
  return 0;
}

int32_t SESSION_Destroy(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  // A session in use is refused and stays whole. Past this test the session is released whatever
  // happens, so a caller must not touch it again even when 1 comes back; 1 then only says that
  // some part failed to close down.
  if (s->state != SESSION_STATE_IDLE_RESPONDER && s->state != SESSION_STATE_IDLE_INITIATOR &&
      s->state != SESSION_STATE_CLOSED && s->state != SESSION_STATE_ABORTED) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  int32_t rc = 0;
  if (STASYNC_Destroy(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, __func__);
    rc = 1;
  }
  // A channel still open is reported as an error by channelDestroy. The second channel is tried
  // only when the first one went well.
  if (channelDestroy(s->firstChannel, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, __func__);
    rc = 1;
  } else if (channelDestroy(s->secondChannel, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, __func__);
    rc = 1;
  }
  // The instances below the session's context must be counted before the context is freed. Some
  // still being there is reported but does not stop the release.
  int32_t children = 0;
  if (CNTXT_CountAllInstances(s->context, &children, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONTEXT, __func__);
    rc = 1;
  } else if (children > 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHILDREN, __func__);
    rc = 1;
  }
  if (CNTXT_Free(s->context, 1, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONTEXT, __func__);
    rc = 1;
  }
  // The session owns its copies of the address and the key. The user buffer, TLS context and
  // interrupt handle are not released here and stay with the caller.
  MMFLAT_Free(s->serviceAddress, MM_AT(stack));
  MMFLAT_Free(s->key.bytes, MM_AT(stack));
  MMFLAT_Free(s, MM_AT(stack));
  return rc;
}

// Takes the same synchroniser that guards the process state, the cancel mark and the second
// channel. After a success the holder can call the wait functions with SESSION_SYNC_LOCKED.
int32_t SESSION_Lock(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || STASYNC_StateLock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, __func__);
    return 1;
  }
  return 0;
}

int32_t SESSION_Unlock(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || STASYNC_StateUnlock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, __func__);
    return 1;
  }
  return 0;
}

// ---- attributes ----------------------------------------------------------

int32_t SESSION_Attribute_Set(SESSION *s, int32_t id, const void *value, int32_t length,
                              ERRLIB_ErrorStack *stack) {
  static const char *const kSet = "SESSION_Attribute_Set";
  // Checks run from the outside in: first the id range, then the value length, and then role,
  // state and content in the case of each attribute.
  if (s == nullptr || value == nullptr || id < 1 || id > SESSION_ATTR_CONVERSATION_TEXT) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Id_Validate");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, kSet);
    return 1;
  }
  if (valueLenValidate(id, length, kSet, stack) != 0) return 1;
  const bool initiator = s->role == SESSION_ROLE_INITIATOR;
  // Most cases only set err and leave the switch. The shared end then pushes two records: err
  // under the inner name, and naming under this function to tell which attribute was refused.
  int32_t err = 0;        // the specific error
  const char *in = kSet;  // where it is reported
  int32_t naming =
      SES_ERR_ATTRIBUTE_ID;  // the error in SESSION_Attribute_Set that names the attribute
  switch (id) {
    case SESSION_ATTR_SERVICE_ADDRESS: {
      in = "SESSION_ServiceUrl_Set";
      naming = SES_ERR_ADDRESS_SET;
      if (!initiator) {
        err = SES_ERR_NOT_FOR_RESPONDER;
        break;
      }
      if (s->state != SESSION_STATE_IDLE_INITIATOR) {
        err = SES_ERR_NO_TRANSITION;
        break;
      }
      size_t n = textLen(value, length);
      // The copy is made before the old address is released, so running out of memory leaves the
      // former address in force.
      char *copy = static_cast<char *>(MMFLAT_New((int32_t)n + 1, MM_AT(stack)));
      if (copy == nullptr) {
        err = SES_ERR_MEMORY;
        break;
      }
      memcpy(copy, value, n);
      copy[n] = '\0';
      MMFLAT_Free(s->serviceAddress, MM_AT(stack));
      s->serviceAddress = copy;
      break;
    }
    case SESSION_ATTR_TR_PROTOCOL:
      in = "SESSION_TrMgrProtoId_Set";
      naming = SES_ERR_TRANSPORT_SET;
      // Role and state are tested before the value, so a responder gets the role error whatever
      // number it passes.
      if (!initiator)
        err = SES_ERR_NOT_FOR_RESPONDER;
      else if (s->state != SESSION_STATE_IDLE_INITIATOR)
        err = SES_ERR_NO_TRANSITION;
      else if (readInt(value) != kTcp)
        err = SES_ERR_NOT_TCP;
      else
        s->trProtocol = kTcp;
      break;
    case SESSION_ATTR_USER_BUFFER: {
      in = "SESSION_TarnwBuf_Set";
      naming = SES_ERR_USER_BUFFER_SET;
      // The session keeps the caller's pointer and no copy, so the buffer must outlive its use
      // here. Role and state are not tested for this attribute.
      BUFMGR_Buf *b = static_cast<BUFMGR_Buf *>(readHandle(value));
      // The buffer must hold at least the header room, because reading this attribute later moves
      // the header offset to just that position.
      if (b == nullptr || b->size < SESSION_HEADER_ROOM) {
        err = SES_ERR_USER_BUFFER_SMALL;
        break;
      }
      b->headerOffset = 0;
      b->length = 0;
      s->userBuffer = b;
      break;
    }
    case SESSION_ATTR_CALLING_SELECTOR:
    case SESSION_ATTR_CALLED_SELECTOR: {
      // Each side supplies the selector it learns itself: the initiator sets the calling one once
      // connected, and the responder the called one while it waits for a connect.
      bool calling = id == SESSION_ATTR_CALLING_SELECTOR;
      in = calling ? "SESSION_CallingSelector_Set" : "SESSION_CalledSelector_Set";
      naming = calling ? SES_ERR_CALLING_SELECTOR_SET : SES_ERR_CALLED_SELECTOR_SET;
      // The first byte is the selector's own length and is checked against the field size. The
      // whole fixed-size value is then copied over the structure, length byte included.
      const uint8_t *v = static_cast<const uint8_t *>(value);
      if (calling && !initiator)
        err = SES_ERR_NOT_FOR_RESPONDER;
      else if (!calling && initiator)
        err = SES_ERR_NOT_FOR_INITIATOR;
      else if (s->state !=
               (calling ? SESSION_STATE_CONNECTED_INITIATOR : SESSION_STATE_WAIT_CONNECT))
        err = SES_ERR_NO_TRANSITION;
      else if (v[0] > SPDU_SELECTOR_MAX)
        err = SES_ERR_VALUE_LENGTH;
      else
        memcpy(calling ? &s->calling : &s->called, v, (size_t)kSelectorLen);
      break;
    }
    case SESSION_ATTR_PROTOCOL_OPTIONS: {
      in = "SESSION_ProtocolOptions_Set";
      naming = SES_ERR_OPTIONS_SET;
      int32_t v = readInt(value);
      // The two roles have different moments for this: the initiator before it connects, the
      // responder after a connect has arrived. Bits beyond the three known options are refused.
      if (initiator ? s->state != SESSION_STATE_IDLE_INITIATOR
                    : s->state != SESSION_STATE_CONNECT_RECEIVED)
        err = SES_ERR_NO_TRANSITION;
      else if ((v & ~(SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT |
                      SESSION_OPT_DEAD_CHECK)) != 0)
        err = SES_ERR_OPTION_BITS;
      else
        s->protocolOptions = v;
      break;
    }
    // Stored as given in any state and for either role; a null handle clears it.
    case SESSION_ATTR_INTERRUPT_HANDLE: s->interruptHandle = readHandle(value); break;
    case SESSION_ATTR_CONVERSATION: {
      SESSION_Conversation c;
      memcpy(&c, value, sizeof(c));
      // conversationSet has already pushed the precise cause, so only the naming record is added
      // and the shared end is bypassed.
      if (conversationSet(s, c, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CONVERSATION_SET, kSet);
        return 1;
      }
      break;
    }
    case SESSION_ATTR_MAX_TSDU_SIZE1:
    case SESSION_ATTR_MAX_TSDU_SIZE2:
      in = "SESSION_MaxTduSize_Set";
      naming = SES_ERR_MAX_TSDU_SET;
      // The initiator fixes its limits while idle, the responder while waiting for the connect.
      // Both attributes share the rule and differ only in the field they write.
      if (initiator ? s->state != SESSION_STATE_IDLE_INITIATOR
                    : s->state != SESSION_STATE_WAIT_CONNECT)
        err = SES_ERR_NO_TRANSITION;
      else if (id == SESSION_ATTR_MAX_TSDU_SIZE1)
        s->maxTsduSize1 = readInt(value);
      else
        s->maxTsduSize2 = readInt(value);
      break;
    case SESSION_ATTR_OBJECT_KEY:
    case SESSION_ATTR_OPERATION: {
      bool key = id == SESSION_ATTR_OBJECT_KEY;
      in = key ? "SESSION_ObjectKey_Set" : "SESSION_Operation_Set";
      naming = key ? SES_ERR_OBJECT_KEY_SET : SES_ERR_OPERATION_SET;
      size_t n = textLen(value, length);
      // Both roles must still be idle. A text of exactly the maximum length is accepted, so the
      // arrays need one more byte for the terminator written below.
      if (s->state != (initiator ? SESSION_STATE_IDLE_INITIATOR : SESSION_STATE_IDLE_RESPONDER))
        err = SES_ERR_NO_TRANSITION;
      else if (n > (key ? SESSION_OBJECT_KEY_MAX : SESSION_OPERATION_MAX))
        err = key ? SES_ERR_OBJECT_KEY_LONG : SES_ERR_OPERATION_LONG;
      else {
        char *dst = key ? s->objectKey : s->operation;
        memcpy(dst, value, n);
        dst[n] = '\0';
      }
      break;
    }
    case SESSION_ATTR_TLS_CONTEXT:
      in = "SESSION_SSLContext_Set";
      naming = SES_ERR_TLS_SET;
      // A context can be installed only once: when one is present, a second set is refused even
      // while the session is idle.
      if (s->tlsContext != nullptr ||
          s->state != (initiator ? SESSION_STATE_IDLE_INITIATOR : SESSION_STATE_IDLE_RESPONDER))
        err = SES_ERR_TLS_SET;
      else
        s->tlsContext = readHandle(value);
      break;
    case SESSION_ATTR_IDLE_COUNT: s->idleCount = readInt(value); break;
    case SESSION_ATTR_CONVERSATION_TEXT:
      if (conversationTextSet(s, static_cast<const char *>(value), textLen(value, length), stack) !=
          0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_OBJECT_KEY_SET, kSet);
        return 1;
      }
      break;
    // Attributes that can only be read end here, such as the header room, the cancel request id
    // and the numeric addresses.
    default:
      in = "SESSION_Attribute_Id_Validate";
      err = SES_ERR_ATTRIBUTE_ID;
      break;
  }
  if (err != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, err, in);
    ERRLIB_PUSH(stack, MOD_SESPROTO, naming, kSet);
    return 1;
  }
  return 0;
}

int32_t SESSION_Attribute_Get(SESSION *s, int32_t id, void *buffer, int32_t size, int32_t *length,
                              ERRLIB_ErrorStack *stack) {
  static const char *const kGet = "SESSION_Attribute_Get";
  // The length is required as well as the buffer, since every successful read writes it.
  if (s == nullptr || buffer == nullptr || length == nullptr || id < 1 ||
      id > SESSION_ATTR_CONVERSATION_TEXT) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Id_Validate");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, kGet);
    return 1;
  }
  // For fixed-size attributes the buffer must have exactly the size of the value, even if a larger
  // one would hold it.
  if (valueLenValidate(id, size, kGet, stack) != 0) return 1;
  const bool initiator = s->role == SESSION_ROLE_INITIATOR;
  // Plain numbers are collected here and copied out once at the end. Attributes of other forms
  // return from inside the switch.
  int32_t number = 0;
  bool isNumber = true;
  switch (id) {
    case SESSION_ATTR_SERVICE_ADDRESS: {
      const char *in = "SESSION_ServiceUrl_Get";
      int32_t err = !initiator                     ? SES_ERR_NOT_FOR_RESPONDER
                    : s->serviceAddress == nullptr ? SES_ERR_NO_VALUE
                                                   : 0;
      if (err != 0) ERRLIB_PUSH(stack, MOD_SESPROTO, err, in);
      // The error is tested first, so giveText is never given a null address.
      if (err != 0 || giveText(s->serviceAddress, buffer, size, length, in, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ADDRESS_GET, kGet);
        return 1;
      }
      return 0;
    }
    case SESSION_ATTR_TR_PROTOCOL: number = s->trProtocol; break;
    case SESSION_ATTR_USER_BUFFER:
      if (s->userBuffer == nullptr) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_USER_BUFFER, "SESSION_TarnwBuf_Get");
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_USER_BUFFER_GET, kGet);
        return 1;
      }
      // Reading this attribute changes the buffer: the header offset moves past the header room
      // and the length becomes 0. Fetch the buffer before filling it, because a later read resets
      // the length again.
      s->userBuffer->headerOffset = SESSION_HEADER_ROOM;
      s->userBuffer->length = 0;
      memcpy(buffer, &s->userBuffer, sizeof(void *));
      *length = (int32_t)sizeof(void *);
      return 0;
    case SESSION_ATTR_CALLING_HOST:
    case SESSION_ATTR_CALLED_URL:
    case SESSION_ATTR_CALLING_URL_NUMERIC:
    case SESSION_ATTR_CALLED_URL_NUMERIC: {
      bool calling = id == SESSION_ATTR_CALLING_HOST || id == SESSION_ATTR_CALLING_URL_NUMERIC;
      int32_t form = id == SESSION_ATTR_CALLING_HOST ? TREP_ADDR_HOST : TREP_ADDR_COLON;
      // This test relies on the numeric order of the ids: the ones up to SESSION_ATTR_CALLED_URL
      // ask for names and the later ones for numeric addresses. Renumbering them would swap the
      // forms without any error.
      int32_t mode = id <= SESSION_ATTR_CALLED_URL ? TREP_ADDR_NAMES : TREP_ADDR_NUMERIC;
      if (selectorText(calling ? s->calling : s->called, form, mode, buffer, size, length,
                       calling ? "SESSION_CallingSelectorUrl_Get" : "SESSION_CalledSelectorUrl_Get",
                       stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO,
                    calling ? SES_ERR_CALLING_SELECTOR_TEXT : SES_ERR_CALLED_SELECTOR_TEXT, kGet);
        return 1;
      }
      return 0;
    }
    case SESSION_ATTR_CANCEL_REQUEST_ID: {
      // Mark and id are read under the synchroniser so that they belong together. The id is copied
      // before the unlock, and errors are pushed after it.
      if (STASYNC_StateLock(s->sync, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, "SESSION_CancelRequest_Get");
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CANCEL_ID_GET, kGet);
        return 1;
      }
      // No cancel running and a cancel whose request id is still 0 are told apart by their errors.
      int32_t err = !s->cancelFlag            ? SES_ERR_NO_CANCEL
                    : s->cancelRequestId == 0 ? SES_ERR_CANCEL_ID_ZERO
                                              : 0;
      number = (int32_t)s->cancelRequestId;
      STASYNC_StateUnlock(s->sync, stack);
      if (err != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, err, "SESSION_CancelRequest_Get");
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CANCEL_ID_GET, kGet);
        return 1;
      }
      break;
    }
    case SESSION_ATTR_HEADER_ROOM: number = s->headerRoom; break;
    case SESSION_ATTR_RESERVED: number = s->reserved; break;
    case SESSION_ATTR_PROTOCOL_OPTIONS: number = s->protocolOptions; break;
    case SESSION_ATTR_INTERRUPT_HANDLE:
    // An unset handle is not an error here: the caller receives a null pointer.
    case SESSION_ATTR_TLS_CONTEXT: {
      void *h = id == SESSION_ATTR_INTERRUPT_HANDLE ? s->interruptHandle : s->tlsContext;
      memcpy(buffer, &h, sizeof(h));
      *length = (int32_t)sizeof(h);
      return 0;
    }
    case SESSION_ATTR_TYPED_DATA_COUNT: number = s->typedDataCount; break;
    case SESSION_ATTR_CONVERSATION:
      memcpy(buffer, &s->conversation, sizeof(s->conversation));
      *length = (int32_t)sizeof(s->conversation);
      return 0;
    case SESSION_ATTR_LAST_TYPED_DATA_ID: number = (int32_t)s->lastTypedDataId; break;
    case SESSION_ATTR_MAX_TSDU_SIZE1: number = s->maxTsduSize1; break;
    case SESSION_ATTR_MAX_TSDU_SIZE2: number = s->maxTsduSize2; break;
    case SESSION_ATTR_OBJECT_KEY:
      if (giveText(s->objectKey, buffer, size, length, "SESSION_ObjectKey_Get", stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_OBJECT_KEY_GET, kGet);
        return 1;
      }
      return 0;
    case SESSION_ATTR_OPERATION:
      if (giveText(s->operation, buffer, size, length, "SESSION_Operation_Get", stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_OPERATION_GET, kGet);
        return 1;
      }
      return 0;
    case SESSION_ATTR_DEAD_LIMIT: number = s->deadLimit; break;
    case SESSION_ATTR_TLS_INFO: {
      const char *in = "SESSION_TlsConnInfo_Get";
      // TLS details are given only while a connection is up: in data transfer, for an initiator
      // waiting for the accept, and for a responder that has received the connect.
      bool stateOk = s->state == SESSION_STATE_DATA_TRANSFER ||
                     (initiator && s->state == SESSION_STATE_WAIT_ACCEPT) ||
                     (!initiator && s->state == SESSION_STATE_CONNECT_RECEIVED);
      TrEndPoint_Handle *ep = nullptr;
      void *info = nullptr;
      if (!stateOk) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, in);
      } else if (channelGet(s->firstChannel, &ep, stack) == 0 &&
                 TrEndPoint_GetTlsInfo(ep, &info, stack) == 0) {
        // The value is the pointer to the details, not the details themselves. The copy is cut to
        // the buffer size, while the length reports the full pointer size, so a caller must
        // compare the two.
        memcpy(buffer, &info, size < (int32_t)sizeof(info) ? (size_t)size : sizeof(info));
        *length = (int32_t)sizeof(info);
        return 0;
      } else {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, in);
      }
      ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_TLS_INFO_GET, kGet);
      return 1;
    }
    case SESSION_ATTR_IDLE_COUNT: number = s->idleCount; break;
    // The selectors and the conversation text can be set but not read under their own ids. The
    // selectors are read through the host and URL attributes.
    default: isNumber = false; break;
  }
  if (!isNumber) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, "SESSION_Attribute_Id_Validate");
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, kGet);
    return 1;
  }
  memcpy(buffer, &number, sizeof(number));
  *length = 4;
  return 0;
}

int32_t SESSION_Attribute_IsSet(SESSION *s, int32_t id, int32_t *flag, ERRLIB_ErrorStack *stack) {
  // Ids are not range-checked first; the default case refuses those without an answer here, among
  // them the interrupt handle and the TLS context.
  if (s == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, __func__);
    return 1;
  }
  switch (id) {
    case SESSION_ATTR_SERVICE_ADDRESS: *flag = s->serviceAddress != nullptr; return 0;
    case SESSION_ATTR_USER_BUFFER: *flag = s->userBuffer != nullptr; return 0;
    // Any length above 0 counts as set. Reading the selector as text is stricter and needs exactly
    // the size of a binary address.
    case SESSION_ATTR_CALLING_SELECTOR:
    case SESSION_ATTR_CALLING_HOST:
    case SESSION_ATTR_CALLING_URL_NUMERIC: *flag = s->calling.length > 0; return 0;
    case SESSION_ATTR_CALLED_SELECTOR:
    case SESSION_ATTR_CALLED_URL:
    case SESSION_ATTR_CALLED_URL_NUMERIC: *flag = s->called.length > 0; return 0;
    case SESSION_ATTR_CANCEL_REQUEST_ID:
      // Uses the same pair under the same lock as the read does, so 1 means that mark and id were
      // both present at that moment.
      if (STASYNC_StateLock(s->sync, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, __func__);
        return 1;
      }
      *flag = s->cancelFlag && s->cancelRequestId != 0;
      STASYNC_StateUnlock(s->sync, stack);
      return 0;
    // These have a value from creation on and always answer 1, which says nothing about whether a
    // caller has changed them.
    case SESSION_ATTR_TR_PROTOCOL:
    case SESSION_ATTR_HEADER_ROOM:
    case SESSION_ATTR_RESERVED:
    case SESSION_ATTR_PROTOCOL_OPTIONS:
    case SESSION_ATTR_TYPED_DATA_COUNT:
    case SESSION_ATTR_CONVERSATION:
    case SESSION_ATTR_LAST_TYPED_DATA_ID:
    case SESSION_ATTR_MAX_TSDU_SIZE1:
    case SESSION_ATTR_MAX_TSDU_SIZE2:
    case SESSION_ATTR_OBJECT_KEY:
    case SESSION_ATTR_OPERATION:
    case SESSION_ATTR_DEAD_LIMIT:
    case SESSION_ATTR_IDLE_COUNT: *flag = 1; return 0;
    default: ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ATTRIBUTE_ID, __func__); return 1;
  }
}

// ---- session key -----------------------------------------------------------

int32_t SESSION_Key_Register(SESSION *s, const uint8_t *bytes, int32_t length,
                             ERRLIB_ErrorStack *stack) {
  if (s == nullptr || bytes == nullptr || length <= 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_EMPTY_KEY, __func__);
    return 1;
  }
  // A length other than 0 is the sign of a registered key. Replacing a key takes
  // SESSION_Key_Deregister first.
  if (s->key.length != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_KEY_REGISTERED, __func__);
    return 1;
  }
  // The session keeps its own copy, so the caller may reuse its bytes afterwards. Both key fields
  // are set only after the copy exists, so a failure leaves the session without a key.
  uint8_t *copy = static_cast<uint8_t *>(MMFLAT_New(length, MM_AT(stack)));
  if (copy == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_MEMORY, __func__);
    return 1;
  }
  memcpy(copy, bytes, (size_t)length);
  s->key.bytes = copy;
  s->key.length = length;
  return 0;
}

int32_t SESSION_Key_Deregister(SESSION *s, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || s->key.length == 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_KEY, __func__);
    return 1;
  }
  MMFLAT_Free(s->key.bytes, MM_AT(stack));
  // Pointer and length are cleared together, which allows a new registration and keeps
  // SESSION_Destroy from freeing the old bytes again.
  s->key.bytes = nullptr;
  s->key.length = 0;
  return 0;
}

int32_t SESSION_Key_Get(SESSION *s, SPDU_SessionKey *key, ERRLIB_ErrorStack *stack) {
  // Copies the structure but not the bytes: the pointer still belongs to the session and ends with
  // SESSION_Key_Deregister or SESSION_Destroy. Without a key the call still succeeds and gives
  // length 0.
  if (s == nullptr || key == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_KEY, __func__);
    return 1;
  }
  *key = s->key;
  return 0;
}

// ---- channels --------------------------------------------------------------

int32_t SESSION_FirstChannel_Get(SESSION *s, TrEndPoint_Handle **ep, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, __func__);
    return 1;
  }
  // The endpoint is handed out only while the protocol is under way; in an idle, closed or aborted
  // session the call is refused even if the channel is open.
  if (s->state == SESSION_STATE_IDLE_RESPONDER || s->state == SESSION_STATE_IDLE_INITIATOR ||
      s->state == SESSION_STATE_CLOSED || s->state == SESSION_STATE_ABORTED) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_TRANSITION, __func__);
    return 1;
  }
  if (channelGet(s->firstChannel, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, __func__);
    return 1;
  }
  return 0;
}

int32_t SESSION_FirstChannel_IsOpen(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack) {
  // Unlike the getter above, this works in every state. It reads the flag without taking the
  // synchroniser.
  if (s == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, __func__);
    return 1;
  }
  *flag = s->firstChannel->open;
  return 0;
}

// Checks option 2 and takes the synchroniser for a second-channel operation.
static int32_t secondChannelEnter(SESSION *s, const char *in, ERRLIB_ErrorStack *stack) {
  // Success means the synchroniser is held, and each caller must then end through
  // secondChannelLeave. All refusals return without the lock.
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, in);
    return 1;
  }
  if ((s->protocolOptions & SESSION_OPT_SECOND_CHANNEL) == 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_SECOND_CHANNEL, in);
    return 1;
  }
  if (STASYNC_StateLock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, in);
    return 1;
  }
  return 0;
}

static int32_t secondChannelLeave(SESSION *s, int32_t rc, const char *in,
                                  ERRLIB_ErrorStack *stack) {
  // Pairs with secondChannelEnter: passes on the result of the operation, unless the unlock fails,
  // which turns it into 1.
  if (STASYNC_StateUnlock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, in);
    return 1;
  }
  return rc;
}

int32_t SESSION_SecondChannel_Open(SESSION *s, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SecondChannel_Open";
  if (secondChannelEnter(s, kIn, stack) != 0) return 1;
  int32_t rc = 0;
  // Channel errors do not return at once but set rc, so that the synchroniser is released on every
  // path.
  if (channelOpen(s->secondChannel, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    rc = 1;
  }
  return secondChannelLeave(s, rc, kIn, stack);
}

int32_t SESSION_SecondChannel_Get(SESSION *s, TrEndPoint_Handle **ep, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SecondChannel_Get";
  // Tested before the lock is taken, so this early return has nothing to release.
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  if (secondChannelEnter(s, kIn, stack) != 0) return 1;
  int32_t rc = 0;
  if (channelGet(s->secondChannel, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    rc = 1;
  }
  return secondChannelLeave(s, rc, kIn, stack);
}

int32_t SESSION_SecondChannel_IsOpen(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SecondChannel_IsOpen";
  if (flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  if (secondChannelEnter(s, kIn, stack) != 0) return 1;
  *flag = s->secondChannel->open;
  return secondChannelLeave(s, 0, kIn, stack);
}

int32_t SESSION_SecondChannel_Close(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SecondChannel_Close";
  if (secondChannelEnter(s, kIn, stack) != 0) return 1;
  int32_t rc = 0;
  // Clears the open flag directly, without going through the synchroniser's state change.
  // SESSION_SecondChannel_NotifyClose is the variant that carries a signal for threads waiting for
  // the close.
  if (channelClose(s->secondChannel, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    rc = 1;
  }
  return secondChannelLeave(s, rc, kIn, stack);
}

int32_t SESSION_SecondChannel_NotifyClose(SESSION *s, int32_t signal, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SecondChannel_NotifyClose";
  if (secondChannelEnter(s, kIn, stack) != 0) return 1;
  int32_t rc = 0;
  // The open flag itself is the state word that SESSION_SecondChannel_WaitForClose waits on, so it
  // is moved from 1 to 0 by the synchroniser and not by channelClose. The two ones before the
  // stack match the lock already held here, which secondChannelLeave gives up.
  if (!s->secondChannel->open) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL_NOT_OPEN,
                "SESSION_TransportChannel_NotifyClose");
    rc = 1;
  } else if (STASYNC_StateChange(s->sync, &s->secondChannel->open, 1, 0, signal, 1, 1, stack) !=
             0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, "SESSION_TransportChannel_NotifyClose");
    rc = 1;
  } else {
    // The endpoint is forgotten only after the change went through, so a failed one leaves the
    // channel open with its endpoint.
    s->secondChannel->endpoint = nullptr;
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
  return secondChannelLeave(s, rc, kIn, stack);
}

int32_t SESSION_SecondChannel_WaitForClose(SESSION *s, int32_t timeout, int32_t syncOption,
                                           ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SecondChannel_WaitForClose";
  static const char *const kWait = "SESSION_TransportChannel_WaitForClose";
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  // The checks of secondChannelEnter are repeated here without its lock, because syncOption may
  // say that the caller already holds it.
  if ((s->protocolOptions & SESSION_OPT_SECOND_CHANNEL) == 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_SECOND_CHANNEL, kIn);
    return 1;
  }
  int32_t ms;
  if (!toMillis(timeout, &ms)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_TIMEOUT, kWait);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  int32_t locked, keep;
  syncFlags(syncOption, &locked, &keep);
  // Waits until the open flag is 0. With SESSION_SYNC_KEEP_LOCKED the caller holds the
  // synchroniser after a success and must unlock it.
  if (STASYNC_WaitForStateChange(s->sync, &s->secondChannel->open, 0, ms, locked, keep, stack) !=
      0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kWait);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
    return 1;
  }
  return 0;
}

// ---- process state -------------------------------------------------------

const char *SESSION_GetProcStateStr(int32_t state) {
  switch (state) {
    case SESSION_PROC_ACTIVE: return "Active session";
    case SESSION_PROC_PASSIVE: return "Passive session";
    case SESSION_PROC_PENDING_STOP: return "Pending stop";
    case SESSION_PROC_STOPPED: return "Session stopped";
    default: return "Unknown process state";
  }
}

int32_t SESSION_SetProcessState(SESSION *s, int32_t state, int32_t *wasPendingStop,
                                ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_SetProcessState";
  // Takes no lock itself; SESSION_LockProcState calls it with the synchroniser held.
  if (s == nullptr || wasPendingStop == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, kIn);
    return 1;
  }
  if (s->procState == SESSION_PROC_STOPPED) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_STOPPED, kIn);
    return 1;
  }
  // A pending stop wins over the requested state: nothing is changed, yet the call succeeds.
  // Callers must look at *wasPendingStop as well as the result before they go on.
  if (s->procState == SESSION_PROC_PENDING_STOP) {
    *wasPendingStop = 1;
    return 0;
  }
  // Asking for the state already held is an error, so a second entry into, say, the active state
  // is noticed.
  if (s->procState == state) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, kIn);
    return 1;
  }
  s->procState = state;
  *wasPendingStop = 0;
  return 0;
}

int32_t SESSION_GetProcessState(SESSION *s, int32_t *state, ERRLIB_ErrorStack *stack) {
  if (s == nullptr || state == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, __func__);
    return 1;
  }
  *state = s->procState;
  return 0;
}

int32_t SESSION_LockProcState(SESSION *s, int32_t state, int32_t *wasPendingStop,
                              ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_LockProcState";
  if (s == nullptr || wasPendingStop == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, kIn);
    return 1;
  }
  // On success the synchroniser stays locked, whether or not a stop was pending; on failure it has
  // been released. The caller unlocks later, normally through SESSION_UnlockProcState.
  if (STASYNC_StateLock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  if (s->procState == SESSION_PROC_PENDING_STOP) {
    // This is where a stop requested by SESSION_Stop takes effect: the state moves to stopped
    // through the synchroniser, which lets a thread in SESSION_WaitForStop go on. The lock is
    // still held on the return below.
    if (STASYNC_StateChange(s->sync, &s->procState, SESSION_PROC_PENDING_STOP, SESSION_PROC_STOPPED,
                            1, 1, 1, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
      STASYNC_StateUnlock(s->sync, stack);
      return 1;
    }
    *wasPendingStop = 1;
    return 0;
  }
  if (SESSION_SetProcessState(s, state, wasPendingStop, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, kIn);
    STASYNC_StateUnlock(s->sync, stack);
    return 1;
  }
  return 0;
}

int32_t SESSION_UnlockProcState(SESSION *s, int32_t state, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_UnlockProcState";
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, kIn);
    return 1;
  }
  int32_t rc = 0;
  // Must be called with the synchroniser held. A stopped or stopping session and an unchanged
  // state are refused, but the unlock below is done all the same, so the caller never has to
  // unlock again after a refusal.
  if (s->procState == SESSION_PROC_PENDING_STOP || s->procState == SESSION_PROC_STOPPED ||
      s->procState == state) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_PROCESS_STATE, kIn);
    rc = 1;
  } else {
    s->procState = state;
  }
  if (STASYNC_StateUnlock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    rc = 1;
  }
  return rc;
}

int32_t SESSION_NotifyStop(SESSION *s, int32_t signal, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_NotifyStop";
  if (s == nullptr || STASYNC_StateLock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  int32_t rc = 0;
  // An already stopped session is a success with nothing to do. Otherwise the current state is
  // passed as the expected one, so the change works from any state; reading it under the lock
  // keeps it from moving in between.
  if (s->procState != SESSION_PROC_STOPPED &&
      STASYNC_StateChange(s->sync, &s->procState, s->procState, SESSION_PROC_STOPPED, signal, 1, 1,
                          stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    rc = 1;
  }
  if (STASYNC_StateUnlock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    rc = 1;
  }
  return rc;
}

int32_t SESSION_Stop(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_Stop";
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  // An aborted session cannot be asked to stop. SESSION_WaitForStop reports that state through its
  // result instead.
  if (s->state == SESSION_STATE_ABORTED) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ABORTED, kIn);
    return 1;
  }
  if (STASYNC_StateLock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  int32_t rc = 0;
  int32_t was = s->procState;
  // Only marks the request; the thread using the session turns it into stopped later. A repeated
  // call finds the mark or the stopped state and changes nothing.
  if (was != SESSION_PROC_PENDING_STOP && was != SESSION_PROC_STOPPED)
    s->procState = SESSION_PROC_PENDING_STOP;
  // Uses the state from before the mark, so only the first request on an active session shuts the
  // connection down. With the turn on this side no wait on the peer needs to be broken.
  if (was == SESSION_PROC_ACTIVE && s->turn == 0 && s->firstChannel->open) {
    // The exchange waits for the peer on the first channel: shutting the
    // connection down ends that wait. The descriptor is closed later, by
    // SESSION_WaitForStop, once no thread can be waiting on it. A channel
    // already closed is being given up by the thread of its exchange, which
    // waits on it no longer.
    TrEndPoint_Handle *ep = nullptr;
    if (channelGet(s->firstChannel, &ep, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
      rc = 1;
    } else if (TrEndPoint_Shutdown(ep, 3, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, kIn);
      rc = 1;
    }
  }
  if (STASYNC_StateUnlock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    rc = 1;
  }
  return rc;
}

int32_t SESSION_WaitForStop(SESSION *s, int32_t timeout, int32_t orderlyRelease, int32_t syncOption,
                            int32_t *result, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_WaitForStop";
  if (s == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  int32_t ms;
  // The milliseconds are for the synchroniser only. The orderly release further down is given the
  // original timeout.
  if (!toMillis(timeout, &ms)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_TIMEOUT, kIn);
    return 1;
  }
  int32_t locked, keep;
  syncFlags(syncOption, &locked, &keep);
  // The lock is kept here whatever the caller asked, because closing the channel and changing the
  // state below must happen under it. The caller's own wish is applied at the end.
  if (STASYNC_WaitForStateChange(s->sync, &s->procState, SESSION_PROC_STOPPED, ms, locked, 1,
                                 stack) != 0) {
    // Must be asked before the next push, which would hide the synchroniser's record. After a
    // failed wait the lock is given up if held, even when the caller asked to keep it.
    bool held = waitLeftLockHeld(stack);
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    if (held) STASYNC_StateUnlock(s->sync, stack);
    return 1;
  }
  int32_t rc = 0;
  // A session already aborted or closed needs no closing down, so only the result is set and its
  // endpoint is left alone.
  if (s->state == SESSION_STATE_ABORTED) {
    *result = SESSION_STOP_ABORTED;
  } else if (s->state == SESSION_STATE_CLOSED) {
    *result = SESSION_STOP_CLOSED;
  } else {
    if (s->firstChannel->open) {
      TrEndPoint_Handle *ep = s->firstChannel->endpoint;
      // Remembers the stack height so that records from the shutdown and close attempts can be
      // dropped. Their failure is not reported; the endpoint is destroyed anyway.
      int32_t before = countRecords(stack);
      if (orderlyRelease == 0) {
        if (ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED)
          TrEndPoint_Shutdown(ep, 3, stack);
        // The state is tested again because the shutdown may itself have moved the endpoint out of
        // the range in which a close applies. The orderly branch does the same after its release.
        if (ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED)
          TrEndPoint_Close(ep, stack);
      } else if (ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED) {
        TrEndPoint_OrdRel(ep, 1, timeout, stack);
        if (ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED)
          TrEndPoint_Close(ep, stack);
      }
      dropRecordsSince(stack, before);
      // Comes after the records were dropped, so an error of the destruction itself stays on the
      // stack.
      if (TrEndPoint_Destroy(ep, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_ENDPOINT, kIn);
        rc = 1;
      }
    }
    // Follows the destruction, since it clears the last pointer the channel holds to the endpoint.
    if (channelClose(s->firstChannel, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_CHANNEL, kIn);
      rc = 1;
    }
    // Set even when a step above failed. The session then counts as closed, so SESSION_Destroy
    // will accept it and a second wait reports SESSION_STOP_CLOSED.
    s->state = SESSION_STATE_CLOSED;
    *result = SESSION_STOP_DONE;
  }
  // With SESSION_SYNC_KEEP_LOCKED the caller leaves holding the synchroniser and must release it
  // with SESSION_Unlock.
  if (!keep && STASYNC_StateUnlock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    rc = 1;
  }
  return rc;
}

// ---- cancel mark -----------------------------------------------------------

// Moves the cancel mark from `from` to its other value under the
// synchroniser; `refusal` when it is not `from`.
static int32_t cancelMarkMove(SESSION *s, int32_t from, int32_t refusal, const char *in,
                              ERRLIB_ErrorStack *stack) {
  if (s == nullptr || STASYNC_StateLock(s->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, in);
    return 1;
  }
  int32_t rc = 0;
  // Test and change happen under one lock, so of two threads switching the mark on at once only
  // one succeeds. With from 0 and the mark already 1, the call is refused and the mark stays 1.
  if (s->cancelFlag != from) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, refusal, in);
    rc = 1;
  } else {
    s->cancelFlag = from ? 0 : 1;
  }
  STASYNC_StateUnlock(s->sync, stack);
  return rc;
}

// Claims the mark. A second call before it is cleared gets SES_ERR_CANCEL_BUSY, so one cancel at a
// time can run.
int32_t SESSION_Cancel_On(SESSION *s, ERRLIB_ErrorStack *stack) {
  return cancelMarkMove(s, 0, SES_ERR_CANCEL_BUSY, "SESSION_Cancel_On", stack);
}

// Clears the mark without a signal; SESSION_NotifyCancelOff is the variant that passes one to the
// synchroniser. Neither touches the request id.
int32_t SESSION_Cancel_Off(SESSION *s, ERRLIB_ErrorStack *stack) {
  return cancelMarkMove(s, 1, SES_ERR_NO_CANCEL, "SESSION_Cancel_Off", stack);
}

int32_t SESSION_NotifyCancelOff(SESSION *s, int32_t signal, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_NotifyCancelOff";
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  // The two zeros before the stack fit a caller that does not hold the synchroniser, unlike the
  // calls above made under the lock. Whatever the reason for a failure, it is reported as no
  // cancel running.
  if (STASYNC_StateChange(s->sync, &s->cancelFlag, 1, 0, signal, 0, 0, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_NO_CANCEL, kIn);
    return 1;
  }
  return 0;
}

int32_t SESSION_WaitForCancelOff(SESSION *s, int32_t timeout, int32_t syncOption,
                                 ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "SESSION_WaitForCancelOff";
  int32_t ms;
  // The null test comes first and shares the time-out error. ms is used only after toMillis has
  // accepted the value.
  if (s == nullptr || !toMillis(timeout, &ms)) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_TIMEOUT, kIn);
    return 1;
  }
  int32_t locked, keep;
  syncFlags(syncOption, &locked, &keep);
  // Waits for the mark to reach 0. The caller's options go through as they are, so with
  // SESSION_SYNC_KEEP_LOCKED a successful return leaves the lock held, and a new cancel can be
  // prepared before another thread gets in.
  if (STASYNC_WaitForStateChange(s->sync, &s->cancelFlag, 0, ms, locked, keep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESPROTO, SES_ERR_SYNC, kIn);
    return 1;
  }
  return 0;
}

}  // extern "C"
