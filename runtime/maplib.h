/* Hash map: a chained hash table whose entries also sit, in insertion order,
 * in a value list (lstlib). The map hands out value-list nodes: a node's value
 * is the caller's value and its user word points at the map entry. Keys are
 * byte strings of a given length, 32-bit integers (MapInt32_*) or
 * case-insensitive NUL-terminated texts (MapIString_*). The map never touches
 * the values. No error stack: failures give null. */
#ifndef TARNW_RUNTIME_MAPLIB_H
#define TARNW_RUNTIME_MAPLIB_H

#include <stdint.h>

#include "runtime/lstlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*Map_HashFn)(const void *key, int32_t length);
/* Negative, 0 or positive as the first key sorts before, equal to or after the
 * second. */
typedef int32_t (*Map_CompareFn)(const void *a, const void *b, int32_t aLength, int32_t bLength);
/* Called with the entry's key copy (null for a null key), its length and the
 * value. */
typedef void (*Map_Callback)(void *key, int32_t length, void *value);

typedef struct Map_Entry {
  void *key; /* heap copy of the key bytes, null for a null or empty key */
  int32_t keyLength;
  struct Map_Entry *next; /* next entry of the bucket, chains ascend */
  MList_Node *node;       /* the entry's node in the value list */
  int32_t bucket;
} Map_Entry;

typedef struct Map {
  int32_t bucketCount;
  Map_HashFn hash;
  Map_CompareFn compare;
  Map_Entry **buckets;
  MList *values;
} Map;

enum { MAP_DEFAULT_BUCKETS = 256 };

/* Bytes: h = h * 33 + byte (unsigned, 32-bit wrap-around). */
uint32_t MapDefault_HashKey(const void *key, int32_t length);
int32_t MapDefault_Compare(const void *a, const void *b, int32_t aLength, int32_t bLength);
/* 32-bit integers stored as their 4 bytes in machine order. */
uint32_t MapInt32_HashKey(const void *key, int32_t length);
int32_t MapInt32_Compare(const void *a, const void *b, int32_t aLength, int32_t bLength);
/* Case-insensitive texts: h = h * 33 + the ASCII lower-case form of each byte
 * up to the NUL (the length is not used); 0 for a null or empty text. The one
 * case-folding hash of the runtime: other units hashing names without case
 * use this function. */
uint32_t MapIString_HashKey(const void *key, int32_t length);
int32_t MapIString_Compare(const void *a, const void *b, int32_t aLength, int32_t bLength);

/* bucketCount 0 gives 256 buckets; null functions mean the byte-key ones. */
Map *Map_Create(int32_t bucketCount, Map_HashFn hash, Map_CompareFn compare);
Map *MapInt32_Create(int32_t bucketCount);
Map *MapIString_Create(int32_t bucketCount);

/* The new node, or null when the key is present or memory is short. */
MList_Node *Map_Insert(Map *map, const void *key, int32_t length, void *value);
MList_Node *MapInt32_Insert(Map *map, int32_t key, void *value);
MList_Node *MapIString_Insert(Map *map, const char *key, void *value);

MList_Node *Map_Get(Map *map, const void *key, int32_t length);
MList_Node *MapInt32_Get(Map *map, int32_t key);
MList_Node *MapIString_Get(Map *map, const char *key);
MList_Node *Map_GetImpl(Map *map, Map_HashFn hash, Map_CompareFn compare, const void *key,
                        int32_t length);

MList_Node *Map_First(Map *map);
MList_Node *Map_Last(Map *map);
MList_Node *Map_Next(Map *map, MList_Node *node);
MList_Node *Map_Prev(Map *map, MList_Node *node);
int32_t Map_Size(Map *map);

/* Remove the node's entry; give the node that followed it. */
MList_Node *Map_Erase(Map *map, MList_Node *node);
MList_Node *Map_EraseCB(Map *map, MList_Node *node, Map_Callback callback);
void Map_Clear(Map *map);
void Map_ClearCB(Map *map, Map_Callback callback);
void Map_Destroy(Map *map);
void Map_DestroyCB(Map *map, Map_Callback callback);

#ifdef __cplusplus
}
#endif

#endif
