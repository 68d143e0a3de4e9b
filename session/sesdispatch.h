/* Server role of the session manager, the dispatch: the wait for a
 * readable or idle connection on the server poll set, and the exchange on
 * it, from reading the request to sending the RPC handler's reply. Part of
 * the server role's interface, session/sesmgrsv.h. */
#ifndef TARNW_SESSION_SESDISPATCH_H
#define TARNW_SESSION_SESDISPATCH_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "session/sesmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What SESMGR_WaitForRPC hands to SESMGR_DoRPC (session/sesmgrsv.h). */
typedef struct SESMGR_RpcEvent SESMGR_RpcEvent;

int32_t SESMGR_WaitForRPC(SESMGR *manager, int32_t *result, SESMGR_RpcEvent **event,
                          ERRLIB_ErrorStack *stack);
int32_t SESMGR_DoRPC(SESMGR *manager, SESMGR_RpcEvent *event, const int32_t *timeout,
                     ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code);

#ifdef __cplusplus
}
#endif

#endif
