/*
 * Turns administration, service-management, monitoring and event-log calls into sub-verb entries
 * and carries them out where the handle points: a remote server, a local data model or log file,
 * or an in-memory cache. Many public operations just pack their arguments and hand them to a
 * shared Do function. Given a batch, that function appends an entry for a later Send; without one
 * it runs the request at once. Handles have to be opened first, because the usable() test refuses
 * others. Local failures are recorded on an error stack and mapped to KTADM_RC codes, while a
 * server's refusal comes back in the entry's result.
 */
#include "admin/ktadmclt.h"

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "admin/ktadmin.h"
#include "admin/ktevlog.h"
#include "client/ccutils.h"
#include "client/clprov.h"
#include "client/ctxtlib.h"
#include "client/torval.h"
#include "runtime/mmflat.h"
#include "runtime/modids.h"

namespace {

// Verb results the administration client counts as success.
bool verbSucceeded(int32_t result) {
  // Success with info counts too, so a warning from the server does not turn into a
  // KTADM_RC_REMOTE code. This judges the verb as a whole; what happened to a single sub-verb is
  // in its entry's result.
  return result == TQ_SUCCESS || result == TQ_SUCCESS_WITH_INFO;
}

// A handle that was allocated but not opened is refused just like a null one. Admin_AllocRemote
// returns such a handle, and its open flag stays 0 until Admin_OpenRemote2 sets it.
bool usable(const KTADM_AdminHandle *h) { return h != nullptr && h->open; }

bool usable(const KTADM_EventLogHandle *h) { return h != nullptr && h->open; }

// The code relies on the record starting cleared: fields that are not set yet read as null or 0,
// so the free and close functions can run on a half-built record without touching stray pointers.
template <typename T>
T *newRecord() {
  return (T *)MMFLAT_NewClear((int32_t)sizeof(T), MM_AT(nullptr));
}

void freeText(char *text) { MMFLAT_Free(text, MM_AT(nullptr)); }

// A copy of a text; *ok false when memory is short. Null stays null.
char *copyText(const char *text, bool *ok) {
  // Null returns before ok is touched, so a caller tells an absent text from a failed copy by ok
  // and not by the returned pointer. ok is only ever lowered here, which lets several copies share
  // one flag that is tested once at the end.
  if (text == nullptr) return nullptr;
  char *copy = MMFLAT_StrDup(text, MM_AT(nullptr));
  if (copy == nullptr) *ok = false;
  return copy;
}

// A copy of a list that is given and not empty; *ok false when memory is
// short.
KTRN_AttrList *copyList(const KTRN_AttrList *list, bool *ok) {
  // Null and empty lists both become null, so a batch entry holds either no list or one with
  // values. cacheListWhole depends on this when it takes a non-null values list for a filter.
  if (list == nullptr || KTRN_AttrList_GetNrEntries(list) == 0) return nullptr;
  KTRN_AttrList *copy = nullptr;
  if (KTRN_AttrList_Create(&copy) != 0 || KTRN_AttrList_Copy(&copy, list) != 0) {
    // A list that was created but only partly copied is dropped here, so the null result together
    // with ok false leaves the caller nothing to release.
    KTRN_AttrList_Destroy(copy);
    *ok = false;
    return nullptr;
  }
  return copy;
}

/* ----- entries of the four kinds ----- */

void freeEntry(AdminBatchEntry *e) {
  // The entry owns its two copied lists. resultColl and resultList belong to whoever queued the
  // entry and are left alone, so results stay readable after the batch is gone.
  KTRN_AttrList_Destroy(e->keys);
  KTRN_AttrList_Destroy(e->values);
  MMFLAT_Free(e, MM_AT(nullptr));
}

void freeEntry(ManagementBatchEntry *e) {
  // The event is null until ManagementBatch_Add has seen the entry accepted. An entry freed after
  // a refused add therefore leaves the event to the caller, who still has to free it.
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
  // The path belongs to the entry once MonitorBatch_Add has succeeded. The tree pointer is the
  // caller's and is not released.
  freeText(e->path);
  MMFLAT_Free(e, MM_AT(nullptr));
}

void freeEntry(EvLogBatchEntry *e) {
  // Only the filter copy is owned here. The count, events, singleService and serviceId pointers
  // lead to the caller's variables, which outlive the entry.
  freeText(e->filter);
  MMFLAT_Free(e, MM_AT(nullptr));
}

// Lets addEntry number entries of different kinds with one call. For an event-log entry the plain
// overload below is the better match, so that kind compiles without having a number field.
template <typename Entry>
void setNumber(Entry *e, int32_t number) {
  e->number = number;
}
void setNumber(EvLogBatchEntry *, int32_t) {}  // event-log entries carry no number

// Makes an entry, lets fill set its fields (ok false when a copy failed)
// and appends it with the next number; a refused entry is freed with what
// it owns. Add results: 3 size unreadable, 2 full, 5 no memory, 6 refused.
template <typename Entry, typename Fill>
int32_t addEntry(LIST_Handle *batch, Entry **added, Fill fill) {
  // The checks run before anything is allocated, so the first two refusals leave the batch
  // untouched. After that fill works on a cleared record, which means freeEntry can cope with an
  // entry whose copies were made only in part.
  int32_t size = 0;
  if (batch == nullptr || LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  if (size >= KTADM_BATCH_MAX_ENTRIES) return KTADM_RC_BAD_ARGUMENT;
  Entry *e = newRecord<Entry>();
  if (e == nullptr) return KTADM_RC_NO_MEMORY;
  // Numbers start at 1 and follow the current size: in a batch of 2 entries the new one gets 3.
  // When dropLast takes that entry out again, the next add gets 3 as well, so the numbering keeps
  // no gap.
  setNumber(e, size + 1);
  bool ok = true;
  fill(e, &ok);
  if (!ok) {
    freeEntry(e);
    return KTADM_RC_NO_MEMORY;
  }
  // Moves the list's current position to the tail so that the add behind it appends. Without this
  // the entry would land behind whatever entry was visited last, and its number would no longer
  // match its place.
  LIST_Last(batch, nullptr, nullptr);
  if (LIST_AddAfter(batch, e, nullptr) != 0) {
    freeEntry(e);
    return KTADM_RC_REFUSED;
  }
  // The caller gets the entry only once the list holds it. ManagementBatch_Add and
  // MonitorBatch_Add use this pointer to hand over ownership of the event or path after success.
  if (added != nullptr) *added = e;
  return KTADM_RC_OK;
}

// Entry has to be the kind the batch was filled with. The list stores untyped pointers, so the
// template argument alone decides which freeEntry runs and which fields it treats as owned.
template <typename Entry>
int32_t clearBatch(LIST_Handle *batch) {
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  void *item = nullptr;
  // Takes the first entry again and again until none is left. The node is removed before its entry
  // is freed, so the list does not point at freed memory; if the removal fails the entry is kept
  // and the loop ends.
  while (LIST_First(batch, &item, nullptr) == 0) {
    if (LIST_Delete(batch, nullptr) != 0) return KTADM_RC_BATCH_LIST;
    freeEntry((Entry *)item);
  }
  return KTADM_RC_OK;
}

// Empties the batch, then releases the list itself. The result of the clearing is not passed on:
// with a non-null batch the answer is KTADM_RC_OK, and the pointer must not be used afterwards.
template <typename Entry>
int32_t freeBatch(LIST_Handle *batch) {
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  clearBatch<Entry>(batch);
  LIST_Free(batch, nullptr);
  return KTADM_RC_OK;
}

// The output is set to null before the allocation is tried, so callers that test their pointer
// after a failure do not see an old value. A failed allocation is reported as short memory.
int32_t allocBatch(LIST_Handle **batch) {
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *batch = nullptr;
  return LIST_Alloc(batch, nullptr) == 0 ? KTADM_RC_OK : KTADM_RC_NO_MEMORY;
}

// Removes and frees the last entry of a batch (an operation of two entries
// whose second add failed).
void dropLast(LIST_Handle *batch) {
  // The entry is freed only after the list has let go of it. The cast makes this fit for
  // administration batches alone, which is what deletePair passes.
  void *item = nullptr;
  if (LIST_Last(batch, &item, nullptr) == 0 && LIST_Delete(batch, nullptr) == 0)
    freeEntry((AdminBatchEntry *)item);
}

// A new list built by fill, handed to run and freed after; 5 when it
// cannot be made.
template <typename Fill, typename Run>
int32_t withList(Fill fill, Run run) {
  // fill gets the address of the list pointer because the add functions take it that way. When
  // fill returns false the result is KTADM_RC_NO_MEMORY whatever the cause, so a null value passed
  // to Admin_Instance_AddKeyValue is reported with that code too.
  KTRN_AttrList *list = nullptr;
  if (KTRN_AttrList_Create(&list) != 0) return KTADM_RC_NO_MEMORY;
  int32_t rc = fill(&list) ? run(list) : KTADM_RC_NO_MEMORY;
  // The list can go as soon as run returns: a request put into a batch holds its own copy, and a
  // request run at once has finished with it.
  KTRN_AttrList_Destroy(list);
  return rc;
}

// The profile or service and what depends on it: both entries or neither.
int32_t deletePair(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t type, int32_t dependentType,
                   KTRN_AttrList *match) {
  // There are three ways through: a local handle without a batch deletes directly, a batch takes
  // two entries, and a remote or cache handle without a batch is refused with
  // KTADM_RC_NOT_SUPPORTED, because the two steps cannot travel as one request.
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch == nullptr && h->mode == KTADM_MODE_LOCAL) {
    // The entity first; what depends on it goes after a success, its
    // failures ignored.
    ERRLIB_ErrorStack *stack = nullptr;
    if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
    // On failure KTADMCLT_MapErrorStack reads the stack, dumps it and destroys it, so this return
    // must not destroy it again. The dependents are still untouched at this point.
    if (KTADM_Admin_Entity_Delete(h->dataModel, type, match, stack) != 0)
      return KTADMCLT_MapErrorStack(stack);
    KTADM_Admin_Entity_DeleteAll(h->dataModel, dependentType, match, stack);
    ERRLIB_ErrorStack_Destroy(stack);
    return KTADM_RC_OK;
  }
  if (batch == nullptr)
    return h->mode == KTADM_MODE_REMOTE || h->mode == KTADM_MODE_CACHE ? KTADM_RC_NOT_SUPPORTED
                                                                       : KTADM_RC_BAD_ARGUMENT;
  int32_t rc =
      AdminBatch_Add(batch, KTADM_SV_INSTANCE_DELETE, type, match, nullptr, nullptr, nullptr);
  if (rc != KTADM_RC_OK) return rc;
  // The match list moves from the keys position to the values position here, because the
  // delete-all sub-verb reads its filter from values while the single delete reads keys.
  rc = AdminBatch_Add(batch, KTADM_SV_DELETE_ALL, dependentType, nullptr, match, nullptr, nullptr);
  // If the second entry is refused the first is taken out again. Otherwise a later send would
  // delete the entity and leave what depends on it behind.
  if (rc != KTADM_RC_OK) dropLast(batch);
  return rc;
}

// ----- local and cache handles -----

KTADM_AdminHandle *newHandle(int32_t mode) {
  // These handles are open from the start, unlike remote ones, so usable() accepts them even while
  // the caller is still attaching the model or cache.
  KTADM_AdminHandle *h = newRecord<KTADM_AdminHandle>();
  if (h != nullptr) {
    h->mode = mode;
    h->open = 1;
  }
  return h;
}

// Null means that no collection was set up for this type. The cache verbs judge that differently:
// a listing treats it as empty and succeeds, a delete reports KTADM_RC_NO_ENTITY, and the value
// verbs and delete-all report KTADM_RC_FAILED.
InstanceColl *cachedColl(KTADM_AdminHandle *h, int32_t type) {
  MList_Node *n = h->cache != nullptr ? MapInt32_Get(h->cache, type) : nullptr;
  return n != nullptr ? (InstanceColl *)n->value : nullptr;
}

// The map holds plain pointers, so the collections are destroyed in a first walk and the map after
// it. Turning the order round would lose the only references to them.
void destroyCache(Map *cache) {
  if (cache == nullptr) return;
  for (MList_Node *n = Map_First(cache); n != nullptr; n = Map_Next(cache, n))
    InstanceColl_Destroy((InstanceColl *)n->value);
  Map_Destroy(cache);
}

// The first instance from a position on that contains the match list.
Instance *firstContaining(InstanceColl *coll, KTRN_AttrList *match, int32_t *position) {
  // The search starts at the beginning on each call; position is purely an output. It is written
  // on a match with the iterator's position, which cacheDelete hands on to InstanceColl_Delete,
  // and stays unchanged when nothing matches.
  int32_t at = 0;
  for (Instance *i = InstanceColl_GetFirst(coll, &at); i != nullptr;
       i = InstanceColl_GetNext(coll, &at)) {
    if (Instance_Contains(i, match)) {
      if (position != nullptr) *position = at;
      return i;
    }
  }
  return nullptr;
}

// A copy of a list (an empty one for null); null when memory is short.
KTRN_AttrList *wholeCopy(const KTRN_AttrList *list) {
  // Differs from copyList in that an empty or null source gives an empty list. Null can therefore
  // mean just one thing here, a failed copy, and needs no separate flag.
  KTRN_AttrList *copy = nullptr;
  if (KTRN_AttrList_Create(&copy) != 0) return nullptr;
  if (list != nullptr && KTRN_AttrList_Copy(&copy, list) != 0) {
    KTRN_AttrList_Destroy(copy);
    return nullptr;
  }
  return copy;
}

// Adds a copy of the list as an instance of the collection: 5 or 6.
int32_t addCopy(InstanceColl *coll, int32_t type, const KTRN_AttrList *list) {
  KTRN_AttrList *copy = wholeCopy(list);
  if (copy == nullptr) return KTADM_RC_NO_MEMORY;
  // On success the copy is left to the collection. Only a refused copy is destroyed here, so the
  // caller's own list is unaffected either way.
  if (InstanceColl_Add(coll, type, copy) != 0) {
    KTRN_AttrList_Destroy(copy);
    return KTADM_RC_REFUSED;
  }
  return KTADM_RC_OK;
}

// Lists whole instances without a filter; a values list is refused. The cached instances are
// copied into the result collection, so the caller can change or free the results without harming
// the cache. Copies made before a failure stay in that collection.
int32_t cacheListWhole(KTADM_AdminHandle *h, AdminBatchEntry *e) {
  if (e->values != nullptr) return KTADM_RC_NOT_SUPPORTED;
  InstanceColl *coll = cachedColl(h, e->entityType);
  if (coll == nullptr) return KTADM_RC_OK;
  int32_t at = 0;
  for (Instance *i = InstanceColl_GetFirst(coll, &at); i != nullptr;
       i = InstanceColl_GetNext(coll, &at)) {
    int32_t rc = addCopy(e->resultColl, e->entityType, Instance_GetAttributeList(i));
    if (rc != KTADM_RC_OK) return rc;
  }
  return KTADM_RC_OK;
}

// Removes the first match alone, even if further instances contain the same keys. cacheDeleteAll
// is the verb that removes every match.
int32_t cacheDelete(KTADM_AdminHandle *h, AdminBatchEntry *e) {
  InstanceColl *coll = cachedColl(h, e->entityType);
  int32_t at = 0;
  if (coll == nullptr || firstContaining(coll, e->keys, &at) == nullptr) return KTADM_RC_NO_ENTITY;
  return InstanceColl_Delete(coll, at) == 0 ? KTADM_RC_OK : KTADM_RC_REFUSED;
}

// Sub-verbs 5, 6 and 7 on the first instance that contains the keys.
int32_t cacheValues(KTADM_AdminHandle *h, AdminBatchEntry *e) {
  InstanceColl *coll = cachedColl(h, e->entityType);
  if (coll == nullptr) return KTADM_RC_FAILED;
  Instance *in = firstContaining(coll, e->keys, nullptr);
  if (in == nullptr) return KTADM_RC_NO_ENTITY;
  KTRN_AttrList *l = e->values;
  // Values are applied one after the other straight to the cached instance, with no undo. If the
  // third of five is refused, the first two remain in force.
  for (KTRN_KeyVal *v = l != nullptr ? KTRN_AttrList_GetFirst(l) : nullptr; v != nullptr;
       v = KTRN_AttrList_GetNext(l, v)) {
    if (e->subVerb == KTADM_SV_ADD_VALUES) {
      if (Instance_AddKeyVal(in, v) != 0) return KTADM_RC_REFUSED;
    } else if (e->subVerb == KTADM_SV_DELETE_VALUES) {
      if (Instance_DeleteKeyVal(in, KTRN_KeyVal_GetKey(v), KTRN_KeyVal_GetInteger(v)) != 0)
        return KTADM_RC_REFUSED;
    } else {
      // For a replace the list is read in pairs: a selector, whose key is the attribute id and
      // whose integer is the index, then the new value. With items A, a, B, b the first round uses
      // A and a, and the second B and b. An odd item at the end gives KTADM_RC_BAD_ARGUMENT.
      KTRN_KeyVal *value = KTRN_AttrList_GetNext(l, v);
      if (value == nullptr) return KTADM_RC_BAD_ARGUMENT;
      KTRN_KeyVal *old = Instance_GetKeyVal(in, KTRN_KeyVal_GetKey(v), KTRN_KeyVal_GetInteger(v));
      if (old == nullptr) return KTADM_RC_MISSING;
      if (Instance_ReplaceKeyVal(in, old, value) != 0) return KTADM_RC_FAILED;
      // Steps onto the second half of the pair so that the loop's own advance lands on the next
      // selector. Without it the new value would be read as a selector.
      v = value;
    }
  }
  return KTADM_RC_OK;
}

// Reads its filter from values, not keys, as the local delete-all does. Finding no match still
// counts as success, whereas a missing collection is a failure.
int32_t cacheDeleteAll(KTADM_AdminHandle *h, AdminBatchEntry *e) {
  InstanceColl *coll = cachedColl(h, e->entityType);
  if (coll == nullptr) return KTADM_RC_FAILED;
  int32_t at = 0;
  for (Instance *i = InstanceColl_GetFirst(coll, &at); i != nullptr;
       i = InstanceColl_GetNext(coll, &at)) {
    if (!Instance_Contains(i, e->values)) continue;
    // The walk resumes after the freed slot.
    if (InstanceColl_Delete(coll, at) != 0) return KTADM_RC_REFUSED;
  }
  return KTADM_RC_OK;
}

// A service from a cached template, and its data source when the service
// depends on the agent.
int32_t cacheCreateService(KTADM_AdminHandle *h, AdminBatchEntry *e) {
  // Works on four cached collections: template and type definitions are read, services and data
  // sources are added to. The conversion functions take the template, the type definition and the
  // extra attributes and fill a new list, of which addCopy puts a copy into the cache.
  int32_t rc = KTADM_RC_OK;
  KTRN_AttrList *service = nullptr;
  InstanceColl *templates = cachedColl(h, KTADM_ET_TEMPLATE);
  Instance *templ = templates != nullptr ? firstContaining(templates, e->keys, nullptr) : nullptr;
  KTRN_AttrList *typeKey = nullptr;
  Instance *serviceType = nullptr;
  InstanceColl *types = cachedColl(h, KTADM_ET_TYPE);
  // typeKey is the match list that picks a definition out of the type collection: first the one
  // for services, later, after a clear, the one for data sources.
  if (KTRN_AttrList_Create(&typeKey) != 0 ||
      KTRN_AttrList_AddInteger(&typeKey, KTRNDM_ATTR_TYPE_ID, KTADM_ET_SERVICE) == nullptr) {
    KTRN_AttrList_Destroy(typeKey);
    return KTADM_RC_NO_MEMORY;
  }
  if (templates == nullptr) {
    rc = KTADM_RC_FAILED;
  } else if (templ == nullptr) {
    rc = KTADM_RC_NO_ENTITY;
  } else if (types == nullptr ||
             (serviceType = firstContaining(types, typeKey, nullptr)) == nullptr) {
    rc = KTADM_RC_NO_ENTITY;
  } else if (KTRN_AttrList_Create(&service) != 0 ||
             KTADM_Template2Service(Instance_GetAttributeList(templ),
                                    Instance_GetAttributeList(serviceType), e->values, &service,
                                    nullptr) != 0) {
    rc = KTADM_RC_FAILED;
  } else {
    InstanceColl *services = cachedColl(h, KTADM_ET_SERVICE);
    rc = services == nullptr ? KTADM_RC_FAILED : addCopy(services, KTADM_ET_SERVICE, service);
  }
  // The new service's attribute 22 decides, whatever came before.
  KTRN_KeyVal *agent =
      service != nullptr ? KTRN_AttrList_Find(service, KTADM_ATTR_AGENT_LINK) : nullptr;
  // This test also runs after a failure above. If no template matched, for example, service is
  // still null, so the KTADM_RC_NO_ENTITY set before becomes KTADM_RC_MISSING.
  if (agent == nullptr) {
    rc = KTADM_RC_MISSING;
  } else if (KTRN_KeyVal_GetInteger(agent) != 0 && rc == KTADM_RC_OK) {
    KTRN_AttrList *source = nullptr;
    Instance *sourceType = nullptr;
    KTRN_AttrList_Clear(typeKey);
    if (KTRN_AttrList_AddInteger(&typeKey, KTRNDM_ATTR_TYPE_ID, KTADM_ET_DATASOURCE) == nullptr) {
      rc = KTADM_RC_NO_MEMORY;
    } else if ((sourceType = firstContaining(types, typeKey, nullptr)) == nullptr) {
      rc = KTADM_RC_NO_ENTITY;
    } else if (KTRN_AttrList_Create(&source) != 0 ||
               KTADM_Template2Datasource(Instance_GetAttributeList(templ),
                                         Instance_GetAttributeList(sourceType), service, &source,
                                         nullptr) != 0) {
      rc = KTADM_RC_FAILED;
    } else {
      InstanceColl *sources = cachedColl(h, KTADM_ET_DATASOURCE);
      // The service added earlier stays in the cache when this step fails, so an error here can
      // leave a service without its data source.
      rc = sources == nullptr ? KTADM_RC_FAILED : addCopy(sources, KTADM_ET_DATASOURCE, source);
    }
    KTRN_AttrList_Destroy(source);
  }
  KTRN_AttrList_Destroy(service);
  KTRN_AttrList_Destroy(typeKey);
  return rc;
}

// The decision on a known data-model version.
int32_t checkVersion(KTADM_AdminHandle *h, int32_t clientType, int32_t version);

// A sub-verb run now on a local or cache handle: an entry made of the
// arguments, its lists not copied.
int32_t runNow(KTADM_AdminHandle *h, int32_t subVerb, int32_t entityType, KTRN_AttrList *keys,
               KTRN_AttrList *values, InstanceColl *resultColl, KTRN_AttrList **resultList) {
  // The entry lives on the stack and borrows the caller's lists, so it must not go through
  // freeEntry. An empty list arrives as an empty list here, while the copy in a batch entry would
  // have turned it into null.
  AdminBatchEntry entry = {1, subVerb, entityType, keys, values, resultColl, resultList, 0};
  if (h->mode == KTADM_MODE_CACHE) return KTADMCLT_AdminSubVerb_DoCache(h, &entry);
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
  // KTADMCLT_MapErrorStack destroys the stack on the failing path, and the line below does so on
  // the good one, so each path releases it once.
  if (KTADMCLT_AdminSubVerb_DoLocal(h, &entry, stack) != 0) return KTADMCLT_MapErrorStack(stack);
  ERRLIB_ErrorStack_Destroy(stack);
  return KTADM_RC_OK;
}

// Sends a batch on a local or cache handle.
int32_t sendHere(KTADM_AdminHandle *h, LIST_Handle *batch) {
  ERRLIB_ErrorStack *stack = nullptr;
  // Only local entries record errors on a stack. For a cache handle it stays null, and the cache
  // verbs return their result code directly.
  if (h->mode == KTADM_MODE_LOCAL && ERRLIB_ErrorStack_Create(&stack) != 0)
    return KTADM_RC_NO_MEMORY;
  int32_t rc = KTADM_RC_OK;
  void *item = nullptr;
  // Entries run in the order they were added, and the first failure ends the run. Entries after it
  // keep the result they had, and the work of those before it is not undone.
  for (int32_t found = LIST_First(batch, &item, nullptr) == 0; found;
       found = LIST_Next(batch, &item, nullptr) == 0) {
    AdminBatchEntry *e = (AdminBatchEntry *)item;
    if (h->mode == KTADM_MODE_CACHE) {
      e->result = rc = KTADMCLT_AdminSubVerb_DoCache(h, e);
    } else if (KTADMCLT_AdminSubVerb_DoLocal(h, e, stack) != 0) {
      e->result = rc = KTADMCLT_MapErrorStack(stack);
      // The stack was destroyed by the mapping. Clearing the pointer keeps the check after the
      // loop from destroying it a second time.
      stack = nullptr;
    } else {
      e->result = KTADM_RC_OK;
    }
    if (rc != KTADM_RC_OK) break;
  }
  if (stack != nullptr) ERRLIB_ErrorStack_Destroy(stack);
  return rc;
}

// The fallback covers a missing attribute only; the type of a value that is found is not tested.
int32_t firstInteger(KTRN_AttrList *list, int32_t id, int32_t fallback) {
  KTRN_KeyVal *v = KTRN_AttrList_Find(list, id);
  return v != nullptr ? KTRN_KeyVal_GetInteger(v) : fallback;
}

// A copy of the first text value of the id, null when there is none; *ok
// false when memory is short.
char *firstText(KTRN_AttrList *list, int32_t id, bool *ok) {
  KTRN_KeyVal *v = KTRN_AttrList_Find(list, id);
  // A value that is not a text is treated like a missing one: null comes back and ok keeps its
  // state, so this is no error for makeParams.
  if (v == nullptr || KTRN_KeyVal_GetType(v) != KTRN_TYPE_STRING) return nullptr;
  return copyText(KTRN_KeyVal_GetString(v), ok);
}

int32_t cardinalityOf(KTRN_AttrList *list) {
  KTRN_KeyVal *v = KTRN_AttrList_Find(list, KTADM_META_CARDINALITY);
  // A missing or non-text value becomes an empty text, which matches neither comparison below. So
  // "1" gives one, "?" gives optional, and anything else, including no value at all, gives many.
  const char *t =
      v != nullptr && KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING ? KTRN_KeyVal_GetString(v) : "";
  if (strcmp(t, "1") == 0) return KTADM_CARD_ONE;
  if (strcmp(t, "?") == 0) return KTADM_CARD_OPTIONAL;
  return KTADM_CARD_MANY;
}

// Frees the record with the lists and texts it owns. The AttributeParams getters hand out these
// same pointers, so what they returned is dead after this.
void freeParams(AttributeParams *p) {
  if (p == nullptr) return;
  KTRN_AttrList_Destroy(p->validationParams);
  KTRN_AttrList_Destroy(p->serviceTypeScope);
  freeText(p->name);
  freeText(p->displayGroup);
  MMFLAT_Free(p, MM_AT(nullptr));
}

// Gives freeParams the shape Map_DestroyCB calls for; the first two arguments are not needed.
void freeParamsCB(void *, int32_t, void *value) { freeParams((AttributeParams *)value); }

// The record of one definition, or the code that refuses it.
int32_t makeParams(Instance *in, AttributeParams **out) {
  KTRN_AttrList *a = Instance_GetAttributeList(in);
  // The id and the value type are required, since the id becomes the map key. Size and validation
  // type fall back to 0 and the texts to null when the definition has none.
  if (a == nullptr || KTRN_AttrList_GetNrEntries(a) == 0 ||
      KTRN_AttrList_Find(a, KTADM_META_ID) == nullptr ||
      KTRN_AttrList_Find(a, KTADM_META_VALUE_TYPE) == nullptr)
    return KTADM_RC_MISSING;
  AttributeParams *p = newRecord<AttributeParams>();
  if (p == nullptr) return KTADM_RC_NO_MEMORY;
  // ok gathers the outcome of the list creations and text copies and is tested once after the
  // loop. Nothing in between sets it back to true, so an early failure is not hidden by a later
  // success.
  bool ok = KTRN_AttrList_Create(&p->validationParams) == 0 &&
            KTRN_AttrList_Create(&p->serviceTypeScope) == 0;
  p->id = firstInteger(a, KTADM_META_ID, 0);
  p->valueType = firstInteger(a, KTADM_META_VALUE_TYPE, 0);
  p->size = firstInteger(a, KTADM_META_SIZE, 0);
  p->validationType = firstInteger(a, KTADM_META_VALIDATION, 0);
  p->cardinality = cardinalityOf(a);
  p->name = firstText(a, KTADM_META_NAME, &ok);
  p->displayGroup = firstText(a, KTADM_META_DISPLAY_GROUP, &ok);
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(a); ok && v != nullptr;
       v = KTRN_AttrList_GetNext(a, v)) {
    int32_t key = KTRN_KeyVal_GetKey(v);
    // Two different attribute ids feed the same validation list, in the order they occur, while
    // the service scope goes to a list of its own. Other attributes have no destination and are
    // skipped.
    KTRN_AttrList **dest = key == KTADM_META_VALIDATION_PARAM || key == KTADM_META_VALIDATION_PARAM2
                               ? &p->validationParams
                           : key == KTADM_META_SERVICE_SCOPE ? &p->serviceTypeScope
                                                             : nullptr;
    if (dest != nullptr && KTRN_AttrList_AddKeyVal(dest, v) == nullptr) ok = false;
  }
  if (!ok) {
    freeParams(p);
    return KTADM_RC_NO_MEMORY;
  }
  *out = p;
  return KTADM_RC_OK;
}

