/*
 * Carries events from senders to a receiver over a ring in shared memory, a System V message queue
 * or a Unix datagram socket, all behind one handle. Attaching sets up the transport and stores its
 * detach, send and get functions in the handle, and the generic operations check their arguments
 * and call through these. The receiving side creates the shared objects, so a sender's attach
 * fails until a receiver has attached. An optional process-wide cache hands the same handle to
 * repeated attaches and counts them, so each attach needs its own detach. The shared monitor at
 * the end is a separate segment with its own attach and detach.
 */
#include "admin/ktevque.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "admin/ktevipc.h"
#include "messages/oxtwl20i_ids.h"
#include "runtime/collib.h"
#include "runtime/cslib.h"
#include "runtime/mmflat.h"
#include "runtime/tmlib.h"
#include "session/gnsktlib.h"

#ifdef TARNW_TEST_HOOKS
#include "admin/ktevque_test.h"
#endif

namespace {

const KTEV_QueueSettings kRingDefaults = {65536, 5, 50};
const KTEV_QueueSettings kOtherDefaults = {512, 5, 50};

// The ring's semaphore members, and the message queue's one.
enum { kRingLock = 0, kRingUnread = 1, kRingAck = 2, kRingMembers = 3 };
enum { kMsgAck = 0, kMsgMembers = 1 };

// A kind the cache tells apart for receivers, beside the socket.
const int32_t kKindReserved = 4;
// The probe of a ring segment: its first three words.
const int32_t kRingProbe = 12;
// Records are multiples of this.
const int32_t kAlign = 8;
// The shortest record (see shmqueue.cpp).
const int32_t kMinRecord = 24;
// A message's type; its buffer holds the type as a long, the record from its
// second word on.
const long kMsgType = 1;
// The shift is 4 where a long has 8 bytes and 0 where it has 4, so the record's second word starts
// right behind the type. With 8 bytes, a 24-byte record takes bytes 4 to 27 of the buffer, and the
// message text is the 20 bytes from offset 8 on.
const int32_t kMsgShift = (int32_t)sizeof(long) - 4;

// Shared monitor segment.
const int32_t kMonitorProbe = 128;
const int32_t kMonitorDefault = 4096;
const int32_t kMonitorMarker = 60;
const int32_t kMonitorSlot = 116;

// Results beside 0 and 1.
const int32_t kShort = 3;

#ifdef TARNW_TEST_HOOKS
// Called with the ring lock held, after the copy of a record has passed its check and before it is
// decoded, so a test can change the shared ring at exactly that point.
void (*gRecordChecked)(KTEV_RingHeader *ring) = nullptr;
#endif

/* ----- the attach cache ----- */

struct CacheEntry {
  // The entry owns this copy. It cannot borrow the caller's text, because
  // EventQueue_AttachFromEntity releases its path as soon as the attach returns.
  char *path;
  uint8_t discriminator;
  // One for each attach that was given this handle, the first included; the transport is detached
  // when it drops to 0.
  int32_t useCount;
  EventQueue *queue;
  // What the first attach reported in *receiver. Later attaches get this stored value and not a
  // fresh look at the ring's header.
  int32_t receiver;
};

struct Cache {
  CS_CriticalSection lock;
  COLL_Handle *entries;
};

// Null until EventQueue_Cache_Init. While it is null, every attach makes a handle of its own and
// every detach goes straight to the transport. The pointer itself is read without a lock, so the
// cache must not be set up or torn down while other threads attach or detach.
Cache *gCache = nullptr;

const COLL_Param kCacheParam = {5, 5};

// The entry of a path and discriminator, or of a handle; its slot in *slot.
CacheEntry *findEntry(const char *path, uint8_t discriminator, const EventQueue *queue,
                      int32_t *slot) {
  // A linear walk. A non-null queue is compared alone, which lets the detach path pass a null path
  // and discriminator 0. The caller must hold the cache's lock, otherwise an entry could be freed
  // during the walk.
  int32_t found = 0, position = 0;
  void *value = nullptr;
  COLL_GetFirst(gCache->entries, &found, &position, &value, nullptr);
  while (found) {
    CacheEntry *e = (CacheEntry *)value;
    bool match = queue != nullptr ? e->queue == queue
                                  : e->discriminator == discriminator && path != nullptr &&
                                        strcmp(e->path, path) == 0;
    if (match) {
      *slot = position;
      return e;
    }
    COLL_GetNext(gCache->entries, &found, &position, &value, nullptr);
  }
  return nullptr;
}

void addEntry(const char *path, uint8_t discriminator, EventQueue *queue, int32_t receiver) {
  CacheEntry *e = (CacheEntry *)MMFLAT_NewClear((int32_t)sizeof(CacheEntry), MM_AT(nullptr));
  // Failing to record a handle is not reported, because the attach has already succeeded. The
  // handle works without an entry: it is not shared, and its detach finds nothing in the cache and
  // goes straight to the transport.
  if (e == nullptr) return;
  e->path = MMFLAT_StrDup(path, MM_AT(nullptr));
  int32_t slot = 0;
  if (e->path == nullptr || COLL_AddEntry(gCache->entries, &slot, e, nullptr) != 0) {
    if (e->path != nullptr) MMFLAT_Free(e->path, MM_AT(nullptr));
    MMFLAT_Free(e, MM_AT(nullptr));
    return;
  }
  e->discriminator = discriminator;
  e->useCount = 1;
  e->queue = queue;
  e->receiver = receiver;
}

/* ----- helpers ----- */

int32_t push(ERRLIB_ErrorStack *stack, int32_t id, const char *in) {
  return ERRLIB_PUSH(stack, MOD_COMMON, id, in);
}

EventQueue *newQueue(int32_t kind, const KTEV_QueueSettings *settings,
                     const KTEV_QueueSettings &defaults, ERRLIB_ErrorStack *stack) {
  // The cleared memory is relied on: null ring, buffer and function pointers show the failure
  // paths and EventQueue_Detach what has been set up. The ids start at -1 because 0 is a valid
  // System V id and a valid descriptor. The settings are copied, so the caller's structure need
  // not outlive the call.
  EventQueue *q = (EventQueue *)MMFLAT_NewClear((int32_t)sizeof(EventQueue), MM_AT(stack));
  if (q == nullptr) return nullptr;
  q->kind = kind;
  q->ipcId = -1;
  q->semId = -1;
  q->settings = settings != nullptr ? *settings : defaults;
  return q;
}

void freeQueue(EventQueue *q) {
  if (q->buffer != nullptr) MMFLAT_Free(q->buffer, MM_AT(nullptr));
  MMFLAT_Free(q, MM_AT(nullptr));
}

bool settingsValid(const KTEV_QueueSettings &s) {
  // Zero retries means a single attempt and a zero delay means no pause between attempts, so both
  // are allowed; a size of 0 is not.
  return s.size > 0 && s.retries >= 0 && s.delay >= 0;
}

KTEV_RingHeader *ringOf(EventQueue *q) { return (KTEV_RingHeader *)q->ring; }

void msgDrain(int32_t id) {
  struct {
    long type;
    char text[1];
  } one;
  // MSG_NOERROR lets the one-byte buffer take a message of any length by cutting it, and
  // IPC_NOWAIT makes msgrcv return -1, which ends the loop, once no message is left.
  while (msgrcv(id, &one, sizeof one.text, kMsgType, IPC_NOWAIT | MSG_NOERROR) >= 0) {
  }
}

// An interrupted call is treated like a socket that is full or empty: nothing was transferred, so
// the caller may simply try again.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int32_t pushOs(ERRLIB_ErrorStack *stack, int err, const char *call, const char *in) {
  return ERRLIB_PUSH_OS(stack, MOD_OS, err, call, in);
}

