/*
 * Carries out administration work on a data model of typed entities, on this host's services file
 * and on services that are reached through event queues. The entity functions find one entity by
 * type and match list, then read or change it through the model, and mappedId turns the newest
 * data-model record on the error stack into an administration id. Changes reach the model file
 * through KTADM_Admin_Save, which copies the file to a backup slot, opens it, checks its time
 * stamp and then writes. Registration takes name and port from a service entity and adds or
 * removes one line of the services file under a file lock. Starting, pinging and stopping look up
 * the service in the same model, and starting relies on pinging to learn whether the new process
 * answers.
 */
#include "admin/ktadmin.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "admin/ktevque.h"
#include "runtime/maplib.h"
#include "runtime/mmflat.h"
#include "runtime/proclib.h"
#include "runtime/tmlib.h"
#include "session/gnsktlib.h"

#ifdef TARNW_TEST_HOOKS
#include "admin/ktadmin_test.h"
#endif

// ===========================================================================
// Operations on the data model.

#define ADM_FAIL(stack, id, in) ERRLIB_PUSH((stack), MOD_SRVADM, (id), (in))
// Names the called function that failed next to the function reporting it. Like ADM_FAIL it is
// used as a return value, and __LINE__ expands where the macro is used, so the record carries the
// line of the failure and not of this definition.
#define ADM_FAIL_FROM(stack, id, from, in) \
  ERRLIB_Push((stack), SEV_ERROR, MOD_SRVADM, (id), (from), (in), __LINE__, NULL)

namespace {

// The administration id of the data model's newest record.
int32_t mappedId(ERRLIB_ErrorStack *stack) {
  ERRLIB_Error *last = nullptr;
  // Without a record there is nothing to map, so the general data-model id stands in.
  if (stack == nullptr || stack->count == 0) return KTADM_ERR_DATA_MODEL;
  last = stack->records[stack->count - 1];
  // Error numbers have a meaning only together with their origin: the same number pushed by
  // another module must not be translated by the table below.
  if (last->origin != MOD_COMMON) return KTADM_ERR_DATA_MODEL;
  switch (last->id) {
    case KTRNDM_ERR_NO_TYPE:
    case KTRNDM_ERR_NOT_FOUND:
    case 25: return KTADM_ERR_NO_ENTITY;
    case KTRNDM_ERR_ABSENT: return KTADM_ERR_MISSING_VALUE;
    case KTRNDM_ERR_KEY_VALUE: return KTADM_ERR_KEY_VALUE;
    case KTRNDM_ERR_FILE_OPEN: return KTADM_ERR_DM_OPEN;
    case KTRNDM_ERR_FORMAT: return KTADM_ERR_DM_FORMAT;
    case KTRNDM_ERR_DUPLICATE: return KTADM_ERR_EXISTS;
    case KTRNDM_ERR_AMBIGUOUS: return KTADM_ERR_AMBIGUOUS;
    case KTRNDM_ERR_CHANGED: return KTADM_ERR_CHANGED;
    default: return KTADM_ERR_DATA_MODEL;
  }
}

// Pushes the mapped record naming the failing data-model call; returns 1.
int32_t mapFailure(ERRLIB_ErrorStack *stack, const char *from, const char *in) {
  // The argument is evaluated before the push, so mappedId still sees the data model's record on
  // top. After the push the newest record belongs to MOD_SRVADM, so mapping has to happen once, at
  // the first failure.
  return ADM_FAIL_FROM(stack, mappedId(stack), from, in);
}

// Ties an attribute list to a scope, so that early returns need no cleanup. Copying is ruled out
// because two owners would destroy the same list.
class OwnedList {
 public:
  // The result is not kept: a failed creation shows as a null list, which users test before their
  // first add.
  OwnedList() { KTRN_AttrList_Create(&list); }
  ~OwnedList() { KTRN_AttrList_Destroy(list); }
  OwnedList(const OwnedList &) = delete;
  OwnedList &operator=(const OwnedList &) = delete;
  // Functions that add or replace values take the address of this pointer and may change it, so it
  // has to be read again after such calls instead of being held in a local.
  KTRN_AttrList *list = nullptr;
};

// A null list and an empty one mean the same here: no condition, or no selection.
bool emptyList(KTRN_AttrList *l) { return l == nullptr || KTRN_AttrList_GetNrEntries(l) == 0; }

// The matching entity, or a pushed 31 (also when the search failed); a
// second match is the data model's 30, mapped.
int32_t matchingEntity(KTRNDM *dm, int32_t type, KTRN_AttrList *match, KTRNDM_Entity **entity,
                       const char *in, ERRLIB_ErrorStack *stack) {
  *entity = nullptr;
  // The search has three outcomes: a failure, success with a null entity when nothing matches, and
  // success with the single match. The first two both end in the no-entity id, except for an
  // ambiguous match.
  int32_t rc = KTRNDM_FindUniqueEntity(dm, type, match, entity, stack);
  if (rc != 0) {
    // Tested before anything is pushed, since mappedId looks at the newest record only.
    if (mappedId(stack) == KTADM_ERR_AMBIGUOUS)
      return mapFailure(stack, "KTRNDM_FindUniqueEntity", in);
    return ADM_FAIL_FROM(stack, KTADM_ERR_NO_ENTITY, "KTRNDM_FindUniqueEntity", in);
  }
  if (*entity == nullptr)
    return ADM_FAIL_FROM(stack, KTADM_ERR_NO_ENTITY, "KTRNDM_FindUniqueEntity", in);
  // The entity stays the model's property. The pointer is good until the model changes, which is
  // why service creation searches for its template again after an add.
  return 0;
}

// Appends a value, or replaces the first of its id.
bool setFirst(KTRN_AttrList **l, const KTRN_KeyVal *v) {
  // When an attribute has several values, the later ones stay as they are. With values 1, 2 and 3
  // under one id, setting 9 gives 9, 2, 3.
  KTRN_KeyVal *old = KTRN_AttrList_Find(*l, KTRN_KeyVal_GetKey(v));
  return (old != nullptr ? KTRN_AttrList_ReplaceKeyVal(l, old, v)
                         : KTRN_AttrList_AddKeyVal(l, v)) != nullptr;
}

bool setFirstInteger(KTRN_AttrList **l, int32_t key, int32_t value) {
  KTRN_KeyVal *v = KTRN_KeyVal_CreateInteger(key, value);
  // A value that could not be created skips the store, and the temporary is given back whether or
  // not the store succeeded.
  bool ok = v != nullptr && setFirst(l, v);
  KTRN_KeyVal_Destroy(v);
  return ok;
}

// The template's values whose ids the type definition lists (attributes 11
// and 12), in template order, appended to the result.
bool selectTemplateValues(KTRN_AttrList *templ, KTRN_AttrList *typeDef, KTRN_AttrList **result) {
  // Serves as a set: the ids are the keys and the stored values are null, so a non-null result of
  // MapInt32_Get tells that the id is present.
  Map *ids = MapInt32_Create(KTADM_TEMPLATE_BUCKETS);
  if (ids == nullptr) return false;
  bool ok = true;
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(typeDef); ok && v != nullptr;
       v = KTRN_AttrList_GetNext(typeDef, v)) {
    int32_t key = KTRN_KeyVal_GetKey(v);
    if (key != KTADM_ATTR_TYPE_ATTRIBUTES && key != KTADM_ATTR_TYPE_KEYS) continue;
    int32_t id = KTRN_KeyVal_GetInteger(v);
    // An id listed both as an attribute and as a key is inserted once, so a repeated id is no
    // failure.
    if (MapInt32_Get(ids, id) == nullptr && MapInt32_Insert(ids, id, nullptr) == nullptr)
      ok = false;
  }
  // Walking the template instead of the id set keeps the template's order and its repeated values.
  // If the type lists ids 20 and 25 and the template holds 25, 99, 20, the result gains 25 and
  // then 20, while 99 is dropped.
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(templ); ok && v != nullptr;
       v = KTRN_AttrList_GetNext(templ, v))
    if (MapInt32_Get(ids, KTRN_KeyVal_GetKey(v)) != nullptr &&
        KTRN_AttrList_AddKeyVal(result, v) == nullptr)
      ok = false;
  Map_Destroy(ids);
  // On failure the result may already hold some of the values, so callers give it up as a whole.
  return ok;
}

