// Session manager: the manager object, its attributes, client sessions, the
// client road (connect, send, receive, cancel, disconnect), the abort table,
// the transport-manager load list and the server's session list.
#include "session/sesmgr.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/poll.h>
#include <unistd.h>

#include "runtime/bigend.h"
#include "runtime/mmflat.h"
#include "session/sesmgrint.h"

namespace {

using namespace sesmgr_internal;

const char kDefaultKey[] = PKTLIB_DEFAULT_OBJECT_KEY;
const char kDefaultOperation[] = PKTLIB_DEFAULT_OPERATION;
const char kDefaultListen[] = "IIOP:twx::";

enum { kConnectDataMax = 512, kWaitForRpcPiece = 4096 };


SESMGR *managerOf(SESSION *s) { return reinterpret_cast<SESMGR *>(s->manager); }

bool isServer(SESSION *s) { return s->role == SESSION_ROLE_RESPONDER; }

int32_t getInt(SESSION *s, int32_t id, int32_t *value, ERRLIB_ErrorStack *stack) {
  int32_t len = 0;
  return SESSION_Attribute_Get(s, id, value, (int32_t)sizeof(int32_t), &len, stack);
}

int32_t setInt(SESSION *s, int32_t id, int32_t value, ERRLIB_ErrorStack *stack) {
  return SESSION_Attribute_Set(s, id, &value, (int32_t)sizeof(int32_t), stack);
}

int32_t userBuffer(SESSION *s, BUFMGR_Buf **buf, ERRLIB_ErrorStack *stack) {
  int32_t len = 0;
  return SESSION_Attribute_Get(s, SESSION_ATTR_USER_BUFFER, buf, (int32_t)sizeof(void *), &len,
                               stack);
}

bool epOpen(const TrEndPoint_Handle *ep) {
  return ep != nullptr && ep->state >= TREP_STATE_CONNECTING && ep->state <= TREP_STATE_RELEASED;
}

/* ----- per-session records ----- */

SESMGR_SessionRec *findRec(SESMGR *m, SESSION *s) {
  for (SESMGR_SessionRec *r = m->recs; r != nullptr; r = r->next)
    if (r->session == s) return r;
  return nullptr;
}

SESMGR_SessionRec *recOf(SESSION *s) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  hold.unlock();
  return r;
}

// Takes what a session still holds (its first-channel endpoint and its
// transport load) out of its record, so that exactly one caller releases it.
void takeHeld(SESSION *s, TrEndPoint_Handle **ep, int32_t *load) {
  SESMGR *m = managerOf(s);
  *ep = nullptr;
  *load = 0;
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

// Closes at once and destroys a session's first-channel endpoint and
// releases its transport load, whichever it still holds.
int32_t releaseHeld(SESSION *s, ERRLIB_ErrorStack *stack, const char *in) {
  TrEndPoint_Handle *ep = nullptr;
  int32_t load = 0;
  takeHeld(s, &ep, &load);
  int32_t rc = 0;
  if (ep != nullptr) {
    if (epOpen(ep) && TrEndPoint_Close(ep, stack) != 0) rc = 1;
    if (TrEndPoint_Destroy(ep, stack) != 0) rc = 1;
    if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 12, in);
  }
  if (load) {
    SESMGR *m = managerOf(s);
    if (SESMGR_TrMgrLoadList_Unload(m->loadList, TRMGR_PROTOCOL_TCP, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 44, in);
      rc = 1;
    }
  }
  return rc;
}

// Releases the transport load a second channel took, when it holds one.
void releaseSecondLoad(SESSION *s, ERRLIB_ErrorStack *stack) {
  SESMGR *m = managerOf(s);
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec *r = findRec(m, s);
  int32_t load = r != nullptr ? r->secondLoad : 0;
  if (r != nullptr) r->secondLoad = 0;
  hold.unlock();
  if (load && SESMGR_TrMgrLoadList_Unload(m->loadList, TRMGR_PROTOCOL_TCP, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, 44, "SESMGR_Session_SecondChannel_Close");
}

/* ----- two-stack reporting ----- */

void pushCode(ERRLIB_ErrorStack *codeStack, int32_t code, const char *in) {
  ERRLIB_PUSH(codeStack, MOD_SESMGR, code, in);
}

}  // namespace

extern "C" {

/* ===== abort table ===== */

const SESMGR_DiagAbort gDiagAbort[77] = {
    {251, 4, 4},   {252, 4, 5},   {253, 4, 50},  {254, 4, 51},  {255, 4, 52},  {299, 4, 62},
    {202, 2, 3},   {203, 1, 3},   {204, 2, 2},   {205, 1, 2},   {200, 2, 17},  {201, 1, 17},
    {208, 2, 22},  {208, 1, 22},  {207, 2, 43},  {212, 2, 44},  {213, 1, 44},  {210, 2, 4},
    {211, 1, 4},   {214, 2, 53},  {215, 1, 53},  {216, 2, 48},  {217, 1, 48},  {218, 2, 56},
    {219, 1, 56},  {220, 2, 57},  {221, 1, 57},  {222, 2, 58},  {223, 1, 58},  {250, 1, 62},
    {450, 5, 23},  {451, 5, 24},  {452, 5, 25},  {453, 5, 26},  {454, 5, 27},  {455, 5, 28},
    {456, 5, 29},  {457, 5, 30},  {458, 5, 31},  {459, 5, 32},  {460, 5, 33},  {461, 5, 34},
    {462, 5, 35},  {463, 5, 36},  {464, 5, 37},  {465, 5, 38},  {466, 5, 18},  {469, 5, 46},
    {470, 5, 47},  {300, 3, 7},   {302, 3, 9},   {301, 3, 8},   {303, 3, 10},  {304, 3, 11},
    {305, 3, 12},  {306, 3, 13},  {307, 3, 14},  {308, 3, 15},  {310, 3, 20},  {311, 3, 21},
    {312, 3, 45},  {313, 3, 3},   {315, 3, 49},  {316, 3, 54},  {317, 3, 55},  {320, 3, 17},
    {318, 3, 60},  {319, 3, 59},  {322, 3, 61},  {400, 6, 40},  {401, 6, 41},  {402, 6, 5},
    {403, 6, 18},  {404, 6, 42},  {405, 6, 3},   {406, 6, 6},   {449, 6, 62}};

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
  char text[64];
  snprintf(text, sizeof text, "AbortSource = %d, AbortReason = %d", (int)source, (int)reason);
  ERRLIB_PUSH_P(stack, MOD_SESMGR, 9, __func__, text);
  *code = SESMGR_DIAG_INTERNAL;
  return 1;
}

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
  ERRLIB_PUSH_P(stack, MOD_SESMGR, 10, __func__, text);
  return 1;
}

/* ===== transport load list ===== */

int32_t SESMGR_TrMgrLoadList_Create(SESMGR_TrMgrLoadList **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Create";
  SESMGR_TrMgrLoadList *l =
      (SESMGR_TrMgrLoadList *)MMFLAT_NewClear((int32_t)sizeof *l, MM_AT(stack));
  if (l == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 11, fn);
    return 1;
  }
  if (CS_Init(&l->lock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 20, fn);
    MMFLAT_Free(l, MM_AT(stack));
    return 1;
  }
  if (COLL_Alloc(&l->entries, COLL_KIND_SLOT, COLL_Param{1, 0}, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
    CS_Delete(&l->lock, stack);
    MMFLAT_Free(l, MM_AT(stack));
    return 1;
  }
  l->count = 0;
  *out = l;
  return 0;
}

