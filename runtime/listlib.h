/* Cursor list: a doubly linked list with one built-in cursor. The list never
 * owns its items. Failures push records of module 7 with the operation's name
 * as fromFunction: 2 the list is empty or the cursor ran off its end, 3 there
 * is no cursor. Memory shortage is reported by the memory manager. */
#ifndef TARNW_RUNTIME_LISTLIB_H
#define TARNW_RUNTIME_LISTLIB_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LIST_Node {
  struct LIST_Node *next;
  struct LIST_Node *previous;
  void *item;
} LIST_Node;

typedef struct LIST_Handle {
  LIST_Node *head;
  LIST_Node *tail;
  LIST_Node *cursor;
} LIST_Handle;

/* The module's error ids, LIST_ERR_*, are named in messages/oxtwl20i/07-listlib.msg
 * (generated header messages/oxtwl20i_ids.h). */

/* qsort-style compare: gets pointers to two elements of an array of item
 * pointers. */
typedef int (*LIST_CompareFn)(const void *a, const void *b);

int32_t LIST_Alloc(LIST_Handle **list, ERRLIB_ErrorStack *stack);
int32_t LIST_Free(LIST_Handle *list, ERRLIB_ErrorStack *stack);
int32_t LIST_Size(LIST_Handle *list, int32_t *count);

/* The item out-arguments may be null when the caller does not want the item;
 * they are written only on success. */
int32_t LIST_First(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack);
int32_t LIST_Last(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack);
int32_t LIST_Next(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack);
int32_t LIST_Previous(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack);
int32_t LIST_Current(LIST_Handle *list, void **item, ERRLIB_ErrorStack *stack);

int32_t LIST_AddBefore(LIST_Handle *list, void *item, ERRLIB_ErrorStack *stack);
int32_t LIST_AddAfter(LIST_Handle *list, void *item, ERRLIB_ErrorStack *stack);
int32_t LIST_Delete(LIST_Handle *list, ERRLIB_ErrorStack *stack);
int32_t LIST_Sort(LIST_Handle *list, LIST_CompareFn compare, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
