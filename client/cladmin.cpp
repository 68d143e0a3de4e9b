/*
 * Carries out the batch verbs for administration, management, monitoring and event logs. Each verb
 * queues a send and a receive function on the connection; the first writes the caller's batch to
 * the request stream, the second puts the reply's results back into the same batch entries.
 * Results are matched to entries by position alone, so both directions walk the list in the same
 * order, and surplus or lacking entries are bridged without losing the place in the stream. The
 * send and receive functions take the request from comm, so it and its batch must stay alive and
 * unchanged in order until the reply has been read.
 */
#include "client/cladmin.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "client/ccint.h"
#include "client/ccqueue.h"
#include "client/ccutils.h"
#include "client/clchain.h"
#include "runtime/mmflat.h"
#include "runtime/modids.h"
#include "wire/ktadmbatch.h"

using namespace client_internal;

namespace {

// Smallest wire form of one event: compact id, empty source, compact time
// and a list count.
constexpr int64_t kMinEventBytes = 1 + 1 + 1 + 4;
// The flag byte travels as a binary of this length.
constexpr int32_t kFlagBytes = 1;

// The cast is right only while the verb being handled is one that uses this request type;
// event-log queries have a type of their own.
TqAdminRequest *adminRequest(CCC_Comm *comm) { return (TqAdminRequest *)comm->request; }
TqQueryEvlogRequest *evlogRequest(CCC_Comm *comm) { return (TqQueryEvlogRequest *)comm->request; }

void mismatch(const char *function) {
  char line[64];
  snprintf(line, sizeof line, "%s: nr of subverbs mismatch", function);
  CCU_LogMessage(CCU_LOG_TRACES, CL_ADMIN_LOG_COMPONENT, line);
}

// The entries of a batch in list order; null once the list has ended.
class Walk {
 public:
  explicit Walk(LIST_Handle *list) : list_(list) {}
  // The first call starts the list and later ones move on. Once a call fails, ended_ holds, so the
  // list is not asked again past its end however often the caller goes on.
  void *next() {
    if (list_ == nullptr || ended_) return nullptr;
    void *item = nullptr;
    int32_t r = started_ ? LIST_Next(list_, &item, nullptr) : LIST_First(list_, &item, nullptr);
    started_ = true;
    if (r != 0) ended_ = true;
    return ended_ ? nullptr : item;
  }

