// Packet library: magic, header and body of every session protocol packet.
#include "session/pktlib.h"

#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesstack.h"

namespace {

// A packet's first four bytes pick its framing: PKTLIB_Protocol_Put writes one of these and
// PKTLIB_Protocol_Get compares against both. They have no terminator, so they are copied and
// compared by kMagicLen.
const uint8_t kMagicGiop[4] = {'G', 'I', 'O', 'P'};
const uint8_t kMagicTarnw[4] = {'K', 'T', 'R', 'N'};

// Both framings share these lengths, and both keep the 4-byte message size at offset 4 of the
// header, after four single-byte fields.
enum { kHeaderLen = 8, kMagicLen = 4 };

// GIOP message type bytes.
enum {
  // These wire values differ from PKTLIB_MSG_*: close connection is 5 here but 3 in a context. The
  // header functions therefore translate through a switch instead of copying the byte.
  kGiopRequest = 0,
  kGiopReply = 1,
  kGiopCancelRequest = 2,
  kGiopCloseConnection = 5,
  kGiopMessageError = 6,
  kGiopFragment = 7
};

// Callers pass an empty fallback, so a null key or operation in the context counts as length 0 and
// strlen is not given a null pointer.
const char *textOr(const char *t, const char *fallback) { return t != nullptr ? t : fallback; }

// Message size against message type: Request and Reply carry something,
// CancelRequest exactly its 4-byte request id, the rest nothing.
bool sizeSuitsType(int32_t type, uint32_t size) {
  // An unknown type ends in default and is refused, which is how PKTLIB_Header_Put rejects a bad
  // messageType in GIOP framing.
  switch (type) {
    case PKTLIB_MSG_REQUEST:
    case PKTLIB_MSG_REPLY: return size != 0;
    case PKTLIB_MSG_CANCELREQUEST: return size == 4;
    case PKTLIB_MSG_CLOSECONNECTION:
    case PKTLIB_MSG_MESSAGEERROR: return size == 0;
    default: return false;
  }
}

uint32_t getLE32(const uint8_t *p) {
  // The casts come before the shifts because a uint8_t promotes to signed int, where a top byte of
  // 0x80 or more would not fit after a shift by 24. Bytes 2D 00 00 00 give 45.
  return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

// A number of a received GIOP header or Reply, in the byte order it declares.
uint32_t get32(const uint8_t *p, bool bigEndian) {
  return bigEndian ? BIGEND_Get32(p) : getLE32(p);
}

// A GIOP string: big-endian length s and s bytes (the sender's NUL among
// them). Gives where the bytes are and s; pushes nothing.
bool readGiopString(SESBUF_Cursor *c, const uint8_t **bytes, uint32_t *len) {
  // The result points into the buffer and is not a copy, so it is usable only as long as the
  // buffer's bytes stay put. The length is widened to 64 bits so that 2^31 and above does not turn
  // negative. If the bytes are short, the cursor goes back to before the length, and len is
  // written only on success.
  const uint8_t *p;
  SESBUF_Cursor save = *c;
  if ((p = SESBUF_Take(c, 4)) == nullptr) return false;
  uint32_t s = BIGEND_Get32(p);
  if ((*bytes = SESBUF_Take(c, (int64_t)s)) == nullptr) {
    *c = save;
    return false;
  }
  *len = s;
  return true;
}

}  // namespace

extern "C" {

// On failure the caller's pointer is left untouched. On success the caller owns the context and
// releases it with PKTLIB_Destroy.
int32_t PKTLIB_Create(PktCntxt **context, int32_t role, ERRLIB_ErrorStack *stack) {
  if (context == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_CREATE, __func__);
    return 1;
  }
  PktCntxt *c = static_cast<PktCntxt *>(MMFLAT_NewClear(sizeof(PktCntxt), MM_AT(stack)));
  if (c == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_CREATE, __func__);
    return 1;
  }
  // The defaults describe an unfragmented GIOP 1.1 Request. Minor version 1 matters because
  // PKTLIB_Header_Put refuses fragments under 1.0.
  c->framing = PKTLIB_FRAMING_GIOP;
  c->majorVersion = 1;
  c->minorVersion = 1;
  c->requestId = 0;
  c->responseExpected = 1;
  c->fragmentState = PKTLIB_FRAG_WHOLE;
  c->replyStatus = PKTLIB_REPLY_NO_EXCEPTION;
  c->role = role;
  c->bigEndian = 1;
  // Key and operation are borrowed: PKTLIB_Destroy does not free them, so a replacement string
  // must outlive its use through the context.
  c->objectKey = PKTLIB_DEFAULT_OBJECT_KEY;
  c->operation = PKTLIB_DEFAULT_OPERATION;
  c->sysException = nullptr;
  *context = c;
  return 0;
}