// Adds a built list as an entity; a refusal is mapped.
int32_t addBuilt(KTRNDM *dm, KTRN_AttrList *l, const char *in, ERRLIB_ErrorStack *stack) {
  if (KTRNDM_AddEntity(dm, l, nullptr, stack) != 0)
    return mapFailure(stack, "KTRNDM_AddEntity", in);
  return 0;
}

// The unique type definition {7: type}: the search's result; none gives
// success and a null definition.
int32_t findTypeDefinition(KTRNDM *dm, int32_t type, KTRNDM_Entity **def,
                           ERRLIB_ErrorStack *stack) {
  *def = nullptr;
  OwnedList keys;
  // Minus one sets a list that could not be built apart from a failed search. No administration
  // record is pushed for it here, so the caller has to push the memory id itself.
  if (keys.list == nullptr ||
      KTRN_AttrList_AddInteger(&keys.list, KTRNDM_ATTR_TYPE_ID, type) == nullptr)
    return -1;
  return KTRNDM_FindUniqueEntity(dm, KTRNDM_TYPE_TYPE, keys.list, def, stack);
}

}  // namespace

// Passing __func__ down makes the error records name this entry point and not the shared helper.
// The entity given back still belongs to the model and must not be freed by the caller.
int32_t KTADM_Admin_Entity_Get(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                               KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack) {
  return matchingEntity(dm, type, match, entity, __func__, stack);
}

// No type is passed, so the list has to carry it itself, as the template functions do by setting
// KTRNDM_ATTR_ENTITY_TYPE.
int32_t KTADM_Admin_Entity_Add(KTRNDM *dm, KTRN_AttrList *attributes, ERRLIB_ErrorStack *stack) {
  return addBuilt(dm, attributes, __func__, stack);
}

// Needs exactly one match: with none or with several it fails and deletes nothing.
// KTADM_Admin_Entity_DeleteAll is the one that accepts any number.
int32_t KTADM_Admin_Entity_Delete(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                  ERRLIB_ErrorStack *stack) {
  KTRNDM_Entity *e = nullptr;
  if (matchingEntity(dm, type, match, &e, __func__, stack) != 0) return 1;
  if (KTRNDM_DeleteEntity(dm, e, stack) != 0)
    return mapFailure(stack, "KTRNDM_DeleteEntity", __func__);
  return 0;
}

int32_t KTADM_Admin_Entity_DeleteAll(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                     ERRLIB_ErrorStack *stack) {
  // Each round searches from the top, because a position kept across a deletion could point past
  // an entity or at a removed one. Three matches take four searches, the last of which finds
  // nothing and ends the loop with success. No match at all is therefore a success too.
  for (;;) {
    KTRNDM_Entity *e = nullptr;
    if (KTRNDM_FindFirstEntity(dm, type, match, nullptr, &e, stack) != 0)
      return mapFailure(stack, "KTRNDM_FindFirstEntity", __func__);
    if (e == nullptr) return 0;
    // Entities deleted in earlier rounds stay deleted when a later one is refused.
    if (KTRNDM_DeleteEntity(dm, e, stack) != 0)
      return mapFailure(stack, "KTRNDM_DeleteEntity", __func__);
  }
}

int32_t KTADM_Admin_Entity_AddKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                        KTRN_AttrList *values, ERRLIB_ErrorStack *stack) {
  KTRNDM_Entity *e = nullptr;
  if (matchingEntity(dm, type, match, &e, __func__, stack) != 0) return 1;
  // Tested after the search, so a missing entity is reported even when there is nothing to add.
  if (values == nullptr) return 0;
  // Values go in one by one without an undo: if the third is refused, the first two remain in the
  // entity.
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(values); v != nullptr;
       v = KTRN_AttrList_GetNext(values, v))
    if (KTRNDM_Entity_AddKeyValue(dm, e, v, stack) != 0)
      return mapFailure(stack, "KTRNDM_Entity_AddKeyValue", __func__);
  return 0;
}

int32_t KTADM_Admin_Entity_DeleteKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                           KTRN_AttrList *items, ERRLIB_ErrorStack *stack) {
  KTRNDM_Entity *e = nullptr;
  if (matchingEntity(dm, type, match, &e, __func__, stack) != 0) return 1;
  if (items == nullptr) return 0;
  // An item describes what to delete and is not itself compared: its key picks the attribute, and
  // its integer is handed on as the selector within that attribute. Items are applied in list
  // order, and earlier deletions remain if a later one fails.
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(items); v != nullptr;
       v = KTRN_AttrList_GetNext(items, v))
    if (KTRNDM_Entity_DeleteKeyValue(dm, e, KTRN_KeyVal_GetKey(v), KTRN_KeyVal_GetInteger(v),
                                     stack) != 0)
      return mapFailure(stack, "KTRNDM_Entity_DeleteKeyValue", __func__);
  return 0;
}

int32_t KTADM_Admin_Entity_ReplaceKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                            KTRN_AttrList *pairs, ERRLIB_ErrorStack *stack) {
  KTRNDM_Entity *e = nullptr;
  if (matchingEntity(dm, type, match, &e, __func__, stack) != 0) return 1;
  if (pairs == nullptr) return 0;
  // The list is read two entries at a time: an index entry, of which only the integer counts,
  // followed by the new value. Four entries a, b, c, d replace with b at the index in a, then with
  // d at the index in c.
  for (KTRN_KeyVal *index = KTRN_AttrList_GetFirst(pairs); index != nullptr;) {
    KTRN_KeyVal *value = KTRN_AttrList_GetNext(pairs, index);
    // An odd number of entries is noticed only at the unpaired last one, when the pairs before it
    // have already been applied.
    if (value == nullptr) return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, __func__);
    // The call takes the address of the pointer and may change it, while the walk still needs the
    // original value to reach the next pair.
    KTRN_KeyVal *v = value;
    if (KTRNDM_Entity_ReplaceKeyValue(dm, e, &v, KTRN_KeyVal_GetInteger(index), stack) != 0)
      return mapFailure(stack, "KTRNDM_Entity_ReplaceKeyValue", __func__);
    index = KTRN_AttrList_GetNext(pairs, value);
  }
  return 0;
}

int32_t KTADM_Admin_Entity_FindKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                         KTRN_AttrList *ids, KTRN_AttrList **result,
                                         ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRNDM_Entity *e = nullptr;
  // No ids means all attributes. This branch reports its errors under the name
  // KTADM_Admin_Entity_GetKeyValues, so that name in a record leads here.
  if (emptyList(ids)) {
    if (matchingEntity(dm, type, match, &e, "KTADM_Admin_Entity_GetKeyValues", stack) != 0)
      return 1;
    // The result has to point to an existing list, since values are added to it. A null one is
    // reported with the memory id, like a failed copy.
    if (result == nullptr || *result == nullptr || KTRN_AttrList_Copy(result, e->attributes) != 0)
      return ADM_FAIL(stack, KTADM_ERR_MEMORY, "KTADM_Admin_Entity_GetKeyValues");
    return 0;
  }
  if (matchingEntity(dm, type, match, &e, in, stack) != 0) return 1;
  if (result == nullptr || *result == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  // The result follows the order of the ids, not that of the entity. An id the entity lacks adds
  // nothing and is no error, and an id given twice adds its values twice.
  for (KTRN_KeyVal *id = KTRN_AttrList_GetFirst(ids); id != nullptr;
       id = KTRN_AttrList_GetNext(ids, id)) {
    int32_t attribute = KTRN_KeyVal_GetInteger(id);
    // An attribute may have several values, and all of them are taken.
    for (KTRN_KeyVal *v = KTRN_AttrList_Find(e->attributes, attribute); v != nullptr;
         v = KTRN_AttrList_FindNext(e->attributes, attribute, v))
      if (KTRN_AttrList_AddKeyVal(result, v) == nullptr)
        return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  }
  return 0;
}