// Decodes one received record into an event, with the record's own length.
int32_t decode(const char *record, int32_t length, KTEV_Event *event, ERRLIB_ErrorStack *stack) {
  // The result 3 lets a caller tell a record that arrived but could not be turned into an event
  // from the plain failure 1.
  return cpy_msg2event(record, length, event, stack) == 0 ? 0 : kShort;
}

// Attributes of a service entity that name its queue.
enum {
  kAttrServiceName = 20,
  kAttrAgentLink = 22,
  kAttrQueueDir = 41,
  kAttrQueueSize = 44,
  kAttrQueueRetries = 45,
  kAttrQueueDelay = 46,
  kAttrQueueKind = 49
};
// The agent link of the agent itself.
const int32_t kAgentLinkOfAgent = 0;

// Attaches the queue of the one service entity with this key value.
int32_t attachUnique(EventQueue **q, KTRNDM *model, KTRN_KeyVal *key, int32_t *receiver,
                     ERRLIB_ErrorStack *stack, const char *in) {
  if (q != nullptr) *q = nullptr;
  // This function takes over the key and destroys it on the way out, so callers can create it
  // inside the call and need not free it. A null key means that creating it failed, which is
  // reported here on their behalf.
  if (key == nullptr) {
    push(stack, KTEV_ERR_MEMORY, in);
    return 1;
  }
  KTRN_AttrList *keys = nullptr;
  KTRNDM_Entity *service = nullptr;
  int32_t rc = 1;
  if (KTRN_AttrList_Create(&keys) != 0 || KTRN_AttrList_AddKeyVal(&keys, key) == nullptr) {
    push(stack, KTEV_ERR_MEMORY, in);
  } else if (KTRNDM_FindUniqueEntity(model, KTRNDM_TYPE_SERVICE, keys, &service, stack) != 0 ||
             service == nullptr) {
    push(stack, KTEV_ERR_NO_SERVICE, in);
  } else {
    rc = EventQueue_AttachFromEntity(q, model, service, receiver, stack);
  }
  KTRN_AttrList_Destroy(keys);
  KTRN_KeyVal_Destroy(key);
  return rc;
}

}  // namespace

#ifdef TARNW_TEST_HOOKS
extern "C" void KTEVQUE_Test_SetRecordChecked(void (*hook)(KTEV_RingHeader *ring)) {
  gRecordChecked = hook;
}
#endif

