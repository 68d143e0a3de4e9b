/* Typed attribute lists: a key/value list in one contiguous heap block with
 * no pointers inside, so that it can be copied byte for byte and handed
 * between modules and deliverables. The byte layout is fixed:
 *
 *   list block: int32 used (12 when empty), int32 capacity, int32 count,
 *               then `count` entries back to back;
 *   entry:      int32 size (a multiple of 8, this 12-byte head included),
 *               int32 key, int32 type, then the value at entry + 12.
 *
 * All integers are in the machine's byte order. Entries start at 4 mod 8 from
 * the block start, values at 0 mod 8. Values are read and written through
 * the accessors (a stand-alone entry's value need not be 8-byte aligned).
 * Operations that add, insert, replace or delete invalidate entry pointers;
 * those that may move the block take the caller's list pointer by address.
 * No error stack: failures give -1 or null and leave the list unchanged. */
#ifndef TARNW_RUNTIME_KTATTRL_H
#define TARNW_RUNTIME_KTATTRL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tagKTRN_ATTRIBLIST {
  int32_t used;
  int32_t capacity;
  int32_t count;
} KTRN_AttrList;

/* The head of an entry; the value follows it. */
typedef struct tagKTRN_KEYVAL {
  int32_t size;
  int32_t key;
  int32_t type;
} KTRN_KeyVal;

enum {
  KTRN_TYPE_INTEGER = 3,  /* int32, entry 16 bytes */
  KTRN_TYPE_STRING = 4,   /* NUL-terminated text, entry (length + 20) & ~7 */
  KTRN_TYPE_BINARY = 5,   /* int32 count n, then n bytes, entry (n + 23) & ~7 */
  KTRN_TYPE_DOUBLE = 7,   /* 8-byte IEEE double, entry 24 */
  KTRN_TYPE_BOOLEAN = 12, /* int32 0 or 1, entry 16 */
  KTRN_TYPE_INTEGER2 = 13 /* int32, handled like KTRN_TYPE_INTEGER */
};

enum {
  KTRN_ATTRLIST_HEADER = 12,
  KTRN_KEYVAL_HEADER = 12,
  KTRN_ATTRLIST_INITIAL = 140,
  KTRN_ATTRLIST_STEP = 128
};

/* Validation kinds of KTRN_KeyVal_Validate. */
enum {
  KTRN_VALID_NONE = 0,
  KTRN_VALID_RANGE = 1,
  KTRN_VALID_LIST = 2,
  KTRN_VALID_BITMASK = 3,
  KTRN_VALID_UPPERCASE = 4,
  KTRN_VALID_INTERNAL = 5
};

int32_t KTRN_AttrList_Create(KTRN_AttrList **list);
int32_t KTRN_AttrList_Create_Ext(KTRN_AttrList **list, int32_t requested);
void KTRN_AttrList_Destroy(KTRN_AttrList *list);
KTRN_AttrList *KTRN_AttrList_Clear(KTRN_AttrList *list);
int32_t KTRN_AttrList_Copy(KTRN_AttrList **destination, const KTRN_AttrList *source);

KTRN_KeyVal *KTRN_AttrList_AddInteger(KTRN_AttrList **list, int32_t key, int32_t value);
KTRN_KeyVal *KTRN_AttrList_AddBoolean(KTRN_AttrList **list, int32_t key, int32_t flag);
KTRN_KeyVal *KTRN_AttrList_AddDouble(KTRN_AttrList **list, int32_t key, double value);
KTRN_KeyVal *KTRN_AttrList_AddString(KTRN_AttrList **list, int32_t key, const char *text);
/* bytes null: the n value bytes are left for the caller to fill. */
KTRN_KeyVal *KTRN_AttrList_AddBinary(KTRN_AttrList **list, int32_t key, const void *bytes,
                                     int32_t n);
KTRN_KeyVal *KTRN_AttrList_AddKeyVal(KTRN_AttrList **list, const KTRN_KeyVal *entry);

KTRN_KeyVal *KTRN_AttrList_GetFirst(KTRN_AttrList *list);
KTRN_KeyVal *KTRN_AttrList_GetNext(KTRN_AttrList *list, KTRN_KeyVal *entry);
KTRN_KeyVal *KTRN_AttrList_Get(KTRN_AttrList *list, int32_t index);
int32_t KTRN_AttrList_GetNrEntries(const KTRN_AttrList *list);
KTRN_KeyVal *KTRN_AttrList_Find(KTRN_AttrList *list, int32_t key);
KTRN_KeyVal *KTRN_AttrList_FindNext(KTRN_AttrList *list, int32_t key, KTRN_KeyVal *entry);
KTRN_KeyVal *KTRN_AttrList_GetKeyVal(KTRN_AttrList *list, int32_t key, int32_t n);
int32_t KTRN_AttrList_GetNrKeyValEntries(KTRN_AttrList *list, int32_t key);
int32_t KTRN_AttrListArray_GetFirst(int32_t n, KTRN_AttrList **lists, KTRN_KeyVal **cursors);
int32_t KTRN_AttrListArray_GetNext(int32_t n, KTRN_AttrList **lists, KTRN_KeyVal **cursors);

int32_t KTRN_AttrList_DeleteKeyVal(KTRN_AttrList *list, KTRN_KeyVal *entry);
KTRN_KeyVal *KTRN_AttrList_InsertKeyVal(KTRN_AttrList **list, KTRN_KeyVal *after,
                                        const KTRN_KeyVal *entry);
KTRN_KeyVal *KTRN_AttrList_ReplaceKeyVal(KTRN_AttrList **list, KTRN_KeyVal *old,
                                         const KTRN_KeyVal *entry);

int32_t KTRN_KeyVal_GetKey(const KTRN_KeyVal *entry);
int32_t KTRN_KeyVal_GetType(const KTRN_KeyVal *entry);
int32_t KTRN_KeyVal_GetInteger(const KTRN_KeyVal *entry);
int32_t KTRN_KeyVal_GetBoolean(const KTRN_KeyVal *entry);
double KTRN_KeyVal_GetDouble(const KTRN_KeyVal *entry);
char *KTRN_KeyVal_GetString(KTRN_KeyVal *entry);
void *KTRN_KeyVal_GetBinary(KTRN_KeyVal *entry, int32_t *n);

/* Stand-alone entries, freed with KTRN_KeyVal_Destroy. */
KTRN_KeyVal *KTRN_KeyVal_Create(int32_t key, int32_t type, int32_t n);
KTRN_KeyVal *KTRN_KeyVal_CreateInteger(int32_t key, int32_t value);
KTRN_KeyVal *KTRN_KeyVal_CreateBoolean(int32_t key, int32_t flag);
KTRN_KeyVal *KTRN_KeyVal_CreateDouble(int32_t key, double value);
KTRN_KeyVal *KTRN_KeyVal_CreateString(int32_t key, const char *text);
KTRN_KeyVal *KTRN_KeyVal_CopyCon(const KTRN_KeyVal *entry);
KTRN_KeyVal *KTRN_KeyVal_CreateValid(int32_t key, int32_t type, int32_t kind,
                                     KTRN_AttrList *params);
void KTRN_KeyVal_Destroy(KTRN_KeyVal *entry);
int32_t KTRN_KeyVal_Compare(const KTRN_KeyVal *a, const KTRN_KeyVal *b);
int32_t KTRN_KeyVal_Validate(int32_t expectedType, int32_t maxSize, int32_t kind,
                             KTRN_AttrList *params, const KTRN_KeyVal *entry, int32_t *valid);

#ifdef __cplusplus
}
#endif

#endif
