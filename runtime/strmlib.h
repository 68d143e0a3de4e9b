/* Stream marshalling: the encoder and decoder of request and reply bodies
 * over a managed buffer. Big-endian numbers with compact forms, strings with a
 * compact length passing through a character translation, binary values,
 * typed values and scrambled strings.
 *
 * A stream never reports to an error stack: the first failure sets its sticky
 * error code (field `error`), and every later writer does nothing until a mode
 * is set or STRM_Rollback clears it. No reader reads past the received
 * payload. */
#ifndef TARNW_RUNTIME_STRMLIB_H
#define TARNW_RUNTIME_STRMLIB_H

#include <stdint.h>

#include "runtime/bigend.h"
#include "runtime/bufmgr.h"
#include "runtime/errlib.h"
#include "runtime/trhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes. */
enum { STRM_MODE_IDLE = 1, STRM_MODE_PUT = 2, STRM_MODE_GET = 3 };

/* Sticky error codes. */
enum {
  STRM_ERR_MEMORY = 1,
  STRM_ERR_OVERFLOW = 3,
  STRM_ERR_LENGTH = 5,
  STRM_ERR_VALUE = 6,
  STRM_ERR_ONETABLE = 7,
  STRM_ERR_UNDERFLOW = 13
};

/* String modes. */
enum { STRM_STRING_8BIT = 1, STRM_STRING_16BIT = 2 };

/* Directions passed to a translation callback. */
enum { STRM_DIR_TO_WIRE = 3, STRM_DIR_FROM_WIRE = 4 };

/* Translation callback: converts count source bytes into the destination;
 * *length is the capacity on entry and the bytes produced on return. */
typedef int32_t (*STRM_TranslitCallback)(int32_t direction, void *context, const char *source,
                                         int32_t count, char *destination, int32_t *length);

typedef struct STRM_Handle {
  int16_t mode;
  STRM_TranslitCallback callback;
  void *context;
  TransliterationHandle *translit;
  BUFMGR_Buf *buf; /* owned while set */
  char *scratch;
  int32_t scratchSize;
  int32_t dataLength;
  uint8_t *position;
  uint8_t *commit;
  int16_t error;
  int16_t stringMode;
  int32_t xlate;
  const uint8_t *putTable; /* local byte to wire byte; the caller's */
  const uint8_t *getTable; /* wire byte to local byte; the caller's */
  int32_t growSize;
} STRM_Handle;

/* Management. */
int32_t STRM_New(STRM_Handle **stream);
void STRM_Free(STRM_Handle *stream);
void STRM_SetPutMode(STRM_Handle *stream, BUFMGR_Buf *buf);
void STRM_SetGetMode(STRM_Handle *stream, BUFMGR_Buf *buf);
/* Hands the buffer back with its length set to the bytes written and gives
 * that count; the stream is left idle without a buffer. */
int32_t STRM_GetBuffer(STRM_Handle *stream, BUFMGR_Buf **buf);
void STRM_GetDirectAccess(STRM_Handle *stream, uint8_t **position);
/* 0 and the manager, or 2 and null when the stream holds no buffer. */
int32_t STRM_GetBufMgrRef(STRM_Handle *stream, BUFMGR_Handle **manager);
void STRM_Commit(STRM_Handle *stream);
void STRM_Rollback(STRM_Handle *stream);
void STRM_SetGrowSize(STRM_Handle *stream, int32_t bytes);
void STRM_SetTransliterator(STRM_Handle *stream, TransliterationHandle *handle);
void STRM_SetTranslit(STRM_Handle *stream, STRM_TranslitCallback callback, void *context);
void STRM_SetXlate(STRM_Handle *stream, const uint8_t *putTable, const uint8_t *getTable);
void STRM_CopyXlateSettings(STRM_Handle *destination, const STRM_Handle *source);
int32_t STRM_Copy(const STRM_Handle *source, STRM_Handle **copy);
int32_t STRM_GetMaxCharSize(STRM_Handle *stream);
int32_t STRM_GetStringLength(STRM_Handle *stream);
int32_t STRM_GetBinaryLength(STRM_Handle *stream);
void STRM_SkipBytes(STRM_Handle *stream, int32_t n);
void STRM_SkipString(STRM_Handle *stream);
/* Back-patches 4 bytes big-endian at payload start + offset. */
void STRM_PutAtInt32(STRM_Handle *stream, int32_t value, int32_t offset);

