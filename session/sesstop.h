/* Server role of the session manager, the stops: of the whole server role,
 * and of one server session (kill, cleanup after an error, the stop
 * itself). Part of the server role's interface, session/sesmgrsv.h. */
#ifndef TARNW_SESSION_SESSTOP_H
#define TARNW_SESSION_SESSTOP_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "session/sesmgr.h"
#include "session/session.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t SESMGR_Stop(SESMGR *manager, int32_t timeout, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Session_Kill(SESSION *session, int32_t how, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Session_Cleanup(SESSION *session, int32_t kind, int32_t value,
                               ERRLIB_ErrorStack *stack);
int32_t SESMGR_Session_PassiveStop(SESSION *session, int32_t *wasPolled, ERRLIB_ErrorStack *stack);
/* Stops a server session; *result 2 when the stop has finished. */
int32_t SESMGR_Session_Stop(SESSION *session, int32_t timeout, int32_t release, int32_t abort,
                            int32_t *result, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
