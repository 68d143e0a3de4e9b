#include "admin/ktadmclt.h"

#include <string.h>

#include "client/ccutils.h"
#include "client/clprov.h"
#include "client/ctxtlib.h"
#include "client/torval.h"
#include "runtime/mmflat.h"
#include "runtime/modids.h"

namespace {

// Verb results the administration client counts as success.
bool verbSucceeded(int32_t result) { return result == TQ_SUCCESS || result == TQ_SUCCESS_WITH_INFO; }

bool usable(const KTADM_ADMINHandle__ *h) { return h != nullptr && h->open; }

bool usable(const KTADM_EVENTLOGHandle__ *h) { return h != nullptr && h->open; }

template <typename T>
T *newRecord() {
  return (T *)MMFLAT_NewClear((int32_t)sizeof(T), MM_AT(nullptr));
}

void freeText(char *text) { MMFLAT_Free(text, MM_AT(nullptr)); }

// A copy of a text; *ok false when memory is short. Null stays null.
char *copyText(const char *text, bool *ok) {
  if (text == nullptr) return nullptr;
  char *copy = MMFLAT_StrDup(text, MM_AT(nullptr));
  if (copy == nullptr) *ok = false;
  return copy;
}

// A copy of a list that is given and not empty; *ok false when memory is
// short.
KTRN_AttrList *copyList(const KTRN_AttrList *list, bool *ok) {
  if (list == nullptr || KTRN_AttrList_GetNrEntries(list) == 0) return nullptr;
  KTRN_AttrList *copy = nullptr;
  if (KTRN_AttrList_Create(&copy) != 0 || KTRN_AttrList_Copy(&copy, list) != 0) {
    KTRN_AttrList_Destroy(copy);
    *ok = false;
    return nullptr;
  }
  return copy;
}

/* ----- entries of the four kinds ----- */

void freeEntry(AdminBatchEntry *e) {
  KTRN_AttrList_Destroy(e->keys);
  KTRN_AttrList_Destroy(e->values);
  MMFLAT_Free(e, MM_AT(nullptr));
}

void freeEntry(ManagementBatchEntry *e) {
  if (e->event != nullptr) {
    KTRN_AttrList_Destroy(e->event->attributes);
    freeText(e->event->source);
    MMFLAT_Free(e->event, MM_AT(nullptr));
  }
  freeText(e->serviceName);
  freeText(e->serviceQualifier);
  MMFLAT_Free(e, MM_AT(nullptr));
}

void freeEntry(MonitorBatchEntry *e) {
  freeText(e->path);
  MMFLAT_Free(e, MM_AT(nullptr));
}

void freeEntry(EvLogBatchEntry *e) {
  freeText(e->filter);
  MMFLAT_Free(e, MM_AT(nullptr));
}

// The number the next entry of a batch gets, or the add result that
// refuses it.
int32_t nextNumber(LIST_Handle *batch, int32_t *number) {
  int32_t size = 0;
  if (batch == nullptr || LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  if (size >= KTADM_BATCH_MAX_ENTRIES) return KTADM_RC_BAD_ARGUMENT;
  *number = size + 1;
  return KTADM_RC_OK;
}

// Appends a made entry; on refusal the entry is freed.
template <typename Entry>
int32_t append(LIST_Handle *batch, Entry *e, bool ok) {
  if (!ok) {
    freeEntry(e);
    return KTADM_RC_NO_MEMORY;
  }
  LIST_Last(batch, nullptr, nullptr);
  if (LIST_AddAfter(batch, e, nullptr) != 0) {
    freeEntry(e);
    return KTADM_RC_REFUSED;
  }
  return KTADM_RC_OK;
}

template <typename Entry>
int32_t clearBatch(LIST_Handle *batch) {
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  void *item = nullptr;
  while (LIST_First(batch, &item, nullptr) == 0) {
    if (LIST_Delete(batch, nullptr) != 0) return KTADM_RC_BATCH_LIST;
    freeEntry((Entry *)item);
  }
  return KTADM_RC_OK;
}

template <typename Entry>
int32_t freeBatch(LIST_Handle *batch) {
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  clearBatch<Entry>(batch);
  LIST_Free(batch, nullptr);
  return KTADM_RC_OK;
}

int32_t allocBatch(LIST_Handle **batch) {
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *batch = nullptr;
  return LIST_Alloc(batch, nullptr) == 0 ? KTADM_RC_OK : KTADM_RC_NO_MEMORY;
}

}  // namespace

/* ----- administration handles ----- */

int32_t Admin_AllocRemote(KTADM_ADMINHandle__ **handle) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = newRecord<KTADM_ADMINHandle__>();
  if (*handle == nullptr) return KTADM_RC_NO_MEMORY;
  (*handle)->mode = KTADM_MODE_REMOTE;
  return KTADM_RC_OK;
}

