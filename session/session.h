/* Session protocol: the session object with its attributes and the
 * table-driven protocol machine of the half-duplex session layer between the
 * initiator (client) and the responder (server). Every operation returns 0
 * for success and 1 for failure and pushes records of origin 51 on the error
 * stack given last. */
#ifndef TARNW_SESSION_SESSION_H
#define TARNW_SESSION_SESSION_H

#include <stdint.h>

#include "runtime/bufmgr.h"
#include "runtime/cntxtlib.h"
#include "runtime/errlib.h"
#include "runtime/stasync.h"
#include "session/pktlib.h"
#include "session/spdu.h"
#include "session/treptcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The head of the session manager's record: its context node comes first. */
typedef struct SESMGR_Head {
  CNTXT_Handle *context;
} SESMGR_Head;

/* The session defaults the manager hands to every new session. */
typedef struct SESMGR_SessionDefaults {
  int32_t headerRoom;
  int32_t reserved;
  int32_t trProtocol;
  int32_t protocolOptions;
  int32_t maxTsduSize1;
  int32_t maxTsduSize2;
} SESMGR_SessionDefaults;

enum { SESSION_ROLE_INITIATOR = 0, SESSION_ROLE_RESPONDER = 1 };

/* Protocol states. */
enum {
  SESSION_STATE_IDLE_RESPONDER = 1,
  SESSION_STATE_IDLE_INITIATOR = 2,
  SESSION_STATE_CONNECTED_INITIATOR = 3,
  SESSION_STATE_WAIT_CONNECT = 4,
  SESSION_STATE_WAIT_ACCEPT = 5,
  SESSION_STATE_WAIT_DISCONNECT = 6,
  SESSION_STATE_CONNECT_RECEIVED = 7,
  SESSION_STATE_FINISH_RECEIVED = 8,
  SESSION_STATE_EXCDATA_SENT = 9,
  SESSION_STATE_EXCDATA_RECEIVED = 10,
  SESSION_STATE_DATA_TRANSFER = 11,
  SESSION_STATE_RELEASED = 12,
  SESSION_STATE_CLOSED = 13,
  SESSION_STATE_ABORTED = 14
};

/* Process states of a responder session. */
enum {
  SESSION_PROC_NONE = 0,
  SESSION_PROC_ACTIVE = 1,
  SESSION_PROC_PASSIVE = 2,
  SESSION_PROC_PENDING_STOP = 3,
  SESSION_PROC_STOPPED = 4
};

/* Protocol option bits. */
enum { SESSION_OPT_SECOND_CHANNEL = 2, SESSION_OPT_INTERRUPT = 4, SESSION_OPT_DEAD_CHECK = 8 };

/* Functional units. */
enum {
  SESSION_FU_KERNEL = 1,
  SESSION_FU_EXPEDITED = 4,
  SESSION_FU_EXCEPTIONS = 16,
  SESSION_FU_TYPED_DATA = 32,
  SESSION_FU_ALL = 53
};

/* Request types of the user. */
enum {
  SESSION_REQ_CONNECT = 1,
  SESSION_REQ_FINISH = 2,
  SESSION_REQ_DATA = 3,
  SESSION_REQ_UABORT = 4,
  SESSION_REQ_PABORT = 5,
  SESSION_REQ_EXCRPT = 6,
  SESSION_REQ_EXPEDITED = 7,
  SESSION_REQ_TYPED_DATA = 8
};

/* Reply kinds of a responder's user. */
enum {
  SESSION_REPLY_CONNECT = 1,
  SESSION_REPLY_DISCONNECT = 2,
  SESSION_REPLY_DATA = 3,
  SESSION_REPLY_EXCRPT = 6,
  SESSION_REPLY_EXPEDITED = 7,
  SESSION_REPLY_TYPED_DATA = 8,
  SESSION_REPLY_REFUSE = 9
};

/* Outcomes of a received SPDU on the initiator. */
enum {
  SESSION_OUTCOME_OK = 1,
  SESSION_OUTCOME_REFUSED = 2,
  SESSION_OUTCOME_ENDED = 3,
  SESSION_OUTCOME_EXCEPTION = 5
};

/* Results of SESSION_WaitForStop. */
enum { SESSION_STOP_DONE = 2, SESSION_STOP_ABORTED = 3, SESSION_STOP_CLOSED = 10 };

/* Synchroniser options of the waits: the caller holds the synchroniser
 * already, and/or wants it kept locked on return. */
enum { SESSION_SYNC_LOCKED = 1, SESSION_SYNC_KEEP_LOCKED = 2 };