/* Numbers. */
void STRM_PutInt8(STRM_Handle *stream, int8_t value);
void STRM_GetInt8(STRM_Handle *stream, int8_t *value);
void STRM_PutInt16(STRM_Handle *stream, int16_t value);
void STRM_GetInt16(STRM_Handle *stream, int16_t *value);
void STRM_PutPaddedUInt16(STRM_Handle *stream, uint16_t value);
void STRM_GetPaddedUInt16(STRM_Handle *stream, uint16_t *value);
void STRM_PutPaddedInt16(STRM_Handle *stream, int16_t value);
void STRM_GetPaddedInt16(STRM_Handle *stream, int16_t *value);
void STRM_PutUInt32(STRM_Handle *stream, uint32_t value);
void STRM_GetUInt32(STRM_Handle *stream, uint32_t *value);
void STRM_PutInt32(STRM_Handle *stream, int32_t value);
void STRM_GetInt32(STRM_Handle *stream, int32_t *value);
void STRM_PutFullInt32(STRM_Handle *stream, int32_t value);
void STRM_GetFullInt32(STRM_Handle *stream, int32_t *value);
void STRM_GetFullInt32WithUFCheck(STRM_Handle *stream, int32_t *value);
void STRM_PutReal(STRM_Handle *stream, float value);
void STRM_GetReal(STRM_Handle *stream, float *value);
void STRM_PutDouble(STRM_Handle *stream, double value);
void STRM_GetDouble(STRM_Handle *stream, double *value);

/* Strings. Capacities count bytes; -1 means unlimited. */
void STRM_PutPString(STRM_Handle *stream, const char *text, int32_t n);
/* No terminator; *capacity receives the bytes delivered. */
void STRM_GetPString(STRM_Handle *stream, char *destination, int32_t *capacity);
void STRM_PutString(STRM_Handle *stream, const char *text);
/* Adds as many zero bytes as the largest local character: the destination
 * holds capacity + STRM_GetMaxCharSize bytes. Gives the bytes delivered. */
int32_t STRM_GetString(STRM_Handle *stream, char *destination, int32_t capacity);
void STRM_PutU2String(STRM_Handle *stream, const uint16_t *text, int32_t byteLength);
/* A two-byte terminator after an even count (the destination holds capacity
 * + 2 bytes); gives the 16-bit units delivered. */
int32_t STRM_GetU2String(STRM_Handle *stream, uint16_t *destination, int32_t capacity);
void STRM_PutTString(STRM_Handle *stream, const void *text, int32_t length);
/* Bytes (string mode 1) or 16-bit units (string mode 2) delivered. */
int32_t STRM_GetTString(STRM_Handle *stream, void *destination, int32_t capacity);
void STRM_PutEmptyString(STRM_Handle *stream);

/* Byte blocks: 4-byte length and the bytes, never translated. */
void STRM_PutBinary(STRM_Handle *stream, const void *bytes, int32_t n);
void STRM_GetBinary(STRM_Handle *stream, void *destination, int32_t *capacity);
void STRM_GetBinaryWithUFCheck(STRM_Handle *stream, void *destination, int32_t *capacity);
void STRM_PutASCIIString(STRM_Handle *stream, const char *text);
/* Delivers min(n, capacity) bytes and a NUL (capacity + 1 bytes) and
 * advances over the whole value. */
void STRM_GetASCIIStringWithUFCheck(STRM_Handle *stream, char *destination, int32_t capacity);

/* Typed values. */
typedef struct STRM_Time {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
} STRM_Time;

typedef struct STRM_Date {
  int16_t year;
  uint16_t month;
  uint16_t day;
} STRM_Date;

typedef struct STRM_Timestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
} STRM_Timestamp;

/* XA transaction id: gtrid then bqual in data. */
typedef struct STRM_XID {
  int32_t formatID;
  int32_t gtridLength;
  int32_t bqualLength;
  char data[128];
} STRM_XID;

void STRM_PutTime(STRM_Handle *stream, const STRM_Time *value);
void STRM_GetTime(STRM_Handle *stream, STRM_Time *value);
void STRM_PutDate(STRM_Handle *stream, const STRM_Date *value);
void STRM_GetDate(STRM_Handle *stream, STRM_Date *value);
void STRM_PutTimestamp(STRM_Handle *stream, const STRM_Timestamp *value);
void STRM_GetTimestamp(STRM_Handle *stream, STRM_Timestamp *value);
/* Packed decimal: byte 0 the precision p; p / 2 + 3 bytes in all. */
void STRM_PutBCD(STRM_Handle *stream, const uint8_t *value);
void STRM_GetBCD(STRM_Handle *stream, uint8_t *destination, int32_t *room);
void STRM_PutXID(STRM_Handle *stream, const STRM_XID *value);
void STRM_GetXID(STRM_Handle *stream, STRM_XID *value);
void STRM_PutASCIITarnfield(STRM_Handle *stream);
void STRM_GetASCIITarnfield(STRM_Handle *stream);