AttributeParams *paramsOf(MList_Node *node) {
  return node != nullptr ? (AttributeParams *)node->value : nullptr;
}

// Gives a walk's record; 32 at the end.
int32_t giveParams(MList_Node *node, int32_t *id, AttributeParams **params) {
  // At the end of a walk params is set to null but id keeps its last value. A loop should
  // therefore go by the result code and not by a change of id.
  AttributeParams *p = paramsOf(node);
  if (params != nullptr) *params = p;
  if (p == nullptr) return KTADM_RC_MISSING;
  if (id != nullptr) *id = p->id;
  return KTADM_RC_OK;
}

}  // namespace

/* ----- administration handles ----- */

int32_t Admin_AllocRemote(KTADM_AdminHandle **handle) {
  // The handle comes back unopened, so operations answer KTADM_RC_BAD_HANDLE until
  // Admin_OpenRemote2 has been called on it.
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = newRecord<KTADM_AdminHandle>();
  if (*handle == nullptr) return KTADM_RC_NO_MEMORY;
  (*handle)->mode = KTADM_MODE_REMOTE;
  return KTADM_RC_OK;
}

int32_t Admin_OpenRemote2(KTADM_AdminHandle *h, int16_t connection, int32_t clientType) {
  if (h == nullptr) return KTADM_RC_BAD_HANDLE;
  // The open flag has to be set before the version check, because that check refuses unusable
  // handles and sends its own requests over this connection.
  h->open = 1;
  h->borrowed = 1;
  h->connection = connection;
  // A failed check does not release the handle here. It stays with the caller, and
  // Admin_OpenRemote closes it in that case.
  return KTADMCLT_Admin_CheckDMVersion(h, clientType);
}

