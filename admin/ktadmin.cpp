#include "admin/ktadmin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/maplib.h"
#include "runtime/mmflat.h"

// ===========================================================================
// Operations on the data model.

#define ADM_FAIL(stack, id, in) ERRLIB_PUSH((stack), MOD_SRVADM, (id), (in))
#define ADM_FAIL_FROM(stack, id, from, in) \
  ERRLIB_Push((stack), SEV_ERROR, MOD_SRVADM, (id), (from), (in), __LINE__, NULL)

namespace {

// The administration id of the data model's newest record.
int32_t mappedId(ERRLIB_ErrorStack *stack) {
  ERRLIB_Error *last = nullptr;
  if (stack == nullptr || stack->count == 0) return KTADM_ERR_DATA_MODEL;
  last = stack->records[stack->count - 1];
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
  return ADM_FAIL_FROM(stack, mappedId(stack), from, in);
}

class OwnedList {
 public:
  OwnedList() { KTRN_AttrList_Create(&list); }
  ~OwnedList() { KTRN_AttrList_Destroy(list); }
  OwnedList(const OwnedList &) = delete;
  OwnedList &operator=(const OwnedList &) = delete;
  KTRN_AttrList *list = nullptr;
};

bool emptyList(KTRN_AttrList *l) { return l == nullptr || KTRN_AttrList_GetNrEntries(l) == 0; }

// The matching entity, or a pushed 31 (also when the search failed); a
// second match is the data model's 30, mapped.
int32_t matchingEntity(KTRNDM *dm, int32_t type, KTRN_AttrList *match, KTRNDM_Entity **entity,
                       const char *in, ERRLIB_ErrorStack *stack) {
  *entity = nullptr;
  int32_t rc = KTRNDM_FindUniqueEntity(dm, type, match, entity, stack);
  if (rc != 0) {
    if (mappedId(stack) == KTADM_ERR_AMBIGUOUS)
      return mapFailure(stack, "KTRNDM_FindUniqueEntity", in);
    return ADM_FAIL_FROM(stack, KTADM_ERR_NO_ENTITY, "KTRNDM_FindUniqueEntity", in);
  }
  if (*entity == nullptr)
    return ADM_FAIL_FROM(stack, KTADM_ERR_NO_ENTITY, "KTRNDM_FindUniqueEntity", in);
  return 0;
}

// Appends a value, or replaces the first of its id.
bool setFirst(KTRN_AttrList **l, const KTRN_KeyVal *v) {
  KTRN_KeyVal *old = KTRN_AttrList_Find(*l, KTRN_KeyVal_GetKey(v));
  return (old != nullptr ? KTRN_AttrList_ReplaceKeyVal(l, old, v)
                         : KTRN_AttrList_AddKeyVal(l, v)) != nullptr;
}

bool setFirstInteger(KTRN_AttrList **l, int32_t key, int32_t value) {
  KTRN_KeyVal *v = KTRN_KeyVal_CreateInteger(key, value);
  bool ok = v != nullptr && setFirst(l, v);
  KTRN_KeyVal_Destroy(v);
  return ok;
}

// The template's values whose ids the type definition lists (attributes 11
// and 12), in template order, appended to the result.
bool selectTemplateValues(KTRN_AttrList *templ, KTRN_AttrList *typeDef, KTRN_AttrList **result) {
  Map *ids = MapInt32_Create(KTADM_TEMPLATE_BUCKETS);
  if (ids == nullptr) return false;
  bool ok = true;
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(typeDef); ok && v != nullptr;
       v = KTRN_AttrList_GetNext(typeDef, v)) {
    int32_t key = KTRN_KeyVal_GetKey(v);
    if (key != KTADM_ATTR_TYPE_ATTRIBUTES && key != KTADM_ATTR_TYPE_KEYS) continue;
    int32_t id = KTRN_KeyVal_GetInteger(v);
    if (MapInt32_Get(ids, id) == nullptr && MapInt32_Insert(ids, id, nullptr) == nullptr)
      ok = false;
  }
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(templ); ok && v != nullptr;
       v = KTRN_AttrList_GetNext(templ, v))
    if (MapInt32_Get(ids, KTRN_KeyVal_GetKey(v)) != nullptr &&
        KTRN_AttrList_AddKeyVal(result, v) == nullptr)
      ok = false;
  Map_Destroy(ids);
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
  if (keys.list == nullptr ||
      KTRN_AttrList_AddInteger(&keys.list, KTRNDM_ATTR_TYPE_ID, type) == nullptr)
    return -1;
  return KTRNDM_FindUniqueEntity(dm, KTRNDM_TYPE_TYPE, keys.list, def, stack);
}

}  // namespace

