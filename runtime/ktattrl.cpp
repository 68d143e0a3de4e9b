/*
 * Packs typed key/value entries into one resizable block and walks them by their stored sizes.
 * Additions at the end go through appendEntry or appendCopy, which call growFor first, so the
 * caller's list pointer can change with an addition. Searching, counting and validation rest on
 * the GetFirst and GetNext walk. Inserting behind an entry, or replacing one by an entry of
 * another size, builds a second list and swaps it in. Stand-alone entries share the layout; adding
 * one to a list copies it, so the caller still has to destroy its own.
 */
#include "runtime/ktattrl.h"

#include <stddef.h>
#include <string.h>

#include "runtime/mmflat.h"

// The code steps over heads by the header constants, so padding or a new field in either struct
// would put values and entries at the wrong offsets.
static_assert(sizeof(KTRN_AttrList) == KTRN_ATTRLIST_HEADER, "list head is 12 bytes");
static_assert(sizeof(KTRN_KeyVal) == KTRN_KEYVAL_HEADER, "entry head is 12 bytes");

namespace {

char *bytesOf(const void *p) { return (char *)p; }

char *valueOf(const KTRN_KeyVal *entry) { return bytesOf(entry) + KTRN_KEYVAL_HEADER; }

int32_t readInt(const KTRN_KeyVal *entry) {
  int32_t v;
  memcpy(&v, valueOf(entry), sizeof v);
  return v;
}

void writeInt(KTRN_KeyVal *entry, int32_t v) { memcpy(valueOf(entry), &v, sizeof v); }

bool isInteger(int32_t type) {
  return type == KTRN_TYPE_INTEGER || type == KTRN_TYPE_INTEGER2 || type == KTRN_TYPE_BOOLEAN;
}

// Head, text and NUL (12 + length + 1) rounded up to a multiple of 8. Length 3 gives 23, cut to
// 16; length 4 gives 24 and stays 24.
int64_t stringEntrySize(int64_t length) { return (length + 20) & ~(int64_t)7; }

// Rounds up 12 + 4 + n, the 4 being the count stored ahead of the bytes. For n = 0 this is 16, for
// n = 8 it is 31 cut to 24, and for n = 9 it is 32.
int64_t binaryEntrySize(int64_t n) { return (n + 23) & ~(int64_t)7; }

// Whether the `size` bytes at p lie inside the used part of the list.
bool insideList(const KTRN_AttrList *list, const void *p, int64_t size) {
  uintptr_t a = (uintptr_t)p, start = (uintptr_t)list + KTRN_ATTRLIST_HEADER;
  uintptr_t end = (uintptr_t)list + (uintptr_t)list->used;
  // The test a < end must come before end - a, which is unsigned and would wrap for an address
  // behind the list. Sizes of 0 or less are refused.
  return a >= start && a < end && size > 0 && (int64_t)(end - a) >= size;
}

// Grows the block so that `need` bytes fit: capacity + ((need - capacity) / 128)
// * 128 + 128, the smallest 128-byte step beyond the need. False (list
// unchanged) when the block cannot grow.
bool growFor(KTRN_AttrList **list, int64_t need) {
  KTRN_AttrList *l = *list;
  if (need <= l->capacity) return true;
  // An initial list of 140 bytes holds eight 16-byte entries (12 + 8 * 16). The ninth needs 156
  // and gives 140 + 0 + 128 = 268. A need of exactly 268 gives 140 + 128 + 128 = 396, as the last
  // step is added even without a remainder. The sum is 64-bit so that the INT32_MAX test sees the
  // true value.
  int64_t capacity = l->capacity +
                     ((need - l->capacity) / KTRN_ATTRLIST_STEP) * KTRN_ATTRLIST_STEP +
                     KTRN_ATTRLIST_STEP;
  if (capacity > INT32_MAX) return false;
  l = (KTRN_AttrList *)MMFLAT_Resize(l, (int32_t)capacity, MM_AT(nullptr));
  if (l == nullptr) return false;
  l->capacity = (int32_t)capacity;
  *list = l;
  return true;
}

// Appends an entry of `size` bytes with its head written and its value bytes
// zeroed; null when the list cannot grow.
KTRN_KeyVal *appendEntry(KTRN_AttrList **list, int64_t size, int32_t key, int32_t type) {
  if (list == nullptr || *list == nullptr || size < KTRN_KEYVAL_HEADER || size > INT32_MAX)
    return nullptr;
  if (!growFor(list, (*list)->used + size)) return nullptr;
  // Fetched again because growFor may have moved the block.
  KTRN_AttrList *l = *list;
  KTRN_KeyVal *entry = (KTRN_KeyVal *)(bytesOf(l) + l->used);
  // Also clears the padding behind the value, and gives zeros to AddBinary callers who pass no
  // bytes.
  memset(entry, 0, (size_t)size);
  entry->size = (int32_t)size;
  entry->key = key;
  entry->type = type;
  l->used += (int32_t)size;
  l->count++;
  return entry;
}

// Appends a byte copy of a ready-made entry (which may lie in the list itself).
KTRN_KeyVal *appendCopy(KTRN_AttrList **list, const KTRN_KeyVal *entry) {
  if (list == nullptr || *list == nullptr || entry == nullptr || entry->size < KTRN_KEYVAL_HEADER)
    return nullptr;
  int32_t size = entry->size;
  // Growth can move the block and leave `entry` dangling, so an entry of this list is remembered
  // by its offset, which stays valid, and turned back into a pointer afterwards.
  bool own = insideList(*list, entry, size);
  ptrdiff_t offset = own ? bytesOf(entry) - bytesOf(*list) : 0;
  if (!growFor(list, (int64_t)(*list)->used + size)) return nullptr;
  if (own) entry = (const KTRN_KeyVal *)(bytesOf(*list) + offset);
  KTRN_AttrList *l = *list;
  KTRN_KeyVal *copy = (KTRN_KeyVal *)(bytesOf(l) + l->used);
  memcpy(copy, entry, (size_t)size);
  l->used += size;
  l->count++;
  return copy;
}

KTRN_AttrList *newList(int64_t capacity) {
  // A request below 12, negative ones included, is raised to the bare head; such a list grows on
  // its first addition.
  if (capacity < KTRN_ATTRLIST_HEADER) capacity = KTRN_ATTRLIST_HEADER;
  if (capacity > INT32_MAX) return nullptr;
  KTRN_AttrList *l = (KTRN_AttrList *)MMFLAT_New((int32_t)capacity, MM_AT(nullptr));
  if (l == nullptr) return nullptr;
  l->used = KTRN_ATTRLIST_HEADER;
  l->capacity = (int32_t)capacity;
  l->count = 0;
  return l;
}

// Rebuilds the list into a fresh block, placing a copy of `entry` directly
// behind `at` (replace false) or instead of `at` (replace true). Gives the
// placed copy, or null when `at` was not met (the list is still rebuilt) or
// memory ran short (the old list stays).
KTRN_KeyVal *rebuild(KTRN_AttrList **list, KTRN_KeyVal *at, const KTRN_KeyVal *entry,
                     bool replace) {
  if (list == nullptr || *list == nullptr || entry == nullptr) return nullptr;
  KTRN_AttrList *old = *list;
  KTRN_AttrList *fresh = newList(KTRN_ATTRLIST_INITIAL);
  if (fresh == nullptr) return nullptr;
  ptrdiff_t placed = -1;
  if (old->count > 0) {
    for (KTRN_KeyVal *e = KTRN_AttrList_GetFirst(old); e != nullptr;
         e = KTRN_AttrList_GetNext(old, e)) {
      bool ok = true;
      // When replacing, `at` itself is skipped and the new entry takes its turn in the order; when
      // inserting, `at` is copied first and the new entry follows it.
      if (e != at || !replace) ok = appendCopy(&fresh, e) != nullptr;
      if (ok && e == at) {
        KTRN_KeyVal *copy = appendCopy(&fresh, entry);
        ok = copy != nullptr;
        // Kept as an offset because later copies in this loop can grow and move the fresh block.
        if (ok) placed = bytesOf(copy) - bytesOf(fresh);
      }
      if (!ok) {
        MMFLAT_Free(fresh, MM_AT(nullptr));
        return nullptr;
      }
    }
  }
  // The old block has to live until here: the walk, `at` and possibly `entry` itself point into
  // it. From now on entry pointers the caller held are stale.
  MMFLAT_Free(old, MM_AT(nullptr));
  *list = fresh;
  return placed >= 0 ? (KTRN_KeyVal *)(bytesOf(fresh) + placed) : nullptr;
}

// A stand-alone entry of `size` bytes, its value zeroed.
KTRN_KeyVal *newEntry(int64_t size, int32_t key, int32_t type) {
  if (size < KTRN_KEYVAL_HEADER || size > INT32_MAX) return nullptr;
  KTRN_KeyVal *entry = (KTRN_KeyVal *)MMFLAT_NewClear((int32_t)size, MM_AT(nullptr));
  if (entry == nullptr) return nullptr;
  entry->size = (int32_t)size;
  entry->key = key;
  entry->type = type;
  return entry;
}

// The byte count of an opaque value, kept within its entry.
int32_t countedBytes(const KTRN_KeyVal *entry) {
  int32_t n = readInt(entry);
  // The room left behind the 12-byte head and the 4-byte count. A 24-byte entry has room for 8
  // bytes, so a stored count of 100 is cut to 8 and a negative one to 0.
  int32_t room = entry->size - KTRN_KEYVAL_HEADER - 4;
  if (n < 0) return 0;
  return n < room ? n : (room > 0 ? room : 0);
}

// Length of a string value, kept within its entry.
size_t textLength(const KTRN_KeyVal *entry) {
  int32_t room = entry->size - KTRN_KEYVAL_HEADER;
  // The bounded scan stops at the end of the entry even when no NUL is found there.
  return room > 0 ? strnlen(valueOf(entry), (size_t)room) : 0;
}

}  // namespace