int32_t SESMGR_TrMgrLoadList_Load(SESMGR_TrMgrLoadList *list, SESMGR *m, int32_t protocol,
                                  TRMGR_Handle **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Load";
  if (protocol != TRMGR_PROTOCOL_TCP) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 2, fn);
    return 1;
  }
  if (list == nullptr || m == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  CS_Guard hold(&list->lock);
  int32_t rc = 0;
  int32_t found = 0, pos = -1;
  void *value = nullptr;
  SESMGR_TrMgrEntry *entry = nullptr;
  if (list->count > 0) {
    if (COLL_GetFirst(list->entries, &found, &pos, &value, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
      rc = 1;
    }
    while (rc == 0 && found) {
      SESMGR_TrMgrEntry *e = (SESMGR_TrMgrEntry *)value;
      if (e->trmgr->protocol == TRMGR_PROTOCOL_TCP) {
        entry = e;
        break;
      }
      if (COLL_GetNext(list->entries, &found, &pos, &value, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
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
      ERRLIB_PUSH(stack, MOD_SESMGR, 14, fn);
      rc = 1;
    } else {
      if (t->maxFd < t->maxFdHard && TRMGR_SetMaxTrEp(t, t->maxFdHard, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 14, fn);
        rc = 1;
      } else if (!(m->minTsdu < t->maxTsdu)) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 104, fn);
        rc = 1;
      } else if (m->tls != nullptr && TRMGR_SetTls(t, m->tls, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 14, fn);
        rc = 1;
      } else {
        SESMGR_TrMgrEntry *e =
            (SESMGR_TrMgrEntry *)MMFLAT_NewClear((int32_t)sizeof *e, MM_AT(stack));
        int32_t idx = 0;
        if (e == nullptr || COLL_AddEntry(list->entries, &idx, e, stack) != 0) {
          ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
          MMFLAT_Free(e, MM_AT(stack));
          rc = 1;
        } else {
          e->trmgr = t;
          e->uses = 1;
          list->count++;
          *out = t;
        }
      }
      if (rc != 0) TRMGR_Destroy(t, stack);
    }
  }
  return rc;
}

namespace {

// The entry of protocol 2 and its slot, or null.
SESMGR_TrMgrEntry *tcpEntry(SESMGR_TrMgrLoadList *list, int32_t *slot, ERRLIB_ErrorStack *stack) {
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

int32_t SESMGR_TrMgrLoadList_Unload(SESMGR_TrMgrLoadList *list, int32_t protocol,
                                    ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Unload";
  if (protocol != TRMGR_PROTOCOL_TCP) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 2, fn);
    return 1;
  }
  if (list == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  CS_Guard hold(&list->lock);
  int32_t rc = 0, slot = -1;
  SESMGR_TrMgrEntry *e = list->count > 0 ? tcpEntry(list, &slot, stack) : nullptr;
  if (e == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 45, fn);
    rc = 1;
  } else if (--e->uses == 0) {
    if (COLL_DeleteEntry(list->entries, slot, nullptr, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
      rc = 1;
    }
    if (TRMGR_Destroy(e->trmgr, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 14, fn);
      rc = 1;
    }
    MMFLAT_Free(e, MM_AT(stack));
    list->count--;
  }
  return rc;
}

int32_t SESMGR_TrMgrLoadList_Destroy(SESMGR_TrMgrLoadList *list, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_TrMgrLoadList_Destroy";
  if (list == nullptr) return 0;
  int32_t rc = 0;
  {
    CS_Guard hold(&list->lock);
    int32_t slot = -1;
    SESMGR_TrMgrEntry *e;
    while (list->count > 0 && (e = tcpEntry(list, &slot, stack)) != nullptr) {
      COLL_DeleteEntry(list->entries, slot, nullptr, stack);
      if (TRMGR_Destroy(e->trmgr, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 14, fn);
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

int32_t writeDefaults(SESMGR *m, ERRLIB_ErrorStack *stack) {
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, "SESMGR_Attribute_Defaults");
    return 1;
  }
  int32_t rc = 0;
  if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 46, "SESMGR_Attribute_Defaults");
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
    MMFLAT_Free(m->listenAddress, MM_AT(stack));
    m->listenAddress = nullptr;
  }
  STASYNC_StateUnlock(m->sync, stack);
  if (rc != 0) return 1;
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

int32_t SESMGR_Create(CNTXT_Handle *parent, SESMGR **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Create";
  if (stack == nullptr) return 1;
  if (parent == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  SESMGR *m = (SESMGR *)MMFLAT_NewClear((int32_t)sizeof *m, MM_AT(stack));
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 11, fn);
    return 1;
  }
  int32_t slot = 0;
  CNTXT_Handle *root = nullptr, *bnode = nullptr;
  void *bm = nullptr;
  bool ctx = false, list = false, sync = false, load = false, rec = false;
  if (CNTXT_New(parent, SESMGR_CNTXT_TYPE, m, 1, &m->head.context, &slot, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 22, fn);
    goto fail;
  }
  ctx = true;
  if (CNTXT_GetRoot(&root, m->head.context, stack) != 0 ||
      CNTXT_LookForChildCntxtType(root, CNTXT_TYPE_BUFMGR, &bnode, &bm, stack) != 0 ||
      bm == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 22, fn);
    goto fail;
  }
  m->bufmgr = (BUFMGR_Handle *)bm;
  if (CS_Init(&m->sessionList.lock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 20, "SESMGR_SessionList_Create");
    ERRLIB_PUSH(stack, MOD_SESMGR, 30, fn);
    goto fail;
  }
  m->sessionList.state = SESMGR_LIST_CLOSED;
  list = true;
  if (STASYNC_Create(&m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    goto fail;
  }
  sync = true;
  if (SESMGR_TrMgrLoadList_Create(&m->loadList, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 44, fn);
    goto fail;
  }
  load = true;
  if (CS_Init(&m->recLock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 20, fn);
    goto fail;
  }
  rec = true;
  m->state = SESMGR_STATE_CREATED;
  if (writeDefaults(m, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 47, fn);
    goto fail;
  }
  *out = m;
  return 0;
fail:
  if (rec) CS_Delete(&m->recLock, stack);
  if (list && CS_Delete(&m->sessionList.lock, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 30, fn);
  if (sync && STASYNC_Destroy(m->sync, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
  if (load && SESMGR_TrMgrLoadList_Destroy(m->loadList, stack) != 0)
    ERRLIB_PUSH(stack, MOD_SESMGR, 44, fn);
  if (ctx && CNTXT_Free(m->head.context, 1, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 22, fn);
  MMFLAT_Free(m, MM_AT(stack));
  return 1;
}

int32_t SESMGR_Destroy(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Destroy";
  if (stack == nullptr) return 1;
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    return 1;
  }
  if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
    STASYNC_StateUnlock(m->sync, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, 46, fn);
    return 1;
  }
  m->state = SESMGR_STATE_DESTROYED;
  STASYNC_StateUnlock(m->sync, stack);
  int32_t rc = 0;
  if (SESMGR_SessionList_Destroy(m, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 30, fn);
    rc = 1;
  }
  if (STASYNC_Destroy(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    rc = 1;
  }
  if (SESMGR_TrMgrLoadList_Destroy(m->loadList, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 44, fn);
    rc = 1;
  }
  MMFLAT_Free(m->listenAddress, MM_AT(stack));
  while (m->recs != nullptr) {
    SESMGR_SessionRec *r = m->recs;
    m->recs = r->next;
    MMFLAT_Free(r, MM_AT(stack));
  }
  CS_Delete(&m->recLock, stack);
  if (CNTXT_Free(m->head.context, 1, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 22, fn);
    rc = 1;
  }
  MMFLAT_Free(m, MM_AT(stack));
  return rc;
}

namespace {

bool numericAttr(int32_t id) {
  return (id >= SESMGR_ATTR_MAX_SESSIONS && id <= SESMGR_ATTR_TRANSPORT) ||
         id == SESMGR_ATTR_START_MODE ||
         (id >= SESMGR_ATTR_RECV_BUFFER && id <= SESMGR_ATTR_READ_TIMEOUT);
}
bool pointerAttr(int32_t id) {
  return id == SESMGR_ATTR_PACKET_HOOK || id == SESMGR_ATTR_TLS_CONTEXT;
}

int32_t *numSlot(SESMGR *m, int32_t id) {
  if (id >= SESMGR_ATTR_MAX_SESSIONS && id <= SESMGR_ATTR_IDLE_TIMEOUT) return &m->attr[id];
  if (id >= SESMGR_ATTR_RECV_BUFFER && id <= SESMGR_ATTR_READ_TIMEOUT) return &timingAttr(m, id);
  if (id == SESMGR_ATTR_TRANSPORT) return &m->trProtocol;
  if (id == SESMGR_ATTR_START_MODE) return &m->startMode;
  return nullptr;
}

int32_t validateId(SESMGR *m, const void *value, int32_t id, ERRLIB_ErrorStack *stack,
                   const char *fn) {
  if (m == nullptr || value == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (id < 1 || id > 15) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 7, "SESMGR_Attribute_Parameter_Validate");
    ERRLIB_PUSH(stack, MOD_SESMGR, 7, fn);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t SESMGR_Attribute_Set(SESMGR *m, int32_t id, const void *value, int32_t length,
                             ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Attribute_Set";
  if (stack == nullptr) return 1;
  if (validateId(m, value, id, stack, fn) != 0) return 1;
  bool lenOk = length != 0;
  if (lenOk && numericAttr(id)) lenOk = length == 4;
  if (lenOk && pointerAttr(id)) lenOk = length == 4 || length == (int32_t)sizeof(void *);
  if (lenOk && id == SESMGR_ATTR_OBJECT_KEY) lenOk = length <= SESSION_OBJECT_KEY_MAX;
  if (lenOk && id == SESMGR_ATTR_OPERATION) lenOk = length <= SESSION_OPERATION_MAX;
  if (!lenOk) {
    if (length == 0) ERRLIB_PUSH(stack, MOD_SESMGR, 4, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, 80, fn);
    return 1;
  }
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    return 1;
  }
  int32_t rc = 0;
  if (m->state != SESMGR_STATE_CREATED && m->state != SESMGR_STATE_STOPPED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 46, fn);
    rc = 1;
  } else if ((id >= SESMGR_ATTR_MAX_SESSIONS && id <= SESMGR_ATTR_IDLE_TIMEOUT) ||
             (id >= SESMGR_ATTR_RECV_BUFFER && id <= SESMGR_ATTR_READ_TIMEOUT)) {
    int32_t v;
    memcpy(&v, value, 4);
    int32_t err = 0;
    if (v == 0) {
      err = 4;
    } else if (id == SESMGR_ATTR_MAX_TSDU) {
      if (m->maxTsduBound != -1 && (uint32_t)v > (uint32_t)m->maxTsduBound)
        err = 48;
      else if ((uint32_t)v < (uint32_t)m->minTsdu)
        err = 104;
    } else if ((id == SESMGR_ATTR_IDLE_INTERVAL || id == SESMGR_ATTR_IDLE_TIMEOUT) &&
               (uint32_t)v <= 59u) {
      err = 108;
    }
    if (err != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, err, "SESMGR_NumAttribute_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, 81, fn);
      rc = 1;
    } else {
      *numSlot(m, id) = v;
    }
  } else if (id == SESMGR_ATTR_TRANSPORT || id == SESMGR_ATTR_START_MODE) {
    int32_t v;
    memcpy(&v, value, 4);
    if (id == SESMGR_ATTR_TRANSPORT && v != TRMGR_PROTOCOL_TCP) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 2, "SESMGR_TrMgrProto_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, 81, fn);
      rc = 1;
    } else if (id == SESMGR_ATTR_START_MODE &&
               (v < SESMGR_MODE_SPAWNER || v > SESMGR_MODE_SERVER)) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 5, "SESMGR_StartMode_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, 81, fn);
      rc = 1;
    } else {
      *numSlot(m, id) = v;
    }
  } else if (id == SESMGR_ATTR_LISTEN_ADDRESS) {
    size_t n = strlen((const char *)value);
    char *copy = (char *)MMFLAT_New((int32_t)n + 1, MM_AT(stack));
    if (copy == nullptr) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 11, "SESMGR_StringAttribute_Set");
      ERRLIB_PUSH(stack, MOD_SESMGR, 81, fn);
      rc = 1;
    } else {
      memcpy(copy, value, n + 1);
      MMFLAT_Free(m->listenAddress, MM_AT(stack));
      m->listenAddress = copy;
    }
  } else if (id == SESMGR_ATTR_OBJECT_KEY || id == SESMGR_ATTR_OPERATION) {
    char *dst = id == SESMGR_ATTR_OBJECT_KEY ? m->objectKey : m->operation;
    size_t cap = id == SESMGR_ATTR_OBJECT_KEY ? sizeof m->objectKey : sizeof m->operation;
    size_t n = strnlen((const char *)value, (size_t)length);
    if (n >= cap) n = cap - 1;
    memcpy(dst, value, n);
    dst[n] = '\0';
  } else if (id == SESMGR_ATTR_PACKET_HOOK) {
    m->hook = reinterpret_cast<SESSION_PacketHook>(const_cast<void *>(value));
  } else if (id == SESMGR_ATTR_TLS_CONTEXT) {
    m->tls = const_cast<void *>(value);
  }
  if (STASYNC_StateUnlock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    rc = 1;
  }
  return rc;
}

int32_t SESMGR_Attribute_Get(SESMGR *m, int32_t id, void *dest, int32_t length, int32_t *needed,
                             ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Attribute_Get";
  if (stack == nullptr) return 1;
  if (needed == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (validateId(m, dest, id, stack, fn) != 0) return 1;
  if (STASYNC_StateLock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    return 1;
  }
  int32_t rc = 0;
  if (numericAttr(id)) {
    *needed = 4;
    if (length != 4) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 80, fn);
      rc = 1;
    } else {
      memcpy(dest, numSlot(m, id), 4);
    }
  } else if (pointerAttr(id)) {
    void *p = id == SESMGR_ATTR_PACKET_HOOK ? reinterpret_cast<void *>(m->hook) : m->tls;
    *needed = (int32_t)sizeof(void *);
    if (length < (int32_t)sizeof(void *)) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 80, fn);
      rc = 1;
    } else {
      memcpy(dest, &p, sizeof p);
    }
  } else {
    const char *t = id == SESMGR_ATTR_LISTEN_ADDRESS
                        ? (m->listenAddress != nullptr ? m->listenAddress : "")
                        : (id == SESMGR_ATTR_OBJECT_KEY ? m->objectKey : m->operation);
    int32_t n = (int32_t)strlen(t) + 1;
    *needed = n;
    if (length < n) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 80, fn);
      rc = 1;
    } else {
      memcpy(dest, t, (size_t)n);
    }
  }
  if (STASYNC_StateUnlock(m->sync, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 18, fn);
    rc = 1;
  }
  return rc;
}