int32_t Admin_OpenRemote2(KTADM_ADMINHandle__ *h, int16_t connection, int32_t clientType) {
  if (h == nullptr) return KTADM_RC_BAD_HANDLE;
  h->open = 1;
  h->borrowed = 1;
  h->connection = connection;
  return KTADMCLT_Admin_CheckDMVersion(h, clientType);
}

int32_t Admin_OpenRemote(KTADM_ADMINHandle__ **handle, int16_t connection, int32_t clientType) {
  KTADM_ADMINHandle__ *h = nullptr;
  int32_t rc = Admin_AllocRemote(&h);
  if (rc != KTADM_RC_OK) return rc;
  rc = Admin_OpenRemote2(h, connection, clientType);
  if (rc != KTADM_RC_OK) {
    Admin_Close(h);
    h = nullptr;
  }
  *handle = h;
  return rc;
}

int32_t Admin_Close(KTADM_ADMINHandle__ *h) {
  if (h == nullptr) return KTADM_RC_BAD_HANDLE;
  switch (h->mode) {
    case KTADM_MODE_REMOTE:
      break;  // the client connection is the caller's
    default:
      return KTADM_RC_BAD_ARGUMENT;
  }
  freeText(h->path);
  MMFLAT_Free(h, MM_AT(nullptr));
  return KTADM_RC_OK;
}

int32_t Admin_GetType(KTADM_ADMINHandle__ *h, int32_t *mode) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (mode != nullptr) *mode = h->mode;
  return KTADM_RC_OK;
}

int32_t Admin_GetConnection(KTADM_ADMINHandle__ *h, int16_t *connection) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  if (connection != nullptr) *connection = h->connection;
  return KTADM_RC_OK;
}

/* ----- event-log handles ----- */

int32_t EventLog_OpenRemote(KTADM_EVENTLOGHandle__ **handle, uint16_t connection, uint8_t option,
                            const char *filter) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = nullptr;
  KTADM_EVENTLOGHandle__ *h = newRecord<KTADM_EVENTLOGHandle__>();
  if (h == nullptr) return KTADM_RC_NO_MEMORY;
  bool ok = true;
  h->filter = copyText(filter, &ok);
  if (!ok) {
    MMFLAT_Free(h, MM_AT(nullptr));
    return KTADM_RC_NO_MEMORY;
  }
  h->mode = KTADM_MODE_REMOTE;
  h->open = 1;
  h->remote = 1;
  h->connection = connection;
  h->option = option;
  *handle = h;
  return KTADM_RC_OK;
}

int32_t EventLog_AttachConnection(KTADM_EVENTLOGHandle__ **handle, uint16_t connection,
                                  int32_t kind) {
  int32_t rc = EventLog_OpenRemote(handle, connection, 0, nullptr);
  if (rc != KTADM_RC_OK || kind == KTADM_MODE_REMOTE) return rc;
  EventLog_Close(*handle);
  *handle = nullptr;
  return KTADM_RC_BAD_ARGUMENT;
}

int32_t EventLog_Close(KTADM_EVENTLOGHandle__ *h) {
  if (h == nullptr) return KTADM_RC_BAD_EVLOG_HANDLE;
  switch (h->mode) {
    case KTADM_MODE_REMOTE:
      break;
    default:
      return KTADM_RC_BAD_ARGUMENT;
  }
  freeText(h->filter);
  MMFLAT_Free(h, MM_AT(nullptr));
  return KTADM_RC_OK;
}

int32_t EventLog_GetConnection(KTADM_EVENTLOGHandle__ *h, uint16_t *connection) {
  if (!usable(h)) return KTADM_RC_BAD_EVLOG_HANDLE;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  if (connection != nullptr) *connection = h->connection;
  return KTADM_RC_OK;
}

