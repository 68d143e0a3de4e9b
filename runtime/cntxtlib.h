/* Context tree: a typed tree of the runtime objects of a client process, so
 * that objects find each other without global variables and a whole subtree
 * is freed in one call. Nodes may carry a lock of their own; locks nest
 * parent before child. */
#ifndef TARNW_RUNTIME_CNTXTLIB_H
#define TARNW_RUNTIME_CNTXTLIB_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/cslib.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context types. */
enum {
  CNTXT_TYPE_ROOT = 1,
  CNTXT_TYPE_SESMGR = 6,
  CNTXT_TYPE_SESSION = 7,
  CNTXT_TYPE_TRMGR = 24,
  CNTXT_TYPE_ENDPOINT = 25,
  CNTXT_TYPE_POLLER = 26,
  CNTXT_TYPE_BUFMGR = 27,
  CNTXT_TYPE_SECMECH = 38,
  CNTXT_TYPE_SECFACTORY = 39,
  CNTXT_TYPE_ANY = 41, /* the wanted type of a walk that tests every node */
  CNTXT_TYPE_COUNT = 48
};

/* Node states. */
enum { CNTXT_STATE_FREE = 0, CNTXT_STATE_INUSE = 1, CNTXT_STATE_FREEING = 2 };

/* Callback kinds. */
enum { CNTXT_CB_FREE = 0, CNTXT_CB_MATCH = 1 };

/* Walk modes of CNTXT_Traverse. */
enum {
  CNTXT_WALK_SELF = 0,
  CNTXT_WALK_CHILDREN = 1,
  CNTXT_WALK_SUBTREE_FIRST = 2, /* each child's subtree before the child */
  CNTXT_WALK_CHILD_FIRST = 3,   /* each child before its subtree */
  CNTXT_WALK_PARENT = 4,
  CNTXT_WALK_ROOT_DOWN = 5, /* ancestors from the root down to the parent */
  CNTXT_WALK_PARENT_UP = 6  /* ancestors from the parent up to the root */
};

/* The module's error ids, CNTXT_ERR_*, are named in messages/oxtwl20i/04-cntxtlib.msg
 * (generated header messages/oxtwl20i_ids.h). */

typedef struct CNTXT_Handle {
  int32_t type;
  int32_t slot;
  struct CNTXT_Handle *parent;
  struct CNTXT_Handle **children; /* every slot holds a node record, used or free */
  int32_t firstFree;
  int32_t state;
  int32_t capacity;
  int32_t hasLock;
  CS_CriticalSection lock;
  void *userData; /* in the root: the head of the callback list */
} CNTXT_Handle;

/* A free callback (kind 0) gets (node, 0, its data, out word, stack) and its
 * result is the result of the free; a match callback or match function gets
 * (node, 1, data, out matched flag, stack) and ends the walk when it returns
 * non-zero. */
typedef int32_t (*CNTXT_CallBack)(CNTXT_Handle *node, int32_t kind, void *data, int32_t *out,
                                  ERRLIB_ErrorStack *stack);

typedef struct CNTXT_CallBackRec {
  int32_t type;
  int32_t kind;
  CNTXT_Handle *root;
  CNTXT_CallBack function;
  void *data;
  struct CNTXT_CallBackRec *next;
} CNTXT_CallBackRec;

/* Child slots of a node by its type: the initial count and the growth step
 * (0 grows one slot at a time, negative forbids children). */
extern const int32_t gGrowth_Size[CNTXT_TYPE_COUNT];

int32_t CNTXT_Init(CNTXT_Handle **root, int32_t wantLock, ERRLIB_ErrorStack *stack);
int32_t CNTXT_Exit(CNTXT_Handle *root, int32_t force, ERRLIB_ErrorStack *stack);
int32_t CNTXT_New(CNTXT_Handle *parent, int32_t type, void *userData, int32_t wantLock,
                  CNTXT_Handle **node, int32_t *slot, ERRLIB_ErrorStack *stack);
int32_t CNTXT_Free(CNTXT_Handle *node, int32_t force, ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetParent(CNTXT_Handle *node, CNTXT_Handle **parent, ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetRoot(CNTXT_Handle **root, CNTXT_Handle *node, ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetContext(CNTXT_Handle *parent, int32_t type, int32_t slot, CNTXT_Handle **node,
                         ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetContextType(CNTXT_Handle *node, int32_t *type, ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetContextInstance(CNTXT_Handle *node, int32_t *slot, ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetUserData(CNTXT_Handle *node, void **userData, ERRLIB_ErrorStack *stack);
int32_t CNTXT_CountInstances(CNTXT_Handle *parent, int32_t type, int32_t *count,
                             ERRLIB_ErrorStack *stack);
int32_t CNTXT_CountAllInstances(CNTXT_Handle *parent, int32_t *count, ERRLIB_ErrorStack *stack);
/* Takes no lock. */
int32_t CNTXT_LookForChildCntxtType(CNTXT_Handle *parent, int32_t type, CNTXT_Handle **node,
                                    void **userData, ERRLIB_ErrorStack *stack);
int32_t CNTXT_GetNextCntxtType(CNTXT_Handle **node, ERRLIB_ErrorStack *stack);
int32_t CNTXT_InstallCallBack(CNTXT_Handle *root, int32_t type, int32_t kind,
                              CNTXT_CallBack function, void *data, ERRLIB_ErrorStack *stack);
/* Walks the tree without taking locks; the walk's owner keeps it still. */
int32_t CNTXT_Traverse(CNTXT_Handle *start, int32_t type, int32_t mode, CNTXT_CallBack match,
                       void *matchData, CNTXT_Handle **found, ERRLIB_ErrorStack *stack);
/* Match function accepting nodes whose type equals *(int32_t *)data. */
int32_t CNTXT_CmpCntxtType(CNTXT_Handle *node, int32_t kind, void *data, int32_t *matched,
                           ERRLIB_ErrorStack *stack);
int32_t CNTXT_LookForCntxtType(CNTXT_Handle *start, int32_t type, int32_t mode,
                               CNTXT_Handle **found, ERRLIB_ErrorStack *stack);
/* Take and leave a node's lock (nothing for a node without one). An
 * initialised lock cannot fail (see CS_Guard), so these fail only on a null
 * node. */
int32_t CNTXT_Lock(CNTXT_Handle *node, ERRLIB_ErrorStack *stack);
int32_t CNTXT_Unlock(CNTXT_Handle *node, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
