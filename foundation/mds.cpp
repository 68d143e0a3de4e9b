/*
 * Holds process-wide pointers in one static array and per-thread pointers in a chain of records
 * whose head is itself a slot of that array. Process slots are reached without a lock; everything
 * about the chain runs under voPerThreadLock, with the caller's record found by thread id. Until a
 * thread has called mdsPerThreadInit, its slot reads give null and its writes are dropped. Init
 * and term calls nest through the record's count.
 */
#include "foundation/mds.h"

#include <new>

#include "foundation/bosbase.h"
#include "foundation/vostatic.h"
#include "runtime/mmflat.h"

static void *gPerTask[PTD_SLOT_COUNT];

static bool validTask(int slot) { return slot >= 0 && slot < PTD_SLOT_COUNT; }
static bool validThread(int slot) { return slot >= 0 && slot < PTHD_SLOT_COUNT; }

// A slot is read without a lock (a reader may check it before it takes the
// lock that guards its creation): every slot is read and written as one
// atomic word, so that what a pointer names is complete when it is seen.
void *mdsGetPerTaskData(int slot) {
  return validTask(slot) ? __atomic_load_n(&gPerTask[slot], __ATOMIC_ACQUIRE) : nullptr;
}

void *mdsSetPerTaskData(int slot, void *value) {
  if (validTask(slot)) __atomic_store_n(&gPerTask[slot], value, __ATOMIC_RELEASE);
  return value;
}

void **mdsGetPerTaskDataAddress(int slot) { return validTask(slot) ? &gPerTask[slot] : nullptr; }

int mdsPerTaskInit() { return 1; }

void mdsPerTaskTerm() {}

int mdsIsTaskInit() { return 1; }

// Caller holds the per-thread lock.
static VoThreadInfo *findLive(pthread_t id) {
  // A record with count 0 still carries its former thread's id, and the system may give that id to
  // a new thread, so the count is tested too.
  for (VoThreadInfo *r = (VoThreadInfo *)gPerTask[PTD_THREAD_CHAIN]; r != nullptr; r = r->next)
    if (r->count > 0 && pthread_equal(r->threadId, id)) return r;
  return nullptr;
}

int mdsPerThreadInit() {
  pthread_t self = bosGetThreadID();
  voPerThreadLock().enter();
  VoThreadInfo *record = findLive(self);
  if (record != nullptr) {
    record->count++;
  } else {
    // When no free record turns up, last is the chain's tail, or null for an empty chain.
    VoThreadInfo *last = nullptr;
    for (VoThreadInfo *r = (VoThreadInfo *)gPerTask[PTD_THREAD_CHAIN]; r != nullptr; r = r->next) {
      if (r->count == 0) {
        record = r;
        break;
      }
      last = r;
    }
    if (record != nullptr) {
      // A reused record still has its former thread's pointers; they are dropped here, not freed.
      for (void *&s : record->slots) s = nullptr;
    } else {
      // Not posted: posting needs this same lock.
      void *block = MMFLAT_New((int32_t)sizeof(VoThreadInfo), nullptr, "ramalloc", __LINE__);
      if (block != nullptr) {
        record = new (block) VoThreadInfo();
        if (last == nullptr)
          __atomic_store_n(&gPerTask[PTD_THREAD_CHAIN], record, __ATOMIC_RELEASE);
        else
          last->next = record;
      }
    }
    if (record != nullptr) {
      record->threadId = self;
      record->count = 1;
    }
  }
  voPerThreadLock().leave();
  return 1;
}

void mdsPerThreadTerm() {
  pthread_t self = bosGetThreadID();
  voPerThreadLock().enter();
  VoThreadInfo *record = findLive(self);
  if (record != nullptr && record->count > 0) record->count--;
  voPerThreadLock().leave();
}

void *mdsGetPerThreadData(int slot) {
  if (!validThread(slot)) return nullptr;
  pthread_t self = bosGetThreadID();
  voPerThreadLock().enter();
  VoThreadInfo *record = findLive(self);
  void *value = record ? record->slots[slot] : nullptr;
  voPerThreadLock().leave();
  return value;
}

void mdsSetPerThreadData(int slot, void *value) {
  if (!validThread(slot)) return;
  pthread_t self = bosGetThreadID();
  voPerThreadLock().enter();
  VoThreadInfo *record = findLive(self);
  if (record != nullptr) record->slots[slot] = value;
  voPerThreadLock().leave();
}

// The address outlives the lock because records stay allocated, but once the count falls to 0 the
// same slot may serve another thread.
void **mdsGetPerThreadDataAddress(int slot) {
  if (!validThread(slot)) return nullptr;
  pthread_t self = bosGetThreadID();
  voPerThreadLock().enter();
  VoThreadInfo *record = findLive(self);
  void **address = record ? &record->slots[slot] : nullptr;
  voPerThreadLock().leave();
  return address;
}

VoThreadInfo *getThreadInfo(pthread_t threadId) {
  voPerThreadLock().enter();
  VoThreadInfo *record = findLive(threadId);
  voPerThreadLock().leave();
  return record;
}

// Gives back one registration through the record itself, whichever thread calls; mdsPerThreadTerm
// does so only for the calling thread.
void VoThreadInfo::lockedDecrementCount() {
  voPerThreadLock().enter();
  if (count > 0) count--;
  voPerThreadLock().leave();
}
