/* Administration objects outside the data model and their wire forms.
 *
 * Instances: an entity {type, owned attribute list} and slot collections of
 * them (InstanceColl), addressed by slot position; iteration ascends over
 * used slots and the last freed slot is reused first. Object lists hold
 * pointers to tree nodes they do not own. These report nothing: 0 or -1.
 *
 * Wire forms (KTADM_STRM_*): attribute lists, entity collections, monitoring
 * object trees and events as stream items. They report through the stream's
 * sticky error only. Counts read from a stream are checked against the bytes
 * left before anything is made for them, and object trees nest at most
 * KTADM_MAX_OBJECT_DEPTH levels (deeper is bad data, stream error 6).
 *
 * KTADM_Admin_CheckVersion and the object-list constructors report on the
 * caller's error stack (module 56) and return 0 or 1. */
#ifndef TARNW_WIRE_KTADMOBJ_H
#define TARNW_WIRE_KTADMOBJ_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/collib.h"
#include "runtime/errlib.h"
#include "runtime/ktattrl.h"
#include "runtime/strmlib.h"
#include "wire/ktevent.h"
#include "wire/ktevtree.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KTADM_ATTR_DM_VERSION = 10000, /* data-model version */
  KTADM_DM_VERSION = 1285,       /* the one version an administration tool accepts */
  KTADM_CLIENT_ADMIN_TOOL = 8,   /* client type held to that version */
  KTADM_COLL_SLOTS = 64          /* first slots and growth of instance and object collections */
};

/* Wire form modes of attribute lists. */
enum { KTADM_STRM_PLAIN = 0, KTADM_STRM_SCRAMBLED = 1 };

enum {
  KTADM_CIPHER_BLOCK = 100,    /* block size of scrambled string values */
  KTADM_MAX_OBJECT_DEPTH = 256 /* deepest object nesting on the wire */
};

typedef struct Instance {
  int32_t type;
  KTRN_AttrList *attributes; /* owned */
} Instance;

typedef struct InstanceColl {
  COLL_Handle *coll;
} InstanceColl;

typedef struct KTADM_ObjectList {
  COLL_Handle *coll; /* pointers to TREE_NODE, not owned */
} KTADM_ObjectList;

/* Instance collections. */
int32_t InstanceColl_Create(InstanceColl **coll);
/* A new instance taking the list over; -1 (the list still the caller's)
 * when it cannot be added. */
int32_t InstanceColl_Add(InstanceColl *coll, int32_t type, KTRN_AttrList *list);
Instance *InstanceColl_GetFirst(InstanceColl *coll, int32_t *position);
Instance *InstanceColl_GetNext(InstanceColl *coll, int32_t *position);
int32_t InstanceColl_GetSize(InstanceColl *coll);
int32_t InstanceColl_Delete(InstanceColl *coll, int32_t position);
int32_t InstanceColl_Clear(InstanceColl *coll);
int32_t InstanceColl_Destroy(InstanceColl *coll);

int32_t Instance_GetType(const Instance *instance);
KTRN_AttrList *Instance_GetAttributeList(Instance *instance);
KTRN_KeyVal *Instance_GetFirstAttribute(Instance *instance);
KTRN_KeyVal *Instance_GetNextAttribute(Instance *instance, KTRN_KeyVal *entry);
/* The index-th (0-based) value of the attribute, or null. */
KTRN_KeyVal *Instance_GetKeyVal(Instance *instance, int32_t id, int32_t index);
int32_t Instance_AddKeyVal(Instance *instance, const KTRN_KeyVal *value);
int32_t Instance_AddKeyValues(Instance *instance, KTRN_AttrList *list);
int32_t Instance_DeleteKeyVal(Instance *instance, int32_t id, int32_t index);
int32_t Instance_ReplaceKeyVal(Instance *instance, KTRN_KeyVal *old, const KTRN_KeyVal *value);
/* 1 when the instance's first value of every item's attribute equals the
 * item; 0 otherwise and for a null or empty match list. */
int32_t Instance_Contains(Instance *instance, KTRN_AttrList *match);

/* Object lists. */
int32_t KTADM_ObjectList_Create(KTADM_ObjectList **list, ERRLIB_ErrorStack *stack);
int32_t KTADM_COLL_Constructor(KTADM_ObjectList **list, ERRLIB_ErrorStack *stack);
int32_t KTADM_ObjectList_Add(KTADM_ObjectList *list, TREE_NODE *object, ERRLIB_ErrorStack *stack);
int32_t KTADM_COLL_AddEntry(KTADM_ObjectList *list, TREE_NODE *object, ERRLIB_ErrorStack *stack);
TREE_NODE *KTADM_ObjectList_GetFirst(KTADM_ObjectList *list, int32_t *position);
TREE_NODE *KTADM_ObjectList_GetNext(KTADM_ObjectList *list, int32_t *position);
void KTADM_ObjectList_Destroy(KTADM_ObjectList *list);

/* The list must hold a data-model version (else 32); for the administration
 * tool its first value must be KTADM_DM_VERSION (else 22). */
int32_t KTADM_Admin_CheckVersion(int32_t clientType, KTRN_AttrList *list, ERRLIB_ErrorStack *stack);

/* Attribute lists: FullInt32 count, then per value compact id, compact type
 * and the value. The writer stops silently before a value of an unknown
 * type or at a stream error, leaving the count as written. The reader
 * appends to *list (reads and drops without one), ends at once after the
 * type of an unknown type, and skips whole a value it cannot keep. */
void KTADM_STRM_PutAttributesEx(STRM_Handle *stream, KTRN_AttrList *list, int32_t mode);
void KTADM_STRM_PutAttributes(STRM_Handle *stream, KTRN_AttrList *list);
void KTADM_STRM_GetAttributesEx(STRM_Handle *stream, KTRN_AttrList **list, int32_t mode);
void KTADM_STRM_GetAttributes(STRM_Handle *stream, KTRN_AttrList **list);

/* Entity collections: FullInt32 count, per entity compact type and list. */
void KTADM_STRM_PutEntities(STRM_Handle *stream, InstanceColl *coll);
void KTADM_STRM_GetEntities(STRM_Handle *stream, InstanceColl *coll);

/* Monitoring objects: name, list, FullInt32 child count, children. Each
 * child is written after a commit; one that does not fit is rolled back and
 * ends the children, the count saying how many were written. Levels below
 * KTADM_MAX_OBJECT_DEPTH are left out, as a reader would refuse them. */
void KTADM_STRM_PutObject(STRM_Handle *stream, TREE_NODE *node, int32_t descend);
void KTADM_STRM_PutObjects(STRM_Handle *stream, KTADM_ObjectList *list, int32_t descend);
/* flag 1: each object becomes a new last child of parent; flag 0: the
 * object's name is skipped and it refills parent itself. Deeper levels are
 * always new children. A null tree reads and drops everything; a null
 * parent means the root. */
void KTADM_STRM_GetObjects(STRM_Handle *stream, TREE *tree, TREE_NODE *parent, int32_t flag);

/* Events: compact id, source (empty unless withSource), compact time, list. */
void KTADM_STRM_PutEvent(STRM_Handle *stream, KTEV_Event *event, int32_t withSource);
/* Fills id and time, gives the record a new copy of the source and appends
 * the attributes to its list when it has one; a null record drops all. */
void KTADM_STRM_GetEvent(STRM_Handle *stream, KTEV_Event *event);

#ifdef __cplusplus
}
#endif

#endif