int32_t KTADM_Admin_FindEntities(KTRNDM *dm, int32_t type, KTRN_AttrList *match, InstanceColl *coll,
                                 int32_t flag, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  // The search gets null for an empty match, so that it puts no condition on the entities of the
  // type.
  KTRN_AttrList *keys = emptyList(match) ? nullptr : match;
  int32_t position = -1;
  KTRNDM_Entity *e = nullptr;
  if (KTRNDM_FindFirstEntity(dm, type, keys, &position, &e, stack) != 0)
    return mapFailure(stack, "KTRNDM_FindFirstEntity", in);
  while (e != nullptr) {
    KTRN_AttrList *l = nullptr;
    // Flag 1 hands out a full copy of the attributes, while other values give just the primary key
    // attributes, enough to find the entity again.
    if (flag == 1) {
      if (KTRN_AttrList_Create(&l) != 0 || KTRN_AttrList_Copy(&l, e->attributes) != 0) {
        KTRN_AttrList_Destroy(l);
        return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
      }
    } else if (KTRNDM_Entity_GetPKAttributes(dm, e, &l, stack) != 0) {
      return ADM_FAIL_FROM(stack, KTADM_ERR_MEMORY, "KTRNDM_Entity_GetPKAttributes", in);
    }
    // After a successful add the list is left to the collection. Only when the add fails is it
    // still this function's to destroy.
    if (InstanceColl_Add(coll, type, l) != 0) {
      KTRN_AttrList_Destroy(l);
      return ADM_FAIL(stack, KTADM_ERR_ADD, in);
    }
    // The position carries the search from one match to the next, so type and keys must be the
    // same as in the first call. A failure here leaves the instances collected so far in the
    // collection.
    if (KTRNDM_FindNextEntity(dm, type, keys, &position, &e, stack) != 0)
      return mapFailure(stack, "KTRNDM_FindNextEntity", in);
  }
  return 0;
}

int32_t KTADM_Template2Service(KTRN_AttrList *templateAttributes, KTRN_AttrList *typeAttributes,
                               KTRN_AttrList *callerAttributes, KTRN_AttrList **result,
                               ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  // The result must be a list that already exists. It is appended to and not emptied first.
  if (result == nullptr || *result == nullptr || templateAttributes == nullptr ||
      typeAttributes == nullptr)
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  // The entity type is set after the template values so that it replaces a type value selected
  // from the template, which describes a template and not a service.
  if (!selectTemplateValues(templateAttributes, typeAttributes, result) ||
      !setFirstInteger(result, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_SERVICE))
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (callerAttributes == nullptr) return 0;
  // Caller values come last and so win over the template, and they are not checked against the
  // type definition. If the template gives 25 the value 1 and the caller gives it 0, the service
  // has 0. If the caller repeats an id, its last value replaces the earlier one.
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(callerAttributes); v != nullptr;
       v = KTRN_AttrList_GetNext(callerAttributes, v))
    if (!setFirst(result, v)) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  return 0;
}

int32_t KTADM_Template2Datasource(KTRN_AttrList *templateAttributes, KTRN_AttrList *typeAttributes,
                                  KTRN_AttrList *callerAttributes, KTRN_AttrList **result,
                                  ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (result == nullptr || *result == nullptr || templateAttributes == nullptr ||
      typeAttributes == nullptr ||
      !selectTemplateValues(templateAttributes, typeAttributes, result) ||
      !setFirstInteger(result, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_DATA_SOURCE))
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  // Of the caller's attributes only the service name is used. Service creation passes the finished
  // service list here, so the data source carries the name the service really got. A missing name
  // is no error.
  KTRN_KeyVal *name = callerAttributes != nullptr
                          ? KTRN_AttrList_Find(callerAttributes, KTADM_ATTR_SERVICE)
                          : nullptr;
  if ((name != nullptr && KTRN_AttrList_AddKeyVal(result, name) == nullptr) ||
      KTRN_AttrList_AddString(result, KTADM_ATTR_DATASOURCE_NAME, KTADM_DEFAULT_DATASOURCE) ==
          nullptr)
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  return 0;
}

