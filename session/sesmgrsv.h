/* Server role of the session manager: listens on a TCP address, accepts
 * connections, makes a server session for each CONNECT, reads requests,
 * hands each to the application's RPC handler and sends the handler's reply,
 * watches sessions for idleness and stops in order. The threads are the
 * application's: one runs SESMGR_Listen, others loop on SESMGR_WaitForRPC and
 * SESMGR_DoRPC, another calls SESMGR_Stop. A cancel arrives on a second
 * connection and is served by another worker thread, so a server that takes
 * cancels needs at least two.
 *
 * Every operation returns 0 on success and 1 on failure with module-52
 * ("Session Manager") records; a null error stack gives 1. */
#ifndef TARNW_SESSION_SESMGRSV_H
#define TARNW_SESSION_SESMGRSV_H

#include <stdint.h>

#include "runtime/bufmgr.h"
#include "runtime/errlib.h"
#include "session/sesmgr.h"
#include "session/session.h"
#include "session/treptcp.h"
#include "session/trpoltcp.h"

/* The calls of the listener, of the dispatch and of the stops. */
#include "session/sesaccept.h"
#include "session/sesdispatch.h"
#include "session/sesstop.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Listen states and poll states. */
enum { SESMGR_LISTEN_IDLE = 1, SESMGR_LISTEN_LISTENING = 2, SESMGR_LISTEN_STOPPED = 3 };
enum {
  SESMGR_POLL_IDLE = 1,
  SESMGR_POLL_WAITING = 2,
  SESMGR_POLL_STOP_REQUESTED = 3,
  SESMGR_POLL_STOPPED = 4
};

/* Results of SESMGR_WaitForRPC. */
enum { SESMGR_WAIT_EVENT = 1, SESMGR_WAIT_STOPPED = 2, SESMGR_WAIT_FINISHED = 3 };

/* Events given to the RPC handler. */
enum {
  SESMGR_EV_CONNECT = 1, /* a CONNECT: buffer holds the connect data */
  SESMGR_EV_REQUEST = 2, /* a request: buffer holds its data */
  SESMGR_EV_CANCEL = 3,  /* notification: the client cancels its pending request */
  SESMGR_EV_RELEASE = 4, /* notification: the client releases the session */
  SESMGR_EV_ABORTED = 5, /* the session is aborted; code holds the diagnostic code */
  SESMGR_EV_WAIT_TIMEOUT = 6,
  SESMGR_EV_STOPPED = 7, /* the session was stopped with a request pending */
  SESMGR_EV_SPAWN = 8,   /* spawner: buffer holds the endpoint id text */
  SESMGR_EV_CONV_END = 9
};

/* Reply statuses the handler gives back. */
enum { SESMGR_REPLY_OK = 1, SESMGR_REPLY_PABORT = 4 };

/* The RPC handler. In: the server session, the event, a diagnostic code
 * (event 5), the request's id (event 2), the id of the request a cancel
 * names (event 3) or 0, the handler value given to SESMGR_Start, the request buffer
 * (its valid data; null for notifications) and an error stack. Out, all
 * preset by the caller:
 * - reply: null (the reply carries no data) or a buffer of the manager's
 *   buffer manager with at least SESSION_HEADER_ROOM bytes in front of its
 *   data; the server role sends it and frees it. Never the request buffer.
 * - status: 1 (preset) accept or answer normally; any other value refuses a
 *   connect; 4 asks for a provider abort of the session. For event 8 it is
 *   the accept flag: 1 when the handler has taken the connection over.
 * - goOn: 1 asks to wait on this session for its next request at once
 *   instead of returning it to the poll set (preset 0).
 * - waitTimeout: seconds of that wait; -1 (preset) means SESMGR_DoRPC's.
 * The handler never runs under the session lock; its result is 0, or 1 to
 * abort the session. */
typedef int32_t (*SESMGR_RpcHandler)(SESSION *session, int32_t event, int32_t code, int32_t value,
                                     BUFMGR_Buf *buffer, ERRLIB_ErrorStack *stack,
                                     BUFMGR_Buf **reply, int32_t *status, int32_t *goOn,
                                     int32_t *waitTimeout);

/* Called while a session waits for its next request and the wait reports
 * that the interrupt handle fired; *goOn 1 keeps waiting. */
typedef int32_t (*SESMGR_WaitCallback)(SESSION *session, void *value, int32_t *goOn);

/* What SESMGR_WaitForRPC hands to SESMGR_DoRPC (which frees it). */
struct SESMGR_RpcEvent {
  TrEndPoint_Handle *endpoint;
  int32_t flags; /* 1 readable, 0x10 idle; both count as readable */
};

int32_t SESMGR_Start(SESMGR *manager, const char *endPointId, SESMGR_RpcHandler handler,
                     int32_t handlerValue, SESMGR_WaitCallback waitCallback,
                     const int32_t *defaultTimeout, ERRLIB_ErrorStack *stack);

int32_t SESMGR_Session_HandleProviderAbortReply(SESSION *session, int32_t value,
                                                ERRLIB_ErrorStack *stack);
/* Sends the unit that tells the peer of the code (none for abort sources 1
 * and 3), then shuts the endpoint down, closes and destroys it. */
int32_t SESMGR_TrEndPoint_Abort(SESMGR *manager, TrEndPoint_Handle *endpoint, int32_t code,
                                int32_t value, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
