// Session manager: the manager object and its attributes, client sessions,
// the abort table and the transport-manager load list. The client road is in
// sesroad.cpp, the server's session list in seslist.cpp.
#include "session/sesmgr.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/poll.h>
#include <unistd.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesmgrint.h"

using namespace sesmgr_internal;

namespace {

// These are arrays, not pointers, so sizeof counts the terminating null; SESMGR_Session_Create
// relies on that when it compares the manager's strings with them.
const char kDefaultKey[] = PKTLIB_DEFAULT_OBJECT_KEY;
const char kDefaultOperation[] = PKTLIB_DEFAULT_OPERATION;

enum { kWaitForRpcPiece = 4096 };

/* ----- per-session records ----- */

SESMGR_SessionRec *findRec(SESMGR *m, SESSION *s) {
  // Linear search by session address. Callers hold recLock, because creating or destroying another
  // session relinks the list. Null means the session has no record.
  for (SESMGR_SessionRec *r = m->recs; r != nullptr; r = r->next)
    if (r->session == s) return r;
  return nullptr;
}

// Takes what a session still holds (its first-channel endpoint and its
// transport load) out of its record, so that exactly one caller releases it.
void takeHeld(SESSION *s, TrEndPoint_Handle **ep, int32_t *load) {
  SESMGR *m = managerOf(s);
  *ep = nullptr;
  *load = 0;
  // Reading and clearing happen under one lock: of two threads releasing the same session, the
  // second gets null and 0.
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  if (r != nullptr) {
    *ep = r->firstEp;
    *load = r->holdsLoad;
    r->firstEp = nullptr;
    r->holdsLoad = 0;
  }
  hold.unlock();
}

}  // namespace

namespace sesmgr_internal {

// Reads a four-byte session attribute and drops the length reported back.
int32_t getInt(SESSION *s, int32_t id, int32_t *value, ERRLIB_ErrorStack *stack) {
  int32_t len = 0;
  return SESSION_Attribute_Get(s, id, value, (int32_t)sizeof(int32_t), &len, stack);
}

int32_t setInt(SESSION *s, int32_t id, int32_t value, ERRLIB_ErrorStack *stack) {
  return SESSION_Attribute_Set(s, id, &value, (int32_t)sizeof(int32_t), stack);
}

// What is fetched is the pointer to the buffer, not its contents, hence the size of a pointer.
int32_t userBuffer(SESSION *s, BUFMGR_Buf **buf, ERRLIB_ErrorStack *stack) {
  int32_t len = 0;
  return SESSION_Attribute_Get(s, SESSION_ATTR_USER_BUFFER, buf, (int32_t)sizeof(void *), &len,
                               stack);
}

// The lock covers just the search. The record is freed by SESMGR_Session_Destroy or
// SESMGR_Destroy, so a caller must not keep the pointer past either.
SESMGR_SessionRec *recOf(SESSION *s) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  hold.unlock();
  return r;
}

// Closes at once and destroys a session's first-channel endpoint and
// releases its transport load, whichever it still holds.
int32_t releaseHeld(SESSION *s, ERRLIB_ErrorStack *stack, const char *in) {
  TrEndPoint_Handle *ep = nullptr;
  int32_t load = 0;
  // The record is emptied before anything is closed, so a second call finds nothing to release and
  // returns 0.
  takeHeld(s, &ep, &load);
  int32_t rc = 0;
  if (ep != nullptr) {
    // The endpoint goes before the load, since dropping the last load destroys the transport
    // manager. An endpoint that isn't open skips the close, and a failed close doesn't stop the
    // destroy.
    if (epOpen(ep) && TrEndPoint_Close(ep, stack) != 0) rc = 1;
    if (TrEndPoint_Destroy(ep, stack) != 0) rc = 1;
    if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, in);
  }
  if (load) {
    SESMGR *m = managerOf(s);
    if (SESMGR_TrMgrLoadList_Unload(m->loadList, TRMGR_PROTOCOL_TCP, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, in);
      rc = 1;
    }
  }
  return rc;
}

// Marks that the session owes one unload, which releaseHeld carries out.
void noteFirstLoad(SESSION *s) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  if (r != nullptr) r->holdsLoad = 1;
}

// Hands the endpoint to the record, from where releaseHeld closes and destroys it. An earlier
// pointer would be overwritten without being released, so the record should hold none.
void noteFirstEndpoint(SESSION *s, TrEndPoint_Handle *ep) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  if (r != nullptr) r->firstEp = ep;
}

// The second channel's load has its own flag because releaseSecondLoad gives it back separately
// from the first channel's.
void noteSecondLoad(SESSION *s) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  if (r != nullptr) r->secondLoad = 1;
}

// Releases the transport load a second channel took, when it holds one.
void releaseSecondLoad(SESSION *s, ERRLIB_ErrorStack *stack) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  // The flag is read and cleared in one locked step, so a load is dropped once. The unload waits
  // until recLock is released, so the load list's lock isn't taken inside it.
  int32_t load = r != nullptr ? r->secondLoad : 0;
  if (r != nullptr) r->secondLoad = 0;
  hold.unlock();
  if (load && SESMGR_TrMgrLoadList_Unload(m->loadList, TRMGR_PROTOCOL_TCP, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, "SESMGR_Session_SecondChannel_Close");
}

/* ----- two-stack reporting ----- */