// The text goes first because its pointer lives inside the structure. Clearing the field makes a
// second call do nothing.
static void freeSysException(PktCntxt *c, ERRLIB_ErrorStack *stack) {
  if (c->sysException == nullptr) return;
  MMFLAT_Free(c->sysException->exceptionId, MM_AT(stack));
  MMFLAT_Free(c->sysException, MM_AT(stack));
  c->sysException = nullptr;
}

int32_t PKTLIB_Destroy(PktCntxt *context, ERRLIB_ErrorStack *stack) {
  if (context == nullptr) return 0;
  freeSysException(context, stack);
  MMFLAT_Free(context, MM_AT(stack));
  return 0;
}

int32_t PKTLIB_Protocol_GetLen(int32_t *length) {
  if (length == nullptr) return 1;
  *length = kMagicLen;
  return 0;
}

// Unlike the put and get functions, the length functions have no error stack; a null result
// pointer or an unknown framing shows only in the return value 1.
int32_t PKTLIB_Header_GetLen(int32_t framing, int32_t *length) {
  if (length == nullptr) return 1;
  if (framing != PKTLIB_FRAMING_GIOP && framing != PKTLIB_FRAMING_TARNW) return 1;
  *length = kHeaderLen;
  return 0;
}

int32_t PKTLIB_Message_GetLen(int32_t framing, int32_t messageType, int32_t keyLength,
                              int32_t operationLength, int32_t *length) {
  if (length == nullptr || messageType < PKTLIB_MSG_REQUEST ||
      messageType > PKTLIB_MSG_MESSAGEERROR)
    return 1;
  // A GIOP Reply takes 17 bytes: four 4-byte numbers (service context count, request id, status,
  // session length) and one zero byte. The other non-Request types have no body here.
  if (framing == PKTLIB_FRAMING_GIOP) {
    if (messageType == PKTLIB_MSG_REQUEST) {
      if (keyLength < 0 || operationLength < 0) return 1;
      // The 34 is 12 bytes up to the key length, 4 for that length, 4 from the padding rule, 4 + 1
      // for the operation's length and NUL, and 9 closing bytes. The default key of 10 characters
      // and operation of 3 give 8 + 3 + 34 = 45. The sum is 64-bit so the range test comes before
      // narrowing. It must match what putGiopRequest writes.
      int64_t n = (int64_t)(keyLength & ~3) + operationLength + 34;
      if (n > INT32_MAX) return 1;
      *length = (int32_t)n;
    } else if (messageType == PKTLIB_MSG_REPLY) {
      *length = 17;
    } else {
      *length = 0;
    }
    return 0;
  }
  // In this framing a Request or Reply body is just the 4-byte request id.
  if (framing == PKTLIB_FRAMING_TARNW) {
    *length = (messageType == PKTLIB_MSG_REQUEST || messageType == PKTLIB_MSG_REPLY) ? 4 : 0;
    return 0;
  }
  return 1;
}

// The default GIOP Request gives 4 + 8 + 45 = 57 bytes, the room to reserve in front of the
// session data.
int32_t PKTLIB_GetLen(int32_t framing, int32_t messageType, int32_t keyLength,
                      int32_t operationLength, int32_t *length) {
  int32_t body;
  if (length == nullptr) return 1;
  if (PKTLIB_Message_GetLen(framing, messageType, keyLength, operationLength, &body) != 0) return 1;
  *length = kMagicLen + kHeaderLen + body;
  return 0;
}

