/* The configuration data model and its file.
 *
 * A self-describing entity store: every entity is an attribute list whose
 * attribute 0 names its type. Attribute definitions (type 0) and type
 * definitions (type 1) live in hash maps keyed by their id (iteration in
 * insertion order); all other entities are instances of a defined type and
 * live in an array (capacity 0, then 1, doubled when full; a delete moves the
 * last instance into the hole). An entity may carry operations that are asked
 * before its list: each gets a not-handled flag set to 1 and clears it when
 * its answer stands.
 *
 * The file is ini text read through the configuration store's read-only
 * backend and written directly under an exclusive lock after a time-stamp
 * check. Every function reports on the caller's error stack under module 21
 * (KTRNDM_ERR_*) and returns 0 or 1 unless said otherwise. No locks: one
 * thread at a time uses a model. Pointers to entities and list entries die
 * with the next change of that entity or of the instance array. */
#ifndef TARNW_WIRE_KTDM_H
#define TARNW_WIRE_KTDM_H

#include <stdint.h>
#include <stdio.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/maplib.h"
#include "runtime/rscmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entity types the model itself knows, and the ones the system's code uses. */
enum {
  KTRNDM_TYPE_ATTRIBUTE = 0,
  KTRNDM_TYPE_TYPE = 1,
  KTRNDM_TYPE_SERVICE = 2,
  KTRNDM_TYPE_PROFILE = 3,
  KTRNDM_TYPE_PROFILE_DEPENDENT = 4,
  KTRNDM_TYPE_SERVICE_TEMPLATE = 5,
  KTRNDM_TYPE_DATA_SOURCE = 6,
  KTRNDM_TYPE_MECHANISM = 12
};

/* Meta attributes. */
enum {
  KTRNDM_ATTR_ENTITY_TYPE = 0,
  KTRNDM_ATTR_ID = 1,
  KTRNDM_ATTR_NAME = 2,
  KTRNDM_ATTR_VALUE_TYPE = 3,
  KTRNDM_ATTR_SIZE = 4,
  KTRNDM_ATTR_VALIDATION_TYPE = 5,
  KTRNDM_ATTR_VALIDATION_STRING = 6,
  KTRNDM_ATTR_TYPE_ID = 7,
  KTRNDM_ATTR_TYPE_NAME = 8,
  KTRNDM_ATTR_TYPE_ATTRIBUTES = 11,
  KTRNDM_ATTR_TYPE_KEYS = 12,
  KTRNDM_ATTR_VALIDATION_INTEGER = 57,
  KTRNDM_ATTR_MULTIPLICITY = 63,
  KTRNDM_ATTR_DISPLAY_GROUP = 64,
  KTRNDM_ATTR_SCOPE = 262
};

enum {
  KTRNDM_NAME_MAX = 32,        /* characters of an attribute name */
  KTRNDM_DEFAULT_BACKUPS = 10, /* NrOfBackups when the file has none */
  KTRNDM_STATIC_EXTRA = 12,    /* DMStatic may be this much longer than its file's path */
  KTRNDM_LINE_MAX = 998        /* longest line the time-stamp check reads */
};

#define KTRNDM_MULTI_VALUED "*"
#define KTRNDM_SINGLE_VALUED "?"

typedef struct KTRNDM_Entity KTRNDM_Entity;

/* Entity operations; `notHandled` comes in as 1. */
typedef int32_t (*KTRNDM_CreateOp)(KTRNDM_Entity *entity, int32_t *notHandled,
                                   ERRLIB_ErrorStack *stack);
typedef int32_t (*KTRNDM_DestroyOp)(KTRNDM_Entity *entity, int32_t *notHandled,
                                    ERRLIB_ErrorStack *stack);
typedef int32_t (*KTRNDM_GetOp)(KTRNDM_Entity *entity, int32_t id, KTRN_KeyVal **entry,
                                int32_t *notHandled, ERRLIB_ErrorStack *stack);
typedef int32_t (*KTRNDM_SetOp)(KTRNDM_Entity *entity, KTRN_KeyVal *entry, int32_t *notHandled,
                                ERRLIB_ErrorStack *stack);
