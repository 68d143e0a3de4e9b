/* Error records and error stacks: how every procedural module reports a
 * failure. A failing function pushes records on the stack its caller gave it
 * and returns 1. */
#ifndef TARNW_RUNTIME_ERRLIB_H
#define TARNW_RUNTIME_ERRLIB_H

#include <stdint.h>
#include <time.h>

#include "runtime/modids.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ERRLIB_Error {
  int32_t severity;
  time_t time;
  int32_t id;
  int32_t origin;
  char *description;
  char *fromFunction;
  char *inFunction;
  int32_t line;
  char *params;
} ERRLIB_Error;

/* Sizes of the reserved record's text buffers, terminator included. */
enum {
  ERRLIB_RES_DESC_SIZE = 51,
  ERRLIB_RES_FROM_SIZE = 51,
  ERRLIB_RES_IN_SIZE = 51,
  ERRLIB_RES_PARAMS_SIZE = 101
};

enum { ERRLIB_STACK_INITIAL = 20, ERRLIB_STACK_GROWTH = 10 };

/* Attribute numbers of ERRLIB_Error_Get/Set*. */
enum {
  ERRLIB_ATTR_SEVERITY = 0,
  ERRLIB_ATTR_ID = 1,
  ERRLIB_ATTR_ORIGIN = 2,
  ERRLIB_ATTR_DESCRIPTION = 3,
  ERRLIB_ATTR_FROMFUNCTION = 4,
  ERRLIB_ATTR_INFUNCTION = 5,
  ERRLIB_ATTR_LINE = 6,
  ERRLIB_ATTR_PARAMS = 7
};

typedef struct ERRLIB_ErrorStack {
  int32_t count;
  int32_t capacity;
  int32_t reservedInUse;
  ERRLIB_Error reserved;
  ERRLIB_Error **records;
} ERRLIB_ErrorStack;

int32_t ERRLIB_ErrorStack_Create(ERRLIB_ErrorStack **stack);
int32_t ERRLIB_ErrorStack_Destroy(ERRLIB_ErrorStack *stack);
int32_t ERRLIB_ErrorStack_AddError(ERRLIB_ErrorStack *stack, int32_t severity, int32_t id,
                                   int32_t origin, const char *description,
                                   const char *fromFunction, const char *inFunction, int32_t line,
                                   const char *params);
/* The one way a module pushes a record: no description, the caller's line.
 * `from` is the failing call's name where the record names one (the
 * operating-system form, or a module that reports its callers' operation
 * there), `in` the reporting function's name (__func__ where that is the
 * function's own). Returns 1, the result of the failing function, whether
 * or not the record could be pushed (a null stack takes none). */
int32_t ERRLIB_Push(ERRLIB_ErrorStack *stack, int32_t severity, int32_t origin, int32_t id,
                    const char *from, const char *in, int32_t line, const char *params);

/* An error of module `origin`, reported in function `in`. */
#define ERRLIB_PUSH(stack, origin, id, in) \
  ERRLIB_Push((stack), SEV_ERROR, (origin), (id), NULL, (in), __LINE__, NULL)
/* The same with a parameter text. */
#define ERRLIB_PUSH_P(stack, origin, id, in, params) \
  ERRLIB_Push((stack), SEV_ERROR, (origin), (id), NULL, (in), __LINE__, (params))
/* An error of module `origin` naming the operation `from` that failed, and
 * no in-function. */
#define ERRLIB_PUSH_FROM(stack, origin, id, from) \
  ERRLIB_Push((stack), SEV_ERROR, (origin), (id), (from), NULL, __LINE__, NULL)
/* A failing system or socket call: its error number `err` under `origin`
 * (MOD_OS, or MOD_TCPIP for sockets), the call's name as from-function. */
#define ERRLIB_PUSH_OS(stack, origin, err, call, in) \
  ERRLIB_Push((stack), SEV_ERROR, (origin), (err), (call), (in), __LINE__, NULL)

int32_t ERRLIB_ErrorStack_Add_SMError(ERRLIB_ErrorStack *stack, const char *fromFunction,
                                      int32_t line, const char *inFunction, int32_t id1,
                                      int32_t id2);
int32_t ERRLIB_ErrorStack_GetNumberofErrors(ERRLIB_ErrorStack *stack, int32_t *count);
int32_t ERRLIB_ErrorStack_GetFirstError(ERRLIB_ErrorStack *stack, ERRLIB_Error **error);
int32_t ERRLIB_ErrorStack_GetLastError(ERRLIB_ErrorStack *stack, ERRLIB_Error **error);
int32_t ERRLIB_ErrorStack_PeekLastError(ERRLIB_ErrorStack *stack, ERRLIB_Error **error);
int32_t ERRLIB_ErrorStack_FindError(ERRLIB_ErrorStack *stack, int32_t severity, int32_t id,
                                    int32_t origin, const char *fromFunction,
                                    const char *inFunction, int32_t *index, ERRLIB_Error **error);
int32_t ERRLIB_ErrorStack_RemoveLastError(ERRLIB_ErrorStack *stack, int32_t id, int32_t origin);
int32_t ERRLIB_ErrorStack_RemoveLastError_U(ERRLIB_ErrorStack *stack);
int32_t ERRLIB_ErrorStack_Clear(ERRLIB_ErrorStack *stack);

int32_t ERRLIB_Error_Create(ERRLIB_Error **error, ERRLIB_ErrorStack *stack);
int32_t ERRLIB_Error_Destroy(ERRLIB_Error *error, ERRLIB_ErrorStack *stack);
int32_t ERRLIB_Error_Release(ERRLIB_Error *error, ERRLIB_ErrorStack *stack);
int32_t ERRLIB_Error_Clear(ERRLIB_Error *error, ERRLIB_ErrorStack *stack);
int32_t ERRLIB_Error_Copy(ERRLIB_Error *dest, const ERRLIB_Error *src, ERRLIB_ErrorStack *stack);
int32_t ERRLIB_Error_GetInt32(const ERRLIB_Error *error, int32_t attr, int32_t *value);
int32_t ERRLIB_Error_SetInt32(ERRLIB_Error *error, int32_t attr, int32_t value);
int32_t ERRLIB_Error_GetChar(const ERRLIB_Error *error, int32_t attr, char **text);
int32_t ERRLIB_Error_SetChar(ERRLIB_Error *error, int32_t attr, const char *text,
                             ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