/* ===== client sessions ===== */

int32_t SESMGR_Session_Create(SESMGR *m, SESSION **out, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Create";
  if (stack == nullptr) return 1;
  if (m == nullptr || out == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  SESSION *s = nullptr;
  BUFMGR_Buf *buf = nullptr;
  SESMGR_SessionRec *rec = nullptr;
  if (SESSION_Create(&m->head, &m->defaults, &s, SESSION_ROLE_INITIATOR, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, 89, fn);
    return 1;
  }
  if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, m->defaults.headerRoom, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 23, fn);
    goto fail;
  }
  if (SESSION_Attribute_Set(s, SESSION_ATTR_USER_BUFFER, &buf, (int32_t)sizeof(void *), stack) !=
      0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    goto fail;
  }
  if (memcmp(m->objectKey, kDefaultKey, sizeof kDefaultKey) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OBJECT_KEY, m->objectKey,
                            (int32_t)strlen(m->objectKey), stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    goto fail;
  }
  if (memcmp(m->operation, kDefaultOperation, sizeof kDefaultOperation) != 0 &&
      SESSION_Attribute_Set(s, SESSION_ATTR_OPERATION, m->operation,
                            (int32_t)strlen(m->operation), stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    goto fail;
  }
  rec = (SESMGR_SessionRec *)MMFLAT_NewClear((int32_t)sizeof *rec, MM_AT(stack));
  if (rec == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 11, fn);
    goto fail;
  }
  rec->session = s;
  {
    CS_Guard hold(&m->recLock);
    rec->next = m->recs;
    m->recs = rec;
  }
  *out = s;
  return 0;
fail:
  if (buf != nullptr) BUFMGR_Buf_Free(buf, stack);
  SESSION_Destroy(s, stack);
  ERRLIB_PUSH(stack, MOD_SESMGR, 89, fn);
  return 1;
}