typedef int32_t (*KTRNDM_CmpOp)(KTRNDM_Entity *entity, KTRN_KeyVal *entry, int32_t *notHandled,
                                int32_t *equal, ERRLIB_ErrorStack *stack);

typedef struct KTRNDM_EntityOps {
  KTRNDM_CreateOp create;
  KTRNDM_DestroyOp destroy;
  KTRNDM_GetOp getValue;
  KTRNDM_SetOp setValue;
  KTRNDM_CmpOp compareValue;
} KTRNDM_EntityOps;

struct KTRNDM_Entity {
  int32_t type;
  KTRN_AttrList *attributes; /* owned private copy */
  void *privateData;         /* owned by the operations */
  KTRNDM_EntityOps ops;
};

typedef struct KTRNDM {
  Map *attributeDefs; /* attribute id -> entity */
  Map *typeDefs;      /* type id -> entity */
  uint32_t capacity;
  uint32_t count;
  KTRNDM_Entity **instances;
  int32_t nrOfBackups;
  int32_t dmVersion;
  uint32_t lastModified;
  char *fileName;
  char *staticFileName;
} KTRNDM;

/* Handle. */
int32_t KTRNDM_Create(KTRNDM **model, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Destroy(KTRNDM *model, ERRLIB_ErrorStack *stack);
/* 1 when any add failed; the copy is handed out all the same. */
int32_t KTRNDM_CopyConstruct(KTRNDM **model, KTRNDM *source, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetVersion(KTRNDM *model, int32_t *version, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetNrBackups(KTRNDM *model, int32_t *count, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetTimestamp(KTRNDM *model, uint32_t *seconds, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetFileName(KTRNDM *model, const char **name, ERRLIB_ErrorStack *stack);

/* Adding and deleting. */
int32_t KTRNDM_AddEntity(KTRNDM *model, KTRN_AttrList *list, const KTRNDM_EntityOps *ops,
                         ERRLIB_ErrorStack *stack);
int32_t KTRNDM_DeleteEntity(KTRNDM *model, KTRNDM_Entity *entity, ERRLIB_ErrorStack *stack);

/* Searching: keys null for any entity of the type; a null out entity (and
 * success) when none matches. */
int32_t KTRNDM_FindFirstEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys, int32_t *position,
                               KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_FindNextEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys, int32_t *position,
                              KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetFirstEntity(KTRNDM *model, int32_t type, int32_t *position,
                              KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetNextEntity(KTRNDM *model, int32_t type, int32_t *position, KTRNDM_Entity **entity,
                             ERRLIB_ErrorStack *stack);
int32_t KTRNDM_FindUniqueEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys,
                                KTRNDM_Entity **entity, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_GetEntity(KTRNDM *model, int32_t type, KTRN_AttrList *keys, KTRNDM_Entity **entity,
                         ERRLIB_ErrorStack *stack);

/* Entity values. */
int32_t KTRNDM_Entity_GetAttributes(KTRNDM_Entity *entity, KTRN_AttrList **list);
int32_t KTRNDM_Entity_FindFirstKeyValue(KTRNDM_Entity *entity, int32_t id, KTRN_KeyVal **entry,
                                        ERRLIB_ErrorStack *stack);
/* The first value entry of each id; 1 (error 21) at the first id without. */
int32_t KTRNDM_Entity_GetArrayOfAttributeVal(KTRNDM_Entity *entity, int32_t count,
                                             const int32_t *ids, KTRN_KeyVal **entries,
                                             ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_FindAttributes(KTRNDM_Entity *entity, int32_t id, KTRN_AttrList **list,
                                     ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_GetArrayOfAttributeVals(KTRNDM_Entity *entity, int32_t count,
                                              const int32_t *ids, KTRN_AttrList **lists,
                                              ERRLIB_ErrorStack *stack);
/* Absent: the default, the caller's stack emptied, 0. The string is a new
 * copy (MMFLAT_Free). */
int32_t KTRNDM_Entity_GetStringValue(KTRNDM_Entity *entity, int32_t id, char **value,
                                     const char *defaultValue, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_GetInt32Value(KTRNDM_Entity *entity, int32_t id, int32_t *value,
                                    int32_t defaultValue, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_GetBooleanValue(KTRNDM_Entity *entity, int32_t id, int32_t *value,
                                      int32_t defaultValue, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_CmpAttributeVal(KTRNDM_Entity *entity, KTRN_KeyVal *entry, int32_t *equal,
                                      ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_CmpAttributes(KTRNDM_Entity *entity, KTRN_AttrList *keys, int32_t *equal,
                                    ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_GetPKAttributes(KTRNDM *model, KTRNDM_Entity *entity, KTRN_AttrList **list,
                                      ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_AddKeyValue(KTRNDM *model, KTRNDM_Entity *entity, KTRN_KeyVal *entry,
                                  ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_ReplaceKeyValue(KTRNDM *model, KTRNDM_Entity *entity, KTRN_KeyVal **entry,
                                      int32_t index, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_DeleteKeyValue(KTRNDM *model, KTRNDM_Entity *entity, int32_t id,
                                     int32_t index, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_DeleteAllKeyValue(KTRNDM *model, KTRNDM_Entity *entity, int32_t id,
                                        ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Entity_AddLargeString(KTRNDM *model, KTRNDM_Entity *entity, int32_t id,
                                     const char *text, ERRLIB_ErrorStack *stack);
/* A new text (MMFLAT_Free), null when the attribute has no value. */
int32_t KTRNDM_Entity_GetLargeString(KTRNDM_Entity *entity, int32_t id, char **text,
                                     ERRLIB_ErrorStack *stack);
int32_t KTRNDM_Attribute_GetMaxValueSize(KTRNDM *model, int32_t id, int32_t *size,
                                         ERRLIB_ErrorStack *stack);
int32_t Internal_Map_AttributeIdCmp(const int32_t *a, const int32_t *b);
int32_t Internal_Map_EntityTypeCmp(const int32_t *a, const int32_t *b);

/* The file. A failed load past the model's creation hands the partly filled
 * model back with 1; the caller destroys it. */
int32_t KTRNDM_INI_Open(KTRNDM **model, const char *path, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_INI_Load(KTRNDM **model, RSC_Handle *ini, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_INI_OpenDmStatic(KTRNDM **model, const char *path, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_INI_LoadDmStatic(KTRNDM **model, RSC_Handle *ini, ERRLIB_ErrorStack *stack);
/* *model null: the file's DMStatic names the static part (absent or too long:
 * a complete model); else a model opened static and not yet dynamic. */
int32_t KTRNDM_INI_OpenDmDynamic(KTRNDM **model, const char *path, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_INI_LoadDmDynamic(KTRNDM *model, RSC_Handle *ini, ERRLIB_ErrorStack *stack);
/* Writable: created 0600, an exclusive lock taken without waiting, stream
 * "r+". Read-only: a shared lock, stream "r". A link at the path is refused,
 * never followed; the lock is on the file that is at the path once taken. */
int32_t KTRNDM_OpenHandle(const char *path, int32_t writable, FILE **file,
                          ERRLIB_ErrorStack *stack);
int32_t KTRNDM_CloseHandle(FILE *file, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_VerifyTimeStamp(KTRNDM *model, FILE *file, ERRLIB_ErrorStack *stack);
int32_t KTRNDM_INI_SaveFromHandle(KTRNDM *model, FILE *file, ERRLIB_ErrorStack *stack);
/* Saves the model while `locked` (its handle from KTRNDM_OpenHandle) is held:
 * to a new file beside path, created exclusively with the model file's mode
 * and group, then renamed over path. A failure leaves the model file as it
 * was; a failed rename is a failure. */
int32_t KTRNDM_INI_SaveAside(KTRNDM *model, const char *path, FILE *locked,
                             ERRLIB_ErrorStack *stack);
int32_t KTRNDM_INI_Save(KTRNDM *model, const char *path, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