// Allocates and opens in one step. When the version check fails the handle is closed and null is
// stored, so the caller has nothing left to close.
int32_t Admin_OpenRemote(KTADM_AdminHandle **handle, int16_t connection, int32_t clientType) {
  KTADM_AdminHandle *h = nullptr;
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

int32_t Admin_OpenOffline_e(KTADM_AdminHandle **handle, const char *path,
                            ERRLIB_ErrorStack *stack) {
  // Every failure after this point leaves null in the output. The handle is published only when
  // the model has been read and its version accepted.
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = nullptr;
  if (path == nullptr || stack == nullptr) return KTADM_RC_BAD_ARGUMENT;
  KTADM_AdminHandle *h = newHandle(KTADM_MODE_LOCAL);
  if (h == nullptr) return KTADM_RC_NO_MEMORY;
  bool ok = true;
  // The path is kept beyond the open because saving, registering a service and starting one all
  // pass it on later. It is copied so that the caller's text need not live as long as the handle.
  h->path = copyText(path, &ok);
  if (!ok) {
    Admin_Close(h);
    return KTADM_RC_NO_MEMORY;
  }
  if (KTRNDM_INI_Open(&h->dataModel, path, stack) != 0) {
    // The error stack belongs to the caller, so the code is only read from it.
    // KTADMCLT_MapErrorStack would destroy the stack under the caller's hands.
    int32_t rc = KTADMCLT_MapNewestRecord(stack);
    Admin_Close(h);  // a partly read model goes with it
    return rc;
  }
  int32_t rc = KTADMCLT_Admin_CheckDMVersion(h, KTADM_CLIENT_ADMIN_TOOL);
  if (rc != KTADM_RC_OK) {
    Admin_Close(h);
    return rc;
  }
  *handle = h;
  return KTADM_RC_OK;
}

// Supplies a private error stack for callers that do not want the details; these are dumped and
// lost, and only the result code comes back.
int32_t Admin_OpenOffline(KTADM_AdminHandle **handle, const char *path) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = nullptr;
  if (path == nullptr) return KTADM_RC_BAD_ARGUMENT;
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
  int32_t rc = Admin_OpenOffline_e(handle, path, stack);
  // The stack is mapped only if it holds a record. A refused version, for instance, can leave it
  // empty, and mapping an empty stack would replace the precise code with KTADM_RC_FAILED.
  if (rc != KTADM_RC_OK && stack->count > 0) return KTADMCLT_MapErrorStack(stack);
  ERRLIB_ErrorStack_Destroy(stack);
  return rc;
}

// Wraps a model that the caller already has. The borrowed flag keeps Admin_Close from destroying
// it, so the model must outlive the handle. No version check is made, and the path stays null.
int32_t Admin_AttachDataModel(KTADM_AdminHandle **handle, KTRNDM *dataModel) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = newHandle(KTADM_MODE_LOCAL);
  if (*handle == nullptr) return KTADM_RC_NO_MEMORY;
  (*handle)->dataModel = dataModel;
  (*handle)->borrowed = 1;
  return KTADM_RC_OK;
}

// The cache starts without collections. Admin_Cache_InitInstanceColl has to be called for an
// entity type before instances of that type can be added.
int32_t Admin_OpenCache(KTADM_AdminHandle **handle) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = nullptr;
  KTADM_AdminHandle *h = newHandle(KTADM_MODE_CACHE);
  if (h == nullptr) return KTADM_RC_NO_MEMORY;
  h->cache = MapInt32_Create(KTADM_CACHE_BUCKETS);
  if (h->cache == nullptr) {
    MMFLAT_Free(h, MM_AT(nullptr));
    return KTADM_RC_NO_MEMORY;
  }
  *handle = h;
  return KTADM_RC_OK;
}

// Releases what the mode owns, then the handle itself. Null gives an error code and no crash, and
// a handle with an unknown mode is refused before anything is freed.
int32_t Admin_Close(KTADM_AdminHandle *h) {
  if (h == nullptr) return KTADM_RC_BAD_HANDLE;
  switch (h->mode) {
    case KTADM_MODE_REMOTE: break;  // the client connection is the caller's
    case KTADM_MODE_LOCAL:
      // Only a model that Admin_OpenOffline_e read itself is destroyed. One passed to
      // Admin_AttachDataModel still belongs to the caller.
      if (!h->borrowed) KTRNDM_Destroy(h->dataModel, nullptr);
      break;
    case KTADM_MODE_CACHE: destroyCache(h->cache); break;
    default: return KTADM_RC_BAD_ARGUMENT;
  }
  freeText(h->path);
  MMFLAT_Free(h, MM_AT(nullptr));
  return KTADM_RC_OK;
}

int32_t Admin_GetType(KTADM_AdminHandle *h, int32_t *mode) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (mode != nullptr) *mode = h->mode;
  return KTADM_RC_OK;
}

// Hands out the handle's own model and no copy of it. For a model read by Admin_OpenOffline the
// pointer is valid until the handle is closed.
int32_t Admin_GetDataModel(KTADM_AdminHandle *h, KTRNDM **dataModel) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_LOCAL) return KTADM_RC_BAD_ARGUMENT;
  if (dataModel != nullptr) *dataModel = h->dataModel;
  return KTADM_RC_OK;
}

// Sets up or resets the collection of one entity type. A collection passed in belongs to the cache
// after success and is destroyed with it. Passing null empties the existing collection or creates
// a new one.
int32_t Admin_Cache_InitInstanceColl(KTADM_AdminHandle *h, int32_t entityType, InstanceColl *coll) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_CACHE) return KTADM_RC_BAD_ARGUMENT;
  MList_Node *n = MapInt32_Get(h->cache, entityType);
  if (n != nullptr) {
    if (coll == nullptr) {
      // Clearing keeps the same collection object, so a pointer obtained earlier from
      // Admin_Cache_GetInstanceColl still refers to it.
      InstanceColl_Clear((InstanceColl *)n->value);
    } else if (coll != (InstanceColl *)n->value) {
      // The old collection is destroyed before the new one takes its place, and pointers to it
      // become invalid. The comparison above keeps a caller who passes the same collection again
      // from having it destroyed.
      InstanceColl_Destroy((InstanceColl *)n->value);
      n->value = coll;
    }
    return KTADM_RC_OK;
  }
  InstanceColl *fresh = coll;
  if (fresh == nullptr && InstanceColl_Create(&fresh) != 0) return KTADM_RC_NO_MEMORY;
  if (MapInt32_Insert(h->cache, entityType, fresh) == nullptr) {
    // A collection created here is destroyed on failure, but one the caller passed in is not: it
    // has not been taken over and is still the caller's to free.
    if (coll == nullptr) InstanceColl_Destroy(fresh);
    return KTADM_RC_NO_MEMORY;
  }
  return KTADM_RC_OK;
}

// Returns the cache's own collection, so changes made through it change the cache, and the caller
// must not destroy it. The output is set to null before the checks, so it holds no old pointer
// after a failure.
int32_t Admin_Cache_GetInstanceColl(KTADM_AdminHandle *h, int32_t entityType, InstanceColl **coll) {
  if (coll != nullptr) *coll = nullptr;
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_CACHE) return KTADM_RC_BAD_ARGUMENT;
  InstanceColl *c = cachedColl(h, entityType);
  if (c == nullptr) return KTADM_RC_FAILED;
  if (coll != nullptr) *coll = c;
  return KTADM_RC_OK;
}

int32_t Admin_GetConnection(KTADM_AdminHandle *h, int16_t *connection) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  if (connection != nullptr) *connection = h->connection;
  return KTADM_RC_OK;
}

/* ----- event-log handles ----- */

int32_t EventLog_OpenLocal(KTADM_EventLogHandle **handle, const char *path) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = nullptr;
  if (path == nullptr) return KTADM_RC_BAD_ARGUMENT;
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
  KTADM_EventLogHandle *h = newRecord<KTADM_EventLogHandle>();
  if (h == nullptr) {
    ERRLIB_ErrorStack_Destroy(stack);
    return KTADM_RC_NO_MEMORY;
  }
  // The mode is set before the log is opened, because EventLog_Close chooses its clean-up by mode
  // and may meet a handle whose opening failed half-way.
  h->mode = KTADM_MODE_LOCAL;
  *handle = h;
  if (KTEVLOG_Create(&h->log, path, nullptr, 0, 0, 0, 1, stack) != 0 ||
      KTEVLOG_Cursor_Open(h->log, &h->cursor, stack) != 0) {
    // Not open: the caller closes the handle.
    CCU_DumpErrorStack(stack);
    // The handle has already been stored for the caller, so this failure, unlike the earlier ones,
    // leaves a non-null handle that needs EventLog_Close. Other operations refuse it because open
    // is still 0.
    ERRLIB_ErrorStack_Destroy(stack);
    return KTADM_RC_EVLOG_OPEN;
  }
  ERRLIB_ErrorStack_Destroy(stack);
  h->open = 1;
  return KTADM_RC_OK;
}

