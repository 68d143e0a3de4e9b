/*
 * Holds a schema-driven data model in memory and moves it to and from an ini-style text file.
 * Attribute definitions and type definitions sit in two maps keyed by id, ordinary instances in a
 * growable array, and adding an entity picks the store from its type id. Loading has to run in the
 * order built-ins, attributes, types, instances, because later stages look up what earlier ones
 * stored. Value access asks an entity's optional operations first and falls back to its attribute
 * list while the notHandled flag stays set. Saving locks the file at the path, compares its time
 * stamp, writes a complete new file beside it and renames that over the old one.
 */
#include "wire/ktdm.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "runtime/glib.h"
#include "runtime/mmflat.h"
#include "runtime/rsciro.h"

// The value of the expression is the push's result, which functions here return directly as their
// failure code.
#define DM_FAIL(stack, id, in) ERRLIB_PUSH((stack), MOD_COMMON, (id), (in))
// Records the callee that failed next to the function that reports it.
#define DM_FAIL_FROM(stack, id, from, in) \
  ERRLIB_Push((stack), SEV_ERROR, MOD_COMMON, (id), (from), (in), __LINE__, NULL)
// Reads errno where it is expanded, so it has to come before a close() or another call that could
// overwrite the value.
#define DM_FAIL_OS(stack, call, in) ERRLIB_PUSH_OS((stack), MOD_OS, errno, (call), (in))

namespace {

// One more than the longest accepted name, for the terminator.
enum { kNameBuffer = KTRNDM_NAME_MAX + 1 };
// Opens of a model file that a save replaced between the open and the lock.
enum { kOpenAttempts = 8 };
// The new file a save writes beside the model, before it is renamed over it.
const char kAsideSuffix[] = ".XXXXXX";
// The permission, set-id and sticky bits of st_mode, without the file-type bits that fchmod has no
// use for.
const mode_t kModeBits = 07777;

// ---------------------------------------------------------------------------
// Small helpers.

int32_t intOf(KTRN_KeyVal *e) { return KTRN_KeyVal_GetInteger(e); }

// A missing entry or one that is not text counts as single-valued, so callers may pass the result
// of a failed lookup.
bool isMulti(KTRN_KeyVal *multiplicity) {
  return multiplicity != nullptr && KTRN_KeyVal_GetType(multiplicity) == KTRN_TYPE_STRING &&
         GLIB_stricmp(KTRN_KeyVal_GetString(multiplicity), KTRNDM_MULTI_VALUED) == 0;
}

// Creation failure is reported as null, so callers test the pointer and not a code.
KTRN_AttrList *newList() {
  KTRN_AttrList *l = nullptr;
  return KTRN_AttrList_Create(&l) == 0 ? l : nullptr;
}

// The result is a full copy owned by the caller or null; a list that was only partly filled is
// destroyed here.
KTRN_AttrList *copyList(const KTRN_AttrList *source) {
  KTRN_AttrList *l = newList();
  if (l != nullptr && KTRN_AttrList_Copy(&l, source) != 0) {
    KTRN_AttrList_Destroy(l);
    l = nullptr;
  }
  return l;
}

// A private error stack for the configuration store, whose read-only backend
// empties the stack it is given when a key is missing.
class PrivateStack {
 public:
  PrivateStack() { ERRLIB_ErrorStack_Create(&stack_); }
  ~PrivateStack() { ERRLIB_ErrorStack_Destroy(stack_); }
  // Two owners would destroy the same stack, so copying is barred.
  PrivateStack(const PrivateStack &) = delete;
  PrivateStack &operator=(const PrivateStack &) = delete;
  ERRLIB_ErrorStack *get() const { return stack_; }
  void clear() { ERRLIB_ErrorStack_Clear(stack_); }
  // Moves the records onto the caller's stack, oldest first.
  void carryTo(ERRLIB_ErrorStack *to) {
    if (stack_ == nullptr) return;
    // With no target the loop copies nothing, but the records are still cleared below, so the next
    // store call starts on an empty stack.
    for (int32_t i = 0; to != nullptr && i < stack_->count; i++) {
      const ERRLIB_Error *r = stack_->records[i];
      ERRLIB_ErrorStack_AddError(to, r->severity, r->id, r->origin, r->description, r->fromFunction,
                                 r->inFunction, r->line, r->params);
    }
    clear();
  }

