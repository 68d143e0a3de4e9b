/* Payload encryption by a keyed byte substitution: every payload byte is
 * replaced by its image under a permutation of 0..255 derived from two key
 * bytes. The length never changes and the context holds no running state,
 * so one context serves both directions.
 *
 * The permutation: the identity table shuffled by Fisher-Yates, i from 255
 * down to 1 swapping entries i and j = next() mod (i + 1), where next() is
 * SplitMix64 started from the state key[0] * 256 + key[1]. A server must
 * build its tables the same way.
 *
 * Functions return 0, or 1 with records (module 83) on the error stack. */
#ifndef TARNW_CLIENT_BYTESWAP_H
#define TARNW_CLIENT_BYTESWAP_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bufmgr.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { BYTESWAP_TABLE_SIZE = 256 };

typedef struct ByteSwap_Context {
  uint8_t forward[BYTESWAP_TABLE_SIZE];
  uint8_t inverse[BYTESWAP_TABLE_SIZE];
} ByteSwap_Context;

/* Uses the first two bytes of key. */
int32_t ByteSwap_CreateContext(const uint8_t *key, ByteSwap_Context **context,
                               ERRLIB_ErrorStack *stack);
int32_t ByteSwap_DeleteContext(ByteSwap_Context *context, ERRLIB_ErrorStack *stack);
int32_t ByteSwap_CopyContext(ByteSwap_Context **copy, const ByteSwap_Context *source,
                             ERRLIB_ErrorStack *stack);
/* dest and source may be the same buffer. */
int32_t ByteSwap_EncryptData(const ByteSwap_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                             ERRLIB_ErrorStack *stack);
int32_t ByteSwap_DecryptData(const ByteSwap_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                             ERRLIB_ErrorStack *stack);

#ifdef __cplusplus
}
#endif

#endif