/* Attribute ids. */
enum {
  SESSION_ATTR_SERVICE_ADDRESS = 1,
  SESSION_ATTR_TR_PROTOCOL = 2,
  SESSION_ATTR_USER_BUFFER = 3,
  SESSION_ATTR_CALLING_SELECTOR = 4,
  SESSION_ATTR_CALLED_SELECTOR = 5,
  SESSION_ATTR_CALLING_HOST = 6,
  SESSION_ATTR_CALLED_URL = 7,
  SESSION_ATTR_CALLING_URL_NUMERIC = 8,
  SESSION_ATTR_CALLED_URL_NUMERIC = 9,
  SESSION_ATTR_CANCEL_REQUEST_ID = 10,
  SESSION_ATTR_HEADER_ROOM = 11,
  SESSION_ATTR_RESERVED = 12,
  SESSION_ATTR_PROTOCOL_OPTIONS = 13,
  SESSION_ATTR_INTERRUPT_HANDLE = 14,
  SESSION_ATTR_TYPED_DATA_COUNT = 15,
  SESSION_ATTR_CONVERSATION = 16,
  SESSION_ATTR_LAST_TYPED_DATA_ID = 17,
  SESSION_ATTR_MAX_TSDU_SIZE1 = 18,
  SESSION_ATTR_MAX_TSDU_SIZE2 = 19,
  SESSION_ATTR_OBJECT_KEY = 20,
  SESSION_ATTR_OPERATION = 21,
  SESSION_ATTR_DEAD_LIMIT = 22,
  SESSION_ATTR_TLS_INFO = 23,
  SESSION_ATTR_TLS_CONTEXT = 24,
  SESSION_ATTR_IDLE_COUNT = 25,
  SESSION_ATTR_CONVERSATION_TEXT = 26
};

/* The header room every send buffer has in front of its user data. */
#define SESSION_HEADER_ROOM 211
#define SESSION_OBJECT_KEY_MAX 64
#define SESSION_OPERATION_MAX 32

/* The conversation: framing and version (attribute 16, 12 bytes). */
typedef struct SESSION_Conversation {
  int32_t framing;
  int32_t major;
  int32_t minor;
} SESSION_Conversation;

/* A transport channel: the endpoint and whether it is open. */
typedef struct SESSION_Channel {
  int32_t open;
  TrEndPoint_Handle *endpoint;
} SESSION_Channel;

typedef struct SESSION {
  CNTXT_Handle *context; /* type 7 under the manager's node */
  SESMGR_Head *manager;  /* borrowed */
  int32_t role;
  int32_t state;
  int32_t turn;
  SESSION_Channel *firstChannel;
  SESSION_Channel *secondChannel;
  STASYNC_Handle *sync; /* process state, cancel mark, second channel */
  int32_t procState;
  SPDU_SessionKey key;
  uint32_t messageCounter;
  int32_t abortSource;
  int32_t abortReason;
  int32_t stateBeforeAbort;
  int32_t excRptValue;
  BUFMGR_Buf *userBuffer;
  SPDU_Selector calling;
  SPDU_Selector called;
  int32_t cancelFlag;
  uint32_t cancelRequestId;
  char *serviceAddress; /* owned */
  void *interruptHandle;
  int32_t headerRoom;
  int32_t reserved;
  int32_t functionalUnits;
  int32_t trProtocol;
  int32_t protocolOptions;
  int32_t maxTsduSize1;
  int32_t maxTsduSize2;
  uint32_t lastTypedDataId;
  int32_t typedDataCount;
  int32_t deadLimit;
  SESSION_Conversation conversation;
  int32_t idleCount;
  void *tlsContext; /* borrowed */
  char objectKey[SESSION_OBJECT_KEY_MAX + 1];
  char operation[SESSION_OPERATION_MAX + 1];
  /* Server role: the workers using the session now, and what the last of
   * them finishes when the session was given up meanwhile (0 nothing, 1 free
   * it, 2 end it as a detached session). */
  int32_t holds;
  int32_t retired;
} SESSION;

/* Object and attributes. */
int32_t SESSION_Create(SESMGR_Head *manager, const SESMGR_SessionDefaults *defaults,
                       SESSION **session, int32_t role, ERRLIB_ErrorStack *stack);