int32_t EventLog_OpenRemote(KTADM_EventLogHandle **handle, uint16_t connection, uint8_t option,
                            const char *filter) {
  if (handle == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *handle = nullptr;
  KTADM_EventLogHandle *h = newRecord<KTADM_EventLogHandle>();
  if (h == nullptr) return KTADM_RC_NO_MEMORY;
  bool ok = true;
  // The filter is kept with the handle and goes along with each query verb sent to the server,
  // separately from the filter in a single entry. No request is sent while opening.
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

int32_t EventLog_AttachConnection(KTADM_EventLogHandle **handle, uint16_t connection,
                                  int32_t kind) {
  // Only KTADM_MODE_REMOTE is accepted as kind. For another kind the handle just made is closed
  // again and the output is null, but an error from the open itself is returned first.
  int32_t rc = EventLog_OpenRemote(handle, connection, 0, nullptr);
  if (rc != KTADM_RC_OK || kind == KTADM_MODE_REMOTE) return rc;
  EventLog_Close(*handle);
  *handle = nullptr;
  return KTADM_RC_BAD_ARGUMENT;
}

int32_t EventLog_Close(KTADM_EventLogHandle *h) {
  if (h == nullptr) return KTADM_RC_BAD_EVLOG_HANDLE;
  switch (h->mode) {
    case KTADM_MODE_REMOTE: break;
    // The cursor was opened on the log and is closed before it. Both may be null when
    // EventLog_OpenLocal failed part-way, hence the tests.
    case KTADM_MODE_LOCAL:
      // The file stays.
      if (h->cursor != nullptr) KTEVLOG_Cursor_Close(h->cursor, nullptr);
      if (h->log != nullptr) KTEVLOG_Destroy(h->log, 1, nullptr);
      break;
    default: return KTADM_RC_BAD_ARGUMENT;
  }
  freeText(h->filter);
  MMFLAT_Free(h, MM_AT(nullptr));
  return KTADM_RC_OK;
}

int32_t EventLog_GetConnection(KTADM_EventLogHandle *h, uint16_t *connection) {
  if (!usable(h)) return KTADM_RC_BAD_EVLOG_HANDLE;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  if (connection != nullptr) *connection = h->connection;
  return KTADM_RC_OK;
}

// Frees an array of events along with the source text and attribute list of each. count has to be
// the number of records really in the array, since it is the only bound of the loop. The handle is
// not used.
int32_t EventLog_FreeEvents(KTADM_EventLogHandle *, KTEV_Event *events, uint32_t count) {
  if (events == nullptr) return KTADM_RC_OK;
  for (uint32_t i = 0; i < count; i++) {
    freeText(events[i].source);
    KTRN_AttrList_Destroy(events[i].attributes);
  }
  MMFLAT_Free(events, MM_AT(nullptr));
  return KTADM_RC_OK;
}

/* ----- batches ----- */

int32_t Admin_AllocBatch(KTADM_AdminHandle *, LIST_Handle **batch) { return allocBatch(batch); }
// The handle plays no part in allocation, and the list does not know its kind. The caller has to
// pair a batch with the add, send and free functions of the same family.
int32_t Management_AllocBatch(KTADM_AdminHandle *, LIST_Handle **batch) {
  return allocBatch(batch);
}
int32_t Monitor_AllocBatch(KTADM_AdminHandle *, LIST_Handle **batch) { return allocBatch(batch); }
int32_t EventLog_AllocBatch(KTADM_EventLogHandle *, LIST_Handle **batch) {
  return allocBatch(batch);
}

int32_t AdminBatch_Add(LIST_Handle *batch, int32_t subVerb, int32_t entityType, KTRN_AttrList *keys,
                       KTRN_AttrList *values, InstanceColl *resultColl,
                       KTRN_AttrList **resultList) {
  // The whole record is assigned at once, so the number given by addEntry is read back into it or
  // it would be lost. If one list copy fails, the other is released by freeEntry through addEntry.
  // resultColl and resultList must stay valid until the batch has been sent.
  return addEntry<AdminBatchEntry>(batch, nullptr, [&](AdminBatchEntry *e, bool *ok) {
    *e = AdminBatchEntry{
        e->number,  subVerb,    entityType, copyList(keys, ok), copyList(values, ok),
        resultColl, resultList, KTADM_RC_OK};
  });
}

// Service name and qualifier are copied, while the event is taken over as it is. status points to
// the caller's variable, which has to live until the batch is sent.
int32_t ManagementBatch_Add(LIST_Handle *batch, int32_t subVerb, const AdminServiceId *service,
                            KTEV_Event *event, int32_t *status) {
  ManagementBatchEntry *added = nullptr;
  int32_t rc =
      addEntry<ManagementBatchEntry>(batch, &added, [&](ManagementBatchEntry *e, bool *ok) {
        e->subVerb = subVerb;
        e->serviceName = copyText(service != nullptr ? service->name : nullptr, ok);
        e->serviceQualifier = copyText(service != nullptr ? service->qualifier : nullptr, ok);
        e->status = status;
      });
  // Handing over the event after the add keeps ownership clear: on success the batch frees it, on
  // failure the caller still has it. Set earlier, a refused entry would free an event that the
  // caller frees too.
  if (rc == KTADM_RC_OK) added->event = event;
  return rc;
}

// The path is taken over and not copied, under the same rule as a management event: it belongs to
// the entry after success and to the caller after a failure. The tree is only referenced.
int32_t MonitorBatch_Add(LIST_Handle *batch, int32_t subVerb, char *path, TREE *tree) {
  MonitorBatchEntry *added = nullptr;
  int32_t rc = addEntry<MonitorBatchEntry>(batch, &added, [&](MonitorBatchEntry *e, bool *) {
    e->subVerb = subVerb;
    e->tree = tree;
  });
  if (rc == KTADM_RC_OK) added->path = path;
  return rc;
}

// Copies the filter and keeps the other pointers as they are. They are where the answers are
// written when the batch is sent, so they must remain valid until then.
int32_t EvLogBatch_Add(LIST_Handle *batch, int32_t subVerb, const char *filter, uint32_t *count,
                       KTEV_Event **events, int32_t *singleService, char **serviceId) {
  return addEntry<EvLogBatchEntry>(batch, nullptr, [&](EvLogBatchEntry *e, bool *ok) {
    *e = EvLogBatchEntry{subVerb,       count,    copyText(filter, ok), KTADM_RC_OK, events,
                         singleService, serviceId};
  });
}

// The clear functions differ only in the entry type they name, yet the choice matters: the wrong
// one would read the stored records with another layout and free the wrong fields. The batch
// itself can be filled again afterwards, with numbers starting at 1.
int32_t Admin_ClearBatch(KTADM_AdminHandle *, LIST_Handle *batch) {
  return clearBatch<AdminBatchEntry>(batch);
}
int32_t Management_ClearBatch(KTADM_AdminHandle *, LIST_Handle *batch) {
  return clearBatch<ManagementBatchEntry>(batch);
}
int32_t Monitor_ClearBatch(KTADM_AdminHandle *, LIST_Handle *batch) {
  return clearBatch<MonitorBatchEntry>(batch);
}
int32_t EventLog_ClearBatch(KTADM_EventLogHandle *, LIST_Handle *batch) {
  return clearBatch<EvLogBatchEntry>(batch);
}
// After this the batch pointer is dead, whereas the clear functions leave a list that can be
// reused. The Destroy functions further down do the same without asking for a handle.
int32_t Admin_FreeBatch(KTADM_AdminHandle *, LIST_Handle *batch) {
  return freeBatch<AdminBatchEntry>(batch);
}
int32_t Management_FreeBatch(KTADM_AdminHandle *, LIST_Handle *batch) {
  return freeBatch<ManagementBatchEntry>(batch);
}
int32_t Monitor_FreeBatch(KTADM_AdminHandle *, LIST_Handle *batch) {
  return freeBatch<MonitorBatchEntry>(batch);
}
int32_t EventLog_FreeBatch(KTADM_EventLogHandle *, LIST_Handle *batch) {
  return freeBatch<EvLogBatchEntry>(batch);
}
int32_t AdminBatch_Destroy(LIST_Handle *batch) { return freeBatch<AdminBatchEntry>(batch); }
int32_t ManagementBatch_Destroy(LIST_Handle *batch) {
  return freeBatch<ManagementBatchEntry>(batch);
}
int32_t MonitorBatch_Destroy(LIST_Handle *batch) { return freeBatch<MonitorBatchEntry>(batch); }
int32_t EvLogBatch_Destroy(LIST_Handle *batch) { return freeBatch<EvLogBatchEntry>(batch); }

/* ----- running sub-verbs ----- */

int32_t KTADMCLT_AdminSubVerb_Do(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t subVerb,
                                 int32_t entityType, KTRN_AttrList *keys, KTRN_AttrList *values,
                                 InstanceColl *resultColl, KTRN_AttrList **resultList) {
  // With a batch the request is only queued: mode and sub-verb are not examined until the send, so
  // a sub-verb the handle cannot run is still accepted here.
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch != nullptr)
    return AdminBatch_Add(batch, subVerb, entityType, keys, values, resultColl, resultList);
  if (h->mode == KTADM_MODE_LOCAL || h->mode == KTADM_MODE_CACHE)
    return runNow(h, subVerb, entityType, keys, values, resultColl, resultList);
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  LIST_Handle *one = nullptr;
  int32_t rc = allocBatch(&one);
  if (rc == KTADM_RC_OK)
    rc = AdminBatch_Add(one, subVerb, entityType, keys, values, resultColl, resultList);
  if (rc == KTADM_RC_OK) {
    void *item = nullptr;
    // The list was made here and holds exactly one entry, so its first item is the one just added.
    // It must be read before freeBatch releases it.
    LIST_First(one, &item, nullptr);
    // The verb can succeed while the server refused the sub-verb: that
    // refusal is the entry's result.
    rc = verbSucceeded(TqAdmin(h->connection, 1, one, nullptr)) ? ((AdminBatchEntry *)item)->result
                                                                : KTADM_RC_REMOTE_ADMIN;
  }
  freeBatch<AdminBatchEntry>(one);
  return rc;
}

// Runs the queued entries but does not empty the batch; the caller clears or frees it. For a
// remote handle KTADM_RC_OK means that the verb went through, and each entry's own result must be
// looked at for a refusal. Local and cache handles return the first failing entry's code.
int32_t Admin_Send(KTADM_AdminHandle *h, LIST_Handle *batch) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  int32_t size = 0;
  if (LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  if (h->mode == KTADM_MODE_LOCAL || h->mode == KTADM_MODE_CACHE) return sendHere(h, batch);
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  // An empty batch succeeds without any traffic.
  if (size == 0) return KTADM_RC_OK;
  return verbSucceeded(TqAdmin(h->connection, size, batch, nullptr)) ? KTADM_RC_OK
                                                                     : KTADM_RC_REMOTE_ADMIN;
}

// Chooses the data-model function for the entry's sub-verb. Non-zero means failure, with the
// reason left on the stack for KTADMCLT_MapErrorStack; the entry's result field is for the caller
// to set.
int32_t KTADMCLT_AdminSubVerb_DoLocal(KTADM_AdminHandle *h, AdminBatchEntry *e,
                                      ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRNDM *dm = h->dataModel;
  switch (e->subVerb) {
    case KTADM_SV_LIST_KEYS:
    case KTADM_SV_LIST_WHOLE:
      // Both listings share one function: the flag is 1 for whole instances and 0 for keys. The
      // filter comes from values, and the finds go to the entry's result collection.
      return KTADM_Admin_FindEntities(dm, e->entityType, e->values, e->resultColl,
                                      e->subVerb == KTADM_SV_LIST_WHOLE ? 1 : 0, stack);
    case KTADM_SV_INSTANCE_ADD: return KTADM_Admin_Entity_Add(dm, e->values, stack);
    case KTADM_SV_INSTANCE_DELETE:
      return KTADM_Admin_Entity_Delete(dm, e->entityType, e->keys, stack);
    case KTADM_SV_ADD_VALUES:
      return KTADM_Admin_Entity_AddKeyValues(dm, e->entityType, e->keys, e->values, stack);
    case KTADM_SV_DELETE_VALUES:
      return KTADM_Admin_Entity_DeleteKeyValues(dm, e->entityType, e->keys, e->values, stack);
    case KTADM_SV_REPLACE_VALUE:
      return KTADM_Admin_Entity_ReplaceKeyValues(dm, e->entityType, e->keys, e->values, stack);
    case KTADM_SV_DELETE_ALL:
      return KTADM_Admin_Entity_DeleteAll(dm, e->entityType, e->values, stack);
    case KTADM_SV_CREATE_SERVICE:
      return KTADM_Admin_SrvcTemplate_CreateService(dm, e->keys, e->values, stack);
    case KTADM_SV_SAVE: return KTADM_Admin_Save(dm, h->path, stack);
    case KTADM_SV_REGISTER: return KTADM_Admin_OSService_Create(dm, h->path, e->keys, stack);
    case KTADM_SV_UNREGISTER: return KTADM_Admin_OSService_Delete(dm, e->keys, stack);
    case KTADM_SV_FIND_VALUES:
      return KTADM_Admin_Entity_FindKeyValues(dm, e->entityType, e->keys, e->values, e->resultList,
                                              stack);
    case KTADM_OS_TYPE:
    case KTADM_OS_NAME:
    case KTADM_OS_USERS:
    case KTADM_OS_HOST:
      // The four codes are sub-verbs and at the same time the argument that says which information
      // is wanted, so the sub-verb is passed straight on.
      return KTADM_Admin_GetOSInfo(nullptr, e->subVerb, e->values, e->resultList, stack);
    default:
      // The server's own sub-verbs, then everything this side does not know.
      if (e->subVerb >= KTADM_SV_SERVICE_LIST && e->subVerb <= KTADM_SV_CONNECTION_FIND)
        return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_ARGUMENT, in);
      return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_UNSUPPORTED, in);
  }
}

// Needs no error stack, since the result code is returned directly. Registering and unregistering
// succeed without doing anything, while saving has no case here and ends in the default with
// KTADM_RC_BAD_ARGUMENT.
int32_t KTADMCLT_AdminSubVerb_DoCache(KTADM_AdminHandle *h, AdminBatchEntry *e) {
  switch (e->subVerb) {
    case KTADM_SV_LIST_KEYS: return KTADM_RC_NOT_SUPPORTED;
    case KTADM_SV_LIST_WHOLE: return cacheListWhole(h, e);
    case KTADM_SV_INSTANCE_ADD: {
      InstanceColl *coll = cachedColl(h, e->entityType);
      return coll == nullptr ? KTADM_RC_FAILED : addCopy(coll, e->entityType, e->values);
    }
    case KTADM_SV_INSTANCE_DELETE: return cacheDelete(h, e);
    case KTADM_SV_ADD_VALUES:
    case KTADM_SV_DELETE_VALUES:
    case KTADM_SV_REPLACE_VALUE: return cacheValues(h, e);
    case KTADM_SV_DELETE_ALL: return cacheDeleteAll(h, e);
    case KTADM_SV_CREATE_SERVICE: return cacheCreateService(h, e);
    case KTADM_SV_REGISTER:
    case KTADM_SV_UNREGISTER: return KTADM_RC_OK;
    case KTADM_SV_FIND_VALUES: return KTADM_RC_NOT_SUPPORTED;
    default: return KTADM_RC_BAD_ARGUMENT;
  }
}

int32_t KTADMCLT_MapNewestRecord(ERRLIB_ErrorStack *stack) {
  // Common-library ids and the result codes they give.
  static const struct {
    int32_t id, rc;
  } kCommon[] = {
      {2, KTADM_RC_BATCH_LIST},     {3, KTADM_RC_NO_MEMORY},  {4, KTADM_RC_BAD_ARGUMENT},
      {20, KTADM_RC_NO_ENTITY},     {22, KTADM_RC_NO_ENTITY}, {25, KTADM_RC_NO_ENTITY},
      {21, KTADM_RC_MISSING},       {23, KTADM_RC_DM_FAILED}, {26, KTADM_RC_DM_FAILED},
      {31, KTADM_RC_DM_FAILED},     {24, KTADM_RC_DM_24},     {27, KTADM_RC_FILE_OPEN},
      {28, KTADM_RC_NOT_DM_FILE},   {29, KTADM_RC_EXISTS},    {30, KTADM_RC_AMBIGUOUS},
      {33, KTADM_RC_DM_CHANGED},    {40, KTADM_RC_QUEUE},     {41, KTADM_RC_QUEUE_TIMEOUT},
      {42, KTADM_RC_QUEUE},         {43, KTADM_RC_QUEUE},     {44, KTADM_RC_QUEUE},
      {45, KTADM_RC_QUEUE},         {46, KTADM_RC_QUEUE},     {47, KTADM_RC_QUEUE},
      {48, KTADM_RC_QUEUE},         {49, KTADM_RC_QUEUE},     {50, KTADM_RC_QUEUE},
      {85, KTADM_RC_EVLOG_UNUSABLE}};
  constexpr int32_t kMemoryShort = 1;
  // KTADM_RC_FAILED stands unless a rule below finds something better. It is what comes back for a
  // null or empty stack, an origin not handled here, or a common-library id outside the table.
  int32_t rc = KTADM_RC_FAILED;
  ERRLIB_Error *e = nullptr;
  if (stack != nullptr && ERRLIB_ErrorStack_PeekLastError(stack, &e) == 0 && e != nullptr) {
    if (e->origin == MOD_COMMON) {
      // Looks the id up in the table: id 27 gives KTADM_RC_FILE_OPEN, while an id without a row,
      // such as 99, leaves KTADM_RC_FAILED. No id occurs twice, so the order of the rows does not
      // matter.
      for (const auto &row : kCommon)
        if (row.id == e->id) rc = row.rc;
    } else if (e->origin == MOD_SRVADM) {
      // Ids pushed by this module are used as result codes without translation. The KTADM_ERR
      // values pushed here must therefore carry the same numbers as the KTADM_RC codes callers
      // should see.
      rc = e->id;
    } else if (e->origin == MOD_MMGR && e->id == kMemoryShort) {
      rc = KTADM_RC_NO_MEMORY;
    }
  }
  return rc;
}

// Uses the stack up: after this call the pointer is invalid, and callers that go on using the
// variable have to set it to null. KTADMCLT_MapNewestRecord is the variant that leaves the stack
// alone.
int32_t KTADMCLT_MapErrorStack(ERRLIB_ErrorStack *stack) {
  int32_t rc = KTADMCLT_MapNewestRecord(stack);
  if (stack != nullptr) {
    CCU_DumpErrorStack(stack);
    ERRLIB_ErrorStack_Destroy(stack);
  }
  return rc;
}