extern "C" {

/* ----- generic operations ----- */

int32_t EventQueue_Attach(EventQueue **q, int32_t kind, const char *path, uint8_t discriminator,
                          int32_t *receiver, const KTEV_QueueSettings *settings,
                          ERRLIB_ErrorStack *stack) {
  if (q == nullptr || path == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_Attach");
  *q = nullptr;
  uint8_t disc = discriminator;
  // The two ends of a socket need separate handles, one bound and one connected, so the receiver
  // is filed under the next discriminator: for discriminator 0, senders are found under 0 and the
  // receiver under 1. One ring or message queue handle can both send and get, so there the two
  // ends share an entry.
  if (*receiver == 1 && (kind == KTEV_QUEUE_SOCKET || kind == kKindReserved)) ++disc;
  // The cache's lock is held across the attach, so that two threads of the
  // process attaching the same queue share one handle.
  CS_Guard guard(gCache != nullptr ? &gCache->lock : nullptr);
  if (gCache != nullptr) {
    int32_t slot = 0;
    CacheEntry *e = findEntry(path, disc, nullptr, &slot);
    if (e != nullptr) {
      *q = e->queue;
      *receiver = e->receiver;
      // A hit touches no kernel object and ignores the settings passed in, but the caller still
      // owes a matching EventQueue_Detach.
      ++e->useCount;
      return 0;
    }
  }
  int32_t rc;
  switch (kind) {
    case KTEV_QUEUE_RING: rc = EventQueue_Attach_Shm(q, path, receiver, settings, stack); break;
    case KTEV_QUEUE_MSG: rc = EventQueue_Attach_Msg(q, path, receiver, settings, stack); break;
    case KTEV_QUEUE_SOCKET: rc = EventQueue_Attach_UxSkt(q, path, receiver, settings, stack); break;
    default: return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_Attach");
  }
  if (rc == 0 && gCache != nullptr) addEntry(path, disc, *q, *receiver);
  return rc;
}

int32_t EventQueue_Detach(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack) {
  if (q == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_Detach");
  if (gCache != nullptr) {
    CS_Guard guard(&gCache->lock);
    int32_t slot = 0;
    CacheEntry *e = findEntry(nullptr, 0, q, &slot);
    if (e != nullptr) {
      // After two attaches, the first detach takes the count from 2 to 1 and returns, and its
      // receiver argument has no effect; only the last one reaches the transport. The entry is
      // removed before the queue is released, so that a later attach is not given a handle that is
      // about to be freed.
      if (--e->useCount > 0) return 0;
      void *value = nullptr;
      COLL_DeleteEntry(gCache->entries, slot, &value, nullptr);
      MMFLAT_Free(e->path, MM_AT(nullptr));
      MMFLAT_Free(e, MM_AT(nullptr));
    }
  }
  if (q->detach == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_Detach");
  return q->detach(q, receiver, stack);
}

int32_t EventQueue_SendEvents(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                              int32_t timeout, ERRLIB_ErrorStack *stack) {
  if (sent != nullptr) *sent = 0;
  if (q == nullptr || q->send == nullptr || (events == nullptr && count > 0))
    return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_SendEvents");
  // The transports can return before they set the count, for instance when the ring lock or a
  // buffer cannot be had, so it has to start at 0. The local variable also lets callers pass a
  // null sent.
  int32_t n = 0;
  int32_t rc = q->send(q, events, count, &n, timeout, stack);
  if (sent != nullptr) *sent = n;
  return rc;
}

int32_t EventQueue_GetEvents(EventQueue *q, KTEV_Event *events, int32_t capacity, int32_t *read,
                             int32_t timeout, ERRLIB_ErrorStack *stack) {
  // Set in advance because the get functions leave *read alone when they return early, such as on
  // a timeout with nothing to read.
  if (read != nullptr) *read = 0;
  if (q == nullptr || q->get == nullptr || events == nullptr || read == nullptr || capacity <= 0)
    return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_GetEvents");
  return q->get(q, events, capacity, read, timeout, stack);
}

int32_t EventQueue_Ping(EventQueue *q, const char *text, int32_t timeout, int32_t *answered,
                        ERRLIB_ErrorStack *stack) {
  if (answered == nullptr || q == nullptr) return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_Ping");
  *answered = 0;
  // The ping travels as an ordinary event. The receiver's get function raises the acknowledgement
  // semaphore when it decodes this id, so an answer shows that the receiver is reading its queue
  // and not merely that the queue exists.
  KTEV_Event ping;
  ping.id = KTEV_EVENT_PING;
  ping.source = (char *)text;
  ping.time = (int32_t)time(nullptr);
  ping.attributes = nullptr;
  int32_t ack;
  if (q->kind == KTEV_QUEUE_RING) {
    ack = kRingAck;
  } else if (q->kind == KTEV_QUEUE_MSG) {
    ack = kMsgAck;
  } else {
    return push(stack, KTEV_ERR_INTERNAL, "EventQueue_Ping");
  }
  // Takes away acknowledgements left by earlier pings whose wait had already timed out. Otherwise
  // the wait below could succeed at once on an old answer.
  while (SEM_LOCK_NOWAIT_UX(q->semId, ack, nullptr) == 0) {
  }
  int32_t sent = 0;
  // A ping that cannot be sent counts as unanswered and not as an error: the call returns 0 with
  // *answered still 0.
  if (EventQueue_SendEvents(q, &ping, 1, &sent, timeout, stack) != 0) {
    ERRLIB_ErrorStack_RemoveLastError(stack, KTEV_ERR_NO_RECEIVER, MOD_COMMON);
    return 0;
  }
  if (SEM_LOCK_T_UX(q->semId, ack, timeout, nullptr) == 0) *answered = 1;
  return 0;
}

/* ----- attaching from the data model ----- */

int32_t EventQueue_AttachFromEntity(EventQueue **q, KTRNDM *model, KTRNDM_Entity *service,
                                    int32_t *receiver, ERRLIB_ErrorStack *stack) {
  const char *in = "EventQueue_AttachFromEntity";
  if (q != nullptr) *q = nullptr;
  if (q == nullptr || model == nullptr || service == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  KTRN_KeyVal *entry = nullptr;
  int32_t before = stack != nullptr ? stack->count : 0;
  if (KTRNDM_Entity_FindFirstKeyValue(service, kAttrServiceName, &entry, stack) != 0 ||
      entry == nullptr) {
    // The model's own reason, or ours when it gave none.
    if (stack == nullptr || stack->count == before) push(stack, KTEV_ERR_NO_SERVICE, in);
    return 1;
  }
  const char *name = KTRN_KeyVal_GetString(entry);
  int32_t kind = KTEV_QUEUE_RING;
  KTEV_QueueSettings settings = kRingDefaults;
  // Each element ties an attribute to the variable it overrides. An attribute the entity lacks
  // leaves the default in place, and no stack is passed because its absence is no error. An entity
  // that gives only a size of 8192 gets a ring of that size with the default retries and delay.
  // The kind is read in the same loop, so the test on it has to come afterwards.
  struct Optional {
    int32_t id;
    int32_t *value;
  } optional[] = {{kAttrQueueSize, &settings.size},
                  {kAttrQueueRetries, &settings.retries},
                  {kAttrQueueDelay, &settings.delay},
                  {kAttrQueueKind, &kind}};
  for (const Optional &o : optional) {
    KTRN_KeyVal *v = nullptr;
    if (KTRNDM_Entity_FindFirstKeyValue(service, o.id, &v, nullptr) == 0 && v != nullptr)
      *o.value = KTRN_KeyVal_GetInteger(v);
  }
  // The queue's own settings count for the ring only.
  if (kind != KTEV_QUEUE_RING) settings = kOtherDefaults;
  KTRN_KeyVal *dir = nullptr;
  if (KTRNDM_Entity_FindFirstKeyValue(service, kAttrQueueDir, &dir, stack) != 0 || dir == nullptr)
    return push(stack, KTEV_ERR_NO_SERVICE, in);
  char *path = nullptr;
  // The path is made from the service's name and directory, so sender and receiver arrive at the
  // same queue when they read the same entity.
  if (KTEV_CreateQueueId(name, KTRN_KeyVal_GetString(dir), &path, stack) != 0) return 1;
  int32_t rc = EventQueue_Attach(q, kind, path, 0, receiver, &settings, stack);
  KTEV_DestroyQueueId(path, stack);
  return rc;
}

int32_t EventQueue_AttachService(EventQueue **q, const char *name, KTRNDM *model, int32_t *receiver,
                                 ERRLIB_ErrorStack *stack) {
  const char *in = "EventQueue_AttachService";
  if (q != nullptr) *q = nullptr;
  if (q == nullptr || name == nullptr || model == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  return attachUnique(q, model, KTRN_KeyVal_CreateString(kAttrServiceName, name), receiver, stack,
                      in);
}

int32_t EventQueue_AttachAgent(EventQueue **q, KTRNDM *model, int32_t *receiver,
                               ERRLIB_ErrorStack *stack) {
  const char *in = "EventQueue_AttachAgent";
  if (q != nullptr) *q = nullptr;
  if (q == nullptr || model == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  return attachUnique(q, model, KTRN_KeyVal_CreateInteger(kAttrAgentLink, kAgentLinkOfAgent),
                      receiver, stack, in);
}

/* ----- the cache ----- */

int32_t EventQueue_Cache_Init(ERRLIB_ErrorStack *stack) {
  if (gCache != nullptr) return 0;
  Cache *c = (Cache *)MMFLAT_NewClear((int32_t)sizeof(Cache), MM_AT(stack));
  if (c == nullptr) return 1;
  if (CS_Init(&c->lock, stack) != 0) {
    MMFLAT_Free(c, MM_AT(nullptr));
    return 1;
  }
  if (COLL_Alloc(&c->entries, COLL_KIND_SLOT, kCacheParam, stack) != 0) {
    CS_Delete(&c->lock, nullptr);
    MMFLAT_Free(c, MM_AT(nullptr));
    return 1;
  }
  // Set last, so a failure above leaves the pointer null and attaching goes on without a cache.
  gCache = c;
  return 0;
}

int32_t EventQueue_Cache_Exit(ERRLIB_ErrorStack *stack) {
  if (gCache == nullptr) return 0;
  int32_t count = 0;
  COLL_Size(gCache->entries, &count, nullptr);
  // Each entry stands for a handle still in use. The cache is left intact, so the call can be
  // repeated once those queues are detached.
  if (count > 0) return push(stack, KTEV_ERR_CACHE_BUSY, "EventQueue_Cache_Exit");
  COLL_Free(gCache->entries, nullptr);
  CS_Delete(&gCache->lock, nullptr);
  MMFLAT_Free(gCache, MM_AT(nullptr));
  gCache = nullptr;
  return 0;
}

/* ----- ring ----- */

int32_t EventQueue_Attach_Shm(EventQueue **out, const char *path, int32_t *receiver,
                              const KTEV_QueueSettings *settings, ERRLIB_ErrorStack *stack) {
  const char *in = "EventQueue_Attach_Shm";
  if (out == nullptr || path == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  *out = nullptr;
  bool isReceiver = *receiver == 1;
  // The id file is the receiver's: its owner is the user the queue's
  // objects must belong to. A sender finds it or finds no receiver.
  if (isReceiver && IPCID_CREATE(path, stack) != 0) return 1;
  EventQueue *q = newQueue(KTEV_QUEUE_RING, settings, kRingDefaults, stack);
  if (q == nullptr) return 1;
  bool created = false;
  int32_t segment = -1;
  // Left open by the format: sizes are kept to whole records.
  q->settings.size -= q->settings.size % kAlign;

  auto fail = [&](int32_t id) {
    if (id != 0) push(stack, id, in);
    if (q->ring != nullptr) SHM_DETACH(q->ring, nullptr);
    freeQueue(q);
    return 1;
  };

  // The first open asks only for the probe's 12 bytes, because the real size is known only from
  // the segment's header. Its failure is not recorded, since for a receiver it just means that the
  // ring has still to be created.
  if (SHM_OPEN(&segment, path, KTEV_PROJ_RING, kRingProbe, nullptr) == 0) {
    // The segment's own settings hold; a sender trusts them only when they
    // describe a segment that is there.
    void *probe = nullptr;
    if (KTEV_SHM_ATTACH(segment, kRingProbe, &probe, stack) != 0) return fail(KTEV_ERR_CREATE);
    const KTEV_RingHeader *h = (const KTEV_RingHeader *)probe;
    q->settings.size = h->size;
    q->settings.retries = h->retries;
    q->settings.delay = h->delay;
    SHM_DETACH(probe, nullptr);
    // These words come from memory other processes can write. A size that is not a multiple of 8,
    // or that would overflow once the header is added, is refused before anything is attached with
    // it.
    if (!settingsValid(q->settings) || q->settings.size % kAlign != 0 ||
        q->settings.size > INT32_MAX - KTEV_RING_HEADER)
      return fail(KTEV_ERR_CREATE);
    if (SHM_OPEN(&segment, path, KTEV_PROJ_RING, q->settings.size + KTEV_RING_HEADER, stack) != 0)
      return fail(KTEV_ERR_CREATE);
  } else if (!isReceiver) {
    return fail(KTEV_ERR_NO_RECEIVER);
  } else {
    // The size has been rounded down to a multiple of 8 by now: 1003 becomes 1000, while anything
    // from 1 to 7 becomes 0 and is refused here.
    if (!settingsValid(q->settings) || q->settings.size > INT32_MAX - KTEV_RING_HEADER)
      return fail(KTEV_ERR_CREATE);
    if (SHM_CREATE(&segment, path, KTEV_PROJ_RING, q->settings.size + KTEV_RING_HEADER, stack) != 0)
      return fail(KTEV_ERR_CREATE);
    created = true;
  }
  q->ipcId = segment;
  if (KTEV_SHM_ATTACH(segment, q->settings.size + KTEV_RING_HEADER, &q->ring, stack) != 0)
    return fail(KTEV_ERR_CREATE);

  if (SEM_OPEN_UX(&q->semId, path, KTEV_PROJ_SEM, kRingMembers, nullptr) != 0) {
    if (!isReceiver) return fail(KTEV_ERR_NO_RECEIVER);
    if (SEM_CREATE_UX(&q->semId, path, KTEV_PROJ_SEM, kRingMembers, stack) != 0)
      return fail(KTEV_ERR_CREATE);
    created = true;
  }

  KTEV_RingHeader *ring = ringOf(q);
  // Something can only have been created by a receiver, as a sender has already failed if an
  // object was missing. A receiver therefore starts with an empty ring even when it finds an
  // existing one with unread events.
  if (isReceiver || created) {
    // The value 0 means taken, so senders wait while the header is rewritten, and the unlock at
    // the end lets them in. The unread count is zeroed in between to match the emptied ring; an
    // old value would wake the receiver for records that are gone.
    if (SEM_SETVAL_UX(q->semId, kRingLock, 0, stack) != 0) return fail(KTEV_ERR_CREATE);
    ring->size = q->settings.size;
    ring->retries = q->settings.retries;
    ring->delay = q->settings.delay;
    shmqueue_init(ring);
    ring->receiver = *receiver;
    SEM_SETVAL_UX(q->semId, kRingUnread, 0, stack);
    SEM_UNLOCK_UX(q->semId, kRingLock, stack);
  }
  // A sender is given the flag kept in the ring's header: a receiver's attach sets it to 1 and its
  // detach clears it.
  q->created = created ? 1 : 0;
  *receiver = ring->receiver;
  q->detach = EventQueue_Detach_Shm;
  q->get = EventQueue_GetEvents_Shm;
  q->send = EventQueue_SendEvents_Shm;
  *out = q;
  return 0;
}

int32_t EventQueue_Detach_Shm(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack) {
  // Failures are collected rather than returned at once, so that the later steps still run and the
  // handle is freed in any case. Only the receiver removes the segment and the semaphores; a
  // sender just lets go of its mapping.
  int32_t rc = 0;
  if (receiver == 1) {
    if (SEM_LOCK_UX(q->semId, kRingLock, stack) == 0) {
      ringOf(q)->receiver = 0;
      rc |= SEM_UNLOCK_UX(q->semId, kRingLock, stack);
    } else {
      rc = 1;
    }
  }
  rc |= SHM_DETACH(q->ring, stack);
  if (receiver == 1) {
    rc |= SHM_DESTROY(q->ipcId, stack);
    rc |= SEM_DESTROY_UX(q->semId, stack);
  }
  freeQueue(q);
  return rc != 0 ? 1 : 0;
}

int32_t EventQueue_SendEvents_Shm(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                                  int32_t timeout, ERRLIB_ErrorStack *stack) {
  int32_t rc;
  // The timeout limits the wait for the lock only. It does not limit a wait for room in the ring,
  // which is handled separately below.
  if (timeout == KTEV_WAIT_FOREVER) {
    rc = SEM_LOCK_UX(q->semId, kRingLock, stack);
  } else if (timeout == 0) {
    rc = SEM_LOCK_NOWAIT_UX(q->semId, kRingLock, stack);
  } else {
    rc = SEM_LOCK_T_UX(q->semId, kRingLock, timeout, stack);
  }
  if (rc != 0) return 1;
  KTEV_RingHeader *ring = ringOf(q);
  int32_t n = 0, stop = 0;
  for (int32_t i = 0; i < count && stop == 0; ++i) {
    int32_t retried = 0;
    for (;;) {
      // The size passed is the handle's own copy, checked during the attach, and not the word in
      // the shared header, which another process could change at any moment.
      int32_t put = shmqueue_put(ring, q->settings.size, &events[i]);
      if (put == 0) {
        // The unread count goes up once for each record, after the record is in place, so a
        // receiver that gets past the semaphore has something to find.
        if (SEM_UNLOCK_UX(q->semId, kRingUnread, stack) != 0) {
          stop = 1;
        } else {
          ++n;
        }
        break;
      }
      // Only a caller that waits forever gets retries on a full ring; the others stop at the first
      // event without room. The lock must be released during the pause, because the receiver needs
      // it to take records out and make that room. The count of retries starts again for each
      // event.
      if (put == KTEV_ERR_QUEUE_FULL && timeout == KTEV_WAIT_FOREVER &&
          retried < q->settings.retries) {
        ++retried;
        SEM_UNLOCK_UX(q->semId, kRingLock, stack);
        TM_MilliSleep((uint32_t)q->settings.delay);
        if (SEM_LOCK_UX(q->semId, kRingLock, stack) != 0) {
          *sent = n;
          return 1;
        }
        continue;
      }
      stop = put;
      break;
    }
  }
  SEM_UNLOCK_UX(q->semId, kRingLock, stack);
  *sent = n;
  if (stop == 0) return 0;
  return push(stack, stop, "EventQueue_SendEvents_Shm");
}

int32_t EventQueue_GetEvents_Shm(EventQueue *q, KTEV_Event *events, int32_t capacity, int32_t *read,
                                 int32_t timeout, ERRLIB_ErrorStack *stack) {
  if (timeout == KTEV_WAIT_FOREVER) {
    if (SEM_LOCK_UX(q->semId, kRingUnread, stack) != 0) return 1;
  } else if (timeout == 0) {
    if (SEM_LOCK_NOWAIT_UX(q->semId, kRingUnread, nullptr) != 0) return 0;
  } else if (SEM_LOCK_T_UX(q->semId, kRingUnread, timeout, nullptr) != 0) {
    return 0;
  }
  // Records are copied out of the segment before they are checked, and the
  // copy is what is decoded: a process that writes the segment without the
  // lock cannot change a record between its check and its use. A record is
  // never longer than the ring.
  if (q->buffer == nullptr) {
    q->buffer = (char *)MMFLAT_New(q->settings.size, MM_AT(stack));
    if (q->buffer == nullptr) {
      // Gives back the unread count taken above, since the record it stands for is still in the
      // ring.
      SEM_UNLOCK_UX(q->semId, kRingUnread, stack);
      return kShort;
    }
    q->capacity = q->settings.size;
  }
  // The lock is taken only after the wait for an unread record. Waiting with the lock held would
  // keep senders from ever putting the record being waited for.
  if (SEM_LOCK_UX(q->semId, kRingLock, stack) != 0) return 1;
  KTEV_RingHeader *ring = ringOf(q);
  int32_t n = 0, rc = 0;
  for (;;) {
    const char *shared = nullptr;
    int32_t length = 0;
    // As when sending, the handle's own size bounds the access, not the shared header's.
    bool damaged = shmqueue_get(ring, q->settings.size, &shared, &length) != 0;
    const char *record = nullptr;
    if (!damaged && shared != nullptr) {
      memcpy(q->buffer, shared, (size_t)length);
      record = q->buffer;
      damaged = !cpy_msg_fits(record, length);
    }
#ifdef TARNW_TEST_HOOKS
    if (!damaged && record != nullptr && gRecordChecked != nullptr) gRecordChecked(ring);
#endif
    if (damaged) {
      // Nothing of a damaged ring can be trusted: it starts again empty.
      shmqueue_init(ring);
      SEM_SETVAL_UX(q->semId, kRingUnread, 0, nullptr);
      // Events decoded before the damage are still delivered: *read is set from n after the loop
      // although the result is a failure.
      rc = push(stack, KTEV_ERR_FAILED, "EventQueue_GetEvents_Shm");
      break;
    }
    if (record == nullptr) break;
    if (decode(record, length, &events[n], stack) != 0) {
      rc = kShort;
      break;
    }
    int32_t id = events[n].id;
    ++n;
    // An end event closes the batch even when there is room for more; what follows it stays for
    // the next call.
    if (id == KTEV_EVENT_END) break;
    if (id == KTEV_EVENT_PING) SEM_UNLOCK_UX(q->semId, kRingAck, stack);
    // This test has to come before the next take from the semaphore. With three unread records and
    // a capacity of 2, the count goes from 3 to 2 before the loop and to 1 after the first event,
    // and the loop then stops with one record and a count of 1. The other order would leave a
    // record that nothing counts.
    if (n == capacity) break;
    if (SEM_LOCK_NOWAIT_UX(q->semId, kRingUnread, nullptr) != 0) break;
  }
  SEM_UNLOCK_UX(q->semId, kRingLock, stack);
  *read = n;
  return rc;
}

/* ----- message queue ----- */

int32_t EventQueue_Attach_Msg(EventQueue **out, const char *path, int32_t *receiver,
                              const KTEV_QueueSettings *settings, ERRLIB_ErrorStack *stack) {
  const char *in = "EventQueue_Attach_Msg";
  if (out == nullptr || path == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  *out = nullptr;
  bool isReceiver = *receiver == 1;
  // The id file is the receiver's (as for the ring).
  if (isReceiver && IPCID_CREATE(path, stack) != 0) return 1;
  EventQueue *q = newQueue(KTEV_QUEUE_MSG, settings, kOtherDefaults, stack);
  if (q == nullptr) return 1;
  auto fail = [&](int32_t id) {
    push(stack, id, in);
    freeQueue(q);
    return 1;
  };
  if (!settingsValid(q->settings) || q->settings.size < kMinRecord) return fail(KTEV_ERR_CREATE);
  bool created = false;
  if (MSG_OPEN(&q->ipcId, path, KTEV_PROJ_MSG, nullptr) != 0) {
    if (!isReceiver) return fail(KTEV_ERR_NO_RECEIVER);
    if (MSG_CREATE(&q->ipcId, path, KTEV_PROJ_MSG, stack) != 0) return fail(KTEV_ERR_CREATE);
    created = true;
  }
  if (SEM_OPEN_UX(&q->semId, path, KTEV_PROJ_SEM, kMsgMembers, nullptr) != 0) {
    if (!isReceiver) return fail(KTEV_ERR_NO_RECEIVER);
    if (SEM_CREATE_UX(&q->semId, path, KTEV_PROJ_SEM, kMsgMembers, stack) != 0)
      return fail(KTEV_ERR_CREATE);
    created = true;
  }
  // The message queue outlives the handles, so it can still hold events from an earlier receiver's
  // time; they are dropped here.
  if (isReceiver || created) msgDrain(q->ipcId);
  q->detach = EventQueue_Detach_Msg;
  q->get = EventQueue_GetEvents_Msg;
  q->send = EventQueue_SendEvents_Msg;
  *out = q;
  return 0;
}

int32_t EventQueue_Detach_Msg(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack) {
  (void)receiver;
  (void)stack;
  // The message queue and its semaphore stay in the kernel even when the receiver detaches; the
  // next receiver opens them again.
  freeQueue(q);
  return 0;
}

int32_t EventQueue_SendEvents_Msg(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                                  int32_t timeout, ERRLIB_ErrorStack *stack) {
  int32_t size = q->settings.size;
  char *buffer = (char *)MMFLAT_New(size + kMsgShift, MM_AT(stack));
  if (buffer == nullptr) return kShort;
  int32_t n = 0, failure = 0;
  for (int32_t i = 0; i < count && failure == 0; ++i) {
    for (int32_t attempt = 0;; ++attempt) {
      int32_t length = cpy_event_length(&events[i]);
      int32_t error = 0;
      if (length == 0 || length > size) {
        error = KTEV_ERR_TOO_LONG;
      } else {
        // The record's first word falls into the type's long: the type
        // overwrites it.
        char *record = buffer + kMsgShift;
        // Copies of the pointer and the capacity are passed, and buffer itself keeps the start of
        // the block for msgsnd and the free. The length has just been checked against size, so the
        // record fits behind the shift.
        int32_t capacity = size, written = 0;
        cpy_event2msg(&events[i], &record, &capacity, &written, nullptr);
        long type = kMsgType;
        memcpy(buffer, &type, sizeof type);
        // The length given to msgsnd does not include the type, which has swallowed the record's
        // first word, hence the 4 bytes less. IPC_NOWAIT turns a full queue into an immediate
        // error, which leaves the waiting to the retry rule below.
        if (msgsnd(q->ipcId, buffer, (size_t)(length - 4), IPC_NOWAIT) != 0)
          error = KTEV_ERR_FAILED;
      }
      if (error == 0) {
        ++n;
        break;
      }
      // With retries at 5, an event gets up to six attempts with five pauses between them. With
      // any timeout other than forever it gets one.
      if (timeout == KTEV_WAIT_FOREVER && attempt < q->settings.retries) {
        TM_MilliSleep((uint32_t)q->settings.delay);
        continue;
      }
      failure = error;
      break;
    }
  }
  MMFLAT_Free(buffer, MM_AT(nullptr));
  *sent = n;
  if (failure == 0) return 0;
  // Two records are pushed: the cause first, then the general one, so the latter is the last on
  // the stack whatever the cause was.
  push(stack, failure, "EventQueue_SendEvents_Msg");
  return push(stack, KTEV_ERR_QUEUE_FULL, "EventQueue_SendEvents_Msg");
}

int32_t EventQueue_GetEvents_Msg(EventQueue *q, KTEV_Event *events, int32_t capacity, int32_t *read,
                                 int32_t timeout, ERRLIB_ErrorStack *stack) {
  // msgrcv can either block or return at once and has no time limit of its own, so other timeouts
  // are refused.
  if (timeout != KTEV_WAIT_FOREVER && timeout != 0)
    return push(stack, KTEV_ERR_ARGUMENT, "EventQueue_GetEvents_Msg");
  int32_t size = q->settings.size;
  char *buffer = (char *)MMFLAT_New(size + kMsgShift, MM_AT(stack));
  if (buffer == nullptr) return 1;
  // Longer messages are cut to the buffer and then dropped by the check
  // below, instead of blocking the queue for good.
  int flags = MSG_NOERROR | (timeout == 0 ? IPC_NOWAIT : 0);
  ssize_t got = msgrcv(q->ipcId, buffer, (size_t)(size - 4), kMsgType, flags);
  int32_t n = 0, rc = 0;
  // With a timeout of 0 a failed read simply means no events, and the result stays 0. Only a read
  // that was meant to block reports the system error.
  if (got < 0) {
    if (timeout == KTEV_WAIT_FOREVER)
      rc = pushOs(stack, errno, "msgrcv", "EventQueue_GetEvents_Msg");
  } else {
    while (got >= 0) {
      const char *record = buffer + kMsgShift;
      // Adds back the first word, which was not sent: 20 bytes received make a record of 24. The
      // length has to come from msgrcv, as the place of that word now holds bytes of the message
      // type.
      int32_t length = (int32_t)got + 4;
      if (cpy_msg_fits(record, length)) {
        if (decode(record, length, &events[n], stack) != 0) {
          rc = kShort;
          break;
        }
        int32_t id = events[n].id;
        ++n;
        if (id == KTEV_EVENT_PING) SEM_UNLOCK_UX(q->semId, kMsgAck, stack);
        if (id == KTEV_EVENT_END || n == capacity) break;
      }
      // Only the first read may block. The later ones take what is already queued, so the call
      // does not wait to fill the array. A message that failed the check also leads here and is
      // skipped without a report.
      got = msgrcv(q->ipcId, buffer, (size_t)(size - 4), kMsgType, IPC_NOWAIT | MSG_NOERROR);
    }
  }
  MMFLAT_Free(buffer, MM_AT(nullptr));
  *read = n;
  return rc;
}

/* ----- Unix datagram socket ----- */

int32_t EventQueue_Attach_UxSkt(EventQueue **out, const char *path, int32_t *receiver,
                                const KTEV_QueueSettings *settings, ERRLIB_ErrorStack *stack) {
  const char *in = "EventQueue_Attach_UxSkt";
  if (out == nullptr || path == nullptr || receiver == nullptr)
    return push(stack, KTEV_ERR_ARGUMENT, in);
  *out = nullptr;
  EventQueue *q = newQueue(KTEV_QUEUE_SOCKET, settings, kOtherDefaults, stack);
  if (q == nullptr) return 1;
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) {
    pushOs(stack, errno, "socket", in);
    freeQueue(q);
    return 1;
  }
  // The error number is passed in by value, so closing the descriptor cannot overwrite it before
  // it is recorded.
  auto fail = [&](int err, const char *call) {
    pushOs(stack, err, call, in);
    close(fd);
    freeQueue(q);
    return 1;
  };
  // Non-blocking mode makes a send to a full receiver return at once, which the retry loop in
  // EventQueue_SendEvents_UxSkt depends on.
  if (GNSKT_NonBlocking(fd, nullptr) != 0) return fail(errno, "GNSKT_NonBlocking");
  bool isReceiver = *receiver == 1;
  int32_t buffer = 0;
  if (isReceiver) {
    // The kernel's buffer is only ever enlarged to the configured size; a larger one is left
    // alone. Failures are ignored, as the socket works with the buffer it has.
    if (GNSKT_RcvBuf_Get(fd, &buffer, nullptr) == 0 && buffer < q->settings.size)
      GNSKT_RcvBuf_Set(fd, q->settings.size, nullptr);
  } else if (GNSKT_SndBuf_Get(fd, &buffer, nullptr) == 0 && buffer < q->settings.size) {
    GNSKT_SndBuf_Set(fd, q->settings.size, nullptr);
  }
  struct sockaddr_un peer;
  memset(&peer, 0, sizeof peer);
  peer.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminator. Where sun_path has 108 bytes, a path of
  // 107 characters is the longest accepted; a longer one is refused below and not cut, since a cut
  // path would name another socket.
  bool fits = strlen(path) < sizeof peer.sun_path;
  if (fits) memcpy(peer.sun_path, path, strlen(path) + 1);
  if (isReceiver) {
    if (!fits) return fail(ENAMETOOLONG, "bind server");
    if (bind(fd, (struct sockaddr *)&peer, sizeof peer) != 0) return fail(errno, "bind server");
  } else {
    // The sender's own address is one the kernel picks in the abstract
    // name space: nothing in the file system to collide with or clean up.
    struct sockaddr_un local;
    memset(&local, 0, sizeof local);
    local.sun_family = AF_UNIX;
    // Passing only the length of the family field is what asks Linux to choose an abstract
    // address.
    if (bind(fd, (struct sockaddr *)&local, sizeof(sa_family_t)) != 0)
      return fail(errno, "bind local");
    if (!fits) return fail(ENAMETOOLONG, "connect");
    // Connecting fixes the peer, so each send needs no address. It fails when no receiver is bound
    // to the path.
    if (connect(fd, (struct sockaddr *)&peer, sizeof peer) != 0) return fail(errno, "connect");
  }
  q->ipcId = fd;
  q->detach = EventQueue_Detach_UxSkt;
  q->get = EventQueue_GetEvents_UxSkt;
  q->send = EventQueue_SendEvents_UxSkt;
  *receiver = 1;
  *out = q;
  return 0;
}

int32_t EventQueue_Detach_UxSkt(EventQueue *q, int32_t receiver, ERRLIB_ErrorStack *stack) {
  (void)receiver;
  const char *in = "EventQueue_Detach_UxSkt";
  struct sockaddr_un self;
  memset(&self, 0, sizeof self);
  socklen_t length = sizeof self;
  // The handle does not keep its path, so the kernel is asked for it. A receiver's name must be
  // unlinked, because closing the socket leaves it in the file system and the next bind to it
  // would fail. Errors here are recorded, but the descriptor and the handle are released all the
  // same and the result is 0.
  if (getsockname(q->ipcId, (struct sockaddr *)&self, &length) != 0) {
    pushOs(stack, errno, "getsockname", in);
  } else if (length > offsetof(struct sockaddr_un, sun_path) && self.sun_path[0] != '\0') {
    // Only a name in the file system is removed; an abstract one goes with
    // the socket.
    self.sun_path[sizeof self.sun_path - 1] = '\0';
    if (unlink(self.sun_path) != 0) pushOs(stack, errno, "unlink", in);
  }
  if (close(q->ipcId) != 0) pushOs(stack, errno, "close", in);
  freeQueue(q);
  return 0;
}

int32_t EventQueue_SendEvents_UxSkt(EventQueue *q, KTEV_Event *events, int32_t count, int32_t *sent,
                                    int32_t timeout, ERRLIB_ErrorStack *stack) {
  (void)timeout;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t length = 0;
    // The handle's buffer and capacity are passed by address, so what the encoder stores there is
    // kept for later events and freed with the handle.
    if (cpy_event2msg(&events[i], &q->buffer, &q->capacity, &length, stack) != 0) {
      *sent = n;
      return kShort;
    }
    // One event is one datagram, so a send either takes it whole or not at all, and a retry can
    // repeat the entire record. Retries apply whatever the timeout is: with retries at 5 there are
    // at most six sends and five pauses.
    for (int32_t attempt = 0;; ++attempt) {
      if (send(q->ipcId, q->buffer, (size_t)length, MSG_NOSIGNAL) == (ssize_t)length) break;
      int err = errno;
      if (!wouldBlock(err)) {
        *sent = n;
        return pushOs(stack, err, "write", "EventQueue_SendEvents_UxSkt");
      }
      if (attempt >= q->settings.retries) {
        *sent = n;
        // When the retries run out, the id itself is the result and nothing is pushed on the
        // stack; *sent tells how many events went out before.
        return KTEV_ERR_QUEUE_FULL;
      }
      TM_MilliSleep((uint32_t)q->settings.delay);
    }
    ++n;
  }
  *sent = n;
  return 0;
}

int32_t EventQueue_GetEvents_UxSkt(EventQueue *q, KTEV_Event *events, int32_t capacity,
                                   int32_t *read, int32_t timeout, ERRLIB_ErrorStack *stack) {
  (void)capacity;
  const char *in = "EventQueue_GetEvents_UxSkt";
  // Allocated on the first read and kept for the following ones. A call delivers at most one
  // event, whatever the capacity of the array.
  if (q->buffer == nullptr) {
    q->buffer = (char *)MMFLAT_New(q->settings.size, MM_AT(stack));
    if (q->buffer == nullptr) return kShort;
    q->capacity = q->settings.size;
  }
  struct pollfd p;
  p.fd = q->ipcId;
  p.events = POLLIN;
  p.revents = 0;
  // A negative timeout makes poll wait without limit; other values are milliseconds. Running out
  // of time and being interrupted both return 0 with *read at 0.
  int ready = poll(&p, 1, timeout == KTEV_WAIT_FOREVER ? -1 : timeout);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) return pushOs(stack, errno, "select", in);
  // MSG_TRUNC gives the datagram's whole length, so that one longer than
  // the buffer is told from one that fits.
  ssize_t got = recv(q->ipcId, q->buffer, (size_t)q->capacity, MSG_TRUNC);
  if (got < 0) {
    // poll only reports readiness, and the datagram may be gone by the time of the read. On this
    // non-blocking socket that counts as no event.
    if (wouldBlock(errno)) return 0;
    return pushOs(stack, errno, "read", in);
  }
  // With a capacity of 512, a datagram of 700 bytes makes recv return 700 although only 512 were
  // stored. It is dropped, as is a record that fails the check: the datagram has been consumed,
  // and the caller sees a call without an event.
  if (got > q->capacity || !cpy_msg_fits(q->buffer, (int32_t)got)) return 0;
  if (decode(q->buffer, (int32_t)got, &events[0], stack) != 0) return kShort;
  *read = 1;
  return 0;
}

/* ----- shared monitor ----- */

int32_t SharedMonitor_Attach(SharedMonitor **out, const char *path, int32_t create,
                             const int32_t *size, ERRLIB_ErrorStack *stack) {
  const char *in = "SharedMonitor_Attach";
  if (out == nullptr || path == nullptr) return push(stack, KTEV_ERR_ARGUMENT, in);
  *out = nullptr;
  // The id file is the creating side's (as for the ring).
  if (create && IPCID_CREATE(path, stack) != 0) return 1;
  SharedMonitor *m = (SharedMonitor *)MMFLAT_NewClear((int32_t)sizeof(SharedMonitor), MM_AT(stack));
  if (m == nullptr) return 1;
  auto fail = [&](int32_t id) {
    push(stack, id, in);
    MMFLAT_Free(m, MM_AT(nullptr));
    return 1;
  };
  bool created = false;
  int32_t bytes = 0;
  // As with the ring, a small probe comes first because the segment records its own size. When the
  // segment already exists, that recorded size is used and the size argument is ignored.
  if (SHM_OPEN(&m->segId, path, KTEV_PROJ_MONITOR, kMonitorProbe, nullptr) != 0) {
    if (!create) return fail(KTEV_ERR_FAILED);
    bytes = size != nullptr ? *size : kMonitorDefault;
    // The segment must at least hold what the probe reads.
    if (bytes < kMonitorProbe) return fail(KTEV_ERR_CREATE);
    if (SHM_CREATE(&m->segId, path, KTEV_PROJ_MONITOR, bytes, stack) != 0)
      return fail(KTEV_ERR_CREATE);
    created = true;
  } else {
    void *probe = nullptr;
    if (KTEV_SHM_ATTACH(m->segId, kMonitorProbe, &probe, stack) != 0) return fail(KTEV_ERR_CREATE);
    memcpy(&bytes, probe, sizeof bytes);
    SHM_DETACH(probe, nullptr);
    // The size word is believed only for a segment that is that large.
    if (bytes < kMonitorProbe || SHM_OPEN(&m->segId, path, KTEV_PROJ_MONITOR, bytes, stack) != 0)
      return fail(KTEV_ERR_CREATE);
  }
  if (KTEV_SHM_ATTACH(m->segId, bytes, &m->address, stack) != 0) return fail(KTEV_ERR_CREATE);
  m->size = bytes;
  // The creating side clears the segment even when it found an existing one, so contents from
  // earlier use are lost. An attach without create leaves them as they are.
  if (create || created) {
    char *a = (char *)m->address;
    memset(a, 0, (size_t)bytes);
    memcpy(a + kMonitorMarker, "--", 3);
    // The first 128 bytes count as one slot and each further 116 bytes as another. The default of
    // 4096 gives 3968 / 116 = 34, plus 1, so 35 slots; the smallest size, 128, gives 1.
    int32_t slots = (bytes - kMonitorProbe) / kMonitorSlot + 1;
    memcpy(a, &bytes, sizeof bytes);
    memcpy(a + 4, &slots, sizeof slots);
  }
  *out = m;
  return 0;
}

int32_t SharedMonitor_Detach(SharedMonitor *m, int32_t reset) {
  if (m == nullptr) return 1;
  // The size word has to be written back after the clearing: the segment itself is not removed,
  // and a later attach reads this word and refuses anything below 128.
  if (reset) {
    char *a = (char *)m->address;
    memset(a, 0, (size_t)m->size);
    memcpy(a + kMonitorMarker, "--", 3);
    memcpy(a, &m->size, sizeof m->size);
  }
  SHM_DETACH(m->address, nullptr);
  MMFLAT_Free(m, MM_AT(nullptr));
  return 0;
}

}  // extern "C"
