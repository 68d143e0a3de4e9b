// Server role of the session manager, the listener: its creation and
// release, and the accept loop that hands each new connection to the server
// poll set.
#include "session/sesaccept.h"

#include <limits.h>
#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "session/sesmgrsvint.h"

using namespace sesmgr_internal;
using namespace sesmgrsv_internal;

namespace {

// The code of a listen-address parameter the transport refused.
int32_t listenParamCode(ERRLIB_ErrorStack *stack) {
  int32_t id = 0;
  // The scan runs from the newest record down, past those of other modules, and stops at the first
  // transport record. If there is none, id stays 0 and the default code results.
  for (int32_t i = stack->count - 1; i >= 0; i--) {
    if (stack->records[i]->origin == MOD_TRMGR) {
      id = stack->records[i]->id;
      break;
    }
  }
  // A table is needed as the codes do not follow the ids by a fixed offset: 68 to 71 give 450 to
  // 453, but 76 gives 465 and 77 gives 464.
  switch (id) {
    case 11: return 466;
    case 68: return 450;
    case 69: return 451;
    case 70: return 452;
    case 71: return 453;
    case 72: return 460;
    case 73: return 461;
    case 74: return 462;
    case 75: return 463;
    case 76: return 465;
    case 77: return 464;
    case 78: return 454;
    case 79: return 455;
    case 80: return 456;
    case 81: return 457;
    case 82: return 458;
    case 83: return 459;
    case 84: return 469;
    case 85: return 470;
    default: return kCodeBadListenParam;
  }
}

bool transportIdIs(ERRLIB_ErrorStack *stack, int32_t id) {
  // Only the newest transport record counts; an older one with the wanted id does not make this
  // true.
  for (int32_t i = stack->count - 1; i >= 0; i--)
    if (stack->records[i]->origin == MOD_TRMGR) return stack->records[i]->id == id;
  return false;
}
}  // namespace