 private:
  LIST_Handle *list_;
  bool started_ = false;
  bool ended_ = false;
};

// Writes n and n entries; entries the batch lacks become placeholders after
// one line in the log.
template <typename Entry, typename Put, typename Placeholder>
int32_t sendEach(STRM_Handle *s, const char *function, int32_t count, LIST_Handle *list, Put put,
                 Placeholder placeholder) {
  // A negative count is sent as zero. The count goes out before the entries, so exactly n of them
  // must follow: with a count of 3 and 2 list entries the request carries 3, both entries and one
  // placeholder. Entries beyond the count are not sent.
  int32_t n = count > 0 ? count : 0;
  STRM_PutUInt32(s, (uint32_t)n);
  Walk walk(list);
  bool logged = false;
  for (int32_t i = 0; i < n && s->error == 0; i++) {
    Entry *e = (Entry *)walk.next();
    if (e != nullptr) {
      put(e);
      continue;
    }
    if (!logged) mismatch(function);
    logged = true;
    placeholder();
  }
  // A stream error only ends the loop; it stays in s->error and does not change this result.
  return CCQ_SEND;
}

// Reads m results into the batch's entries in order; results the batch has
// no entry for go to drop after one line in the log, which says whether to
// go on reading. take gives false after recording a failure.
template <typename Entry, typename Take, typename Drop>
int32_t receiveEach(CCC_Comm *comm, STRM_Handle *s, const char *function, LIST_Handle *list,
                    Take take, Drop drop) {
  // Starts at zero so that a failed read of the count gives no results to go through.
  uint32_t m = 0;
  STRM_GetUInt32(s, &m);
  Walk walk(list);
  bool logged = false;
  for (uint32_t i = 0; i < m && s->error == 0; i++) {
    Entry *e = (Entry *)walk.next();
    if (e != nullptr) {
      // Here the failure has already been recorded, so no stream error is reported on top. A read
      // error inside take is different: take returns true and the check after the loop handles it.
      if (!take(e)) return CCQ_FAILED;
      continue;
    }
    if (!logged) mismatch(function);
    logged = true;
    // To go on, drop must have read exactly one result, or the next one would be read from the
    // wrong place.
    if (!drop()) break;
  }
  // Checked once for the whole reply, so it also catches an error the caller's reads left in
  // s->error before the loop.
  if (s->error != 0) {
    CCQ_StreamError(comm, s);
    return CCQ_FAILED;
  }
  return CCQ_DONE;
}

// The verb context has to be there before the entry is queued. Nothing is sent yet: CCQ_SEND tells
// the caller that a request is waiting.
int32_t queue(CCC_Comm *comm, CCC_SendFn send, CCC_ReceiveFn receive) {
  if (CCC_Conn_GetVerbCntxt(comm) != CCC_FOUND) return CCQ_FAILED;
  if (CCQ_AddLast(comm, comm->object, send, receive) != 0) return CCQ_FAILED;
  return CCQ_SEND;
}

// A reply string in a new buffer of its length plus the largest local
// character; null (the value skipped) when empty or when no buffer can be
// had.
char *readText(STRM_Handle *s) {
  int32_t length = STRM_GetStringLength(s);
  if (s->error != 0) return nullptr;
  // The extra character is room for the terminator, whatever its width: a length of 10 with
  // characters of up to 4 bytes gives 14. The sum is 64-bit so that a huge length fails the size
  // check instead of wrapping. The buffer belongs to the caller.
  int64_t size = (int64_t)length + STRM_GetMaxCharSize(s);
  char *text = length > 0 && size <= INT32_MAX ? (char *)MMFLAT_New((int32_t)size, MM_AT(global()))
                                               : nullptr;
  if (text == nullptr) {
    if (length > 0) CCU_DumpErrorStack(global());
    // The value still has to be passed over, or the next read would start inside it.
    STRM_SkipString(s);
    return nullptr;
  }
  STRM_GetString(s, text, length);
  return text;
}

char *copyText(const char *text) {
  if (text == nullptr) return nullptr;
  char *copy = MMFLAT_StrDup(text, MM_AT(global()));
  if (copy == nullptr) CCU_DumpErrorStack(global());
  return copy;
}

// Reads k events into a new array through *events, or drops them when there
// is no place or no memory.
void readEvents(STRM_Handle *s, uint32_t k, KTEV_Event **events) {
  // Counts beyond what the reply can hold are bad data, found before any
  // allocation.
  if ((int64_t)k * kMinEventBytes > CL_StreamLeft(s)) {
    // No failure is returned; receiveEach finds the error after its loop. With k = 1000 the events
    // need at least 7000 bytes, so a reply with 500 left is turned down here.
    s->error = STRM_ERR_UNDERFLOW;
    return;
  }
  KTEV_Event *array = nullptr;
  // Without an array the events are still read below, into nothing, so that the stream ends up
  // behind them.
  if (events != nullptr && (int64_t)k * (int64_t)sizeof(KTEV_Event) <= INT32_MAX) {
    array = (KTEV_Event *)MMFLAT_NewClear((int32_t)(k * sizeof(KTEV_Event)), MM_AT(global()));
    if (array == nullptr) CCU_DumpErrorStack(global());
  }
  for (uint32_t i = 0; i < k && s->error == 0; i++) {
    KTEV_Event *e = array != nullptr ? &array[i] : nullptr;
    // The array is only zeroed memory, so each event needs its attribute list before its
    // attributes can be read into it.
    if (e != nullptr) KTRN_AttrList_Create(&e->attributes);
    KTADM_STRM_GetEvent(s, e);
  }
  // Handed over even if a read failed midway; the events not reached then hold zeros. The array
  // belongs to the batch's owner.
  if (array != nullptr) *events = array;
}

// Removes every child of a node with its subtree.
void dropChildren(TREE *tree, TREE_NODE *node) {
  TREE_NODE *child = nullptr;
  // Asks for the first child again each time, because the one before has just been destroyed. A
  // failed removal must end the loop, or it would meet the same child forever.
  while (TREE_GetFirstChild(tree, node, &child) == TREE_OK && child != nullptr)
    if (TREE_DestroyObject(tree, child, 1) != TREE_OK) return;
}

}  // namespace