// Finds the version of the data model and lets checkVersion decide on it. A local handle reads it
// from the model, with 0 standing in for no model; a remote one asks the connection. Cache handles
// are refused.
int32_t KTADMCLT_Admin_CheckDMVersion(KTADM_AdminHandle *h, int32_t clientType) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_REMOTE && h->mode != KTADM_MODE_LOCAL) return KTADM_RC_BAD_ARGUMENT;
  int32_t version = 0;
  if (h->mode == KTADM_MODE_LOCAL) {
    version = h->dataModel != nullptr ? h->dataModel->dmVersion : 0;
    return checkVersion(h, clientType, version);
  }
  TSPProvide asked = {kTSP_PID_SERVERDMVERSION, (int32_t)sizeof version, TSP_PROVIDE_INTEGER,
                      &version};
  if (!verbSucceeded(
          TqProvide(h->connection, CNTXT2_KIND_CONNECTION, CL_PROVIDE_GET, 1, &asked, 0)) ||
      version <= 0) {
    // Older connect replies carry no version: ask with the version query.
    KTRN_AttrList *answer = nullptr;
    // The fallback builds a batch with one query whose answer lands in the list above. Admin_Send
    // is used, not KTADMCLT_AdminSubVerb_Do, so the entry's own result is not looked at, and an
    // empty answer is what shows that no version came back.
    LIST_Handle *query = nullptr;
    if (KTRN_AttrList_Create(&answer) != 0) return KTADM_RC_NO_MEMORY;
    int32_t rc = allocBatch(&query);
    if (rc == KTADM_RC_OK)
      rc = AdminBatch_Add(query, KTADM_SV_VERSION_QUERY, KTADM_DM_VERSION, nullptr, nullptr,
                          nullptr, &answer);
    if (rc == KTADM_RC_OK) rc = Admin_Send(h, query);
    // Freeing the batch does not touch answer, because an entry does not own its result list. That
    // is why the value can still be read below.
    freeBatch<AdminBatchEntry>(query);
    KTRN_KeyVal *first = KTRN_AttrList_GetFirst(answer);
    if (rc == KTADM_RC_OK) {
      if (first == nullptr)
        rc = KTADM_RC_FAILED;
      else
        version = KTRN_KeyVal_GetInteger(first);
    }
    KTRN_AttrList_Destroy(answer);
    if (rc != KTADM_RC_OK) return rc;
  }
  return checkVersion(h, clientType, version);
}

namespace {

int32_t checkVersion(KTADM_AdminHandle *h, int32_t clientType, int32_t version) {
  // An exact match needs no further question. A newer remote version is put to the server; an
  // older one, or any other version of a local model, is judged on this side by client type. One
  // above KTADM_DM_VERSION thus goes to the server on a remote handle but to
  // KTADM_Admin_CheckVersion on a local one.
  if (version == KTADM_DM_VERSION) return KTADM_RC_OK;
  KTRN_AttrList *list = nullptr;
  if (KTRN_AttrList_Create(&list) != 0) return KTADM_RC_NO_MEMORY;
  int32_t rc = KTADM_RC_OK;
  if (version > KTADM_DM_VERSION && h->mode == KTADM_MODE_REMOTE) {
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

}  // namespace

/* ----- operations ----- */

int32_t Admin_ListInstances(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                            InstanceColl *coll, int32_t flag) {
  // A listing is a find without a match list, so the same limits of the handle's mode apply.
  return Admin_FindInstances(h, batch, entityType, nullptr, coll, flag);
}

// A non-zero flag asks for whole instances, 0 for their keys. The match list travels in the values
// position, where the listing sub-verbs look for it. A cache handle supports only the whole
// listing without a match.
int32_t Admin_FindInstances(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                            KTRN_AttrList *match, InstanceColl *coll, int32_t flag) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, flag ? KTADM_SV_LIST_WHOLE : KTADM_SV_LIST_KEYS,
                                  entityType, nullptr, match, coll, nullptr);
}

int32_t Admin_Instance_Add(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                           KTRN_AttrList *attributes) {
  return withList(
      [&](KTRN_AttrList **l) {
        // The entity type argument goes in first, and the loop then skips that attribute in the
        // caller's list. If the caller's list says type 3 and the argument is 5, the request
        // carries 5 alone.
        if (KTRN_AttrList_AddInteger(l, KTADM_ATTR_ENTITY_TYPE, entityType) == nullptr)
          return false;
        for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(attributes); v != nullptr;
             v = KTRN_AttrList_GetNext(attributes, v))
          if (KTRN_KeyVal_GetKey(v) != KTADM_ATTR_ENTITY_TYPE &&
              KTRN_AttrList_AddKeyVal(l, v) == nullptr)
            return false;
        return true;
      },
      [&](KTRN_AttrList *l) {
        return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_INSTANCE_ADD, entityType, nullptr, l,
                                        nullptr, nullptr);
      });
}

// match goes into the keys position, which is where the single delete reads it.
// Admin_Instance_DeleteAll passes it as values instead.
int32_t Admin_Instance_Delete(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                              KTRN_AttrList *match) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_INSTANCE_DELETE, entityType, match, nullptr,
                                  nullptr, nullptr);
}

int32_t Admin_Instance_AddKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                    KTRN_AttrList *match, KTRN_AttrList *values) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_ADD_VALUES, entityType, match, values, nullptr,
                                  nullptr);
}

// Wraps the value in a list of one and uses the plural form. The temporary list is gone on return,
// so queued requests depend on the copy made by AdminBatch_Add.
int32_t Admin_Instance_AddKeyValue(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                   KTRN_AttrList *match, const KTRN_KeyVal *value) {
  return withList(
      [&](KTRN_AttrList **l) { return value != nullptr && KTRN_AttrList_AddKeyVal(l, value); },
      [&](KTRN_AttrList *l) {
        return Admin_Instance_AddKeyValues(h, batch, entityType, match, l);
      });
}

int32_t Admin_Instance_DeleteKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                       KTRN_AttrList *match, KTRN_AttrList *items) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_DELETE_VALUES, entityType, match, items,
                                  nullptr, nullptr);
}

// The item to delete is written as an integer whose key is the attribute id and whose value is the
// index. To delete index 2 of attribute 40, the list holds one entry, 40 with the value 2.
int32_t Admin_Instance_DeleteKeyValue(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                      KTRN_AttrList *match, int32_t attributeId, int32_t index) {
  return withList(
      [&](KTRN_AttrList **l) { return KTRN_AttrList_AddInteger(l, attributeId, index) != nullptr; },
      [&](KTRN_AttrList *l) {
        return Admin_Instance_DeleteKeyValues(h, batch, entityType, match, l);
      });
}

// Builds the pair that the replace sub-verb expects: first the selector with the attribute id and
// the index, then the new value. The order matters, because the cache code reads the first item as
// the selector. The id comes from the new value itself.
int32_t Admin_Instance_ReplaceKeyValue(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                       KTRN_AttrList *match, const KTRN_KeyVal *value,
                                       int32_t index) {
  return withList(
      [&](KTRN_AttrList **l) {
        return value != nullptr &&
               KTRN_AttrList_AddInteger(l, KTRN_KeyVal_GetKey(value), index) != nullptr &&
               KTRN_AttrList_AddKeyVal(l, value) != nullptr;
      },
      [&](KTRN_AttrList *l) {
        return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_REPLACE_VALUE, entityType, match, l,
                                        nullptr, nullptr);
      });
}

// Deletes all instances that fit the match list, which is passed as values. In the cache and in a
// local model the sub-verb reads its filter from there.
int32_t Admin_Instance_DeleteAll(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                 KTRN_AttrList *match) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_DELETE_ALL, entityType, nullptr, match,
                                  nullptr, nullptr);
}

int32_t Admin_Instance_FindKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                     KTRN_AttrList *match, KTRN_AttrList *ids,
                                     KTRN_AttrList **result) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_FIND_VALUES, entityType, match, ids, nullptr,
                                  result);
}

// Passes a null id list to the find operation, so the request names no particular attributes.
int32_t Admin_Instance_GetKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t entityType,
                                    KTRN_AttrList *match, KTRN_AttrList **result) {
  return Admin_Instance_FindKeyValues(h, batch, entityType, match, nullptr, result);
}

// The template is selected by keys and the new service's own attributes go in values. The entity
// type is the template's, although a service is created.
int32_t Admin_Service_CreateFromTemplate(KTADM_AdminHandle *h, LIST_Handle *batch,
                                         KTRN_AttrList *templateMatch,
                                         KTRN_AttrList *serviceAttributes) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_CREATE_SERVICE, KTADM_ET_TEMPLATE,
                                  templateMatch, serviceAttributes, nullptr, nullptr);
}

// On a local handle this writes the model to the path the handle was opened with. A handle from
// Admin_AttachDataModel has no path of its own, so null is handed on in that case.
int32_t Admin_Save(KTADM_AdminHandle *h, LIST_Handle *batch) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_SAVE, KTADM_ET_ATTRIBUTE, nullptr, nullptr,
                                  nullptr, nullptr);
}

int32_t Admin_Service_Register(KTADM_AdminHandle *h, LIST_Handle *batch, KTRN_AttrList *match) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_REGISTER, KTADM_ET_SERVICE, match, nullptr,
                                  nullptr, nullptr);
}

int32_t Admin_Service_UnRegister(KTADM_AdminHandle *h, LIST_Handle *batch, KTRN_AttrList *match) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_UNREGISTER, KTADM_ET_SERVICE, match, nullptr,
                                  nullptr, nullptr);
}

int32_t Admin_Service_FindKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch,
                                    const AdminServiceId *service, KTRN_AttrList *ids,
                                    KTRN_AttrList **result) {
  // Without a service the request asks the server about the service in its own sub-verb. It can
  // only be queued: no batch gives KTADM_RC_NOT_SUPPORTED, and a handle that is not remote gives
  // KTADM_RC_BAD_ARGUMENT.
  if (service == nullptr) {
    if (!usable(h)) return KTADM_RC_BAD_HANDLE;
    if (batch == nullptr) return KTADM_RC_NOT_SUPPORTED;
    if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
    return AdminBatch_Add(batch, KTADM_SV_SERVICE_FIND, KTADM_ET_SERVICE, nullptr, ids, nullptr,
                          result);
  }
  if (service->name == nullptr) return KTADM_RC_BAD_ARGUMENT;
  // The service is found by name, and by qualifier too if there is one. The key list is built only
  // for this request, while the wanted ids are passed on as given.
  return withList(
      [&](KTRN_AttrList **l) {
        return KTRN_AttrList_AddString(l, KTADM_ATTR_SERVICE_NAME, service->name) != nullptr &&
               (service->qualifier == nullptr ||
                KTRN_AttrList_AddString(l, KTADM_ATTR_SERVICE_QUALIFIER, service->qualifier) !=
                    nullptr);
      },
      [&](KTRN_AttrList *l) {
        return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_FIND_VALUES, KTADM_ET_SERVICE, l, ids,
                                        nullptr, result);
      });
}

int32_t Admin_Service_GetKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch,
                                   const AdminServiceId *service, KTRN_AttrList **result) {
  return Admin_Service_FindKeyValues(h, batch, service, nullptr, result);
}

int32_t Admin_Service_ListInstances(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t flag,
                                    int32_t entityType, InstanceColl *coll, int32_t flag2) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  // The limits are checked before queuing, so an unsuitable request is refused at once even when a
  // batch is given. flag has to be 0; flag2 picks which of the two list sub-verbs is sent.
  if (flag != 0 || h->mode != KTADM_MODE_REMOTE) return KTADM_RC_NOT_SUPPORTED;
  return KTADMCLT_AdminSubVerb_Do(h, batch,
                                  flag2 ? KTADM_SV_SERVICE_LIST_ALL : KTADM_SV_SERVICE_LIST,
                                  entityType, nullptr, nullptr, coll, nullptr);
}

int32_t Admin_Connection_FindKeyValues(KTADM_AdminHandle *h, LIST_Handle *batch, KTRN_AttrList *ids,
                                       KTRN_AttrList **result) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_CONNECTION_FIND, KTADM_ET_ATTRIBUTE, nullptr,
                                  ids, nullptr, result);
}

int32_t Admin_GetAuthorizations(KTADM_AdminHandle *h, LIST_Handle *batch, KTRN_AttrList **result) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, KTADM_SV_AUTHORIZATIONS, KTADM_ET_ATTRIBUTE, nullptr,
                                  nullptr, nullptr, result);
}

// code becomes the sub-verb itself and is not checked here. With a local handle the four KTADM_OS
// codes lead to the system information; another code runs whatever sub-verb has that number.
int32_t Admin_GetOSInfo(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t code, KTRN_AttrList *list,
                        KTRN_AttrList **result) {
  return KTADMCLT_AdminSubVerb_Do(h, batch, code, KTADM_ET_ATTRIBUTE, nullptr, list, nullptr,
                                  result);
}

// Builds the match list from the profile id and deletes the profile along with its dependents.
// Without a batch this works for local handles only, as deletePair decides.
int32_t Admin_Profile_Delete(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t profileId) {
  return withList(
      [&](KTRN_AttrList **l) {
        return KTRN_AttrList_AddInteger(l, KTADM_ATTR_PROFILE_ID, profileId) != nullptr;
      },
      [&](KTRN_AttrList *l) {
        return deletePair(h, batch, KTADM_ET_PROFILE, KTADM_ET_PROFILE_DEPENDENT, l);
      });
}

// Deletes the service and then the data sources that fit the same match list, so the list must
// hold attributes that are meaningful for both kinds of entity.
int32_t Admin_Service_Delete(KTADM_AdminHandle *h, LIST_Handle *batch, KTRN_AttrList *match) {
  return deletePair(h, batch, KTADM_ET_SERVICE, KTADM_ET_DATASOURCE, match);
}

int32_t GetFreeProfileId(InstanceColl *coll, int32_t *id) {
  if (coll == nullptr || id == nullptr) return KTADM_RC_BAD_ARGUMENT;
  bool any = false;
  int32_t largest = 0;
  int32_t position = 0;
  for (Instance *in = InstanceColl_GetFirst(coll, &position); in != nullptr;
       in = InstanceColl_GetNext(coll, &position)) {
    KTRN_AttrList *a = Instance_GetAttributeList(in);
    for (KTRN_KeyVal *v = KTRN_AttrList_Find(a, KTADM_ATTR_PROFILE_ID); v != nullptr;
         v = KTRN_AttrList_FindNext(a, KTADM_ATTR_PROFILE_ID, v)) {
      int32_t value = KTRN_KeyVal_GetInteger(v);
      // The any flag makes the first id count whatever its sign: a lone -5 gives -4, where a
      // comparison with the initial 0 would give 1.
      if (!any || value > largest) largest = value;
      any = true;
    }
  }
  *id = any ? largest + 1 : 0;
  return KTADM_RC_OK;
}

/* ----- attribute parameter lists ----- */

