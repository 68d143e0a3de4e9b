// Shared by the server role's units only (sesmgrsv: the server record, start,
// server sessions, replies and error handling; sesaccept: the listener and
// its accept loop; sesdispatch: the wait for requests and their dispatch;
// sesstop: the stops): the record the server role keeps per manager, the
// manager's state lock, and the helpers more than one unit uses.
#ifndef TARNW_SESSION_SESMGRSVINT_H
#define TARNW_SESSION_SESMGRSVINT_H

#include <limits.h>
#include <pthread.h>
#include <stdint.h>

#include "runtime/cslib.h"
#include "runtime/errlib.h"
#include "session/sesmgr.h"
#include "session/sesmgrint.h"
#include "session/sesmgrsv.h"

namespace sesmgrsv_internal {

// Diagnostic codes of the server role.
enum {
  kCodeInternal = 208,
  kCodeBuffer = 202,
  kCodeProtocol = 204,
  kCodeNoSession = 212,
  kCodeWrongChannel = 214,
  kCodeCleanup = 216,
  kCodeAborted = 251,
  kCodeListClosed = 300,
  kCodeTransport = 309,
  kCodeDead = 312,
  kCodeNoBuffer = 313,
  kCodeListen = 314,
  kCodeAddrInUse = 321,
  kCodeNotStarted = 402,
  kCodeBadListenParam = 467,
  kCodeAddress = 249
};

// A deadline or time-out without limit.
constexpr int32_t kNoLimit = INT_MAX;

// What the server role keeps per manager from its start to its stop.
struct Server {
  SESMGR *mgr;
  TRMGR_Handle *trmgr;
  TRPOLL_Handle *serverPoll;
  TRPOLL_Handle *listenPoll;
  TrEndPoint_Handle *listenEp;
  int32_t listenState;
  int32_t pollState;
  SESMGR_RpcHandler handler;
  int32_t handlerValue;
  SESMGR_WaitCallback waitCallback;
  int32_t refs; /* calls using the record (the registry's lock) */
  Server *next;
};

/* ----- the registry of server records (sesmgrsv.cpp) ----- */

// The manager's server record, held until released: the stop frees it only
// once no call uses it any more.
Server *acquire(const SESMGR *m);
void release(Server *sv);

// Holds the manager's server record (null: none) for a scope.
struct ServerRef {
  Server *sv;
  explicit ServerRef(const SESMGR *m) : sv(m != nullptr ? acquire(m) : nullptr) {}
  ~ServerRef() {
    if (sv != nullptr) release(sv);
  }
  ServerRef(const ServerRef &) = delete;
  ServerRef &operator=(const ServerRef &) = delete;
};

// Takes the record out of reach of new calls and waits (bounded) until the
// calls still using it have left; false when some are still inside.
bool serverRetire(Server *sv, int64_t deadline);

/* ----- the manager's state synchroniser (sesmgrsv.cpp) ----- */

// The manager's state lock, held through a CS_Guard.
inline CS_CriticalSection *mgrMutex(SESMGR *m) { return &m->sync->mutex; }
inline void mgrBroadcast(SESMGR *m) { pthread_cond_broadcast(&m->sync->cond); }

// Seconds left before a deadline (kNoLimit: none), at least 0.
int64_t secondsLeft(int64_t deadline);

// Waits on the manager's condition (its mutex held) until woken or the
// deadline passes; false when the deadline has passed.
bool mgrWait(SESMGR *m, int64_t deadline);

/* ----- server sessions (sesmgrsv.cpp) ----- */

// A session of role 1 with its user buffer, counted as live; only while the
// manager is started.
int32_t serverSessionCreate(SESMGR *m, SESSION **out, int32_t *code, ERRLIB_ErrorStack *stack);
// Frees a server session that no list holds any more: its user buffer, the
// object, and its count among the live sessions.
int32_t serverSessionDestroy(SESSION *s, ERRLIB_ErrorStack *stack);
// Closes at once and destroys the session's first-channel endpoint, when it
// still has one.
void dropFirstChannel(SESSION *s, ERRLIB_ErrorStack *stack);
// Moves the session to stopped and wakes a thread waiting for its stop. The
// caller holds the session lock.
void markStopped(SESSION *s, ERRLIB_ErrorStack *stack);
// Closes the session's second channel (waiting up to the close time-out for
// the peer's side) and destroys its endpoint.
int32_t secondChannelClose(SESSION *s, ERRLIB_ErrorStack *stack);
// Takes the session out of the list. The caller that detaches it owns its
// destruction; one that finds the list closing leaves it to the stop, which
// it wakes.
bool detachSession(SESMGR *m, SESSION *s, ERRLIB_ErrorStack *stack);
// The end of a detached session: its second channel and any cancel are
// waited for, the first channel closed and the session destroyed.
void finishDetached(SESSION *s, ERRLIB_ErrorStack *stack);
// Gives back a hold of a session (a find of the list, or the making of it);
// the last holder of a session given up meanwhile finishes it. Null: nothing.
void sessionRelease(SESSION *s, ERRLIB_ErrorStack *stack);
// Holds a session for a scope: the one *held names (if any) when the scope
// ends.
struct SessionHold {
  SESSION **held;
  ERRLIB_ErrorStack *stack;
  SessionHold(SESSION **h, ERRLIB_ErrorStack *st) : held(h), stack(st) {}
  ~SessionHold() {
    if (held != nullptr) sessionRelease(*held, stack);
  }
  SessionHold(const SessionHold &) = delete;
  SessionHold &operator=(const SessionHold &) = delete;
};

/* ----- sending (sesmgrsv.cpp) ----- */

// The session's user buffer, emptied, with all its room in front.
BUFMGR_Buf *freshUserBuffer(SESSION *s);
// Puts a reply through the protocol machine and sends it on ep from buf
// (null: the session's user buffer). The caller holds the session lock.
int32_t sendReply(SESSION *s, TrEndPoint_Handle *ep, int32_t replyKind, uint32_t requestId,
                  int32_t status, BUFMGR_Buf *buf, int32_t *code, ERRLIB_ErrorStack *stack);
// Maps the session kinds of the server's replies onto the machine's.
int32_t replyKindOf(int32_t kind);

/* ----- error handling (sesmgrsv.cpp) ----- */

// An error on an endpoint: the session's error handling when the endpoint is
// a session's first channel, else the endpoint is aborted with the code.
void endpointError(Server *sv, TrEndPoint_Handle *ep, int32_t code, ERRLIB_ErrorStack *stack);
// The error handling of a server session on its first channel (the caller
// holds no session lock): an exception report for code 202, else an abort.
int32_t sessionError(Server *sv, SESSION *s, int32_t code, ERRLIB_ErrorStack *stack);

/* ----- the listener (sesaccept.cpp) ----- */

// The listener of modes 1 and 3.
int32_t listenerCreate(Server *sv, int32_t *code, ERRLIB_ErrorStack *stack);
// Takes the listener out of its poll set, closes and frees both.
void listenerFree(Server *sv, ERRLIB_ErrorStack *stack);

/* ----- the stops (sesstop.cpp) ----- */

// Removes from the server poll set, closes and destroys every endpoint of
// the transport manager still in it.
int32_t sweepServerPoll(Server *sv, ERRLIB_ErrorStack *stack);

}  // namespace sesmgrsv_internal

#endif