int32_t PKTLIB_Format_Get(int32_t framing, int32_t messageType, int32_t *bits) {
  if (bits == nullptr || messageType < PKTLIB_MSG_REQUEST ||
      messageType > PKTLIB_MSG_MESSAGEERROR ||
      (framing != PKTLIB_FRAMING_GIOP && framing != PKTLIB_FRAMING_TARNW))
    return 1;
  // Requests and replies give 15 (1 + 2 + 4 + 8) in either framing. Other types give 23 in the own
  // framing, with the control session bit in place of the session bit, and 3 in GIOP.
  if (messageType == PKTLIB_MSG_REQUEST || messageType == PKTLIB_MSG_REPLY)
    *bits = PKTLIB_FMT_MAGIC | PKTLIB_FMT_HEADER | PKTLIB_FMT_BODY | PKTLIB_FMT_SESSION;
  else if (framing == PKTLIB_FRAMING_TARNW)
    *bits = PKTLIB_FMT_MAGIC | PKTLIB_FMT_HEADER | PKTLIB_FMT_BODY | PKTLIB_FMT_CONTROL_SESSION;
  else
    *bits = PKTLIB_FMT_MAGIC | PKTLIB_FMT_HEADER;
  return 0;
}

// Writing works by prepending, so the order is the reverse of the wire: session data first, then
// PKTLIB_Message_Put, PKTLIB_Header_Put and this function last.
int32_t PKTLIB_Protocol_Put(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack) {
  if (context == nullptr || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  const uint8_t *magic;
  if (context->framing == PKTLIB_FRAMING_GIOP)
    magic = kMagicGiop;
  else if (context->framing == PKTLIB_FRAMING_TARNW)
    magic = kMagicTarnw;
  else {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_MAGIC, __func__);
    return 1;
  }
  uint8_t *p = SESBUF_Prepend(buffer, kMagicLen);
  if (p == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  memcpy(p, magic, kMagicLen);
  return 0;
}

int32_t PKTLIB_Header_Put(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack) {
  // Checking the room up front lets the header be built in a local array and the result of
  // SESBUF_Prepend be used directly at the end.
  if (context == nullptr || buffer == nullptr || SESBUF_Room(buffer) < kHeaderLen) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  uint8_t h[kHeaderLen];
  if (context->framing == PKTLIB_FRAMING_GIOP) {
    int32_t id = 0;
    // The checks form a chain, so only the first mismatch is reported, and nothing has been
    // written to the buffer by then.
    if (context->majorVersion != 1)
      id = PKT_ERR_MAJOR_VERSION;
    else if (context->minorVersion < 0 || context->minorVersion > 1)
      id = PKT_ERR_MINOR_VERSION;
    else if (context->minorVersion == 0 && context->fragmentState != PKTLIB_FRAG_WHOLE)
      id = PKT_ERR_FRAGMENTED_1_0;
    else if (!sizeSuitsType(context->messageType, context->messageSize))
      id = PKT_ERR_SIZE_FOR_TYPE;
    if (id != 0) {
      ERRLIB_PUSH(stack, MOD_PKT, id, "PKTLIB_IIOP_Header_Put");
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_HEADER_PUT, __func__);
      return 1;
    }
    // In GIOP a later piece travels as a Fragment message whatever it continues. Only the first or
    // whole packet names Request or Reply.
    bool later =
        context->fragmentState == PKTLIB_FRAG_MIDDLE || context->fragmentState == PKTLIB_FRAG_LAST;
    uint8_t type = 0;
    switch (context->messageType) {
      case PKTLIB_MSG_REQUEST: type = later ? kGiopFragment : kGiopRequest; break;
      case PKTLIB_MSG_REPLY: type = later ? kGiopFragment : kGiopReply; break;
      case PKTLIB_MSG_CANCELREQUEST: type = kGiopCancelRequest; break;
      case PKTLIB_MSG_CLOSECONNECTION: type = kGiopCloseConnection; break;
      // Only PKTLIB_MSG_MESSAGEERROR arrives here, as sizeSuitsType has already refused unknown
      // types.
      default: type = kGiopMessageError; break;
    }
    h[0] = 1;
    h[1] = (uint8_t)context->minorVersion;
    // Bit 1 says that more fragments follow, so it is set for the first and middle pieces and
    // clear for the last or a whole message. Bit 0 stays clear, which declares big-endian numbers.
    h[2] = (context->fragmentState == PKTLIB_FRAG_FIRST ||
            context->fragmentState == PKTLIB_FRAG_MIDDLE)
               ? 2
               : 0;
    h[3] = type;
  } else if (context->framing == PKTLIB_FRAMING_TARNW) {
    // The own framing carries no version; its fragment state and message type go out as the
    // context's own values, without translation.
    h[0] = 0;
    h[1] = 0;
    h[2] = (uint8_t)context->fragmentState;
    h[3] = (uint8_t)context->messageType;
  } else {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_HEADER_PUT, __func__);
    return 1;
  }
  // The size comes from the context as the caller set it; PKTLIB_Message_Put does not fill it in.
  BIGEND_Put32(h + 4, context->messageSize);
  memcpy(SESBUF_Prepend(buffer, kHeaderLen), h, kHeaderLen);
  return 0;
}