int32_t KTADM_Admin_Entity_Get(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                               KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack) {
  return matchingEntity(dm, type, match, entity, __func__, stack);
}

int32_t KTADM_Admin_Entity_Add(KTRNDM *dm, KTRN_AttrList *attributes, ERRLIB_ErrorStack *stack) {
  return addBuilt(dm, attributes, __func__, stack);
}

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
  for (;;) {
    KTRNDM_Entity *e = nullptr;
    if (KTRNDM_FindFirstEntity(dm, type, match, nullptr, &e, stack) != 0)
      return mapFailure(stack, "KTRNDM_FindFirstEntity", __func__);
    if (e == nullptr) return 0;
    if (KTRNDM_DeleteEntity(dm, e, stack) != 0)
      return mapFailure(stack, "KTRNDM_DeleteEntity", __func__);
  }
}

int32_t KTADM_Admin_Entity_AddKeyValues(KTRNDM *dm, int32_t type, KTRN_AttrList *match,
                                        KTRN_AttrList *values, ERRLIB_ErrorStack *stack) {
  KTRNDM_Entity *e = nullptr;
  if (matchingEntity(dm, type, match, &e, __func__, stack) != 0) return 1;
  if (values == nullptr) return 0;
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
  for (KTRN_KeyVal *index = KTRN_AttrList_GetFirst(pairs); index != nullptr;) {
    KTRN_KeyVal *value = KTRN_AttrList_GetNext(pairs, index);
    if (value == nullptr) return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, __func__);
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
  if (emptyList(ids)) {
    if (matchingEntity(dm, type, match, &e, "KTADM_Admin_Entity_GetKeyValues", stack) != 0)
      return 1;
    if (result == nullptr || *result == nullptr || KTRN_AttrList_Copy(result, e->attributes) != 0)
      return ADM_FAIL(stack, KTADM_ERR_MEMORY, "KTADM_Admin_Entity_GetKeyValues");
    return 0;
  }
  if (matchingEntity(dm, type, match, &e, in, stack) != 0) return 1;
  if (result == nullptr || *result == nullptr) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  for (KTRN_KeyVal *id = KTRN_AttrList_GetFirst(ids); id != nullptr;
       id = KTRN_AttrList_GetNext(ids, id)) {
    int32_t attribute = KTRN_KeyVal_GetInteger(id);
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
  KTRN_AttrList *keys = emptyList(match) ? nullptr : match;
  int32_t position = -1;
  KTRNDM_Entity *e = nullptr;
  if (KTRNDM_FindFirstEntity(dm, type, keys, &position, &e, stack) != 0)
    return mapFailure(stack, "KTRNDM_FindFirstEntity", in);
  while (e != nullptr) {
    KTRN_AttrList *l = nullptr;
    if (flag == 1) {
      if (KTRN_AttrList_Create(&l) != 0 || KTRN_AttrList_Copy(&l, e->attributes) != 0) {
        KTRN_AttrList_Destroy(l);
        return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
      }
    } else if (KTRNDM_Entity_GetPKAttributes(dm, e, &l, stack) != 0) {
      return ADM_FAIL_FROM(stack, KTADM_ERR_MEMORY, "KTRNDM_Entity_GetPKAttributes", in);
    }
    if (InstanceColl_Add(coll, type, l) != 0) {
      KTRN_AttrList_Destroy(l);
      return ADM_FAIL(stack, KTADM_ERR_ADD, in);
    }
    if (KTRNDM_FindNextEntity(dm, type, keys, &position, &e, stack) != 0)
      return mapFailure(stack, "KTRNDM_FindNextEntity", in);
  }
  return 0;
}

int32_t KTADM_Template2Service(KTRN_AttrList *templateAttributes, KTRN_AttrList *typeAttributes,
                               KTRN_AttrList *callerAttributes, KTRN_AttrList **result,
                               ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (result == nullptr || *result == nullptr || templateAttributes == nullptr ||
      typeAttributes == nullptr)
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (!selectTemplateValues(templateAttributes, typeAttributes, result) ||
      !setFirstInteger(result, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_SERVICE))
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (callerAttributes == nullptr) return 0;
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
  if (addBuilt(dm, service.list, in, stack) != 0) return 1;
  KTRN_KeyVal *agent = KTRN_AttrList_Find(service.list, KTADM_ATTR_AGENT_LINK);
  if (agent == nullptr) return ADM_FAIL(stack, KTADM_ERR_MISSING_VALUE, in);
  if (KTRN_KeyVal_GetInteger(agent) == 0) return 0;
  KTRNDM_Entity *sourceType = nullptr;
  rc = findTypeDefinition(dm, KTRNDM_TYPE_DATA_SOURCE, &sourceType, stack);
  if (rc < 0) return ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
  if (rc != 0) return mapFailure(stack, "KTRNDM_FindUniqueEntity", in);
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
  if (KTRNDM_GetVersion(dm, &version, stack) != 0 || list == nullptr || *list == nullptr ||
      KTRN_AttrList_AddInteger(list, KTADM_ATTR_DM_VERSION, version) == nullptr)
    return ADM_FAIL(stack, KTADM_ERR_MEMORY, __func__);
  return 0;
}

namespace {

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
  if (context == nullptr) return false;
  if (STASYNC_StateCheck(context->sync, &context->state, KTADM_CONTEXT_CANCEL, 0, 0, nullptr) == 0)
    return true;
  return false;
}

}  // namespace

