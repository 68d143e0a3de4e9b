/*
 * Builds and tears down the root object of the TCP transport and answers questions about its
 * limits, capabilities and endpoints. TRMGR_Create starts the socket library, fills in the
 * manager, reads the descriptor limits, makes the endpoint list and last of all registers a
 * context node, undoing the earlier steps when a later one fails. TRMGR_Destroy takes the
 * remaining endpoints down with the manager. The code here that walks the endpoint list does not
 * enter its critical section, so callers must keep other threads off the list during traversal and
 * destruction.
 */
#include "session/trmgrtcp.h"

#include <errno.h>

#include "runtime/mmflat.h"
#include "session/gnsktlib.h"
#include "session/treptcp.h"

namespace {

const int32_t kPollLimit = 1024;
const int32_t kInitialBacklog = 5;
const int32_t kMaxBacklog = 128;
const int32_t kMaxTsdu = 2147483647;
const int32_t kCapabilities = 0x1F;
const COLL_Param kListSize = {10, 5};

// Copies the soft and hard descriptor limits into the manager. It also replaces the initial
// backlog of 5 with 128, so 128 is the value in force after a successful create.
int32_t getRLimits(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    // errno is saved at once because the pushes that follow may change it.
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_OS, err, "getrlimit", "TRMGR_UNIX_GetRLimits");
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_RLIMIT, "TRMGR_UNIX_GetRLimits");
    return 1;
  }
  mgr->maxFd = rl.rlim_cur;
  mgr->maxFdHard = rl.rlim_max;
  mgr->maxBacklog = kMaxBacklog;
  return 0;
}

// Hands the hard limit from creation back unchanged, so that only the soft limit moves. maxFd
// follows only after the system has accepted the value, which keeps the two in step.
int32_t setRLimits(TRMGR_Handle *mgr, rlim_t limit, ERRLIB_ErrorStack *stack) {
  struct rlimit rl;
  rl.rlim_cur = limit;
  rl.rlim_max = mgr->maxFdHard;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
    int err = errno;
    ERRLIB_PUSH_OS(stack, MOD_OS, err, "setrlimit", "TRMGR_UNIX_SetRLimits");
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_RLIMIT, "TRMGR_UNIX_SetRLimits");
    return 1;
  }
  mgr->maxFd = limit;
  return 0;
}

// The list is attached to the manager only when it is complete; on failure everything made so far
// is released here and the caller has no list to free.
int32_t epListCreate(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack) {
  const char *fn = "TRMGR_EpLst_Create";
  TRMGR_EpLst *list = (TRMGR_EpLst *)MMFLAT_NewClear(sizeof *list, MM_AT(stack));
  if (list == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, fn);
    return 1;
  }
  if (COLL_Alloc(&list->coll, COLL_KIND_SLOT, kListSize, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
    MMFLAT_Free(list, MM_AT(stack));
    return 1;
  }
  if (CS_Init(&list->cs, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_CS, fn);
    COLL_Free(list->coll, stack);
    MMFLAT_Free(list, MM_AT(stack));
    return 1;
  }
  mgr->epList = list;
  return 0;
}

// Meant for a list without endpoints, as when TRMGR_Create fails after making it; unlike
// epListDestroy it does not look at the entries.
void epListFree(TRMGR_EpLst *list, ERRLIB_ErrorStack *stack) {
  COLL_Free(list->coll, stack);
  CS_Delete(&list->cs, stack);
  MMFLAT_Free(list, MM_AT(stack));
}

// Tells whether an endpoint has to be closed before it is destroyed.
bool openState(int32_t state) {
  return state != TREP_STATE_NEW && state != TREP_STATE_CLOSED && state != TREP_STATE_ABORTED;
}

/* Closes every open endpoint and destroys them all, then the list; goes on
 * after a failure. */
void epListDestroy(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack) {
  const char *fn = "TRMGR_EpLst_Destroy";
  TRMGR_EpLst *list = mgr->epList;
  if (list == nullptr) return;
  int32_t found = 0, position = -1;
  void *value = nullptr;
  if (COLL_GetFirst(list->coll, &found, &position, &value, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
    // A failed lookup counts as the end of the list, so the list itself is still freed below.
    found = 0;
  }
  while (found) {
    TrEndPoint_Handle *ep = (TrEndPoint_Handle *)value;
    /* The next entry is found before this one leaves the list. */
    int32_t next = position;
    void *nextValue = nullptr;
    int32_t more = 0;
    if (COLL_GetNext(list->coll, &more, &next, &nextValue, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
      more = 0;
    }
    if (ep != nullptr) {
      if (openState(ep->state)) TrEndPoint_Close(ep, stack);
      TrEndPoint_Destroy(ep, stack);
    }
    found = more;
    position = next;
    value = nextValue;
  }
  if (COLL_Free(list->coll, stack) != 0) ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, fn);
  if (CS_Delete(&list->cs, stack) != 0) ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_CS, fn);
  MMFLAT_Free(list, MM_AT(stack));
  mgr->epList = nullptr;
}

}  // namespace