namespace sesmgrsv_internal {

// This also copes with a half-built listener: each part is tested for null and cleared after
// release, so a repeated call does nothing. The end point leaves the poll set before it is closed
// and destroyed, and the poll set goes last.
void listenerFree(Server *sv, ERRLIB_ErrorStack *stack) {
  if (sv->listenEp != nullptr) {
    if (sv->listenPoll != nullptr) {
      int32_t found = 0, flags = 0;
      // Membership is asked first because listenerCreate can fail before the end point was added.
      if (TRPOLL_Get(sv->listenPoll, sv->listenEp, &found, &flags, stack) == 0 && found) {
        TRPOLL_Reset(sv->listenPoll, stack);
        TRPOLL_Delete(sv->listenPoll, sv->listenEp, stack);
      }
    }
    if (epOpen(sv->listenEp)) TrEndPoint_Close(sv->listenEp, stack);
    TrEndPoint_Destroy(sv->listenEp, stack);
    sv->listenEp = nullptr;
  }
  if (sv->listenPoll != nullptr) {
    TRPOLL_Destroy(sv->listenPoll, stack);
    sv->listenPoll = nullptr;
  }
}

// The listener of modes 1 and 3.
int32_t listenerCreate(Server *sv, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Start";
  static const char fnParam[] = "SESMGR_ListenParam_Create";
  SESMGR *m = sv->mgr;
  // On failure, parts already created stay in the server object, where listenerFree can release
  // them. The code is set stage by stage to match the step that failed.
  if (m->listenAddress == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTEN_ADDRESS, fn);
    *code = kCodeAddress;
    return 1;
  }
  *code = kCodeListen;
  // The listener's poll set is interruptible because an interrupted poll is how SESMGR_Listen
  // learns that it must stop.
  if (TRPOLL_Create(sv->trmgr, TRPOLL_FLAG_INTERRUPTIBLE | TRPOLL_FLAG_RESTART, &sv->listenPoll,
                    stack) != 0 ||
      TrEndPoint_Create(sv->trmgr, &sv->listenEp, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  TrEndPoint_Param *param = nullptr;
  const char *addr = m->listenAddress;
  // A colon selects the host and port form, as in "myhost:5000"; "5000" alone is taken as port
  // text.
  int32_t type = strchr(addr, ':') != nullptr ? TREP_PARAM_HOSTPORT : TREP_PARAM_PORTTEXT;
  if (TrEndPoint_Param_Create(sv->trmgr, TREP_KIND_PASSIVE, &param, stack) != 0 ||
      TrEndPoint_Param_Set(param, type, addr, (int32_t)strlen(addr), stack) != 0) {
    *code = listenParamCode(stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTEN_ADDRESS, fnParam);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    if (param != nullptr) TrEndPoint_Param_Destroy(param, stack);
    return 1;
  }
  int32_t rc = TrEndPoint_PassiveOpen(sv->listenEp, param, stack);
  // The parameter is needed only for the open, so it is released before the result is looked at,
  // which covers both outcomes.
  TrEndPoint_Param_Destroy(param, stack);
  if (rc != 0) {
    *code = transportIdIs(stack, TRMGR_ERR_BIND) ? kCodeAddrInUse : kCodeListen;
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  if (TRPOLL_Add(sv->listenPoll, sv->listenEp, TRPOLL_EV_CONNREQ, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  // SESMGR_Listen starts only from this state, so it is set once everything else has succeeded.
  sv->listenState = SESMGR_LISTEN_IDLE;
  return 0;
}
}  // namespace sesmgrsv_internal

extern "C" {

int32_t SESMGR_Listen(SESMGR *m, int32_t once, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Listen";
  if (stack == nullptr) return 1;
  ServerRef ref(m);
  Server *sv = ref.sv;
  if (sv == nullptr || sv->listenPoll == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  {
    CS_Guard hold(mgrMutex(m));
    // Test and change happen under one hold of the mutex, so two threads cannot both enter the
    // loop. A stopped listener is refused as well.
    if (sv->listenState != SESMGR_LISTEN_IDLE) {
      hold.unlock();
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
      return 1;
    }
    sv->listenState = SESMGR_LISTEN_LISTENING;
  }
  int32_t rc = 0;
  for (;;) {
    int32_t status = 0, events = 0;
    TrEndPoint_Handle *ep = nullptr;
    // The mutex is not held while waiting, so other threads can still reach the shared state.
    if (TRPOLL_Poll(sv->listenPoll, INT_MAX, 0, 0, &status, &ep, &events, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, fn);
      rc = 1;
      break;
    }
    // An interrupt is the orderly end: it returns 0, even if once was asked and no connection
    // came. The broadcast wakes threads waiting for the state change.
    if (status == TRPOLL_STATUS_INTERRUPTED) {
      CS_Guard hold(mgrMutex(m));
      sv->listenState = SESMGR_LISTEN_STOPPED;
      mgrBroadcast(m);
      return 0;
    }
    if (status != TRPOLL_STATUS_DELIVERED) continue;
    int32_t accepted = 0;
    TrEndPoint_Handle *conn = nullptr;
    if (TrEndPoint_Accept(sv->listenEp, &accepted, &conn, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
      rc = 1;
      break;
    }
    // The connection may be gone by the time of the accept, so the loop polls again, and this
    // round does not count for once.
    if (accepted == TR_STATUS_EINTR || accepted == TR_STATUS_WOULDBLOCK) continue;
    if (accepted != TR_STATUS_ACCEPTED) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ENDPOINT, fn);
      rc = 1;
      break;
    }
    // The stop test and the hand-over to the server poll set share one hold of the mutex, so both
    // see the same pollState.
    CS_Guard hold(mgrMutex(m));
    bool stopping = sv->pollState >= SESMGR_POLL_STOP_REQUESTED;
    int32_t added =
        stopping ? 1 : TRPOLL_Add(sv->serverPoll, conn, TRPOLL_EV_READ | TRPOLL_EV_IDLE, stack);
    hold.unlock();
    // A connection that was not added still belongs to this loop and is closed and destroyed here.
    // During a stop that is no error, and with once it still ends the loop.
    if (added != 0) {
      if (epOpen(conn)) TrEndPoint_Close(conn, stack);
      TrEndPoint_Destroy(conn, stack);
      if (!stopping) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_POLL, fn);
        rc = 1;
        break;
      }
    }
    if (once) break;
  }
  {
    CS_Guard hold(mgrMutex(m));
    // After an error or a single accept the state returns to idle, so the function can be called
    // again.
    if (sv->listenState != SESMGR_LISTEN_STOPPED) sv->listenState = SESMGR_LISTEN_IDLE;
    mgrBroadcast(m);
  }
  return rc;
}
int32_t SESMGR_Listen_Destroy(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Listen_Destroy";
  if (stack == nullptr) return 1;
  ServerRef ref(m);
  Server *sv = ref.sv;
  if (sv == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  CS_Guard hold(mgrMutex(m));
  bool stopped = sv->listenState == SESMGR_LISTEN_STOPPED;
  hold.unlock();
  // An idle listener is refused too; only one whose loop ended by an interrupt may be released.
  if (!stopped) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LISTENER, fn);
    return 1;
  }
  // The mutex is not needed here, since a loop that has set the stopped state does not touch the
  // poll set again. The state stays stopped, so a second call succeeds with nothing left to free.
  listenerFree(sv, stack);
  return 0;
}
}  // extern "C"