int32_t SESMGR_Session_Destroy(SESSION *s, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Destroy";
  if (stack == nullptr) return 1;
  if (s == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (isServer(s)) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 25, fn);
    return 1;
  }
  SESMGR *m = managerOf(s);
  int32_t rc = 0;
  CS_Guard hold(&m->recLock);
  SESMGR_SessionRec **link = &m->recs;
  while (*link != nullptr && (*link)->session != s) link = &(*link)->next;
  SESMGR_SessionRec *rec = *link;
  hold.unlock();
  if (rec != nullptr && rec->pending != nullptr) {
    if (BUFMGR_Buf_Free(rec->pending, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 23, fn);
    rec->pending = nullptr;
  }
  // A session still connected is aborted first: what it holds is released.
  if (s->state != SESSION_STATE_IDLE_INITIATOR && s->state != SESSION_STATE_CLOSED &&
      s->state != SESSION_STATE_ABORTED) {
    if (s->abortSource == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
    SESSION_Abort(s, stack);
  }
  if (releaseHeld(s, stack, fn) != 0) rc = 1;
  BUFMGR_Buf *ub = s->userBuffer;
  if (ub != nullptr && BUFMGR_Buf_Free(ub, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 23, fn);
    rc = 1;
  }
  s->userBuffer = nullptr;
  if (SESSION_Destroy(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    rc = 1;
  }
  if (rec != nullptr) {
    {
      CS_Guard hold(&m->recLock);
      link = &m->recs;
      while (*link != nullptr && *link != rec) link = &(*link)->next;
      if (*link != nullptr) *link = rec->next;
    }
    MMFLAT_Free(rec, MM_AT(stack));
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 90, fn);
  return rc;
}

namespace {

struct AttrMap {
  int32_t sessionId;  // 0: handled here
  int32_t setRole;    // -1 read only, 0 client, 1 server, 2 any
};

const AttrMap kAttrMap[19] = {
    {0, -1},  {2, 0},   {0, 2},   {1, 0},   {6, -1},  {8, -1},  {7, -1},
    {9, -1},  {10, -1}, {11, -1}, {12, -1}, {14, 1},  {16, 0},  {20, 0},
    {21, 0},  {0, -1},  {23, -1}, {24, 2},  {26, 0}};

}  // namespace

int32_t SESMGR_Session_Attribute_Set(SESSION *s, int32_t id, const void *value, int32_t length,
                                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Attribute_Set";
  static const char fnInt[] = "SESMGR_Session_IntMode_Set";
  if (stack == nullptr) return 1;
  if (s == nullptr || value == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (id < 1 || id > 18) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 7, fn);
    return 1;
  }
  const AttrMap &a = kAttrMap[id];
  if (a.setRole == -1 || (a.setRole != 2 && a.setRole != s->role)) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 96, fn);
    return 1;
  }
  if (id == 2) {
    if (length != 4) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 80, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, 85, fn);
      return 1;
    }
    int32_t v;
    memcpy(&v, value, 4);
    if (v != 0 && v != 1) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 6, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, 85, fn);
      return 1;
    }
    int32_t opts = 0;
    if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, 85, fn);
      return 1;
    }
    if (v == 1) {
      if (managerOf(s)->startMode == SESMGR_MODE_SINGLE) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 86, fnInt);
        ERRLIB_PUSH(stack, MOD_SESMGR, 85, fn);
        return 1;
      }
      opts |= SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT;
    } else {
      opts &= ~(SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT);
    }
    if (setInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, opts, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fnInt);
      ERRLIB_PUSH(stack, MOD_SESMGR, 85, fn);
      return 1;
    }
    return 0;
  }
  if (SESSION_Attribute_Set(s, a.sessionId, value, length, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    return 1;
  }
  return 0;
}

int32_t SESMGR_Session_Attribute_Get(SESSION *s, int32_t id, void *dest, int32_t length,
                                     int32_t *needed, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Attribute_Get";
  if (stack == nullptr) return 1;
  if (s == nullptr || dest == nullptr || needed == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (length == 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 4, fn);
    return 1;
  }
  if (id < 1 || id > 18) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 7, fn);
    return 1;
  }
  if (id == 2 || id == 15) {
    *needed = 4;
    if (length != 4) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 80, fn);
      return 1;
    }
    int32_t v = 0;
    if (id == 2) {
      int32_t opts = 0;
      if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 12, "SESMGR_Session_IntMode_Get");
        ERRLIB_PUSH(stack, MOD_SESMGR, 84, fn);
        return 1;
      }
      v = (opts & SESSION_OPT_INTERRUPT) ? 1 : 0;
    } else {
      SPDU_SessionKey key{nullptr, 0};
      if (SESSION_Key_Get(s, &key, stack) != 0 || key.length < 8) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 13, "SESMGR_Session_GetId");
        return 1;
      }
      v = (int32_t)BIGEND_Get32(key.bytes + 4);
    }
    memcpy(dest, &v, 4);
    return 0;
  }
  if (SESSION_Attribute_Get(s, kAttrMap[id].sessionId, dest, length, needed, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    return 1;
  }
  return 0;
}

}  // extern "C"

/* ===== the client road ===== */

namespace {

struct Stacks {
  ERRLIB_ErrorStack *detail;
  ERRLIB_ErrorStack *code;
};

// Whether the session runs in interrupt mode (option bit 4).
bool interruptMode(SESSION *s) { return (s->protocolOptions & SESSION_OPT_INTERRUPT) != 0; }

// The endpoint of a channel (1 first, 2 second). The second channel is read
// directly: the caller may hold the session lock, which its accessors take.
TrEndPoint_Handle *channelEp(SESSION *s, int32_t channel) {
  SESSION_Channel *c = channel == 2 ? s->secondChannel : s->firstChannel;
  return c != nullptr && c->open ? c->endpoint : nullptr;
}

// The same, read under the session lock by a caller that does not hold it
// (the lock is not kept for the wait that follows).
TrEndPoint_Handle *lockedChannelEp(SESSION *s, int32_t channel, ERRLIB_ErrorStack *stack) {
  if (SESSION_Lock(s, stack) != 0) return nullptr;
  TrEndPoint_Handle *ep = channelEp(s, channel);
  SESSION_Unlock(s, stack);
  return ep;
}

int32_t sessionError(SESSION *s, int32_t code, bool fromCancel, ERRLIB_ErrorStack *stack);
int32_t secondChannelError(SESSION *s, int32_t code, ERRLIB_ErrorStack *stack);

// Tears a session down after a failure on `channel`.
void clientError(SESSION *s, bool locked, int32_t channel, int32_t code, bool fromCancel,
                 ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Error";
  if (locked && SESSION_Unlock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, 73, fn);
  }
  if (channel == 1) {
    if (sessionError(s, code, fromCancel, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 63, fn);
  } else if (secondChannelError(s, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 106, fn);
  }
}

// The session error handling of a client session: records the code's abort
// values, aborts the session and releases what it holds. From a cancel the
// first channel is only shut down: the receiving thread, blocked on it, sees
// end of stream and releases it on its own failure path.
int32_t sessionError(SESSION *s, int32_t code, bool fromCancel, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_Abort";
  static const char fnClose[] = "SESMGR_Session_AbortClose";
  if (code == 202 || code == 203) return 0;
  int32_t rc = 0;
  if (SESSION_Lock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 50, fn);
    return 1;
  }
  if (s->state != SESSION_STATE_ABORTED) {
    int32_t src = 0, rsn = 0;
    if (SESMGR_DiagToAbort(code, &src, &rsn, stack) == 0 && (src == 2 || src == 3 || src == 5))
      SESSION_AbortParam_Set(s, src, rsn, stack);
    if (s->abortSource == 0 || s->abortReason == 0) SESSION_AbortParam_Set(s, 2, 22, stack);
    TrEndPoint_Handle *ep = s->firstChannel->open ? s->firstChannel->endpoint : nullptr;
    if (SESSION_Abort(s, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
      rc = 1;
    }
    if (fromCancel && epOpen(ep)) TrEndPoint_Shutdown(ep, 3, stack);
  }
  SESSION_Unlock(s, stack);
  if (!fromCancel && releaseHeld(s, stack, fnClose) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 101, fnClose);
    rc = 1;
  }
  if (rc != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 50, fn);
  return rc;
}

