/* Session manager: the facade of the session protocol stack. It creates and
 * destroys sessions, sets and reads their attributes, connects them, sends a
 * request, receives the reply, cancels over a second channel and disconnects.
 * It keeps the transport-manager load list and, for the server role, the
 * session list. Records are pushed under origin 52 ("Session Manager"). The
 * five client operations take two error stacks: the detail records, then
 * exactly one record whose id is the diagnostic code. */
#ifndef TARNW_SESSION_SESMGR_H
#define TARNW_SESSION_SESMGR_H

#include <stdint.h>

#include "runtime/bufmgr.h"
#include "runtime/cntxtlib.h"
#include "runtime/collib.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"
#include "runtime/stasync.h"
#include "session/session.h"
#include "session/sesxfer.h"
#include "session/trmgrtcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context type of the manager's node. */
#define SESMGR_CNTXT_TYPE 6

/* Manager states. */
enum {
  SESMGR_STATE_CREATED = 1,
  SESMGR_STATE_STARTING = 2,
  SESMGR_STATE_STARTED = 3,
  SESMGR_STATE_STOPPING = 4,
  SESMGR_STATE_STOPPED = 5,
  SESMGR_STATE_DESTROYED = 6
};

/* Session-list states and results. */
enum { SESMGR_LIST_OPEN = 1, SESMGR_LIST_CLOSING = 2, SESMGR_LIST_CLOSED = 3 };
enum {
  SESMGR_LIST_NOTFOUND = 0,
  SESMGR_LIST_FOUND = 1,
  SESMGR_LIST_RESULT_CLOSED = 2,
  SESMGR_LIST_DETACHED = 3
};

/* Diagnostic codes of the client road (the client core reports 2000 + code). */
enum {
  SESMGR_DIAG_TIMEOUT = 200,
  SESMGR_DIAG_BUFFER = 202,
  SESMGR_DIAG_PROTOCOL = 204,
  SESMGR_DIAG_NOINTERRUPT = 206,
  SESMGR_DIAG_INTERNAL = 208,
  SESMGR_DIAG_NOPENDING = 209,
  SESMGR_DIAG_PEERABORT = 250,
  SESMGR_DIAG_ABORTED = 251,
  SESMGR_DIAG_TRMGR = 309,
  SESMGR_DIAG_REFUSED = 449,
  SESMGR_DIAG_NOADDRESS = 468
};

/* Manager attribute ids (SESMGR_Attribute_Set, SESMGR_Attribute_Get). */
enum {
  SESMGR_ATTR_MAX_SESSIONS = 1,   /* sessions accepted over the server's life */
  SESMGR_ATTR_MAX_CONCURRENT = 2, /* server sessions at the same time */
  SESMGR_ATTR_MAX_TSDU = 3,       /* maximum TSDU size of server sessions */
  SESMGR_ATTR_IDLE_INTERVAL = 4,  /* idle-check interval, seconds */
  SESMGR_ATTR_IDLE_TIMEOUT = 5,   /* idle time-out of a server session, seconds */
  SESMGR_ATTR_TRANSPORT = 6,      /* transport protocol */
  SESMGR_ATTR_LISTEN_ADDRESS = 7, /* listen address (text) */
  SESMGR_ATTR_START_MODE = 8,     /* SESMGR_MODE_* */
  SESMGR_ATTR_PACKET_HOOK = 9,    /* packet hook (the value itself) */
  SESMGR_ATTR_OBJECT_KEY = 10,    /* GIOP object key (text) */
  SESMGR_ATTR_OPERATION = 11,     /* GIOP operation (text) */
  SESMGR_ATTR_RECV_BUFFER = 12,   /* receive buffer size of server requests */
  SESMGR_ATTR_CLOSE_TIMEOUT = 13, /* close time-out of server sessions, seconds */
  SESMGR_ATTR_READ_TIMEOUT = 14,  /* read time-out of one message, seconds */
  SESMGR_ATTR_TLS_CONTEXT = 15    /* TLS context (the value itself) */
};