// GIOP Request body, written at p (len bytes, already reserved).
static int32_t putGiopRequest(PktCntxt *c, uint8_t *p, int64_t len, uint32_t sessionLen,
                              ERRLIB_ErrorStack *stack) {
  const char *key = textOr(c->objectKey, "");
  const char *op = textOr(c->operation, "");
  int64_t n = (int64_t)strlen(key);
  int64_t m = (int64_t)strlen(op);
  // The padding is 1 to 4 bytes and never 0: a key of 10 gets 2 and a key of 8 gets 4.
  // getGiopRequest computes the same rule, so the two must change together.
  int64_t pad = 4 - (n % 4);
  int64_t at = 0;
  BIGEND_Put32(p, 0);
  BIGEND_Put32(p + 4, c->requestId);
  p[8] = c->responseExpected == 1 ? 1 : 0;
  p[9] = p[10] = p[11] = 0;
  at = 12;
  // The key is checked against the reserved length before any of it is copied, so a disagreement
  // with PKTLIB_Message_GetLen becomes an error instead of a write past the body.
  if (at + 4 + n + pad > len) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_TOO_LONG, "PKTLIB_IIOP_SequenceOctet_Put");
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_KEY_STRING, "PKTLIB_IIOP_Message_Request_Put");
    return 1;
  }
  BIGEND_Put32(p + at, (uint32_t)n);
  memcpy(p + at + 4, key, (size_t)n);
  memset(p + at + 4 + n, 0, (size_t)pad);
  at += 4 + n + pad;
  if (at + 4 + m + 1 > len) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_TOO_LONG, "PKTLIB_IIOP_String_Put");
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_STRING, "PKTLIB_IIOP_Message_Request_Put");
    return 1;
  }
  // The length counts the terminating NUL, so "TSP" is sent as length 4 followed by four bytes.
  BIGEND_Put32(p + at, (uint32_t)(m + 1));
  memcpy(p + at + 4, op, (size_t)m + 1);
  at += 4 + m + 1;
  // The last nine bytes are an empty principal, the session length and a zero byte.
  BIGEND_Put32(p + at, 0);
  BIGEND_Put32(p + at + 4, sessionLen);
  p[at + 8] = 0;
  return 0;
}

int32_t PKTLIB_Message_Put(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack) {
  if (context == nullptr || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  int64_t keyLen = (int64_t)strlen(textOr(context->objectKey, ""));
  int64_t opLen = (int64_t)strlen(textOr(context->operation, ""));
  int32_t len;
  // Both lengths are compared with INT32_MAX first because the casts in the call would otherwise
  // cut them.
  if (keyLen > INT32_MAX || opLen > INT32_MAX ||
      PKTLIB_Message_GetLen(context->framing, context->messageType, (int32_t)keyLen, (int32_t)opLen,
                            &len) != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_BODY_PUT, __func__);
    return 1;
  }
  if (SESBUF_Room(buffer) < len) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  if (len == 0) return 0;
  // This is taken before the body is prepended, so it counts just the bytes already in the buffer.
  // Session data added afterwards would not be included.
  uint32_t sessionLen = (uint32_t)buffer->length;
  // The body is written into the reserved room ahead of the front, and SESBUF_Prepend claims it
  // only once it is complete. A failed Request therefore leaves the buffer's bounds as they were.
  uint8_t *p = SESBUF_Front(buffer) - len;
  if (context->framing == PKTLIB_FRAMING_GIOP) {
    if (context->messageType == PKTLIB_MSG_REQUEST) {
      if (putGiopRequest(context, p, len, sessionLen, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_GIOP_BODY_PUT, "PKTLIB_IIOP_Message_Put");
        ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_BODY_PUT, __func__);
        return 1;
      }
    } else {
      BIGEND_Put32(p, 0);
      BIGEND_Put32(p + 4, context->requestId);
      BIGEND_Put32(p + 8, (uint32_t)context->replyStatus);
      BIGEND_Put32(p + 12, sessionLen);
      p[16] = 0;
    }
  } else {
    BIGEND_Put32(p, context->requestId);
  }
  SESBUF_Prepend(buffer, len);
  return 0;
}

