/*
 * Finds values by key through bucket chains while a value list keeps the same entries in insertion
 * order. Each entry points at its list node and the node's user word points back, so a lookup ends
 * in a node and an erase starts from one. Chains are sorted by the map's compare function, which
 * lets insert and lookup stop early. Callers must leave the user word alone and remove nodes
 * through the map, or the two structures no longer match.
 */
#include "runtime/maplib.h"

#include <string.h>

#include "runtime/glib.h"
#include "runtime/mmflat.h"

namespace {

inline uint32_t foldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? (uint32_t)(c + ('a' - 'A')) : c;
}

// Copies the bytes instead of casting the pointer, so the key need not be aligned. A null key
// reads as 0 and therefore equals the integer key 0.
int32_t readInt32(const void *key) {
  int32_t v = 0;
  if (key != nullptr) memcpy(&v, key, sizeof v);
  return v;
}

// The remainder is taken unsigned, so the index is never negative: integer key -1 hashes to
// 4294967295 and lands in bucket 255 of 256.
int32_t bucketOf(const Map *map, Map_HashFn hash, const void *key, int32_t length) {
  return (int32_t)(hash(key, length) % (uint32_t)map->bucketCount);
}

// Removes the entry from its bucket chain, calls the callback and frees the
// entry and its key; gives the value-list node that followed it.
MList_Node *removeEntry(Map *map, Map_Entry *entry, Map_Callback callback) {
  // Walks by the address of each link, so removing the first entry of a chain needs no special
  // case.
  Map_Entry **link = &map->buckets[entry->bucket];
  while (*link != nullptr && *link != entry) link = &(*link)->next;
  if (*link == entry) *link = entry->next;
  // The callback runs before anything is freed, since it receives the map's own key copy. That
  // pointer is dead once this function returns.
  if (callback != nullptr) callback(entry->key, entry->keyLength, entry->node->value);
  MList_Node *next = MList_Erase(map->values, entry->node);
  MMFLAT_Free(entry->key, MM_AT(nullptr));
  MMFLAT_Free(entry, MM_AT(nullptr));
  return next;
}

// Empties the map bucket by bucket.
void clearAll(Map *map, Map_Callback callback) {
  for (int32_t b = 0; b < map->bucketCount; b++) {
    while (map->buckets[b] != nullptr) removeEntry(map, map->buckets[b], callback);
  }
}

}  // namespace

// For the two bytes "AB" the hash is 65 * 33 + 66 = 2211, which is bucket 163 of 256.
uint32_t MapDefault_HashKey(const void *key, int32_t length) {
  const unsigned char *p = (const unsigned char *)key;
  uint32_t h = 0;
  if (p == nullptr) return 0;
  for (int32_t i = 0; i < length; i++) h = h * 33u + p[i];
  return h;
}

int32_t MapDefault_Compare(const void *a, const void *b, int32_t aLength, int32_t bLength) {
  // Length decides before content, so "b" sorts before "aa". The order only has to be consistent
  // within a chain, not alphabetical.
  if (aLength != bLength) return aLength < bLength ? -1 : 1;
  const unsigned char *pa = (const unsigned char *)a;
  const unsigned char *pb = (const unsigned char *)b;
  if (aLength <= 0 || pa == pb) return 0;
  if (pa == nullptr) return -1;
  if (pb == nullptr) return 1;
  for (int32_t i = 0; i < aLength; i++) {
    if (pa[i] != pb[i]) return (int32_t)pa[i] - (int32_t)pb[i];
  }
  return 0;
}

uint32_t MapInt32_HashKey(const void *key, int32_t) { return (uint32_t)readInt32(key); }

int32_t MapInt32_Compare(const void *a, const void *b, int32_t, int32_t) {
  int32_t va = readInt32(a), vb = readInt32(b);
  return va < vb ? -1 : (va > vb ? 1 : 0);
}

uint32_t MapIString_HashKey(const void *key, int32_t) {
  const unsigned char *p = (const unsigned char *)key;
  uint32_t h = 0;
  if (p == nullptr) return 0;
  for (; *p != '\0'; p++) h = h * 33u + foldAscii(*p);
  return h;
}

int32_t MapIString_Compare(const void *a, const void *b, int32_t, int32_t) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return GLIB_stricmp((const char *)a, (const char *)b);
}

Map *Map_Create(int32_t bucketCount, Map_HashFn hash, Map_CompareFn compare) {
  if (bucketCount < 0) return nullptr;
  if (bucketCount == 0) bucketCount = MAP_DEFAULT_BUCKETS;
  // The bucket array's size must fit the 32-bit size argument of MMFLAT_NewClear.
  if ((int64_t)bucketCount * (int64_t)sizeof(Map_Entry *) > INT32_MAX) return nullptr;
  Map *map = (Map *)MMFLAT_New(sizeof(Map), MM_AT(nullptr));
  if (map == nullptr) return nullptr;
  map->bucketCount = bucketCount;
  map->hash = hash != nullptr ? hash : MapDefault_HashKey;
  map->compare = compare != nullptr ? compare : MapDefault_Compare;
  // The array must start zeroed, because a null slot is what marks an empty bucket.
  map->buckets = (Map_Entry **)MMFLAT_NewClear(
      (int32_t)((int64_t)bucketCount * (int64_t)sizeof(Map_Entry *)), MM_AT(nullptr));
  map->values = map->buckets != nullptr ? MList_Create() : nullptr;
  // One test covers both failures, as the list is only created when the buckets exist; freeing
  // null buckets does nothing.
  if (map->values == nullptr) {
    MMFLAT_Free(map->buckets, MM_AT(nullptr));
    MMFLAT_Free(map, MM_AT(nullptr));
    return nullptr;
  }
  return map;
}