// Formats the message, turns module and number into the single number a diagnostic carries, and
// appends the result to the holder's list. Returns 1 when the number or the list entry cannot be
// had; the holder's count is then unchanged and the cause is left on the global stack for the
// caller to dump.
int32_t CL_AddDiagnostic(CCC_Object *holder, int32_t module, int32_t number, int32_t language,
                         ...) {
  char text[CCU_MESSAGE_CAPACITY];
  // CCU_ErrorString is used only for its fixed text without a message manager; otherwise the
  // manager is called directly, as the language is the caller's choice.
  if (gCCU.msgManager == nullptr) {
    CCU_ErrorString(number, module, text);
  } else {
    va_list args;
    va_start(args, language);
    int32_t capacity = (int32_t)sizeof text;
    MSGMGR_Message_Get(gCCU.msgManager, module, number, language, text, &capacity, global(), &args);
    va_end(args);
    text[sizeof text - 1] = '\0';
  }
  int32_t global_number = 0;
  if (MSGMGR_TwMsgNr_Generate(module, number, &global_number, global()) != 0) return 1;
  DLIST_Diag *d = nullptr;
  if (DLIST_AllocDiag(holder->diagList, CCC_DIAG_CAPACITY, &d, global()) != 0) return 1;
  size_t n = strnlen(text, TSP_DIAG_TEXT_MAX);
  memcpy(d->text, text, n);
  d->text[n] = '\0';
  d->messageNumber = global_number;
  d->component = TSP_COMPONENT_CLIENT;
  d->type = TSP_DIAG_ERROR;
  d->function = 0;
  d->further1 = 0;
  d->further2 = 0;
  holder->diagCount++;
  return 0;
}

int32_t CL_Admin(CCC_Comm *comm) { return queue(comm, CL_SendAdmin, CL_RcveAdmin); }

int32_t CL_Management(CCC_Comm *comm) { return queue(comm, CL_SendManagement, CL_RcveManagement); }

int32_t CL_Monitoring(CCC_Comm *comm) { return queue(comm, CL_SendMonitoring, CL_RcveMonitoring); }

int32_t CL_QueryEvlog(CCC_Comm *comm) { return queue(comm, CL_SendQueryEvlog, CL_RcveQueryEvlog); }

/* ----- requests ----- */

int32_t CL_SendAdmin(CCC_Comm *comm, void *, STRM_Handle *s) {
  TqAdminRequest *r = adminRequest(comm);
  return sendEach<AdminBatchEntry>(
      s, "CL_SendAdmin", r->count, r->list,
      [&](AdminBatchEntry *e) {
        STRM_PutInt32(s, e->subVerb);
        STRM_PutUInt32(s, (uint32_t)e->entityType);
        KTADM_STRM_PutAttributes(s, e->keys);
        KTADM_STRM_PutAttributes(s, e->values);
      },
      [&]() {
        // A placeholder has the same fields in the same order as a real entry, so the receiver can
        // parse it; subverb -1 marks it in all four requests.
        STRM_PutInt32(s, -1);
        STRM_PutUInt32(s, UINT32_MAX);
        KTADM_STRM_PutAttributes(s, nullptr);
        KTADM_STRM_PutAttributes(s, nullptr);
      });
}

int32_t CL_SendManagement(CCC_Comm *comm, void *, STRM_Handle *s) {
  TqAdminRequest *r = adminRequest(comm);
  return sendEach<ManagementBatchEntry>(
      s, "CL_SendManagement", r->count, r->list,
      [&](ManagementBatchEntry *e) {
        putText(s, e->serviceName);
        putText(s, e->serviceQualifier);
        KTADM_STRM_PutEvent(s, e->event, 1);
        STRM_PutInt32(s, e->subVerb);
      },
      [&]() {
        STRM_PutEmptyString(s);
        STRM_PutEmptyString(s);
        KTADM_STRM_PutEvent(s, nullptr, 1);
        STRM_PutInt32(s, -1);
      });
}

