/* TCP endpoints: one TCP socket of the transport as the session protocol sees
 * it (an active client connection, a listening socket, an accepted or adopted
 * connection), with the parameter records that say where an endpoint connects
 * or listens, its addresses in binary and text form and the endpoint id
 * strings. Every operation returns 0 on success and 1 on failure and pushes
 * its records on the error stack given last: a failing socket call pushes a
 * module-53 ("TCP/IP") record with errno first, then the module-54 record. */
#ifndef TARNW_SESSION_TREPTCP_H
#define TARNW_SESSION_TREPTCP_H

#include <netinet/in.h>
#include <stdint.h>

#include "runtime/cntxtlib.h"
#include "runtime/errlib.h"
#include "session/trmgrtcp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Roles. */
enum {
  TREP_ROLE_NEW = 0,
  TREP_ROLE_ACCEPTED = 1, /* accepted or adopted connection */
  TREP_ROLE_ACTIVE = 3,
  TREP_ROLE_PASSIVE = 4
};

/* States. */
enum {
  TREP_STATE_NEW = 0,
  TREP_STATE_CONNECTING = 3,
  TREP_STATE_LISTENING = 4,
  TREP_STATE_CONNECTED = 5,
  TREP_STATE_RELEASED = 6, /* end of stream received; sending still allowed */
  TREP_STATE_CLOSED = 16,
  TREP_STATE_ABORTED = 17
};

/* Transport statuses: the out status of the operations. */
enum {
  TR_STATUS_TIMEDOUT = 2,
  TR_STATUS_ORDREL = 3,
  TR_STATUS_EINTR = 4,
  TR_STATUS_WOULDBLOCK = 5,
  TR_STATUS_EVENTS = 7,
  TR_STATUS_SENT = 9,
  TR_STATUS_RECEIVED = 10,
  TR_STATUS_ACCEPTED = 11,
  TR_STATUS_CONNECTED = 12
};

/* Event flags of a wait. */
enum {
  TR_EV_READ = 0x1,
  TR_EV_WRITE = 0x2,
  TR_EV_EXCEPT = 0x4,
  TR_EV_INTERRUPTIBLE = 0x8, /* only with an interrupt object; never reported */
  TR_EV_CONNREQ = 0x20       /* readable on a listening endpoint */
};

/* Flag bit of an endpoint. */
#define TREP_FLAG_BLOCKING 0x1

/* Parameter kinds and types. */
enum { TREP_KIND_ACTIVE = 3, TREP_KIND_PASSIVE = 4 };
enum {
  TREP_PARAM_HOST = 2,       /* host text */
  TREP_PARAM_HOSTPORT = 3,   /* "host:port" text */
  TREP_PARAM_PORT = 6,       /* 4-byte binary port */
  TREP_PARAM_PORTTEXT = 7,   /* port number or service name */
  TREP_PARAM_BACKLOG = 8,    /* 4-byte binary backlog */
  TREP_PARAM_BACKLOGTEXT = 9 /* backlog text */
};

/* Address-text forms and modes. */
enum {
  TREP_ADDR_HOST = 2,   /* host */
  TREP_ADDR_COLON = 3,  /* host:port */
  TREP_ADDR_DOTDOT = 4, /* host..port */
  TREP_ADDR_DOT = 5     /* host.port */
};
enum { TREP_ADDR_NUMERIC = 0, TREP_ADDR_NAMES = 1 };

/* Size of a binary address: IPv4 address and TCP port, network byte order. */
#define TREP_ADDRBIN_SIZE 6

typedef int32_t (*TrEndPoint_SendOp)(TrEndPoint_Handle *ep, const void *data, uint32_t length,
                                     int32_t *status, uint32_t *count, int32_t *err, int32_t *errId,
                                     ERRLIB_ErrorStack *stack);
typedef int32_t (*TrEndPoint_RecvOp)(TrEndPoint_Handle *ep, void *buffer, uint32_t size,
                                     int32_t *status, uint32_t *count, int32_t *err, int32_t *errId,
                                     ERRLIB_ErrorStack *stack);

struct TrEndPoint_Handle {
  CNTXT_Handle *cntxt; /* node of type 25 under the manager's, or null */
  int32_t cntxtId;
  TRMGR_Handle *mgr;
  int32_t role;
  int32_t flags; /* TREP_FLAG_BLOCKING */
  int32_t state;
  int32_t sock;      /* -1 while no socket is open */
  int32_t lastErrno; /* errno of the failure that aborted the endpoint */
  int32_t lastError; /* transport error id of that failure */
  struct in_addr peerAddr;
  uint16_t peerPort; /* network byte order */
  struct in_addr localAddr;
  uint16_t localPort; /* network byte order */
  int32_t listEntry;  /* position in the manager's endpoint list, -1 when in none */
  TrEndPoint_SendOp send;
  TrEndPoint_RecvOp recv;
};