void pushCode(ERRLIB_ErrorStack *codeStack, int32_t code, const char *in) {
  ERRLIB_PUSH(codeStack, MOD_SESMGR, code, in);
}

}  // namespace sesmgr_internal

extern "C" {

/* ===== abort table ===== */

const SESMGR_DiagAbort gDiagAbort[77] = {
    {251, 4, 4},  {252, 4, 5},  {253, 4, 50}, {254, 4, 51}, {255, 4, 52}, {299, 4, 62},
    {202, 2, 3},  {203, 1, 3},  {204, 2, 2},  {205, 1, 2},  {200, 2, 17}, {201, 1, 17},
    {208, 2, 22}, {208, 1, 22}, {207, 2, 43}, {212, 2, 44}, {213, 1, 44}, {210, 2, 4},
    {211, 1, 4},  {214, 2, 53}, {215, 1, 53}, {216, 2, 48}, {217, 1, 48}, {218, 2, 56},
    {219, 1, 56}, {220, 2, 57}, {221, 1, 57}, {222, 2, 58}, {223, 1, 58}, {250, 1, 62},
    {450, 5, 23}, {451, 5, 24}, {452, 5, 25}, {453, 5, 26}, {454, 5, 27}, {455, 5, 28},
    {456, 5, 29}, {457, 5, 30}, {458, 5, 31}, {459, 5, 32}, {460, 5, 33}, {461, 5, 34},
    {462, 5, 35}, {463, 5, 36}, {464, 5, 37}, {465, 5, 38}, {466, 5, 18}, {469, 5, 46},
    {470, 5, 47}, {300, 3, 7},  {302, 3, 9},  {301, 3, 8},  {303, 3, 10}, {304, 3, 11},
    {305, 3, 12}, {306, 3, 13}, {307, 3, 14}, {308, 3, 15}, {310, 3, 20}, {311, 3, 21},
    {312, 3, 45}, {313, 3, 3},  {315, 3, 49}, {316, 3, 54}, {317, 3, 55}, {320, 3, 17},
    {318, 3, 60}, {319, 3, 59}, {322, 3, 61}, {400, 6, 40}, {401, 6, 41}, {402, 6, 5},
    {403, 6, 18}, {404, 6, 42}, {405, 6, 3},  {406, 6, 6},  {449, 6, 62}};

// An exact row wins: source 2 with reason 22 gives 208. Otherwise sources 1 and 4 fall back to
// SESMGR_DIAG_PEERABORT and source 6 to SESMGR_DIAG_REFUSED, with result 0. An unlisted pair from
// another source, such as 2 and 99, is reported on the stack and returns 1, yet *code is still
// set, to SESMGR_DIAG_INTERNAL.
int32_t SESMGR_AbortToDiag(int32_t source, int32_t reason, int32_t *code,
                           ERRLIB_ErrorStack *stack) {
  for (const SESMGR_DiagAbort &row : gDiagAbort)
    if (row.source == source && row.reason == reason) {
      *code = row.code;
      return 0;
    }
  if (source == 1 || source == 4) {
    *code = SESMGR_DIAG_PEERABORT;
    return 0;
  }
  if (source == 6) {
    *code = SESMGR_DIAG_REFUSED;
    return 0;
  }
  // The longest text fits: 30 fixed characters, two numbers of up to 11 characters and the null
  // make 53.
  char text[64];
  snprintf(text, sizeof text, "AbortSource = %d, AbortReason = %d", (int)source, (int)reason);
  ERRLIB_PUSH_P(stack, MOD_SESMGR, SESMGR_ERR_NO_CODE_FOR_ABORT, __func__, text);
  *code = SESMGR_DIAG_INTERNAL;
  return 1;
}

// The first matching row is taken, so the order of the table matters: 208 stands in it twice and
// yields source 2, not source 1. An unknown code returns 1 and leaves *source and *reason
// untouched.
int32_t SESMGR_DiagToAbort(int32_t code, int32_t *source, int32_t *reason,
                           ERRLIB_ErrorStack *stack) {
  for (const SESMGR_DiagAbort &row : gDiagAbort)
    if (row.code == code) {
      *source = row.source;
      *reason = row.reason;
      return 0;
    }
  char text[16];
  snprintf(text, sizeof text, "%d", (int)code);
  ERRLIB_PUSH_P(stack, MOD_SESMGR, SESMGR_ERR_NO_ABORT_FOR_CODE, __func__, text);
  return 1;
}

/* ===== transport load list ===== */

int32_t SESMGR_TrMgrLoadList_Create(SESMGR_TrMgrLoadList **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Create";
  SESMGR_TrMgrLoadList *l =
      (SESMGR_TrMgrLoadList *)MMFLAT_NewClear((int32_t)sizeof *l, MM_AT(stack));
  if (l == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    return 1;
  }
  // From here each failure undoes the earlier steps before returning. *out is written at the very
  // end, so the caller gets a complete list or an unchanged pointer.
  if (CS_Init(&l->lock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_LOCK, fn);
    MMFLAT_Free(l, MM_AT(stack));
    return 1;
  }
  if (COLL_Alloc(&l->entries, COLL_KIND_SLOT, COLL_Param{1, 0}, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
    CS_Delete(&l->lock, stack);
    MMFLAT_Free(l, MM_AT(stack));
    return 1;
  }
  l->count = 0;
  *out = l;
  return 0;
}

// Hands out one shared TCP transport manager, created on first use. Each successful call needs one
// SESMGR_TrMgrLoadList_Unload: load, load, unload, unload takes uses through 1, 2, 1 and 0, and
// the last step destroys the transport manager. On failure *out isn't written.
int32_t SESMGR_TrMgrLoadList_Load(SESMGR_TrMgrLoadList *list, SESMGR *m, int32_t protocol,
                                  TRMGR_Handle **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Load";
  if (protocol != TRMGR_PROTOCOL_TCP) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_TCP, fn);
    return 1;
  }
  if (list == nullptr || m == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  // Held across the search and the creation, so two first loads arriving together can't both
  // create an entry.
  CS_Guard hold(&list->lock);
  int32_t rc = 0;
  int32_t found = 0, pos = -1;
  void *value = nullptr;
  SESMGR_TrMgrEntry *entry = nullptr;
  if (list->count > 0) {
    if (COLL_GetFirst(list->entries, &found, &pos, &value, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
      rc = 1;
    }
    // Leaves entry null with rc 0 when there is no TCP entry, which leads to the creation below. A
    // collection error sets rc, which bars both the reuse and the creation.
    while (rc == 0 && found) {
      SESMGR_TrMgrEntry *e = (SESMGR_TrMgrEntry *)value;
      if (e->trmgr->protocol == TRMGR_PROTOCOL_TCP) {
        entry = e;
        break;
      }
      if (COLL_GetNext(list->entries, &found, &pos, &value, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
        rc = 1;
      }
    }
  }
  if (rc == 0 && entry != nullptr) {
    entry->uses++;
    *out = entry->trmgr;
  } else if (rc == 0) {
    TRMGR_Handle *t = nullptr;
    if (TRMGR_Create(m->head.context, TRMGR_PROTOCOL_TCP, &t, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, fn);
      rc = 1;
    } else {
      // The limit is raised to the hard one when it lies below it; if that fails, the load fails.
      if (t->maxFd < t->maxFdHard && TRMGR_SetMaxTrEp(t, t->maxFdHard, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, fn);
        rc = 1;
      } else if (!(m->minTsdu < t->maxTsdu)) {
        // Equality is refused too: the transport's largest TSDU has to exceed minTsdu, which
        // writeDefaults sets to SESSION_HEADER_ROOM + 512.
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TSDU_BELOW_MIN, fn);
        rc = 1;
      } else if (m->tls != nullptr && TRMGR_SetTls(t, m->tls, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, fn);
        rc = 1;
      } else {
        // The entry goes into the collection blank and is filled in afterwards; the list lock
        // keeps other loads and unloads from seeing it in between.
        SESMGR_TrMgrEntry *e =
            (SESMGR_TrMgrEntry *)MMFLAT_NewClear((int32_t)sizeof *e, MM_AT(stack));
        int32_t idx = 0;
        if (e == nullptr || COLL_AddEntry(list->entries, &idx, e, stack) != 0) {
          ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
          MMFLAT_Free(e, MM_AT(stack));
          rc = 1;
        } else {
          e->trmgr = t;
          e->uses = 1;
          list->count++;
          *out = t;
        }
      }
      // Undoes the creation for each failure above. In these cases t was neither stored in an
      // entry nor handed out.
      if (rc != 0) TRMGR_Destroy(t, stack);
    }
  }
  return rc;
}

namespace {

// The entry of protocol 2 and its slot, or null.
SESMGR_TrMgrEntry *tcpEntry(SESMGR_TrMgrLoadList *list, int32_t *slot, ERRLIB_ErrorStack *stack) {
  // The caller holds the list lock. A collection error gives null just as an absent entry does,
  // and *slot is written only when an entry is returned.
  int32_t found = 0, pos = -1;
  void *value = nullptr;
  if (COLL_GetFirst(list->entries, &found, &pos, &value, stack) != 0) return nullptr;
  while (found) {
    SESMGR_TrMgrEntry *e = (SESMGR_TrMgrEntry *)value;
    if (e->trmgr->protocol == TRMGR_PROTOCOL_TCP) {
      *slot = pos;
      return e;
    }
    if (COLL_GetNext(list->entries, &found, &pos, &value, stack) != 0) return nullptr;
  }
  return nullptr;
}

}  // namespace

// Gives back one use. With no TCP entry in the list this is an error, SESMGR_ERR_NOT_LOADED, so
// unloads must not outnumber loads.
int32_t SESMGR_TrMgrLoadList_Unload(SESMGR_TrMgrLoadList *list, int32_t protocol,
                                    ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Unload";
  if (protocol != TRMGR_PROTOCOL_TCP) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_TCP, fn);
    return 1;
  }
  if (list == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  CS_Guard hold(&list->lock);
  int32_t rc = 0, slot = -1;
  SESMGR_TrMgrEntry *e = list->count > 0 ? tcpEntry(list, &slot, stack) : nullptr;
  if (e == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_LOADED, fn);
    rc = 1;
  } else if (--e->uses == 0) {
    // That was the last use. A failing step sets rc, but the steps after it still run.
    if (COLL_DeleteEntry(list->entries, slot, nullptr, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_COLLECTION, fn);
      rc = 1;
    }
    if (TRMGR_Destroy(e->trmgr, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, fn);
      rc = 1;
    }
    MMFLAT_Free(e, MM_AT(stack));
    list->count--;
  }
  return rc;
}