int32_t KTRN_AttrList_Create(KTRN_AttrList **list) {
  return KTRN_AttrList_Create_Ext(list, KTRN_ATTRLIST_INITIAL);
}

int32_t KTRN_AttrList_Create_Ext(KTRN_AttrList **list, int32_t requested) {
  if (list == nullptr) return -1;
  *list = newList(requested);
  // On failure *list is null, so the caller's former pointer is overwritten in either case.
  return *list != nullptr ? 0 : -1;
}

void KTRN_AttrList_Destroy(KTRN_AttrList *list) { MMFLAT_Free(list, MM_AT(nullptr)); }

KTRN_AttrList *KTRN_AttrList_Clear(KTRN_AttrList *list) {
  if (list != nullptr) {
    // Only the head is reset; the block and its capacity stay for reuse, and earlier entry
    // pointers no longer denote entries.
    list->used = KTRN_ATTRLIST_HEADER;
    list->count = 0;
  }
  return list;
}

int32_t KTRN_AttrList_Copy(KTRN_AttrList **destination, const KTRN_AttrList *source) {
  if (destination == nullptr || *destination == nullptr || source == nullptr) return -1;
  if (!growFor(destination, source->used)) return -1;
  KTRN_AttrList *d = *destination;
  // The copied head brings the source's capacity with it, but the destination's block has its own
  // size. That value is saved and put back, or growFor would judge room by the wrong block.
  int32_t capacity = d->capacity;
  memmove(d, source, (size_t)source->used);
  d->capacity = capacity;
  return 0;
}