Map *MapInt32_Create(int32_t bucketCount) {
  return Map_Create(bucketCount, MapInt32_HashKey, MapInt32_Compare);
}

Map *MapIString_Create(int32_t bucketCount) {
  return Map_Create(bucketCount, MapIString_HashKey, MapIString_Compare);
}

// Looks for the key's place in its chain first, then builds the list node, the entry and the key
// copy, and links the entry last. A failure on the way is undone before the map's chains have
// changed.
MList_Node *Map_Insert(Map *map, const void *key, int32_t length, void *value) {
  // A null key, a negative length and a length of 0 all become the same null key, so at most one
  // such entry can exist.
  if (key == nullptr || length < 0) length = 0;
  if (length == 0) key = nullptr;
  int32_t bucket = bucketOf(map, map->hash, key, length);
  Map_Entry **link = &map->buckets[bucket];
  for (; *link != nullptr; link = &(*link)->next) {
    int32_t c = map->compare(key, (*link)->key, length, (*link)->keyLength);
    if (c == 0) return nullptr;
    // The chain ascends, so the first larger entry proves the key absent, and link already
    // addresses the place to insert.
    if (c < 0) break;
  }
  MList_Node *node = MList_PushBack(map->values, value);
  if (node == nullptr) return nullptr;
  Map_Entry *entry = (Map_Entry *)MMFLAT_New(sizeof(Map_Entry), MM_AT(nullptr));
  void *copy = nullptr;
  if (entry != nullptr && length > 0) {
    copy = MMFLAT_New(length, MM_AT(nullptr));
    if (copy != nullptr) memcpy(copy, key, (size_t)length);
  }
  if (entry == nullptr || (length > 0 && copy == nullptr)) {
    MMFLAT_Free(entry, MM_AT(nullptr));
    // Takes back the value node appended above, so the size and the insertion order are as before
    // the call.
    MList_Erase(map->values, node);
    return nullptr;
  }
  entry->key = copy;
  entry->keyLength = length;
  entry->node = node;
  entry->bucket = bucket;
  entry->next = *link;
  *link = entry;
  node->user = entry;
  return node;
}

MList_Node *MapInt32_Insert(Map *map, int32_t key, void *value) {
  return Map_Insert(map, &key, (int32_t)sizeof key, value);
}

MList_Node *MapIString_Insert(Map *map, const char *key, void *value) {
  // The terminator is counted so that the stored copy can be read as text. An empty text thus has
  // length 1 and is a different key from null.
  int32_t length = key != nullptr ? (int32_t)strlen(key) + 1 : 0;
  return Map_Insert(map, key, length, value);
}

// The hash and compare passed in must agree with those used to insert: another hash may search the
// wrong bucket, and another order may stop the search too early.
MList_Node *Map_GetImpl(Map *map, Map_HashFn hash, Map_CompareFn compare, const void *key,
                        int32_t length) {
  if (key == nullptr || length < 0) length = 0;
  if (length == 0) key = nullptr;
  for (Map_Entry *e = map->buckets[bucketOf(map, hash, key, length)]; e != nullptr; e = e->next) {
    int32_t c = compare(e->key, key, e->keyLength, length);
    if (c == 0) return e->node;
    // The entry is the first argument here, so a positive result means the chain has passed the
    // key's place.
    if (c > 0) break;
  }
  return nullptr;
}

MList_Node *Map_Get(Map *map, const void *key, int32_t length) {
  return Map_GetImpl(map, map->hash, map->compare, key, length);
}

MList_Node *MapInt32_Get(Map *map, int32_t key) {
  return Map_GetImpl(map, map->hash, map->compare, &key, (int32_t)sizeof key);
}

MList_Node *MapIString_Get(Map *map, const char *key) {
  int32_t length = key != nullptr ? (int32_t)strlen(key) + 1 : 0;
  return Map_GetImpl(map, map->hash, map->compare, key, length);
}

MList_Node *Map_First(Map *map) { return map->values->head; }

MList_Node *Map_Last(Map *map) { return map->values->tail; }

MList_Node *Map_Next(Map *, MList_Node *node) { return node != nullptr ? node->next : nullptr; }

MList_Node *Map_Prev(Map *, MList_Node *node) { return node != nullptr ? node->previous : nullptr; }

int32_t Map_Size(Map *map) { return map->values->count; }

MList_Node *Map_Erase(Map *map, MList_Node *node) { return Map_EraseCB(map, node, nullptr); }

MList_Node *Map_EraseCB(Map *map, MList_Node *node, Map_Callback callback) {
  if (node == nullptr) return nullptr;
  return removeEntry(map, (Map_Entry *)node->user, callback);
}

void Map_Clear(Map *map) { clearAll(map, nullptr); }

// Callbacks come in bucket order and ascending within a bucket, not in insertion order.
void Map_ClearCB(Map *map, Map_Callback callback) { clearAll(map, callback); }

void Map_Destroy(Map *map) { Map_DestroyCB(map, nullptr); }

void Map_DestroyCB(Map *map, Map_Callback callback) {
  if (map == nullptr) return;
  // Entries go first, because removing each one still needs both the buckets and the value list.
  clearAll(map, callback);
  MList_Destroy(map->values);
  MMFLAT_Free(map->buckets, MM_AT(nullptr));
  MMFLAT_Free(map, MM_AT(nullptr));
}
