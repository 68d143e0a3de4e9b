/*
 * Wraps pthread mutexes and POSIX semaphores, and creates semaphores on demand through a shared
 * slot. A slot holds either a small state word or a pointer, and a value above
 * VO_SEMSLOT_DESTROYED other than the creating mark is used as a pointer. voSemaphoreEnter creates
 * the semaphore if needed and waits on it, and voSemaphoreExit posts it. System V semaphore sets
 * are tracked separately and removed with their owner.
 */
#include "foundation/volock.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

VoCriticalSection::VoCriticalSection(uint32_t noLockWord) : noLock(noLockWord) {
  pthread_mutex_init(&mutex, nullptr);
}

VoCriticalSection::~VoCriticalSection() {
  // Destroying a locked mutex is undefined in POSIX, so a section still held by this thread is
  // released first.
  if (held && pthread_equal(owner, pthread_self())) {
    held = 0;
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
}

VoRecursiveSection::VoRecursiveSection() {
  // A mutex gets its type at initialisation, so the existing one is destroyed and set up again as
  // recursive.
  pthread_mutex_destroy(&mutex);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void voDisableStaticCriticalSections() {}

VoPosixSemaphore::VoPosixSemaphore() : ownerSlot(nullptr) { sem_init(&sem, 0, 1); }

VoPosixSemaphore::~VoPosixSemaphore() { sem_destroy(&sem); }

int VoPosixSemaphore::wait() {
  int rc;
  // A signal handler can interrupt sem_wait before the semaphore is taken, so EINTR retries; other
  // errors go to the caller.
  while ((rc = sem_wait(&sem)) != 0 && errno == EINTR) {
  }
  return rc;
}

int VoPosixSemaphore::post() { return sem_post(&sem); }

VoSemaphore::VoSemaphore(VoSemaphore **slot, uintptr_t previous) {
  if (slot != nullptr && previous == VO_SEMSLOT_DESTROYED) posix.ownerSlot = slot;
}

VoSemaphore::~VoSemaphore() {
  if (posix.ownerSlot != nullptr)
    __atomic_store_n(posix.ownerSlot, (VoSemaphore *)VO_SEMSLOT_DESTROYED, __ATOMIC_SEQ_CST);
}

int voSemaphoreEnter(VoSemaphore **slot) {
  VoSemaphore *value = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
  uintptr_t old = (uintptr_t)value;
  if (old == VO_SEMSLOT_NONE || old == VO_SEMSLOT_DESTROYED) {
    // Only the thread that turns the slot to "being created" creates.
    if (__atomic_compare_exchange_n(slot, &value, (VoSemaphore *)VO_SEMSLOT_CREATING, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      VoSemaphore *made = new VoSemaphore(slot, old);
      // Publishes the finished semaphore, or restores the old state on failure so that a later
      // call can try again.
      __atomic_store_n(slot, made ? made : (VoSemaphore *)old, __ATOMIC_SEQ_CST);
      if (made == nullptr) return 1;
    }
  }
  value = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
  if ((uintptr_t)value == VO_SEMSLOT_CREATING) return 0;
  if ((uintptr_t)value <= VO_SEMSLOT_DESTROYED) return 1;
  return value->posix.wait();
}

int voSemaphoreExit(VoSemaphore **slot) {
  VoSemaphore *value = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
  if ((uintptr_t)value > VO_SEMSLOT_DESTROYED) return value->posix.post();
  return (int)(uintptr_t)value;
}

VoSemaphoreInfo::~VoSemaphoreInfo() {
  // System V sets outlast the process unless removed; IPC_RMID drops the whole set.
  for (uint16_t i = 0; i < recordCount && i < 12; i++) semctl(records[i].semId, 0, IPC_RMID);
  while (semaphores.count > 0) semaphores.deleteAtIndex(semaphores.count - 1);
}

int VoSemaphoreInfo::availableSemaphore() const {
  for (uint16_t i = 0; i < recordCount && i < 12; i++)
    if (records[i].used < records[i].capacity) return 1;
  return 0;
}

void VoSemaphoreInfo::remove(VoSemaphore *semaphore) {
  for (uint32_t i = 0; i < semaphores.count; i++) {
    if (semaphores.slots[i] == semaphore) {
      semaphores.removeAtIndex(i);
      return;
    }
  }
}