int32_t KTADM_Admin_SrvcTemplate_CreateService(KTRNDM *dm, KTRN_AttrList *templateMatch,
                                               KTRN_AttrList *callerAttributes,
                                               ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRNDM_Entity *serviceType = nullptr, *templ = nullptr;
  int32_t rc = findTypeDefinition(dm, KTRNDM_TYPE_SERVICE, &serviceType, stack);
  // A negative result means that no record was pushed yet, unlike a failed search, which left its
  // own.
  if (rc < 0) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (rc != 0 || serviceType == nullptr)
    return ADM_FAIL_FROM(stack, KTADM_ERR_NO_ENTITY, "KTRNDM_FindUniqueEntity", in);
  if (matchingEntity(dm, KTRNDM_TYPE_SERVICE_TEMPLATE, templateMatch, &templ, in, stack) != 0)
    return 1;
  OwnedList service;
  if (service.list == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (KTADM_Template2Service(templ->attributes, serviceType->attributes, callerAttributes,
                             &service.list, stack) != 0)
    return 1;
  // The service is in the model from here on, and the later failures do not take it out again. A
  // result of 1 therefore does not prove that nothing was added.
  if (addBuilt(dm, service.list, in, stack) != 0) return 1;
  KTRN_KeyVal *agent = KTRN_AttrList_Find(service.list, KTADM_ATTR_AGENT_LINK);
  if (agent == nullptr) return ADM_FAIL(stack, KTADM_ERR_MISSING_VALUE, in);
  // Zero marks the agent itself, the same value portEntry searches for when it needs the agent. It
  // gets no data source, so the work ends here. With another value a data source entity follows.
  if (KTRN_KeyVal_GetInteger(agent) == 0) return 0;
  KTRNDM_Entity *sourceType = nullptr;
  rc = findTypeDefinition(dm, KTRNDM_TYPE_DATA_SOURCE, &sourceType, stack);
  if (rc < 0) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (rc != 0) return mapFailure(stack, "KTRNDM_FindUniqueEntity", in);
  // A missing data source definition is reported as a fault of the model, while a missing service
  // definition above gives the no-entity id.
  if (sourceType == nullptr)
    return ADM_FAIL_FROM(stack, KTADM_ERR_DATA_MODEL, "KTRNDM_FindUniqueEntity", in);
  // The template may have moved with the add: found again.
  if (matchingEntity(dm, KTRNDM_TYPE_SERVICE_TEMPLATE, templateMatch, &templ, in, stack) != 0)
    return 1;
  OwnedList source;
  if (source.list == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (KTADM_Template2Datasource(templ->attributes, sourceType->attributes, service.list,
                                &source.list, stack) != 0)
    return 1;
  return addBuilt(dm, source.list, in, stack);
}

int32_t KTADM_Admin_GetVersion(KTRNDM *dm, KTRN_AttrList **list, ERRLIB_ErrorStack *stack) {
  int32_t version = 0;
  // The version is added only if it could be read and there is a list to take it. All these
  // failures share the memory id.
  if (KTRNDM_GetVersion(dm, &version, stack) != 0 || list == nullptr || *list == nullptr ||
      KTRN_AttrList_AddInteger(list, KTADM_ATTR_DM_VERSION, version) == nullptr)
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, __func__);
  return 0;
}

namespace {

// This and the three functions after it give the user and group calls one signature, so that a
// single walk can serve both kinds.
int32_t firstUser(UAM_Handle *uam, UAM_ResumeHandle *cursor, char **name, int32_t *found,
                  ERRLIB_ErrorStack *stack) {
  return UAM_Groups_GetFirstUser(uam, cursor, nullptr, name, found, stack);
}
int32_t nextUser(UAM_Handle *uam, UAM_ResumeHandle *cursor, char **name, int32_t *found,
                 ERRLIB_ErrorStack *stack) {
  return UAM_Groups_GetNextUser(uam, cursor, 0, name, found, stack);
}
int32_t firstGroup(UAM_Handle *uam, UAM_ResumeHandle *cursor, char **name, int32_t *found,
                   ERRLIB_ErrorStack *stack) {
  return UAM_Groups_GetFirstGroup(uam, cursor, 0, name, found, stack);
}
int32_t nextGroup(UAM_Handle *uam, UAM_ResumeHandle *cursor, char **name, int32_t *found,
                  ERRLIB_ErrorStack *stack) {
  return UAM_Groups_GetNextGroup(uam, cursor, 0, name, found, stack);
}

bool cancelRequested(KTADM_Context *context) {
  // Without a context the walk cannot be cancelled.
  if (context == nullptr) return false;
  if (STASYNC_StateCheck(context->sync, &context->state, KTADM_CONTEXT_CANCEL, 0, 0, nullptr) == 0)
    return true;
  return false;
}

}  // namespace

// Pairs the attribute id under which names are stored with the two steps of a walk. Another kind
// of name needs only another such entry.
const KTADM_NetEnumerator KTADM_NetUsers = {KTADM_ATTR_OS_USER, firstUser, nextUser};
const KTADM_NetEnumerator KTADM_NetGroups = {KTADM_ATTR_OS_GROUP, firstGroup, nextGroup};

int32_t KTADM_Admin_EnumNetInfo(const KTADM_NetEnumerator *enumerator, KTADM_Context *context,
                                KTRN_AttrList **result, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  UAM_Handle *uam = nullptr;
  UAM_ResumeHandle *cursor = nullptr;
  if (UAM_Create(&uam, stack) != 0) return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "UAM_Create", in);
  if (UAM_ResumeHandle_Create(uam, &cursor, stack) != 0) {
    // The cursor was made from the handle, so the handle goes last: here it is the only thing to
    // undo, and at the end it follows the cursor.
    UAM_Destroy(uam, stack);
    return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "UAM_ResumeHandle_Create", in);
  }
  int32_t rc = 0;
  char *name = nullptr;
  int32_t found = 0;
  // A cancellation that is already pending skips the walk, and the result is an unchanged list
  // with success.
  if (!cancelRequested(context)) {
    if (enumerator->first(uam, cursor, &name, &found, stack) != 0) {
      rc = ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "UAM_Groups_GetFirst", in);
      // Keeps the reading-off loop below from stepping a walk that never began.
      found = 0;
    }
    while (rc == 0 && found) {
      // Cancelling is not an error: the names added so far stay in the result and 0 is returned.
      // With names A, B, C and a cancellation seen after A was added, the list holds A, and the
      // loop below frees B, reads and frees C, and stops at the end.
      if (cancelRequested(context)) break;
      // If the add fails, found is still set, so the rest of the walk is read off below just as
      // after a cancellation.
      if (KTRN_AttrList_AddString(result, enumerator->attributeId, name) == nullptr)
        rc = ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
      // The name belongs to the walk until freed here. The pointer is overwritten with the result
      // of the free before the next step stores into it, so an old name is not freed again.
      name = (char *)MMFLAT_Free(name, MM_AT(stack));
      // A failing next step ends the walk as its end does.
      if (rc == 0 && enumerator->next(uam, cursor, &name, &found, stack) != 0) found = 0;
    }
    // The walk is left before its end only here: the rest is read off so
    // that the next walk of this process starts at the top.
    while (found) {
      name = (char *)MMFLAT_Free(name, MM_AT(stack));
      if (enumerator->next(uam, cursor, &name, &found, stack) != 0) found = 0;
    }
  }
  MMFLAT_Free(name, MM_AT(stack));
  UAM_ResumeHandle_Destroy(uam, cursor, stack);
  UAM_Destroy(uam, stack);
  return rc;
}

int32_t KTADM_Admin_GetOSInfo(KTADM_Context *context, int32_t code, KTRN_AttrList *,
                              KTRN_AttrList **result, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  // Checked once for all codes, since the supported ones append to the list. The context matters
  // only for the user and group walks; type and host name are answered from constants.
  if (result == nullptr || *result == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  switch (code) {
    case KTADM_OS_TYPE:
      if (KTRN_AttrList_AddInteger(result, KTADM_ATTR_OS_TYPE, KTADM_OS_TYPE_UNIX) == nullptr)
        return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
      return 0;
    case KTADM_OS_NAME: return ADM_FAIL(stack, KTADM_ERR_UNSUPPORTED, "KTADM_Admin_GetOSName");
    case KTADM_OS_USERS: return KTADM_Admin_EnumNetInfo(&KTADM_NetUsers, context, result, stack);
    case KTADM_OS_HOST:
      if (KTRN_AttrList_AddString(result, KTADM_ATTR_OS_HOST, KTADM_OS_HOST_NAME) == nullptr)
        return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
      return 0;
    case KTADM_OS_GROUPS: return KTADM_Admin_EnumNetInfo(&KTADM_NetGroups, context, result, stack);
    default: return ADM_FAIL(stack, KTADM_ERR_UNSUPPORTED, in);
  }
}

int32_t KTADM_Context_Create(KTADM_Context **context, ERRLIB_ErrorStack *stack) {
  *context = (KTADM_Context *)MMFLAT_NewClear(sizeof(KTADM_Context), MM_AT(stack));
  if (*context == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, __func__);
  // A context without its synchronisation object is of no use, so it is freed again and the
  // caller's pointer overwritten instead of being left at freed memory.
  if (STASYNC_Create(&(*context)->sync, stack) != 0) {
    *context = (KTADM_Context *)MMFLAT_Free(*context, MM_AT(stack));
    return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "STASYNC_Create", __func__);
  }
  (*context)->state = KTADM_CONTEXT_RUNNING;
  return 0;
}

int32_t KTADM_Context_Cancel(KTADM_Context *context, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (context == nullptr) return ADM_FAIL(stack, KTADM_ERR_FAILED, in);
  if (STASYNC_StateLock(context->sync, stack) != 0)
    return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "STASYNC_StateLock", in);
  // Tested under the lock, so that of two callers cancelling at once only one posts the request.
  // The other is refused while the state still says cancel.
  if (context->state == KTADM_CONTEXT_CANCEL) {
    STASYNC_StateUnlock(context->sync, stack);
    return ADM_FAIL(stack, KTADM_ERR_FAILED, in);
  }
  // The change and the wait run under the lock taken above, and both failures leave through the
  // same unlock. The wait has no time limit, so this call may block its caller.
  if (STASYNC_StateChange(context->sync, &context->state, context->state, KTADM_CONTEXT_CANCEL, 1,
                          1, 1, stack) != 0 ||
      STASYNC_WaitForStateChange(context->sync, &context->state, KTADM_CONTEXT_RUNNING,
                                 STASYNC_INFINITE, 1, 1, stack) != 0) {
    STASYNC_StateUnlock(context->sync, stack);
    return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "STASYNC_WaitForStateChange", in);
  }
  STASYNC_StateUnlock(context->sync, stack);
  return 0;
}

void KTADM_Context_Destroy(KTADM_Context *context) {
  if (context == nullptr) return;
  // The synchronisation object is reached through the context and has to go first. There is no
  // error stack here, so failures of the cleanup are not reported.
  STASYNC_Destroy(context->sync, nullptr);
  MMFLAT_Free(context, MM_AT(nullptr));
}