// Destroys the transport managers whatever their use counts say, so whoever loaded one must have
// finished with it. A null list counts as done.
int32_t SESMGR_TrMgrLoadList_Destroy(SESMGR_TrMgrLoadList *list, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Destroy";
  if (list == nullptr) return 0;
  int32_t rc = 0;
  {
    // The inner block ends the guard's life before CS_Delete, so the lock isn't released after it
    // has been deleted.
    CS_Guard hold(&list->lock);
    int32_t slot = -1;
    SESMGR_TrMgrEntry *e;
    // A null from tcpEntry ends the loop even with count above zero, so a collection error can't
    // make it run forever.
    while (list->count > 0 && (e = tcpEntry(list, &slot, stack)) != nullptr) {
      COLL_DeleteEntry(list->entries, slot, nullptr, stack);
      if (TRMGR_Destroy(e->trmgr, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_TRMGR, fn);
        rc = 1;
      }
      MMFLAT_Free(e, MM_AT(stack));
      list->count--;
    }
  }
  CS_Delete(&list->lock, stack);
  COLL_Free(list->entries, stack);
  MMFLAT_Free(list, MM_AT(stack));
  return rc;
}

/* ===== manager ===== */

namespace {

// Puts the attributes back to their initial values, which is allowed in the created and stopped
// states only. For the two session limits -1 means no limit.
int32_t writeDefaults(SESMGR *m, ERRLIB_ErrorStack *stack) {
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, "SESMGR_Attribute_Defaults");
    return 1;
  }
  int32_t rc = 0;
  if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_STATE, "SESMGR_Attribute_Defaults");
    rc = 1;
  } else {
    m->attr[SESMGR_ATTR_MAX_SESSIONS] = -1;
    m->attr[SESMGR_ATTR_MAX_CONCURRENT] = -1;
    m->attr[SESMGR_ATTR_MAX_TSDU] = -1;
    m->attr[SESMGR_ATTR_IDLE_INTERVAL] = 600;
    m->attr[SESMGR_ATTR_IDLE_TIMEOUT] = -1;
    m->trProtocol = TRMGR_PROTOCOL_TCP;
    m->startMode = SESMGR_MODE_SERVER;
    m->hook = nullptr;
    snprintf(m->objectKey, sizeof m->objectKey, "%s", kDefaultKey);
    snprintf(m->operation, sizeof m->operation, "%s", kDefaultOperation);
    timingAttr(m, SESMGR_ATTR_RECV_BUFFER) = 32768;
    timingAttr(m, SESMGR_ATTR_CLOSE_TIMEOUT) = 30;
    timingAttr(m, SESMGR_ATTR_READ_TIMEOUT) = 30;
    m->tls = nullptr;
    m->minTsdu = SESSION_HEADER_ROOM + 512;
    m->maxTsduBound = -1;
    m->defaultRpcTimeout = INT_MAX;
    // The manager owns its copy of the address. On the first run the pointer is null, because
    // SESMGR_Create clears the memory.
    MMFLAT_Free(m->listenAddress, MM_AT(stack));
    m->listenAddress = nullptr;
  }
  STASYNC_StateUnlock(m->sync, stack);
  if (rc != 0) return 1;
  // SESMGR_Session_Create passes this block to SESSION_Create for each client session, and
  // headerRoom to the allocation of its user buffer.
  m->defaults.headerRoom = SESSION_HEADER_ROOM;
  m->defaults.reserved = 0;
  m->defaults.trProtocol = TRMGR_PROTOCOL_TCP;
  m->defaults.protocolOptions = 14;
  m->defaults.maxTsduSize1 = -1;
  m->defaults.maxTsduSize2 = -1;
  m->rpcHandler = nullptr;
  m->handlerValue = 0;
  m->waitCallback = nullptr;
  m->liveSessions = 0;
  return 0;
}

}  // namespace

