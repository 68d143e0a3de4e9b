/* TCP transport manager: the root object of the TCP transport (protocol 2,
 * TCP over IPv4). It keeps the process's descriptor limits, the limits its
 * endpoints and pollers obey, and the list of the endpoints it made. Every
 * operation returns 0 on success and 1 on failure and pushes module-54
 * ("Transport Manager") records on the error stack given last. */
#ifndef TARNW_SESSION_TRMGRTCP_H
#define TARNW_SESSION_TRMGRTCP_H

#include <stdint.h>
#include <sys/resource.h>

#include "runtime/cntxtlib.h"
#include "runtime/collib.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The only transport protocol: TCP over IPv4. */
#define TRMGR_PROTOCOL_TCP 2
/* Context types of the transport's nodes. */
#define TRMGR_CNTXT_TYPE 24
#define TREP_CNTXT_TYPE 25

/* Module-54 error ids of the transport (manager, endpoints, poller). The
 * session protocol and the server map several of them, so they never change. */
enum {
  TRMGR_ERR_NULLPTR = 1,
  TRMGR_ERR_CNTXT = 2,
  TRMGR_ERR_PROTOCOL = 3,
  TRMGR_ERR_POLLSTATE = 4,
  TRMGR_ERR_TSDU = 5,
  TRMGR_ERR_LIST = 6,
  TRMGR_ERR_EVENTS = 7,
  TRMGR_ERR_INTR_MAKE = 8,
  TRMGR_ERR_INTR_SET = 9,
  TRMGR_ERR_POLLFLAGS = 10,
  TRMGR_ERR_MEMORY = 11,
  TRMGR_ERR_ROLE = 12,
  TRMGR_ERR_SOCKET = 13,
  TRMGR_ERR_CREATE = 14,
  TRMGR_ERR_BIND = 15,
  TRMGR_ERR_LISTEN = 16,
  TRMGR_ERR_ACCEPT = 17,
  TRMGR_ERR_CONNECT = 18,
  TRMGR_ERR_STATE = 19,
  TRMGR_ERR_POLLLIMIT = 20,
  TRMGR_ERR_STASYNC = 21,
  TRMGR_ERR_PARAM = 22,
  TRMGR_ERR_BUFFER = 23,
  TRMGR_ERR_INPOLL = 24,
  TRMGR_ERR_OPTIONS = 26,
  TRMGR_ERR_ATTRIBUTE = 27,
  TRMGR_ERR_TIMEOUT_NEG = 28,
  TRMGR_ERR_FORM = 29,
  TRMGR_ERR_MODE = 30,
  TRMGR_ERR_LISTENPOLL = 31,
  TRMGR_ERR_MAXFD_HARD = 32,
  TRMGR_ERR_MAXFD_CURRENT = 33,
  TRMGR_ERR_TLS = 34,
  TRMGR_ERR_RLIMIT = 35,
  TRMGR_ERR_POLLENTRY = 36,
  TRMGR_ERR_READY = 37,
  TRMGR_ERR_SETS = 38,
  TRMGR_ERR_CS = 39,
  TRMGR_ERR_EPLIST = 40,
  TRMGR_ERR_ADDRNOTAVAIL = 41,
  TRMGR_ERR_HOSTUNREACH = 42,
  TRMGR_ERR_NETUNREACH = 43,
  TRMGR_ERR_NETDOWN = 44,
  TRMGR_ERR_NOBUFS = 45,
  TRMGR_ERR_CONNREFUSED = 46,
  TRMGR_ERR_ADDRINUSE = 47,
  TRMGR_ERR_TIMEDOUT = 48,
  TRMGR_ERR_CONNRESET = 49,
  TRMGR_ERR_SHUTDOWN_DIR = 50,
  TRMGR_ERR_MFILE = 51,
  TRMGR_ERR_NOTIFY_PENDING = 52,
  TRMGR_ERR_NOTHING_READY = 53,
  TRMGR_ERR_POLLTIME = 55,
  TRMGR_ERR_INTR_CONSUME = 56,
  TRMGR_ERR_IDLE = 57,
  TRMGR_ERR_SETS_MEMORY = 59,
  TRMGR_ERR_CONNECT_TIMEOUT = 60,
  TRMGR_ERR_ESHUTDOWN = 61,
  TRMGR_ERR_PIPE = 62,
  TRMGR_ERR_PARAM_TYPE = 67,
  TRMGR_ERR_BLANK_LEADING = 68,
  TRMGR_ERR_BLANK_TRAILING = 69,
  TRMGR_ERR_BLANK = 70,
  TRMGR_ERR_PORT_RANGE = 71,
  TRMGR_ERR_NOT_NUMBER = 72,
  TRMGR_ERR_NEGATIVE = 73,
  TRMGR_ERR_ZERO = 74,
  TRMGR_ERR_TOO_LONG = 75,
  TRMGR_ERR_TOO_SHORT = 76,
  TRMGR_ERR_EMPTY = 77,
  TRMGR_ERR_PART_TOO_LONG = 78,
  TRMGR_ERR_NO_COLON = 79,
  TRMGR_ERR_COLONS = 80,
  TRMGR_ERR_COLON_FIRST = 81,
  TRMGR_ERR_COLON_LAST = 82,
  TRMGR_ERR_BACKLOG = 83,
  TRMGR_ERR_HOST = 84,
  TRMGR_ERR_SERVICE = 85
};