namespace {

// The backup slot to write: the first that cannot be opened for reading,
// else the one modified longest ago (the lowest number among equals).
int32_t backupSlot(const char *path, int32_t count) {
  int32_t oldest = 1;
  struct timespec oldestTime = {};
  // The suffix needs at most 17 bytes: five for the text, up to eleven for the number and one for
  // the terminator. The 32 spare bytes therefore suffice as long as the path is within
  // KTADM_SAVE_PATH_MAX, which KTADM_Admin_Save checks.
  char name[KTADM_SAVE_PATH_MAX + 32];
  for (int32_t n = 1; n <= count; n++) {
    snprintf(name, sizeof name, "%s.bak.%d", path, n);
    FILE *f = fopen(name, "r");
    if (f == nullptr) return n;
    struct stat st = {};
    int ok = fstat(fileno(f), &st);
    fclose(f);
    if (ok != 0) return n;
    // The first slot sets the starting value, and strict comparison keeps the lower number among
    // equals. Times of 30, 10 and 10 seconds for three slots choose slot 2. Nanoseconds decide
    // between saves within one second.
    if (n == 1 || st.st_mtim.tv_sec < oldestTime.tv_sec ||
        (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
      oldest = n;
      oldestTime = st.st_mtim;
    }
  }
  return oldest;
}

int32_t backupFailed(ERRLIB_ErrorStack *stack, const char *call, const char *path, const char *in) {
  // Takes errno as it stands on entry, so it has to be preserved up to this call.
  ERRLIB_PUSH_OS(stack, MOD_OS, errno, call, in);
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, KTADM_ERR_BACKUP, MOD_SRVADM, path, call, in,
                             __LINE__, nullptr);
  return 1;
}

// Copies the file into the backup, which takes the file's permission bits.
int32_t copyBackup(const char *path, const char *backup, ERRLIB_ErrorStack *stack) {
  const char *in = "KTADM_Admin_Save";
  // Neither the file nor the backup is reached through a link.
  int source = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  FILE *from = source >= 0 ? fdopen(source, "r") : nullptr;
  if (from == nullptr) {
    // A descriptor that fdopen refused is not owned by a stream and must be closed by hand. Once
    // fdopen succeeds, fclose closes both.
    if (source >= 0) close(source);
    ERRLIB_PUSH_OS(stack, MOD_OS, errno, "fopen", in);
    return ADM_FAIL_FROM(stack, KTADM_ERR_DM_LOCK, "fopen", in);
  }
  struct stat st = {};
  // Only the read, write and execute bits are carried over. If the file cannot be examined, the
  // backup is kept to its owner with 0600.
  mode_t mode = fstat(fileno(from), &st) == 0 ? (st.st_mode & 0777) : 0600;
  int fd = open(backup, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  FILE *to = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (to == nullptr) {
    // Closing may change errno, which backupFailed is about to report, so the value is saved and
    // put back.
    int err = errno;
    if (fd >= 0) close(fd);
    fclose(from);
    errno = err;
    return backupFailed(stack, "fopen", path, in);
  }
  // An existing backup keeps its old bits until now.
  if (fchmod(fd, mode) != 0) {
    fclose(from);
    fclose(to);
    return backupFailed(stack, "fchmod", path, in);
  }
  char block[KTADM_BACKUP_BLOCK];
  int32_t rc = 0;
  for (;;) {
    size_t n = fread(block, 1, sizeof block, from);
    if (n > 0) {
      size_t written = fwrite(block, 1, n, to);
      if (written != n) {
        rc = backupFailed(stack, "fwrite", path, in);
        break;
      }
    }
    // A short block means the end of the file or a read error, and ferror tells which. A file of
    // exactly two blocks takes a third round that reads nothing.
    if (n < sizeof block) {
      if (ferror(from)) rc = backupFailed(stack, "fread", path, in);
      break;
    }
  }
  fclose(from);
  // Buffered data may be written only at the close, so a full disk can first show here. An earlier
  // failure keeps its own record and gets no second one.
  if (fclose(to) != 0 && rc == 0) rc = backupFailed(stack, "fclose", path, in);
  return rc;
}

}  // namespace

int32_t KTADM_Admin_Save(KTRNDM *dm, const char *path, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  // The length limit is what keeps the backup names within their fixed buffers, here and in
  // backupSlot.
  if (dm == nullptr || path == nullptr || strlen(path) > KTADM_SAVE_PATH_MAX)
    return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, in);
  int32_t count = 0;
  KTRNDM_GetNrBackups(dm, &count, stack);
  // A count that could not be read stays 0 and is treated like one below 1: a single slot is used,
  // so a save does not go without a backup.
  if (count < 1) count = 1;
  char backup[KTADM_SAVE_PATH_MAX + 32];
  snprintf(backup, sizeof backup, "%s.bak.%d", path, backupSlot(path, count));
  // Comes before the file is opened for the save: if no backup can be made, the file is not
  // touched.
  if (copyBackup(path, backup, stack) != 0) return 1;
  FILE *f = nullptr;
  if (KTRNDM_OpenHandle(path, 1, &f, stack) != 0)
    return ADM_FAIL_FROM(stack, KTADM_ERR_DM_LOCK, "KTRNDM_OpenHandle", in);
  if (KTRNDM_VerifyTimeStamp(dm, f, stack) != 0) {
    // The id is taken before the handle is closed, because closing may push a record of its own
    // and mappedId would then judge that one.
    int32_t id = mappedId(stack);
    KTRNDM_CloseHandle(f, stack);
    return ADM_FAIL_FROM(stack, id, "KTRNDM_VerifyTimeStamp", in);
  }
  int32_t rc = KTRNDM_INI_SaveAside(dm, path, f, stack);
  int32_t id = rc != 0 ? mappedId(stack) : 0;
  // A failing close spoils a save that went well so far, and its own record is left to explain it.
  // If the save had failed already, that failure is reported instead.
  if (KTRNDM_CloseHandle(f, stack) != 0 && rc == 0) return 1;
  if (rc != 0) return ADM_FAIL_FROM(stack, id, "KTRNDM_INI_SaveAside", in);
  return 0;
}

// ===========================================================================
// Services on this host.