int32_t CL_SendMonitoring(CCC_Comm *comm, void *, STRM_Handle *s) {
  TqAdminRequest *r = adminRequest(comm);
  return sendEach<MonitorBatchEntry>(
      s, "CL_SendMonitoring", r->count, r->list,
      [&](MonitorBatchEntry *e) {
        STRM_PutInt32(s, e->subVerb);
        putText(s, e->path);
      },
      [&]() {
        STRM_PutInt32(s, -1);
        STRM_PutEmptyString(s);
      });
}

int32_t CL_SendQueryEvlog(CCC_Comm *comm, void *, STRM_Handle *s) {
  TqQueryEvlogRequest *r = evlogRequest(comm);
  // Flag and text apply to the whole query and go once, ahead of the batch.
  STRM_PutBinary(s, &r->flag, kFlagBytes);
  putText(s, r->text);
  return sendEach<EvLogBatchEntry>(
      s, "CL_SendQueryEvlog", r->count, r->list,
      [&](EvLogBatchEntry *e) {
        STRM_PutInt32(s, e->subVerb);
        // The field works both ways: the caller's number goes out here, and the reply overwrites
        // it with the number of events received.
        STRM_PutUInt32(s, e->count != nullptr ? *e->count : 0);
        putText(s, e->filter);
      },
      [&]() {
        STRM_PutInt32(s, -1);
        STRM_PutUInt32(s, 0);
        STRM_PutEmptyString(s);
      });
}

/* ----- replies ----- */

int32_t CL_RcveAdmin(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  // With another status the reply body is not read, and reply value and batch entries stay as they
  // were.
  if (status != CCQ_STATUS_OK) return CCQ_FAILED;
  TqAdminRequest *r = adminRequest(comm);
  STRM_GetUInt32(s, r->reply);
  return receiveEach<AdminBatchEntry>(
      comm, s, "CL_RcveAdmin", r->list,
      [&](AdminBatchEntry *e) {
        STRM_GetInt32(s, &e->result);
        KTADM_STRM_GetEntities(s, e->resultColl);
        KTADM_STRM_GetAttributes(s, e->resultList);
        return true;
      },
      [&]() {
        // The result is read field by field as above but kept nowhere.
        int32_t result = 0;
        STRM_GetInt32(s, &result);
        KTADM_STRM_GetEntities(s, nullptr);
        KTADM_STRM_GetAttributes(s, nullptr);
        return true;
      });
}

int32_t CL_RcveManagement(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  if (status != CCQ_STATUS_OK) return CCQ_FAILED;
  TqAdminRequest *r = adminRequest(comm);
  STRM_GetUInt32(s, r->reply);
  return receiveEach<ManagementBatchEntry>(
      comm, s, "CL_RcveManagement", r->list,
      [&](ManagementBatchEntry *e) {
        int32_t result = 0;
        STRM_GetInt32(s, &result);
        // After a failed read the value means nothing, so the entry keeps its old result and
        // status.
        if (s->error != 0) return true;
        e->result = result;
        // The status is the reverse of the result: 1 for result 0, otherwise 0.
        if (e->status != nullptr) *e->status = result == 0 ? 1 : 0;
        return true;
      },
      [&]() {
        int32_t result = 0;
        STRM_GetInt32(s, &result);
        return true;
      });
}