// Builds the manager piece by piece. Failures after the allocation go to the fail label, where the
// flags tell which pieces exist, and *out is written on success only. A null stack returns 1 at
// once, as there is nowhere to report to.
int32_t SESMGR_Create(CNTXT_Handle *parent, SESMGR **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Create";
  if (stack == nullptr) return 1;
  if (parent == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  SESMGR *m = (SESMGR *)MMFLAT_NewClear((int32_t)sizeof *m, MM_AT(stack));
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    return 1;
  }
  // These are declared ahead of the first goto, because C++ forbids jumping past an initialised
  // variable into its scope.
  int32_t slot = 0;
  CNTXT_Handle *root = nullptr, *bnode = nullptr;
  void *bm = nullptr;
  bool ctx = false, list = false, sync = false, load = false, rec = false;
  if (CNTXT_New(parent, SESMGR_CNTXT_TYPE, m, 1, &m->head.context, &slot, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CONTEXT, fn);
    goto fail;
  }
  ctx = true;
  // The buffer manager is looked up among the children of the root context, so it has to exist
  // before a session manager is created. It is borrowed: SESMGR_Destroy doesn't free it.
  if (CNTXT_GetRoot(&root, m->head.context, stack) != 0 ||
      CNTXT_LookForChildCntxtType(root, CNTXT_TYPE_BUFMGR, &bnode, &bm, stack) != 0 ||
      bm == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CONTEXT, fn);
    goto fail;
  }
  m->bufmgr = (BUFMGR_Handle *)bm;
  if (CS_Init(&m->sessionList.lock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_LOCK, "SESMGR_SessionList_Create");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
    goto fail;
  }
  // Closed is the state that SESMGR_SessionList_Open and SESMGR_SessionList_Destroy both require.
  m->sessionList.state = SESMGR_LIST_CLOSED;
  list = true;
  if (STASYNC_Create(&m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    goto fail;
  }
  sync = true;
  if (SESMGR_TrMgrLoadList_Create(&m->loadList, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    goto fail;
  }
  load = true;
  if (CS_Init(&m->recLock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_LOCK, fn);
    goto fail;
  }
  rec = true;
  // Has to come before writeDefaults, which refuses states other than created and stopped.
  m->state = SESMGR_STATE_CREATED;
  if (writeDefaults(m, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_DEFAULTS, fn);
    goto fail;
  }
  *out = m;
  return 0;
fail:
  // Undoes just what was built. If creating the load list fails, ctx, list and sync are true, so
  // the context, the session list's lock and the sync object go, while recLock is left alone.
  if (rec) CS_Delete(&m->recLock, stack);
  if (list && CS_Delete(&m->sessionList.lock, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
  if (sync && STASYNC_Destroy(m->sync, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
  if (load && SESMGR_TrMgrLoadList_Destroy(m->loadList, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
  if (ctx && CNTXT_Free(m->head.context, 1, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CONTEXT, fn);
  MMFLAT_Free(m, MM_AT(stack));
  return 1;
}

// Accepts a created or stopped manager. Once the state is changed, a failing step makes the result
// 1 but the remaining steps still run.
int32_t SESMGR_Destroy(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Destroy";
  if (stack == nullptr) return 1;
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    return 1;
  }
  if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
    STASYNC_StateUnlock(m->sync, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_STATE, fn);
    return 1;
  }
  // Changed under the lock that attribute calls hold while they test the state and store a value,
  // so no such call is half-way through here. The lock is released before STASYNC_Destroy removes
  // it.
  m->state = SESMGR_STATE_DESTROYED;
  STASYNC_StateUnlock(m->sync, stack);
  int32_t rc = 0;
  // The session list has to be closed by now, as its destroy refuses other states.
  if (SESMGR_SessionList_Destroy(m, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LIST_CREATE, fn);
    rc = 1;
  }
  if (STASYNC_Destroy(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    rc = 1;
  }
  if (SESMGR_TrMgrLoadList_Destroy(m->loadList, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_LOAD, fn);
    rc = 1;
  }
  MMFLAT_Free(m->listenAddress, MM_AT(stack));
  // Frees the records of client sessions that were not destroyed. The sessions themselves aren't
  // touched, and SESMGR_Session_Destroy uses the manager, so sessions have to be destroyed before
  // it.
  while (m->recs != nullptr) {
    SESMGR_SessionRec *r = m->recs;
    m->recs = r->next;
    CS_Delete(&r->cancelLock, stack);
    MMFLAT_Free(r, MM_AT(stack));
  }
  CS_Delete(&m->recLock, stack);
  // The context was created with m as its object, so it is freed while m still exists.
  if (CNTXT_Free(m->head.context, 1, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_CONTEXT, fn);
    rc = 1;
  }
  MMFLAT_Free(m, MM_AT(stack));
  return rc;
}

namespace {

// Numeric attributes take exactly four bytes in both set and get.
bool numericAttr(int32_t id) {
  return (id >= SESMGR_ATTR_MAX_SESSIONS && id <= SESMGR_ATTR_TRANSPORT) ||
         id == SESMGR_ATTR_START_MODE ||
         (id >= SESMGR_ATTR_RECV_BUFFER && id <= SESMGR_ATTR_READ_TIMEOUT);
}
// For these two the stored value is itself a pointer.
bool pointerAttr(int32_t id) {
  return id == SESMGR_ATTR_PACKET_HOOK || id == SESMGR_ATTR_TLS_CONTEXT;
}

// Finds the field behind a numeric id. Other ids give null, so callers test the id before using
// the result.
int32_t *numSlot(SESMGR *m, int32_t id) {
  if (id >= SESMGR_ATTR_MAX_SESSIONS && id <= SESMGR_ATTR_IDLE_TIMEOUT) return &m->attr[id];
  if (id >= SESMGR_ATTR_RECV_BUFFER && id <= SESMGR_ATTR_READ_TIMEOUT) return &timingAttr(m, id);
  if (id == SESMGR_ATTR_TRANSPORT) return &m->trProtocol;
  if (id == SESMGR_ATTR_START_MODE) return &m->startMode;
  return nullptr;
}

// Serves set and get alike: value is the source in one and the destination in the other. Null is
// refused for both, so even a get that just asks for the size needs a destination. A bad id pushes
// two entries, the inner name first.
int32_t validateId(SESMGR *m, const void *value, int32_t id, ERRLIB_ErrorStack *stack,
                   const char *fn) {
  if (m == nullptr || value == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (id < 1 || id > 15) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_ID, "SESMGR_Attribute_Parameter_Validate");
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_ID, fn);
    return 1;
  }
  return 0;
}

}  // namespace

// Works in the created and stopped states only. For numbers and strings value points at the data;
// for the packet hook and the TLS context value is itself the pointer to store. A refused value
// leaves the old one in place.
int32_t SESMGR_Attribute_Set(SESMGR *m, int32_t id, const void *value, int32_t length,
                             ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Attribute_Set";
  if (stack == nullptr) return 1;
  if (validateId(m, value, id, stack, fn) != 0) return 1;
  // Each test applies to one kind of attribute. A listen address just needs a length other than
  // zero.
  bool lenOk = length != 0;
  if (lenOk && numericAttr(id)) lenOk = length == 4;
  if (lenOk && pointerAttr(id)) lenOk = length == 4 || length == (int32_t)sizeof(void *);
  if (lenOk && id == SESMGR_ATTR_OBJECT_KEY) lenOk = length <= SESSION_OBJECT_KEY_MAX;
  if (lenOk && id == SESMGR_ATTR_OPERATION) lenOk = length <= SESSION_OPERATION_MAX;
  if (!lenOk) {
    if (length == 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ZERO_VALUE, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH, fn);
    return 1;
  }
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    return 1;
  }
  int32_t rc = 0;
  if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_STATE, fn);
    rc = 1;
  } else if ((id >= SESMGR_ATTR_MAX_SESSIONS && id <= SESMGR_ATTR_IDLE_TIMEOUT) ||
             (id >= SESMGR_ATTR_RECV_BUFFER && id <= SESMGR_ATTR_READ_TIMEOUT)) {
    int32_t v;
    // Copied bytewise, so the caller's value needs no particular alignment.
    memcpy(&v, value, 4);
    int32_t err = 0;
    if (v == 0) {
      err = SESMGR_ERR_ZERO_VALUE;
    } else if (id == SESMGR_ATTR_MAX_TSDU) {
      // Compared as unsigned, so -1 counts as the largest value: it passes while maxTsduBound is
      // -1, and is refused as too large once there is a smaller bound.
      if (m->maxTsduBound != -1 && (uint32_t)v > (uint32_t)m->maxTsduBound)
        err = SESMGR_ERR_TSDU_ABOVE_BOUND;
      else if ((uint32_t)v < (uint32_t)m->minTsdu)
        err = SESMGR_ERR_TSDU_BELOW_MIN;
    } else if ((id == SESMGR_ATTR_IDLE_INTERVAL || id == SESMGR_ATTR_IDLE_TIMEOUT) &&
               (uint32_t)v <= 59u) {
      // Also unsigned: 59 is refused and 60 accepted, while -1, the default of the idle timeout,
      // becomes 4294967295 and passes.
      err = SESMGR_ERR_INTERVAL;
    }
    if (err != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, err, "SESMGR_NumAttribute_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_REFUSED, fn);
      rc = 1;
    } else {
      *numSlot(m, id) = v;
    }
  } else if (id == SESMGR_ATTR_TRANSPORT || id == SESMGR_ATTR_START_MODE) {
    int32_t v;
    memcpy(&v, value, 4);
    if (id == SESMGR_ATTR_TRANSPORT && v != TRMGR_PROTOCOL_TCP) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NOT_TCP, "SESMGR_TrMgrProto_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_REFUSED, fn);
      rc = 1;
    } else if (id == SESMGR_ATTR_START_MODE &&
               (v < SESMGR_MODE_SPAWNER || v > SESMGR_MODE_SERVER)) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_START_MODE, "SESMGR_StartMode_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_REFUSED, fn);
      rc = 1;
    } else {
      *numSlot(m, id) = v;
    }
  } else if (id == SESMGR_ATTR_LISTEN_ADDRESS) {
    // The string is taken up to its null and length plays no part, so value must be terminated.
    // The old address is freed only once the copy exists, so running out of memory keeps it.
    size_t n = strlen((const char *)value);
    char *copy = (char *)MMFLAT_New((int32_t)n + 1, MM_AT(stack));
    if (copy == nullptr) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, "SESMGR_StringAttribute_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_REFUSED, fn);
      rc = 1;
    } else {
      memcpy(copy, value, n + 1);
      MMFLAT_Free(m->listenAddress, MM_AT(stack));
      m->listenAddress = copy;
    }
  } else if (id == SESMGR_ATTR_OBJECT_KEY || id == SESMGR_ATTR_OPERATION) {
    char *dst = id == SESMGR_ATTR_OBJECT_KEY ? m->objectKey : m->operation;
    size_t cap = id == SESMGR_ATTR_OBJECT_KEY ? sizeof m->objectKey : sizeof m->operation;
    // Here value needs no terminator: at most length bytes are looked at, and a null among them
    // ends the string sooner. Longer text is cut to cap - 1 characters to leave room for the null.
    size_t n = strnlen((const char *)value, (size_t)length);
    if (n >= cap) n = cap - 1;
    memcpy(dst, value, n);
    dst[n] = '\0';
  } else if (id == SESMGR_ATTR_PACKET_HOOK) {
    m->hook = reinterpret_cast<SESSION_PacketHook>(const_cast<void *>(value));
  } else if (id == SESMGR_ATTR_TLS_CONTEXT) {
    m->tls = const_cast<void *>(value);
  }
  // If the unlock fails the result is 1, although a valid value has already been stored.
  if (STASYNC_StateUnlock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    rc = 1;
  }
  return rc;
}