int32_t AttributeParamList_CreateA(InstanceColl *definitions, AttributeParamList **list) {
  if (list == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *list = nullptr;
  // Builds a map from attribute id to its parameter record. It is all or nothing: one unusable
  // definition frees the records made so far and leaves the output null. Null definitions give an
  // empty map and success.
  Map *map = MapInt32_Create(KTADM_PARAMS_BUCKETS);
  if (map == nullptr) return KTADM_RC_NO_MEMORY;
  int32_t position = 0;
  for (Instance *in = definitions != nullptr ? InstanceColl_GetFirst(definitions, &position)
                                             : nullptr;
       in != nullptr; in = InstanceColl_GetNext(definitions, &position)) {
    AttributeParams *p = nullptr;
    int32_t rc = makeParams(in, &p);
    if (rc == KTADM_RC_OK && MapInt32_Insert(map, p->id, p) == nullptr) {
      // The map refused the record, so it is not covered by the clean-up of the map below and is
      // freed by itself.
      freeParams(p);
      rc = KTADM_RC_NO_MEMORY;
    }
    if (rc != KTADM_RC_OK) {
      AttributeParamList_DestroyA(map);
      return rc;
    }
  }
  *list = map;
  return KTADM_RC_OK;
}

void AttributeParamList_DestroyA(AttributeParamList *list) {
  // The map's records are released through the callback, so lists and texts handed out by the
  // getters become invalid along with the list.
  if (list != nullptr) Map_DestroyCB(list, freeParamsCB);
}

// The record returned belongs to the list and must not be freed by the caller. An unknown id gives
// KTADM_RC_MISSING and a null record.
int32_t AttributeParamList_FindA(AttributeParamList *list, int32_t id, AttributeParams **params) {
  if (list == nullptr) return KTADM_RC_BAD_ARGUMENT;
  return giveParams(MapInt32_Get(list, id), nullptr, params);
}

int32_t AttributeParamList_GetFirstA(AttributeParamList *list, int32_t *id,
                                     AttributeParams **params) {
  if (list == nullptr) return KTADM_RC_BAD_ARGUMENT;
  return giveParams(Map_First(list), id, params);
}

// The walk keeps no state of its own: the id from the previous call is looked up and the entry
// after it returned, with id updated. Start with AttributeParamList_GetFirstA and pass the same
// variable on. An id that is not in the map ends the walk with KTADM_RC_MISSING.
int32_t AttributeParamList_GetNextA(AttributeParamList *list, int32_t *id,
                                    AttributeParams **params) {
  if (list == nullptr || id == nullptr) return KTADM_RC_BAD_ARGUMENT;
  MList_Node *at = MapInt32_Get(list, *id);
  return giveParams(at != nullptr ? Map_Next(list, at) : nullptr, id, params);
}

// The texts returned are the record's own and must not be freed. Either can be null when the
// definition had no such text, and outputs that are not wanted may be passed as null.
int32_t AttributeParams_GetNameA(AttributeParams *p, char **name, char **displayGroup) {
  if (p == nullptr) return KTADM_RC_BAD_ARGUMENT;
  if (name != nullptr) *name = p->name;
  if (displayGroup != nullptr) *displayGroup = p->displayGroup;
  return KTADM_RC_OK;
}

int32_t AttributeParams_GetCardinalityA(AttributeParams *p, int32_t *cardinality) {
  if (p == nullptr) return KTADM_RC_BAD_ARGUMENT;
  if (cardinality != nullptr) *cardinality = p->cardinality;
  return KTADM_RC_OK;
}

// The validation list is lent from the record and not copied, and it can be empty. The number
// outputs are plain copies.
int32_t AttributeParams_GetValidationA(AttributeParams *p, int32_t *valueType, int32_t *size,
                                       int32_t *validationType, KTRN_AttrList **validationParams) {
  if (p == nullptr) return KTADM_RC_BAD_ARGUMENT;
  if (valueType != nullptr) *valueType = p->valueType;
  if (size != nullptr) *size = p->size;
  if (validationType != nullptr) *validationType = p->validationType;
  if (validationParams != nullptr) *validationParams = p->validationParams;
  return KTADM_RC_OK;
}

int32_t AttributeParams_GetServiceTypeScopeA(AttributeParams *p, KTRN_AttrList **scope) {
  if (p == nullptr) return KTADM_RC_BAD_ARGUMENT;
  if (scope != nullptr) *scope = p->serviceTypeScope;
  return KTADM_RC_OK;
}

/* ----- management ----- */

namespace {

// For events that did not end up in a batch. Those in an entry are released by the management
// freeEntry, so an event must go through just one of the two.
void freeEvent(KTEV_Event *event) {
  if (event == nullptr) return;
  KTRN_AttrList_Destroy(event->attributes);
  freeText(event->source);
  MMFLAT_Free(event, MM_AT(nullptr));
}

// A management event of this client: the source, the time now and the
// attributes fill adds (none when fill is empty). Null when memory is
// short.
template <typename Fill>
KTEV_Event *makeEvent(int32_t id, Fill fill) {
  KTEV_Event *event = newRecord<KTEV_Event>();
  if (event == nullptr) return nullptr;
  event->id = id;
  event->time = (int32_t)time(nullptr);
  bool ok = true;
  event->source = copyText(KTADM_EVENT_SOURCE, &ok);
  // fill gets the address of the event's attribute pointer, which is still null here. It may leave
  // it so, in which case the event has no attributes, or create the list itself.
  if (ok && !fill(&event->attributes)) ok = false;
  if (!ok) {
    freeEvent(event);
    return nullptr;
  }
  return event;
}

// Adds copies of every value of a list; a null list adds nothing.
bool addCopies(KTRN_AttrList **to, KTRN_AttrList *from) {
  // An empty source leaves the target as it is, so an event without attributes keeps a null
  // pointer. The target list is created at the first need, yet one that already exists is
  // extended.
  if (from == nullptr || KTRN_AttrList_GetNrEntries(from) == 0) return true;
  if (*to == nullptr && KTRN_AttrList_Create(to) != 0) return false;
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(from); v != nullptr;
       v = KTRN_AttrList_GetNext(from, v))
    if (KTRN_AttrList_AddKeyVal(to, v) == nullptr) return false;
  return true;
}

const char *nameOf(const AdminServiceId *service) {
  return service != nullptr ? service->name : nullptr;
}

// A management entry appended to the caller's batch, or sent at once in a
// batch of its own (remote handles). The event is taken over in every case.
// Sent at once, the result is the server's for the entry.
int32_t queueManagement(KTADM_AdminHandle *h, LIST_Handle *batch, int32_t subVerb,
                        const AdminServiceId *service, KTEV_Event *event, int32_t *status) {
  // A null event is taken as a failed makeEvent, which spares the callers their own test. Since
  // the event is taken over in every case, callers must not touch it after this call.
  if (event == nullptr) return KTADM_RC_NO_MEMORY;
  LIST_Handle *one = nullptr;
  int32_t rc = batch != nullptr ? KTADM_RC_OK : allocBatch(&one);
  if (rc == KTADM_RC_OK)
    rc = ManagementBatch_Add(batch != nullptr ? batch : one, subVerb, service, event, status);
  // A failed add has not linked the event to an entry, so it is freed by itself here. Freeing the
  // private batch afterwards does not reach it again.
  if (rc != KTADM_RC_OK) freeEvent(event);
  if (rc != KTADM_RC_OK || batch != nullptr) {
    if (one != nullptr) freeBatch<ManagementBatchEntry>(one);
    return rc;
  }
  // Only remote handles get here, as the operations deal with a local handle without a batch
  // themselves. Management_Send reports on the verb, and the server's answer for the single entry
  // is then read from its result.
  rc = Management_Send(h, one);
  if (rc == KTADM_RC_OK) {
    void *item = nullptr;
    LIST_First(one, &item, nullptr);
    rc = ((ManagementBatchEntry *)item)->result;
  }
  freeBatch<ManagementBatchEntry>(one);
  return rc;
}

// What the management operations accept: 20 for a null or unopened handle,
// 2 for a cache handle or an unknown mode.
int32_t managementHandle(const KTADM_AdminHandle *h) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_LOCAL && h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  return KTADM_RC_OK;
}

// Runs one step of the local services on a private stack: 0, or the mapped
// failure.
template <typename Run>
int32_t runLocal(Run run) {
  // run must put its reason on the stack before it returns non-zero, because the result code is
  // taken from the newest record. Its own return value is used only as a sign of failure.
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
  if (run(stack) != 0) return KTADMCLT_MapErrorStack(stack);
  ERRLIB_ErrorStack_Destroy(stack);
  return KTADM_RC_OK;
}

}  // namespace

int32_t Management_Service(KTADM_AdminHandle *h, LIST_Handle *batch, const AdminServiceId *service,
                           int32_t eventId, KTRN_AttrList *attributes) {
  int32_t rc = managementHandle(h);
  if (rc != KTADM_RC_OK) return rc;
  // A start is handed over because it needs the model's path on a local handle and a different
  // event on the others. The attributes passed in are not used for it.
  if (eventId == KTADM_EV_SERVICE_START) return Management_ServiceStart(h, batch, service);
  KTEV_Event *event =
      makeEvent(eventId, [&](KTRN_AttrList **l) { return addCopies(l, attributes); });
  if (event == nullptr) return KTADM_RC_NO_MEMORY;
  // Once queued, the event belongs to queueManagement. On the local path below it is only lent to
  // the service function, so it is freed here after the call.
  if (batch != nullptr || h->mode == KTADM_MODE_REMOTE)
    return queueManagement(h, batch, KTADM_MSV_SERVICE, service, event, nullptr);
  rc = runLocal([&](ERRLIB_ErrorStack *stack) {
    return KTADM_Management_Service(h->dataModel, nameOf(service), event, stack);
  });
  freeEvent(event);
  return rc;
}

int32_t Management_ServiceStart(KTADM_AdminHandle *h, LIST_Handle *batch,
                                const AdminServiceId *service) {
  int32_t rc = managementHandle(h);
  if (rc != KTADM_RC_OK) return rc;
  // A local start needs no event: the service is named directly and the handle's path is given
  // along. With a batch, even a local handle queues the event built below.
  if (batch == nullptr && h->mode == KTADM_MODE_LOCAL)
    return runLocal([&](ERRLIB_ErrorStack *stack) {
      return KTADM_Management_ServiceStart(h->dataModel, nameOf(service), h->path, stack);
    });
  // The event names the service; the entry names none.
  KTEV_Event *event = makeEvent(KTADM_EV_SERVICE_START, [&](KTRN_AttrList **l) {
    if (service == nullptr) return true;
    // The list is created even if the service has neither name nor qualifier, and each is added
    // only when present. A null service leaves the event without attributes.
    if (KTRN_AttrList_Create(l) != 0) return false;
    return (service->name == nullptr ||
            KTRN_AttrList_AddString(l, KTADM_ATTR_SERVICE_NAME, service->name) != nullptr) &&
           (service->qualifier == nullptr ||
            KTRN_AttrList_AddString(l, KTADM_ATTR_SERVICE_QUALIFIER, service->qualifier) !=
                nullptr);
  });
  return queueManagement(h, batch, KTADM_MSV_SERVICE, nullptr, event, nullptr);
}

int32_t Management_ServicePing(KTADM_AdminHandle *h, LIST_Handle *batch,
                               const AdminServiceId *service, int32_t *status) {
  int32_t rc = managementHandle(h);
  if (rc != KTADM_RC_OK) return rc;
  if (batch == nullptr && h->mode == KTADM_MODE_LOCAL) {
    // An unanswered ping is not an error here: the call returns KTADM_RC_OK and status holds 0.
    // status is also written after a failure, when it holds whatever answer was received up to
    // then.
    int32_t answered = 0;
    rc = runLocal([&](ERRLIB_ErrorStack *stack) {
      return KTADM_Management_ServicePing(h->dataModel, nameOf(service), &answered, stack);
    });
    if (status != nullptr) *status = answered;
    return rc;
  }
  KTEV_Event *event = makeEvent(KTADM_EV_PING, [](KTRN_AttrList **) { return true; });
  // With a batch, status is written only when the batch is sent, so the variable has to stay valid
  // until then.
  return queueManagement(h, batch, KTADM_MSV_PING, service, event, status);
}

int32_t Management_Session(KTADM_AdminHandle *h, LIST_Handle *batch, const AdminServiceId *service,
                           int32_t session, int32_t eventId, KTRN_AttrList *attributes) {
  // Puts the session id in front of the caller's attributes and then follows the ordinary service
  // path. The combined list is temporary; the event made from it holds copies.
  return withList(
      [&](KTRN_AttrList **l) {
        return KTRN_AttrList_AddInteger(l, KTADM_ATTR_SESSION_ID, session) != nullptr &&
               addCopies(l, attributes);
      },
      [&](KTRN_AttrList *l) { return Management_Service(h, batch, service, eventId, l); });
}

int32_t Management_SessionStop(KTADM_AdminHandle *h, LIST_Handle *batch,
                               const AdminServiceId *service, int32_t session) {
  return Management_Session(h, batch, service, session, KTADM_EV_SESSION_STOP, nullptr);
}

int32_t Management_ServiceStop(KTADM_AdminHandle *h, LIST_Handle *batch,
                               const AdminServiceId *service) {
  return Management_Service(h, batch, service, KTADM_EV_SERVICE_STOP, nullptr);
}

int32_t Management_ServiceRefreshConfig(KTADM_AdminHandle *h, LIST_Handle *batch,
                                        const AdminServiceId *service) {
  return Management_Service(h, batch, service, KTADM_EV_REFRESH_CONFIG, nullptr);
}

int32_t Management_AgentStart(KTADM_AdminHandle *h) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_LOCAL) return KTADM_RC_BAD_ARGUMENT;
  const char *in = __func__;
  return runLocal([&](ERRLIB_ErrorStack *stack) {
    KTRN_AttrList *keys = nullptr;
    // The agent is looked up as the one service whose agent link is 0. The key list serves this
    // search only and is released straight after it.
    if (KTRN_AttrList_Create(&keys) != 0 ||
        KTRN_AttrList_AddInteger(&keys, KTADM_ATTR_AGENT_LINK, 0) == nullptr) {
      KTRN_AttrList_Destroy(keys);
      return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_MEMORY, in);
    }
    KTRNDM_Entity *agent = nullptr;
    int32_t failed = KTRNDM_FindUniqueEntity(h->dataModel, KTADM_ET_SERVICE, keys, &agent, stack);
    KTRN_AttrList_Destroy(keys);
    // This record is pushed on top of what the lookup left. As the mapping reads the newest one,
    // the caller gets the same no-entity code whether the service is missing or the lookup failed
    // for another reason.
    if (failed != 0 || agent == nullptr)
      return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_NO_ENTITY, in);
    KTRN_KeyVal *name = KTRN_AttrList_Find(agent->attributes, KTADM_ATTR_SERVICE_NAME);
    if (name == nullptr || KTRN_KeyVal_GetType(name) != KTRN_TYPE_STRING)
      return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_MISSING_VALUE, in);
    return KTADM_Management_ServiceStart(h->dataModel, KTRN_KeyVal_GetString(name), h->path, stack);
  });
}

