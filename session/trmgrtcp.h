/* TCP transport manager: the root object of the TCP transport (protocol 2,
 * TCP over IPv4). It keeps the process's descriptor limits, the limits its
 * endpoints and pollers obey, and the list of the endpoints it made. Every
 * operation returns 0 on success and 1 on failure and pushes module-54
 * ("Transport Manager") records on the error stack given last. */
#ifndef TARNW_SESSION_TRMGRTCP_H
#define TARNW_SESSION_TRMGRTCP_H

#include <stdint.h>
#include <sys/resource.h>

#include "messages/oxtwl20i_ids.h"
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
/* The module's error ids, TRMGR_ERR_*, are named in messages/oxtwl20i/54-trmgrtcp.msg
 * (generated header messages/oxtwl20i_ids.h). */

typedef struct TrEndPoint_Handle TrEndPoint_Handle;

/* The manager's endpoints: a collection guarded by a critical section. */
typedef struct TRMGR_EpLst {
  COLL_Handle *coll;
  CS_CriticalSection cs;
  int32_t count;
} TRMGR_EpLst;

typedef struct TRMGR_Handle {
  CNTXT_Handle *cntxt;  /* node of type 24, or null without a parent */
  int32_t cntxtId;      /* its slot */
  int32_t protocol;     /* 2 */
  rlim_t maxFd;         /* current (soft) descriptor limit */
  rlim_t maxFdHard;     /* hard descriptor limit */
  int32_t pollLimit;    /* descriptors from here on cannot be polled by the poller */
  int32_t maxBacklog;   /* largest listen backlog a parameter record may ask for */
  int32_t maxTsdu;      /* largest length one send or receive may name */
  void *tls;            /* always null: no TLS */
  int32_t capabilities; /* 0x1F */
  TRMGR_EpLst *epList;
} TRMGR_Handle;

typedef int32_t (*TRMGR_EpFunc)(TrEndPoint_Handle *ep, void *arg, ERRLIB_ErrorStack *stack);

int32_t TRMGR_Create(CNTXT_Handle *parent, int32_t protocol, TRMGR_Handle **mgr,
                     ERRLIB_ErrorStack *stack);
int32_t TRMGR_Destroy(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack);
int32_t TRMGR_SetMaxTrEp(TRMGR_Handle *mgr, rlim_t limit, ERRLIB_ErrorStack *stack);
int32_t TRMGR_SetTls(TRMGR_Handle *mgr, void *tls, ERRLIB_ErrorStack *stack);
int32_t TRMGR_IsAttribute(TRMGR_Handle *mgr, int32_t bits, int32_t *flag, ERRLIB_ErrorStack *stack);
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