int32_t EventLog_FreeEvents(KTADM_EVENTLOGHandle__ *, KTEV_Event *events, uint32_t count) {
  if (events == nullptr) return KTADM_RC_OK;
  for (uint32_t i = 0; i < count; i++) {
    freeText(events[i].source);
    KTRN_AttrList_Destroy(events[i].attributes);
  }
  MMFLAT_Free(events, MM_AT(nullptr));
  return KTADM_RC_OK;
}

/* ----- batches ----- */

int32_t Admin_AllocBatch(KTADM_ADMINHandle__ *, LIST_Handle **batch) { return allocBatch(batch); }
int32_t Management_AllocBatch(KTADM_ADMINHandle__ *, LIST_Handle **batch) {
  return allocBatch(batch);
}
int32_t Monitor_AllocBatch(KTADM_ADMINHandle__ *, LIST_Handle **batch) { return allocBatch(batch); }
int32_t EventLog_AllocBatch(KTADM_EVENTLOGHandle__ *, LIST_Handle **batch) {
  return allocBatch(batch);
}

int32_t AdminBatch_Add(LIST_Handle *batch, int32_t subVerb, int32_t entityType,
                       KTRN_AttrList *keys, KTRN_AttrList *values, InstanceColl *resultColl,
                       KTRN_AttrList **resultList) {
  int32_t number = 0;
  int32_t rc = nextNumber(batch, &number);
  if (rc != KTADM_RC_OK) return rc;
  AdminBatchEntry *e = newRecord<AdminBatchEntry>();
  if (e == nullptr) return KTADM_RC_NO_MEMORY;
  bool ok = true;
  *e = AdminBatchEntry{number, subVerb, entityType, copyList(keys, &ok), copyList(values, &ok),
                       resultColl, resultList, KTADM_RC_OK};
  return append(batch, e, ok);
}

int32_t ManagementBatch_Add(LIST_Handle *batch, int32_t subVerb, const AdminServiceId *service,
                            KTEV_Event *event, int32_t *status) {
  int32_t number = 0;
  int32_t rc = nextNumber(batch, &number);
  if (rc != KTADM_RC_OK) return rc;
  ManagementBatchEntry *e = newRecord<ManagementBatchEntry>();
  if (e == nullptr) return KTADM_RC_NO_MEMORY;
  bool ok = true;
  *e = ManagementBatchEntry{number,
                            subVerb,
                            copyText(service != nullptr ? service->name : nullptr, &ok),
                            copyText(service != nullptr ? service->qualifier : nullptr, &ok),
                            nullptr,
                            KTADM_RC_OK,
                            status};
  rc = append(batch, e, ok);
  if (rc == KTADM_RC_OK) e->event = event;
  return rc;
}

int32_t MonitorBatch_Add(LIST_Handle *batch, int32_t subVerb, char *path, TREE *tree) {
  int32_t number = 0;
  int32_t rc = nextNumber(batch, &number);
  if (rc != KTADM_RC_OK) return rc;
  MonitorBatchEntry *e = newRecord<MonitorBatchEntry>();
  if (e == nullptr) return KTADM_RC_NO_MEMORY;
  *e = MonitorBatchEntry{number, subVerb, nullptr, KTADM_RC_OK, tree};
  rc = append(batch, e, true);
  if (rc == KTADM_RC_OK) e->path = path;
  return rc;
}

int32_t EvLogBatch_Add(LIST_Handle *batch, int32_t subVerb, const char *filter, uint32_t *count,
                       KTEV_Event **events, int32_t *singleService, char **serviceId) {
  int32_t number = 0;
  int32_t rc = nextNumber(batch, &number);
  if (rc != KTADM_RC_OK) return rc;
  EvLogBatchEntry *e = newRecord<EvLogBatchEntry>();
  if (e == nullptr) return KTADM_RC_NO_MEMORY;
  bool ok = true;
  *e = EvLogBatchEntry{subVerb,     count,      copyText(filter, &ok), KTADM_RC_OK, events,
                       singleService, serviceId};
  return append(batch, e, ok);
}