/* Start modes (manager attribute 8). */
enum { SESMGR_MODE_SPAWNER = 1, SESMGR_MODE_SINGLE = 2, SESMGR_MODE_SERVER = 3 };

/* One row of the abort table. */
typedef struct SESMGR_DiagAbort {
  int32_t code;
  int32_t source;
  int32_t reason;
} SESMGR_DiagAbort;

extern const SESMGR_DiagAbort gDiagAbort[77];

/* Transport load list: entries {transport manager, use count}. */
typedef struct SESMGR_TrMgrEntry {
  TRMGR_Handle *trmgr;
  int32_t uses;
} SESMGR_TrMgrEntry;

typedef struct SESMGR_TrMgrLoadList {
  COLL_Handle *entries;
  CS_CriticalSection lock;
  int32_t count;
} SESMGR_TrMgrLoadList;

/* Session list of the server role. */
typedef struct SESMGR_SessionList {
  COLL_Handle *sessions;
  CS_CriticalSection lock;
  int32_t maxTotal;
  int32_t total;
  int32_t maxAtOnce;
  int32_t current;
  int32_t state;
} SESMGR_SessionList;

/* What the manager keeps per client session besides the session object. */
typedef struct SESMGR_SessionRec {
  SESSION *session;
  BUFMGR_Buf *pending;        /* pending send buffer */
  TrEndPoint_Handle *firstEp; /* first-channel endpoint still to release */
  int32_t holdsLoad;          /* a transport load still to release */
  int32_t secondLoad;         /* the load taken for a second channel */
  /* The fields above are read and written under the manager's recLock.
   * One cancel of the session at a time: it owns the second channel and
   * the load it takes while it runs. */
  CS_CriticalSection cancelLock;
  struct SESMGR_SessionRec *next;
} SESMGR_SessionRec;

typedef struct SESMGR {
  SESMGR_Head head; /* context node, type 6 */
  int32_t startMode;
  int32_t state;
  void *rpcHandler;
  int32_t handlerValue;
  void *waitCallback;
  SESSION_PacketHook hook;
  int32_t defaultRpcTimeout;
  SESMGR_SessionList sessionList;
  SESMGR_TrMgrLoadList *loadList;
  TRMGR_Handle *currentTrMgr; /* read and written under the load-list lock */
  int32_t trProtocol;
  STASYNC_Handle *sync;
  BUFMGR_Handle *bufmgr; /* found, not owned */
  char *listenAddress;
  int32_t minTsdu;
  int32_t attr[6]; /* by id, SESMGR_ATTR_MAX_SESSIONS to _IDLE_TIMEOUT */
  int32_t maxTsduBound;
  int32_t attr12to14[3]; /* by id - SESMGR_ATTR_RECV_BUFFER */
  void *tls;
  int32_t idleCheckCount;
  int32_t idleInterval;
  int32_t liveSessions;
  int32_t stopBusy; /* a SESMGR_Stop call is under way */
  SESMGR_SessionDefaults defaults;
  char objectKey[SESSION_OBJECT_KEY_MAX + 1];
  char operation[SESSION_OPERATION_MAX + 1];
  CS_CriticalSection recLock; /* guards the client-session records */
  SESMGR_SessionRec *recs;
} SESMGR;

