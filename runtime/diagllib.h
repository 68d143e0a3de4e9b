/* Diagnostic lists: the numbered diagnostics of one client object, kept in a
 * cursor list (listlib) whose items are diagnostic records. Each record
 * carries its text buffer in the same heap block, directly behind it.
 * Failures of the underlying list are reported as the list reports them. */
#ifndef TARNW_RUNTIME_DIAGLLIB_H
#define TARNW_RUNTIME_DIAGLLIB_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "runtime/listlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DLIST_Diag {
  char *text;            /* the buffer behind the record, null when its length is 0 */
  int32_t messageNumber; /* global message number, or the server's number */
  int16_t component;     /* 1 and 2 client, 3 to 5 server */
  int16_t type;          /* 1 warning, 2 error */
  int32_t function;      /* verb code */
  int32_t further1;
  int32_t further2;
  int32_t bufferLength; /* bytes of the text buffer */
  int32_t diagNumber;   /* 1-based position given at allocation */
  int32_t spare1;       /* 0, not used by the list */
  int32_t spare2;
} DLIST_Diag;

int32_t DLIST_Alloc(LIST_Handle **list, ERRLIB_ErrorStack *stack);
/* Appends a record with an n-byte text buffer, numbered count + 1; the
 * caller fills the other fields. Moves the list's cursor. */
int32_t DLIST_AllocDiag(LIST_Handle *list, int32_t n, DLIST_Diag **diag, ERRLIB_ErrorStack *stack);
/* The record with that number (found 1), or result 0 with found 0 and a null
 * record when there is none. Moves the list's cursor. */
int32_t DLIST_GetDiag(LIST_Handle *list, int32_t number, int32_t *found, DLIST_Diag **diag,
                      ERRLIB_ErrorStack *stack);
/* Frees every record; the list stays, and numbering starts at 1 again. */
int32_t DLIST_Reinit(LIST_Handle *list, ERRLIB_ErrorStack *stack);
int32_t DLIST_Free(LIST_Handle *list, ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
