/* Flat memory manager: the heap of every procedural module. A failed request
 * is pushed on the caller's error stack (origin 2) with the caller's source
 * file and line. */
#ifndef TARNW_RUNTIME_MMFLAT_H
#define TARNW_RUNTIME_MMFLAT_H

#include <stdint.h>

#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

void *MMFLAT_New(int32_t size, ERRLIB_ErrorStack *stack, const char *file, int32_t line);
void *MMFLAT_NewClear(int32_t size, ERRLIB_ErrorStack *stack, const char *file, int32_t line);
void *MMFLAT_Resize(void *block, int32_t size, ERRLIB_ErrorStack *stack, const char *file,
                    int32_t line);
void *MMFLAT_Free(void *block, ERRLIB_ErrorStack *stack, const char *file, int32_t line);
char *MMFLAT_StrDup(const char *text, ERRLIB_ErrorStack *stack, const char *file, int32_t line);
uint16_t *MMFLAT_WcsDup(const uint16_t *text, ERRLIB_ErrorStack *stack, const char *file,
                        int32_t line);
int32_t MMFLAT_ValidSize(int32_t size, ERRLIB_ErrorStack *stack, const char *file, int32_t line);

#ifdef __cplusplus
}
#endif

/* The call site every procedural module passes: MMFLAT_New(n, MM_AT(stack)). */
#define MM_AT(stack) (stack), __FILE_NAME__, __LINE__

#endif