/* Where an endpoint connects or listens. */
typedef struct TrEndPoint_Param {
  TRMGR_Handle *mgr;
  int32_t kind;        /* 3 active, 4 passive */
  struct in_addr addr; /* network byte order */
  uint16_t port;       /* network byte order */
  int32_t backlog;     /* 0 means 128 */
} TrEndPoint_Param;

int32_t TrEndPoint_Create(TRMGR_Handle *mgr, TrEndPoint_Handle **ep, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Destroy(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);

int32_t TrEndPoint_ActiveOpen(TrEndPoint_Handle *ep, TrEndPoint_Param *param, int32_t *status,
                              ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_WaitForActiveOpen(TrEndPoint_Handle *ep, int32_t timeout,
                                     ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_PassiveOpen(TrEndPoint_Handle *ep, TrEndPoint_Param *param,
                               ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Accept(TrEndPoint_Handle *ep, int32_t *status, TrEndPoint_Handle **newEp,
                          ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_SetId(TrEndPoint_Handle *ep, int32_t sock, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_GetId(TrEndPoint_Handle *ep, int32_t *sock, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_SetBlocking(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_SetNonBlocking(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);

int32_t TrEndPoint_Send(TrEndPoint_Handle *ep, const void *data, uint32_t length, int32_t *status,
                        uint32_t *count, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Recv(TrEndPoint_Handle *ep, void *buffer, uint32_t size, int32_t *status,
                        uint32_t *count, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_RecvTimeOut(TrEndPoint_Handle *ep, int32_t timeout, void *buffer, uint32_t size,
                               void *interrupt, int32_t *status, uint32_t *count,
                               ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Poll(TrEndPoint_Handle *ep, int32_t timeout, int32_t *status, int32_t *events,
                        void *interrupt, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Shutdown(TrEndPoint_Handle *ep, int32_t direction, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_OrdRel(TrEndPoint_Handle *ep, int32_t mode, int32_t timeout,
                          ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Close(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_SendInterrupt(TrEndPoint_Handle *ep, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_SetTls(TrEndPoint_Handle *ep, void *context, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_GetTlsInfo(TrEndPoint_Handle *ep, void **info, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_CancelAIO(TrEndPoint_Handle *ep, int32_t *flag, ERRLIB_ErrorStack *stack);

/* The plain TCP operations of the endpoint's send and receive slots. */
int32_t TrEndPoint_TCP_Send(TrEndPoint_Handle *ep, const void *data, uint32_t length,
                            int32_t *status, uint32_t *count, int32_t *err, int32_t *errId,
                            ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_TCP_Recv(TrEndPoint_Handle *ep, void *buffer, uint32_t size, int32_t *status,
                            uint32_t *count, int32_t *err, int32_t *errId,
                            ERRLIB_ErrorStack *stack);

/* Parameter records. */
int32_t TrEndPoint_Param_Create(TRMGR_Handle *mgr, int32_t kind, TrEndPoint_Param **param,
                                ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Param_Set(TrEndPoint_Param *param, int32_t type, const void *value,
                             int32_t length, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_Param_Destroy(TrEndPoint_Param *param, ERRLIB_ErrorStack *stack);

/* Endpoint id strings "protocol:descriptor". */
int32_t TrEndPoint_TrEpIdStr_Put(TRMGR_Handle *mgr, int32_t sock, char *buffer, int32_t size,
                                 int32_t *length, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_TrEpIdStr_Get(TRMGR_Handle *mgr, const char *text, int32_t *sock,
                                 ERRLIB_ErrorStack *stack);

/* Addresses of an open endpoint, in binary form (6 bytes) and as text. */
int32_t TrEndPoint_PeerAddrBin_Get(TrEndPoint_Handle *ep, void *buffer, int32_t size,
                                   int32_t *length, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_LocalAddrBin_Get(TrEndPoint_Handle *ep, void *buffer, int32_t size,
                                    int32_t *length, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_AddrStr_Get(const void *addr, int32_t form, int32_t mode, char *buffer,
                               int32_t size, int32_t *length, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_PeerAddrStr_Get(TrEndPoint_Handle *ep, int32_t form, int32_t mode, char *buffer,
                                   int32_t size, int32_t *length, ERRLIB_ErrorStack *stack);
int32_t TrEndPoint_LocalAddrStr_Get(TrEndPoint_Handle *ep, int32_t form, int32_t mode, char *buffer,
                                    int32_t size, int32_t *length, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