namespace {

// The same format writes the line and builds the text that unregistration searches for, so a
// change here leaves lines already written unfindable. Port 5100 and name ABC give Tw5_5100, then
// 5100/tcp, then a comment ending in ABC. The newline is not part of it.
const char *const kServicesLine = "Tw5_%d\t\t\t%d/tcp\t\t# Tarnfield 5 service %s";
const int32_t kReadStep = 1024;  // the services file is read in these steps
const int32_t kPortMin = 1;
const int32_t kPortMax = 65535;
const int32_t kStartPings = 7;
const int kLockAttempts = 8;          // locks won on a services file replaced meanwhile
const mode_t kServicesMode = 0644;    // a services file registration creates
const int32_t kFirstPingDelay = 500;  // ms, doubled before every further ping

const char *gServicesFile = nullptr;  // null: KTADM_SERVICES_FILE
void (*gServiceSleep)(int32_t ms) = nullptr;

const char *servicesFile() {
  return gServicesFile != nullptr ? gServicesFile : KTADM_SERVICES_FILE;
}

void serviceSleep(int32_t ms) {
  if (gServiceSleep != nullptr) {
    gServiceSleep(ms);
    return;
  }
  TM_MilliSleep((uint32_t)ms);
}

// Takes the error number as an argument, so that callers can save errno before their cleanup.
int32_t pushOs(ERRLIB_ErrorStack *stack, int err, const char *call, const char *in) {
  ERRLIB_PUSH_OS(stack, MOD_OS, err, call, in);
  return 1;
}

// The service entity {20: name}; a list that cannot be built gives 5.
int32_t namedService(KTRNDM *dm, const char *name, KTRNDM_Entity **service, const char *in,
                     ERRLIB_ErrorStack *stack) {
  OwnedList match;
  if (match.list == nullptr ||
      KTRN_AttrList_AddString(&match.list, KTADM_ATTR_SERVICE, name) == nullptr)
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  return matchingEntity(dm, KTRNDM_TYPE_SERVICE, match.list, service, in, stack);
}

// The first value of an attribute, or null.
KTRN_KeyVal *firstValue(KTRNDM_Entity *e, int32_t id) {
  KTRN_KeyVal *v = nullptr;
  // A failed lookup counts as a missing value. No stack is passed, so testing for an optional
  // attribute leaves no record behind.
  if (KTRNDM_Entity_FindFirstKeyValue(e, id, &v, nullptr) != 0) return nullptr;
  return v;
}

// What registration and unregistration need of a service.
struct PortEntry {
  // Taken from the service entity and not freed by anyone here, so it must be used before the
  // model changes.
  const char *name;
  int32_t port;
};

// The service, its register flag and its port entry. Gives 0 with
// *registered set, or 1. A dependent service whose agent is missing takes
// its own flag, leaving the agent's 31 on the stack; without the flag the
// result is then 1.
int32_t portEntry(KTRNDM *dm, KTRN_AttrList *match, const int32_t *required, size_t count,
                  PortEntry *entry, bool *registered, const char *in, ERRLIB_ErrorStack *stack) {
  *registered = false;
  KTRNDM_Entity *service = nullptr;
  if (matchingEntity(dm, KTRNDM_TYPE_SERVICE, match, &service, in, stack) != 0) return 1;
  // After this loop the attributes in the list can be read without a null test. The agent link,
  // the name and the address are read that way below, so a caller's list has to include these
  // three.
  for (size_t i = 0; i < count; i++)
    if (firstValue(service, required[i]) == nullptr)
      return ADM_FAIL(stack, KTADM_ERR_MISSING_VALUE, in);
  // A dependent service is registered according to its agent's flag, and the agent according to
  // its own.
  KTRNDM_Entity *flagOwner = service;
  bool agentMissing = false;
  if (KTRN_KeyVal_GetInteger(firstValue(service, KTADM_ATTR_AGENT_LINK)) != 0) {
    OwnedList agentMatch;
    if (agentMatch.list == nullptr ||
        KTRN_AttrList_AddInteger(&agentMatch.list, KTADM_ATTR_AGENT_LINK, 0) == nullptr)
      return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
    KTRNDM_Entity *agent = nullptr;
    if (matchingEntity(dm, KTRNDM_TYPE_SERVICE, agentMatch.list, &agent, in, stack) != 0)
      agentMissing = true;
    else
      flagOwner = agent;
  }
  KTRN_KeyVal *flag = firstValue(flagOwner, KTADM_ATTR_REGISTER_PORT);
  // A flag that is missing or false means there is nothing to do: the result is success with
  // registered still false, and the caller returns at once.
  if (flag == nullptr || KTRN_KeyVal_GetBoolean(flag) == 0) return agentMissing ? 1 : 0;
  // The name and the port go into a line of the services database: a line
  // break or other control character would add entries of its own.
  entry->name = KTRN_KeyVal_GetString(firstValue(service, KTADM_ATTR_SERVICE));
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // control characters, so names with such bytes would be refused.
  for (const char *c = entry->name; c != nullptr && *c != '\0'; c++)
    if ((unsigned char)*c < 0x20 || *c == 0x7f) return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, in);
  const char *address = KTRN_KeyVal_GetString(firstValue(service, KTADM_ATTR_ADDRESS));
  const char *dot = address != nullptr ? strrchr(address, '.') : nullptr;
  // The port is what follows the last dot: host.5100 and 10.0.0.1.5100 both give 5100. An address
  // without a dot has to be the number itself.
  const char *digits = dot != nullptr ? dot + 1 : address;
  int32_t port = 0;
  // Stopping above 65535 keeps the sum small: the largest value reached is 65535 * 10 + 9 =
  // 655359, so a long row of digits cannot overflow. The input 70000 ends the loop above the limit
  // and is refused below.
  for (const char *c = digits; c != nullptr && *c != '\0' && port <= kPortMax; c++) {
    if (*c < '0' || *c > '9') {
      // Falls outside the valid range and is refused by the test below, as is the 0 left by an
      // empty number such as in "host.".
      port = 0;
      break;
    }
    port = port * 10 + (*c - '0');
  }
  if (entry->name == nullptr || port < kPortMin || port > kPortMax)
    return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, in);
  entry->port = port;
  *registered = true;
  return 0;
}

// The service's line without its newline; null when memory is short.
char *serviceLine(const PortEntry &entry, ERRLIB_ErrorStack *stack) {
  // The first call only measures. Its result leaves out the terminator, hence the one byte more in
  // the allocation and in the second call.
  int n = snprintf(nullptr, 0, kServicesLine, entry.port, entry.port, entry.name);
  char *line = (char *)MMFLAT_New(n + 1, MM_AT(stack));
  if (line != nullptr)
    snprintf(line, (size_t)n + 1, kServicesLine, entry.port, entry.port, entry.name);
  return line;
}

// The whole line of the text that is the service's: a match that starts a
// line and ends at a line break or the end of the text.
const char *findLine(const char *text, size_t length, const char *line) {
  size_t n = strlen(line);
  for (const char *at = text; at + n <= text + length;) {
    const char *hit = (const char *)memmem(at, (size_t)(text + length - at), line, n);
    if (hit == nullptr) return nullptr;
    const char *end = hit + n;
    // Keeps a line that merely contains the text, such as one commented out with a leading mark,
    // from being taken. The first comparison also keeps hit[-1] from reading before the buffer.
    bool starts = hit == text || hit[-1] == '\n' || hit[-1] == '\r';
    // Without this a service AB would match the line of a service ABC on the same port.
    bool ends = end == text + length || *end == '\n' || *end == '\r';
    if (starts && ends) return hit;
    at = hit + 1;
  }
  return nullptr;
}

// Reads an open file whole, growing the buffer by a step at a time.
int32_t readWhole(int fd, char **text, size_t *length, const char *in, ERRLIB_ErrorStack *stack) {
  size_t room = kReadStep, used = 0;
  // The extra byte is for the terminator, which readWhole adds behind the data without counting it
  // in the length.
  char *buf = (char *)MMFLAT_New((int32_t)room + 1, MM_AT(stack));
  if (buf == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  for (;;) {
    // Makes sure a full step fits before each read. After a first read of 1024 bytes, or even of
    // 100, less than a step is free and the buffer grows to 2048.
    if (room - used < (size_t)kReadStep) {
      char *bigger = (char *)MMFLAT_New((int32_t)(room + kReadStep) + 1, MM_AT(stack));
      if (bigger == nullptr) {
        MMFLAT_Free(buf, MM_AT(stack));
        return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
      }
      memcpy(bigger, buf, used);
      MMFLAT_Free(buf, MM_AT(stack));
      buf = bigger;
      room += kReadStep;
    }
    ssize_t n = read(fd, buf + used, kReadStep);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Freeing may change errno, so it is saved first.
      int err = errno;
      MMFLAT_Free(buf, MM_AT(stack));
      pushOs(stack, err, "read", in);
      return ADM_FAIL(stack, KTADM_ERR_SERVICES_IO, in);
    }
    if (n == 0) break;
    used += (size_t)n;
  }
  // The caller owns the text from here and releases it with MMFLAT_Free. The length is what
  // counts, since the file may itself contain zero bytes.
  buf[used] = '\0';
  *text = buf;
  *length = used;
  return 0;
}

bool writeAll(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a failure, since repeating it could go on forever.
    // A short write simply continues with the rest.
    if (w <= 0) return false;
    data += w;
    n -= (size_t)w;
  }
  return true;
}