int32_t CL_RcveMonitoring(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  if (status != CCQ_STATUS_OK) return CCQ_FAILED;
  TqAdminRequest *r = adminRequest(comm);
  STRM_GetUInt32(s, r->reply);
  return receiveEach<MonitorBatchEntry>(
      comm, s, "CL_RcveMonitoring", r->list,
      [&](MonitorBatchEntry *e) {
        STRM_GetInt32(s, &e->result);
        if (s->error != 0) return true;
        TREE_NODE *node = nullptr;
        // The objects need a node in the caller's tree to hang from. From here the entry's result
        // is that of this local lookup.
        e->result = e->tree != nullptr && e->path != nullptr ? TREE_GetNode(e->tree, e->path, &node)
                                                             : (int32_t)TREE_ERR_ARGUMENT;
        if (e->result != TREE_OK) {
          // An unknown path fails this entry, not the batch: the verb result becomes an error, the
          // reply value names the entry by its number, and a diagnostic is added. The loop then
          // goes on with the next result.
          CCU_UpdateTSPReturnCode(comm->request->result, TQ_ERROR);
          *r->reply = (uint32_t)e->number;
          if (CL_AddDiagnostic(comm->object, MOD_COMMON, e->result, MSGMGR_LANG_ENGLISH) != 0) {
            CCU_DumpErrorStack(global());
            // Without a diagnostic the caller could not learn the cause, so the whole reply is
            // given up.
            return false;
          }
          // The server sent the objects all the same; they are read without a tree to get to the
          // next result.
          KTADM_STRM_GetObjects(s, nullptr, nullptr, 1);
          return true;
        }
        // The old children go first, so that the received objects replace them and objects gone on
        // the server do not linger.
        if (e->subVerb >= CL_MONITOR_REFRESH && e->subVerb <= CL_MONITOR_LIST_ALL)
          dropChildren(e->tree, node);
        bool refill = e->subVerb == CL_MONITOR_REFRESH_ROOT || e->subVerb == CL_MONITOR_REFRESH;
        KTADM_STRM_GetObjects(s, e->tree, node, refill ? 0 : 1);
        return true;
      },
      [&]() {
        int32_t result = 0;
        STRM_GetInt32(s, &result);
        KTADM_STRM_GetObjects(s, nullptr, nullptr, 1);
        return true;
      });
}

int32_t CL_RcveQueryEvlog(CCC_Comm *comm, void *, STRM_Handle *s, int32_t status) {
  if (status != CCQ_STATUS_OK) return CCQ_FAILED;
  TqQueryEvlogRequest *r = evlogRequest(comm);
  STRM_GetUInt32(s, r->reply);
  uint8_t flag = 0;
  int32_t capacity = kFlagBytes;
  STRM_GetBinary(s, &flag, &capacity);
  // User and host come once, before the results, when it is not yet known whether an entry asks
  // for them. Both may be null.
  char *user = readText(s);
  char *host = readText(s);
  // Tells who owns the two buffers. The first service-id entry takes them as they are and later
  // ones get copies, so no two entries free the same memory.
  bool taken = false;
  // Surplus results are not read over here: the drop function gives false at the first one, which
  // ends the loop, and the reply still counts as done if the stream has no error.
  int32_t result = receiveEach<EvLogBatchEntry>(
      comm, s, "CL_RcveQueryEvlog", r->list,
      [&](EvLogBatchEntry *e) {
        uint32_t k = 0;
        STRM_GetInt32(s, &e->result);
        STRM_GetUInt32(s, &k);
        if (s->error != 0) return true;
        if (e->count != nullptr) *e->count = k;
        // Only these subverbs have events behind their count; for others, reading them would eat
        // into the next result.
        if (e->subVerb >= CL_EVLOG_FIRST_EVENTS && e->subVerb <= CL_EVLOG_LAST_EVENTS && k > 0) {
          readEvents(s, k, e->events);
        } else if (e->subVerb == CL_EVLOG_SINGLE_SERVICE && e->singleService != nullptr) {
          *e->singleService = (int8_t)flag;
        } else if (e->subVerb == CL_EVLOG_SERVICE_ID && e->serviceId != nullptr) {
          e->serviceId[0] = taken ? copyText(user) : user;
          e->serviceId[1] = taken ? copyText(host) : host;
          taken = true;
        }
        return true;
      },
      [&]() { return false; });
  // No entry took the buffers, so they are released here, also when the reply failed.
  if (!taken) {
    MMFLAT_Free(user, MM_AT(global()));
    MMFLAT_Free(host, MM_AT(global()));
  }
  return result;
}