/* Manager object and attributes. */
int32_t SESMGR_Create(CNTXT_Handle *parent, SESMGR **manager, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Destroy(SESMGR *manager, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Attribute_Set(SESMGR *manager, int32_t id, const void *value, int32_t length,
                             ERRLIB_ErrorStack *stack);
int32_t SESMGR_Attribute_Get(SESMGR *manager, int32_t id, void *destination, int32_t length,
                             int32_t *needed, ERRLIB_ErrorStack *stack);

/* Client sessions. */
int32_t SESMGR_Session_Create(SESMGR *manager, SESSION **session, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Session_Destroy(SESSION *session, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Session_Attribute_Set(SESSION *session, int32_t id, const void *value,
                                     int32_t length, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Session_Attribute_Get(SESSION *session, int32_t id, void *destination,
                                     int32_t length, int32_t *needed, ERRLIB_ErrorStack *stack);

/* The client road. */
int32_t SESMGR_Session_Connect(SESSION *session, BUFMGR_Buf **buffer, int32_t timeout,
                               ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code);
int32_t SESMGR_Session_Send(SESSION *session, BUFMGR_Buf *buffer, void *unused,
                            ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code);
/* The check a send begins with, alone: a close, abort or failure of the
 * connection since the last exchange fails it with its code (the session is
 * torn down as by a failed send); nothing is sent or waited for. */
int32_t SESMGR_Session_Check(SESSION *session, ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code);
int32_t SESMGR_Session_Recv(SESSION *session, BUFMGR_Buf **buffer, ERRLIB_ErrorStack *detail,
                            ERRLIB_ErrorStack *code);
/* The receive with a deadline: timeout seconds (SESSION_NO_TIMEOUT: none) for
 * the whole reply. When it passes, code 200: the request is abandoned and the
 * session torn down, as after a transport failure. */
int32_t SESMGR_Session_RecvTimed(SESSION *session, BUFMGR_Buf **buffer, int32_t timeout,
                                 ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code);
int32_t SESMGR_Session_Cancel(SESSION *session, int32_t timeout, ERRLIB_ErrorStack *detail,
                              ERRLIB_ErrorStack *code);
int32_t SESMGR_Session_Disconnect(SESSION *session, ERRLIB_ErrorStack *detail,
                                  ERRLIB_ErrorStack *code);

/* Abort values and diagnostic codes. */
int32_t SESMGR_AbortToDiag(int32_t source, int32_t reason, int32_t *code, ERRLIB_ErrorStack *stack);
int32_t SESMGR_DiagToAbort(int32_t code, int32_t *source, int32_t *reason,
                           ERRLIB_ErrorStack *stack);

/* Transport load list. */
int32_t SESMGR_TrMgrLoadList_Create(SESMGR_TrMgrLoadList **list, ERRLIB_ErrorStack *stack);
int32_t SESMGR_TrMgrLoadList_Load(SESMGR_TrMgrLoadList *list, SESMGR *manager, int32_t protocol,
                                  TRMGR_Handle **trmgr, ERRLIB_ErrorStack *stack);
int32_t SESMGR_TrMgrLoadList_Unload(SESMGR_TrMgrLoadList *list, int32_t protocol,
                                    ERRLIB_ErrorStack *stack);
int32_t SESMGR_TrMgrLoadList_Destroy(SESMGR_TrMgrLoadList *list, ERRLIB_ErrorStack *stack);

/* Session list (server role). Attach gives a diagnostic code (400 at once,
 * 401 total, 402 not open) in *code when it refuses the session. A session
 * the find functions give is held for the caller, the server role, which
 * gives it back when done with it: a session given up meanwhile by another
 * worker is freed only by its last holder. Close also takes up a close that
 * an earlier call left unfinished. */
int32_t SESMGR_SessionList_Open(SESMGR *manager, ERRLIB_ErrorStack *stack);
int32_t SESMGR_SessionList_Attach(SESMGR *manager, SESSION *session, int32_t *code,
                                  ERRLIB_ErrorStack *stack);
int32_t SESMGR_SessionList_FindByKey(SESMGR *manager, const uint8_t *key, int32_t length,
                                     SESSION **session, int32_t *result, ERRLIB_ErrorStack *stack);
int32_t SESMGR_SessionList_FindByEndPoint(SESMGR *manager, TrEndPoint_Handle *ep, SESSION **session,
                                          int32_t *channel, int32_t *result,
                                          ERRLIB_ErrorStack *stack);
int32_t SESMGR_SessionList_Detach(SESMGR *manager, SESSION *session, int32_t *result,
                                  ERRLIB_ErrorStack *stack);
int32_t SESMGR_SessionList_Close(SESMGR *manager, int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t SESMGR_SessionList_Destroy(SESMGR *manager, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