KTRN_KeyVal *KTRN_AttrList_AddInteger(KTRN_AttrList **list, int32_t key, int32_t value) {
  KTRN_KeyVal *entry = appendEntry(list, 16, key, KTRN_TYPE_INTEGER);
  if (entry != nullptr) writeInt(entry, value);
  return entry;
}

KTRN_KeyVal *KTRN_AttrList_AddBoolean(KTRN_AttrList **list, int32_t key, int32_t flag) {
  KTRN_KeyVal *entry = appendEntry(list, 16, key, KTRN_TYPE_BOOLEAN);
  // Any nonzero flag is stored as 1, so that Compare, which looks at the stored number, treats all
  // true values as equal.
  if (entry != nullptr) writeInt(entry, flag != 0 ? 1 : 0);
  return entry;
}

KTRN_KeyVal *KTRN_AttrList_AddDouble(KTRN_AttrList **list, int32_t key, double value) {
  KTRN_KeyVal *entry = appendEntry(list, 24, key, KTRN_TYPE_DOUBLE);
  if (entry != nullptr) memcpy(valueOf(entry), &value, sizeof value);
  return entry;
}

KTRN_KeyVal *KTRN_AttrList_AddString(KTRN_AttrList **list, int32_t key, const char *text) {
  // Null is stored as empty text, giving a 16-byte entry whose value is a lone NUL.
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (length > INT32_MAX) return nullptr;
  // The text may lie in the list itself: keep its place across growth.
  bool own = list != nullptr && *list != nullptr && insideList(*list, text, (int64_t)length + 1);
  ptrdiff_t offset = own ? text - bytesOf(*list) : 0;
  KTRN_KeyVal *entry = appendEntry(list, stringEntrySize((int64_t)length), key, KTRN_TYPE_STRING);
  if (entry == nullptr) return nullptr;
  if (own) text = bytesOf(*list) + offset;
  memcpy(valueOf(entry), text, length + 1);
  return entry;
}

