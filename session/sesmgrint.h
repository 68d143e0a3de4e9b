// Shared by the session manager's client and server units only: the kinds of
// RPC exchange and the stop of the listed sessions.
#ifndef TARNW_SESSION_SESMGRINT_H
#define TARNW_SESSION_SESMGRINT_H

#include "runtime/errlib.h"
#include "session/sesmgr.h"

namespace sesmgr_internal {

// Kinds of RPC exchange.
enum {
  kKindConnect = 1,
  kKindData = 2,
  kKindCancel = 3,
  kKindRelease = 4,
  kKindDisconnect = kKindRelease,
  kKindPAbort = 5,
  kKindUAbort = 7,
  kKindRefuse = 8,
  kKindExcRpt = 9,
  kKindDeadCheck = 10,
  kKindProbe = 11
};

// The manager's numeric attribute 12, 13 or 14 (SESMGR_ATTR_RECV_BUFFER to
// SESMGR_ATTR_READ_TIMEOUT).
inline int32_t &timingAttr(SESMGR *m, int32_t id) {
  return m->attr12to14[id - SESMGR_ATTR_RECV_BUFFER];
}

// Stops, takes out of the list and frees every session of the manager's open
// session list, in slot order, within `timeout` seconds (INT_MAX: no limit);
// nothing to do for a list that is not open. Server role.
int32_t stopListedSessions(SESMGR *m, int32_t timeout, ERRLIB_ErrorStack *stack);

}  // namespace sesmgr_internal

#endif