// Unlike the set, this works in any state. *needed is filled in before the length is tested, so a
// caller refused with SESMGR_ERR_VALUE_LENGTH can try again with the right size.
int32_t SESMGR_Attribute_Get(SESMGR *m, int32_t id, void *dest, int32_t length, int32_t *needed,
                             ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Attribute_Get";
  if (stack == nullptr) return 1;
  if (needed == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (validateId(m, dest, id, stack, fn) != 0) return 1;
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    return 1;
  }
  int32_t rc = 0;
  if (numericAttr(id)) {
    *needed = 4;
    // A number wants exactly four bytes, whereas pointers and strings also accept a larger
    // destination.
    if (length != 4) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH, fn);
      rc = 1;
    } else {
      memcpy(dest, numSlot(m, id), 4);
    }
  } else if (pointerAttr(id)) {
    void *p = id == SESMGR_ATTR_PACKET_HOOK ? reinterpret_cast<void *>(m->hook) : m->tls;
    *needed = (int32_t)sizeof(void *);
    if (length < (int32_t)sizeof(void *)) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH, fn);
      rc = 1;
    } else {
      memcpy(dest, &p, sizeof p);
    }
  } else {
    // An address that was not set reads as an empty string. The size includes the null: an empty
    // string needs 1 byte and a five-character one 6.
    const char *t = id == SESMGR_ATTR_LISTEN_ADDRESS
                        ? (m->listenAddress != nullptr ? m->listenAddress : "")
                        : (id == SESMGR_ATTR_OBJECT_KEY ? m->objectKey : m->operation);
    int32_t n = (int32_t)strlen(t) + 1;
    *needed = n;
    if (length < n) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH, fn);
      rc = 1;
    } else {
      memcpy(dest, t, (size_t)n);
    }
  }
  if (STASYNC_StateUnlock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    rc = 1;
  }
  return rc;
}