typedef struct TrEndPoint_Handle TrEndPoint_Handle;

/* The manager's endpoints: a collection guarded by a critical section. */
typedef struct TRMGR_EpLst {
  COLL_Handle *coll;
  CS_CriticalSection cs;
  int32_t count;
} TRMGR_EpLst;

typedef struct TRMGR_Handle {
  CNTXT_Handle *cntxt;   /* node of type 24, or null without a parent */
  int32_t cntxtId;       /* its slot */
  int32_t protocol;      /* 2 */
  rlim_t maxFd;          /* current (soft) descriptor limit */
  rlim_t maxFdHard;      /* hard descriptor limit */
  int32_t pollLimit;     /* descriptors from here on cannot be polled by the poller */
  int32_t maxBacklog;    /* largest listen backlog a parameter record may ask for */
  int32_t maxTsdu;       /* largest length one send or receive may name */
  void *tls;             /* always null: no TLS */
  int32_t capabilities;  /* 0x1F */
  TRMGR_EpLst *epList;
} TRMGR_Handle;

typedef int32_t (*TRMGR_EpFunc)(TrEndPoint_Handle *ep, void *arg, ERRLIB_ErrorStack *stack);

int32_t TRMGR_Create(CNTXT_Handle *parent, int32_t protocol, TRMGR_Handle **mgr,
                     ERRLIB_ErrorStack *stack);
int32_t TRMGR_Destroy(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack);
int32_t TRMGR_SetMaxTrEp(TRMGR_Handle *mgr, rlim_t limit, ERRLIB_ErrorStack *stack);
int32_t TRMGR_SetTls(TRMGR_Handle *mgr, void *tls, ERRLIB_ErrorStack *stack);
int32_t TRMGR_IsAttribute(TRMGR_Handle *mgr, int32_t bits, int32_t *flag,
                          ERRLIB_ErrorStack *stack);
int32_t TRMGR_GetAttributes(TRMGR_Handle *mgr, int32_t *bits, ERRLIB_ErrorStack *stack);
int32_t TRMGR_EpLst_Get(TRMGR_Handle *mgr, TRMGR_EpLst **list, ERRLIB_ErrorStack *stack);
/* Calls fn for every endpoint in list order. Takes no lock: the caller keeps
 * the list unchanged meanwhile. */
int32_t TRMGR_EpLst_Traverse(TRMGR_EpLst *list, TRMGR_EpFunc fn, void *arg,
                             ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