int32_t Admin_ClearBatch(KTADM_ADMINHandle__ *, LIST_Handle *batch) {
  return clearBatch<AdminBatchEntry>(batch);
}
int32_t Management_ClearBatch(KTADM_ADMINHandle__ *, LIST_Handle *batch) {
  return clearBatch<ManagementBatchEntry>(batch);
}
int32_t Monitor_ClearBatch(KTADM_ADMINHandle__ *, LIST_Handle *batch) {
  return clearBatch<MonitorBatchEntry>(batch);
}
int32_t EventLog_ClearBatch(KTADM_EVENTLOGHandle__ *, LIST_Handle *batch) {
  return clearBatch<EvLogBatchEntry>(batch);
}
int32_t Admin_FreeBatch(KTADM_ADMINHandle__ *, LIST_Handle *batch) {
  return freeBatch<AdminBatchEntry>(batch);
}
int32_t Management_FreeBatch(KTADM_ADMINHandle__ *, LIST_Handle *batch) {
  return freeBatch<ManagementBatchEntry>(batch);
}
int32_t Monitor_FreeBatch(KTADM_ADMINHandle__ *, LIST_Handle *batch) {
  return freeBatch<MonitorBatchEntry>(batch);
}
int32_t EventLog_FreeBatch(KTADM_EVENTLOGHandle__ *, LIST_Handle *batch) {
  return freeBatch<EvLogBatchEntry>(batch);
}
int32_t AdminBatch_Destroy(LIST_Handle *batch) { return freeBatch<AdminBatchEntry>(batch); }
int32_t ManagementBatch_Destroy(LIST_Handle *batch) {
  return freeBatch<ManagementBatchEntry>(batch);
}
int32_t MonitorBatch_Destroy(LIST_Handle *batch) { return freeBatch<MonitorBatchEntry>(batch); }
int32_t EvLogBatch_Destroy(LIST_Handle *batch) { return freeBatch<EvLogBatchEntry>(batch); }

/* ----- running sub-verbs ----- */

int32_t KTADMCLT_AdminSubVerb_Do(KTADM_ADMINHandle__ *h, LIST_Handle *batch, int32_t subVerb,
                                 int32_t entityType, KTRN_AttrList *keys, KTRN_AttrList *values,
                                 InstanceColl *resultColl, KTRN_AttrList **resultList) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch != nullptr)
    return AdminBatch_Add(batch, subVerb, entityType, keys, values, resultColl, resultList);
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  LIST_Handle *one = nullptr;
  int32_t rc = allocBatch(&one);
  if (rc == KTADM_RC_OK)
    rc = AdminBatch_Add(one, subVerb, entityType, keys, values, resultColl, resultList);
  if (rc == KTADM_RC_OK) {
    void *item = nullptr;
    LIST_First(one, &item, nullptr);
    // The verb can succeed while the server refused the sub-verb: that
    // refusal is the entry's result.
    rc = verbSucceeded(TqAdmin(h->connection, 1, one, nullptr)) ? ((AdminBatchEntry *)item)->result
                                                                : KTADM_RC_REMOTE_ADMIN;
  }
  freeBatch<AdminBatchEntry>(one);
  return rc;
}

int32_t Admin_Send(KTADM_ADMINHandle__ *h, LIST_Handle *batch) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  int32_t size = 0;
  if (LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  if (size == 0) return KTADM_RC_OK;
  return verbSucceeded(TqAdmin(h->connection, size, batch, nullptr)) ? KTADM_RC_OK
                                                                     : KTADM_RC_REMOTE_ADMIN;
}