// Writes the text without [cut, cut + skip) to a new sibling of the file,
// created exclusively with the file's mode and owner, and renames it over
// the file: the file is replaced whole or not at all.
int32_t replaceWithout(const char *path, const struct stat &original, const char *text,
                       size_t length, size_t cut, size_t skip, const char *in,
                       ERRLIB_ErrorStack *stack) {
  // The sibling lies in the same directory and so on the same file system, as rename needs to swap
  // the files in one step. mkostemp puts the final name into this string, which the later rename
  // and unlink use.
  std::string sibling = std::string(path) + ".XXXXXX";
  int fd = mkostemp(&sibling[0], O_CLOEXEC);
  if (fd < 0) {
    pushOs(stack, errno, "mkostemp", in);
    return ADM_FAIL(stack, KTADM_ERR_SERVICES_IO, in);
  }
  // Holds the name of the first step that failed and stays null while all goes well; a failure
  // skips the steps after it. The data is forced to disk before the rename, so that the name does
  // not come to stand for a file whose content could still be lost.
  const char *call = nullptr;
  if (fchmod(fd, original.st_mode & 07777) != 0)
    call = "fchmod";
  else if ((original.st_uid != geteuid() || original.st_gid != getegid()) &&
           fchown(fd, original.st_uid, original.st_gid) != 0)
    call = "fchown";
  else if (!writeAll(fd, text, cut) || !writeAll(fd, text + cut + skip, length - cut - skip))
    call = "write";
  else if (fsync(fd) != 0)
    call = "fsync";
  // Saved before the close, which may overwrite the error of the failed step.
  int err = errno;
  if (close(fd) != 0 && call == nullptr) {
    call = "close";
    err = errno;
  }
  if (call == nullptr && rename(sibling.c_str(), path) != 0) {
    call = "rename";
    err = errno;
  }
  if (call == nullptr) return 0;
  // Reached only when the rename did not take place, so the services file is still the old one and
  // just the sibling has to go.
  unlink(sibling.c_str());
  pushOs(stack, err, call, in);
  return ADM_FAIL(stack, KTADM_ERR_SERVICES_IO, in);
}

// The services file opened with flags and locked: registration and
// unregistration take the same advisory lock (flock, held until the
// descriptor is closed), so that no line appended between an
// unregistration's read and its rename is lost. An unregistration renames
// a new file over the old one: a lock won on a file no longer at the path
// is let go and the file now there locked instead. -1 with the error pushed.
int openServicesLocked(const char *path, int flags, const char *in, ERRLIB_ErrorStack *stack) {
  for (int attempt = 0; attempt < kLockAttempts; attempt++) {
    // The mode is used only when the flags include O_CREAT, as registration's do.
    int fd = open(path, flags | O_CLOEXEC, kServicesMode);
    if (fd < 0) {
      pushOs(stack, errno, "open", in);
      return -1;
    }
    int locked;
    // Waits until the other holder lets go. A signal may interrupt the wait, which is then taken
    // up again.
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      pushOs(stack, errno, "flock", in);
      close(fd);
      return -1;
    }
    struct stat held, named;
    // Device and inode together tell whether the locked file is still the one at the path. If the
    // path is gone for the moment, that counts as replaced too.
    if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    // Closing also gives up the lock on the outdated file, and the next attempt opens the path
    // afresh.
    close(fd);
  }
  pushOs(stack, EAGAIN, "flock", in);
  return -1;
}

}  // namespace

#ifdef TARNW_TEST_HOOKS
// The pointer is kept as given, so the string has to outlive its use. Null brings back the default
// path.
extern "C" void KTADM_Test_SetServicesFile(const char *path) { gServicesFile = path; }
extern "C" void KTADM_Test_SetServiceSleep(void (*sleep)(int32_t ms)) { gServiceSleep = sleep; }
#endif

int32_t KTADM_Admin_OSService_Create(KTRNDM *dm, const char *, KTRN_AttrList *match,
                                     ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  static const int32_t required[] = {KTADM_ATTR_AGENT_LINK, KTADM_ATTR_SERVICE,
                                     KTADM_ATTR_QUEUE_DIRECTORY, KTADM_ATTR_PROGRAM,
                                     KTADM_ATTR_ADDRESS};
  PortEntry entry = {};
  bool registered = false;
  int32_t rc = portEntry(dm, match, required, sizeof required / sizeof *required, &entry,
                         &registered, in, stack);
  if (rc != 0 || !registered) return rc;
  char *known = nullptr;
  // The lookup takes the port in network byte order. Success here is the refusal: the port already
  // has an entry, under whatever name.
  if (GNSKT_GetServByPort(htons((uint16_t)entry.port), "tcp", &known, stack) == 0) {
    MMFLAT_Free(known, MM_AT(stack));
    return ADM_FAIL(stack, KTADM_ERR_PORT_KNOWN, in);
  }
  // Not finding the port is the wanted case, so the record it left has to go before a success is
  // returned. This empties the whole stack, including the record portEntry leaves for a missing
  // agent.
  ERRLIB_ErrorStack_Clear(stack);
  // Appending leaves existing entries alone, and a missing file is created.
  int fd = openServicesLocked(servicesFile(), O_WRONLY | O_CREAT | O_APPEND, in, stack);
  if (fd < 0) return ADM_FAIL(stack, KTADM_ERR_SERVICES_OPEN, in);
  FILE *f = fdopen(fd, "a");
  if (f == nullptr) {
    pushOs(stack, errno, "fdopen", in);
    close(fd);
    return ADM_FAIL(stack, KTADM_ERR_SERVICES_OPEN, in);
  }
  // The newline is written separately because the format is shared with the search for the line.
  bool written =
      fprintf(f, kServicesLine, entry.port, entry.port, entry.name) >= 0 && fputc('\n', f) != EOF;
  // Saved before fclose, which may change it.
  int err = errno;
  // Writes out the buffered line and then closes the descriptor, which also releases the lock. The
  // line is thus in the file before anyone waiting for the lock can go on. A failing close is
  // reported first, even when the writing had failed already.
  if (fclose(f) != 0) {
    pushOs(stack, errno, "fclose", in);
    return ADM_FAIL(stack, KTADM_ERR_FAILED, in);
  }
  if (!written) {
    pushOs(stack, err, "fprintf", in);
    return ADM_FAIL(stack, KTADM_ERR_SERVICES_IO, in);
  }
  return 0;
}

int32_t KTADM_Admin_OSService_CreateIndirect(KTRNDM *dm, const char *dmPath, KTRN_AttrList *match,
                                             ERRLIB_ErrorStack *stack) {
  return KTADM_Admin_OSService_Create(dm, dmPath, match, stack);
}

