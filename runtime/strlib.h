/* Growable strings. STR_String is a small record {text, length} embedded in
 * its owner, whose text is replaced by fresh heap copies; failures push
 * records of module 8 with the operation's name as fromFunction (1: a null
 * string was given); memory shortage is reported by the memory manager and
 * leaves the string unchanged.
 * STR2 is the one-block form: a heap block {capacity, length, text, NUL}
 * grown in place; the operations that may move it take the block by address
 * and give the block, or null (the old block staying valid). */
#ifndef TARNW_RUNTIME_STRLIB_H
#define TARNW_RUNTIME_STRLIB_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct STR_String {
  char *text; /* heap copy, NUL-terminated, or null */
  int32_t length;
} STR_String;

/* The module's error ids, STR_ERR_*, are named in messages/oxtwl20i/08-strlib.msg
 * (generated header messages/oxtwl20i_ids.h). */

/* 1 for a null string (there is no stack to report it on). */
int32_t STR_Construct(STR_String *string);
int32_t STR_Deconstruct(STR_String *string, ERRLIB_ErrorStack *stack);
int32_t STR_Set(STR_String *string, const char *text, ERRLIB_ErrorStack *stack);
int32_t STR_CopyBuffer(STR_String *string, const char *bytes, int32_t n, ERRLIB_ErrorStack *stack);
char *STR_Get(const STR_String *string);
int32_t STR_Length(const STR_String *string);
int32_t STR_Append(STR_String *string, const char *text, ERRLIB_ErrorStack *stack);
int32_t STR_Prepend(STR_String *string, const char *text, ERRLIB_ErrorStack *stack);
STR_String *STR_New(ERRLIB_ErrorStack *stack);
STR_String *STR_NewSet(const char *text, ERRLIB_ErrorStack *stack);
int32_t STR_Free(STR_String *string, ERRLIB_ErrorStack *stack);

/* One-block string; its layout: int32 capacity (the block size computed for
 * the current content: (length + 16) rounded down to a multiple of 8),
 * int32 length, then the text and its NUL. */
typedef struct STR2_Block STR2_Block;

STR2_Block *STR2_New(int32_t n, ERRLIB_ErrorStack *stack);
STR2_Block *STR2_NewSet(const char *text, ERRLIB_ErrorStack *stack);
void STR2_Free(STR2_Block *block, ERRLIB_ErrorStack *stack);
STR2_Block *STR2_Set(STR2_Block **block, const char *text, ERRLIB_ErrorStack *stack);
STR2_Block *STR2_CopyBuffer(STR2_Block **block, const char *bytes, int32_t n,
                            ERRLIB_ErrorStack *stack);
STR2_Block *STR2_Append(STR2_Block **block, const char *text, ERRLIB_ErrorStack *stack);
STR2_Block *STR2_Prepend(STR2_Block **block, const char *text, ERRLIB_ErrorStack *stack);
char *STR2_Get(STR2_Block *block);
int32_t STR2_Length(const STR2_Block *block);

#ifdef __cplusplus
}
#endif

#endif
