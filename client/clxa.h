/* XA verbs: the resource-manager calls of a client session carried to the
 * server, one round trip each, the server's XA return code handed back
 * through the caller's out argument. Under the client lock. */
#ifndef TARNW_CLIENT_CLXA_H
#define TARNW_CLIENT_CLXA_H

#include <stdint.h>

#include "client/cccntxt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* XaOpen, XaClose (first: the information text) and the verbs of one
 * transaction id (first: the id). */
typedef struct TqXaRequest {
  TqVerbRequest head;
  const void *first;
  int32_t resourceManager;
  int32_t flags;
  int32_t *rc;
} TqXaRequest;

typedef struct TqXaRecoverRequest {
  TqVerbRequest head;
  STRM_XID *xids;
  int32_t count;
  int32_t resourceManager;
  int32_t flags;
  int32_t *rc;
} TqXaRecoverRequest;

int32_t CL_Xaopen(CCC_Comm *comm);
int32_t CL_Xaclose(CCC_Comm *comm);
int32_t CL_Xastart(CCC_Comm *comm);
int32_t CL_Xaprepare(CCC_Comm *comm);
int32_t CL_Xacommit(CCC_Comm *comm);
int32_t CL_Xarollback(CCC_Comm *comm);
int32_t CL_Xaend(CCC_Comm *comm);
int32_t CL_Xaforget(CCC_Comm *comm);
int32_t CL_Xarecover(CCC_Comm *comm);

int32_t CL_SendXaopen(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXaclose(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXastart(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXaprepare(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXacommit(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXarollback(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXaend(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXaforget(CCC_Comm *comm, void *object, STRM_Handle *stream);
int32_t CL_SendXarecover(CCC_Comm *comm, void *object, STRM_Handle *stream);
/* The single-code replies (every verb but XaRecover) share one reader. */
int32_t CL_RcveXaopen(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);
int32_t CL_RcveXarecover(CCC_Comm *comm, void *object, STRM_Handle *stream, int32_t status);

void XACLIENT_PutXIDOnStream(STRM_Handle *stream, const STRM_XID *xid);
void XACLIENT_GetXIDFromStream(STRM_Handle *stream, STRM_XID *xid);

#ifdef __cplusplus
}
#endif

#endif