/* ===== client sessions ===== */

int32_t SESMGR_Session_Create(SESMGR *m, SESSION **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Create";
  if (stack == nullptr) return 1;
  if (m == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  SESSION *s = nullptr;
  BUFMGR_Buf *buf = nullptr;
  SESMGR_SessionRec *rec = nullptr;
  // Nothing exists yet if this fails, so it returns directly; later failures go through the fail
  // label, which destroys the session.
  if (SESSION_Create(&m->head, &m->defaults, &s, SESSION_ROLE_INITIATOR, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_CREATE, fn);
    return 1;
  }
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    goto fail;
  }
  if (SESSION_Attribute_Set(s, SESSION_ATTR_USER_BUFFER, &buf, (int32_t)sizeof(void *), stack) !=
      0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  // sizeof takes in the terminating null, so a longer key that merely begins with the default
  // counts as different. The session's attribute is set only when the manager's value differs from
  // the default; the operation below works the same way.
  if (memcmp(m->objectKey, kDefaultKey, sizeof kDefaultKey) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OBJECT_KEY, m->objectKey, (int32_t)strlen(m->objectKey),
                            stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  if (memcmp(m->operation, kDefaultOperation, sizeof kDefaultOperation) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OPERATION, m->operation, (int32_t)strlen(m->operation),
                            stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    goto fail;
  }
  rec = (SESMGR_SessionRec *)MMFLAT_NewClear((int32_t)sizeof *rec, MM_AT(stack));
  if (rec == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_MEMORY, fn);
    goto fail;
  }
  rec->session = s;
  // The record is freed on the spot, because the fail path doesn't deal with it.
  if (CS_Init(&rec->cancelLock, stack) != 0) {
    MMFLAT_Free(rec, MM_AT(stack));
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SYNC, fn);
    goto fail;
  }
  {
    // The record is linked last, when nothing more can fail, so the fail path has no list entry to
    // take back. The block also keeps the guard out of the scope the gotos jump into.
    CS_Guard hold(&m->recLock);
    rec->next = m->recs;
    m->recs = rec;
  }
  *out = s;
  return 0;
fail:
  if (buf != nullptr) BUFMGR_Buf_Free(buf, stack);
  SESSION_Destroy(s, stack);
  ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_CREATE, fn);
  return 1;
}

