/* Payload encryption with DES: single DES or triple DES (EDE) in CBC mode
 * with block padding, over the payload of a buffer (data + header offset,
 * length bytes). The room in front of the payload is never touched. Every
 * call carries the context's chaining vector on, so one context serves one
 * direction of one connection, messages in the order they travel.
 * Functions return 0, or 1 with records (module 71) on the error stack. */
#ifndef TARNW_CLIENT_DESCRYPT_H
#define TARNW_CLIENT_DESCRYPT_H

#include <openssl/des.h>
#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/bufmgr.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes, chaining and padding kinds. */
enum {
  DESC_MODE_SINGLE = 1,      /* one 8-byte key */
  DESC_MODE_TRIPLE = 2,      /* three keys, 24 bytes */
  DESC_MODE_TRIPLE_2KEY = 3, /* two keys, 16 bytes; the first serves again as the third */
  DESC_CHAINING_CBC = 1,
  DESC_PADDING_BLOCK = 1,
  DESC_BLOCK_SIZE = 8
};

typedef struct DES_Context {
  int32_t mode;
  int32_t chaining;
  int32_t padding;
  DES_cblock chainingVector;
  DES_key_schedule schedule1;
  DES_key_schedule schedule2;
  DES_key_schedule schedule3;
} DES_Context;

/* key holds 8, 24 or 16 bytes by mode; iv 8 bytes. Any key bytes are
 * accepted (no parity or weak-key test). */
int32_t DES_CreateContext(int32_t mode, int32_t chaining, int32_t padding, const uint8_t *key,
                          const uint8_t *iv, DES_Context **context, ERRLIB_ErrorStack *stack);
int32_t DES_DeleteContext(DES_Context *context, ERRLIB_ErrorStack *stack);
int32_t DES_CopyContext(DES_Context **copy, const DES_Context *source, ERRLIB_ErrorStack *stack);
int32_t DES_SetInitVector(DES_Context *context, const uint8_t *iv);
/* Pads the source payload with 1 to 8 bytes of the pad's value and encrypts
 * it into the destination payload; dest and source may be the same buffer. */
int32_t DES_EncryptData(DES_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                        ERRLIB_ErrorStack *stack);
/* Decrypts the source payload into the destination payload and removes the
 * padding. A payload that is not a positive multiple of 8 bytes or whose
 * padding is not 1 to 8 bytes fails (id 5) and changes nothing. */
int32_t DES_DecryptData(DES_Context *context, BUFMGR_Buf *dest, BUFMGR_Buf *source,
                        ERRLIB_ErrorStack *stack);
/* The payload length after encryption (encrypt non-zero) or decryption;
 * never below 0. Changes nothing. */
int32_t DES_QuerySize(const DES_Context *context, int32_t encrypt, const BUFMGR_Buf *buffer,
                      int32_t *size);

#ifdef __cplusplus
}
#endif

#endif
