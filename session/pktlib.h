/* Packet library: the outer framing of every packet of the session protocol,
 * GIOP 1.0/1.1 (framing 0) or the own framing "KTRN" (framing 1). Writers
 * prepend into a buffer's reserved room; readers consume from the front. */
#ifndef TARNW_SESSION_PKTLIB_H
#define TARNW_SESSION_PKTLIB_H

#include <stdint.h>

#include "runtime/bufmgr.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PKTLIB_FRAMING_GIOP = 0, PKTLIB_FRAMING_TARNW = 1 };

/* Message types of a packet context. */
enum {
  PKTLIB_MSG_REQUEST = 0,
  PKTLIB_MSG_REPLY = 1,
  PKTLIB_MSG_CANCELREQUEST = 2,
  PKTLIB_MSG_CLOSECONNECTION = 3,
  PKTLIB_MSG_MESSAGEERROR = 4
};

/* Fragment states. */
enum { PKTLIB_FRAG_WHOLE = 0, PKTLIB_FRAG_FIRST = 1, PKTLIB_FRAG_MIDDLE = 2, PKTLIB_FRAG_LAST = 3 };

/* Reply statuses. */
enum {
  PKTLIB_REPLY_NO_EXCEPTION = 0,
  PKTLIB_REPLY_USER_EXCEPTION = 1,
  PKTLIB_REPLY_SYSTEM_EXCEPTION = 2,
  PKTLIB_REPLY_LOCATION_FORWARD = 3
};

/* Bits of PKTLIB_Format_Get. */
enum {
  PKTLIB_FMT_MAGIC = 1,
  PKTLIB_FMT_HEADER = 2,
  PKTLIB_FMT_BODY = 4,
  PKTLIB_FMT_SESSION = 8,
  PKTLIB_FMT_CONTROL_SESSION = 16
};

enum { PKTLIB_ROLE_INITIATOR = 0, PKTLIB_ROLE_RESPONDER = 1 };

#define PKTLIB_DEFAULT_OBJECT_KEY "IIOP:twx::"
#define PKTLIB_DEFAULT_OPERATION "TSP"

/* System exception of a GIOP Reply with reply status 2. */
typedef struct PKTLIB_SysException {
  char *exceptionId;      /* owned, always terminated */
  uint32_t minorCodeHigh; /* minor code with its low 12 bits cleared */
  uint32_t minorCodeLow;  /* its low 12 bits */
  uint32_t completionStatus;
} PKTLIB_SysException;

/* Packet context of one message. */
typedef struct PktCntxt {
  int32_t framing;
  uint32_t messageSize; /* bytes after magic and header */
  int32_t majorVersion;
  int32_t minorVersion;
  int32_t messageType;
  uint32_t requestId;
  int32_t responseExpected;
  int32_t fragmentState;
  int32_t replyStatus;
  int32_t role; /* fixed at creation */
  int32_t bigEndian;
  const char *objectKey;             /* borrowed */
  const char *operation;             /* borrowed */
  PKTLIB_SysException *sysException; /* owned or null */
} PktCntxt;

int32_t PKTLIB_Create(PktCntxt **context, int32_t role, ERRLIB_ErrorStack *stack);
int32_t PKTLIB_Destroy(PktCntxt *context, ERRLIB_ErrorStack *stack);

int32_t PKTLIB_Protocol_GetLen(int32_t *length);
int32_t PKTLIB_Header_GetLen(int32_t framing, int32_t *length);
int32_t PKTLIB_Message_GetLen(int32_t framing, int32_t messageType, int32_t keyLength,
                              int32_t operationLength, int32_t *length);
int32_t PKTLIB_GetLen(int32_t framing, int32_t messageType, int32_t keyLength,
                      int32_t operationLength, int32_t *length);
int32_t PKTLIB_Format_Get(int32_t framing, int32_t messageType, int32_t *bits);

int32_t PKTLIB_Protocol_Put(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack);
int32_t PKTLIB_Header_Put(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack);
int32_t PKTLIB_Message_Put(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack);

int32_t PKTLIB_Protocol_Get(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack);
int32_t PKTLIB_Header_Get(PktCntxt *context, BUFMGR_Buf *buffer, int32_t continuation,
                          ERRLIB_ErrorStack *stack);
int32_t PKTLIB_Message_Get(PktCntxt *context, BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