// This must run before PKTLIB_Header_Get, which chooses its layout by the framing set here. An
// unknown magic leaves both context and buffer position unchanged.
int32_t PKTLIB_Protocol_Get(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack) {
  if (context == nullptr || buffer == nullptr || SESBUF_Left(buffer) < kMagicLen) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  const uint8_t *p = SESBUF_Front(buffer);
  if (memcmp(p, kMagicGiop, kMagicLen) == 0)
    context->framing = PKTLIB_FRAMING_GIOP;
  else if (memcmp(p, kMagicTarnw, kMagicLen) == 0)
    context->framing = PKTLIB_FRAMING_TARNW;
  else {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_MAGIC, __func__);
    return 1;
  }
  SESBUF_Consume(buffer, kMagicLen);
  return 0;
}

int32_t PKTLIB_Header_Get(PktCntxt *context, BUFMGR_Buf *buffer, int32_t continuation,
                          ERRLIB_ErrorStack *stack) {
  if (context == nullptr || buffer == nullptr || SESBUF_Left(buffer) < kHeaderLen) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    return 1;
  }
  const uint8_t *h = SESBUF_Front(buffer);
  // The own framing has one header layout for all pieces, so continuation plays no part in this
  // branch. The version is set to fixed values as none is sent.
  if (context->framing == PKTLIB_FRAMING_TARNW) {
    if (h[3] > PKTLIB_MSG_CLOSECONNECTION) {
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_MESSAGE_TYPE, "PKTLIB_TARNW_Header_Get");
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_HEADER_GET, __func__);
      return 1;
    }
    context->fragmentState = h[2];
    context->messageType = h[3];
    context->messageSize = BIGEND_Get32(h + 4);
    context->majorVersion = 1;
    context->minorVersion = 0;
    SESBUF_Consume(buffer, kHeaderLen);
    return 0;
  }
  if (context->framing != PKTLIB_FRAMING_GIOP) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_MAGIC, __func__);
    return 1;
  }
  int32_t id = 0;
  // A continuation must be GIOP 1.1 and big-endian. It updates the fragment state and size but
  // leaves messageType as the first piece's header set it.
  if (continuation) {
    if (h[0] != 1)
      id = PKT_ERR_MAJOR_VERSION;
    else if (h[1] != 1)
      id = PKT_ERR_MINOR_VERSION;
    else if (h[2] & 1)
      id = PKT_ERR_LITTLE_ENDIAN_FRAGMENT;
    if (id != 0) {
      ERRLIB_PUSH(stack, MOD_PKT, id, "PKTLIB_IIOP_Header_GetFrag");
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_GIOP_HEADER_GET, __func__);
      return 1;
    }
    context->majorVersion = 1;
    context->minorVersion = 1;
    context->bigEndian = 1;
    // A continuation with the more-fragments bit is a middle piece; without it, the piece is the
    // last one.
    context->fragmentState = (h[2] & 2) ? PKTLIB_FRAG_MIDDLE : PKTLIB_FRAG_LAST;
    context->messageSize = BIGEND_Get32(h + 4);
    SESBUF_Consume(buffer, kHeaderLen);
    return 0;
  }
  int32_t type = -1;
  bool bigEndian = (h[2] & 1) == 0;
  uint32_t size = get32(h + 4, bigEndian);
  if (h[0] != 1)
    id = PKT_ERR_MAJOR_VERSION;
  else if (h[1] > 1)
    id = PKT_ERR_MINOR_VERSION;
  else if ((h[2] & 2) && h[1] != 1)
    id = PKT_ERR_MINOR_VERSION;
  if (id == 0) {
    switch (h[3]) {
      case kGiopRequest: type = PKTLIB_MSG_REQUEST; break;
      case kGiopReply: type = PKTLIB_MSG_REPLY; break;
      case kGiopCancelRequest: type = PKTLIB_MSG_CANCELREQUEST; break;
      case kGiopCloseConnection: type = PKTLIB_MSG_CLOSECONNECTION; break;
      case kGiopMessageError: type = PKTLIB_MSG_MESSAGEERROR; break;
      case kGiopFragment:
        // The Fragment type does not say what it belongs to, so the role decides: an initiator
        // receives replies, a responder requests.
        type = context->role == PKTLIB_ROLE_INITIATOR ? PKTLIB_MSG_REPLY : PKTLIB_MSG_REQUEST;
        break;
      // Types 3 and 4, GIOP's LocateRequest and LocateReply, end here along with unknown values.
      default: id = PKT_ERR_MESSAGE_TYPE; break;
    }
  }
  // The size is tested only if nothing failed earlier; otherwise type is still -1 and this would
  // overwrite the first error.
  if (id == 0 && !sizeSuitsType(type, size)) id = PKT_ERR_SIZE_FOR_TYPE;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, id, "PKTLIB_IIOP_Header_Get");
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_GIOP_HEADER_GET, __func__);
    return 1;
  }
  // The context changes only after every check has passed, and the header is consumed last, so a
  // refused header leaves both as they were.
  context->majorVersion = 1;
  context->minorVersion = h[1];
  context->bigEndian = bigEndian ? 1 : 0;
  context->fragmentState = (h[2] & 2) ? PKTLIB_FRAG_FIRST : PKTLIB_FRAG_WHOLE;
  context->messageType = type;
  context->messageSize = size;
  SESBUF_Consume(buffer, kHeaderLen);
  return 0;
}