int32_t KTADMCLT_MapErrorStack(ERRLIB_ErrorStack *stack) {
  // Common-library ids and the result codes they give.
  static const struct {
    int32_t id, rc;
  } kCommon[] = {{2, KTADM_RC_BATCH_LIST},  {3, KTADM_RC_NO_MEMORY},  {4, KTADM_RC_BAD_ARGUMENT},
                 {20, KTADM_RC_NO_ENTITY},  {22, KTADM_RC_NO_ENTITY}, {25, KTADM_RC_NO_ENTITY},
                 {21, KTADM_RC_MISSING},    {23, KTADM_RC_DM_FAILED}, {26, KTADM_RC_DM_FAILED},
                 {31, KTADM_RC_DM_FAILED},  {24, KTADM_RC_DM_24},     {27, KTADM_RC_FILE_OPEN},
                 {28, KTADM_RC_NOT_DM_FILE}, {29, KTADM_RC_EXISTS},   {30, KTADM_RC_AMBIGUOUS},
                 {33, KTADM_RC_DM_CHANGED}, {40, KTADM_RC_QUEUE},     {41, KTADM_RC_QUEUE_TIMEOUT},
                 {42, KTADM_RC_QUEUE},      {43, KTADM_RC_QUEUE},     {44, KTADM_RC_QUEUE},
                 {45, KTADM_RC_QUEUE},      {46, KTADM_RC_QUEUE},     {47, KTADM_RC_QUEUE},
                 {48, KTADM_RC_QUEUE},      {49, KTADM_RC_QUEUE},     {50, KTADM_RC_QUEUE},
                 {85, KTADM_RC_EVLOG_UNUSABLE}};
  constexpr int32_t kMemoryShort = 1;
  int32_t rc = KTADM_RC_FAILED;
  ERRLIB_Error *e = nullptr;
  if (stack != nullptr && ERRLIB_ErrorStack_PeekLastError(stack, &e) == 0 && e != nullptr) {
    if (e->origin == MOD_COMMON) {
      for (const auto &row : kCommon)
        if (row.id == e->id) rc = row.rc;
    } else if (e->origin == MOD_SRVADM) {
      rc = e->id;
    } else if (e->origin == MOD_MMGR && e->id == kMemoryShort) {
      rc = KTADM_RC_NO_MEMORY;
    }
  }
  if (stack != nullptr) {
    CCU_DumpErrorStack(stack);
    ERRLIB_ErrorStack_Destroy(stack);
  }
  return rc;
}

int32_t KTADMCLT_Admin_CheckDMVersion(KTADM_ADMINHandle__ *h, int32_t clientType) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  int32_t version = 0;
  TSPProvide asked = {kTSP_PID_SERVERDMVERSION, (int32_t)sizeof version, TSP_PROVIDE_INTEGER,
                      &version};
  if (!verbSucceeded(TqProvide(h->connection, CNTXT2_KIND_CONNECTION, CL_PROVIDE_GET, 1, &asked, 0)) ||
      version <= 0) {
    // Older connect replies carry no version: ask with the version query.
    KTRN_AttrList *answer = nullptr;
    LIST_Handle *query = nullptr;
    if (KTRN_AttrList_Create(&answer) != 0) return KTADM_RC_NO_MEMORY;
    int32_t rc = allocBatch(&query);
    if (rc == KTADM_RC_OK)
      rc = AdminBatch_Add(query, KTADM_SV_VERSION_QUERY, KTADM_DM_VERSION, nullptr, nullptr,
                          nullptr, &answer);
    if (rc == KTADM_RC_OK) rc = Admin_Send(h, query);
    freeBatch<AdminBatchEntry>(query);
    KTRN_KeyVal *first = KTRN_AttrList_GetFirst(answer);
    if (rc == KTADM_RC_OK) {
      if (first == nullptr) rc = KTADM_RC_FAILED;
      else version = KTRN_KeyVal_GetInteger(first);
    }
    KTRN_AttrList_Destroy(answer);
    if (rc != KTADM_RC_OK) return rc;
  }
  if (version == KTADM_DM_VERSION) return KTADM_RC_OK;
  KTRN_AttrList *list = nullptr;
  if (KTRN_AttrList_Create(&list) != 0) return KTADM_RC_NO_MEMORY;
  int32_t rc = KTADM_RC_OK;
  if (version > KTADM_DM_VERSION) {
    // A newer server decides whether it takes this client.
    if (KTRN_AttrList_AddInteger(&list, KTADM_ATTR_DM_VERSION, KTADM_DM_VERSION) == nullptr)
      rc = KTADM_RC_NO_MEMORY;
    else if (KTADMCLT_AdminSubVerb_Do(h, nullptr, KTADM_SV_VERSION_CHECK, KTADM_ET_ATTRIBUTE,
                                      nullptr, list, nullptr, nullptr) != KTADM_RC_OK)
      rc = KTADM_RC_VERSION;
  } else {
    ERRLIB_ErrorStack *stack = nullptr;
    if (KTRN_AttrList_AddInteger(&list, KTADM_ATTR_DM_VERSION, version) == nullptr ||
        ERRLIB_ErrorStack_Create(&stack) != 0)
      rc = KTADM_RC_NO_MEMORY;
    else if (KTADM_Admin_CheckVersion(clientType, list, stack) != 0)
      rc = KTADMCLT_MapErrorStack(stack);
    else
      ERRLIB_ErrorStack_Destroy(stack);
  }
  KTRN_AttrList_Destroy(list);
  return rc;
}
