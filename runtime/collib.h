/* Collections: a growable array of slots handing out small integer handles.
 * Storing a value gives the index of its slot; free slots form a chain, the
 * most recently freed slot being reused first. Values are never freed. */
#ifndef TARNW_RUNTIME_COLLIB_H
#define TARNW_RUNTIME_COLLIB_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The only kind of collection. */
#define COLL_KIND_SLOT 1
/* End of the free chain; also the free head of a collection without a free slot. */
#define COLL_CHAIN_END 2147483647
/* Link of a slot in use. */
#define COLL_IN_USE (-1)

/* The module's error ids, COLL_ERR_*, are named in messages/oxtwl20i/06-collib.msg
 * (generated header messages/oxtwl20i_ids.h). */

typedef struct COLL_Param {
  int32_t initial; /* slots made at creation */
  int32_t step;    /* slots added when no slot is free; 0 never grows */
} COLL_Param;

typedef struct COLL_Slot {
  int32_t link; /* COLL_IN_USE, or the next free slot */
  void *value;
} COLL_Slot;

typedef struct COLL_Handle {
  int16_t kind;
  int32_t step;
  int32_t count;
  int32_t freeHead;
  COLL_Slot *slots;
} COLL_Handle;

typedef int32_t (*COLL_Callback)(int32_t index, void *value, void *data, ERRLIB_ErrorStack *stack);

int32_t COLL_Alloc(COLL_Handle **coll, int16_t kind, COLL_Param param, ERRLIB_ErrorStack *stack);
int32_t COLL_Free(COLL_Handle *coll, ERRLIB_ErrorStack *stack);
int32_t COLL_AddEntry(COLL_Handle *coll, int32_t *index, void *value, ERRLIB_ErrorStack *stack);
int32_t COLL_DeleteEntry(COLL_Handle *coll, int32_t index, void **value, ERRLIB_ErrorStack *stack);
int32_t COLL_FindEntry(COLL_Handle *coll, int32_t index, void **value, ERRLIB_ErrorStack *stack);
int32_t COLL_GetFirst(COLL_Handle *coll, int32_t *found, int32_t *position, void **value,
                      ERRLIB_ErrorStack *stack);
int32_t COLL_GetNext(COLL_Handle *coll, int32_t *found, int32_t *position, void **value,
                     ERRLIB_ErrorStack *stack);
int32_t COLL_RunThru(COLL_Handle *coll, void *data, COLL_Callback callback,
                     ERRLIB_ErrorStack *stack);
int32_t COLL_DoUntil(COLL_Handle *coll, int32_t *index, void **value, void *data,
                     COLL_Callback callback, ERRLIB_ErrorStack *stack);
int32_t COLL_RemoveIf(COLL_Handle *coll, void *data, COLL_Callback callback,
                      ERRLIB_ErrorStack *stack);
int32_t COLL_Size(COLL_Handle *coll, int32_t *count, ERRLIB_ErrorStack *stack);
int32_t COLL_Grow(COLL_Handle *coll, int32_t n, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
