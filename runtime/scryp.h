/* String scrambler: hides short strings (logon attribute values) from casual
 * reading on the wire. A keyless byte scrambler whose only strength is a
 * 256-byte table that both ends hold (32 rows of 8 bytes).
 *
 * The table: one default of our own, replaced when the environment variable
 * TARNW_SCRAMBLE_TABLE names a file of exactly 256 bytes. The variable is read
 * once per process (unset or empty means the default). A set variable whose
 * file cannot be read or is not 256 bytes makes every SCRYP_sCode_* call fail
 * with error 6; there is no silent fall-back.
 *
 * Errors: severity 50, module 15, the function's name in the from-function
 * field ("SCRYPT_sCode_Encrypt", ...). Table bytes, texts and scrambled bytes
 * never reach an error record. */
#ifndef TARNW_RUNTIME_SCRYP_H
#define TARNW_RUNTIME_SCRYP_H

#include <stdint.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/errlib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCRYP_TABLE_VARIABLE "TARNW_SCRAMBLE_TABLE"

enum {
  SCRYP_TABLE_SIZE = 256,
  SCRYP_MAX_TEXT = 255,       /* longest text a block can carry */
  SCRYP_CODER_MAX_TEXT = 127, /* longest text of the text-form coder */
  SCRYP_CODER_FORM_SIZE = 280 /* destination size that fits any text form */
};

/* The module's error ids, SCRYP_ERR_*, are named in messages/oxtwl20i/15-scryp.msg
 * (generated header messages/oxtwl20i_ids.h). */

/* Scrambles length bytes of text into exactly blockSize bytes at dest:
 * a plain random seed byte, then the length, the text and random filler, all
 * scrambled. 0, or 1 with an error pushed (errors 2, 4, 6). */
int32_t SCRYP_sCode_Encrypt(const unsigned char *text, int32_t length, unsigned char *dest,
                            int32_t blockSize, ERRLIB_ErrorStack *stack);

/* Descrambles a block; the text bytes (not terminated) go to dest and their
 * count to *length. 0, or 1 with an error pushed (errors 3, 5, 6); *length
 * holds the block's text length after error 3, else 0 on failure. */
int32_t SCRYP_sCode_Decrypt(const unsigned char *block, int32_t blockLength, unsigned char *dest,
                            int32_t capacity, int32_t *length, ERRLIB_ErrorStack *stack);

/* Older text form: "@01#$" and hexadecimal digits. dest needs
 * SCRYP_CODER_FORM_SIZE bytes. 0, or 1 with error 1 for texts of 128
 * characters or more. */
int32_t SCRYPT_coder(const char *text, char *dest, ERRLIB_ErrorStack *stack);
/* Plain text of a text form into dest (as large as the input), or a copy of
 * an input that is no text form. 0, or 1 with error 1 for a malformed form. */
int32_t SCRYPT_decoder(const char *text, char *dest, ERRLIB_ErrorStack *stack);

/* String hash; 0 for null or "". */
int32_t SHash(const char *text);

#ifdef __cplusplus
}
#endif

#endif