int32_t TRMGR_Create(CNTXT_Handle *parent, int32_t protocol, TRMGR_Handle **out,
                     ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (out == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (protocol != TRMGR_PROTOCOL_TCP) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_PROTOCOL, fn);
    return 1;
  }
  // From here on every failure path has to pair this call with GNSKT_DeInit.
  if (GNSKT_Init() != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_SOCKET, fn);
    return 1;
  }
  TRMGR_Handle *mgr = (TRMGR_Handle *)MMFLAT_NewClear(sizeof *mgr, MM_AT(stack));
  if (mgr == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_MEMORY, fn);
    GNSKT_DeInit();
    return 1;
  }
  // Stays -1 when there is no parent to give the manager a slot.
  mgr->cntxtId = -1;
  mgr->protocol = TRMGR_PROTOCOL_TCP;
  mgr->pollLimit = kPollLimit;
  mgr->maxBacklog = kInitialBacklog;
  mgr->maxTsdu = kMaxTsdu;
  mgr->tls = nullptr;
  mgr->capabilities = kCapabilities;
  if (getRLimits(mgr, stack) != 0 || epListCreate(mgr, stack) != 0) {
    MMFLAT_Free(mgr, MM_AT(stack));
    GNSKT_DeInit();
    return 1;
  }
  // Registration comes last, so no failure path has to take a context node back.
  if (parent != nullptr &&
      CNTXT_New(parent, TRMGR_CNTXT_TYPE, mgr, 0, &mgr->cntxt, &mgr->cntxtId, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_CNTXT, fn);
    epListFree(mgr->epList, stack);
    MMFLAT_Free(mgr, MM_AT(stack));
    GNSKT_DeInit();
    return 1;
  }
  *out = mgr;
  return 0;
}

int32_t TRMGR_Destroy(TRMGR_Handle *mgr, ERRLIB_ErrorStack *stack) {
  if (mgr == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, __func__);
    return 1;
  }
  // The endpoints go first, while the socket library is still up and the manager they belong to
  // still exists.
  epListDestroy(mgr, stack);
  GNSKT_DeInit();
  if (mgr->cntxt != nullptr) CNTXT_Free(mgr->cntxt, 1, stack);
  MMFLAT_Free(mgr, MM_AT(stack));
  return 0;
}

// Raises the soft limit; it can never lower it or pass the hard one. With a soft limit of 1024 and
// a hard one of 4096, 2048 is accepted, 512 and 8192 are refused, and 1024 itself passes.
int32_t TRMGR_SetMaxTrEp(TRMGR_Handle *mgr, rlim_t limit, ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  int32_t id = 0;
  if (mgr == nullptr)
    id = TRMGR_ERR_NULLPTR;
  else if (limit == 0)
    id = TRMGR_ERR_ZERO;
  else if (limit > mgr->maxFdHard)
    id = TRMGR_ERR_MAXFD_HARD;
  else if (limit < mgr->maxFd)
    id = TRMGR_ERR_MAXFD_CURRENT;
  if (id != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, id, fn);
    return 1;
  }
  return setRLimits(mgr, limit, stack);
}

int32_t TRMGR_SetTls(TRMGR_Handle *mgr, void *tls, ERRLIB_ErrorStack *stack) {
  /* This transport has no TLS. */
  ERRLIB_PUSH(stack, MOD_TRMGR,
              mgr == nullptr || tls == nullptr ? TRMGR_ERR_NULLPTR : TRMGR_ERR_TLS, "TRMGR_SetTls");
  return 1;
}

// Sets the flag only when all the requested bits are present: 5 & 0x1F is 5, so 5 gives 1. Zero is
// refused because the comparison would hold for it whatever the capabilities are.
int32_t TRMGR_IsAttribute(TRMGR_Handle *mgr, int32_t bits, int32_t *flag,
                          ERRLIB_ErrorStack *stack) {
  const char *fn = __func__;
  if (mgr == nullptr || flag == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, fn);
    return 1;
  }
  if (bits < 1 || bits > 7) {
    *flag = 0;
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_ATTRIBUTE, fn);
    return 1;
  }
  *flag = (bits & mgr->capabilities) == bits ? 1 : 0;
  return 0;
}

int32_t TRMGR_GetAttributes(TRMGR_Handle *mgr, int32_t *bits, ERRLIB_ErrorStack *stack) {
  if (mgr == nullptr || bits == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, __func__);
    return 1;
  }
  *bits = mgr->capabilities;
  return 0;
}

// Hands out the manager's own list, not a copy; the pointer is dead after TRMGR_Destroy.
int32_t TRMGR_EpLst_Get(TRMGR_Handle *mgr, TRMGR_EpLst **list, ERRLIB_ErrorStack *) {
  if (mgr != nullptr && list != nullptr) *list = mgr->epList;
  return 0;
}

int32_t TRMGR_EpLst_Traverse(TRMGR_EpLst *list, TRMGR_EpFunc fn, void *arg,
                             ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (list == nullptr || fn == nullptr) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_NULLPTR, in);
    return 1;
  }
  int32_t found = 0, position = -1;
  void *value = nullptr;
  if (COLL_GetFirst(list->coll, &found, &position, &value, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, in);
    return 1;
  }
  while (found) {
    // The callback's result is ignored, so a failure for one endpoint does not end the walk.
    fn((TrEndPoint_Handle *)value, arg, stack);
    if (COLL_GetNext(list->coll, &found, &position, &value, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_TRMGR, TRMGR_ERR_LIST, in);
      return 1;
    }
  }
  return 0;
}
