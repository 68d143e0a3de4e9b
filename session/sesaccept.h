/* Server role of the session manager, the listener (modes 1 and 3): the
 * accept loop that hands each new connection to the server poll set, and the
 * listener's release once a stop has ended the loop. Part of the server
 * role's interface, session/sesmgrsv.h. */
#ifndef TARNW_SESSION_SESACCEPT_H
#define TARNW_SESSION_SESACCEPT_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "session/sesmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t SESMGR_Listen(SESMGR *manager, int32_t once, ERRLIB_ErrorStack *stack);
int32_t SESMGR_Listen_Destroy(SESMGR *manager, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
