// Shared by the session manager's units only (sesmgr, sesroad, seslist and
// the server role's units): the kinds of RPC exchange, small session
// helpers, the client sessions' records and the stop of the listed sessions.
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

// Room of the connect data a client session sends and receives.
enum { kConnectDataMax = 512 };

inline SESMGR *managerOf(SESSION *s) { return reinterpret_cast<SESMGR *>(s->manager); }
inline bool isServer(SESSION *s) { return s->role == SESSION_ROLE_RESPONDER; }
inline bool epOpen(const TrEndPoint_Handle *ep) {
  return ep != nullptr && ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED;
}

// A session's integer attribute, and its user buffer (sesmgr.cpp).
int32_t getInt(SESSION *s, int32_t id, int32_t *value, ERRLIB_ErrorStack *stack);
int32_t setInt(SESSION *s, int32_t id, int32_t value, ERRLIB_ErrorStack *stack);
int32_t userBuffer(SESSION *s, BUFMGR_Buf **buf, ERRLIB_ErrorStack *stack);

// The manager's record of a client session, or null (sesmgr.cpp).
SESMGR_SessionRec *recOf(SESSION *s);
// Closes and frees what a client session still holds: its first-channel
// endpoint and its transport load (sesmgr.cpp).
int32_t releaseHeld(SESSION *s, ERRLIB_ErrorStack *stack, const char *in);
// Releases the transport load a second channel took (sesmgr.cpp).
void releaseSecondLoad(SESSION *s, ERRLIB_ErrorStack *stack);
// Notes in a client session's record what it now holds, under the record
// lock: the first channel's load and endpoint, the second channel's load
// (sesmgr.cpp).
void noteFirstLoad(SESSION *s);
void noteFirstEndpoint(SESSION *s, TrEndPoint_Handle *ep);
void noteSecondLoad(SESSION *s);
// Pushes a diagnostic code on a client operation's code stack.
void pushCode(ERRLIB_ErrorStack *codeStack, int32_t code, const char *in);

// The manager's numeric attribute 12, 13 or 14 (SESMGR_ATTR_RECV_BUFFER to
// SESMGR_ATTR_READ_TIMEOUT).
inline int32_t &timingAttr(SESMGR *m, int32_t id) {
  return m->attr12to14[id - SESMGR_ATTR_RECV_BUFFER];
}

// Stops, takes out of the list and frees every session of the manager's open
// session list, in slot order, within `timeout` seconds (INT_MAX: no limit);
// nothing to do for a list that is not open. Server role.
int32_t stopListedSessions(SESMGR *m, int32_t timeout, ERRLIB_ErrorStack *stack);

// Holds of server sessions (seslist.cpp): a worker holds the session it
// uses; one given up while held is finished by its last holder.
enum { kRetireNone = 0, kRetireFree = 1, kRetireFinish = 2 };
void sessionHold(SESSION *s);
// Drops one hold; what the caller must now finish (kRetire*), when it was the
// last.
int32_t sessionUnhold(SESSION *s);
// When the session is held: records what its last holder must finish and
// gives true; false when nobody holds it and the caller goes on.
bool sessionDefer(SESSION *s, int32_t how);

}  // namespace sesmgr_internal

#endif
