// Locks of the class layers: the critical section over a default POSIX mutex
// and the binary semaphore over an unnamed POSIX semaphore.
#ifndef TARNW_FOUNDATION_VOLOCK_H
#define TARNW_FOUNDATION_VOLOCK_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "foundation/voarray.h"
#include "foundation/voobject.h"

// A mutex that its owner can switch off (no-lock word non-zero) for objects
// used by one thread. Not recursive.
class VoCriticalSection : public VoObject {
 public:
  explicit VoCriticalSection(uint32_t noLockWord = 0);
  // Releases the mutex when the calling thread holds it, then destroys it.
  ~VoCriticalSection() override;

  void enter() {
    if (noLock == 0) {
      pthread_mutex_lock(&mutex);
      owner = pthread_self();
      held = 1;
    }
  }
  void leave() {
    if (noLock == 0) {
      held = 0;
      pthread_mutex_unlock(&mutex);
    }
  }

  uint32_t noLock;
  pthread_mutex_t mutex;

 private:
  pthread_t owner;
  int held = 0;
};

// A critical section that the thread holding it may enter again; each
// enter is left once.
class VoRecursiveSection : public VoCriticalSection {
 public:
  VoRecursiveSection();
};

// The static critical sections are never switched off.
void voDisableStaticCriticalSections();

class VoSemaphore;

// Owner-slot values besides a semaphore object.
enum { VO_SEMSLOT_NONE = 0, VO_SEMSLOT_CREATING = 1, VO_SEMSLOT_DESTROYED = 2 };

class VoPosixSemaphore : public VoObject {
 public:
  VoPosixSemaphore();
  ~VoPosixSemaphore() override;
  // Acquire (retried on EINTR) and release; 0 on success.
  int wait();
  int post();

  sem_t sem;
  VoSemaphore **ownerSlot;
};

class VoSemaphore : public VoObject {
 public:
  // slot: the owner's slot or null; previous: the value the slot held. The
  // slot is remembered only when it held 2 (destroyed) before.
  explicit VoSemaphore(VoSemaphore **slot = nullptr, uintptr_t previous = VO_SEMSLOT_NONE);
  ~VoSemaphore() override;

  VoPosixSemaphore posix;
};

// Holds a critical section for a scope; unlock() ends the hold early.
class VoLockGuard {
 public:
  explicit VoLockGuard(VoCriticalSection &section) : section_(&section) { section.enter(); }
  ~VoLockGuard() { unlock(); }
  void unlock() {
    if (section_ != nullptr) section_->leave();
    section_ = nullptr;
  }
  VoLockGuard(const VoLockGuard &) = delete;
  VoLockGuard &operator=(const VoLockGuard &) = delete;

 private:
  VoCriticalSection *section_;
};

// Holds a semaphore (taken with wait, given back with post) for a scope;
// unlock() gives it back early.
class VoSemaphoreGuard {
 public:
  explicit VoSemaphoreGuard(VoPosixSemaphore &semaphore) : semaphore_(&semaphore) {
    semaphore.wait();
  }
  explicit VoSemaphoreGuard(VoSemaphore &semaphore) : VoSemaphoreGuard(semaphore.posix) {}
  ~VoSemaphoreGuard() { unlock(); }
  void unlock() {
    if (semaphore_ != nullptr) semaphore_->post();
    semaphore_ = nullptr;
  }
  VoSemaphoreGuard(const VoSemaphoreGuard &) = delete;
  VoSemaphoreGuard &operator=(const VoSemaphoreGuard &) = delete;

 private:
  VoPosixSemaphore *semaphore_;
};

// Creates the slot's semaphore on first use and takes it; 0 at once while
// another thread is creating it.
int voSemaphoreEnter(VoSemaphore **slot);
// Releases the slot's semaphore; otherwise gives the slot's value.
int voSemaphoreExit(VoSemaphore **slot);

// Bookkeeping of System V semaphore sets (kept for completeness).
class SemArray : public VoArray {
 public:
  int add(VoObject *object) { return addAtIndex(object, count); }
  int addAtIndex(VoObject *object, uint32_t index) { return VoArray::addAtIndex(object, index); }
  void deleteContents() { VoArray::deleteContents(); }
  void deleteAtIndex(uint32_t index) { VoArray::deleteAtIndex(index); }
  void removeAtIndex(uint32_t index) { VoArray::removeAtIndex(index); }
  uint32_t getCount() const { return count; }
  VoObject *at(uint32_t index) const { return (VoObject *)slots[index]; }
  void GetSemaphore() {}
  void FreeSemaphore() {}

  uint32_t extra = 0;
};

class VoSemaphoreInfo : public VoObject {
 public:
  struct SetRecord {
    uint16_t capacity;
    uint16_t used;
    int32_t semId;
  };
  VoSemaphoreInfo() : recordCount(0) {}
  ~VoSemaphoreInfo() override;
  int availableSemaphore() const;
  void allocateSemaphore(VoSemaphore *) {}
  void remove(VoSemaphore *semaphore);

  SetRecord records[12];
  uint16_t recordCount;
  SemArray semaphores;
};

#endif