// GIOP Reply body. Gives the number of bytes to consume.
static int32_t getGiopReply(PktCntxt *c, SESBUF_Cursor *cur, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "PKTLIB_IIOP_Message_Reply_Get";
  static const char *const kExc = "PKTLIB_IIOP_Message_ReplyBody_SystemException_Get";
  const uint8_t *p;
  if ((p = SESBUF_Take(cur, 12)) == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, kIn);
    return 1;
  }
  bool be = c->bigEndian != 0;
  // Only an empty service context list is accepted, because the fields after it are read at fixed
  // offsets.
  if (get32(p, be) != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_SERVICE_CONTEXT, kIn);
    return 1;
  }
  uint32_t requestId = get32(p + 4, be);
  uint32_t status = get32(p + 8, be);
  if (status > PKTLIB_REPLY_LOCATION_FORWARD) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_REPLY_STATUS, kIn);
    return 1;
  }
  PKTLIB_SysException *exc = nullptr;
  // A normal reply has five more bytes, which are skipped without comparing the length. A system
  // exception is parsed in full. For the other two statuses only the first 12 bytes are taken, and
  // the rest stays in the buffer.
  if (status == PKTLIB_REPLY_NO_EXCEPTION) {
    if ((p = SESBUF_Take(cur, 5)) == nullptr) {  // L and the zero byte
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, kIn);
      return 1;
    }
  } else if (status == PKTLIB_REPLY_SYSTEM_EXCEPTION) {
    const uint8_t *idBytes;
    uint32_t idLen;
    // The upper limit keeps idLen + 1 within int32_t for the allocation below.
    if (!readGiopString(cur, &idBytes, &idLen) || idLen >= (uint32_t)INT32_MAX) {
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_STRING, kExc);
      return 1;
    }
    if ((p = SESBUF_Take(cur, 8)) == nullptr) {
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, kExc);
      return 1;
    }
    uint32_t minor = get32(p, be);
    uint32_t completion = get32(p + 4, be);
    exc = static_cast<PKTLIB_SysException *>(
        MMFLAT_NewClear(sizeof(PKTLIB_SysException), MM_AT(stack)));
    char *text = exc != nullptr ? static_cast<char *>(MMFLAT_New((int32_t)idLen + 1, MM_AT(stack)))
                                : nullptr;
    if (text == nullptr) {
      MMFLAT_Free(exc, MM_AT(stack));
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_STRING, kExc);
      return 1;
    }
    memcpy(text, idBytes, idLen);
    // The extra byte guarantees termination even if the sender left out its NUL or sent an empty
    // id.
    text[idLen] = '\0';
    exc->exceptionId = text;
    // A minor code of 0x12345678 splits into 0x12345000 and 0x678.
    exc->minorCodeHigh = minor & ~0xFFFu;
    exc->minorCodeLow = minor & 0xFFFu;
    exc->completionStatus = completion;
  }
  // The previous exception is replaced only once the new reply is fully read. For other statuses
  // exc is null, so an old exception does not linger.
  freeSysException(c, stack);
  c->sysException = exc;
  c->requestId = requestId;
  c->replyStatus = (int32_t)status;
  return 0;
}

