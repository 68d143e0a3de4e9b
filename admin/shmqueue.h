/* The record format of the event queues and the ring in a shared-memory
 * segment (admin/ktevque.h describes both). Records are in native byte
 * order; the ring's primitives run under the ring's lock, which their
 * caller holds. */
#ifndef TARNW_ADMIN_SHMQUEUE_H
#define TARNW_ADMIN_SHMQUEUE_H

#include <stdint.h>

#include "runtime/errlib.h"
#include "wire/ktevent.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the ring segment's header before its data area. */
#define KTEV_RING_HEADER 24

/* The ring segment's header, followed by its data area. */
typedef struct KTEV_RingHeader {
  int32_t size;
  int32_t retries;
  int32_t delay;
  int32_t receiver;
  int32_t readOffset;
  int32_t writeOffset;
} KTEV_RingHeader;

/* Records. The length of an event's record, 0 when it would not fit an
 * int32. */
int32_t cpy_event_length(const KTEV_Event *event);
/* Writes the record into *buffer, growing it (flat memory manager) to the
 * record length when *capacity is smaller; 3 when memory is short. */
int32_t cpy_event2msg(const KTEV_Event *event, char **buffer, int32_t *capacity, int32_t *length,
                      ERRLIB_ErrorStack *stack);
/* Whether `length` received bytes hold a record whose text room and
 * attribute block lie inside them. */
int32_t cpy_msg_fits(const char *record, int32_t length);
/* Decodes a record that fits into an event: id, time, a new text, and the
 * attributes into an existing list (copied, or the list cleared). 3 when
 * memory is short. */
int32_t cpy_msg2event(const char *record, int32_t length, KTEV_Event *event,
                      ERRLIB_ErrorStack *stack);

/* Ring primitives; the caller holds the ring's lock. `mapped` is the data
 * bytes of the caller's attachment: a header whose size word differs from
 * it is damaged. Each header word is read once from the segment. */
void shmqueue_init(KTEV_RingHeader *ring);
/* 0 written, 42 no receiver, 43 full, 1 the header's size or offsets are
 * damaged (the ring is set to `mapped` bytes and emptied). */
int32_t shmqueue_put(KTEV_RingHeader *ring, int32_t mapped, const KTEV_Event *event);
/* 0 with the next record and its length, or a null record when the ring is
 * empty; 1 when the ring is damaged (it is emptied). The record lies in the
 * shared segment: copy it before checking and decoding it. */
int32_t shmqueue_get(KTEV_RingHeader *ring, int32_t mapped, const char **record, int32_t *length);

#ifdef __cplusplus
}
#endif

#endif