// Needs a local handle and no lookup: the event goes to the agent function of the local services
// and is freed here afterwards, whether or not the call succeeded.
int32_t Management_AgentStop(KTADM_AdminHandle *h) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (h->mode != KTADM_MODE_LOCAL) return KTADM_RC_BAD_ARGUMENT;
  KTEV_Event *event = makeEvent(KTADM_EV_AGENT_STOP, [](KTRN_AttrList **) { return true; });
  if (event == nullptr) return KTADM_RC_NO_MEMORY;
  int32_t rc = runLocal(
      [&](ERRLIB_ErrorStack *stack) { return KTADM_Management_Agent(h->dataModel, event, stack); });
  freeEvent(event);
  return rc;
}

// Like Admin_Send, this leaves the batch filled. For a remote handle the return value covers the
// verb alone. For a local one the entries run in order until the first real failure, whose code is
// returned.
int32_t Management_Send(KTADM_AdminHandle *h, LIST_Handle *batch) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  int32_t size = 0;
  if (LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  if (h->mode == KTADM_MODE_REMOTE) {
    if (size == 0) return KTADM_RC_OK;
    return verbSucceeded(TqManagement(h->connection, size, batch, nullptr))
               ? KTADM_RC_OK
               : KTADM_RC_REMOTE_MANAGEMENT;
  }
  if (h->mode != KTADM_MODE_LOCAL) return KTADM_RC_BAD_ARGUMENT;
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
  int32_t rc = KTADM_RC_OK;
  void *item = nullptr;
  for (int32_t found = LIST_First(batch, &item, nullptr) == 0; found;
       found = LIST_Next(batch, &item, nullptr) == 0) {
    ManagementBatchEntry *e = (ManagementBatchEntry *)item;
    int32_t answered = 0;
    if (KTADMCLT_ManagSubVerb_DoLocal(h, e, &answered, stack) != 0) {
      // The mapped code goes to the entry, to the return value and to the caller's status
      // variable, so a ping's status can hold a result code after a failure. The stack is gone
      // after the mapping, hence the null.
      e->result = rc = KTADMCLT_MapErrorStack(stack);
      stack = nullptr;
      if (e->status != nullptr) *e->status = rc;
      break;
    }
    // An unanswered ping is no failure of the send.
    e->result = e->subVerb == KTADM_MSV_PING && !answered ? KTADM_RC_FAILED : KTADM_RC_OK;
    if (e->subVerb == KTADM_MSV_PING && e->status != nullptr) *e->status = answered;
  }
  if (stack != nullptr) ERRLIB_ErrorStack_Destroy(stack);
  return rc;
}

int32_t KTADMCLT_ManagSubVerb_DoLocal(KTADM_AdminHandle *h, ManagementBatchEntry *e,
                                      int32_t *status, ERRLIB_ErrorStack *stack) {
  KTRNDM *dm = h->dataModel;
  switch (e->subVerb) {
    case KTADM_MSV_AGENT: return KTADM_Management_Agent(dm, e->event, stack);
    case KTADM_MSV_SERVICE: return KTADM_Management_Service(dm, e->serviceName, e->event, stack);
    case KTADM_MSV_PING: {
      int32_t answered = 0;
      int32_t failed = KTADM_Management_ServicePing(dm, e->serviceName, &answered, stack);
      // The answer is stored even when the call failed, so the caller has to check the return
      // value before relying on it.
      if (status != nullptr) *status = answered;
      return failed;
    }
    case KTADM_MSV_ACTIVE: {
      // Not answered on this side: a failure whatever the services say.
      int32_t active = 0;
      KTADM_Management_IsServiceActive(dm, e->serviceName, &active, stack);
      return 1;
    }
    default: return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_ARGUMENT, __func__);
  }
}

/* ----- monitoring ----- */

namespace {

// A node found by name: through the tree's index without a start node,
// else among the start node's children. 61 when missing.
int32_t findNode(TREE *tree, TREE_NODE *start, const char *name, TREE_NODE **node) {
  return TREE_FindNode(tree, start, name, node) == TREE_OK ? KTADM_RC_OK : KTADM_RC_NO_NODE;
}

// Session and statement nodes are named by their number in decimal, so session 7 is looked up as
// "7".
std::string decimal(int32_t n) { return std::to_string(n); }

// The nodes of one path below the services folder, each a child of the one
// before; *node null first.
int32_t findBelowServices(TREE *tree, const std::vector<std::string> &names, TREE_NODE **node) {
  if (node == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *node = nullptr;
  // Walks down one level per name. The start node is passed along and replaced by the child found,
  // and the loop stops at the first miss, which leaves the output null. With no names at all the
  // services folder itself is the result.
  TREE_NODE *at = nullptr;
  int32_t rc = findNode(tree, nullptr, KTADM_MON_SERVICES, &at);
  for (size_t i = 0; i < names.size() && rc == KTADM_RC_OK; i++)
    rc = findNode(tree, at, names[i].c_str(), &at);
  if (rc == KTADM_RC_OK) *node = at;
  return rc;
}

// Names below the services folder of a service's levels; an absent name
// finds nothing.
std::vector<std::string> serviceNames(const AdminServiceId *service,
                                      std::initializer_list<std::string> below) {
  std::vector<std::string> names;
  // Only the service's name is used; its qualifier plays no part in the tree. The deeper names
  // follow in the order given.
  names.push_back(service != nullptr && service->name != nullptr ? service->name : "");
  names.insert(names.end(), below);
  return names;
}

// "root.Services" and the names below it joined with "."; null when memory
// is short.
char *monitorPath(const std::vector<std::string> *below) {
  // A null pointer and an empty vector mean different things: null gives the root alone, empty
  // gives the services folder. For the names "db1", KTADM_MON_SESSIONS and "7", the text ends in
  // the services folder, "db1", the sessions name and 7, with dots between. The caller owns the
  // result.
  std::string path = kRootName;
  if (below != nullptr) {
    path += "." KTADM_MON_SERVICES;
    for (const std::string &name : *below) path += "." + name;
  }
  return MMFLAT_StrDup(path.c_str(), MM_AT(nullptr));
}

int32_t listVerb(int32_t flag) { return flag == 0 ? KTADM_MON_LIST : KTADM_MON_LIST_FLAG; }

// Monitoring is offered for remote handles only, so a good local or cache handle gets
// KTADM_RC_BAD_ARGUMENT and not the bad-handle code.
int32_t monitorHandle(const KTADM_AdminHandle *h) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  return h->mode == KTADM_MODE_REMOTE ? KTADM_RC_OK : KTADM_RC_BAD_ARGUMENT;
}

// A list request for the folder or object named by the names below the
// services folder (null: the root; empty: the folder itself). Without a
// batch the node must be in the tree already.
int32_t listBelow(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                  const std::vector<std::string> *below, int32_t flag) {
  int32_t rc = monitorHandle(h);
  if (rc != KTADM_RC_OK) return rc;
  // A queued request skips this search, so a batch can ask for a folder that the tree does not
  // hold yet. For a request sent at once, a missing node gives KTADM_RC_NO_NODE without any
  // traffic.
  if (batch == nullptr && below != nullptr) {
    TREE_NODE *node = nullptr;
    rc = findBelowServices(tree, *below, &node);
    if (rc != KTADM_RC_OK) return rc;
  }
  char *path = monitorPath(below);
  if (path == nullptr) return KTADM_RC_NO_MEMORY;
  // The path is given away here: KTADMCLT_Monitor_Do frees it or puts it into an entry, whatever
  // the outcome.
  return KTADMCLT_Monitor_Do(h, batch, tree, path, listVerb(flag));
}

// A request for a copy of the caller's path.
int32_t pathRequest(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, const char *path,
                    int32_t subVerb) {
  int32_t rc = monitorHandle(h);
  if (rc != KTADM_RC_OK) return rc;
  if (path == nullptr) return KTADM_RC_BAD_ARGUMENT;
  // The copy is needed because KTADMCLT_Monitor_Do takes over the path it gets, while the caller's
  // text is only lent. The path is not looked up in the tree first.
  char *copy = MMFLAT_StrDup(path, MM_AT(nullptr));
  if (copy == nullptr) return KTADM_RC_NO_MEMORY;
  return KTADMCLT_Monitor_Do(h, batch, tree, copy, subVerb);
}

// A request for the path of a node of the tree.
int32_t nodeRequest(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, TREE_NODE *node,
                    int32_t subVerb) {
  int32_t rc = monitorHandle(h);
  if (rc != KTADM_RC_OK) return rc;
  char *path = nullptr;
  // Any failure to get the path is reported as a missing node. The text received is passed on and
  // released by KTADMCLT_Monitor_Do, not here.
  if (TREE_GetPath(tree, node, &path) != TREE_OK) return KTADM_RC_NO_NODE;
  return KTADMCLT_Monitor_Do(h, batch, tree, path, subVerb);
}

}  // namespace

// Success requires a root to be there: an empty tree gives KTADM_RC_NO_NODE with a null output,
// not KTADM_RC_OK.
int32_t Monitor_GetRoot(TREE *tree, TREE_NODE **node) {
  if (node == nullptr) return KTADM_RC_BAD_ARGUMENT;
  *node = nullptr;
  return TREE_GetRoot(tree, node) == TREE_OK && *node != nullptr ? KTADM_RC_OK : KTADM_RC_NO_NODE;
}

// The Get functions from here on only search the tree that the caller already has and send
// nothing. A node the tree has not received yet is reported with KTADM_RC_NO_NODE.
int32_t Monitor_GetServicesFolder(TREE *tree, TREE_NODE **node) {
  return findBelowServices(tree, {}, node);
}

int32_t Monitor_GetService(TREE *tree, const AdminServiceId *service, TREE_NODE **node) {
  return findBelowServices(tree, serviceNames(service, {}), node);
}

int32_t Monitor_GetServiceCounter(TREE *tree, const AdminServiceId *service, const char *name,
                                  TREE_NODE **node) {
  // A null name becomes an empty one, because a std::string must not be built from a null pointer.
  // The search then ends as an ordinary miss.
  if (name == nullptr) name = "";
  return findBelowServices(tree, serviceNames(service, {name}), node);
}

int32_t Monitor_GetSessionsFolder(TREE *tree, const AdminServiceId *service, TREE_NODE **node) {
  return findBelowServices(tree, serviceNames(service, {KTADM_MON_SESSIONS}), node);
}

int32_t Monitor_GetSession(TREE *tree, const AdminServiceId *service, int32_t session,
                           TREE_NODE **node) {
  return findBelowServices(tree, serviceNames(service, {KTADM_MON_SESSIONS, decimal(session)}),
                           node);
}

int32_t Monitor_GetSessionCounter(TREE *tree, const AdminServiceId *service, int32_t session,
                                  const char *name, TREE_NODE **node) {
  if (name == nullptr) name = "";
  return findBelowServices(
      tree, serviceNames(service, {KTADM_MON_SESSIONS, decimal(session), name}), node);
}

int32_t Monitor_GetStatementsFolder(TREE *tree, const AdminServiceId *service, int32_t session,
                                    TREE_NODE **node) {
  return findBelowServices(
      tree, serviceNames(service, {KTADM_MON_SESSIONS, decimal(session), KTADM_MON_STATEMENTS}),
      node);
}

// The longest path without a counter: service, sessions folder, session number, statements folder,
// statement number. A miss at one level ends the search, so the code does not tell which part was
// absent.
int32_t Monitor_GetStatement(TREE *tree, const AdminServiceId *service, int32_t session,
                             int32_t statement, TREE_NODE **node) {
  return findBelowServices(tree,
                           serviceNames(service, {KTADM_MON_SESSIONS, decimal(session),
                                                  KTADM_MON_STATEMENTS, decimal(statement)}),
                           node);
}

int32_t Monitor_GetStatementCounter(TREE *tree, const AdminServiceId *service, int32_t session,
                                    int32_t statement, const char *name, TREE_NODE **node) {
  if (name == nullptr) name = "";
  return findBelowServices(tree,
                           serviceNames(service, {KTADM_MON_SESSIONS, decimal(session),
                                                  KTADM_MON_STATEMENTS, decimal(statement), name}),
                           node);
}

int32_t Monitor_ListRootObjects(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                                int32_t flag) {
  return listBelow(h, batch, tree, nullptr, flag);
}

int32_t Monitor_ListServices(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, int32_t flag) {
  // An empty vector and not null: it names the services folder, while null would ask for the
  // objects at the root, as Monitor_ListRootObjects does.
  const std::vector<std::string> below;
  return listBelow(h, batch, tree, &below, flag);
}

int32_t Monitor_ListServiceObjects(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                                   const AdminServiceId *service, int32_t flag) {
  const std::vector<std::string> below = serviceNames(service, {});
  return listBelow(h, batch, tree, &below, flag);
}

int32_t Monitor_ListSessions(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                             const AdminServiceId *service, int32_t flag) {
  const std::vector<std::string> below = serviceNames(service, {KTADM_MON_SESSIONS});
  return listBelow(h, batch, tree, &below, flag);
}

int32_t Monitor_ListSessionObjects(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                                   const AdminServiceId *service, int32_t session, int32_t flag) {
  const std::vector<std::string> below =
      serviceNames(service, {KTADM_MON_SESSIONS, decimal(session)});
  return listBelow(h, batch, tree, &below, flag);
}

int32_t Monitor_ListStatements(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                               const AdminServiceId *service, int32_t session, int32_t flag) {
  const std::vector<std::string> below =
      serviceNames(service, {KTADM_MON_SESSIONS, decimal(session), KTADM_MON_STATEMENTS});
  return listBelow(h, batch, tree, &below, flag);
}

int32_t Monitor_ListStatementObjects(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                                     const AdminServiceId *service, int32_t session,
                                     int32_t statement, int32_t flag) {
  const std::vector<std::string> below = serviceNames(
      service, {KTADM_MON_SESSIONS, decimal(session), KTADM_MON_STATEMENTS, decimal(statement)});
  return listBelow(h, batch, tree, &below, flag);
}

// Refreshes the object named by the path; Monitor_RefreshChildren uses the same route but sends a
// list request for what lies below it.
int32_t Monitor_Refresh(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, const char *path) {
  return pathRequest(h, batch, tree, path, KTADM_MON_REFRESH);
}

int32_t Monitor_RefreshChildren(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, int32_t flag,
                                const char *path) {
  return pathRequest(h, batch, tree, path, listVerb(flag));
}

// Same request as Monitor_Refresh, with the path worked out from a node the caller holds. The path
// is taken at the time of the call, so a queued request does not depend on the node itself.
int32_t Monitor_NodeRefresh(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, TREE_NODE *node) {
  return nodeRequest(h, batch, tree, node, KTADM_MON_REFRESH);
}

