/* Shared pieces of the session protocol stack: the front-of-buffer writes and
 * reads that the packet library, the SPDU library and the session share. */
#ifndef TARNW_SESSION_SESSTACK_H
#define TARNW_SESSION_SESSTACK_H

#include <stdint.h>

#include "runtime/bufmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A writer prepends: n bytes go at data + offset - n, offset falls by n and
 * length rises by n. A reader consumes: offset rises by n, length falls by n.
 * Both refuse (null, buffer unchanged) when the room in front, or the unread
 * bytes, are fewer than n. Sizes are compared in 64 bits. */
static inline int64_t SESBUF_Room(const BUFMGR_Buf *b) { return (int64_t)b->headerOffset; }
static inline int64_t SESBUF_Left(const BUFMGR_Buf *b) { return (int64_t)b->length; }
static inline uint8_t *SESBUF_Front(const BUFMGR_Buf *b) { return b->data + b->headerOffset; }

static inline uint8_t *SESBUF_Prepend(BUFMGR_Buf *b, int64_t n) {
  if (n < 0 || n > SESBUF_Room(b)) return 0;
  b->headerOffset -= (int32_t)n;
  b->length += (int32_t)n;
  return b->data + b->headerOffset;
}

static inline const uint8_t *SESBUF_Consume(BUFMGR_Buf *b, int64_t n) {
  if (n < 0 || n > SESBUF_Left(b)) return 0;
  const uint8_t *p = b->data + b->headerOffset;
  b->headerOffset += (int32_t)n;
  b->length -= (int32_t)n;
  return p;
}

/* A read cursor over a buffer's unread bytes: readers take fields from it
 * and consume what they took only once the whole part is read, so that a
 * failure leaves the buffer as it was. */
typedef struct SESBUF_Cursor {
  const uint8_t *p;
  int64_t left;
  int64_t used;
} SESBUF_Cursor;

static inline SESBUF_Cursor SESBUF_CursorOf(const BUFMGR_Buf *b) {
  SESBUF_Cursor c = {b->data + b->headerOffset, (int64_t)b->length, 0};
  return c;
}

/* The next n bytes, or null (cursor unchanged) when fewer are left. */
static inline const uint8_t *SESBUF_Take(SESBUF_Cursor *c, int64_t n) {
  if (n < 0 || n > c->left) return 0;
  const uint8_t *r = c->p + c->used;
  c->used += n;
  c->left -= n;
  return r;
}

/* Where a reader stands, to go back to when a later step fails. */
typedef struct SESBUF_Mark {
  int32_t offset;
  int32_t length;
} SESBUF_Mark;

static inline SESBUF_Mark SESBUF_Save(const BUFMGR_Buf *b) {
  SESBUF_Mark m = {b->headerOffset, b->length};
  return m;
}

static inline void SESBUF_Restore(BUFMGR_Buf *b, SESBUF_Mark m) {
  b->headerOffset = m.offset;
  b->length = m.length;
}

#ifdef __cplusplus
}
#endif

#endif