int32_t secondChannelError(SESSION *s, int32_t code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_Error";
  int32_t open = 0;
  if (SESSION_SecondChannel_IsOpen(s, &open, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    return 1;
  }
  if (!open) {
    releaseSecondLoad(s, stack);
    return 0;
  }
  TrEndPoint_Handle *ep = nullptr;
  if (SESSION_SecondChannel_Get(s, &ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    return 1;
  }
  int32_t rc = 0, src = 0, rsn = 0;
  if (SESMGR_DiagToAbort(code, &src, &rsn, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 59, fn);
    src = 0;
  }
  if (src != 3 && epOpen(ep) && TrEndPoint_Close(ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 16, fn);
    rc = 1;
  }
  if (SESSION_SecondChannel_Close(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    rc = 1;
  }
  // The endpoint is freed in every case: one left open by a transport
  // failure is closed first.
  if (epOpen(ep)) TrEndPoint_Close(ep, stack);
  TrEndPoint_Destroy(ep, stack);
  releaseSecondLoad(s, stack);
  return rc;
}

int32_t lockIfInterrupt(SESSION *s, bool *locked, int32_t *code, ERRLIB_ErrorStack *stack,
                        const char *fn) {
  *locked = false;
  if (!interruptMode(s)) return 0;
  if (SESSION_Lock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, "SESMGR_ClientSession_Lock");
    ERRLIB_PUSH(stack, MOD_SESMGR, 72, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  *locked = true;
  return 0;
}

void unlockIf(SESSION *s, bool *locked, ERRLIB_ErrorStack *stack, const char *fn) {
  if (*locked && SESSION_Unlock(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, "SESMGR_ClientSession_Unlock");
    ERRLIB_PUSH(stack, MOD_SESMGR, 73, fn);
  }
  *locked = false;
}

int32_t codeOf(int32_t src, int32_t rsn, ERRLIB_ErrorStack *stack) {
  int32_t code = SESMGR_DIAG_INTERNAL;
  SESMGR_AbortToDiag(src, rsn, &code, stack);
  return code;
}

// Frames and sends the buffer on a channel.
int32_t sendMessage(SESSION *s, int32_t channel, BUFMGR_Buf *buf, PktCntxt *pc,
                    SPDU_Param *param, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SendMessage";
  TrEndPoint_Handle *ep = channelEp(s, channel);
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  SPDU_SessionKey key{nullptr, 0};
  SESSION_Key_Get(s, &key, stack);
  int32_t src = 0, rsn = 0;
  if (SESSION_TrEndPoint_Send(ep, buf, pc, &key, param, s->maxTsduSize1, managerOf(s)->hook,
                              &src, &rsn, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = codeOf(src, rsn, stack);
    return 1;
  }
  return 0;
}

// Puts a request of `kind` through the protocol machine and sends it.
int32_t clientRequest(SESSION *s, BUFMGR_Buf *buf, int32_t kind, uint32_t *requestId,
                      int32_t *code, bool fromCancel, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Request";
  int32_t channel = kind == kKindCancel ? 2 : 1;
  bool locked = false;
  if (lockIfInterrupt(s, &locked, code, stack, fn) != 0) {
    clientError(s, false, channel, *code, fromCancel, stack);
    return 1;
  }
  int32_t reqType = 0;
  switch (kind) {
    case kKindConnect: reqType = SESSION_REQ_CONNECT; break;
    case kKindData: reqType = SESSION_REQ_DATA; break;
    case kKindCancel: reqType = SESSION_REQ_EXPEDITED; break;
    case kKindDisconnect: reqType = SESSION_REQ_FINISH; break;
    default: reqType = SESSION_REQ_TYPED_DATA; break;
  }
  if (kind == kKindCancel) {
    int32_t pending = 0;
    if (SESSION_RequestPending(s, &pending, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
      *code = SESMGR_DIAG_INTERNAL;
      clientError(s, locked, channel, *code, fromCancel, stack);
      return 1;
    }
    if (!pending) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 93, fn);
      *code = SESMGR_DIAG_NOPENDING;
      clientError(s, locked, channel, *code, fromCancel, stack);
      return 1;
    }
  }
  PktCntxt *pc = nullptr;
  SPDU_Param *param = nullptr;
  int32_t rc = 0;
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_INITIATOR, stack) != 0 ||
      SPDU_Param_Create(&param, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 19, "SESMGR_RpcCntxt_Init");
    ERRLIB_PUSH(stack, MOD_SESMGR, 94, fn);
    *code = SESMGR_DIAG_INTERNAL;
    rc = 1;
  } else if (SESSION_HandleUserRequest(s, reqType, pc, param, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    rc = 1;
  } else if (sendMessage(s, channel, buf, pc, param, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 40, fn);
    rc = 1;
  }
  if (rc == 0 && requestId != nullptr) *requestId = pc->requestId;
  if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  if (param != nullptr) SPDU_Param_Destroy(param, stack);
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 33, fn);
    clientError(s, locked, channel, *code, fromCancel, stack);
    return 1;
  }
  unlockIf(s, &locked, stack, fn);
  return 0;
}

// Reads one whole message from a channel into the buffer and checks its key.
int32_t readMessage(SESSION *s, int32_t channel, BUFMGR_Buf *buf, PktCntxt *pc,
                    SPDU_Param *param, int32_t readTimeout, int32_t *code,
                    ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_ReadMessage";
  TrEndPoint_Handle *ep = channelEp(s, channel);
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  pc->objectKey = s->objectKey;
  pc->operation = s->operation;
  SESSION_ConvInfo conv{s->conversation.framing, s->conversation.major, s->conversation.minor};
  SPDU_SessionKey key{nullptr, 0};
  int32_t surplus = 0, src = 0, rsn = 0;
  if (SESSION_TrEndPoint_Recv(ep, buf, pc, &key, param, &conv, s->maxTsduSize2, readTimeout,
                              managerOf(s)->hook, &surplus, &src, &rsn, stack) != 0) {
    *code = codeOf(src, rsn, stack);
    return 1;
  }
  int32_t rc = 0;
  if (key.length > 0) {
    if (s->key.length == 0) {
      if (SESSION_Key_Register(s, key.bytes, key.length, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 13, "SESMGR_Session_KeyValidation");
        rc = 1;
      }
    } else if (s->key.length != key.length ||
               memcmp(s->key.bytes, key.bytes, (size_t)key.length) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 13, "SESMGR_Session_KeyValidation");
      rc = 1;
    }
    if (rc != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 13, fn);
      *code = SESMGR_DIAG_INTERNAL;
    }
  }
  MMFLAT_Free(key.bytes, MM_AT(stack));
  return rc;
}

// Reads and interprets one reply; `more` tells a dead-connection probe.
int32_t clientReply(SESSION *s, int32_t kind, BUFMGR_Buf *buf, int32_t readTimeout,
                    int32_t *more, int32_t *code, bool fromCancel, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Reply";
  int32_t channel = kind == kKindCancel ? 2 : 1;
  *more = 0;
  bool locked = false;
  if (lockIfInterrupt(s, &locked, code, stack, fn) != 0) {
    clientError(s, false, channel, *code, fromCancel, stack);
    return 1;
  }
  uint32_t lastTyped = s->lastTypedDataId;
  PktCntxt *pc = nullptr;
  SPDU_Param *param = nullptr;
  int32_t rc = 0, outcome = 0;
  buf->headerOffset = 0;
  buf->length = 0;
  if (PKTLIB_Create(&pc, PKTLIB_ROLE_INITIATOR, stack) != 0 ||
      SPDU_Param_Create(&param, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 19, "SESMGR_RpcCntxt_Init");
    ERRLIB_PUSH(stack, MOD_SESMGR, 94, fn);
    *code = SESMGR_DIAG_INTERNAL;
    rc = 1;
  } else if (readMessage(s, channel, buf, pc, param, readTimeout, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 39, fn);
    rc = 1;
  } else if (SESSION_HandleIncomingReply(s, pc, param, &outcome, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    rc = 1;
  } else if (outcome == SESSION_OUTCOME_OK) {
    *more = lastTyped != 0 && pc->requestId == lastTyped;
  } else {
    if (outcome == SESSION_OUTCOME_REFUSED || outcome == SESSION_OUTCOME_ENDED) {
      int32_t src = 0, rsn = 0;
      if (SESSION_AbortParam_Get(s, &src, &rsn, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
        *code = SESMGR_DIAG_INTERNAL;
      } else {
        *code = codeOf(src, rsn, stack);
      }
    } else if (outcome == SESSION_OUTCOME_EXCEPTION) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 65, fn);
      int32_t value = 0;
      if (SESSION_ExcRptParam_Get(s, &value, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
        *code = SESMGR_DIAG_INTERNAL;
      } else {
        *code = SESMGR_DIAG_PEERABORT;
        for (const SESMGR_DiagAbort &row : gDiagAbort)
          if (row.source == 1 && row.reason == value) {
            *code = row.code;
            break;
          }
      }
    } else {
      *code = SESMGR_DIAG_PROTOCOL;
    }
    ERRLIB_PUSH(stack, MOD_SESMGR, 36, fn);
    rc = 1;
  }
  if (pc != nullptr) PKTLIB_Destroy(pc, stack);
  if (param != nullptr) SPDU_Param_Destroy(param, stack);
  if (rc != 0) {
    clientError(s, locked, channel, *code, fromCancel, stack);
    return 1;
  }
  unlockIf(s, &locked, stack, fn);
  return 0;
}

// Waits for data on a channel: 1 data arrived, 0 timed out, -1 failure (the
// caller tears the session down).
int32_t waitForEvent(SESSION *s, int32_t channel, int32_t timeout, int32_t *code,
                     ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_WaitForEvent";
  TrEndPoint_Handle *ep = lockedChannelEp(s, channel, stack);
  if (ep == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return -1;
  }
  int32_t status = 0, events = TR_EV_READ;
  if (TrEndPoint_Poll(ep, timeout, &status, &events, nullptr, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 16, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return -1;
  }
  return status == TR_STATUS_EVENTS ? 1 : 0;
}

// Tears the session down after a failed wait or a passed deadline. A cancel
// closes its second channel first, then shuts the first channel down.
void waitFailure(SESSION *s, int32_t code, bool cancel, ERRLIB_ErrorStack *stack) {
  if (cancel) clientError(s, false, 2, code, true, stack);
  clientError(s, false, 1, code, cancel, stack);
}

// Opens a TCP connection to the session's service address.
int32_t trEndPointConnect(SESSION *s, TRMGR_Handle *t, int32_t timeout, TrEndPoint_Handle **ep,
                          int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_TrEndPoint_Connect";
  if (s->serviceAddress == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 83, fn);
    *code = SESMGR_DIAG_NOADDRESS;
    return 1;
  }
  char small[512];
  char *addr = small;
  int32_t len = 0;
  if (SESSION_Attribute_Get(s, SESSION_ATTR_SERVICE_ADDRESS, small, (int32_t)sizeof small, &len,
                            stack) != 0) {
    if (len <= (int32_t)sizeof small) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
      *code = SESMGR_DIAG_INTERNAL;
      return 1;
    }
    ERRLIB_ErrorStack_RemoveLastError_U(stack);
    ERRLIB_ErrorStack_RemoveLastError_U(stack);
    addr = (char *)MMFLAT_New(len, MM_AT(stack));
    if (addr == nullptr ||
        SESSION_Attribute_Get(s, SESSION_ATTR_SERVICE_ADDRESS, addr, len, &len, stack) != 0) {
      MMFLAT_Free(addr, MM_AT(stack));
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
      *code = SESMGR_DIAG_INTERNAL;
      return 1;
    }
  }
  void *tls = s->tlsContext;
  int32_t src = 0, rsn = 0;
  int32_t rc = SESSION_TrEndPoint_Connect(t, addr, timeout, tls, ep, &src, &rsn, stack);
  if (addr != small) MMFLAT_Free(addr, MM_AT(stack));
  if (rc != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = codeOf(src, rsn, stack);
    return 1;
  }
  return 0;
}