int32_t Monitor_NodeRefreshChildren(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree,
                                    int32_t flag, TREE_NODE *node) {
  return nodeRequest(h, batch, tree, node, listVerb(flag));
}

// The common end of the monitoring operations. It owns path from the moment it is called: each way
// out either frees it or leaves it to an entry. A null path is read as a failed copy by the caller
// and gives KTADM_RC_NO_MEMORY.
int32_t KTADMCLT_Monitor_Do(KTADM_AdminHandle *h, LIST_Handle *batch, TREE *tree, char *path,
                            int32_t subVerb) {
  int32_t rc = monitorHandle(h);
  if (rc == KTADM_RC_OK && path == nullptr) rc = KTADM_RC_NO_MEMORY;
  if (rc != KTADM_RC_OK) {
    freeText(path);
    return rc;
  }
  if (batch != nullptr) {
    rc = MonitorBatch_Add(batch, subVerb, path, tree);
    if (rc != KTADM_RC_OK) freeText(path);
    return rc;
  }
  LIST_Handle *one = nullptr;
  rc = allocBatch(&one);
  if (rc == KTADM_RC_OK) rc = MonitorBatch_Add(one, subVerb, path, tree);
  // A failed add leaves the path with this function, so it is freed directly. The private batch is
  // then empty, and freeing it does not touch the path again.
  if (rc != KTADM_RC_OK) {
    freeText(path);
    if (one != nullptr) freeBatch<MonitorBatchEntry>(one);
    return rc;
  }
  void *item = nullptr;
  LIST_First(one, &item, nullptr);
  // The verb can succeed while the server refused the entry.
  rc = verbSucceeded(TqMonitoring(h->connection, 1, one, nullptr))
           ? ((MonitorBatchEntry *)item)->result
           : KTADM_RC_REMOTE_MONITOR;
  freeBatch<MonitorBatchEntry>(one);
  return rc;
}

// Sends the entries in one verb and leaves the batch filled. KTADM_RC_OK says that the verb
// succeeded; a refused entry shows only in its own result.
int32_t Monitor_Send(KTADM_AdminHandle *h, LIST_Handle *batch) {
  if (!usable(h)) return KTADM_RC_BAD_HANDLE;
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  int32_t size = 0;
  if (LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  if (size == 0) return KTADM_RC_OK;
  return verbSucceeded(TqMonitoring(h->connection, size, batch, nullptr)) ? KTADM_RC_OK
                                                                          : KTADM_RC_REMOTE_MONITOR;
}

/* ----- event log ----- */

namespace {

// Counts of the cursor functions, which take signed ones.
int32_t wantedOf(const uint32_t *count) {
  // A missing count asks for 0. Larger values than a signed number can hold are cut to the
  // maximum, so 3000000000 becomes 2147483647 and does not turn negative.
  if (count == nullptr) return 0;
  return *count > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)*count;
}

// The handle's cursor at the oldest event again.
int32_t reopenCursor(KTADM_EventLogHandle *h, ERRLIB_ErrorStack *stack) {
  // Going back to the start is done by closing the cursor and opening a new one. The field is
  // cleared in between, so that a failed open does not leave the closed cursor behind for
  // EventLog_Close.
  KTEVLOG_Cursor_Close(h->cursor, stack);
  h->cursor = nullptr;
  return KTEVLOG_Cursor_Open(h->log, &h->cursor, stack);
}

// A fetch or move of the cursor with the entry's count: the number
// delivered comes back through it.
template <typename Step>
int32_t stepCursor(EvLogBatchEntry *e, Step step) {
  // The count works both ways: going in it is the number wanted, coming back the number reached.
  // It is written back after a failure too, with a negative number stored as 0.
  int32_t n = wantedOf(e->count);
  int32_t failed = step(&n);
  if (e->count != nullptr) *e->count = n > 0 ? (uint32_t)n : 0;
  return failed;
}

}  // namespace

int32_t KTADMCLT_EvLogSubVerb_DoLocal(KTADM_EventLogHandle *h, EvLogBatchEntry *e,
                                      ERRLIB_ErrorStack *stack) {
  // A reference to the handle's field and not a copy, because reopenCursor replaces the cursor. A
  // fetch after the reopening must use the new one.
  KTEVLOG_Cursor *&cursor = h->cursor;
  auto fetch = [&](bool forward) {
    return stepCursor(e, [&](int32_t *n) {
      return forward ? KTEVLOG_Cursor_FetchNext(cursor, e->events, n, e->filter, stack)
                     : KTEVLOG_Cursor_FetchPrevious(cursor, e->events, n, e->filter, stack);
    });
  };
  switch (e->subVerb) {
    case KTADM_EVSV_GET_FIRST:
      // Positioning comes first, then the fetch: the first events are read forward from a fresh
      // cursor, the last ones backward from the end. The next and previous cases carry on from
      // where the cursor stands, so their result depends on the calls before.
      if (reopenCursor(h, stack) != 0) return 1;
      return fetch(true);
    case KTADM_EVSV_GET_LAST:
      if (KTEVLOG_Cursor_ToEnd(cursor, stack) != 0) return 1;
      return fetch(false);
    case KTADM_EVSV_GET_NEXT: return fetch(true);
    case KTADM_EVSV_GET_PREVIOUS: return fetch(false);
    case KTADM_EVSV_MOVE_FORWARD:
      return stepCursor(
          e, [&](int32_t *n) { return KTEVLOG_Cursor_MoveForward(cursor, n, e->filter, stack); });
    case KTADM_EVSV_MOVE_BACKWARD:
      return stepCursor(
          e, [&](int32_t *n) { return KTEVLOG_Cursor_MoveBackward(cursor, n, e->filter, stack); });
    case KTADM_EVSV_MOVE_BEGIN: return reopenCursor(h, stack);
    case KTADM_EVSV_MOVE_END: return KTEVLOG_Cursor_ToEnd(cursor, stack);
    case KTADM_EVSV_SIZE:
    case KTADM_EVSV_FREE_SPACE: {
      uint32_t value = 0;
      int32_t failed = e->subVerb == KTADM_EVSV_SIZE ? KTEVLOG_GetSize(h->log, &value, stack)
                                                     : KTEVLOG_GetFreeSpace(h->log, &value, stack);
      // The size or free space is written only on success, so the caller's variable keeps its old
      // value after a failure.
      if (failed == 0 && e->count != nullptr) *e->count = value;
      return failed;
    }
    case KTADM_EVSV_NR_EVENTS: {
      int32_t n = 0;
      if (KTEVLOG_GetNrEvents(h->log, &n, stack) != 0) return 1;
      if (e->count != nullptr) *e->count = n > 0 ? (uint32_t)n : 0;
      return 0;
    }
    case KTADM_EVSV_SINGLE_SERVICE: {
      int32_t multi = 0;
      if (KTEVLOG_GetMultiServiceSetting(h->log, &multi, stack) != 0) return 1;
      // The log stores the opposite setting, so the answer is turned round: 0 for multi-service
      // gives 1 here, and any other value gives 0.
      if (e->singleService != nullptr) *e->singleService = multi == 0 ? 1 : 0;
      return 0;
    }
    case KTADM_EVSV_SERVICE_ID: {
      KTEVLOG_ServiceId id = {nullptr, nullptr};
      if (KTEVLOG_GetServiceId(h->log, &id, stack) != 0) return 1;
      if (e->serviceId != nullptr) {
        // The caller's array needs room for two pointers: user name first, host name second. Both
        // texts pass to the caller.
        e->serviceId[0] = id.userName;
        e->serviceId[1] = id.hostName;
      } else {
        // Nobody asked for the two texts, so they are released here; otherwise they would be lost.
        freeText(id.userName);
        freeText(id.hostName);
      }
      return 0;
    }
    default: return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_ARGUMENT, __func__);
  }
}

int32_t KTADMCLT_EvLog_Do(KTADM_EventLogHandle *h, LIST_Handle *batch, int32_t subVerb,
                          const char *filter, uint32_t *count, KTEV_Event **events,
                          int32_t *singleService, char **serviceId) {
  if (!usable(h)) return KTADM_RC_BAD_EVLOG_HANDLE;
  if (batch != nullptr)
    return EvLogBatch_Add(batch, subVerb, filter, count, events, singleService, serviceId);
  if (h->mode == KTADM_MODE_LOCAL) {
    // The entry only borrows the filter, hence the cast that drops const. It is a local variable
    // that does not pass through freeEntry, so the caller's text is not freed.
    EvLogBatchEntry entry = {subVerb, count,         (char *)filter, KTADM_RC_OK,
                             events,  singleService, serviceId};
    return runLocal(
        [&](ERRLIB_ErrorStack *stack) { return KTADMCLT_EvLogSubVerb_DoLocal(h, &entry, stack); });
  }
  if (h->mode != KTADM_MODE_REMOTE) return KTADM_RC_BAD_ARGUMENT;
  LIST_Handle *one = nullptr;
  int32_t rc = allocBatch(&one);
  if (rc == KTADM_RC_OK)
    rc = EvLogBatch_Add(one, subVerb, filter, count, events, singleService, serviceId);
  if (rc == KTADM_RC_OK) {
    void *item = nullptr;
    LIST_First(one, &item, nullptr);
    // The verb can succeed while the server refused the entry.
    rc = verbSucceeded(TqQueryEvlog(h->connection, h->option, h->filter, 1, one, nullptr))
             ? ((EvLogBatchEntry *)item)->result
             : KTADM_RC_REMOTE_EVLOG;
  }
  if (one != nullptr) freeBatch<EvLogBatchEntry>(one);
  return rc;
}

int32_t EventLog_Send(KTADM_EventLogHandle *h, LIST_Handle *batch) {
  if (!usable(h)) return KTADM_RC_BAD_EVLOG_HANDLE;
  if (batch == nullptr) return KTADM_RC_BAD_ARGUMENT;
  int32_t size = 0;
  if (LIST_Size(batch, &size) != 0) return KTADM_RC_BATCH_LIST;
  // An empty batch succeeds before the mode is looked at, so it needs neither a connection nor a
  // log.
  if (size == 0) return KTADM_RC_OK;
  if (h->mode == KTADM_MODE_REMOTE)
    return verbSucceeded(TqQueryEvlog(h->connection, h->option, h->filter, size, batch, nullptr))
               ? KTADM_RC_OK
               : KTADM_RC_REMOTE_EVLOG;
  if (h->mode != KTADM_MODE_LOCAL) return KTADM_RC_BAD_ARGUMENT;
  ERRLIB_ErrorStack *stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return KTADM_RC_NO_MEMORY;
  int32_t rc = KTADM_RC_OK;
  void *item = nullptr;
  // Entries share the handle's cursor, so their order matters: a move followed by a fetch reads
  // from the new position. The first failure ends the run, and the position reached until then is
  // kept.
  for (int32_t found = LIST_First(batch, &item, nullptr) == 0; found;
       found = LIST_Next(batch, &item, nullptr) == 0) {
    EvLogBatchEntry *e = (EvLogBatchEntry *)item;
    if (KTADMCLT_EvLogSubVerb_DoLocal(h, e, stack) != 0) {
      e->result = rc = KTADMCLT_MapErrorStack(stack);
      stack = nullptr;
      break;
    }
    e->result = KTADM_RC_OK;
  }
  if (stack != nullptr) ERRLIB_ErrorStack_Destroy(stack);
  return rc;
}

// Starts again from the oldest event, whatever was read before. count has to hold the number of
// events wanted and returns the number delivered, so it must be set before the call and, with a
// batch, stay valid until the send.
int32_t EventLog_GetFirst(KTADM_EventLogHandle *h, LIST_Handle *batch, const char *filter,
                          KTEV_Event **events, uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_GET_FIRST, filter, count, events, nullptr, nullptr);
}

int32_t EventLog_GetNext(KTADM_EventLogHandle *h, LIST_Handle *batch, const char *filter,
                         KTEV_Event **events, uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_GET_NEXT, filter, count, events, nullptr, nullptr);
}

// Reads backward from the end of the log, so EventLog_GetPrevious continues from there towards
// older events.
int32_t EventLog_GetLast(KTADM_EventLogHandle *h, LIST_Handle *batch, const char *filter,
                         KTEV_Event **events, uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_GET_LAST, filter, count, events, nullptr, nullptr);
}

int32_t EventLog_GetPrevious(KTADM_EventLogHandle *h, LIST_Handle *batch, const char *filter,
                             KTEV_Event **events, uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_GET_PREVIOUS, filter, count, events, nullptr,
                           nullptr);
}

// Moves without delivering events. count gives the number of steps wanted and comes back with the
// number made, which can be used to notice the end of the log.
int32_t EventLog_MoveForward(KTADM_EventLogHandle *h, LIST_Handle *batch, const char *filter,
                             uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_MOVE_FORWARD, filter, count, nullptr, nullptr,
                           nullptr);
}

int32_t EventLog_MoveBackward(KTADM_EventLogHandle *h, LIST_Handle *batch, const char *filter,
                              uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_MOVE_BACKWARD, filter, count, nullptr, nullptr,
                           nullptr);
}

// On a local handle this reopens the cursor at the oldest event, so the next forward fetch starts
// there. No count or filter is involved.
int32_t EventLog_MoveBegin(KTADM_EventLogHandle *h, LIST_Handle *batch) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_MOVE_BEGIN, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
}

int32_t EventLog_MoveEnd(KTADM_EventLogHandle *h, LIST_Handle *batch) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_MOVE_END, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
}

int32_t EventLog_GetSize(KTADM_EventLogHandle *h, LIST_Handle *batch, uint32_t *size) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_SIZE, nullptr, size, nullptr, nullptr, nullptr);
}

// The result shares the count field with the fetches but is output only here; its value before the
// call is not read on a local handle.
int32_t EventLog_GetNrEvents(KTADM_EventLogHandle *h, LIST_Handle *batch, uint32_t *count) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_NR_EVENTS, nullptr, count, nullptr, nullptr,
                           nullptr);
}

int32_t EventLog_GetFreeSpace(KTADM_EventLogHandle *h, LIST_Handle *batch, uint32_t *bytes) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_FREE_SPACE, nullptr, bytes, nullptr, nullptr,
                           nullptr);
}

int32_t EventLog_GetSingleService(KTADM_EventLogHandle *h, LIST_Handle *batch, int32_t *single) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_SINGLE_SERVICE, nullptr, nullptr, nullptr, single,
                           nullptr);
}

// ids must point to an array of two text pointers. On a local handle both texts belong to the
// caller afterwards; passing null makes the local code drop them.
int32_t EventLog_GetServiceId(KTADM_EventLogHandle *h, LIST_Handle *batch, char **ids) {
  return KTADMCLT_EvLog_Do(h, batch, KTADM_EVSV_SERVICE_ID, nullptr, nullptr, nullptr, nullptr,
                           ids);
}