int32_t KTADM_Admin_OSService_Delete(KTRNDM *dm, KTRN_AttrList *match, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  // Fewer attributes than for registration: program and queue directory are not needed to find the
  // line, so a service lacking them can still be unregistered.
  static const int32_t required[] = {KTADM_ATTR_AGENT_LINK, KTADM_ATTR_SERVICE, KTADM_ATTR_ADDRESS};
  PortEntry entry = {};
  bool registered = false;
  int32_t rc = portEntry(dm, match, required, sizeof required / sizeof *required, &entry,
                         &registered, in, stack);
  if (rc != 0 || !registered) return rc;
  // The file itself is replaced, not a link to it.
  char *path = realpath(servicesFile(), nullptr);
  if (path == nullptr) pushOs(stack, errno, "realpath", in);
  // An unresolved path and a failed open both leave -1 and share the exit below. No O_CREAT is
  // given, since there would be nothing to remove from a new file.
  int fd = path != nullptr ? openServicesLocked(path, O_RDWR, in, stack) : -1;
  if (fd < 0) {
    free(path);
    return ADM_FAIL(stack, KTADM_ERR_SERVICES_OPEN, in);
  }
  char *text = nullptr, *line = nullptr;
  size_t length = 0;
  struct stat st = {};
  // Stays 0 when the text holds no such line: removing an entry that is not there is a success.
  rc = 0;
  // Read under the lock, as its mode and owner are given to the replacement file.
  if (fstat(fd, &st) != 0) {
    pushOs(stack, errno, "fstat", in);
    rc = ADM_FAIL(stack, KTADM_ERR_SERVICES_IO, in);
  } else if (readWhole(fd, &text, &length, in, stack) != 0) {
    rc = 1;
  } else if ((line = serviceLine(entry, stack)) == nullptr) {
    rc = ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  } else if (const char *hit = findLine(text, length, line)) {
    // The cut covers the line and the line breaks directly after it, including empty lines that
    // follow. For the text "a\nL\nb\n" and the line L, cut is 2 and skip grows from 1 to 2, which
    // leaves "a\nb\n".
    size_t cut = (size_t)(hit - text), skip = strlen(line);
    while (cut + skip < length && (text[cut + skip] == '\r' || text[cut + skip] == '\n')) skip++;
    rc = replaceWithout(path, st, text, length, cut, skip, in, stack);
  }
  // The lock is held up to here, so the replacement is in place before a waiting registration gets
  // it. That one then finds its file is no longer at the path and opens the new one.
  close(fd);
  MMFLAT_Free(line, MM_AT(stack));
  MMFLAT_Free(text, MM_AT(stack));
  // The path comes from realpath, which uses malloc, and so is not released with MMFLAT_Free like
  // the two buffers.
  free(path);
  return rc;
}

int32_t KTADM_Admin_OSService_DeleteIndirect(KTRNDM *dm, void *, KTRN_AttrList *match,
                                             ERRLIB_ErrorStack *stack) {
  return KTADM_Admin_OSService_Delete(dm, match, stack);
}

int32_t KTADM_Management_ServiceStart(KTRNDM *dm, const char *name, const char *dmPath,
                                      ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (name == nullptr || dmPath == nullptr) return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, in);
  KTRNDM_Entity *service = nullptr;
  if (namedService(dm, name, &service, in, stack) != 0) return 1;
  KTRN_KeyVal *program = firstValue(service, KTADM_ATTR_PROGRAM);
  if (program == nullptr) return ADM_FAIL(stack, KTADM_ERR_MISSING_VALUE, in);
  char *const argv[] = {(char *)"-n", (char *)name, (char *)"-d", (char *)dmPath};
  PROCL_Handle *process = nullptr;
  if (PROCL_Create(KTRN_KeyVal_GetString(program), nullptr, argv, sizeof argv / sizeof *argv,
                   nullptr, 0, &process, stack) != 0)
    return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "PROCL_Create", in);
  int32_t started = PROCL_Start(process, stack);
  // The handle is given up whether or not the start succeeded. From here on the process is
  // followed only through pings.
  PROCL_Destroy(process, stack);
  if (started != 0) return ADM_FAIL_FROM(stack, KTADM_ERR_SERVICE_START, "PROCL_Start", in);
  // The waits double from 500 ms: 500, 1000, 2000, 4000, 8000, 16000 and 32000, 63.5 seconds in
  // all plus the time the pings take. A service that answers early ends the loop early.
  for (int32_t i = 0; i < kStartPings; i++) {
    serviceSleep(kFirstPingDelay << i);
    int32_t answered = 0;
    // A ping that fails outright ends the wait at once, while one without an answer returns 0 with
    // answered still 0 and leads to the next round.
    if (KTADM_Management_ServicePing(dm, name, &answered, stack) != 0)
      return ADM_FAIL(stack, KTADM_ERR_SERVICE_START, in);
    if (answered == 1) return 0;
  }
  // The process was started but did not answer in time. It is not ended here, so it may still be
  // running when this failure is returned.
  return ADM_FAIL(stack, KTADM_ERR_SERVICE_START, in);
}

int32_t KTADM_Management_ServicePing(KTRNDM *dm, const char *name, int32_t *status,
                                     ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  // Set before the arguments are checked, so a failing call also leaves the caller with 0.
  if (status != nullptr) *status = 0;
  if (name == nullptr || status == nullptr) return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, in);
  KTRNDM_Entity *service = nullptr;
  if (namedService(dm, name, &service, in, stack) != 0) return 1;
  KTRN_KeyVal *limit = firstValue(service, KTADM_ATTR_PING_TIMEOUT);
  int32_t timeout = limit != nullptr ? KTRN_KeyVal_GetInteger(limit) : KTADM_PING_TIMEOUT_DEFAULT;
  EventQueue *q = nullptr;
  int32_t receiver = 0;
  if (EventQueue_AttachFromEntity(&q, dm, service, &receiver, stack) != 0) {
    ERRLIB_Error *last =
        stack != nullptr && stack->count > 0 ? stack->records[stack->count - 1] : nullptr;
    // A queue without a receiver means that the service is not running, which is an answer and not
    // an error: the status stays 0 and the stack is cleared. ServiceStart depends on this while
    // the new process is still coming up. Other failures keep their own record.
    if (last != nullptr && last->origin == MOD_COMMON && last->id == KTEV_ERR_NO_RECEIVER) {
      ERRLIB_ErrorStack_Clear(stack);
      return 0;
    }
    return 1;
  }
  int32_t rc = EventQueue_Ping(q, "", timeout, status, stack);
  // Done before the result is looked at, so the queue is let go on failure as well.
  EventQueue_Detach(q, 0, stack);
  if (rc != 0) return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "EventQueue_Ping", in);
  return 0;
}

namespace {

// Sends one event to an attached queue and detaches it.
int32_t deliver(EventQueue *q, KTEV_Event *event, const char *in, ERRLIB_ErrorStack *stack) {
  // Takes over the queue: callers attach it and must not detach it themselves. The send may wait
  // without limit, so an administration call can block here.
  int32_t rc = EventQueue_SendEvents(q, event, 1, nullptr, KTEV_WAIT_FOREVER, stack);
  EventQueue_Detach(q, 0, stack);
  if (rc != 0) return ADM_FAIL_FROM(stack, KTADM_ERR_QUEUE_SEND, "EventQueue_SendEvents", in);
  return 0;
}

}  // namespace

int32_t KTADM_Management_Agent(KTRNDM *dm, KTEV_Event *event, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  EventQueue *q = nullptr;
  int32_t receiver = 0;
  if (EventQueue_AttachAgent(&q, dm, &receiver, stack) != 0)
    return ADM_FAIL_FROM(stack, KTADM_ERR_QUEUE_ATTACH, "EventQueue_AttachAgent", in);
  return deliver(q, event, in, stack);
}

int32_t KTADM_Management_Service(KTRNDM *dm, const char *name, KTEV_Event *event,
                                 ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  EventQueue *q = nullptr;
  int32_t receiver = 0;
  if (EventQueue_AttachService(&q, name, dm, &receiver, stack) != 0)
    return ADM_FAIL_FROM(stack, KTADM_ERR_QUEUE_ATTACH, "EventQueue_AttachService", in);
  return deliver(q, event, in, stack);
}

int32_t KTADM_Management_ServiceStop(KTRNDM *dm, const char *name, ERRLIB_ErrorStack *stack) {
  // A writable local copy that, like the event itself, lives until the send below has returned.
  char source[] = KTADM_EVENT_SOURCE;
  KTEV_Event stop = {KTEV_EVENT_END, source, (int32_t)time(nullptr), nullptr};
  // Success means that the end event was sent. It does not wait for the service to finish, which a
  // caller can find out with KTADM_Management_ServicePing.
  return KTADM_Management_Service(dm, name, &stop, stack);
}

int32_t KTADM_Management_IsServiceActive(KTRNDM *, const char *, int32_t *, ERRLIB_ErrorStack *) {
  return KTADM_SERVICE_NOT_ACTIVE;
}