// GIOP Request body (responder side): checks the key and the operation.
static int32_t getGiopRequest(PktCntxt *c, SESBUF_Cursor *cur, ERRLIB_ErrorStack *stack) {
  static const char *const kIn = "PKTLIB_IIOP_Message_Request_Get";
  const uint8_t *p;
  if ((p = SESBUF_Take(cur, 12)) == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, kIn);
    return 1;
  }
  if (BIGEND_Get32(p) != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_SERVICE_CONTEXT, kIn);
    return 1;
  }
  uint32_t requestId = BIGEND_Get32(p + 4);
  uint8_t responseExpected = p[8];
  if (responseExpected > 1) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_RESPONSE_FLAG, kIn);
    return 1;
  }
  // Object key: length n, n bytes, then 4 - (n mod 4) zero bytes.
  const uint8_t *lp;
  const uint8_t *key;
  if ((lp = SESBUF_Take(cur, 4)) == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_KEY_STRING, kIn);
    return 1;
  }
  uint32_t n = BIGEND_Get32(lp);
  // The 64-bit sum keeps huge lengths from wrapping: n = 4294967295 needs 4294967296 bytes and
  // fails the cursor's check. For n = 10 it is 10 + 4 - 2 = 12.
  int64_t keyRoom = (int64_t)n + 4 - (int64_t)(n % 4);
  if ((key = SESBUF_Take(cur, keyRoom)) == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_KEY_STRING, kIn);
    return 1;
  }
  const char *wantKey = textOr(c->objectKey, "");
  // The length comparison comes first so that memcmp does not run past the end of the expected
  // key.
  if (strlen(wantKey) != n || memcmp(wantKey, key, n) != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_OBJECT_KEY, kIn);
    return 1;
  }
  const uint8_t *op;
  uint32_t s;
  if (!readGiopString(cur, &op, &s)) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_STRING, kIn);
    return 1;
  }
  // The sender's NUL ends the text; a peer may leave it out.
  uint32_t textLen = (s > 0 && op[s - 1] == 0) ? s - 1 : s;
  const char *wantOp = textOr(c->operation, "");
  // Both forms match here: "TSP" sent with its NUL has s = 4 and textLen 3, and without it s = 3
  // and textLen 3. Only one trailing NUL is dropped.
  if (strlen(wantOp) != textLen || memcmp(wantOp, op, textLen) != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_OPERATION, kIn);
    return 1;
  }
  if ((p = SESBUF_Take(cur, 9)) == nullptr) {  // principal length, L and the zero byte
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, kIn);
    return 1;
  }
  // The nine bytes taken assume an empty principal; a longer one would shift the fields behind it.
  if (BIGEND_Get32(p) != 0) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_PRINCIPAL, kIn);
    return 1;
  }
  // These are stored last, so a refused request leaves the context's id and response flag alone.
  c->requestId = requestId;
  c->responseExpected = responseExpected;
  return 0;
}

int32_t PKTLIB_Message_Get(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack) {
  if (context == nullptr || buffer == nullptr) {
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
    ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_BODY_GET, __func__);
    return 1;
  }
  bool carries =
      context->messageType == PKTLIB_MSG_REQUEST || context->messageType == PKTLIB_MSG_REPLY;
  // The type comes from PKTLIB_Header_Get, which must have run. Other messages succeed with
  // nothing consumed, so the 4-byte id of a CancelRequest stays in the buffer.
  if (!carries) return 0;
  SESBUF_Cursor cur = SESBUF_CursorOf(buffer);
  if (context->framing == PKTLIB_FRAMING_TARNW) {
    const uint8_t *p;
    if ((p = SESBUF_Take(&cur, 4)) == nullptr) {
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_ROOM, __func__);
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_BODY_GET, __func__);
      return 1;
    }
    context->requestId = BIGEND_Get32(p);
  } else if (context->messageType == PKTLIB_MSG_REPLY) {
    if (getGiopReply(context, &cur, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_REPLY_GET, "PKTLIB_IIOP_Message_Get");
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_BODY_GET, __func__);
      return 1;
    }
  } else {
    if (getGiopRequest(context, &cur, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_REQUEST_GET, "PKTLIB_IIOP_Message_Get");
      ERRLIB_PUSH(stack, MOD_PKT, PKT_ERR_BODY_GET, __func__);
      return 1;
    }
  }
  // Parsing moves only the local cursor, so the buffer advances just on success and then starts at
  // the session data of a normal message.
  SESBUF_Consume(buffer, cur.used);
  return 0;
}

}  // extern "C"