KTRN_KeyVal *KTRN_AttrList_AddBinary(KTRN_AttrList **list, int32_t key, const void *bytes,
                                     int32_t n) {
  if (n < 0) return nullptr;
  // As with strings, bytes taken from this list are tracked by offset, since appendEntry may move
  // the block.
  bool own = bytes != nullptr && n > 0 && list != nullptr && *list != nullptr &&
             insideList(*list, bytes, n);
  ptrdiff_t offset = own ? bytesOf(bytes) - bytesOf(*list) : 0;
  KTRN_KeyVal *entry = appendEntry(list, binaryEntrySize(n), key, KTRN_TYPE_BINARY);
  if (entry == nullptr) return nullptr;
  if (own) bytes = bytesOf(*list) + offset;
  // The count is written even when `bytes` is null, so a caller filling the value later need not
  // set it.
  writeInt(entry, n);
  if (bytes != nullptr && n > 0) memcpy(valueOf(entry) + 4, bytes, (size_t)n);
  return entry;
}

KTRN_KeyVal *KTRN_AttrList_AddKeyVal(KTRN_AttrList **list, const KTRN_KeyVal *entry) {
  return appendCopy(list, entry);
}

KTRN_KeyVal *KTRN_AttrList_GetFirst(KTRN_AttrList *list) {
  if (list == nullptr || list->count <= 0) return nullptr;
  return (KTRN_KeyVal *)(bytesOf(list) + KTRN_ATTRLIST_HEADER);
}

KTRN_KeyVal *KTRN_AttrList_GetNext(KTRN_AttrList *list, KTRN_KeyVal *entry) {
  // The size test keeps a zeroed or negative entry size from making a walk loop forever or run
  // backwards.
  if (list == nullptr || entry == nullptr || entry->size <= 0) return nullptr;
  char *next = bytesOf(entry) + entry->size;
  // The end of the walk comes from `used`, not from `count`, so the two must be changed together.
  if ((uintptr_t)next >= (uintptr_t)list + (uintptr_t)list->used) return nullptr;
  return (KTRN_KeyVal *)next;
}

KTRN_KeyVal *KTRN_AttrList_Get(KTRN_AttrList *list, int32_t index) {
  if (list == nullptr || index < 0 || index >= list->count) return nullptr;
  KTRN_KeyVal *e = KTRN_AttrList_GetFirst(list);
  // Entries vary in size, so an index is reached by stepping from the front; looping over indexes
  // costs quadratic time where GetNext would be linear.
  for (int32_t i = 0; i < index && e != nullptr; i++) e = KTRN_AttrList_GetNext(list, e);
  return e;
}

int32_t KTRN_AttrList_GetNrEntries(const KTRN_AttrList *list) {
  // Gives -1 for a null list, which sets it apart from an empty one with 0.
  return list != nullptr ? list->count : -1;
}

KTRN_KeyVal *KTRN_AttrList_Find(KTRN_AttrList *list, int32_t key) {
  KTRN_KeyVal *e = KTRN_AttrList_GetFirst(list);
  while (e != nullptr && e->key != key) e = KTRN_AttrList_GetNext(list, e);
  return e;
}

KTRN_KeyVal *KTRN_AttrList_FindNext(KTRN_AttrList *list, int32_t key, KTRN_KeyVal *entry) {
  // The search starts behind `entry`, whose own key is not tested. A null `entry` gives null
  // rather than starting from the front.
  KTRN_KeyVal *e = KTRN_AttrList_GetNext(list, entry);
  while (e != nullptr && e->key != key) e = KTRN_AttrList_GetNext(list, e);
  return e;
}

