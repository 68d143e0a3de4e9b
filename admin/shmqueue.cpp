#include "admin/shmqueue.h"

#include <string.h>

#include "messages/oxtwl20i_ids.h"
#include "runtime/mmflat.h"

#ifdef TARNW_TEST_HOOKS
#include "admin/shmqueue_test.h"
#endif

namespace {

// Record layout: four words, the text room, the list block or a zero word,
// one unused word.
const int32_t kWord = 4;
const int32_t kHead = 16;
const int32_t kOffRoom = 12;
const int32_t kAlign = 8;
const int32_t kTail = 4;
// The shortest record: head, empty room, zero list word, unused word.
const int32_t kMinRecord = kHead + kWord + kTail;

// Ring results of the put.
const int32_t kNoReceiver = 42;
const int32_t kFull = 43;
const int32_t kDamaged = 1;

int32_t readWord(const char *p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void writeWord(char *p, int32_t v) { memcpy(p, &v, sizeof v); }

char *dataOf(KTEV_RingHeader *ring) { return (char *)ring + KTEV_RING_HEADER; }

int64_t roomFor(const char *text) {
  int64_t n = text != nullptr ? (int64_t)strlen(text) : 0;
  return (n + 1 + kAlign - 1) / kAlign * kAlign;
}

// The record of an event, written at p; length and room computed before.
void writeRecord(char *p, const KTEV_Event *e, int32_t length, int32_t room) {
  writeWord(p, length);
  writeWord(p + 4, e->id);
  writeWord(p + 8, e->time);
  writeWord(p + kOffRoom, room);
  memset(p + kHead, 0, (size_t)room);
  if (e->source != nullptr) memcpy(p + kHead, e->source, strlen(e->source));
  char *q = p + kHead + room;
  if (e->attributes != nullptr) {
    memcpy(q, e->attributes, (size_t)e->attributes->used);
    q += e->attributes->used;
  } else {
    writeWord(q, 0);
    q += kWord;
  }
  writeWord(q, 0);
}

// Whether an attribute list's block of u bytes is whole: its entries lie
// inside it and end where it ends, texts are terminated, binary lengths fit.
bool blockWhole(const char *block, int32_t u) {
  if (u < KTRN_ATTRLIST_HEADER) return false;
  int32_t count = readWord(block + 8);
  if (count < 0) return false;
  int64_t off = KTRN_ATTRLIST_HEADER;
  for (int32_t i = 0; i < count; ++i) {
    if (off + KTRN_KEYVAL_HEADER > u) return false;
    int32_t size = readWord(block + off);
    int32_t type = readWord(block + off + 8);
    if (size < KTRN_KEYVAL_HEADER || size % kAlign != 0 || off + size > u) return false;
    const char *value = block + off + KTRN_KEYVAL_HEADER;
    int32_t room = size - KTRN_KEYVAL_HEADER;
    switch (type) {
      case KTRN_TYPE_STRING:
        if (memchr(value, 0, (size_t)room) == nullptr) return false;
        break;
      case KTRN_TYPE_BINARY: {
        if (room < kWord) return false;
        int32_t n = readWord(value);
        if (n < 0 || n > room - kWord) return false;
        break;
      }
      case KTRN_TYPE_DOUBLE:
        if (room < (int32_t)sizeof(double)) return false;
        break;
      default:
        if (room < kWord) return false;
        break;
    }
    off += size;
  }
  return off == u;
}

// The ring header's words, each read once from the shared segment; every
// check and every use goes to this copy, so that a process that writes the
// header without holding the lock cannot change a word between the two.
struct Offsets {
  int32_t size, receiver, r, w;
};

Offsets readOffsets(const KTEV_RingHeader *ring) {
  const volatile KTEV_RingHeader *v = ring;
  Offsets o;
  o.size = v->size;
  o.receiver = v->receiver;
  o.r = v->readOffset;
  o.w = v->writeOffset;
  return o;
}

// The offsets as the ring's rules allow them, in a ring of the size this
// attachment mapped.
bool offsetsSane(const Offsets &o, int32_t mapped) {
  int32_t size = o.size, r = o.r, w = o.w;
  if (size != mapped || size <= 0 || size % kAlign != 0) return false;
  if (w < 0 || w >= size || w % kAlign != 0) return false;
  if (r < 0 || r > size || r % kAlign != 0) return false;
  return r != size || w == 0;
}

// Empties a damaged ring, with the size this attachment mapped.
void resetRing(KTEV_RingHeader *ring, int32_t mapped) {
  ring->size = mapped;
  shmqueue_init(ring);
}

#ifdef TARNW_TEST_HOOKS
void (*gHeaderChecked)(KTEV_RingHeader *ring) = nullptr;
#endif

}  // namespace

#ifdef TARNW_TEST_HOOKS
extern "C" void SHMQUEUE_Test_SetHeaderChecked(void (*hook)(KTEV_RingHeader *ring)) {
  gHeaderChecked = hook;
}
#endif

extern "C" {

int32_t cpy_event_length(const KTEV_Event *event) {
  int64_t room = roomFor(event->source);
  int64_t list = event->attributes != nullptr ? event->attributes->used : kWord;
  int64_t length = kHead + room + list + kTail;
  if (list < kWord || length > INT32_MAX) return 0;
  return (int32_t)length;
}

int32_t cpy_event2msg(const KTEV_Event *event, char **buffer, int32_t *capacity, int32_t *length,
                      ERRLIB_ErrorStack *stack) {
  int32_t n = cpy_event_length(event);
  if (n == 0) {
    ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_MEMORY, "cpy_event2msg");
    return 3;
  }
  if (*buffer == nullptr || *capacity < n) {
    char *grown = (char *)MMFLAT_Resize(*buffer, n, MM_AT(stack));
    if (grown == nullptr) return 3;
    *buffer = grown;
    *capacity = n;
  }
  writeRecord(*buffer, event, n, (int32_t)roomFor(event->source));
  *length = n;
  return 0;
}

int32_t cpy_msg_fits(const char *record, int32_t length) {
  if (record == nullptr || length < kMinRecord) return 0;
  int32_t room = readWord(record + kOffRoom);
  if (room < 0 || room % kAlign != 0) return 0;
  int64_t at = (int64_t)kHead + room;
  if (at + kWord + kTail > length) return 0;
  int32_t used = readWord(record + at);
  if (used == 0) return 1;
  if (used < 0 || at + used + kTail > length) return 0;
  return blockWhole(record + at, used) ? 1 : 0;
}

int32_t cpy_msg2event(const char *record, int32_t length, KTEV_Event *event,
                      ERRLIB_ErrorStack *stack) {
  event->id = readWord(record + 4);
  event->time = readWord(record + 8);
  event->source = nullptr;
  int32_t room = 0;
  if (length > kOffRoom) room = readWord(record + kOffRoom);
  if (room > 0) {
    char *text = (char *)MMFLAT_New(room + 1, MM_AT(stack));
    if (text == nullptr) return 3;
    memcpy(text, record + kHead, (size_t)room);
    text[room] = '\0';
    event->source = text;
  }
  if (event->attributes == nullptr) return 0;
  int64_t at = (int64_t)kHead + room;
  int32_t used = at + kWord <= length ? readWord(record + at) : 0;
  if (used > 0 && at + used + kWord <= length) {
    if (KTRN_AttrList_Copy(&event->attributes, (const KTRN_AttrList *)(record + at)) != 0) {
      ERRLIB_PUSH(stack, MOD_COMMON, KTEV_ERR_MEMORY, "cpy_msg2event");
      return 3;
    }
  } else {
    KTRN_AttrList_Clear(event->attributes);
  }
  return 0;
}

void shmqueue_init(KTEV_RingHeader *ring) {
  ring->readOffset = ring->size;
  ring->writeOffset = 0;
}

int32_t shmqueue_put(KTEV_RingHeader *ring, int32_t mapped, const KTEV_Event *event) {
  Offsets o = readOffsets(ring);
  if (o.receiver == 0) return kNoReceiver;
  if (!offsetsSane(o, mapped)) {
    resetRing(ring, mapped);
    return kDamaged;
  }
  int32_t size = o.size, r = o.r, w = o.w;
  int32_t length = cpy_event_length(event);
  if (length == 0) return kFull;
  char *data = dataOf(ring);
  int32_t at;
  if (w > r) {
    if (length < size - w) {
      at = w;
    } else if (length <= r) {
      writeWord(data + w, 0);
      at = 0;
    } else {
      return kFull;
    }
  } else if (w == r) {
    return kFull;
  } else if (length <= r - w) {
    at = w;
  } else {
    return kFull;
  }
  writeRecord(data + at, event, length, (int32_t)roomFor(event->source));
  w = at + length;
  ring->writeOffset = w == size ? 0 : w;
  if (r == size) ring->readOffset = 0;
  return 0;
}

int32_t shmqueue_get(KTEV_RingHeader *ring, int32_t mapped, const char **record, int32_t *length) {
  *record = nullptr;
  *length = 0;
  Offsets o = readOffsets(ring);
  if (!offsetsSane(o, mapped)) {
    resetRing(ring, mapped);
    return kDamaged;
  }
#ifdef TARNW_TEST_HOOKS
  if (gHeaderChecked != nullptr) gHeaderChecked(ring);
#endif
  int32_t size = o.size, r = o.r, w = o.w;
  if (r >= size) return 0;
  char *data = dataOf(ring);
  int32_t n = readWord(data + r);
  if (n == 0) {
    // The wrap word: only where the records run on to the end of the area.
    if (r < w) {
      shmqueue_init(ring);
      return kDamaged;
    }
    r = 0;
    n = readWord(data);
  }
  int32_t limit = r < w ? w : size;
  if (n < kMinRecord || n % kAlign != 0 || (int64_t)r + n > limit) {
    shmqueue_init(ring);
    return kDamaged;
  }
  *record = data + r;
  *length = n;
  r += n;
  if (r >= size) r = 0;
  if (r == w) {
    shmqueue_init(ring);
  } else {
    ring->readOffset = r;
  }
  return 0;
}

}  // extern "C"