/* Reading in place. A reader of many values in one pass (the records of
 * a reply) takes the unread bytes once and decodes them with the
 * STRM_Decode* functions: each checks the bytes it needs against the end
 * and gives the bytes it took, or 0 when they are not all there, reading
 * nothing and recording no error (the checked readers above, called from
 * the same place, then record the failure as they always do). The wire
 * layouts are those of the checked readers. */
void STRM_GetReadSpan(const STRM_Handle *stream, const uint8_t **at, const uint8_t **end);
/* Moves the position to `at`, a place within the span. */
void STRM_SetReadPosition(STRM_Handle *stream, const uint8_t *at);

/* Markers of the compact forms and the sizes of the fixed ones. */
enum {
  STRM_COMPACT_SIGNED_MARKER = 0x80,
  STRM_COMPACT_UNSIGNED_MARKER = 0xFF,
  STRM_COMPACT_LONG_BYTES = 5,
  STRM_TIME_BYTES = 3,
  STRM_DATE_BYTES = 4,
  STRM_TIMESTAMP_BYTES = 11
};

/* A compact signed number (STRM_GetInt32). */
static inline int32_t STRM_DecodeInt32(const uint8_t *at, const uint8_t *end, int32_t *value) {
  if (at >= end) return 0;
  if (at[0] != STRM_COMPACT_SIGNED_MARKER) {
    *value = (int8_t)at[0];
    return 1;
  }
  if (end - at < STRM_COMPACT_LONG_BYTES) return 0;
  *value = (int32_t)BIGEND_Get32(at + 1);
  return STRM_COMPACT_LONG_BYTES;
}

/* Fixed-size values whose bytes the caller found there. */
static inline void STRM_DecodeTime(const uint8_t *at, STRM_Time *value) {
  value->hour = at[0];
  value->minute = at[1];
  value->second = at[2];
}

static inline void STRM_DecodeDate(const uint8_t *at, STRM_Date *value) {
  value->year = (int16_t)BIGEND_Get16(at);
  value->month = at[2];
  value->day = at[3];
}

static inline void STRM_DecodeTimestamp(const uint8_t *at, STRM_Timestamp *value) {
  value->year = (int16_t)BIGEND_Get16(at);
  value->month = at[2];
  value->day = at[3];
  value->hour = at[4];
  value->minute = at[5];
  value->second = at[6];
  value->fraction = BIGEND_Get32(at + 7);
}

/* A string as STRM_GetPString reads it, through the transliterator when one
 * is given (as a swap of the stream's for the value would), else through
 * the stream's translation; *delivered receives the bytes delivered. Takes
 * nothing (0) where such a swap would also clear the stream's callback or
 * table translation. */
int32_t STRM_DecodePString(STRM_Handle *stream, TransliterationHandle *translit, const uint8_t *at,
                           const uint8_t *end, char *destination, int32_t capacity,
                           int32_t *delivered);

/* Scrambled strings. The scrambler fills exactly blockSize bytes; the
 * descrambler writes the plain bytes and their count; both give 0 on success
 * and are passed a null error stack (SCRYP_sCode_Encrypt and
 * SCRYP_sCode_Decrypt fit). */
typedef int32_t (*STRM_Scrambler)(const unsigned char *source, int32_t length,
                                  unsigned char *destination, int32_t blockSize,
                                  ERRLIB_ErrorStack *stack);
typedef int32_t (*STRM_Descrambler)(const unsigned char *block, int32_t length,
                                    unsigned char *destination, int32_t capacity,
                                    int32_t *plainLength, ERRLIB_ErrorStack *stack);
void STRM_PutCipherString(STRM_Handle *stream, const char *text, STRM_Scrambler scrambler,
                          int32_t blockSize);
/* Reads a scrambled string, or an ordinary one, terminated as by
 * STRM_GetString; blockSize -1 accepts any block size. */
void STRM_GetCipherString(STRM_Handle *stream, char *destination, int32_t capacity,
                          STRM_Descrambler descrambler, int32_t blockSize);

#ifdef __cplusplus
}
#endif

#endif