KTRN_KeyVal *KTRN_AttrList_GetKeyVal(KTRN_AttrList *list, int32_t key, int32_t n) {
  if (n < 0) return nullptr;
  KTRN_KeyVal *e = KTRN_AttrList_Find(list, key);
  // n counts matches from 0, not entries. With keys 5, 7, 5 and key 5, n = 1 gives the third entry
  // and n = 2 gives null.
  for (int32_t i = 0; i < n && e != nullptr; i++) e = KTRN_AttrList_FindNext(list, key, e);
  return e;
}

int32_t KTRN_AttrList_GetNrKeyValEntries(KTRN_AttrList *list, int32_t key) {
  int32_t n = 0;
  for (KTRN_KeyVal *e = KTRN_AttrList_Find(list, key); e != nullptr;
       e = KTRN_AttrList_FindNext(list, key, e))
    n++;
  return n;
}

int32_t KTRN_AttrListArray_GetFirst(int32_t n, KTRN_AttrList **lists, KTRN_KeyVal **cursors) {
  // Each list gets a cursor at the same index; a null or empty list starts with a null one.
  for (int32_t i = 0; i < n; i++) cursors[i] = KTRN_AttrList_GetFirst(lists[i]);
  return 0;
}

int32_t KTRN_AttrListArray_GetNext(int32_t n, KTRN_AttrList **lists, KTRN_KeyVal **cursors) {
  for (int32_t i = 0; i < n; i++) {
    // A cursor that has run out stays null, so lists of different lengths can be stepped together
    // until all cursors are null.
    if (cursors[i] != nullptr) cursors[i] = KTRN_AttrList_GetNext(lists[i], cursors[i]);
  }
  return 0;
}

int32_t KTRN_AttrList_DeleteKeyVal(KTRN_AttrList *list, KTRN_KeyVal *entry) {
  if (list == nullptr || list->count <= 0 || entry == nullptr) return -1;
  int32_t size = entry->size;
  // Refuses entries outside this list and sizes reaching past its end, either of which would spoil
  // the length of the move below.
  if (!insideList(list, entry, size)) return -1;
  char *end = bytesOf(list) + list->used;
  char *after = bytesOf(entry) + size;
  // Closes the gap by moving the tail down. The address `entry` then holds the former successor,
  // so a loop that deletes must look at it again before calling GetNext, or it skips one.
  memmove(entry, after, (size_t)(end - after));
  list->used -= size;
  list->count--;
  return 0;
}

KTRN_KeyVal *KTRN_AttrList_InsertKeyVal(KTRN_AttrList **list, KTRN_KeyVal *after,
                                        const KTRN_KeyVal *entry) {
  // A null `after` means append at the end, not insert at the front.
  if (after == nullptr) return appendCopy(list, entry);
  return rebuild(list, after, entry, false);
}

KTRN_KeyVal *KTRN_AttrList_ReplaceKeyVal(KTRN_AttrList **list, KTRN_KeyVal *old,
                                         const KTRN_KeyVal *entry) {
  if (list == nullptr || *list == nullptr || old == nullptr || entry == nullptr) return nullptr;
  // Equal sizes allow overwriting in place: the block does not move and `old` stays valid. The new
  // entry's key and type are taken over as well.
  if ((*list)->count > 0 && old->size == entry->size) {
    memmove(old, entry, (size_t)entry->size);
    return old;
  }
  // Another size would shift the entries behind it, so the list is rebuilt and *list changes.
  return rebuild(list, old, entry, true);
}

int32_t KTRN_KeyVal_GetKey(const KTRN_KeyVal *entry) { return entry->key; }

int32_t KTRN_KeyVal_GetType(const KTRN_KeyVal *entry) { return entry->type; }

int32_t KTRN_KeyVal_GetInteger(const KTRN_KeyVal *entry) { return readInt(entry); }

int32_t KTRN_KeyVal_GetBoolean(const KTRN_KeyVal *entry) { return readInt(entry); }

double KTRN_KeyVal_GetDouble(const KTRN_KeyVal *entry) {
  double v;
  // A stand-alone entry has its value 12 bytes from the start of its block, which is not 8-byte
  // aligned if the block is. Copying the bytes avoids a misaligned double access.
  memcpy(&v, valueOf(entry), sizeof v);
  return v;
}