// Client sessions only. Past the role test a failing step doesn't stop the ones after it. The
// order matters: the abort comes before the endpoint and load are released, and the record goes
// last.
int32_t SESMGR_Session_Destroy(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Destroy";
  if (stack == nullptr) return 1;
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (isServer(s)) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SERVER_SESSION, fn);
    return 1;
  }
  SESMGR *m = managerOf(s);
  int32_t rc = 0;
  // Held for the search only, since the steps below, releaseHeld among them, take this lock
  // themselves.
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec **link = &m->recs;
  while (*link != nullptr && (*link)->session != s) link = &(*link)->next;
  SESMGR_SessionRec *rec = *link;
  hold.unlock();
  if (rec != nullptr && rec->pending != nullptr) {
    if (BUFMGR_Buf_Free(rec->pending, stack) != 0)
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    rec->pending = nullptr;
  }
  // A session still connected is aborted first: what it holds is released.
  if (s->state != SESSION_STATE_IDLE_INITIATOR && s->state != SESSION_STATE_CLOSED &&
      s->state != SESSION_STATE_ABORTED) {
    // An abort source that is already set is kept. Otherwise source 2 with reason 22 is recorded,
    // which gDiagAbort turns into code 208.
    if (s->abortSource == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
    SESSION_Abort(s, stack);
  }
  // Needs the record still linked, because that is where the endpoint and the load are found.
  if (releaseHeld(s, stack, fn) != 0) rc = 1;
  BUFMGR_Buf *ub = s->userBuffer;
  if (ub != nullptr && BUFMGR_Buf_Free(ub, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_BUFFER, fn);
    rc = 1;
  }
  // Cleared so that the session no longer points at the freed buffer when SESSION_Destroy runs.
  s->userBuffer = nullptr;
  if (SESSION_Destroy(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    rc = 1;
  }
  if (rec != nullptr) {
    {
      CS_Guard hold(&m->recLock);
      // Searched again from the head: the lock was released in between, so the earlier link may
      // lie in a record that another thread has since removed and freed.
      link = &m->recs;
      while (*link != nullptr && *link != rec) link = &(*link)->next;
      if (*link != nullptr) *link = rec->next;
    }
    CS_Delete(&rec->cancelLock, stack);
    MMFLAT_Free(rec, MM_AT(stack));
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_DESTROY, fn);
  return rc;
}

namespace {

// Ties an attribute id of this interface to the session attribute behind it and to the role that
// may set it.
struct AttrMap {
  int32_t sessionId;  // 0: handled here
  int32_t setRole;    // -1 read only, 0 client, 1 server, 2 any
};

// Indexed by id, with row 0 as filler because ids start at 1. Id 1, for example, is session
// attribute 2 and can be set on a client session only. Ids 2 and 15 have no session attribute
// behind them and are worked out in the methods below.
const AttrMap kAttrMap[19] = {{0, -1}, {2, 0},   {0, 2},   {1, 0},   {6, -1}, {8, -1}, {7, -1},
                              {9, -1}, {10, -1}, {11, -1}, {12, -1}, {14, 1}, {16, 0}, {20, 0},
                              {21, 0}, {0, -1},  {23, -1}, {24, 2},  {26, 0}};

}  // namespace

// Checks the id and the session's role against kAttrMap, then passes the value on to
// SESSION_Attribute_Set. Id 2, the interrupt mode, is translated into protocol option bits
// instead.
int32_t SESMGR_Session_Attribute_Set(SESSION *s, int32_t id, const void *value, int32_t length,
                                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Attribute_Set";
  static const char fnInt[] = "SESMGR_Session_IntMode_Set";
  if (stack == nullptr) return 1;
  if (s == nullptr || value == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (id < 1 || id > 18) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_ID, fn);
    return 1;
  }
  const AttrMap &a = kAttrMap[id];
  // Read-only ids stop here, id 15 included, so its 0 in the table isn't passed on as a session
  // attribute. A setRole of 2 skips the comparison with the role.
  if (a.setRole == -1 || (a.setRole != 2 && a.setRole != s->role)) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_REFUSED, fn);
    return 1;
  }
  if (id == 2) {
    if (length != 4) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET, fn);
      return 1;
    }
    int32_t v;
    memcpy(&v, value, 4);
    if (v != 0 && v != 1) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_MODE, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET, fn);
      return 1;
    }
    // The current options are read first, so that the change below touches two bits and keeps the
    // others.
    int32_t opts = 0;
    if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET, fn);
      return 1;
    }
    if (v == 1) {
      // Single mode refuses switching on; switching off is still allowed there.
      if (managerOf(s)->startMode == SESMGR_MODE_SINGLE) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SINGLE, fnInt);
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET, fn);
        return 1;
      }
      // The two bits are set and cleared together.
      opts |= SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT;
    } else {
      opts &= ~(SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT);
    }
    if (setInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, opts, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_SET, fn);
      return 1;
    }
    return 0;
  }
  if (SESSION_Attribute_Set(s, a.sessionId, value, length, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  return 0;
}

// Ids 2 and 15 are computed here and need a length of exactly 4, with *needed set even if the
// length is refused. The others are answered by the session itself.
int32_t SESMGR_Session_Attribute_Get(SESSION *s, int32_t id, void *dest, int32_t length,
                                     int32_t *needed, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Attribute_Get";
  if (stack == nullptr) return 1;
  if (s == nullptr || dest == nullptr || needed == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_NULL, fn);
    return 1;
  }
  if (length == 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ZERO_VALUE, fn);
    return 1;
  }
  if (id < 1 || id > 18) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_ATTRIBUTE_ID, fn);
    return 1;
  }
  if (id == 2 || id == 15) {
    *needed = 4;
    if (length != 4) {
      ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_VALUE_LENGTH, fn);
      return 1;
    }
    int32_t v = 0;
    if (id == 2) {
      int32_t opts = 0;
      if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, "SESMGR_Session_IntMode_Get");
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_INTERRUPT_GET, fn);
        return 1;
      }
      // The interrupt bit alone decides the answer; the second-channel bit isn't consulted.
      v = (opts & SESSION_OPT_INTERRUPT) ? 1 : 0;
    } else {
      SPDU_SessionKey key{nullptr, 0};
      // A key shorter than 8 bytes has no complete id in bytes 4 to 7, so it is reported as an
      // error and dest isn't written.
      if (SESSION_Key_Get(s, &key, stack) != 0 || key.length < 8) {
        ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION_KEY, "SESMGR_Session_GetId");
        return 1;
      }
      // Skips the slot in the first four bytes. For a session attached to the server's list this
      // is the id that SESMGR_SessionList_Attach put there: the process id in single mode,
      // otherwise the running number.
      v = (int32_t)BIGEND_Get32(key.bytes + 4);
    }
    memcpy(dest, &v, 4);
    return 0;
  }
  if (SESSION_Attribute_Get(s, kAttrMap[id].sessionId, dest, length, needed, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, SESMGR_ERR_SESSION, fn);
    return 1;
  }
  return 0;
}

}  // extern "C"
