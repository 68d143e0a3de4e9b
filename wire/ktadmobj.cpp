/*
 * Keeps entities and tree-node pointers in slot collections and converts attribute lists,
 * entities, object trees and events to and from stream items. Entities, objects and events all
 * carry an attribute list, so their writers and readers go through the attribute list functions,
 * and each reader takes items in the order its writer puts them. Results travel in the stream's
 * error field, which callers look at after a call. Collection writers put a count first and
 * correct it when fewer elements fit; readers test a count against the remaining bytes before
 * looping. An instance collection frees its entities with their lists, while an object list frees
 * only itself.
 */
#include "wire/ktadmobj.h"

#include "runtime/mmflat.h"
#include "runtime/scryp.h"

namespace {

// Fewest wire bytes of one element, so that a count can be checked against
// the bytes left before anything is read or made for it.
const int64_t kMinValueBytes = 3;   // id, type, a one-byte value
const int64_t kMinEntityBytes = 5;  // type, empty list
const int64_t kMinObjectBytes = 9;  // empty name, empty list, child count

// Both collection kinds share this setting, so a change affects entities and object lists alike.
const COLL_Param kCollParam = {KTADM_COLL_SLOTS, KTADM_COLL_SLOTS};

// The value at the first used slot (first set) or the next one after
// *position; null at the end.
void *collStep(COLL_Handle *coll, int32_t *position, bool first) {
  void *value = nullptr;
  int32_t found = 0;
  // Without a position there is nowhere to keep the place for the next step, so the walk ends
  // before it starts.
  if (position == nullptr) return nullptr;
  const int32_t rc = first ? COLL_GetFirst(coll, &found, position, &value, nullptr)
                           : COLL_GetNext(coll, &found, position, &value, nullptr);
  // A failed call and the end of the collection both give null; a caller that must tell them apart
  // has to ask for the size, as InstanceColl_Clear does.
  return rc == 0 && found ? value : nullptr;
}

// ---------------------------------------------------------------------------
// Stream helpers

void setStreamError(STRM_Handle *s, int16_t code) {
  // The first error stays, so that a later one caused by it cannot hide the reason.
  if (s->error == 0) s->error = code;
}

// Bytes left to read in the received payload.
int64_t bytesLeft(const STRM_Handle *s) {
  if (s->buf == nullptr || s->position == nullptr) return 0;
  // Added in 64 bits so the sum cannot overflow, with a negative data length taken as 0. The end
  // is then held to the buffer: header offset 16, data length 100 and size 80 give 116, cut to 80,
  // and a position at 20 leaves 60 bytes.
  int64_t end = (int64_t)s->buf->headerOffset + (s->dataLength > 0 ? s->dataLength : 0);
  if (end > s->buf->size) end = s->buf->size;
  const int64_t left = (s->buf->data + end) - s->position;
  // A position already past the end counts as nothing left, not as a negative number.
  return left > 0 ? left : 0;
}

// Whether count elements of at least minBytes each can follow; a negative
// count is bad data (6), one the payload cannot hold a short read (13).
bool countFits(STRM_Handle *s, int32_t count, int64_t minBytes) {
  if (s->error != 0) return false;
  if (count < 0) {
    setStreamError(s, STRM_ERR_VALUE);
    return false;
  }
  // The product is taken in 64 bits, as a large 32-bit count could wrap and pass. With 12 bytes
  // left, 3 entities of at least 5 bytes need 15 and are refused, 2 need 10 and pass.
  if ((int64_t)count * minBytes > bytesLeft(s)) {
    setStreamError(s, STRM_ERR_UNDERFLOW);
    return false;
  }
  return true;
}

// Where the next item goes, counted from the start of the payload.
int32_t payloadOffset(const STRM_Handle *s) {
  // Writers note this just before putting a count, then hand it to STRM_PutAtInt32 to overwrite
  // that count once the real number is known.
  if (s->buf == nullptr || s->position == nullptr) return 0;
  return (int32_t)(s->position - (s->buf->data + s->buf->headerOffset));
}

// Writes the elements that next() hands out, each after a commit; the one
// that fails is rolled back (which clears the error) and ends the loop.
// Gives the number written.
template <typename Next, typename Write>
int32_t putEach(STRM_Handle *s, Next next, Write write) {
  // Works for entities, child nodes and listed objects alike: next() gives a pointer or null at
  // the end, write() reports only through the stream's error. If the third of five elements fails,
  // the result is 2 and the last two are not tried.
  int32_t written = 0;
  while (auto *item = next()) {
    STRM_Commit(s);
    write(item);
    if (s->error != 0) {
      // Removes the half-written element. As the error is cleared too, the caller learns of the
      // cut only from the returned number and can still patch its count.
      STRM_Rollback(s);
      break;
    }
    written++;
  }
  return written;
}

// Reads a string (scrambled or not) into a new text. Null on a stream error,
// or after skipping the string whole when no memory can be had for it.
char *readText(STRM_Handle *s, int32_t mode) {
  // This only looks at the length: the read or skip that follows starts at the string's length
  // again.
  const int32_t n = STRM_GetStringLength(s);
  if (s->error != 0) return nullptr;
  // Room for the string and one more character of the widest size. The sum is 64-bit, so a length
  // near INT32_MAX gives a size over the limit and takes the skip path below instead of wrapping
  // to a small buffer.
  const int64_t size = (int64_t)n + STRM_GetMaxCharSize(s);
  char *text = size <= INT32_MAX ? (char *)MMFLAT_New((int32_t)size, MM_AT(nullptr)) : nullptr;
  if (text == nullptr) {
    // Leaves the stream at the next item, so a null result without a stream error means only this
    // text was lost and reading can go on.
    STRM_SkipString(s);
    return nullptr;
  }
  if (mode == KTADM_STRM_SCRAMBLED)
    STRM_GetCipherString(s, text, n, SCRYP_sCode_Decrypt, -1);
  else
    STRM_GetString(s, text, n);
  if (s->error != 0) {
    MMFLAT_Free(text, MM_AT(nullptr));
    return nullptr;
  }
  // The text now belongs to the caller, who frees it with MMFLAT_Free.
  return text;
}

// Writer and reader both ask this before handling a value, since the length of an unknown type
// cannot be told. A type added here also needs a case in readValue and in
// KTADM_STRM_PutAttributesEx, whose default writes an integer.
bool knownType(int32_t type) {
  switch (type) {
    case KTRN_TYPE_INTEGER:
    case KTRN_TYPE_INTEGER2:
    case KTRN_TYPE_STRING:
    case KTRN_TYPE_BINARY:
    case KTRN_TYPE_DOUBLE:
    case KTRN_TYPE_BOOLEAN: return true;
    default: return false;
  }
}

// Reads one value of a known type; appends it to *dest when given.
void readValue(STRM_Handle *s, KTRN_AttrList **dest, int32_t id, int32_t type, int32_t mode) {
  // Each known type uses up its whole value even when there is no list to keep it, so that the
  // next id is read from the right place.
  switch (type) {
    case KTRN_TYPE_INTEGER:
    case KTRN_TYPE_INTEGER2: {
      int32_t v = 0;
      STRM_GetFullInt32(s, &v);
      if (s->error != 0 || dest == nullptr) return;
      KTRN_KeyVal *e = KTRN_AttrList_AddInteger(dest, id, v);
      if (e != nullptr) e->type = type;  // the variant keeps its own type
      return;
    }
    case KTRN_TYPE_STRING: {
      if (dest == nullptr) {
        STRM_SkipString(s);
        return;
      }
      char *text = readText(s, mode);
      if (text != nullptr) KTRN_AttrList_AddString(dest, id, text);
      MMFLAT_Free(text, MM_AT(nullptr));
      return;
    }
    case KTRN_TYPE_BINARY: {
      const int32_t n = STRM_GetBinaryLength(s);
      if (s->error != 0) return;
      // Adds an entry of n bytes without contents, which the stream then fills in place, so no
      // second buffer is needed.
      KTRN_KeyVal *e = dest != nullptr ? KTRN_AttrList_AddBinary(dest, id, nullptr, n) : nullptr;
      if (e == nullptr) {
        // The length was only looked at, so it must be skipped as well: 10 bytes of data mean 14
        // to skip.
        STRM_SkipBytes(s, 4 + n);  // the length word and the bytes
        return;
      }
      // Passed as the space available in the entry. The entry is already in the list by now, so a
      // failed read shows only in the stream's error.
      int32_t room = n;
      STRM_GetBinary(s, KTRN_KeyVal_GetBinary(e, &room), &room);
      return;
    }
    case KTRN_TYPE_DOUBLE: {
      double v = 0;
      STRM_GetDouble(s, &v);
      if (s->error == 0 && dest != nullptr) KTRN_AttrList_AddDouble(dest, id, v);
      return;
    }
    case KTRN_TYPE_BOOLEAN: {
      int8_t v = 0;
      STRM_GetInt8(s, &v);
      // Any non-zero byte becomes 1, so a 7 on the wire is stored as 1 and compares equal to other
      // true values.
      if (s->error == 0 && dest != nullptr) KTRN_AttrList_AddBoolean(dest, id, v != 0 ? 1 : 0);
      return;
    }
    default: return;
  }
}

// Writes one object and, when descend is set, its subtree by calling itself through putEach. The
// child count goes out as 0 first and is patched afterwards, because only then is it known how
// many children fitted.
void putObject(STRM_Handle *s, TREE_NODE *node, int32_t descend, int32_t depth) {
  if (depth > KTADM_MAX_OBJECT_DEPTH) {
    // The putEach loop of the level above rolls this back, so the parent is kept with no children.
    // An object at depth 256 is written; its first child, at 257, is not, and the count stays 0.
    setStreamError(s, STRM_ERR_VALUE);
    return;
  }
  // A missing object still takes a complete form, an empty name and two zero counts, so the reader
  // stays in step.
  if (node == nullptr || node->object == nullptr) {
    STRM_PutEmptyString(s);
    STRM_PutFullInt32(s, 0);
    STRM_PutFullInt32(s, 0);
    return;
  }
  STRM_PutString(s, node->object->name);
  KTADM_STRM_PutAttributes(s, node->object->attributes);
  const int32_t at = payloadOffset(s);
  STRM_PutFullInt32(s, 0);
  // Without descend the 0 just written stands, and the object reads back as one without children.
  if (!descend || s->error != 0) return;
  TREE_NODE *child = node->firstChild;
  const int32_t written = putEach(
      s,
      [&]() {
        TREE_NODE *c = child;
        // Moves on before the child is written, so the next call of this function already has its
        // sibling.
        if (c != nullptr) child = c->nextSibling;
        return c;
      },
      [&](TREE_NODE *c) { putObject(s, c, descend, depth + 1); });
  // With three children of which the third does not fit, the 0 is overwritten by 2. When none was
  // written the 0 is already right.
  if (written > 0) STRM_PutAtInt32(s, written, at);
}

// Reads a new child of parent by the name on the wire; null (the name read)
// when it cannot be made.
TREE_NODE *readChild(STRM_Handle *s, TREE *tree, TREE_NODE *parent) {
  char *name = readText(s, KTADM_STRM_PLAIN);
  if (name == nullptr) return nullptr;
  TREE_NODE *node = nullptr;
  // The return code is not needed: node stays null when no child was made, and readObjects then
  // drops that object's contents.
  TREE_CreateChild(tree, parent, nullptr, name, &node);
  MMFLAT_Free(name, MM_AT(nullptr));
  return node;
}

// Reads count objects at the given nesting depth (1 for the first level).
// An object without a node (no tree, or its node could not be made) is read
// and dropped with its whole subtree.
void readObjects(STRM_Handle *s, TREE *tree, TREE_NODE *parent, int32_t flag, int32_t depth) {
  int32_t count = 0;
  STRM_GetFullInt32(s, &count);
  if (!countFits(s, count, kMinObjectBytes)) return;
  // Bounds the recursion. Only a count above 0 is refused, since an object at the deepest allowed
  // level still carries its own child count of 0, which is read here at depth 257.
  if (count > 0 && depth > KTADM_MAX_OBJECT_DEPTH) {
    setStreamError(s, STRM_ERR_VALUE);
    return;
  }
  for (int32_t i = 0; i < count && s->error == 0; i++) {
    TREE_NODE *node = nullptr;
    if (tree != nullptr && flag) {
      node = readChild(s, tree, parent);
    } else {
      STRM_SkipString(s);
      // With flag 0 the parent itself is refilled. If several objects arrive, each clears the
      // attributes of the one before, so the last one's remain, while the children of all are
      // added.
      if (tree != nullptr) node = parent;
    }
    if (s->error != 0) return;
    KTRN_AttrList **dest = nullptr;
    TREE_OBJECT *object = node != nullptr ? node->object : nullptr;
    if (object != nullptr) {
      // KTADM_STRM_GetAttributesEx does not make a list, so it has to exist before the call.
      // Should the creation fail, dest stays null and the values are read and dropped.
      if (object->attributes == nullptr)
        KTRN_AttrList_Create(&object->attributes);
      else if (!flag)
        KTRN_AttrList_Clear(object->attributes);
      if (object->attributes != nullptr) dest = &object->attributes;
    }
    KTADM_STRM_GetAttributesEx(s, dest, KTADM_STRM_PLAIN);
    // An object without a node passes on a null tree, so its whole subtree is read and dropped
    // too, not attached elsewhere. The flag is 1 from here down, whatever the caller gave for the
    // first level.
    readObjects(s, node != nullptr ? tree : nullptr, node, 1, depth + 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Instance collections

int32_t InstanceColl_Create(InstanceColl **coll) {
  if (coll == nullptr) return -1;
  *coll = nullptr;
  InstanceColl *c = (InstanceColl *)MMFLAT_NewClear(sizeof(InstanceColl), MM_AT(nullptr));
  if (c == nullptr) return -1;
  if (COLL_Alloc(&c->coll, COLL_KIND_SLOT, kCollParam, nullptr) != 0) {
    // The collection record is of no use without its slots; the caller's pointer is still null
    // from above.
    MMFLAT_Free(c, MM_AT(nullptr));
    return -1;
  }
  *coll = c;
  return 0;
}

int32_t InstanceColl_Add(InstanceColl *coll, int32_t type, KTRN_AttrList *list) {
  if (coll == nullptr) return -1;
  Instance *in = (Instance *)MMFLAT_New(sizeof(Instance), MM_AT(nullptr));
  if (in == nullptr) return -1;
  in->type = type;
  // The pointer is stored as it is, so one list must not be given to two instances:
  // InstanceColl_Delete destroys it with its instance.
  in->attributes = list;
  int32_t slot = 0;
  if (COLL_AddEntry(coll->coll, &slot, in, nullptr) != 0) {
    // Frees the record alone. The list is left to the caller, and KTADM_STRM_GetEntities destroys
    // it in that case.
    MMFLAT_Free(in, MM_AT(nullptr));
    return -1;
  }
  return 0;
}

Instance *InstanceColl_GetFirst(InstanceColl *coll, int32_t *position) {
  return coll != nullptr ? (Instance *)collStep(coll->coll, position, true) : nullptr;
}

Instance *InstanceColl_GetNext(InstanceColl *coll, int32_t *position) {
  return coll != nullptr ? (Instance *)collStep(coll->coll, position, false) : nullptr;
}

int32_t InstanceColl_GetSize(InstanceColl *coll) {
  int32_t n = -1;
  if (coll == nullptr || COLL_Size(coll->coll, &n, nullptr) != 0) return -1;
  return n;
}

int32_t InstanceColl_Delete(InstanceColl *coll, int32_t position) {
  void *value = nullptr;
  // The position is the one InstanceColl_GetFirst or InstanceColl_GetNext gave. The entry is taken
  // out of its slot first, then its list and record are freed, so pointers to either end here.
  if (coll == nullptr || COLL_DeleteEntry(coll->coll, position, &value, nullptr) != 0) return -1;
  Instance *in = (Instance *)value;
  if (in != nullptr) KTRN_AttrList_Destroy(in->attributes);
  MMFLAT_Free(in, MM_AT(nullptr));
  return 0;
}

int32_t InstanceColl_Clear(InstanceColl *coll) {
  if (coll == nullptr) return -1;
  int32_t position = 0;
  // Starts again from the first used slot each time, as the slot just visited is gone. A failed
  // delete must end the loop, or the same entry would be found forever.
  while (InstanceColl_GetFirst(coll, &position) != nullptr)
    if (InstanceColl_Delete(coll, position) != 0) return -1;
  // The loop also ends when the lookup itself fails, so the size decides whether the collection is
  // really empty.
  return InstanceColl_GetSize(coll) == 0 ? 0 : -1;
}

// If the collection cannot be emptied, it stays allocated and still belongs to the caller.
int32_t InstanceColl_Destroy(InstanceColl *coll) {
  if (coll == nullptr || InstanceColl_Clear(coll) != 0) return -1;
  COLL_Free(coll->coll, nullptr);
  MMFLAT_Free(coll, MM_AT(nullptr));
  return 0;
}

int32_t Instance_GetType(const Instance *instance) {
  return instance != nullptr ? instance->type : -1;
}

KTRN_AttrList *Instance_GetAttributeList(Instance *instance) {
  return instance != nullptr ? instance->attributes : nullptr;
}

KTRN_KeyVal *Instance_GetFirstAttribute(Instance *instance) {
  return instance != nullptr ? KTRN_AttrList_GetFirst(instance->attributes) : nullptr;
}

KTRN_KeyVal *Instance_GetNextAttribute(Instance *instance, KTRN_KeyVal *entry) {
  return instance != nullptr ? KTRN_AttrList_GetNext(instance->attributes, entry) : nullptr;
}

KTRN_KeyVal *Instance_GetKeyVal(Instance *instance, int32_t id, int32_t index) {
  return instance != nullptr ? KTRN_AttrList_GetKeyVal(instance->attributes, id, index) : nullptr;
}

int32_t Instance_AddKeyVal(Instance *instance, const KTRN_KeyVal *value) {
  if (instance == nullptr || value == nullptr) return -1;
  // An instance may have been added with a null list, so one is made at the first value.
  if (instance->attributes == nullptr && KTRN_AttrList_Create(&instance->attributes) != 0)
    return -1;
  return KTRN_AttrList_AddKeyVal(&instance->attributes, value) != nullptr ? 0 : -1;
}

// Stops at the first value that cannot be added; those added before it stay in the instance.
int32_t Instance_AddKeyValues(Instance *instance, KTRN_AttrList *list) {
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(list); e != nullptr;
       e = KTRN_AttrList_GetNext(list, e))
    if (Instance_AddKeyVal(instance, e) != 0) return -1;
  return 0;
}

int32_t Instance_DeleteKeyVal(Instance *instance, int32_t id, int32_t index) {
  // Gives null for a null instance too, so past the next check the instance can be used.
  KTRN_KeyVal *e = Instance_GetKeyVal(instance, id, index);
  if (e == nullptr) return -1;
  return KTRN_AttrList_DeleteKeyVal(instance->attributes, e) == 0 ? 0 : -1;
}

int32_t Instance_ReplaceKeyVal(Instance *instance, KTRN_KeyVal *old, const KTRN_KeyVal *value) {
  if (instance == nullptr || old == nullptr || value == nullptr) return -1;
  return KTRN_AttrList_ReplaceKeyVal(&instance->attributes, old, value) != nullptr ? 0 : -1;
}

int32_t Instance_Contains(Instance *instance, KTRN_AttrList *match) {
  // Without this test an empty match list would skip the loop and count as contained.
  if (instance == nullptr || KTRN_AttrList_GetNrEntries(match) <= 0) return 0;
  for (KTRN_KeyVal *m = KTRN_AttrList_GetFirst(match); m != nullptr;
       m = KTRN_AttrList_GetNext(match, m)) {
    // Only the first value of an attribute is compared. If the instance holds 1 and then 2 under
    // the same key, a match item of 1 is found and one of 2 is not.
    KTRN_KeyVal *v = KTRN_AttrList_Find(instance->attributes, m->key);
    if (v == nullptr || KTRN_KeyVal_Compare(v, m) != 0) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Object lists

int32_t KTADM_ObjectList_Create(KTADM_ObjectList **list, ERRLIB_ErrorStack *stack) {
  if (list == nullptr)
    return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_MEMORY, "KTADM_ObjectList_Create");
  *list = nullptr;
  KTADM_ObjectList *l = (KTADM_ObjectList *)MMFLAT_NewClear(sizeof(KTADM_ObjectList), MM_AT(stack));
  if (l == nullptr)
    return ERRLIB_PUSH_OS(stack, MOD_SRVADM, KTADM_ERR_MEMORY, "MMFLAT_NewClear",
                          "KTADM_ObjectList_Create");
  // The collection call gets the same error stack, and the list's own error is pushed after it.
  if (COLL_Alloc(&l->coll, COLL_KIND_SLOT, kCollParam, stack) != 0) {
    MMFLAT_Free(l, MM_AT(stack));
    return ERRLIB_PUSH_OS(stack, MOD_SRVADM, KTADM_ERR_MEMORY, "COLL_Alloc",
                          "KTADM_ObjectList_Create");
  }
  *list = l;
  return 0;
}

int32_t KTADM_COLL_Constructor(KTADM_ObjectList **list, ERRLIB_ErrorStack *stack) {
  return KTADM_ObjectList_Create(list, stack);
}

int32_t KTADM_ObjectList_Add(KTADM_ObjectList *list, TREE_NODE *object, ERRLIB_ErrorStack *stack) {
  int32_t slot = 0;
  // A null list and a failed insertion are reported as the same error.
  if (list == nullptr || COLL_AddEntry(list->coll, &slot, object, stack) != 0)
    return ERRLIB_PUSH_OS(stack, MOD_SRVADM, KTADM_ERR_ADD, "COLL_AddEntry",
                          "KTADM_ObjectList_Add");
  return 0;
}

int32_t KTADM_COLL_AddEntry(KTADM_ObjectList *list, TREE_NODE *object, ERRLIB_ErrorStack *stack) {
  return KTADM_ObjectList_Add(list, object, stack);
}

TREE_NODE *KTADM_ObjectList_GetFirst(KTADM_ObjectList *list, int32_t *position) {
  return list != nullptr ? (TREE_NODE *)collStep(list->coll, position, true) : nullptr;
}

TREE_NODE *KTADM_ObjectList_GetNext(KTADM_ObjectList *list, int32_t *position) {
  return list != nullptr ? (TREE_NODE *)collStep(list->coll, position, false) : nullptr;
}

void KTADM_ObjectList_Destroy(KTADM_ObjectList *list) {
  if (list == nullptr) return;
  COLL_Free(list->coll, nullptr);
  MMFLAT_Free(list, MM_AT(nullptr));
}

// ---------------------------------------------------------------------------
// Versions

int32_t KTADM_Admin_CheckVersion(int32_t clientType, KTRN_AttrList *list,
                                 ERRLIB_ErrorStack *stack) {
  static const char kIn[] = "KTADM_Admin_CheckVersion";
  KTRN_KeyVal *v = list != nullptr ? KTRN_AttrList_Find(list, KTADM_ATTR_DM_VERSION) : nullptr;
  if (v == nullptr) return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_MISSING_VALUE, kIn);
  // Other client types only need to have sent a version; its value is not looked at.
  if (clientType != KTADM_CLIENT_ADMIN_TOOL) return 0;
  const int32_t type = KTRN_KeyVal_GetType(v);
  // A value of another type counts as a wrong version, and is tested first so that only integers
  // are read as one. From the administration tool 1285 passes and 1284 gives KTADM_ERR_VERSION.
  if ((type != KTRN_TYPE_INTEGER && type != KTRN_TYPE_INTEGER2) ||
      KTRN_KeyVal_GetInteger(v) != KTADM_DM_VERSION)
    return ERRLIB_PUSH(stack, MOD_SRVADM, KTADM_ERR_VERSION, kIn);
  return 0;
}

// ---------------------------------------------------------------------------
// Wire forms

void KTADM_STRM_PutAttributesEx(STRM_Handle *stream, KTRN_AttrList *list, int32_t mode) {
  if (stream == nullptr) return;
  STRM_PutFullInt32(stream, list != nullptr ? KTRN_AttrList_GetNrEntries(list) : 0);
  for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(list); e != nullptr && stream->error == 0;
       e = KTRN_AttrList_GetNext(list, e)) {
    const int32_t type = KTRN_KeyVal_GetType(e);
    if (!knownType(type)) return;
    STRM_PutInt32(stream, KTRN_KeyVal_GetKey(e));
    STRM_PutInt32(stream, type);
    switch (type) {
      case KTRN_TYPE_STRING:
        // The mode changes strings only; other values are written the same way in both modes. The
        // type on the wire does not tell which mode was used, so the reader must be called with
        // the same one.
        if (mode == KTADM_STRM_SCRAMBLED)
          STRM_PutCipherString(stream, KTRN_KeyVal_GetString(e), SCRYP_sCode_Encrypt,
                               KTADM_CIPHER_BLOCK);
        else
          STRM_PutString(stream, KTRN_KeyVal_GetString(e));
        break;
      case KTRN_TYPE_BINARY: {
        int32_t n = 0;
        const void *bytes = KTRN_KeyVal_GetBinary(e, &n);
        STRM_PutBinary(stream, bytes, n);
        break;
      }
      case KTRN_TYPE_DOUBLE: STRM_PutDouble(stream, KTRN_KeyVal_GetDouble(e)); break;
      case KTRN_TYPE_BOOLEAN: STRM_PutInt8(stream, KTRN_KeyVal_GetBoolean(e) != 0 ? 1 : 0); break;
      default:  // the two integer types
        STRM_PutFullInt32(stream, KTRN_KeyVal_GetInteger(e));
        break;
    }
  }
}

void KTADM_STRM_PutAttributes(STRM_Handle *stream, KTRN_AttrList *list) {
  KTADM_STRM_PutAttributesEx(stream, list, KTADM_STRM_PLAIN);
}

void KTADM_STRM_GetAttributesEx(STRM_Handle *stream, KTRN_AttrList **list, int32_t mode) {
  if (stream == nullptr) return;
  // A null pointer and a pointer to a null list mean the same here: values are read and dropped,
  // and no list is made for the caller.
  KTRN_AttrList **dest = list != nullptr && *list != nullptr ? list : nullptr;
  int32_t count = 0;
  STRM_GetFullInt32(stream, &count);
  // A value takes at least 3 bytes, so a count of 1000 with 20 bytes left is refused before the
  // loop.
  if (!countFits(stream, count, kMinValueBytes)) return;
  for (int32_t i = 0; i < count && stream->error == 0; i++) {
    int32_t id = 0, type = 0;
    STRM_GetInt32(stream, &id);
    STRM_GetInt32(stream, &type);
    if (stream->error != 0 || !knownType(type)) return;
    readValue(stream, dest, id, type, mode);
  }
}

void KTADM_STRM_GetAttributes(STRM_Handle *stream, KTRN_AttrList **list) {
  KTADM_STRM_GetAttributesEx(stream, list, KTADM_STRM_PLAIN);
}

void KTADM_STRM_PutEntities(STRM_Handle *stream, InstanceColl *coll) {
  if (stream == nullptr) return;
  int32_t count = coll != nullptr ? InstanceColl_GetSize(coll) : 0;
  // A size that cannot be had is written as an empty collection.
  if (count < 0) count = 0;
  const int32_t at = payloadOffset(stream);
  STRM_PutFullInt32(stream, count);
  if (stream->error != 0 || count == 0) return;
  int32_t position = 0;
  Instance *in = InstanceColl_GetFirst(coll, &position);
  const int32_t written = putEach(
      stream,
      [&]() {
        Instance *current = in;
        // Fetches the following entity before the current one is written, so in is always one step
        // ahead.
        if (current != nullptr) in = InstanceColl_GetNext(coll, &position);
        return current;
      },
      [&](Instance *e) {
        STRM_PutInt32(stream, e->type);
        KTADM_STRM_PutAttributes(stream, e->attributes);
      });
  // The full count was written up front, so it needs a patch only when the loop ended early: 10
  // entities of which 7 fitted become 7.
  if (written != count) STRM_PutAtInt32(stream, written, at);
}

void KTADM_STRM_GetEntities(STRM_Handle *stream, InstanceColl *coll) {
  if (stream == nullptr) return;
  int32_t count = 0;
  STRM_GetFullInt32(stream, &count);
  if (!countFits(stream, count, kMinEntityBytes)) return;
  for (int32_t i = 0; i < count && stream->error == 0; i++) {
    int32_t type = 0;
    STRM_GetInt32(stream, &type);
    if (stream->error != 0) return;
    KTRN_AttrList *list = nullptr;
    // If the list cannot be made, the entity's values are still read below to keep the stream in
    // step, and the entity is left out.
    if (coll != nullptr) KTRN_AttrList_Create(&list);
    KTADM_STRM_GetAttributes(stream, list != nullptr ? &list : nullptr);
    if (list == nullptr) continue;
    // An entity cut short by a stream error is not kept.
    if (stream->error != 0 || InstanceColl_Add(coll, type, list) != 0) KTRN_AttrList_Destroy(list);
  }
}

void KTADM_STRM_PutObject(STRM_Handle *stream, TREE_NODE *node, int32_t descend) {
  if (stream != nullptr) putObject(stream, node, descend, 1);
}

void KTADM_STRM_PutObjects(STRM_Handle *stream, KTADM_ObjectList *list, int32_t descend) {
  if (stream == nullptr) return;
  const int32_t at = payloadOffset(stream);
  // Starts at 0, unlike the entity count, so it is right as it stands if the list is null or
  // nothing fits.
  STRM_PutFullInt32(stream, 0);
  if (list == nullptr || stream->error != 0) return;
  int32_t position = 0;
  bool first = true;
  const int32_t written = putEach(
      stream,
      [&]() {
        // The first call has to open the walk and set position, which the later calls then move
        // on.
        TREE_NODE *n = first ? KTADM_ObjectList_GetFirst(list, &position)
                             : KTADM_ObjectList_GetNext(list, &position);
        first = false;
        return n;
      },
      [&](TREE_NODE *n) { putObject(stream, n, descend, 1); });
  if (written > 0) STRM_PutAtInt32(stream, written, at);
}

void KTADM_STRM_GetObjects(STRM_Handle *stream, TREE *tree, TREE_NODE *parent, int32_t flag) {
  if (stream == nullptr) return;
  // Done for the first level only. Further down, a null node means that the object is to be
  // dropped.
  if (tree != nullptr && parent == nullptr) parent = tree->root;
  readObjects(stream, tree, parent, flag, 1);
}

void KTADM_STRM_PutEvent(STRM_Handle *stream, KTEV_Event *event, int32_t withSource) {
  if (stream == nullptr) return;
  const char *source =
      event != nullptr && withSource && event->source != nullptr ? event->source : "";
  // A null event is written in full as well, with zeros, an empty source and an empty list, so
  // that the reader finds all four items.
  STRM_PutInt32(stream, event != nullptr ? event->id : 0);
  STRM_PutString(stream, source);
  STRM_PutInt32(stream, event != nullptr ? event->time : 0);
  KTADM_STRM_PutAttributes(stream, event != nullptr ? event->attributes : nullptr);
}

void KTADM_STRM_GetEvent(STRM_Handle *stream, KTEV_Event *event) {
  if (stream == nullptr) return;
  int32_t id = 0, time = 0;
  STRM_GetInt32(stream, &id);
  char *source = nullptr;
  // The source sits between id and time, so it has to be used up even when there is no record to
  // keep it.
  if (event != nullptr)
    source = readText(stream, KTADM_STRM_PLAIN);
  else
    STRM_SkipString(stream);
  STRM_GetInt32(stream, &time);
  KTADM_STRM_GetAttributes(
      stream, event != nullptr && event->attributes != nullptr ? &event->attributes : nullptr);
  if (event == nullptr) return;
  // The fields are set even after a stream error, so the caller must check the stream before using
  // the record. The source is null when its text could not be read; otherwise the record takes the
  // new text over.
  event->id = id;
  event->time = time;
  event->source = source;
}