char *KTRN_KeyVal_GetString(KTRN_KeyVal *entry) { return valueOf(entry); }

void *KTRN_KeyVal_GetBinary(KTRN_KeyVal *entry, int32_t *n) {
  // The stored count is handed out as it is, without the limit countedBytes applies.
  if (n != nullptr) *n = readInt(entry);
  return valueOf(entry) + 4;
}

KTRN_KeyVal *KTRN_KeyVal_Create(int32_t key, int32_t type, int32_t n) {
  if (n < 0) return nullptr;
  // n is the size of the whole value, so a string must count its NUL and a binary its 4-byte
  // count. The sum 12 + n is rounded up to 8: n = 4 gives 16, n = 5 gives 24.
  return newEntry(((int64_t)n + 19) & ~(int64_t)7, key, type);
}

KTRN_KeyVal *KTRN_KeyVal_CreateInteger(int32_t key, int32_t value) {
  KTRN_KeyVal *entry = newEntry(16, key, KTRN_TYPE_INTEGER);
  if (entry != nullptr) writeInt(entry, value);
  return entry;
}

KTRN_KeyVal *KTRN_KeyVal_CreateBoolean(int32_t key, int32_t flag) {
  KTRN_KeyVal *entry = newEntry(16, key, KTRN_TYPE_BOOLEAN);
  if (entry != nullptr) writeInt(entry, flag != 0 ? 1 : 0);
  return entry;
}

KTRN_KeyVal *KTRN_KeyVal_CreateDouble(int32_t key, double value) {
  KTRN_KeyVal *entry = newEntry(24, key, KTRN_TYPE_DOUBLE);
  if (entry != nullptr) memcpy(valueOf(entry), &value, sizeof value);
  return entry;
}

KTRN_KeyVal *KTRN_KeyVal_CreateString(int32_t key, const char *text) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  if (length > INT32_MAX) return nullptr;
  KTRN_KeyVal *entry = newEntry(stringEntrySize((int64_t)length), key, KTRN_TYPE_STRING);
  if (entry != nullptr) memcpy(valueOf(entry), text, length + 1);
  return entry;
}

// Makes an independent copy that the caller destroys. Integers and strings get an entry sized from
// their value, so the copy can be smaller than the source; other types are copied byte for byte at
// their stored size.
KTRN_KeyVal *KTRN_KeyVal_CopyCon(const KTRN_KeyVal *entry) {
  if (entry == nullptr) return nullptr;
  if (isInteger(entry->type)) {
    KTRN_KeyVal *copy = newEntry(16, entry->key, entry->type);
    if (copy != nullptr) writeInt(copy, readInt(entry));
    return copy;
  }
  if (entry->type == KTRN_TYPE_STRING) {
    size_t length = textLength(entry);
    KTRN_KeyVal *copy = newEntry(stringEntrySize((int64_t)length), entry->key, entry->type);
    if (copy != nullptr) memcpy(valueOf(copy), valueOf(entry), length);  // NUL from the clear
    return copy;
  }
  if (entry->size < KTRN_KEYVAL_HEADER) return nullptr;
  KTRN_KeyVal *copy = newEntry(entry->size, entry->key, entry->type);
  if (copy != nullptr) memcpy(copy, entry, (size_t)entry->size);
  return copy;
}

// Builds a starting value for a validation rule: the first parameter, which is the lower bound of
// a range or the first value of a list. With no usable parameter it is 0 or empty text. Types
// other than integer, boolean and string give null.
KTRN_KeyVal *KTRN_KeyVal_CreateValid(int32_t key, int32_t type, int32_t kind,
                                     KTRN_AttrList *params) {
  KTRN_KeyVal *first = nullptr;
  if ((kind == KTRN_VALID_RANGE || kind == KTRN_VALID_LIST) && params != nullptr)
    first = KTRN_AttrList_GetFirst(params);
  if (type == KTRN_TYPE_INTEGER || type == KTRN_TYPE_BOOLEAN) {
    KTRN_KeyVal *entry = newEntry(16, key, type);
    if (entry != nullptr) writeInt(entry, first != nullptr ? readInt(first) : 0);
    return entry;
  }
  if (type == KTRN_TYPE_STRING) {
    if (first == nullptr) return KTRN_KeyVal_CreateString(key, "");
    size_t length = textLength(first);
    KTRN_KeyVal *entry = newEntry(stringEntrySize((int64_t)length), key, type);
    if (entry != nullptr) memcpy(valueOf(entry), valueOf(first), length);
    return entry;
  }
  return nullptr;
}