TRMGR_Handle *currentTrMgr(SESMGR *m) {
  CS_Guard hold(&m->loadList->lock);
  TRMGR_Handle *t = m->currentTrMgr;
  hold.unlock();
  return t;
}

// Opens the first channel of a connect: loads the transport, connects and
// starts the protocol.
int32_t openFirstChannel(SESSION *s, int32_t timeout, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_ActiveOpen";
  SESMGR *m = managerOf(s);
  if (timeout < 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 3, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  if (s->state != SESSION_STATE_IDLE_INITIATOR) {
    // A session connects once: a second connect would take a second load.
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    return 1;
  }
  int32_t proto = 0;
  TRMGR_Handle *t = nullptr;
  if (getInt(s, SESSION_ATTR_TR_PROTOCOL, &proto, stack) != 0 ||
      SESMGR_TrMgrLoadList_Load(m->loadList, m, proto, &t, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 44, fn);
    *code = SESMGR_DIAG_TRMGR;
    return 1;
  }
  {
    CS_Guard hold(&m->loadList->lock);
    m->currentTrMgr = t;
  }
  SESMGR_SessionRec *rec = recOf(s);
  if (rec != nullptr) rec->holdsLoad = 1;
  if (setInt(s, SESSION_ATTR_MAX_TSDU_SIZE1, t->maxTsdu, stack) != 0 ||
      setInt(s, SESSION_ATTR_MAX_TSDU_SIZE2, t->maxTsdu, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  TrEndPoint_Handle *ep = nullptr;
  if (trEndPointConnect(s, t, timeout, &ep, code, stack) != 0) return 1;
  if (SESSION_ActiveOpen(s, ep, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    if (epOpen(ep)) TrEndPoint_Close(ep, stack);
    TrEndPoint_Destroy(ep, stack);
    return 1;
  }
  if (rec != nullptr) rec->firstEp = ep;
  return 0;
}

int32_t openSecondChannel(SESSION *s, int32_t timeout, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_ActiveOpen";
  // The second channel keeps the transport manager loaded while it lives:
  // a receiving thread that fails meanwhile releases only its own use.
  SESMGR *m = managerOf(s);
  TRMGR_Handle *t = nullptr;
  TrEndPoint_Handle *ep = nullptr;
  int32_t rc = 0;
  if (currentTrMgr(m) == nullptr ||
      SESMGR_TrMgrLoadList_Load(m->loadList, m, TRMGR_PROTOCOL_TCP, &t, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 54, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  SESMGR_SessionRec *rec = recOf(s);
  if (rec != nullptr) rec->secondLoad = 1;
  if (trEndPointConnect(s, t, timeout, &ep, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 54, fn);
    rc = 1;
  } else if (SESSION_SecondChannel_Open(s, ep, stack) != 0) {
    TrEndPoint_Close(ep, stack);
    TrEndPoint_Destroy(ep, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_INTERNAL;
    rc = 1;
  }
  if (rc != 0) {
    releaseSecondLoad(s, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, 75, fn);
  }
  return rc;
}

// Closes the first channel after the DISCONNECT and releases the transport.
int32_t closeFirstChannel(SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_TransportChannel_Close";
  if (SESSION_Close(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_PROTOCOL;
    return 1;
  }
  if (releaseHeld(s, stack, fn) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 92, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  return 0;
}

int32_t closeSecondChannel(SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Session_SecondChannel_Close";
  TrEndPoint_Handle *ep = nullptr;
  if (SESSION_SecondChannel_Get(s, &ep, stack) != 0 ||
      SESSION_SecondChannel_Close(s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
    *code = SESMGR_DIAG_INTERNAL;
    return 1;
  }
  int32_t src = 0, rsn = 0;
  int32_t failed = SESSION_TrEndPoint_Disconnect(ep, 0, 0, &src, &rsn, stack);
  releaseSecondLoad(s, stack);
  if (failed != 0) {
    *code = SESMGR_DIAG_INTERNAL;
    if (SESMGR_AbortToDiag(src, rsn, code, stack) != 0) ERRLIB_PUSH(stack, MOD_SESMGR, 58, fn);
    ERRLIB_PUSH(stack, MOD_SESMGR, 76, fn);
    return 1;
  }
  return 0;
}

// The generic client exchange of one RPC of `kind`.
int32_t doRpc(SESSION *s, BUFMGR_Buf *buf, int32_t kind, int32_t timeout, int32_t *code,
              ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_DoRpc";
  static const char fnOpen[] = "SESMGR_Rpc_ClientSession_TransportChannel_Open";
  bool cancel = kind == kKindCancel;
  int32_t channel = cancel ? 2 : 1;
  SESMGR *m = managerOf(s);
  if (kind == kKindConnect && openFirstChannel(s, timeout, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 91, fnOpen);
    clientError(s, false, 1, *code, false, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
    return 1;
  }
  if (cancel && openSecondChannel(s, timeout, code, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 75, fnOpen);
    ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
    return 1;
  }
  uint32_t id = 0;
  if (clientRequest(s, buf, kind, &id, code, cancel, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
    return 1;
  }
  int64_t deadline = timeout == SESSION_NO_TIMEOUT ? -1 : SESSION_Now() + timeout;
  for (;;) {
    int64_t left = deadline < 0 ? SESSION_NO_TIMEOUT : deadline - SESSION_Now();
    int32_t w = 0;
    if (deadline >= 0 && left < 0) {
      w = 0;
    } else {
      w = waitForEvent(s, channel, (int32_t)(left > INT_MAX ? INT_MAX : left), code, stack);
      if (w < 0) {
        waitFailure(s, *code, cancel, stack);
        ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
        return 1;
      }
    }
    if (w == 0) {
      *code = SESMGR_DIAG_TIMEOUT;
      SESSION_TimeOut(s, stack);
      waitFailure(s, *code, cancel, stack);
      ERRLIB_PUSH(stack, MOD_SESMGR, 24, fn);
      ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
      return 1;
    }
    int32_t readTimeout;
    if (deadline < 0) {
      readTimeout = timingAttr(m, SESMGR_ATTR_READ_TIMEOUT);
    } else {
      int64_t r = deadline - SESSION_Now();
      readTimeout = r < 0 ? 0 : (int32_t)(r > INT_MAX - 1 ? INT_MAX - 1 : r);
    }
    int32_t more = 0;
    if (clientReply(s, kind, buf, readTimeout, &more, code, cancel, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
      return 1;
    }
    if (!more) break;
  }
  if (kind == kKindDisconnect && closeFirstChannel(s, code, stack) != 0) {
    clientError(s, false, 1, *code, false, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
    return 1;
  }
  if (cancel && closeSecondChannel(s, code, stack) != 0) {
    clientError(s, false, 2, *code, true, stack);
    ERRLIB_PUSH(stack, MOD_SESMGR, 95, fn);
    return 1;
  }
  return 0;
}

// The check for unsolicited messages before a send or a disconnect.
int32_t unsolicitedCheck(SESSION *s, int32_t *code, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_Rpc_ClientSession_Exception";
  for (;;) {
    TrEndPoint_Handle *ep = lockedChannelEp(s, 1, stack);
    if (ep == nullptr) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
      *code = SESMGR_DIAG_INTERNAL;
      ERRLIB_PUSH(stack, MOD_SESMGR, 97, fn);
      clientError(s, false, 1, *code, false, stack);
      return 1;
    }
    int32_t status = 0, events = TR_EV_READ;
    if (TrEndPoint_Poll(ep, 0, &status, &events, nullptr, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 16, fn);
      *code = SESMGR_DIAG_INTERNAL;
      ERRLIB_PUSH(stack, MOD_SESMGR, 97, fn);
      clientError(s, false, 1, *code, false, stack);
      return 1;
    }
    if (status != TR_STATUS_EVENTS) return 0;
    BUFMGR_Buf *ub = nullptr;
    PktCntxt *pc = nullptr;
    SPDU_Param *param = nullptr;
    int32_t rc = 0;
    if (userBuffer(s, &ub, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
      *code = SESMGR_DIAG_INTERNAL;
      rc = 1;
    } else {
      ub->headerOffset = 0;
      ub->length = 0;
      if (PKTLIB_Create(&pc, PKTLIB_ROLE_INITIATOR, stack) != 0 ||
          SPDU_Param_Create(&param, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 94, fn);
        *code = SESMGR_DIAG_INTERNAL;
        rc = 1;
      } else if (readMessage(s, 1, ub, pc, param, SESSION_NO_TIMEOUT, code, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 39, fn);
        rc = 1;
      }
    }
    if (rc == 0 && pc->messageType == PKTLIB_MSG_REPLY) {
      int32_t outcome = 0;
      if (SESSION_HandleIncomingReply(s, pc, param, &outcome, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
        *code = SESMGR_DIAG_PROTOCOL;
        rc = 1;
      }
    } else if (rc == 0 && pc->messageType == PKTLIB_MSG_CLOSECONNECTION) {
      int32_t reqType = 0;
      if (SESSION_HandleIncomingRequest(s, pc, param, &reqType, stack) != 0) {
        ERRLIB_PUSH(stack, MOD_SESMGR, 12, fn);
        *code = SESMGR_DIAG_PROTOCOL;
      } else if (reqType == SESSION_REQ_UABORT || reqType == SESSION_REQ_PABORT) {
        int32_t src = 0, rsn = 0;
        SESSION_AbortParam_Get(s, &src, &rsn, stack);
        char text[64];
        snprintf(text, sizeof text, "AbortSource = %d, AbortReason = %d", (int)src, (int)rsn);
        ERRLIB_PUSH_P(stack, MOD_SESMGR, 64, fn, text);
        *code = SESMGR_DIAG_ABORTED;
      } else {
        ERRLIB_PUSH(stack, MOD_SESMGR, 2, "SESMGR_Session_HandleIncomingAbortRequest");
        ERRLIB_PUSH(stack, MOD_SESMGR, 37, fn);
        *code = SESMGR_DIAG_PROTOCOL;
      }
      rc = 1;
    }
    if (pc != nullptr) PKTLIB_Destroy(pc, stack);
    if (param != nullptr) SPDU_Param_Destroy(param, stack);
    if (rc != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 97, fn);
      clientError(s, false, 1, *code, false, stack);
      return 1;
    }
  }
}

bool checkStacks(ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *code) {
  return detail != nullptr && code != nullptr;
}

// A failure of a client operation: its record and the code.
int32_t failWith(ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack, int32_t id,
                 int32_t code, const char *fn, int32_t line) {
  ERRLIB_Push(detail, SEV_ERROR, MOD_SESMGR, id, nullptr, fn, line, nullptr);
  pushCode(codeStack, code, fn);
  return 1;
}
#define FAIL_WITH(id, code) failWith(detail, codeStack, (id), (code), fn, __LINE__)

}  // namespace

extern "C" {

int32_t SESMGR_Session_Connect(SESSION *s, BUFMGR_Buf **bufp, int32_t timeout,
                               ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Connect";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr || bufp == nullptr) return FAIL_WITH(1, SESMGR_DIAG_INTERNAL);
  SESMGR *m = managerOf(s);
  BUFMGR_Buf *buf = *bufp;
  *bufp = nullptr;
  if (buf == nullptr) {
    int32_t room = 0;
    if (getInt(s, SESSION_ATTR_HEADER_ROOM, &room, detail) != 0)
      return FAIL_WITH(12, SESMGR_DIAG_INTERNAL);
    if (BUFMGR_Buf_Alloc(m->bufmgr, &buf, room, detail) != 0)
      return FAIL_WITH(23, SESMGR_DIAG_BUFFER);
    buf->headerOffset = room;
    buf->length = 0;
  }
  int32_t err = 0;
  if (buf->length > kConnectDataMax)
    err = 87;
  else if (isServer(s))
    err = 25;
  else if (timeout < 0)
    err = 3;
  if (err != 0) {
    BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(err, SESMGR_DIAG_INTERNAL);
  }
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (doRpc(s, buf, kKindConnect, timeout, &code, detail) != 0) {
    BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(95, code);
  }
  if (buf->length <= 0) {
    if (BUFMGR_Buf_Free(buf, detail) != 0) return FAIL_WITH(23, SESMGR_DIAG_BUFFER);
    buf = nullptr;
  }
  int32_t opts = 0;
  if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, detail) != 0) {
    ERRLIB_PUSH(detail, MOD_SESMGR, 12, "SESMGR_Session_DeadConnDet_Get");
    ERRLIB_PUSH(detail, MOD_SESMGR, 102, "SESMGR_Session_Dead_Request");
    code = SESMGR_DIAG_INTERNAL;
    err = 98;
  } else if (opts & SESSION_OPT_DEAD_CHECK) {
    BUFMGR_Buf *ub = nullptr;
    if (userBuffer(s, &ub, detail) != 0) {
      ERRLIB_PUSH(detail, MOD_SESMGR, 12, "SESMGR_Session_Dead_Request");
      code = SESMGR_DIAG_INTERNAL;
      err = 98;
    } else if (clientRequest(s, ub, kKindDeadCheck, nullptr, &code, false, detail) != 0) {
      ERRLIB_PUSH(detail, MOD_SESMGR, 95, "SESMGR_Session_Dead_Request");
      err = 98;
    }
  }
  if (err != 0) {
    if (buf != nullptr) BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(err, code);
  }
  *bufp = buf;
  return 0;
}

int32_t SESMGR_Session_Send(SESSION *s, BUFMGR_Buf *buf, void *unused,
                            ERRLIB_ErrorStack *detail, ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Send";
  (void)unused;
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr || buf == nullptr) {
    if (buf != nullptr) BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(1, SESMGR_DIAG_INTERNAL);
  }
  if (isServer(s)) {
    BUFMGR_Buf_Free(buf, detail);
    return FAIL_WITH(25, SESMGR_DIAG_INTERNAL);
  }
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (unsolicitedCheck(s, &code, detail) != 0 || clientRequest(s, buf, kKindData, nullptr, &code, false, detail) != 0) {
    if (BUFMGR_Buf_Free(buf, detail) != 0) ERRLIB_PUSH(detail, MOD_SESMGR, 23, fn);
    return FAIL_WITH(95, code);
  }
  SESMGR_SessionRec *rec = recOf(s);
  if (rec != nullptr) rec->pending = buf;
  return 0;
}

int32_t SESMGR_Session_Recv(SESSION *s, BUFMGR_Buf **out, ERRLIB_ErrorStack *detail,
                            ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Recv";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr || out == nullptr) return FAIL_WITH(1, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(25, SESMGR_DIAG_INTERNAL);
  SESMGR_SessionRec *rec = recOf(s);
  BUFMGR_Buf *buf = rec != nullptr ? rec->pending : nullptr;
  if (buf == nullptr) return FAIL_WITH(93, SESMGR_DIAG_INTERNAL);
  rec->pending = nullptr;
  int32_t code = SESMGR_DIAG_INTERNAL;
  for (;;) {
    int32_t w = waitForEvent(s, 1, SESSION_NO_TIMEOUT, &code, detail);
    if (w < 0) {
      waitFailure(s, code, false, detail);
      break;
    }
    if (w == 0) continue;
    int32_t more = 0;
    if (clientReply(s, kKindData, buf, SESSION_NO_TIMEOUT, &more, &code, false, detail) != 0)
      break;
    if (!more) {
      *out = buf;
      return 0;
    }
  }
  if (BUFMGR_Buf_Free(buf, detail) != 0) ERRLIB_PUSH(detail, MOD_SESMGR, 23, fn);
  return FAIL_WITH(95, code);
}

int32_t SESMGR_Session_Cancel(SESSION *s, int32_t timeout, ERRLIB_ErrorStack *detail,
                              ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Cancel";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr) return FAIL_WITH(1, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(25, SESMGR_DIAG_INTERNAL);
  if (timeout < 0) return FAIL_WITH(3, SESMGR_DIAG_INTERNAL);
  int32_t opts = 0;
  if (getInt(s, SESSION_ATTR_PROTOCOL_OPTIONS, &opts, detail) != 0) {
    ERRLIB_PUSH(detail, MOD_SESMGR, 12, "SESMGR_Session_IntMode_Get");
    return FAIL_WITH(84, SESMGR_DIAG_INTERNAL);
  }
  if (!(opts & SESSION_OPT_INTERRUPT)) return FAIL_WITH(82, SESMGR_DIAG_NOINTERRUPT);
  BUFMGR_Buf *ub = nullptr;
  if (userBuffer(s, &ub, detail) != 0) return FAIL_WITH(12, SESMGR_DIAG_INTERNAL);
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (doRpc(s, ub, kKindCancel, timeout, &code, detail) != 0) return FAIL_WITH(95, code);
  return 0;
}

int32_t SESMGR_Session_Disconnect(SESSION *s, ERRLIB_ErrorStack *detail,
                                  ERRLIB_ErrorStack *codeStack) {
  static const char fn[] = "SESMGR_Session_Disconnect";
  if (!checkStacks(detail, codeStack)) return 1;
  if (s == nullptr) return FAIL_WITH(1, SESMGR_DIAG_INTERNAL);
  if (isServer(s)) return FAIL_WITH(25, SESMGR_DIAG_INTERNAL);
  int32_t code = SESMGR_DIAG_INTERNAL;
  if (unsolicitedCheck(s, &code, detail) != 0) return FAIL_WITH(95, code);
  BUFMGR_Buf *ub = nullptr;
  if (userBuffer(s, &ub, detail) != 0) return FAIL_WITH(12, SESMGR_DIAG_INTERNAL);
  if (doRpc(s, ub, kKindDisconnect, SESSION_NO_TIMEOUT, &code, detail) != 0)
    return FAIL_WITH(95, code);
  return 0;
}

/* ===== session list (server role) ===== */

namespace {

bool slotInUse(const COLL_Handle *c, int32_t i) {
  return c != nullptr && i >= 0 && i < c->count && c->slots[i].link == COLL_IN_USE;
}

}  // namespace

int32_t SESMGR_SessionList_Open(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Open";
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (m->attr[SESMGR_ATTR_MAX_SESSIONS] == 0 || m->attr[SESMGR_ATTR_MAX_CONCURRENT] == 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 4, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  int32_t rc = 0;
  if (l->state != SESMGR_LIST_CLOSED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 29, fn);
    rc = 1;
  } else {
    COLL_Param p = m->attr[SESMGR_ATTR_MAX_CONCURRENT] == -1
                       ? COLL_Param{10, 5}
                       : COLL_Param{m->attr[SESMGR_ATTR_MAX_CONCURRENT], 0};
    if (COLL_Alloc(&l->sessions, COLL_KIND_SLOT, p, stack) != 0) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
      rc = 1;
    } else {
      l->maxTotal = m->attr[SESMGR_ATTR_MAX_SESSIONS];
      l->maxAtOnce = m->attr[SESMGR_ATTR_MAX_CONCURRENT];
      l->total = 0;
      l->current = 0;
      l->state = SESMGR_LIST_OPEN;
    }
  }
  return rc;
}

int32_t SESMGR_SessionList_Attach(SESMGR *m, SESSION *s, int32_t *code,
                                  ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Attach";
  if (m == nullptr || s == nullptr || code == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  *code = 0;
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  int32_t rc = 0;
  if (l->state != SESMGR_LIST_OPEN) {
    *code = 402;
  } else if (l->maxTotal != -1 && l->total >= l->maxTotal) {
    *code = 401;
  } else if (l->maxAtOnce != -1 && l->current >= l->maxAtOnce) {
    *code = 400;
  }
  if (*code != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, *code, fn);
    return 1;
  }
  int32_t slot = -1;
  if (COLL_AddEntry(l->sessions, &slot, s, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 21, fn);
    rc = 1;
  } else {
    uint32_t id =
        m->startMode == SESMGR_MODE_SINGLE ? (uint32_t)getpid() : (uint32_t)(l->total + 1);
    uint8_t key[8];
    BIGEND_Put32(key, (uint32_t)slot);
    BIGEND_Put32(key + 4, id);
    if (SESSION_Key_Register(s, key, 8, stack) != 0) {
      COLL_DeleteEntry(l->sessions, slot, nullptr, stack);
      ERRLIB_PUSH(stack, MOD_SESMGR, 30, fn);
      rc = 1;
    } else {
      l->total++;
      l->current++;
    }
  }
  return rc;
}

int32_t SESMGR_SessionList_FindByKey(SESMGR *m, const uint8_t *key, int32_t length,
                                     SESSION **out, int32_t *result, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_FindByKey";
  if (m == nullptr || out == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  *out = nullptr;
  *result = SESMGR_LIST_NOTFOUND;
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  if (l->state != SESMGR_LIST_CLOSED && key != nullptr && length == 8) {
    int64_t slot = BIGEND_Get32(key);
    if (slot <= INT_MAX && slotInUse(l->sessions, (int32_t)slot)) {
      SESSION *s = (SESSION *)l->sessions->slots[slot].value;
      // The whole key must match: the slot alone only names a candidate.
      if (s->key.length == 8 && memcmp(s->key.bytes, key, 8) == 0) {
        *out = s;
        *result = SESMGR_LIST_FOUND;
      }
    }
  }
  return 0;
}

int32_t SESMGR_SessionList_FindByEndPoint(SESMGR *m, TrEndPoint_Handle *ep, SESSION **out,
                                          int32_t *channel, int32_t *result,
                                          ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_FindByEndPoint";
  if (m == nullptr || ep == nullptr || out == nullptr || channel == nullptr ||
      result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  *out = nullptr;
  *channel = 0;
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  *result = SESMGR_LIST_NOTFOUND;
  if (l->state == SESMGR_LIST_CLOSED) {
    *result = SESMGR_LIST_RESULT_CLOSED;
  } else {
    for (int32_t i = 0; i < l->sessions->count; i++) {
      if (!slotInUse(l->sessions, i)) continue;
      SESSION *s = (SESSION *)l->sessions->slots[i].value;
      int32_t c = 0;
      if (s->firstChannel->open && s->firstChannel->endpoint == ep)
        c = 1;
      else if (s->secondChannel->open && s->secondChannel->endpoint == ep)
        c = 2;
      if (c != 0) {
        *out = s;
        *channel = c;
        *result = SESMGR_LIST_FOUND;
        break;
      }
    }
  }
  return 0;
}

int32_t SESMGR_SessionList_Detach(SESMGR *m, SESSION *s, int32_t *result,
                                  ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Detach";
  if (m == nullptr || s == nullptr || result == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  if (!isServer(s)) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 26, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  CS_Guard hold(&l->lock);
  int32_t rc = 0;
  if (l->state != SESMGR_LIST_OPEN) {
    *result = SESMGR_LIST_RESULT_CLOSED;
  } else {
    int64_t slot = s->key.length == 8 ? (int64_t)BIGEND_Get32(s->key.bytes) : -1;
    if (slot < 0 || slot > INT_MAX || !slotInUse(l->sessions, (int32_t)slot) ||
        l->sessions->slots[slot].value != s) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 27, fn);
      rc = 1;
    } else {
      COLL_DeleteEntry(l->sessions, (int32_t)slot, nullptr, stack);
      SESSION_Key_Deregister(s, stack);
      l->current--;
      *result = SESMGR_LIST_DETACHED;
    }
  }
  return rc;
}

int32_t SESMGR_SessionList_Close(SESMGR *m, int32_t timeout, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Close";
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  int64_t deadline = timeout == SESSION_NO_TIMEOUT ? -1 : SESSION_Now() + timeout;
  {
    CS_Guard hold(&l->lock);
    if (l->state != SESMGR_LIST_OPEN) {
      ERRLIB_PUSH(stack, MOD_SESMGR, 29, fn);
      return 1;
    }
  }
  // Every remaining session is stopped, taken out and freed first.
  int32_t rc = stopListedSessions(m, timeout, stack);
  CS_Guard hold(&l->lock);
  l->state = SESMGR_LIST_CLOSING;
  if (rc == 0 && deadline >= 0 && SESSION_Now() > deadline) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 24, fn);
    rc = 1;
  }
  // Sessions still counted keep the list closing.
  if (rc == 0 && l->current > 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 28, fn);
    rc = 1;
  }
  if (rc == 0) {
    COLL_Free(l->sessions, stack);
    l->sessions = nullptr;
    l->state = SESMGR_LIST_CLOSED;
  }
  return rc;
}

int32_t SESMGR_SessionList_Destroy(SESMGR *m, ERRLIB_ErrorStack *stack) {
  static const char fn[] = "SESMGR_SessionList_Destroy";
  if (m == nullptr) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 1, fn);
    return 1;
  }
  SESMGR_SessionList *l = &m->sessionList;
  if (l->state != SESMGR_LIST_CLOSED) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 29, fn);
    return 1;
  }
  if (CS_Delete(&l->lock, stack) != 0) {
    ERRLIB_PUSH(stack, MOD_SESMGR, 20, fn);
    return 1;
  }
  return 0;
}

}  // extern "C"