const KTADM_NetEnumerator KTADM_NetUsers = {KTADM_ATTR_OS_USER, firstUser, nextUser};
const KTADM_NetEnumerator KTADM_NetGroups = {KTADM_ATTR_OS_GROUP, firstGroup, nextGroup};

int32_t KTADM_Admin_EnumNetInfo(const KTADM_NetEnumerator *enumerator, KTADM_Context *context,
                                KTRN_AttrList **result, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  UAM_Handle *uam = nullptr;
  UAM_ResumeHandle *cursor = nullptr;
  if (UAM_Create(&uam, stack) != 0) return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "UAM_Create", in);
  if (UAM_ResumeHandle_Create(uam, &cursor, stack) != 0) {
    UAM_Destroy(uam, stack);
    return ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "UAM_ResumeHandle_Create", in);
  }
  int32_t rc = 0;
  char *name = nullptr;
  int32_t found = 0;
  if (!cancelRequested(context)) {
    if (enumerator->first(uam, cursor, &name, &found, stack) != 0) {
      rc = ADM_FAIL_FROM(stack, KTADM_ERR_FAILED, "UAM_Groups_GetFirst", in);
      found = 0;
    }
    while (rc == 0 && found) {
      if (cancelRequested(context)) break;
      if (KTRN_AttrList_AddString(result, enumerator->attributeId, name) == nullptr)
        rc = ADM_FAIL(stack, KTADM_ERR_MEMORY, in);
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
  if (context->state == KTADM_CONTEXT_CANCEL) {
    STASYNC_StateUnlock(context->sync, stack);
    return ADM_FAIL(stack, KTADM_ERR_FAILED, in);
  }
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
  STASYNC_Destroy(context->sync, nullptr);
  MMFLAT_Free(context, MM_AT(nullptr));
}

namespace {

// The backup slot to write: the first that cannot be opened for reading,
// else the one modified longest ago (the lowest number among equals).
int32_t backupSlot(const char *path, int32_t count) {
  int32_t oldest = 1;
  struct timespec oldestTime = {};
  char name[KTADM_SAVE_PATH_MAX + 32];
  for (int32_t n = 1; n <= count; n++) {
    snprintf(name, sizeof name, "%s.bak.%d", path, n);
    FILE *f = fopen(name, "r");
    if (f == nullptr) return n;
    struct stat st = {};
    int ok = fstat(fileno(f), &st);
    fclose(f);
    if (ok != 0) return n;
    if (n == 1 || st.st_mtim.tv_sec < oldestTime.tv_sec ||
        (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
      oldest = n;
      oldestTime = st.st_mtim;
    }
  }
  return oldest;
}

int32_t backupFailed(ERRLIB_ErrorStack *stack, const char *call, const char *path, const char *in) {
  ERRLIB_PUSH_OS(stack, MOD_OS, errno, call, in);
  ERRLIB_ErrorStack_AddError(stack, SEV_ERROR, KTADM_ERR_BACKUP, MOD_SRVADM, path, call, in,
                             __LINE__, nullptr);
  return 1;
}

// Copies the file into the backup, which takes the file's permission bits.
int32_t copyBackup(const char *path, const char *backup, ERRLIB_ErrorStack *stack) {
  const char *in = "KTADM_Admin_Save";
  FILE *from = fopen(path, "r");
  if (from == nullptr) {
    ERRLIB_PUSH_OS(stack, MOD_OS, errno, "fopen", in);
    return ADM_FAIL_FROM(stack, KTADM_ERR_DM_LOCK, "fopen", in);
  }
  struct stat st = {};
  mode_t mode = fstat(fileno(from), &st) == 0 ? (st.st_mode & 0777) : 0600;
  int fd = open(backup, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  FILE *to = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (to == nullptr) {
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
    if (n < sizeof block) {
      if (ferror(from)) rc = backupFailed(stack, "fread", path, in);
      break;
    }
  }
  fclose(from);
  if (fclose(to) != 0 && rc == 0) rc = backupFailed(stack, "fclose", path, in);
  return rc;
}

}  // namespace

int32_t KTADM_Admin_Save(KTRNDM *dm, const char *path, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (dm == nullptr || path == nullptr || strlen(path) > KTADM_SAVE_PATH_MAX)
    return ADM_FAIL(stack, KTADM_ERR_ARGUMENT, in);
  int32_t count = 0;
  KTRNDM_GetNrBackups(dm, &count, stack);
  if (count < 1) count = 1;
  char backup[KTADM_SAVE_PATH_MAX + 32];
  snprintf(backup, sizeof backup, "%s.bak.%d", path, backupSlot(path, count));
  if (copyBackup(path, backup, stack) != 0) return 1;
  FILE *f = nullptr;
  if (KTRNDM_OpenHandle(path, 1, &f, stack) != 0)
    return ADM_FAIL_FROM(stack, KTADM_ERR_DM_LOCK, "KTRNDM_OpenHandle", in);
  if (KTRNDM_VerifyTimeStamp(dm, f, stack) != 0) {
    int32_t id = mappedId(stack);
    KTRNDM_CloseHandle(f, stack);
    return ADM_FAIL_FROM(stack, id, "KTRNDM_VerifyTimeStamp", in);
  }
  int32_t rc = KTRNDM_INI_SaveFromHandle(dm, f, stack);
  int32_t id = rc != 0 ? mappedId(stack) : 0;
  if (KTRNDM_CloseHandle(f, stack) != 0 && rc == 0) return 1;
  if (rc != 0) return ADM_FAIL_FROM(stack, id, "KTRNDM_INI_SaveFromHandle", in);
  return 0;
}

// ===========================================================================
// Services on this host.

int32_t KTADM_Admin_OSService_Create(KTRNDM *, const char *, KTRN_AttrList *, ERRLIB_ErrorStack *) {
  return 1;
}

int32_t KTADM_Admin_OSService_CreateIndirect(KTRNDM *dm, const char *dmPath, KTRN_AttrList *match,
                                             ERRLIB_ErrorStack *stack) {
  return KTADM_Admin_OSService_Create(dm, dmPath, match, stack);
}

int32_t KTADM_Admin_OSService_Delete(KTRNDM *, KTRN_AttrList *, ERRLIB_ErrorStack *) { return 1; }

int32_t KTADM_Admin_OSService_DeleteIndirect(KTRNDM *dm, void *, KTRN_AttrList *match,
                                             ERRLIB_ErrorStack *stack) {
  return KTADM_Admin_OSService_Delete(dm, match, stack);
}

int32_t KTADM_Management_ServiceStart(KTRNDM *, const char *, const char *, ERRLIB_ErrorStack *) {
  return 1;
}

int32_t KTADM_Management_ServicePing(KTRNDM *, const char *, int32_t *, ERRLIB_ErrorStack *) {
  return 1;
}

int32_t KTADM_Management_Agent(KTRNDM *, KTEV_Event *, ERRLIB_ErrorStack *) { return 1; }

int32_t KTADM_Management_Service(KTRNDM *, const char *, KTEV_Event *, ERRLIB_ErrorStack *) {
  return 1;
}

int32_t KTADM_Management_ServiceStop(KTRNDM *, const char *, ERRLIB_ErrorStack *) { return 1; }

int32_t KTADM_Management_IsServiceActive(KTRNDM *, const char *, int32_t *, ERRLIB_ErrorStack *) {
  return KTADM_SERVICE_NOT_ACTIVE;
}