void KTRN_KeyVal_Destroy(KTRN_KeyVal *entry) { MMFLAT_Free(entry, MM_AT(nullptr)); }

int32_t KTRN_KeyVal_Compare(const KTRN_KeyVal *a, const KTRN_KeyVal *b) {
  // Entries of different size or key are unequal before their values are looked at. "ab" and
  // "abcd" take 16 and 24 bytes and give 1, so the result tests equality and is no sort order.
  if (a->size != b->size || a->key != b->key) return 1;
  switch (a->type) {
    case KTRN_TYPE_INTEGER:
    case KTRN_TYPE_BOOLEAN:
    case KTRN_TYPE_INTEGER2: return readInt(a) == readInt(b) ? 0 : 1;
    case KTRN_TYPE_STRING: {
      // The sign of strcmp, never reading past either entry.
      size_t la = textLength(a), lb = textLength(b);
      int c = memcmp(valueOf(a), valueOf(b), la < lb ? la : lb);
      // When one text is a prefix of the other the shorter sorts first: "ab" and "abc" both take
      // 16 bytes, agree in two characters and give -1.
      if (c == 0 && la != lb) c = la < lb ? -1 : 1;
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case KTRN_TYPE_DOUBLE: return KTRN_KeyVal_GetDouble(a) == KTRN_KeyVal_GetDouble(b) ? 0 : 1;
    default: {
      if (readInt(a) != readInt(b)) return 1;
      // Counts and entry sizes are equal by now, so the limit worked out for `a` holds for `b`
      // too.
      int32_t n = countedBytes(a);
      const unsigned char *pa = (const unsigned char *)valueOf(a) + 4;
      const unsigned char *pb = (const unsigned char *)valueOf(b) + 4;
      for (int32_t i = 0; i < n; i++) {
        if (pa[i] != pb[i]) return (int32_t)pa[i] - (int32_t)pb[i];
      }
      return 0;
    }
  }
}

// The verdict goes to *valid, while the return value tells whether the rule could be applied: -1
// means `params` or the type does not suit the kind, and *valid is then no verdict. Kinds other
// than range and list get only the type and size tests.
int32_t KTRN_KeyVal_Validate(int32_t expectedType, int32_t maxSize, int32_t kind,
                             KTRN_AttrList *params, const KTRN_KeyVal *entry, int32_t *valid) {
  *valid = 0;
  if (entry->type != expectedType) return 0;
  // As unsigned, a negative maxSize becomes a very large limit: -1 turns into 4294967295.
  uint32_t limit = (uint32_t)maxSize;
  // The NUL counts too, so a text of 8 characters needs a maxSize of at least 9.
  if (entry->type == KTRN_TYPE_STRING && (uint64_t)textLength(entry) + 1 > limit) return 0;
  if (isInteger(entry->type) && limit < 4) return 0;
  *valid = 1;
  if (kind == KTRN_VALID_RANGE) {
    if (params == nullptr || params->count < 2) return -1;
    // Parameters 0 and 1 are the inclusive bounds; booleans are not accepted for a range.
    if (entry->type != KTRN_TYPE_INTEGER && entry->type != KTRN_TYPE_INTEGER2) return -1;
    int32_t v = readInt(entry);
    *valid =
        readInt(KTRN_AttrList_Get(params, 0)) <= v && v <= readInt(KTRN_AttrList_Get(params, 1));
    return 0;
  }
  if (kind == KTRN_VALID_LIST) {
    if (params == nullptr) return -1;
    *valid = 0;
    for (KTRN_KeyVal *p = KTRN_AttrList_GetFirst(params); p != nullptr;
         p = KTRN_AttrList_GetNext(params, p)) {
      // Compare starts with size and key, so the allowed values must carry the same key as the
      // entry under test.
      if (KTRN_KeyVal_Compare(p, entry) == 0) {
        *valid = 1;
        break;
      }
    }
  }
  return 0;
}