int32_t SESSION_Destroy(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_Attribute_Set(SESSION *s, int32_t id, const void *value, int32_t length,
                              ERRLIB_ErrorStack *stack);
int32_t SESSION_Attribute_Get(SESSION *s, int32_t id, void *buffer, int32_t size, int32_t *length,
                              ERRLIB_ErrorStack *stack);
int32_t SESSION_Attribute_IsSet(SESSION *s, int32_t id, int32_t *flag, ERRLIB_ErrorStack *stack);
int32_t SESSION_Lock(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_Unlock(SESSION *s, ERRLIB_ErrorStack *stack);

int32_t SESSION_Key_Register(SESSION *s, const uint8_t *bytes, int32_t length,
                             ERRLIB_ErrorStack *stack);
int32_t SESSION_Key_Deregister(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_Key_Get(SESSION *s, SPDU_SessionKey *key, ERRLIB_ErrorStack *stack);

int32_t SESSION_FirstChannel_Get(SESSION *s, TrEndPoint_Handle **ep, ERRLIB_ErrorStack *stack);
int32_t SESSION_FirstChannel_IsOpen(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack);
int32_t SESSION_SecondChannel_Open(SESSION *s, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t SESSION_SecondChannel_Get(SESSION *s, TrEndPoint_Handle **ep, ERRLIB_ErrorStack *stack);
int32_t SESSION_SecondChannel_IsOpen(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack);
int32_t SESSION_SecondChannel_Close(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_SecondChannel_NotifyClose(SESSION *s, int32_t signal, ERRLIB_ErrorStack *stack);
int32_t SESSION_SecondChannel_WaitForClose(SESSION *s, int32_t timeout, int32_t syncOption,
                                           ERRLIB_ErrorStack *stack);

int32_t SESSION_SetProcessState(SESSION *s, int32_t state, int32_t *wasPendingStop,
                                ERRLIB_ErrorStack *stack);
int32_t SESSION_GetProcessState(SESSION *s, int32_t *state, ERRLIB_ErrorStack *stack);
int32_t SESSION_LockProcState(SESSION *s, int32_t state, int32_t *wasPendingStop,
                              ERRLIB_ErrorStack *stack);
int32_t SESSION_UnlockProcState(SESSION *s, int32_t state, ERRLIB_ErrorStack *stack);
int32_t SESSION_NotifyStop(SESSION *s, int32_t signal, ERRLIB_ErrorStack *stack);
int32_t SESSION_Stop(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_WaitForStop(SESSION *s, int32_t timeout, int32_t orderlyRelease, int32_t syncOption,
                            int32_t *result, ERRLIB_ErrorStack *stack);
int32_t SESSION_Cancel_On(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_Cancel_Off(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_NotifyCancelOff(SESSION *s, int32_t signal, ERRLIB_ErrorStack *stack);
int32_t SESSION_WaitForCancelOff(SESSION *s, int32_t timeout, int32_t syncOption,
                                 ERRLIB_ErrorStack *stack);
const char *SESSION_GetProcStateStr(int32_t state);

/* Protocol machine. */
int32_t SESSION_HandleUserRequest(SESSION *s, int32_t requestType, PktCntxt *pc, SPDU_Param *spdu,
                                  ERRLIB_ErrorStack *stack);
int32_t SESSION_HandleUserReply(SESSION *s, int32_t replyKind, uint32_t requestId,
                                int32_t replyStatus, PktCntxt *pc, SPDU_Param *spdu,
                                ERRLIB_ErrorStack *stack);
int32_t SESSION_HandleIncomingRequest(SESSION *s, PktCntxt *pc, const SPDU_Param *spdu,
                                      int32_t *requestType, ERRLIB_ErrorStack *stack);
int32_t SESSION_HandleIncomingReply(SESSION *s, PktCntxt *pc, const SPDU_Param *spdu,
                                    int32_t *outcome, ERRLIB_ErrorStack *stack);
int32_t SESSION_HandleSpawnRequest(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_ActiveOpen(SESSION *s, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t SESSION_PassiveOpen(SESSION *s, TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t SESSION_Close(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_TimeOut(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_Abort(SESSION *s, ERRLIB_ErrorStack *stack);
int32_t SESSION_AbortParam_Set(SESSION *s, int32_t source, int32_t reason,
                               ERRLIB_ErrorStack *stack);
int32_t SESSION_AbortParam_Get(SESSION *s, int32_t *source, int32_t *reason,
                               ERRLIB_ErrorStack *stack);
int32_t SESSION_AbortProtoState_Get(SESSION *s, int32_t *state, ERRLIB_ErrorStack *stack);
int32_t SESSION_ExcRptParam_Set(SESSION *s, int32_t value, ERRLIB_ErrorStack *stack);
int32_t SESSION_ExcRptParam_Get(SESSION *s, int32_t *value, ERRLIB_ErrorStack *stack);
int32_t SESSION_RequestPending(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack);
int32_t SESSION_IsAborted(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack);
int32_t SESSION_IsReleased(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack);
int32_t SESSION_IsClosed(SESSION *s, int32_t *flag, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