 private:
  ERRLIB_ErrorStack *stack_ = nullptr;
};

// ---------------------------------------------------------------------------
// Entities.

int32_t destroyEntity(KTRNDM_Entity *e, ERRLIB_ErrorStack *stack) {
  // Null is accepted, so error paths may hand over an entity that was not made.
  if (e == nullptr) return 0;
  // The flag starts at 1. A destroy operation that leaves it alone, as both built-in ones do,
  // releases just its private data, and the list and the entity are freed here. An operation that
  // clears it must have freed both itself.
  int32_t notHandled = 1;
  if (e->ops.destroy != nullptr) e->ops.destroy(e, &notHandled, stack);
  if (notHandled) {
    KTRN_AttrList_Destroy(e->attributes);
    MMFLAT_Free(e, MM_AT(stack));
  }
  return 0;
}

// Fills empty slots and leaves the others as they are, so operations set earlier win. Starting
// from the caller's table and completing it from the type definition gives that order of
// preference.
void completeOps(KTRNDM_EntityOps *ops, const KTRNDM_EntityOps *from) {
  if (from == nullptr) return;
  if (ops->create == nullptr) ops->create = from->create;
  if (ops->destroy == nullptr) ops->destroy = from->destroy;
  if (ops->getValue == nullptr) ops->getValue = from->getValue;
  if (ops->setValue == nullptr) ops->setValue = from->setValue;
  if (ops->compareValue == nullptr) ops->compareValue = from->compareValue;
}

// The entity's value entry of an id, its get operation first; null when
// absent. 1 only when the operation fails.
int32_t valueOf(KTRNDM_Entity *e, int32_t id, KTRN_KeyVal **entry, ERRLIB_ErrorStack *stack) {
  *entry = nullptr;
  // An operation may keep a value outside the list, so its answer has to come before the list's.
  if (e->ops.getValue != nullptr) {
    int32_t notHandled = 1;
    int32_t rc = e->ops.getValue(e, id, entry, &notHandled, stack);
    // The result counts when the operation took the question. With the flag still set, even a
    // failure is dropped and the list is asked.
    if (!notHandled) return rc;
    *entry = nullptr;
  }
  *entry = KTRN_AttrList_Find(e->attributes, id);
  // Absence is no failure: the result is 0 with a null entry. An entry from the list or from the
  // built-in copies still belongs to the entity, so callers must not destroy it.
  return 0;
}

// Gives null for a null map and for an unknown id alike.
KTRNDM_Entity *mapValue(Map *m, int32_t key) {
  MList_Node *n = m != nullptr ? MapInt32_Get(m, key) : nullptr;
  return n != nullptr ? (KTRNDM_Entity *)n->value : nullptr;
}

// Copies the key's bytes, which makes no demand on how the stored key is aligned. A node without
// an entry gives 0.
int32_t mapKey(MList_Node *n) {
  const Map_Entry *me = (const Map_Entry *)n->user;
  int32_t key = 0;
  if (me != nullptr && me->key != nullptr) memcpy(&key, me->key, sizeof key);
  return key;
}

// Null means that entities of this type are instances in the array; the search functions branch on
// that.
Map *definitionMap(KTRNDM *m, int32_t type) {
  if (type == KTRNDM_TYPE_ATTRIBUTE) return m->attributeDefs;
  if (type == KTRNDM_TYPE_TYPE) return m->typeDefs;
  return nullptr;
}

// Whether the type definition of `type` lists `id` among its key attributes.
bool isKeyAttribute(KTRNDM *m, int32_t type, int32_t id) {
  // A type without a definition has no key attributes here, so nothing is protected for it.
  KTRNDM_Entity *td = mapValue(m->typeDefs, type);
  if (td == nullptr) return false;
  // The key attributes are repeated values under one id: a type keyed on attributes 10 and 11
  // holds two such entries, and both are looked at.
  for (KTRN_KeyVal *k = KTRN_AttrList_Find(td->attributes, KTRNDM_ATTR_TYPE_KEYS); k != nullptr;
       k = KTRN_AttrList_FindNext(td->attributes, KTRNDM_ATTR_TYPE_KEYS, k))
    if (intOf(k) == id) return true;
  return false;
}

// A null key list accepts every entity of the type, while an empty one accepts none, because
// KTRNDM_Entity_CmpAttributes leaves equal at 0 for it.
bool matches(KTRNDM_Entity *e, int32_t type, KTRN_AttrList *keys, ERRLIB_ErrorStack *stack) {
  if (e->type != type) return false;
  if (keys == nullptr) return true;
  int32_t equal = 0;
  // A candidate whose comparison fails does not match; its records stay.
  if (KTRNDM_Entity_CmpAttributes(e, keys, &equal, stack) != 0) return false;
  return equal != 0;
}

// Built-in operations of attribute definitions: private copies of the id and
// the name, answered from there.
struct AttributeCopy {
  // The same number as in idEntry, held plainly for the compare operation.
  int32_t id;
  // Zero-filled behind the name, which is what terminates it.
  char name[kNameBuffer];
  // The get operation lends this pointer out. Setting the id destroys the entry, so a pointer
  // fetched earlier must not be used after a set.
  KTRN_KeyVal *idEntry;
  KTRN_KeyVal *nameEntry;
};

// The counterpart for type definitions. Just the id is held privately; the type's name and its
// other values are answered from the list.
struct TypeCopy {
  int32_t id;
  KTRN_KeyVal *idEntry;
};

// Takes a name into the copy; a name longer than the copy holds is refused.
int32_t takeName(AttributeCopy *c, const char *name, const char *in, ERRLIB_ErrorStack *stack) {
  // Tested before anything changes, so a refused name leaves the old copy whole.
  if (strlen(name) > KTRNDM_NAME_MAX)
    return ERRLIB_PUSH_P(stack, MOD_COMMON, KTRNDM_ERR_ARGUMENT, in, name);
  // The new entry exists before the old one is destroyed, so running out of memory leaves the old
  // name in place.
  KTRN_KeyVal *e = KTRN_KeyVal_CreateString(KTRNDM_ATTR_NAME, name);
  if (e == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  KTRN_KeyVal_Destroy(c->nameEntry);
  c->nameEntry = e;
  // The copy below leaves the terminator out and relies on these zeros, also when a short name
  // replaces a longer one. A name of KTRNDM_NAME_MAX characters still leaves one zero byte.
  memset(c->name, 0, sizeof c->name);
  memcpy(c->name, name, strlen(name));
  return 0;
}

// Swaps an id entry and its plain copy together, and does so once the new entry exists, so the two
// agree even after a failure.
int32_t takeId(KTRN_KeyVal **slot, int32_t *copy, int32_t key, int32_t id, const char *in,
               ERRLIB_ErrorStack *stack) {
  KTRN_KeyVal *e = KTRN_KeyVal_CreateInteger(key, id);
  if (e == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  KTRN_KeyVal_Destroy(*slot);
  *slot = e;
  *copy = id;
  return 0;
}

// Also takes a half-filled copy: the allocation was cleared, so entries not reached yet are null.
void freeAttributeCopy(AttributeCopy *c) {
  if (c == nullptr) return;
  KTRN_KeyVal_Destroy(c->idEntry);
  KTRN_KeyVal_Destroy(c->nameEntry);
  MMFLAT_Free(c, MM_AT(nullptr));
}

}  // namespace

extern "C" {

// Runs from Internal_Entity_Create once the entity owns its list. A missing id becomes 0 and a
// missing or non-text name becomes empty text, so both entries exist whenever this succeeds.
int32_t Internal_Entity_AttributeCreate(KTRNDM_Entity *entity, int32_t *notHandled,
                                        ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  AttributeCopy *c = (AttributeCopy *)MMFLAT_NewClear(sizeof(AttributeCopy), MM_AT(stack));
  if (c == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  KTRN_KeyVal *id = KTRN_AttrList_Find(entity->attributes, KTRNDM_ATTR_ID);
  KTRN_KeyVal *name = KTRN_AttrList_Find(entity->attributes, KTRNDM_ATTR_NAME);
  const char *text = name != nullptr && KTRN_KeyVal_GetType(name) == KTRN_TYPE_STRING
                         ? KTRN_KeyVal_GetString(name)
                         : "";
  if (takeId(&c->idEntry, &c->id, KTRNDM_ATTR_ID, id != nullptr ? intOf(id) : 0, in, stack) != 0 ||
      takeName(c, text, in, stack) != 0) {
    // The copy is not attached to the entity yet, so it is freed here; Internal_Entity_Create
    // frees the entity itself.
    freeAttributeCopy(c);
    return 1;
  }
  entity->privateData = c;
  *notHandled = 0;
  return 0;
}

// Does not touch the flag, so destroyEntity goes on to free the list and the entity.
int32_t Internal_Entity_AttributeDestroy(KTRNDM_Entity *entity, int32_t *, ERRLIB_ErrorStack *) {
  freeAttributeCopy((AttributeCopy *)entity->privateData);
  entity->privateData = nullptr;
  return 0;
}

// Answers id and name from the copy. Other ids leave the flag set, and valueOf turns to the list
// for them.
int32_t Internal_Entity_AttributeGetAttributeVal(KTRNDM_Entity *entity, int32_t id,
                                                 KTRN_KeyVal **entry, int32_t *notHandled,
                                                 ERRLIB_ErrorStack *) {
  AttributeCopy *c = (AttributeCopy *)entity->privateData;
  if (c == nullptr) return 0;
  if (id == KTRNDM_ATTR_ID) {
    *entry = c->idEntry;
    *notHandled = 0;
  } else if (id == KTRNDM_ATTR_NAME) {
    *entry = c->nameEntry;
    *notHandled = 0;
  }
  return 0;
}

// A failure here makes the callers return before they change the list.
int32_t Internal_Entity_AttributeSetAttributeVal(KTRNDM_Entity *entity, KTRN_KeyVal *entry,
                                                 int32_t *, ERRLIB_ErrorStack *stack) {
  // The copy follows; the flag stays, so that the list takes the value too.
  AttributeCopy *c = (AttributeCopy *)entity->privateData;
  if (c == nullptr) return 0;
  const char *in = __func__;
  if (KTRN_KeyVal_GetKey(entry) == KTRNDM_ATTR_ID)
    return takeId(&c->idEntry, &c->id, KTRNDM_ATTR_ID, intOf(entry), in, stack);
  if (KTRN_KeyVal_GetKey(entry) == KTRNDM_ATTR_NAME)
    return takeName(
        c, KTRN_KeyVal_GetType(entry) == KTRN_TYPE_STRING ? KTRN_KeyVal_GetString(entry) : "", in,
        stack);
  return 0;
}

// Compares against the private copy for id and name. An entry of the wrong type is reported as
// unequal, not as a failure; other keys are left to the list.
int32_t Internal_Entity_AttributeCmpAttributeVal(KTRNDM_Entity *entity, KTRN_KeyVal *entry,
                                                 int32_t *notHandled, int32_t *equal,
                                                 ERRLIB_ErrorStack *) {
  AttributeCopy *c = (AttributeCopy *)entity->privateData;
  if (c == nullptr) return 0;
  if (KTRN_KeyVal_GetKey(entry) == KTRNDM_ATTR_ID) {
    int32_t v = intOf(entry);
    *equal = KTRN_KeyVal_GetType(entry) != KTRN_TYPE_STRING && memcmp(&v, &c->id, 4) == 0;
    *notHandled = 0;
  } else if (KTRN_KeyVal_GetKey(entry) == KTRNDM_ATTR_NAME) {
    *equal = KTRN_KeyVal_GetType(entry) == KTRN_TYPE_STRING &&
             strncmp(c->name, KTRN_KeyVal_GetString(entry), kNameBuffer) == 0;
    *notHandled = 0;
  }
  return 0;
}

// Works like the attribute version, with the type id as the one value copied; an absent id becomes
// 0.
int32_t Internal_Entity_EntityCreate(KTRNDM_Entity *entity, int32_t *notHandled,
                                     ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  TypeCopy *c = (TypeCopy *)MMFLAT_NewClear(sizeof(TypeCopy), MM_AT(stack));
  if (c == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  KTRN_KeyVal *id = KTRN_AttrList_Find(entity->attributes, KTRNDM_ATTR_TYPE_ID);
  if (takeId(&c->idEntry, &c->id, KTRNDM_ATTR_TYPE_ID, id != nullptr ? intOf(id) : 0, in, stack) !=
      0) {
    // takeId stores its entry as the last step, so after a failure there is no entry to free, just
    // the copy.
    MMFLAT_Free(c, MM_AT(stack));
    return 1;
  }
  entity->privateData = c;
  *notHandled = 0;
  return 0;
}

// The flag stays set here too, leaving the list and the entity to destroyEntity.
int32_t Internal_Entity_EntityDestroy(KTRNDM_Entity *entity, int32_t *, ERRLIB_ErrorStack *) {
  TypeCopy *c = (TypeCopy *)entity->privateData;
  if (c != nullptr) {
    KTRN_KeyVal_Destroy(c->idEntry);
    MMFLAT_Free(c, MM_AT(nullptr));
  }
  entity->privateData = nullptr;
  return 0;
}

// Other ids, the type name among them, fall through to the list.
int32_t Internal_Entity_EntityGetAttributeVal(KTRNDM_Entity *entity, int32_t id,
                                              KTRN_KeyVal **entry, int32_t *notHandled,
                                              ERRLIB_ErrorStack *) {
  TypeCopy *c = (TypeCopy *)entity->privateData;
  if (c != nullptr && id == KTRNDM_ATTR_TYPE_ID) {
    *entry = c->idEntry;
    *notHandled = 0;
  }
  return 0;
}

// Follows a changed type id and leaves the flag set, so that the list takes the value as well.
int32_t Internal_Entity_EntitySetAttributeVal(KTRNDM_Entity *entity, KTRN_KeyVal *entry, int32_t *,
                                              ERRLIB_ErrorStack *stack) {
  TypeCopy *c = (TypeCopy *)entity->privateData;
  if (c == nullptr || KTRN_KeyVal_GetKey(entry) != KTRNDM_ATTR_TYPE_ID) return 0;
  return takeId(&c->idEntry, &c->id, KTRNDM_ATTR_TYPE_ID, intOf(entry), __func__, stack);
}

// A text entry is unequal to the id whatever it holds; other keys are left to the list.
int32_t Internal_Entity_EntityCmpAttributeVal(KTRNDM_Entity *entity, KTRN_KeyVal *entry,
                                              int32_t *notHandled, int32_t *equal,
                                              ERRLIB_ErrorStack *) {
  TypeCopy *c = (TypeCopy *)entity->privateData;
  if (c != nullptr && KTRN_KeyVal_GetKey(entry) == KTRNDM_ATTR_TYPE_ID) {
    int32_t v = intOf(entry);
    *equal = KTRN_KeyVal_GetType(entry) != KTRN_TYPE_STRING && memcmp(&v, &c->id, 4) == 0;
    *notHandled = 0;
  }
  return 0;
}

}  // extern "C"

namespace {

// Given to the built-in definition of the attribute type. Internal_AddAttribute passes them on
// from there to the attribute definitions it stores.
const KTRNDM_EntityOps kAttributeOps = {
    Internal_Entity_AttributeCreate, Internal_Entity_AttributeDestroy,
    Internal_Entity_AttributeGetAttributeVal, Internal_Entity_AttributeSetAttributeVal,
    Internal_Entity_AttributeCmpAttributeVal};
// Given to the built-in definition of the type that describes types. Internal_AddEntityType does
// not inherit them, so other type definitions answer from their lists unless the caller supplies
// operations.
const KTRNDM_EntityOps kTypeOps = {Internal_Entity_EntityCreate, Internal_Entity_EntityDestroy,
                                   Internal_Entity_EntityGetAttributeVal,
                                   Internal_Entity_EntitySetAttributeVal,
                                   Internal_Entity_EntityCmpAttributeVal};

// Builds an entity from a copy of the list; its create operation may refuse.
int32_t Internal_Entity_Create(KTRN_AttrList *list, const KTRNDM_EntityOps *ops,
                               KTRNDM_Entity **out, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  *out = nullptr;
  // The entity type is an ordinary value in the list and decides where the entity is stored, so a
  // list without it cannot be used.
  KTRN_KeyVal *type = list != nullptr ? KTRN_AttrList_Find(list, KTRNDM_ATTR_ENTITY_TYPE) : nullptr;
  if (type == nullptr) return DM_FAIL(stack, KTRNDM_ERR_NO_TYPE, in);
  KTRNDM_Entity *e = (KTRNDM_Entity *)MMFLAT_NewClear(sizeof(KTRNDM_Entity), MM_AT(stack));
  if (e == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  // The entity owns this copy; the caller keeps its own list and may free it right after.
  e->attributes = copyList(list);
  if (e->attributes == nullptr) {
    MMFLAT_Free(e, MM_AT(stack));
    return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  }
  e->type = intOf(type);
  // The table is copied by value, so the caller's table need not outlive the call.
  if (ops != nullptr) e->ops = *ops;
  if (e->ops.create != nullptr) {
    // Passed to suit the shared signature; the return value alone decides here.
    int32_t notHandled = 1;
    if (e->ops.create(e, &notHandled, stack) != 0) {
      // Freed directly, without the destroy operation, since the create operation that would have
      // set up its data has failed.
      KTRN_AttrList_Destroy(e->attributes);
      MMFLAT_Free(e, MM_AT(stack));
      return 1;
    }
  }
  *out = e;
  return 0;
}

// Asks the entity's set operation; `taken` says whether its answer stands.
int32_t Internal_Entity_SetAttributeVal(KTRNDM_Entity *e, KTRN_KeyVal *entry, bool *taken,
                                        ERRLIB_ErrorStack *stack) {
  *taken = false;
  // Without an operation nothing is taken, and the caller changes the list itself.
  if (e->ops.setValue == nullptr) return 0;
  int32_t notHandled = 1;
  int32_t rc = e->ops.setValue(e, entry, &notHandled, stack);
  *taken = notHandled == 0;
  // Unlike in valueOf, a failure counts even with the flag still set, so a private copy that could
  // not follow stops the change.
  return rc;
}

// An id that already exists is merged into the stored definition, not refused. For a new id the
// entity is built from temp's list, and temp itself stays with KTRNDM_AddEntity.
int32_t Internal_AddAttribute(KTRNDM *m, KTRNDM_Entity *temp, const KTRNDM_EntityOps *ops,
                              ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRN_KeyVal *idEntry = KTRN_AttrList_Find(temp->attributes, KTRNDM_ATTR_ID);
  if (idEntry == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  int32_t id = intOf(idEntry);
  KTRNDM_Entity *existing = mapValue(m->attributeDefs, id);
  if (existing != nullptr) {
    for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(temp->attributes); e != nullptr;
         e = KTRN_AttrList_GetNext(temp->attributes, e)) {
      bool taken = false;
      int32_t rc = Internal_Entity_SetAttributeVal(existing, e, &taken, stack);
      if (rc != 0) return rc;
      // The operation has stored the value itself, so the list must stay out of it.
      if (taken) continue;
      KTRN_KeyVal *old = KTRN_AttrList_Find(existing->attributes, KTRN_KeyVal_GetKey(e));
      // An entry with the same key is replaced; a key the definition lacks is added.
      KTRN_KeyVal *done = old != nullptr
                              ? KTRN_AttrList_ReplaceKeyVal(&existing->attributes, old, e)
                              : KTRN_AttrList_AddKeyVal(&existing->attributes, e);
      if (done == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
    // Operations the definition already has stay; the given ones fill the gaps.
    completeOps(&existing->ops, ops);
    return 0;
  }
  KTRNDM_EntityOps full = {};
  if (ops != nullptr) full = *ops;
  // The caller's operations come first and the built-in ones fill the rest. Before addBuiltIns has
  // run there is no such definition, and just the caller's operations apply.
  KTRNDM_Entity *typeZero = mapValue(m->typeDefs, KTRNDM_TYPE_ATTRIBUTE);
  if (typeZero != nullptr) completeOps(&full, &typeZero->ops);
  KTRNDM_Entity *e = nullptr;
  if (Internal_Entity_Create(temp->attributes, &full, &e, stack) != 0) return 1;
  // Until the insert has succeeded the entity belongs to this function, which must destroy it on
  // failure.
  if (MapInt32_Insert(m->attributeDefs, id, e) == nullptr) {
    destroyEntity(e, stack);
    return DM_FAIL_FROM(stack, KTRNDM_ERR_MEMORY, "MapInt32_Insert", in);
  }
  return 0;
}

// Unlike attributes, an existing type is not merged: its whole list is swapped and its operations
// are kept. A type section read from a file can thus extend a built-in type while the built-in
// operations stay in force.
int32_t Internal_AddEntityType(KTRNDM *m, KTRNDM_Entity *temp, const KTRNDM_EntityOps *ops,
                               ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRN_KeyVal *idEntry = KTRN_AttrList_Find(temp->attributes, KTRNDM_ATTR_TYPE_ID);
  if (idEntry == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  int32_t id = intOf(idEntry);
  KTRNDM_Entity *existing = mapValue(m->typeDefs, id);
  if (existing != nullptr) {
    // Copied before the old list goes, so a failure leaves the definition as it was.
    KTRN_AttrList *fresh = copyList(temp->attributes);
    if (fresh == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    KTRN_AttrList_Destroy(existing->attributes);
    existing->attributes = fresh;
    return 0;
  }
  KTRNDM_Entity *e = nullptr;
  if (Internal_Entity_Create(temp->attributes, ops, &e, stack) != 0) return 1;
  if (MapInt32_Insert(m->typeDefs, id, e) == nullptr) {
    destroyEntity(e, stack);
    return DM_FAIL_FROM(stack, KTRNDM_ERR_MEMORY, "MapInt32_Insert", in);
  }
  return 0;
}

// The first instance of a type from an index on that matches; -1 for none.
int32_t scanInstances(KTRNDM *m, int32_t type, KTRN_AttrList *keys, uint32_t from,
                      ERRLIB_ErrorStack *stack) {
  // A start at or past count finds nothing, so callers may pass the last index plus one without
  // testing it.
  for (uint32_t i = from; i < m->count; i++)
    if (matches(m->instances[i], type, keys, stack)) return (int32_t)i;
  return -1;
}

// Stores an instance unless one of the same type already has the same key values. The type's
// definition must exist by now.
int32_t Internal_AddEntityInstance(KTRNDM *m, KTRNDM_Entity *temp, const KTRNDM_EntityOps *ops,
                                   ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRN_AttrList *key = nullptr;
  // An unknown type, or an entity that lacks one of its type's key values, is refused here.
  if (KTRNDM_Entity_GetPKAttributes(m, temp, &key, stack) != 0) return 1;
  // A type without key attributes yields an empty list, which matches refuses, so such a type may
  // have instances with equal values.
  int32_t hit = scanInstances(m, temp->type, key, 0, stack);
  KTRN_AttrList_Destroy(key);
  if (hit >= 0) return DM_FAIL(stack, KTRNDM_ERR_DUPLICATE, in);
  if (m->count == m->capacity) {
    // Doubling gives capacities of 1, 2, 4, 8 and so on, so few adds have to resize.
    uint32_t capacity = m->capacity == 0 ? 1 : m->capacity * 2;
    // The byte count must fit the signed 32-bit size that MMFLAT_Resize takes. With 8-byte
    // pointers the limit is 268435455 entries, so doubling 134217728 to 268435456 is refused.
    if (capacity > (uint32_t)(INT32_MAX / sizeof(KTRNDM_Entity *)))
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    KTRNDM_Entity **grown = (KTRNDM_Entity **)MMFLAT_Resize(
        m->instances, (int32_t)(capacity * sizeof(KTRNDM_Entity *)), MM_AT(stack));
    // The model keeps its old array pointer and capacity until the resize has succeeded.
    if (grown == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    m->instances = grown;
    m->capacity = capacity;
  }
  KTRNDM_EntityOps full = {};
  if (ops != nullptr) full = *ops;
  KTRNDM_Entity *td = mapValue(m->typeDefs, temp->type);
  // What the caller left open comes from the type definition, so operations registered with a type
  // also serve instances loaded from a file, which are added without any.
  if (td != nullptr) completeOps(&full, &td->ops);
  KTRNDM_Entity *e = nullptr;
  if (Internal_Entity_Create(temp->attributes, &full, &e, stack) != 0) return 1;
  // Room was made above, so nothing can fail once the entity exists.
  m->instances[m->count++] = e;
  return 0;
}

// Makes the model describe its own two kinds of definition. It has to run before attributes are
// added, because they inherit their operations from the attribute type stored here.
int32_t addBuiltIns(KTRNDM *m, ERRLIB_ErrorStack *stack) {
  const char *in = "KTRNDM_AddBuiltIns";
  const struct {
    int32_t typeId;
    const KTRNDM_EntityOps *ops;
  } builtIns[] = {{KTRNDM_TYPE_TYPE, &kTypeOps}, {KTRNDM_TYPE_ATTRIBUTE, &kAttributeOps}};
  for (const auto &b : builtIns) {
    KTRN_AttrList *l = newList();
    if (l == nullptr ||
        KTRN_AttrList_AddInteger(&l, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_TYPE) == nullptr ||
        KTRN_AttrList_AddInteger(&l, KTRNDM_ATTR_TYPE_ID, b.typeId) == nullptr) {
      KTRN_AttrList_Destroy(l);
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
    int32_t rc = KTRNDM_AddEntity(m, l, b.ops, stack);
    // KTRNDM_AddEntity works on copies, so this list is freed whether or not the add succeeded.
    KTRN_AttrList_Destroy(l);
    if (rc != 0) return 1;
  }
  return 0;
}

// Null text empties the field. The copy is made before the old text is freed, so a failure keeps
// the old text, and the field's own text may be passed in.
int32_t setText(char **field, const char *text, ERRLIB_ErrorStack *stack, const char *in) {
  char *copy = nullptr;
  if (text != nullptr) {
    copy = MMFLAT_StrDup(text, MM_AT(stack));
    if (copy == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  }
  MMFLAT_Free(*field, MM_AT(stack));
  *field = copy;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handle.

int32_t KTRNDM_Create(KTRNDM **model, ERRLIB_ErrorStack *stack) {
  *model = nullptr;
  KTRNDM *m = (KTRNDM *)MMFLAT_NewClear(sizeof(KTRNDM), MM_AT(stack));
  if (m == nullptr) return 1;
  m->attributeDefs = MapInt32_Create(0);
  m->typeDefs = MapInt32_Create(0);
  // KTRNDM_Destroy copes with the half-built model: it skips null maps, and the cleared allocation
  // makes the instance count 0.
  if (m->attributeDefs == nullptr || m->typeDefs == nullptr) {
    KTRNDM_Destroy(m, stack);
    return DM_FAIL_FROM(stack, KTRNDM_ERR_MEMORY, "MapInt32_Create", __func__);
  }
  *model = m;
  return 0;
}

int32_t KTRNDM_Destroy(KTRNDM *model, ERRLIB_ErrorStack *stack) {
  if (model == nullptr) return 0;
  // Each entity carries its own copy of its operations, so the instances can still be destroyed
  // after their definitions are gone.
  for (Map *map : {model->attributeDefs, model->typeDefs}) {
    if (map == nullptr) continue;
    for (MList_Node *n = Map_First(map); n != nullptr; n = Map_Next(map, n))
      destroyEntity((KTRNDM_Entity *)n->value, stack);
    // The entities are reached through the map's nodes, so the map goes after them.
    Map_Destroy(map);
  }
  for (uint32_t i = 0; i < model->count; i++) destroyEntity(model->instances[i], stack);
  MMFLAT_Free(model->instances, MM_AT(stack));
  MMFLAT_Free(model->fileName, MM_AT(stack));
  MMFLAT_Free(model->staticFileName, MM_AT(stack));
  MMFLAT_Free(model, MM_AT(stack));
  return 0;
}

// Rebuilds the model by adding every list anew with no operations given. The copy therefore has
// the built-in operations but not those a caller attached to entities of the source.
int32_t KTRNDM_CopyConstruct(KTRNDM **model, KTRNDM *source, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  *model = nullptr;
  if (source == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  KTRNDM *m = nullptr;
  if (KTRNDM_Create(&m, stack) != 0) return 1;
  m->dmVersion = source->dmVersion;
  m->nrOfBackups = source->nrOfBackups;
  m->lastModified = source->lastModified;
  // The built-ins go in with their operations before the source's lists, which then merge into or
  // replace theirs.
  if (setText(&m->fileName, source->fileName, stack, in) != 0 ||
      setText(&m->staticFileName, source->staticFileName, stack, in) != 0 ||
      addBuiltIns(m, stack) != 0) {
    KTRNDM_Destroy(m, stack);
    return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  }
  // Every add is tried; any failure makes the result 1.
  int32_t rc = 0;
  // Definitions are copied before instances, since an instance is refused while its type is
  // unknown.
  for (Map *map : {source->attributeDefs, source->typeDefs})
    for (MList_Node *n = Map_First(map); n != nullptr; n = Map_Next(map, n))
      if (KTRNDM_AddEntity(m, ((KTRNDM_Entity *)n->value)->attributes, nullptr, stack) != 0) rc = 1;
  for (uint32_t i = 0; i < source->count; i++)
    if (KTRNDM_AddEntity(m, source->instances[i]->attributes, nullptr, stack) != 0) rc = 1;
  *model = m;
  // The model is handed over even when an add failed, so the caller has to destroy it with result
  // 1 as well.
  return rc;
}

int32_t KTRNDM_GetVersion(KTRNDM *model, int32_t *version, ERRLIB_ErrorStack *stack) {
  if (model == nullptr || version == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  *version = model->dmVersion;
  return 0;
}

int32_t KTRNDM_GetNrBackups(KTRNDM *model, int32_t *count, ERRLIB_ErrorStack *stack) {
  if (model == nullptr || count == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  *count = model->nrOfBackups;
  return 0;
}

// The stamp is the one last read from or written to a file, in seconds; 0 when the file read had
// none.
int32_t KTRNDM_GetTimestamp(KTRNDM *model, uint32_t *seconds, ERRLIB_ErrorStack *stack) {
  if (model == nullptr || seconds == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  *seconds = model->lastModified;
  return 0;
}

// Lends the model's own text, which ends with the model or when another path is stored. It is null
// for a model that was not opened from a path.
int32_t KTRNDM_GetFileName(KTRNDM *model, const char **name, ERRLIB_ErrorStack *stack) {
  if (model == nullptr || name == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  *name = model->fileName;
  return 0;
}

// ---------------------------------------------------------------------------
// Adding and deleting.

int32_t KTRNDM_AddEntity(KTRNDM *model, KTRN_AttrList *list, const KTRNDM_EntityOps *ops,
                         ERRLIB_ErrorStack *stack) {
  // A list without an entity type passes this test and is refused by Internal_Entity_Create.
  if (model == nullptr || list == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  KTRNDM_Entity *temp = nullptr;
  // temp tells the type and lets the create operation judge the list. That operation may run a
  // second time for the entity that is stored, so it must not count on running once per add.
  if (Internal_Entity_Create(list, ops, &temp, stack) != 0) return 1;
  int32_t rc;
  if (temp->type == KTRNDM_TYPE_ATTRIBUTE)
    rc = Internal_AddAttribute(model, temp, ops, stack);
  else if (temp->type == KTRNDM_TYPE_TYPE)
    rc = Internal_AddEntityType(model, temp, ops, stack);
  else
    rc = Internal_AddEntityInstance(model, temp, ops, stack);
  // The add functions build what they store from temp's list, so temp goes on success and on
  // failure.
  destroyEntity(temp, stack);
  return rc;
}

int32_t KTRNDM_DeleteEntity(KTRNDM *model, KTRNDM_Entity *entity, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  // Entities refer to definitions by id, so definitions cannot be removed.
  if (entity->type == KTRNDM_TYPE_ATTRIBUTE || entity->type == KTRNDM_TYPE_TYPE)
    return DM_FAIL(stack, KTRNDM_ERR_DEFINITION_DELETE, in);
  for (uint32_t i = 0; i < model->count; i++) {
    // Found by pointer and not by value, so a pointer that is not in this model ends in the
    // not-found error.
    if (model->instances[i] != entity) continue;
    destroyEntity(entity, stack);
    // The last instance moves into the gap: deleting B from A, B, C, D leaves A, D, C. Indexes and
    // find positions held by callers may then mean another instance.
    model->instances[i] = model->instances[model->count - 1];
    model->instances[--model->count] = nullptr;
    return 0;
  }
  return DM_FAIL(stack, KTRNDM_ERR_NOT_FOUND, in);
}

// ---------------------------------------------------------------------------
// Searching.

int32_t KTRNDM_FindFirstEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys, int32_t *position,
                               KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack) {
  const char *in = "Internal_Entity_MapIterator";
  // Finding nothing is a success with a null entity, so callers must test the pointer as well as
  // the result. The position is left as it was in that case.
  if (entity != nullptr) *entity = nullptr;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  Map *map = definitionMap(model, type);
  if (map == nullptr) {
    // Instances are scanned in array order, and the position handed back is the array index.
    int32_t i = scanInstances(model, type, keys, 0, stack);
    if (i >= 0) {
      *entity = model->instances[i];
      if (position != nullptr) *position = i;
    }
    return 0;
  }
  if (Map_Size(map) == 0) return 0;
  MList_Node *n = Map_First(map);
  // With both a position and keys, the search starts at the definition whose id is in the keys,
  // and a missing or unknown id is an error. Without a position it walks from the first node,
  // which is how readEntitySection finds an attribute by name.
  if (position != nullptr && keys != nullptr) {
    KTRN_KeyVal *id = KTRN_AttrList_Find(
        keys, type == KTRNDM_TYPE_ATTRIBUTE ? KTRNDM_ATTR_ID : KTRNDM_ATTR_TYPE_ID);
    n = id != nullptr ? MapInt32_Get(map, intOf(id)) : nullptr;
    if (n == nullptr) return DM_FAIL(stack, KTRNDM_ERR_POSITION, in);
  }
  // The starting node still has to match all keys; if it does not, the walk goes on behind it.
  for (; n != nullptr; n = Map_Next(map, n)) {
    KTRNDM_Entity *e = (KTRNDM_Entity *)n->value;
    if (!matches(e, type, keys, stack)) continue;
    *entity = e;
    // For definitions the position is the id, not an index.
    if (position != nullptr) *position = mapKey(n);
    return 0;
  }
  return 0;
}

int32_t KTRNDM_FindNextEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys, int32_t *position,
                              KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack) {
  if (entity != nullptr) *entity = nullptr;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  if (position == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  Map *map = definitionMap(model, type);
  if (map == nullptr) {
    // The position is the index of the last hit: 4 resumes the scan at 5, and a negative one
    // starts at 0.
    uint32_t from = *position < 0 ? 0 : (uint32_t)*position + 1;
    int32_t i = scanInstances(model, type, keys, from, stack);
    if (i >= 0) {
      *entity = model->instances[i];
      *position = i;
    }
    return 0;
  }
  // The definition returned last must still be in the map, since the walk continues from its node.
  MList_Node *n = MapInt32_Get(map, *position);
  if (n == nullptr) return DM_FAIL(stack, KTRNDM_ERR_POSITION, "Internal_Entity_MapIterator");
  // Steps past the last hit first, so it is not returned twice.
  for (n = Map_Next(map, n); n != nullptr; n = Map_Next(map, n)) {
    KTRNDM_Entity *e = (KTRNDM_Entity *)n->value;
    if (!matches(e, type, keys, stack)) continue;
    *entity = e;
    *position = mapKey(n);
    return 0;
  }
  return 0;
}

// A null key list makes matches look at the type alone.
int32_t KTRNDM_GetFirstEntity(KTRNDM *model, int32_t type, int32_t *position,
                              KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack) {
  return KTRNDM_FindFirstEntity(model, type, nullptr, position, entity, stack);
}

int32_t KTRNDM_GetNextEntity(KTRNDM *model, int32_t type, int32_t *position, KTRNDM_Entity **entity,
                             ERRLIB_ErrorStack *stack) {
  return KTRNDM_FindNextEntity(model, type, nullptr, position, entity, stack);
}

// Searches on behind the first hit to prove there is no second. No hit is a success with a null
// entity; two hits are an error, also with a null entity.
int32_t KTRNDM_FindUniqueEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys,
                                KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack) {
  if (entity != nullptr) *entity = nullptr;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  KTRNDM_Entity *found = nullptr;
  Map *map = definitionMap(model, type);
  if (map != nullptr) {
    for (MList_Node *n = Map_First(map); n != nullptr; n = Map_Next(map, n)) {
      KTRNDM_Entity *e = (KTRNDM_Entity *)n->value;
      if (!matches(e, type, keys, stack)) continue;
      if (found != nullptr) return DM_FAIL(stack, KTRNDM_ERR_AMBIGUOUS, __func__);
      found = e;
    }
  } else {
    // Resumes one behind each hit, so a hit at index 3 is followed by a scan from 4.
    for (int32_t i = scanInstances(model, type, keys, 0, stack); i >= 0;
         i = scanInstances(model, type, keys, (uint32_t)i + 1, stack)) {
      if (found != nullptr) return DM_FAIL(stack, KTRNDM_ERR_AMBIGUOUS, __func__);
      found = model->instances[i];
    }
  }
  *entity = found;
  return 0;
}

// Looks up by the complete key: the list must hold every key attribute of the type and nothing
// else.
int32_t KTRNDM_GetEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys, KTRNDM_Entity **entity,
                         ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (entity != nullptr) *entity = nullptr;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  KTRNDM_Entity *td = mapValue(model->typeDefs, type);
  if (td == nullptr) return DM_FAIL(stack, KTRNDM_ERR_NOT_FOUND, in);
  int32_t keyCount = 0;
  // For a type keyed on attributes 10 and 11, a list with just 10 fails here because 11 is not
  // found.
  for (KTRN_KeyVal *k = KTRN_AttrList_Find(td->attributes, KTRNDM_ATTR_TYPE_KEYS); k != nullptr;
       k = KTRN_AttrList_FindNext(td->attributes, KTRNDM_ATTR_TYPE_KEYS, k)) {
    if (keys == nullptr || KTRN_AttrList_Find(keys, intOf(k)) == nullptr)
      return DM_FAIL(stack, KTRNDM_ERR_AMBIGUOUS, in);
    keyCount++;
  }
  // All key attributes were found, so a larger count means extra entries: 10, 11 and 12 make three
  // against two and are refused.
  if ((keys != nullptr ? KTRN_AttrList_GetNrEntries(keys) : 0) != keyCount)
    return DM_FAIL(stack, KTRNDM_ERR_AMBIGUOUS, in);
  return KTRNDM_FindUniqueEntity(model, type, keys, entity, stack);
}

// ---------------------------------------------------------------------------
// Entity values.

int32_t KTRNDM_Entity_GetAttributes(KTRNDM_Entity *entity, KTRN_AttrList **list) {
  // Lends the entity's own list, not a copy. There is no error stack to report on, so the result
  // alone tells of a null argument.
  if (entity == nullptr || list == nullptr) return 1;
  *list = entity->attributes;
  return 0;
}

// Unlike valueOf, this treats an absent value as a failure with a record; the get helpers below
// turn that into their default.
int32_t KTRNDM_Entity_FindFirstKeyValue(KTRNDM_Entity *entity, int32_t id, KTRN_KeyVal **entry,
                                        ERRLIB_ErrorStack *stack) {
  if (entry != nullptr) *entry = nullptr;
  if (entity == nullptr || entry == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  if (valueOf(entity, id, entry, stack) != 0) return 1;
  if (*entry == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, __func__);
  return 0;
}

namespace {

// What find gives for each of count ids, into out (all null first); the
// first failure ends it.
template <typename T>
int32_t findEach(KTRNDM_Entity *entity, int32_t count, const int32_t *ids, T **out,
                 int32_t (*find)(KTRNDM_Entity *, int32_t, T **, ERRLIB_ErrorStack *),
                 ERRLIB_ErrorStack *stack) {
  // After a failure the slots from the failing id on are null and earlier ones keep their results.
  // Lists already made are then still the caller's to destroy.
  for (int32_t i = 0; i < count; i++) out[i] = nullptr;
  for (int32_t i = 0; i < count; i++)
    if (find(entity, ids[i], &out[i], stack) != 0) return 1;
  return 0;
}

// The number of id's first value, or fallback (and a clean stack) when the
// entity has none.
int32_t firstIntOr(KTRNDM_Entity *entity, int32_t id, int32_t fallback, ERRLIB_ErrorStack *stack) {
  KTRN_KeyVal *e = nullptr;
  if (KTRNDM_Entity_FindFirstKeyValue(entity, id, &e, stack) != 0) {
    // Clears the caller's whole stack, so records gathered before this call go as well as the one
    // for the missing value.
    ERRLIB_ErrorStack_Clear(stack);
    return fallback;
  }
  return intOf(e);
}

}  // namespace

int32_t KTRNDM_Entity_GetArrayOfAttributeVal(KTRNDM_Entity *entity, int32_t count,
                                             const int32_t *ids, KTRN_KeyVal **entries,
                                             ERRLIB_ErrorStack *stack) {
  return findEach(entity, count, ids, entries, KTRNDM_Entity_FindFirstKeyValue, stack);
}

// Collects the values from the list without asking the get operation. An id without values gives
// an empty list and 0, and the caller destroys the list.
int32_t KTRNDM_Entity_FindAttributes(KTRNDM_Entity *entity, int32_t id, KTRN_AttrList **list,
                                     ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (list != nullptr) *list = nullptr;
  if (entity == nullptr || list == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  KTRN_AttrList *l = newList();
  if (l == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  for (KTRN_KeyVal *e = KTRN_AttrList_Find(entity->attributes, id); e != nullptr;
       e = KTRN_AttrList_FindNext(entity->attributes, id, e)) {
    if (KTRN_AttrList_AddKeyVal(&l, e) == nullptr) {
      KTRN_AttrList_Destroy(l);
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
  }
  *list = l;
  return 0;
}

int32_t KTRNDM_Entity_GetArrayOfAttributeVals(KTRNDM_Entity *entity, int32_t count,
                                              const int32_t *ids, KTRN_AttrList **lists,
                                              ERRLIB_ErrorStack *stack) {
  return findEach(entity, count, ids, lists, KTRNDM_Entity_FindAttributes, stack);
}

// An absent value gives a copy of the default and a text value gives its own copy. A value that is
// not text gives null, not the default. The caller frees the result.
int32_t KTRNDM_Entity_GetStringValue(KTRNDM_Entity *entity, int32_t id, char **value,
                                     const char *defaultValue, ERRLIB_ErrorStack *stack) {
  *value = nullptr;
  KTRN_KeyVal *e = nullptr;
  const char *text = defaultValue;
  if (KTRNDM_Entity_FindFirstKeyValue(entity, id, &e, stack) != 0)
    ERRLIB_ErrorStack_Clear(stack);
  else if (KTRN_KeyVal_GetType(e) == KTRN_TYPE_STRING)
    text = KTRN_KeyVal_GetString(e);
  else
    text = nullptr;
  // A null default or a value that is not text ends here as a success with a null result.
  if (text == nullptr) return 0;
  *value = MMFLAT_StrDup(text, MM_AT(stack));
  return *value != nullptr ? 0 : DM_FAIL(stack, KTRNDM_ERR_MEMORY, __func__);
}

int32_t KTRNDM_Entity_GetInt32Value(KTRNDM_Entity *entity, int32_t id, int32_t *value,
                                    int32_t defaultValue, ERRLIB_ErrorStack *stack) {
  *value = firstIntOr(entity, id, defaultValue, stack);
  return 0;
}

// The default is reduced to 0 or 1 as well, so a default of 5 gives 1.
int32_t KTRNDM_Entity_GetBooleanValue(KTRNDM_Entity *entity, int32_t id, int32_t *value,
                                      int32_t defaultValue, ERRLIB_ErrorStack *stack) {
  *value = firstIntOr(entity, id, defaultValue, stack) != 0;
  return 0;
}

int32_t KTRNDM_Entity_CmpAttributeVal(KTRNDM_Entity *entity, KTRN_KeyVal *entry, int32_t *equal,
                                      ERRLIB_ErrorStack *stack) {
  *equal = 0;
  if (entity->ops.compareValue != nullptr) {
    int32_t notHandled = 1;
    int32_t rc = entity->ops.compareValue(entity, entry, &notHandled, equal, stack);
    // The operation's result and its verdict stand once it has cleared the flag; otherwise the
    // list decides.
    if (!notHandled) return rc;
  }
  KTRN_KeyVal *mine = KTRN_AttrList_Find(entity->attributes, KTRN_KeyVal_GetKey(entry));
  // A missing value is an error here, not an inequality, so callers can tell the two apart.
  if (mine == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, __func__);
  *equal = KTRN_KeyVal_Compare(mine, entry) == 0;
  return 0;
}

// The entity is equal when it matches all keys. The first difference ends the comparison with
// result 0 and equal at 0, so the later keys are not looked at.
int32_t KTRNDM_Entity_CmpAttributes(KTRNDM_Entity *entity, KTRN_AttrList *keys, int32_t *equal,
                                    ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  *equal = 0;
  // No keys means not equal, so an empty list cannot match an arbitrary entity.
  if (keys == nullptr || KTRN_AttrList_GetNrEntries(keys) == 0) return 0;
  for (KTRN_KeyVal *k = KTRN_AttrList_GetFirst(keys); k != nullptr;
       k = KTRN_AttrList_GetNext(keys, k)) {
    *equal = 0;
    if (entity->ops.compareValue != nullptr) {
      int32_t notHandled = 1, same = 0;
      int32_t rc = entity->ops.compareValue(entity, k, &notHandled, &same, stack);
      // A key the operation has answered is not checked against the list again.
      if (!notHandled) {
        if (rc != 0) return DM_FAIL(stack, KTRNDM_ERR_COMPARE, in);
        if (!same) return 0;
        continue;
      }
    }
    KTRN_KeyVal *mine = KTRN_AttrList_Find(entity->attributes, KTRN_KeyVal_GetKey(k));
    if (mine == nullptr) {
      // Two records are pushed: first the cause, then the failed comparison.
      DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
      return DM_FAIL(stack, KTRNDM_ERR_COMPARE, in);
    }
    if (KTRN_KeyVal_Compare(mine, k) != 0) return 0;
  }
  *equal = 1;
  return 0;
}

// Collects the entity's values for its type's key attributes, in the order the type lists them. A
// type without key attributes gives an empty list. The caller destroys the result.
int32_t KTRNDM_Entity_GetPKAttributes(KTRNDM *model, KTRNDM_Entity *entity, KTRN_AttrList **list,
                                      ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  *list = nullptr;
  KTRNDM_Entity *td = mapValue(model->typeDefs, entity->type);
  if (td == nullptr) return DM_FAIL(stack, KTRNDM_ERR_NOT_FOUND, in);
  KTRN_AttrList *l = newList();
  if (l == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  for (KTRN_KeyVal *k = KTRN_AttrList_Find(td->attributes, KTRNDM_ATTR_TYPE_KEYS); k != nullptr;
       k = KTRN_AttrList_FindNext(td->attributes, KTRNDM_ATTR_TYPE_KEYS, k)) {
    KTRN_KeyVal *v = nullptr;
    // Goes through valueOf, so a key value held by a get operation counts as well as one in the
    // list.
    int32_t rc = valueOf(entity, intOf(k), &v, stack);
    if (rc != 0 || v == nullptr) {
      KTRN_AttrList_Destroy(l);
      // A failed operation is expected to have told its cause, so the absence is recorded just
      // when there was no failure.
      if (rc == 0) DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
      return DM_FAIL(stack, KTRNDM_ERR_AMBIGUOUS, in);
    }
    if (KTRN_AttrList_AddKeyVal(&l, v) == nullptr) {
      KTRN_AttrList_Destroy(l);
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
  }
  *list = l;
  return 0;
}

// The checks run in a fixed order: the set operation, the ban on key attributes, then, if a value
// is already there, the attribute's definition. A first value is added without looking up a
// definition.
int32_t KTRNDM_Entity_AddKeyValue(KTRNDM *model, KTRNDM_Entity *entity, KTRN_KeyVal *entry,
                                  ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || entity == nullptr || entry == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  bool taken = false;
  int32_t rc = Internal_Entity_SetAttributeVal(entity, entry, &taken, stack);
  // Either the operation has stored the value or it has failed; in both cases the list stays
  // unchanged.
  if (taken || rc != 0) return rc;
  int32_t key = KTRN_KeyVal_GetKey(entry);
  // The key values were tested for duplicates when the entity was added.
  // KTRNDM_Entity_ReplaceKeyValue repeats that test and is the way to change them.
  if (isKeyAttribute(model, entity->type, key)) return DM_FAIL(stack, KTRNDM_ERR_KEY_VALUE, in);
  KTRN_KeyVal *first = KTRN_AttrList_Find(entity->attributes, key);
  if (first == nullptr) {
    if (KTRN_AttrList_AddKeyVal(&entity->attributes, entry) == nullptr)
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    return 0;
  }
  // A second value needs permission, so the attribute's definition is looked up by its id.
  KTRN_AttrList *search = newList();
  if (search == nullptr || KTRN_AttrList_AddInteger(&search, KTRNDM_ATTR_ID, key) == nullptr) {
    KTRN_AttrList_Destroy(search);
    return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  }
  KTRNDM_Entity *def = nullptr;
  rc = KTRNDM_FindUniqueEntity(model, KTRNDM_TYPE_ATTRIBUTE, search, &def, stack);
  KTRN_AttrList_Destroy(search);
  if (rc != 0 || def == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  KTRN_KeyVal *multiplicity = nullptr;
  if (valueOf(def, KTRNDM_ATTR_MULTIPLICITY, &multiplicity, stack) != 0 || multiplicity == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_NO_MULTIPLICITY, in);
  // The entity has one value already, so just a multi-valued attribute may take another.
  if (!isMulti(multiplicity)) return DM_FAIL(stack, KTRNDM_ERR_SINGLE_VALUED, in);
  // Values of one attribute must stay side by side, because writeEntityLines counts a run of equal
  // keys and writes it as one numbered group. With keys 5, 7, 7, 9 another 7 goes in before the 9.
  KTRN_KeyVal *last = first;
  for (KTRN_KeyVal *n = KTRN_AttrList_GetNext(entity->attributes, last);
       n != nullptr && KTRN_KeyVal_GetKey(n) == key;
       n = KTRN_AttrList_GetNext(entity->attributes, n))
    last = n;
  if (KTRN_AttrList_InsertKeyVal(&entity->attributes, last, entry) == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  return 0;
}

// When the list takes the value, *entry is changed on success to point at the list's own entry,
// which belongs to the entity.
int32_t KTRNDM_Entity_ReplaceKeyValue(KTRNDM *model, KTRNDM_Entity *entity, KTRN_KeyVal **entry,
                                      int32_t index, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || entity == nullptr || entry == nullptr || *entry == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  bool taken = false;
  int32_t rc = Internal_Entity_SetAttributeVal(entity, *entry, &taken, stack);
  if (taken || rc != 0) return rc;
  int32_t key = KTRN_KeyVal_GetKey(*entry);
  KTRN_AttrList *pk = nullptr;
  // The key list is a separate copy, so the new value can be tried in it without touching the
  // entity.
  if (KTRNDM_Entity_GetPKAttributes(model, entity, &pk, stack) != 0) return 1;
  KTRN_KeyVal *pkEntry = KTRN_AttrList_Find(pk, key);
  if (pkEntry != nullptr) {
    if (KTRN_AttrList_ReplaceKeyVal(&pk, pkEntry, *entry) == nullptr) {
      KTRN_AttrList_Destroy(pk);
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
    // The key as it would be after the change is looked for among the instances before anything is
    // altered.
    int32_t hit = scanInstances(model, entity->type, pk, 0, stack);
    if (hit >= 0) {
      KTRN_AttrList_Destroy(pk);
      return DM_FAIL(stack, KTRNDM_ERR_DUPLICATE, in);
    }
  }
  KTRN_AttrList_Destroy(pk);
  // The index counts the values of this attribute from 0; a negative one ends in the absent error.
  KTRN_KeyVal *old = index >= 0 ? KTRN_AttrList_GetKeyVal(entity->attributes, key, index) : nullptr;
  if (old == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  KTRN_KeyVal *fresh = KTRN_AttrList_ReplaceKeyVal(&entity->attributes, old, *entry);
  if (fresh == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  *entry = fresh;
  return 0;
}

// Key attributes are refused, since without its key values an entity could no longer be compared
// or looked up by key.
int32_t KTRNDM_Entity_DeleteKeyValue(KTRNDM *model, KTRNDM_Entity *entity, int32_t id,
                                     int32_t index, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  if (isKeyAttribute(model, entity->type, id)) return DM_FAIL(stack, KTRNDM_ERR_KEY_DELETE, in);
  // The index picks one of several values, counted from 0; an index out of range is reported as
  // absent.
  KTRN_KeyVal *old = index >= 0 ? KTRN_AttrList_GetKeyVal(entity->attributes, id, index) : nullptr;
  if (old == nullptr || KTRN_AttrList_DeleteKeyVal(entity->attributes, old) != 0)
    return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  return 0;
}

int32_t KTRNDM_Entity_DeleteAllKeyValue(KTRNDM *model, KTRNDM_Entity *entity, int32_t id,
                                        ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || entity == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  if (isKeyAttribute(model, entity->type, id)) return DM_FAIL(stack, KTRNDM_ERR_KEY_DELETE, in);
  KTRN_KeyVal *old = KTRN_AttrList_Find(entity->attributes, id);
  // Deleting an attribute that has no value is an error, not a quiet success.
  if (old == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  while (old != nullptr) {
    KTRN_AttrList_DeleteKeyVal(entity->attributes, old);
    // The search starts over each time, because a deleted entry cannot be used to step on.
    old = KTRN_AttrList_Find(entity->attributes, id);
  }
  return 0;
}

// The size in the attribute's definition limits one value, not all values together.
int32_t KTRNDM_Attribute_GetMaxValueSize(KTRNDM *model, int32_t id, int32_t *size,
                                         ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  KTRN_AttrList *keys = newList();
  if (keys == nullptr || KTRN_AttrList_AddInteger(&keys, KTRNDM_ATTR_ID, id) == nullptr) {
    KTRN_AttrList_Destroy(keys);
    return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  }
  KTRNDM_Entity *def = nullptr;
  // KTRNDM_GetEntity wants exactly the key of the attribute type, so this works once that type
  // lists the attribute id as its sole key. addBuiltIns sets no keys; a type section or a later
  // add has to bring them.
  int32_t rc = KTRNDM_GetEntity(model, KTRNDM_TYPE_ATTRIBUTE, keys, &def, stack);
  KTRN_AttrList_Destroy(keys);
  if (rc != 0) return 1;
  KTRN_KeyVal *v = nullptr;
  if (def == nullptr || valueOf(def, KTRNDM_ATTR_SIZE, &v, stack) != 0 || v == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
  *size = intOf(v);
  return 0;
}

// Splits a text into pieces of the attribute's size and adds each as a value of its own: with size
// 4, abcdefghij becomes abcd, efgh and ij. More than one piece needs a multi-valued attribute.
int32_t KTRNDM_Entity_AddLargeString(KTRNDM *model, KTRNDM_Entity *entity, int32_t id,
                                     const char *text, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (text == nullptr || *text == '\0') return DM_FAIL(stack, KTRNDM_ERR_EMPTY_TEXT, in);
  int32_t size = 0;
  if (KTRNDM_Attribute_GetMaxValueSize(model, id, &size, stack) != 0) return 1;
  // Pieces of no characters would never end the text.
  if (size <= 0) return DM_FAIL(stack, KTRNDM_ERR_EMPTY_TEXT, in);
  size_t length = strlen(text);
  // One buffer with room for the terminator serves all pieces.
  char *piece = (char *)MMFLAT_New(size + 1, MM_AT(stack));
  if (piece == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  int32_t added = 0;
  int32_t rc = 0;
  for (size_t at = 0; at < length && rc == 0; at += (size_t)size) {
    // The last piece takes what is left: of 10 characters in pieces of 4, the third starts at 8
    // and holds 2.
    size_t n = length - at < (size_t)size ? length - at : (size_t)size;
    memcpy(piece, text + at, n);
    piece[n] = '\0';
    KTRN_KeyVal *e = KTRN_KeyVal_CreateString(id, piece);
    if (e == nullptr)
      rc = DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    else if (KTRNDM_Entity_AddKeyValue(model, entity, e, stack) != 0)
      rc = 1;
    else
      added++;
    // Reached after a failed add as well, so the entry is released in either case.
    KTRN_KeyVal_Destroy(e);
  }
  MMFLAT_Free(piece, MM_AT(stack));
  if (rc == 0) return 0;
  // The pieces of this call are the last values of the attribute.
  for (; added > 0; added--) {
    // Counted anew on every turn, because the deletion below shortens the run. Values the
    // attribute had before this call stand in front and are kept.
    int32_t n = KTRN_AttrList_GetNrKeyValEntries(entity->attributes, id);
    KTRN_KeyVal *e = KTRN_AttrList_GetKeyVal(entity->attributes, id, n - 1);
    if (e != nullptr) KTRN_AttrList_DeleteKeyVal(entity->attributes, e);
  }
  return 1;
}

// Joins the attribute's text values in list order. The first pass sums their lengths and the
// second copies them, so the list must not change in between.
int32_t KTRNDM_Entity_GetLargeString(KTRNDM_Entity *entity, int32_t id, char **text,
                                     ERRLIB_ErrorStack *stack) {
  *text = nullptr;
  size_t total = 0;
  bool any = false;
  for (KTRN_KeyVal *e = KTRN_AttrList_Find(entity->attributes, id); e != nullptr;
       e = KTRN_AttrList_FindNext(entity->attributes, id, e)) {
    if (KTRN_KeyVal_GetType(e) != KTRN_TYPE_STRING) continue;
    total += strlen(KTRN_KeyVal_GetString(e));
    any = true;
  }
  // An attribute without text values gives null and 0, while a single empty text gives an empty
  // string.
  if (!any) return 0;
  // The size with its terminator has to fit a signed 32-bit number: a total of 2147483646 is the
  // largest accepted.
  if (total >= INT32_MAX) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, __func__);
  char *out = (char *)MMFLAT_New((int32_t)total + 1, MM_AT(stack));
  if (out == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, __func__);
  size_t at = 0;
  for (KTRN_KeyVal *e = KTRN_AttrList_Find(entity->attributes, id); e != nullptr;
       e = KTRN_AttrList_FindNext(entity->attributes, id, e)) {
    if (KTRN_KeyVal_GetType(e) != KTRN_TYPE_STRING) continue;
    size_t n = strlen(KTRN_KeyVal_GetString(e));
    memcpy(out + at, KTRN_KeyVal_GetString(e), n);
    at += n;
  }
  out[at] = '\0';
  *text = out;
  return 0;
}

// Compares instead of subtracting, since a difference such as INT32_MIN minus 1 would overflow.
int32_t Internal_Map_AttributeIdCmp(const int32_t *a, const int32_t *b) {
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

int32_t Internal_Map_EntityTypeCmp(const int32_t *a, const int32_t *b) {
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Reading the file.

namespace {

// KTRNDM_INI_SaveFromHandle spells this section name out in its format text, so the two have to
// change together.
const char kHeader[] = "KtrnDM";

// Ties a type word in the file to a value type and a multiplicity, so the file needs no key of its
// own for the multiplicity.
struct NamedCode {
  const char *name;
  int32_t code;
  const char *multiplicity;
};

// valueTypeName does the reverse and must know the same words: integerarray is read as a
// multi-valued integer and written back under the same word.
const NamedCode kValueTypes[] = {{"string", KTRN_TYPE_STRING, KTRNDM_SINGLE_VALUED},
                                 {"integer", KTRN_TYPE_INTEGER, KTRNDM_SINGLE_VALUED},
                                 {"boolean", KTRN_TYPE_BOOLEAN, KTRNDM_SINGLE_VALUED},
                                 {"stringarray", KTRN_TYPE_STRING, KTRNDM_MULTI_VALUED},
                                 {"integerarray", KTRN_TYPE_INTEGER, KTRNDM_MULTI_VALUED}};

// The position in this table is the code held in the model, so range is 1. Reordering the words
// would change the meaning of codes already stored.
const char *const kValidationTypes[] = {"none",    "range",     "listofvalues",
                                        "bitmask", "uppercase", "internal"};
// Bounds the table both when a word is looked up and when a code is written, so it has to equal
// the number of words.
enum { kValidationTypeCount = 6 };

// The longest texts accepted for the fields of an attribute section, without terminators.
enum {
  kAttributeNameMax = 256,
  kParamTextMax = 127,
  kDisplayGroupMax = 128,
  // An underscore, ten digits and the terminator need 12 of these 16 characters.
  kSectionExtra = 16 /* "_" and a number */
};

// Reads through the configuration store on a private stack; the records of
// a failure are moved onto the caller's stack below the model's own.
class IniReader {
 public:
  IniReader(RSC_Handle *ini, ERRLIB_ErrorStack *stack) : ini_(ini), stack_(stack) {}

  // Any failure counts as a missing section, and its records are dropped, because this test ends
  // the loops over numbered sections.
  bool hasSection(const char *section) {
    int32_t keys = 0, longest = 0;
    bool ok = RSC_Section_GetInfo(ini_, section, &keys, &longest, ps_.get()) == 0;
    ps_.clear();
    return ok;
  }
  // A number; `fallback` null: required.
  bool number(const char *section, const char *key, int32_t type, void *value,
              const void *fallback) {
    // The size passed is fixed at four bytes, so the type must be a 32-bit one and value must
    // point to that much room.
    if (RSC_Key_GetValue(ini_, section, key, type, value, 4, fallback, ps_.get()) == 0) return true;
    ps_.carryTo(stack_);
    return false;
  }
  // A text of at most `max` characters into a new buffer; `found` null:
  // required.
  bool text(const char *section, const char *key, int32_t max, char **value, bool *found) {
    *value = nullptr;
    if (found != nullptr) *found = false;
    int32_t type = 0, length = 0;
    // The length is asked first, so that the buffer can be made to fit.
    if (RSC_Key_GetInfo(ini_, section, key, &type, &length, ps_.get()) != 0) {
      // For an optional text a failed lookup is taken as absence: success with found at false and
      // a null value.
      if (found != nullptr) {
        ps_.clear();
        return true;
      }
      ps_.carryTo(stack_);
      return false;
    }
    // A text that is too long fails without a record from here, and the value stays null.
    if (length > max) return false;
    *value = (char *)MMFLAT_New(length + 1, MM_AT(stack_));
    if (*value == nullptr) return false;
    // Fails even for an optional text, since the key was there but could not be read. The buffer
    // is freed and the value set back.
    if (RSC_Key_GetValue(ini_, section, key, RSC_TYPE_TEXT, *value, length + 1, nullptr,
                         ps_.get()) != 0) {
      ps_.carryTo(stack_);
      *value = (char *)MMFLAT_Free(*value, MM_AT(stack_));
      return false;
    }
    if (found != nullptr) *found = true;
    return true;
  }
  // A number read without reporting: false for anything unusable.
  bool quietNumber(const char *section, const char *key, int32_t type, void *value) {
    bool ok = RSC_Key_GetValue(ini_, section, key, type, value, 4, nullptr, ps_.get()) == 0;
    ps_.clear();
    return ok;
  }
  // Fetches all key names of a section into one block of equal slots, so name k starts at k times
  // slot. The caller frees the block.
  bool listKeys(const char *section, char **buffer, int32_t *count, int32_t *slot) {
    int32_t longest = 0;
    *buffer = nullptr;
    if (RSC_Section_GetInfo(ini_, section, count, &longest, ps_.get()) != 0) {
      ps_.carryTo(stack_);
      return false;
    }
    *slot = longest + 1;
    // Worked out in 64 bits, so a large count cannot overflow before the test. Three keys with a
    // longest name of 10 characters give slots of 11 and 3 * 11 + 1 = 34 bytes.
    int64_t bytes = (int64_t)*count * *slot + 1;
    if (bytes > INT32_MAX) return false;
    *buffer = (char *)MMFLAT_NewClear((int32_t)bytes, MM_AT(stack_));
    if (*buffer == nullptr) return false;
    if (RSC_Section_ListKeys(ini_, section, *buffer, count, *slot, ps_.get()) != 0) {
      ps_.carryTo(stack_);
      *buffer = (char *)MMFLAT_Free(*buffer, MM_AT(stack_));
      return false;
    }
    return true;
  }

 private:
  RSC_Handle *ini_;
  ERRLIB_ErrorStack *stack_;
  PrivateStack ps_;
};

// Read completely before a model is made or changed, so a bad header leaves the caller's model as
// it was.
struct Header {
  uint32_t version = 0;
  uint32_t lastModified = 0;
  int32_t backups = KTRNDM_DEFAULT_BACKUPS;
};

int32_t readHeader(IniReader &r, Header *h, const char *in, ERRLIB_ErrorStack *stack) {
  // The one header value that must be present; the stamp and the backup count have substitutes.
  if (!r.number(kHeader, "DmVersion", RSC_TYPE_UINT32, &h->version, nullptr))
    return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  // Absent: 0, and the store's key-not-found record never reaches the caller.
  const uint32_t zero = 0;
  if (!r.number(kHeader, "LastModified", RSC_TYPE_UINT32, &h->lastModified, &zero))
    return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  // An absent or unusable backup count is no error. The default is set again whatever the failed
  // read left in the field.
  if (!r.quietNumber(kHeader, "NrOfBackups", RSC_TYPE_INT32, &h->backups))
    h->backups = KTRNDM_DEFAULT_BACKUPS;
  return 0;
}

void applyHeader(KTRNDM *m, const Header &h) {
  // The file's unsigned number is held as a signed one; saving casts it back, so it comes out
  // unchanged.
  m->dmVersion = (int32_t)h.version;
  m->lastModified = h.lastModified;
  m->nrOfBackups = h.backups;
}

// Frees the texts it was given when it goes.
class Texts {
 public:
  // Walks all cells, including the null ones that were not handed out or not filled.
  ~Texts() {
    for (char *t : held_) MMFLAT_Free(t, MM_AT(nullptr));
  }
  // Hands out the address of a cell that stays in place for the object's lifetime, so a reader can
  // fill it later.
  char **slot() {
    held_[count_] = nullptr;
    return &held_[count_++];
  }

 private:
  // Room for eight texts; its one user takes four.
  char *held_[8] = {};
  int count_ = 0;
};

// Owns a list across early returns. The member is public because the add calls take it by address
// and could change the pointer; the destructor then frees the current one.
class ListHolder {
 public:
  explicit ListHolder(KTRN_AttrList *l) : list(l) {}
  ~ListHolder() { KTRN_AttrList_Destroy(list); }
  ListHolder(const ListHolder &) = delete;
  ListHolder &operator=(const ListHolder &) = delete;
  KTRN_AttrList *list;
};

// The index found is the code itself; -1 stands for an unknown word.
int32_t findCode(const char *name, const char *const *names, int32_t count) {
  for (int32_t i = 0; i < count; i++)
    if (GLIB_stricmp(name, names[i]) == 0) return i;
  return -1;
}

// One attribute section; `found` false when the section does not exist.
int32_t readAttributeSection(KTRNDM *m, IniReader &r, int32_t n, bool *found,
                             ERRLIB_ErrorStack *stack) {
  const char *in = "KTRNDM_INI_Load";
  char section[32];
  // The prefix has 10 characters and a number takes at most 11, which fits the buffer with its
  // terminator.
  snprintf(section, sizeof section, "Attribute_%d", n);
  *found = r.hasSection(section);
  // Not an error: the first missing number ends the loop in readAttributes.
  if (!*found) return 0;
  uint32_t type = 0, id = 0, size = 0;
  // Frees whatever was read on each of the returns below.
  Texts texts;
  char **name = texts.slot(), **valueType = texts.slot(), **validation = texts.slot(),
       **group = texts.slot();
  if (!r.number(section, "Type", RSC_TYPE_UINT32, &type, nullptr) ||
      !r.number(section, "AttributeId", RSC_TYPE_UINT32, &id, nullptr) ||
      !r.text(section, "AttributeName", kAttributeNameMax, name, nullptr) ||
      !r.text(section, "AttributeType", kAttributeNameMax, valueType, nullptr) ||
      !r.number(section, "AttributeSize", RSC_TYPE_UINT32, &size, nullptr) ||
      !r.text(section, "AttributeValidationType", kAttributeNameMax, validation, nullptr))
    return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  const uint32_t zero = 0;
  uint32_t stringCount = 0, integerCount = 0, scopeCount = 0;
  // The bare keys hold counts, and a missing one counts as 0. A count of 2 makes the reader expect
  // the same key with 0 and 1 appended.
  if (!r.number(section, "AttributeValidationStringParam_", RSC_TYPE_UINT32, &stringCount, &zero) ||
      !r.number(section, "AttributeValidationIntegerParam_", RSC_TYPE_UINT32, &integerCount,
                &zero) ||
      !r.number(section, "AttributeServiceTypeScope", RSC_TYPE_UINT32, &scopeCount, &zero))
    return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  ListHolder l(newList());
  if (l.list == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  char key[64];
  // Text parameters take precedence: the integer ones are read just when there are no text ones.
  if (stringCount != 0) {
    for (uint32_t i = 0; i < stringCount; i++) {
      snprintf(key, sizeof key, "AttributeValidationStringParam_%u", i);
      char *value = nullptr;
      if (!r.text(section, key, kParamTextMax, &value, nullptr))
        return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
      KTRN_KeyVal *added = KTRN_AttrList_AddString(&l.list, KTRNDM_ATTR_VALIDATION_STRING, value);
      // Freed before the result is tested, so success and failure both release it.
      MMFLAT_Free(value, MM_AT(stack));
      if (added == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
  } else {
    for (uint32_t i = 0; i < integerCount; i++) {
      snprintf(key, sizeof key, "AttributeValidationIntegerParam_%u", i);
      int32_t value = 0;
      if (!r.number(section, key, RSC_TYPE_INT32, &value, nullptr))
        return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
      if (KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_VALIDATION_INTEGER, value) == nullptr)
        return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    }
  }
  for (uint32_t i = 0; i < scopeCount; i++) {
    // These keys carry their number without an underscore, unlike the validation parameters, just
    // as writeAttributeSection writes them.
    snprintf(key, sizeof key, "AttributeServiceTypeScope%u", i);
    int32_t value = 0;
    if (!r.number(section, key, RSC_TYPE_INT32, &value, nullptr))
      return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
    if (KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_SCOPE, value) == nullptr)
      return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  }
  bool hasGroup = false;
  if (!r.text(section, "AttributeDisplayGroup", kDisplayGroupMax, group, &hasGroup))
    return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  // Attribute sections are written with Type=0, so another number means the section is not one.
  if (type != 0) return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  const NamedCode *vt = nullptr;
  for (const NamedCode &c : kValueTypes)
    if (GLIB_stricmp(*valueType, c.name) == 0) vt = &c;
  int32_t validationCode = findCode(*validation, kValidationTypes, kValidationTypeCount);
  // A type or validation word missing from the tables refuses the section, since there is no code
  // to store for it.
  if (vt == nullptr || validationCode < 0) return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  // The display group is added just when the section had one, so absent and empty stay different.
  if ((hasGroup &&
       KTRN_AttrList_AddString(&l.list, KTRNDM_ATTR_DISPLAY_GROUP, *group) == nullptr) ||
      KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_ENTITY_TYPE, KTRNDM_TYPE_ATTRIBUTE) ==
          nullptr ||
      KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_ID, (int32_t)id) == nullptr ||
      KTRN_AttrList_AddString(&l.list, KTRNDM_ATTR_NAME, *name) == nullptr ||
      KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_VALUE_TYPE, vt->code) == nullptr ||
      KTRN_AttrList_AddString(&l.list, KTRNDM_ATTR_MULTIPLICITY, vt->multiplicity) == nullptr ||
      KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_SIZE, (int32_t)size) == nullptr ||
      KTRN_AttrList_AddInteger(&l.list, KTRNDM_ATTR_VALIDATION_TYPE, validationCode) == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  // The list is copied by the add and freed by the holder. A section that repeats an earlier id is
  // merged into that definition.
  return KTRNDM_AddEntity(m, l.list, nullptr, stack);
}

int32_t readAttributes(KTRNDM *m, IniReader &r, ERRLIB_ErrorStack *stack) {
  // The numbers start at 0 and must have no gaps: with sections 0, 1 and 3, the last one is not
  // read.
  for (int32_t n = 0;; n++) {
    bool found = false;
    if (readAttributeSection(m, r, n, &found, stack) != 0) return 1;
    if (!found) return 0;
  }
}

// One value of an entity section into the list; false with the failure
// pushed.
bool readValue(IniReader &r, const char *section, const char *key, int32_t id, int32_t valueType,
               int32_t size, KTRN_AttrList **list, const char *in, ERRLIB_ErrorStack *stack) {
  // Booleans are stored in the file as numbers, and any value but 0 reads as true.
  if (valueType == KTRN_TYPE_INTEGER || valueType == KTRN_TYPE_BOOLEAN) {
    int32_t v = 0;
    if (!r.number(section, key, RSC_TYPE_INT32, &v, nullptr)) {
      DM_FAIL(stack, KTRNDM_ERR_VALUE, in);
      return false;
    }
    KTRN_KeyVal *added = valueType == KTRN_TYPE_BOOLEAN ? KTRN_AttrList_AddBoolean(list, id, v != 0)
                                                        : KTRN_AttrList_AddInteger(list, id, v);
    if (added == nullptr) DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    return added != nullptr;
  }
  // Other value types are passed over as a success, with nothing added to the list.
  if (valueType != KTRN_TYPE_STRING) return true;
  char *text = nullptr;
  // The attribute's size is the longest text accepted. A negative size counts as 0, which leaves
  // room for empty text alone.
  if (!r.text(section, key, size < 0 ? 0 : size, &text, nullptr)) {
    DM_FAIL(stack, KTRNDM_ERR_VALUE, in);
    return false;
  }
  KTRN_KeyVal *added = KTRN_AttrList_AddString(list, id, text);
  // The buffer is released before the outcome is looked at, so neither path leaks it.
  MMFLAT_Free(text, MM_AT(stack));
  if (added == nullptr) DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  return added != nullptr;
}

// Builds one type definition or instance from a section. Keys that name a known attribute supply
// values; the attribute's definition decides how each is read.
int32_t readEntitySection(KTRNDM *m, IniReader &r, const char *section, bool *found,
                          ERRLIB_ErrorStack *stack) {
  const char *in = "KTRNDM_INI_Load";
  *found = r.hasSection(section);
  if (!*found) return 0;
  char *keys = nullptr;
  int32_t count = 0, slot = 0;
  if (!r.listKeys(section, &keys, &count, &slot)) return DM_FAIL(stack, KTRNDM_ERR_FORMAT, in);
  ListHolder l(newList());
  ListHolder search(newList());
  int32_t rc = 0;
  // From here on a failure sets rc instead of returning, so that the block of key names is freed
  // below.
  if (l.list == nullptr || search.list == nullptr) rc = DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  for (int32_t k = 0; rc == 0 && k < count; k++) {
    const char *name = keys + (int64_t)k * slot;
    // The list is used again for every key; without clearing, the name before would have to match
    // too.
    KTRN_AttrList_Clear(search.list);
    if (KTRN_AttrList_AddString(&search.list, KTRNDM_ATTR_NAME, name) == nullptr) {
      rc = DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
      break;
    }
    KTRNDM_Entity *def = nullptr;
    // No position is passed, so the search walks the definitions and compares names, where upper
    // and lower case differ.
    if (KTRNDM_FindFirstEntity(m, KTRNDM_TYPE_ATTRIBUTE, search.list, nullptr, &def, stack) != 0) {
      rc = 1;
      break;
    }
    if (def == nullptr) continue;  // not an attribute: numbered keys and strangers
    KTRN_KeyVal *id = nullptr, *valueType = nullptr, *size = nullptr, *multiplicity = nullptr;
    // A definition that lacks one of these four values cannot tell how to read the key, so the
    // whole section fails.
    if (valueOf(def, KTRNDM_ATTR_ID, &id, stack) != 0 ||
        valueOf(def, KTRNDM_ATTR_VALUE_TYPE, &valueType, stack) != 0 ||
        valueOf(def, KTRNDM_ATTR_SIZE, &size, stack) != 0 ||
        valueOf(def, KTRNDM_ATTR_MULTIPLICITY, &multiplicity, stack) != 0 || id == nullptr ||
        valueType == nullptr || size == nullptr || multiplicity == nullptr) {
      rc = DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
      break;
    }
    int32_t vt = intOf(valueType);
    // The key itself holds the value of a single-valued attribute.
    if (!isMulti(multiplicity)) {
      if (!readValue(r, section, name, intOf(id), vt, intOf(size), &l.list, in, stack)) rc = 1;
      continue;
    }
    int32_t n = 0;
    // The key of a multi-valued attribute holds the number of values: Key=2 is followed by Key0
    // and Key1.
    if (!r.number(section, name, RSC_TYPE_INT32, &n, nullptr)) {
      rc = DM_FAIL(stack, KTRNDM_ERR_VALUE, in);
      break;
    }
    // No other multi-valued types are written to the file, so none are read.
    if (vt != KTRN_TYPE_INTEGER && vt != KTRN_TYPE_STRING) continue;
    size_t keyLength = strlen(name) + kSectionExtra;
    char *numbered = (char *)MMFLAT_New((int32_t)keyLength, MM_AT(stack));
    if (numbered == nullptr) {
      rc = DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
      break;
    }
    // A count of 0 or less adds no value.
    for (int32_t i = 0; rc == 0 && i < n; i++) {
      snprintf(numbered, keyLength, "%s%d", name, i);
      if (!readValue(r, section, numbered, intOf(id), vt, intOf(size), &l.list, in, stack)) rc = 1;
    }
    MMFLAT_Free(numbered, MM_AT(stack));
  }
  MMFLAT_Free(keys, MM_AT(stack));
  if (rc != 0) return rc;
  // The entity type has to come from one of the keys read above; a section without it is refused
  // by the add.
  return KTRNDM_AddEntity(m, l.list, nullptr, stack);
}

int32_t readTypes(KTRNDM *m, IniReader &r, ERRLIB_ErrorStack *stack) {
  // Stops at the first number without a section. The keys in a section are resolved by attribute
  // name, so the attributes must have been read before.
  for (int32_t n = 0;; n++) {
    char section[32];
    snprintf(section, sizeof section, "Entity_%d", n);
    bool found = false;
    if (readEntitySection(m, r, section, &found, stack) != 0) return 1;
    if (!found) return 0;
  }
}

int32_t readInstances(KTRNDM *m, IniReader &r, ERRLIB_ErrorStack *stack) {
  const char *in = "KTRNDM_INI_Load";
  // Goes by the types and not by the sections in the file, since an instance section is named
  // after its type. A section whose name fits no type is therefore not read.
  for (MList_Node *t = Map_First(m->typeDefs); t != nullptr; t = Map_Next(m->typeDefs, t)) {
    KTRNDM_Entity *td = (KTRNDM_Entity *)t->value;
    KTRN_KeyVal *id = nullptr, *name = nullptr;
    if (valueOf(td, KTRNDM_ATTR_TYPE_ID, &id, stack) != 0) return 1;
    // Sections of the definition types have been read already. The unsigned compare keeps negative
    // ids out of the skipped range, -1 becoming 4294967295.
    if (id == nullptr || (uint32_t)intOf(id) <= KTRNDM_TYPE_TYPE) continue;
    if (valueOf(td, KTRNDM_ATTR_TYPE_NAME, &name, stack) != 0) return 1;
    // Without a text name there is no section name to look for, which fails the load.
    if (name == nullptr || KTRN_KeyVal_GetType(name) != KTRN_TYPE_STRING)
      return DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
    size_t length = strlen(KTRN_KeyVal_GetString(name)) + kSectionExtra;
    char *section = (char *)MMFLAT_New((int32_t)length, MM_AT(stack));
    if (section == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
    int32_t rc = 0;
    for (int32_t n = 0; rc == 0; n++) {
      // The name is read again: adding instances never moves a definition's
      // list, but the entry pointer is not kept across calls all the same.
      valueOf(td, KTRNDM_ATTR_TYPE_NAME, &name, stack);
      // The instances of a type are numbered from 0 without gaps, and the first missing number
      // ends the type.
      snprintf(section, length, "%s_%d", KTRN_KeyVal_GetString(name), n);
      bool found = false;
      rc = readEntitySection(m, r, section, &found, stack);
      if (!found) break;
    }
    MMFLAT_Free(section, MM_AT(stack));
    if (rc != 0) return 1;
  }
  return 0;
}

// An ini handle opened on the path, or error 27.
int32_t openIni(const char *path, RSC_Handle **ini, const char *in, ERRLIB_ErrorStack *stack) {
  *ini = nullptr;
  if (path == nullptr) return DM_FAIL(stack, KTRNDM_ERR_FILE_OPEN, in);
  if (RSC_IRO_AllocHandle(ini, path, stack) != 0) return DM_FAIL(stack, KTRNDM_ERR_FILE_OPEN, in);
  if (RSC_Handle_Open(*ini, RSC_MODE_READ, stack) != 0) {
    // Allocated but not open, so it is freed without a close.
    RSC_Handle_Free(*ini, stack);
    *ini = nullptr;
    return DM_FAIL(stack, KTRNDM_ERR_FILE_OPEN, in);
  }
  return 0;
}

// Accepts null. The handle has to be closed before it is freed.
void closeIni(RSC_Handle *ini, ERRLIB_ErrorStack *stack) {
  if (ini == nullptr) return;
  RSC_Handle_Close(ini, stack);
  RSC_Handle_Free(ini, stack);
}

}  // namespace

// A bad header leaves *model null. A failure after that leaves the partly filled model there with
// result 1, and the caller must destroy it.
int32_t KTRNDM_INI_Load(KTRNDM **model, RSC_Handle *ini, ERRLIB_ErrorStack *stack) {
  *model = nullptr;
  IniReader r(ini, stack);
  Header h;
  if (readHeader(r, &h, __func__, stack) != 0) return 1;
  KTRNDM *m = nullptr;
  if (KTRNDM_Create(&m, stack) != 0) return 1;
  applyHeader(m, h);
  *model = m;
  // The short-circuit keeps the stages in order and stops at the first that fails.
  if (addBuiltIns(m, stack) != 0 || readAttributes(m, r, stack) != 0 ||
      readTypes(m, r, stack) != 0 || readInstances(m, r, stack) != 0)
    return 1;
  return 0;
}

int32_t KTRNDM_INI_Open(KTRNDM **model, const char *path, ERRLIB_ErrorStack *stack) {
  *model = nullptr;
  RSC_Handle *ini = nullptr;
  if (openIni(path, &ini, __func__, stack) != 0) return 1;
  int32_t rc = KTRNDM_INI_Load(model, ini, stack);
  // The path is stored once the load is complete, so fileName marks a model that came whole from a
  // file.
  if (rc == 0) rc = setText(&(*model)->fileName, path, stack, __func__);
  closeIni(ini, stack);
  return rc;
}

// Reads definitions alone; the version, the stamp and the instances are left to the dynamic file.
// After a failure the partial model is still the caller's to destroy.
int32_t KTRNDM_INI_LoadDmStatic(KTRNDM **model, RSC_Handle *ini, ERRLIB_ErrorStack *stack) {
  *model = nullptr;
  IniReader r(ini, stack);
  KTRNDM *m = nullptr;
  if (KTRNDM_Create(&m, stack) != 0) return 1;
  *model = m;
  if (addBuiltIns(m, stack) != 0 || readAttributes(m, r, stack) != 0 || readTypes(m, r, stack) != 0)
    return 1;
  return 0;
}

int32_t KTRNDM_INI_OpenDmStatic(KTRNDM **model, const char *path, ERRLIB_ErrorStack *stack) {
  *model = nullptr;
  RSC_Handle *ini = nullptr;
  if (openIni(path, &ini, __func__, stack) != 0) return 1;
  int32_t rc = KTRNDM_INI_LoadDmStatic(model, ini, stack);
  // KTRNDM_INI_OpenDmDynamic accepts an existing model just when this name is set.
  if (rc == 0) rc = setText(&(*model)->staticFileName, path, stack, __func__);
  closeIni(ini, stack);
  return rc;
}

// Adds header values and instances to a model that already holds its definitions. Without type
// definitions no instance section would be looked for.
int32_t KTRNDM_INI_LoadDmDynamic(KTRNDM *model, RSC_Handle *ini, ERRLIB_ErrorStack *stack) {
  IniReader r(ini, stack);
  Header h;
  if (readHeader(r, &h, __func__, stack) != 0) return 1;
  applyHeader(model, h);
  return readInstances(model, r, stack);
}

int32_t KTRNDM_INI_OpenDmDynamic(KTRNDM **model, const char *path, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  KTRNDM *m = *model;
  // A model passed in must have come from a static file and must not have been given a dynamic one
  // yet.
  if (m != nullptr && (m->staticFileName == nullptr || m->attributeDefs == nullptr ||
                       m->typeDefs == nullptr || m->fileName != nullptr))
    return DM_FAIL(stack, KTRNDM_ERR_POSITION, in);
  RSC_Handle *ini = nullptr;
  if (openIni(path, &ini, in, stack) != 0) return 1;
  int32_t rc;
  if (m != nullptr) {
    rc = KTRNDM_INI_LoadDmDynamic(m, ini, stack);
  } else {
    IniReader r(ini, stack);
    char *staticPath = nullptr;
    bool found = false;
    // The limit grows with the file's own path, leaving KTRNDM_STATIC_EXTRA characters beyond its
    // length.
    int32_t limit = (int32_t)strlen(path) + KTRNDM_STATIC_EXTRA;
    if (!r.text(kHeader, "DMStatic", limit, &staticPath, &found)) found = false;
    // A file that names a static file gets its definitions from there first. A file without a
    // usable name is read as a complete model.
    if (found) {
      // The name is passed on as it stands in the file and is not joined to the directory of path.
      rc = KTRNDM_INI_OpenDmStatic(model, staticPath, stack);
      if (rc == 0) rc = KTRNDM_INI_LoadDmDynamic(*model, ini, stack);
    } else {
      rc = KTRNDM_INI_Load(model, ini, stack);
    }
    MMFLAT_Free(staticPath, MM_AT(stack));
  }
  // Setting fileName also makes the check above refuse a second dynamic file for this model.
  if (rc == 0) rc = setText(&(*model)->fileName, path, stack, in);
  closeIni(ini, stack);
  return rc;
}

// ---------------------------------------------------------------------------
// The file handle and writing.

int32_t KTRNDM_OpenHandle(const char *path, int32_t writable, FILE **file,
                          ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  *file = nullptr;
  if (path == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  // A link at the path is never followed. A save replaces the file by
  // renaming a new one over it: a lock taken on a file that has been
  // replaced meanwhile is let go, and the one now at the path taken.
  int fd = -1;
  for (int attempt = 0; fd < 0; attempt++) {
    // A missing file is created even for reading, with access for its owner alone. O_CLOEXEC keeps
    // the descriptor, and with it the file, out of programs started later.
    fd = open(path, (writable ? O_RDWR : O_RDONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return DM_FAIL_OS(stack, "open", in);
    if (writable) {
      // Does not wait: a lock held by another process fails at once. Length 0 covers everything
      // from the current offset, here the start, to the end however far the file grows.
      if (lockf(fd, F_TLOCK, 0) != 0) {
        // Recorded before the close, which could change errno.
        DM_FAIL_OS(stack, "lockf", in);
        close(fd);
        return 1;
      }
    } else {
      // A read-only descriptor takes a shared lock: lockf needs a writable one.
      struct flock lock = {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(fd, F_SETLK, &lock) != 0) {
        DM_FAIL_OS(stack, "lockf", in);
        close(fd);
        return 1;
      }
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0) {
      DM_FAIL_OS(stack, "fstat", in);
      close(fd);
      return 1;
    }
    // Equal device and inode show that the path still names the locked file. lstat looks at the
    // name itself, so a link put there meanwhile does not pass for its target.
    bool same =
        lstat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    if (same) break;
    // Closing also drops the lock on the replaced file.
    close(fd);
    fd = -1;
    // Attempts count from 0, so the eighth miss gives up and reports EAGAIN.
    if (attempt + 1 >= kOpenAttempts) {
      errno = EAGAIN;
      return DM_FAIL_OS(stack, "lockf", in);
    }
  }
  // Neither mode truncates, so the old content can still be read. These locks fall as soon as the
  // process closes any descriptor of the file, so it must not be opened and closed elsewhere while
  // the handle is in use.
  FILE *f = fdopen(fd, writable ? "r+" : "r");
  if (f == nullptr) {
    DM_FAIL_OS(stack, "fopen", in);
    close(fd);
    return 1;
  }
  *file = f;
  return 0;
}

int32_t KTRNDM_CloseHandle(FILE *file, ERRLIB_ErrorStack *stack) {
  if (file == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, __func__);
  // Closing the descriptor releases its locks.
  if (fclose(file) != 0) {
    // The stream is gone even when closing fails, so the caller must not close it again.
    DM_FAIL_OS(stack, "fclose", __func__);
    return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_FAILED, __func__);
  }
  return 0;
}

// Tells whether another writer has saved the file since the model was loaded. It reads from the
// stream's current position and leaves it at the start.
int32_t KTRNDM_VerifyTimeStamp(KTRNDM *model, FILE *file, ERRLIB_ErrorStack *stack) {
  // Room for the longest line with its line break and terminator.
  char line[KTRNDM_LINE_MAX + 2];
  uint32_t stamp = 0;
  while (fgets(line, sizeof line, file) != nullptr) {
    // The first line holding this text decides; in a saved file that is the header's, which stands
    // before all other sections.
    const char *at = strstr(line, "LastModified=");
    if (at == nullptr) continue;
    // A stamp that cannot be read counts as none.
    if (sscanf(at, "LastModified=%u", &stamp) != 1) stamp = 0;
    break;
  }
  rewind(file);
  // A missing or zero stamp passes, as in a file just created and still empty. Otherwise the
  // stamps must agree: 1700 in the file against 1500 in the model means a save came in between.
  if (stamp != 0 && stamp != model->lastModified)
    return DM_FAIL(stack, KTRNDM_ERR_CHANGED, __func__);
  return 0;
}

namespace {

// Prints into the file and remembers the first failing write.
class Writer {
 public:
  explicit Writer(FILE *f) : f_(f) {}
  // Does nothing after a failure, so the functions below can print line after line and leave the
  // test to the end. The attribute counts the hidden object argument, which makes the format the
  // second one.
  __attribute__((format(printf, 2, 3))) void put(const char *format, ...) {
    if (failed_) return;
    va_list args;
    va_start(args, format);
    if (vfprintf(f_, format, args) < 0) fail();
    va_end(args);
  }
  void fail() {
    // Keeps the first cause, and falls back to EIO so that the error is not 0 after a failure.
    if (!failed_) error_ = errno != 0 ? errno : EIO;
    failed_ = true;
  }
  bool failed() const { return failed_; }
  int error() const { return error_; }
  FILE *file() const { return f_; }

 private:
  FILE *f_;
  bool failed_ = false;
  int error_ = 0;
};

// The reverse of kValueTypes. A multi-valued boolean has no word in the file and gives null, and
// its type line is then left out.
const char *valueTypeName(int32_t valueType, bool multi) {
  if (multi) {
    if (valueType == KTRN_TYPE_STRING) return "stringarray";
    if (valueType == KTRN_TYPE_INTEGER) return "integerarray";
    return nullptr;
  }
  if (valueType == KTRN_TYPE_STRING) return "string";
  if (valueType == KTRN_TYPE_BOOLEAN) return "boolean";
  if (valueType == KTRN_TYPE_INTEGER) return "integer";
  return nullptr;
}

// Booleans come out as 0 or 1 whatever number they hold. For the rest, the entry's own type picks
// the format, not the declared one.
void putValue(Writer &w, const char *name, KTRN_KeyVal *v, int32_t valueType) {
  if (valueType == KTRN_TYPE_BOOLEAN)
    w.put("%s=%d\n", name, intOf(v) != 0 ? 1 : 0);
  else if (KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING)
    w.put("%s=%s\n", name, KTRN_KeyVal_GetString(v));
  else
    w.put("%s=%d\n", name, intOf(v));
}

// The number stands right behind the name, which is the form readEntitySection looks for.
void putIndexed(Writer &w, const char *name, int32_t i, KTRN_KeyVal *v) {
  if (KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING)
    w.put("%s%d=%s\n", name, i, KTRN_KeyVal_GetString(v));
  else
    w.put("%s%d=%d\n", name, i, intOf(v));
}

// The values of one attribute definition's key, its get operation first.
KTRN_KeyVal *defValue(KTRNDM_Entity *def, int32_t id, ERRLIB_ErrorStack *stack) {
  // A failing operation and an absent value both give null, so writers need a single test.
  KTRN_KeyVal *v = nullptr;
  if (valueOf(def, id, &v, stack) != 0) return nullptr;
  return v;
}

// Writes one definition in the form readAttributeSection reads. The number is just a running one
// and has nothing to do with the attribute's id.
void writeAttributeSection(Writer &w, KTRNDM_Entity *def, int32_t n, const char *in,
                           ERRLIB_ErrorStack *stack) {
  KTRN_AttrList *l = def->attributes;
  w.put(";\n[Attribute_%d]\nType=0\n", n);
  KTRN_KeyVal *v = defValue(def, KTRNDM_ATTR_ID, stack);
  if (v != nullptr) w.put("AttributeId=%d\n", intOf(v));
  v = defValue(def, KTRNDM_ATTR_NAME, stack);
  if (v != nullptr) w.put("AttributeName=%s\n", KTRN_KeyVal_GetString(v));
  KTRN_KeyVal *valueType = defValue(def, KTRNDM_ATTR_VALUE_TYPE, stack);
  const char *typeName =
      valueType != nullptr
          ? valueTypeName(intOf(valueType), isMulti(defValue(def, KTRNDM_ATTR_MULTIPLICITY, stack)))
          : nullptr;
  if (typeName != nullptr) w.put("AttributeType=%s\n", typeName);
  v = defValue(def, KTRNDM_ATTR_SIZE, stack);
  if (v != nullptr) w.put("AttributeSize=%d\n", intOf(v));
  v = defValue(def, KTRNDM_ATTR_VALIDATION_TYPE, stack);
  // The code is used as an index, so one outside the table is left out.
  if (v != nullptr && intOf(v) >= 0 && intOf(v) < kValidationTypeCount)
    w.put("AttributeValidationType=%s\n", kValidationTypes[intOf(v)]);
  // Written even when 0, unlike the scope count below; the reader takes a missing count as 0
  // either way.
  w.put("AttributeValidationStringParam_=%d\n",
        KTRN_AttrList_GetNrKeyValEntries(l, KTRNDM_ATTR_VALIDATION_STRING));
  int32_t i = 0;
  for (v = KTRN_AttrList_Find(l, KTRNDM_ATTR_VALIDATION_STRING); v != nullptr;
       v = KTRN_AttrList_FindNext(l, KTRNDM_ATTR_VALIDATION_STRING, v))
    w.put("AttributeValidationStringParam_%d=%s\n", i++, KTRN_KeyVal_GetString(v));
  w.put("AttributeValidationIntegerParam_=%d\n",
        KTRN_AttrList_GetNrKeyValEntries(l, KTRNDM_ATTR_VALIDATION_INTEGER));
  i = 0;
  for (v = KTRN_AttrList_Find(l, KTRNDM_ATTR_VALIDATION_INTEGER); v != nullptr;
       v = KTRN_AttrList_FindNext(l, KTRNDM_ATTR_VALIDATION_INTEGER, v))
    w.put("AttributeValidationIntegerParam_%d=%d\n", i++, intOf(v));
  v = defValue(def, KTRNDM_ATTR_DISPLAY_GROUP, stack);
  if (v != nullptr)
    w.put("AttributeDisplayGroup=%s\n", KTRN_KeyVal_GetString(v));
  else
    DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);  // noted, and writing goes on
  // The count line must agree with the numbered lines after it, as the reader fails on a number
  // that is announced but missing.
  int32_t scopes = KTRN_AttrList_GetNrKeyValEntries(l, KTRNDM_ATTR_SCOPE);
  if (scopes > 0) {
    w.put("AttributeServiceTypeScope=%d\n", scopes);
    i = 0;
    for (v = KTRN_AttrList_Find(l, KTRNDM_ATTR_SCOPE); v != nullptr;
         v = KTRN_AttrList_FindNext(l, KTRNDM_ATTR_SCOPE, v))
      w.put("AttributeServiceTypeScope%d=%d\n", i++, intOf(v));
  }
}

// The attribute lines of a type definition or an instance. A value whose
// attribute has no usable definition is left out with a record.
void writeEntityLines(Writer &w, KTRNDM *m, KTRNDM_Entity *e, const char *in,
                      ERRLIB_ErrorStack *stack) {
  KTRN_AttrList *l = e->attributes;
  KTRN_KeyVal *v = KTRN_AttrList_GetFirst(l);
  // Each turn handles one single value or one whole run of a multi-valued attribute.
  while (v != nullptr) {
    int32_t key = KTRN_KeyVal_GetKey(v);
    KTRNDM_Entity *def = mapValue(m->attributeDefs, key);
    KTRN_KeyVal *name = def != nullptr ? defValue(def, KTRNDM_ATTR_NAME, stack) : nullptr;
    KTRN_KeyVal *valueType =
        def != nullptr ? defValue(def, KTRNDM_ATTR_VALUE_TYPE, stack) : nullptr;
    KTRN_KeyVal *multiplicity =
        def != nullptr ? defValue(def, KTRNDM_ATTR_MULTIPLICITY, stack) : nullptr;
    // Without name, value type and multiplicity there is no way to write a line that can be read
    // back.
    if (name == nullptr || valueType == nullptr || multiplicity == nullptr ||
        KTRN_KeyVal_GetType(name) != KTRN_TYPE_STRING) {
      DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
      v = KTRN_AttrList_GetNext(l, v);
      continue;
    }
    const char *text = KTRN_KeyVal_GetString(name);
    int32_t vt = intOf(valueType);
    if (!isMulti(multiplicity)) {
      KTRN_KeyVal *value = nullptr;
      // A get operation may hold a newer value than the list, so its answer is preferred; the
      // list's entry serves when it has none.
      if (valueOf(e, key, &value, stack) != 0 || value == nullptr) value = v;
      if (vt == KTRN_TYPE_STRING || vt == KTRN_TYPE_INTEGER || vt == KTRN_TYPE_BOOLEAN)
        putValue(w, text, value, vt);
      v = KTRN_AttrList_GetNext(l, v);
      continue;
    }
    // The run is counted ahead, because the line with the count comes before the values: in keys
    // 5, 7, 7, 7, 9 the attribute 7 has a run of 3.
    int32_t run = 0;
    KTRN_KeyVal *after = v;
    while (after != nullptr && KTRN_KeyVal_GetKey(after) == key) {
      run++;
      after = KTRN_AttrList_GetNext(l, after);
    }
    // Other multi-valued types write nothing, which agrees with the reader.
    if (vt == KTRN_TYPE_STRING || vt == KTRN_TYPE_INTEGER) {
      w.put("%s=%d\n", text, run);
      for (int32_t i = 0; i < run; i++, v = KTRN_AttrList_GetNext(l, v)) putIndexed(w, text, i, v);
    }
    // Moves past the run even when nothing of it was written, so the loop advances.
    v = after;
  }
}

// A value with a line break would become lines of its own in the file.
bool holdsLineBreak(KTRN_AttrList *l) {
  // Numbers cannot hold a line break, so the test is for text entries; a lone carriage return
  // counts too.
  for (KTRN_KeyVal *v = KTRN_AttrList_GetFirst(l); v != nullptr; v = KTRN_AttrList_GetNext(l, v))
    if (KTRN_KeyVal_GetType(v) == KTRN_TYPE_STRING && strpbrk(KTRN_KeyVal_GetString(v), "\r\n"))
      return true;
  return false;
}

// Definitions are examined along with instances, since their texts are written to the file as
// well.
bool modelHoldsLineBreak(KTRNDM *m) {
  for (Map *map : {m->attributeDefs, m->typeDefs})
    for (MList_Node *n = Map_First(map); n != nullptr; n = Map_Next(map, n))
      if (holdsLineBreak(((KTRNDM_Entity *)n->value)->attributes)) return true;
  for (uint32_t i = 0; i < m->count; i++)
    if (holdsLineBreak(m->instances[i]->attributes)) return true;
  return false;
}

}  // namespace

int32_t KTRNDM_INI_SaveFromHandle(KTRNDM *model, FILE *file, ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || file == nullptr) return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  // Checked before the file is touched: such a value cannot be read back as
  // it was and would add keys or sections of its own.
  if (modelHoldsLineBreak(model)) return DM_FAIL(stack, KTRNDM_ERR_VALUE, in);
  int32_t typeCount = Map_Size(model->typeDefs);
  // One counter per type, by its position in the map. The extra one keeps the size above zero when
  // there are no types.
  int32_t *counters =
      (int32_t *)MMFLAT_NewClear((typeCount + 1) * (int32_t)sizeof(int32_t), MM_AT(stack));
  if (counters == nullptr) return DM_FAIL(stack, KTRNDM_ERR_MEMORY, in);
  // Buffered output is flushed first, so that it cannot land in the file after it has been
  // emptied.
  if (fflush(file) != 0 || ftruncate(fileno(file), 0) != 0) {
    MMFLAT_Free(counters, MM_AT(stack));
    return DM_FAIL_OS(stack, "ftruncate", in);
  }
  // Truncating does not move the file offset; without this the text could start behind a gap of
  // zero bytes.
  rewind(file);
  Writer w(file);
  // The model takes on the stamp it writes, so its next save finds both stamps equal.
  model->lastModified = (uint32_t)time(nullptr);
  w.put("[KtrnDM]\nDmVersion=%u\nNrOfBackups=%d\nLastModified=%u\n", (uint32_t)model->dmVersion,
        model->nrOfBackups, model->lastModified);
  int32_t n = 0;
  // The sections are numbered in map order without gaps, because the reader stops at the first
  // missing number.
  for (MList_Node *d = Map_First(model->attributeDefs); d != nullptr;
       d = Map_Next(model->attributeDefs, d))
    writeAttributeSection(w, (KTRNDM_Entity *)d->value, n++, in, stack);
  n = 0;
  for (MList_Node *t = Map_First(model->typeDefs); t != nullptr; t = Map_Next(model->typeDefs, t)) {
    w.put(";\n[Entity_%d]\n", n++);
    writeEntityLines(w, model, (KTRNDM_Entity *)t->value, in, stack);
  }
  for (uint32_t i = 0; i < model->count; i++) {
    KTRNDM_Entity *e = model->instances[i];
    int32_t slot = 0;
    MList_Node *t = Map_First(model->typeDefs);
    // Finds the type's position in the map to pick its counter: instances of the third type use
    // counters[2] and are numbered 0, 1, 2 independently of the other types.
    while (t != nullptr && (KTRNDM_Entity *)t->value != mapValue(model->typeDefs, e->type)) {
      t = Map_Next(model->typeDefs, t);
      slot++;
    }
    KTRN_KeyVal *name =
        t != nullptr ? defValue((KTRNDM_Entity *)t->value, KTRNDM_ATTR_TYPE_NAME, stack) : nullptr;
    // An instance without a usable type name gets no section. Its counter is not advanced, so the
    // numbering of the others keeps no gap.
    if (name == nullptr || KTRN_KeyVal_GetType(name) != KTRN_TYPE_STRING) {
      DM_FAIL(stack, KTRNDM_ERR_ABSENT, in);
      continue;
    }
    w.put(";\n[%s_%d]\n", KTRN_KeyVal_GetString(name), counters[slot]++);
    writeEntityLines(w, model, e, in, stack);
  }
  w.put(";\n");
  MMFLAT_Free(counters, MM_AT(stack));
  // The last lines may still be in the buffer, so a full disk may show up just at this flush.
  if (!w.failed() && (fflush(file) != 0 || ferror(file))) w.fail();
  if (w.failed()) {
    // Puts back the errno of the first failed write, which later calls may have changed.
    errno = w.error();
    return DM_FAIL_OS(stack, "fwrite", in);
  }
  return 0;
}

// Nothing at the path changes before the rename, so a failure leaves the old file whole. The
// locked handle supplies the mode, owner and group for the new file and stays open for the caller.
int32_t KTRNDM_INI_SaveAside(KTRNDM *model, const char *path, FILE *locked,
                             ERRLIB_ErrorStack *stack) {
  const char *in = __func__;
  if (model == nullptr || path == nullptr || locked == nullptr)
    return DM_FAIL(stack, KTRNDM_ERR_ARGUMENT, in);
  struct stat held;
  if (fstat(fileno(locked), &held) != 0) return DM_FAIL_OS(stack, "fstat", in);
  // The new file shares the directory of path, so the rename stays within one file system.
  std::string aside = std::string(path) + kAsideSuffix;
  // The name is filled in within the string itself, which therefore has to be writable.
  int fd = mkostemp(&aside[0], O_CLOEXEC);  // exclusive, never an existing name
  if (fd < 0) return DM_FAIL_OS(stack, "mkostemp", in);
  // The file's mode and group stay; its owner too where the saver may give it.
  uid_t owner = geteuid() == 0 ? held.st_uid : (uid_t)-1;
  int32_t rc = 0;
  FILE *f = nullptr;
  struct stat made;
  // The steps form a chain that stops at the first failure. Ownership is changed just where it
  // differs, and the mode is set after it because a change of owner may clear the set-id bits.
  if (fstat(fd, &made) != 0)
    rc = DM_FAIL_OS(stack, "fstat", in);
  else if ((made.st_gid != held.st_gid || (owner != (uid_t)-1 && made.st_uid != owner)) &&
           fchown(fd, owner, held.st_gid) != 0)
    rc = DM_FAIL_OS(stack, "fchown", in);
  else if (fchmod(fd, held.st_mode & kModeBits) != 0)
    rc = DM_FAIL_OS(stack, "fchmod", in);
  else if ((f = fdopen(fd, "w")) == nullptr)
    rc = DM_FAIL_OS(stack, "fopen", in);
  // Until fdopen has succeeded the descriptor has to be closed directly; afterwards fclose does
  // it.
  if (f == nullptr) close(fd);
  if (rc == 0) rc = KTRNDM_INI_SaveFromHandle(model, f, stack);
  // The content has to reach the disk before the rename, or a crash could leave the path naming an
  // incomplete file.
  if (rc == 0 && fsync(fileno(f)) != 0) rc = DM_FAIL_OS(stack, "fsync", in);
  // The stream is closed in any case, but its failure is reported just when nothing failed before.
  // This comes before the rename, as closing can still bring a write error to light.
  if (f != nullptr && fclose(f) != 0 && rc == 0) rc = DM_FAIL_OS(stack, "fclose", in);
  if (rc == 0 && rename(aside.c_str(), path) != 0) rc = DM_FAIL_OS(stack, "rename", in);
  // Removes the new file after any failure, a failed rename included. The errors are recorded by
  // now, so a change of errno does no harm.
  if (rc != 0) unlink(aside.c_str());
  return rc;
}

// The lock is held from the stamp check until after the rename, so another saver that locks the
// same way cannot come in between.
int32_t KTRNDM_INI_Save(KTRNDM *model, const char *path, ERRLIB_ErrorStack *stack) {
  FILE *f = nullptr;
  if (KTRNDM_OpenHandle(path, 1, &f, stack) != 0) return 1;
  int32_t rc = 0;
  // A stamp of 0 means the model carries no earlier state of the file to compare with, so it is
  // written without the check.
  if (model->lastModified != 0) rc = KTRNDM_VerifyTimeStamp(model, f, stack);
  if (rc == 0) rc = KTRNDM_INI_SaveAside(model, path, f, stack);
  // Closed on success and on failure, which releases the lock.
  int32_t closed = KTRNDM_CloseHandle(f, stack);
  // The first failure counts; a failing close is reported when the save itself went well.
  return rc != 0 ? rc : closed;
}
