/*
 * Checks the mutex wrappers, the semaphore that is created on first use through a pointer slot,
 * and the scope guards. Several tests look at the underlying pthread or POSIX object directly,
 * because a try call reports that a lock is held where a normal enter would block. The slot is
 * more than a pointer: small marker values in it mean that a semaphore is being created or was
 * destroyed, and a real address is greater than both. Tests with threads join them before they
 * read the final state or delete the lock.
 */
#include "foundation/volock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;
using found_test::ScopedErrorList;

TEST(VoCriticalSection, NoLockWordSkipsTheMutex) {
  VoCriticalSection cs(1);
  // A locked mutex would make the second enter deadlock or trylock fail.
  ASSERT_EQ(pthread_mutex_lock(&cs.mutex), 0);
  cs.enter();
  cs.leave();
  // One leave more than there were enters: with this constructor argument neither call is expected
  // to touch the mutex, which the test itself still holds.
  cs.leave();
  ASSERT_EQ(pthread_mutex_unlock(&cs.mutex), 0);
}

TEST(VoCriticalSection, ExcludesOtherThreads) {
  VoCriticalSection cs;
  int counter = 0;
  std::thread threads[4];
  for (auto &t : threads)
    t = std::thread([&] {
      for (int i = 0; i < 1000; i++) {
        cs.enter();
        counter++;
        cs.leave();
      }
    });
  for (auto &t : threads) t.join();
  // The counter is a plain int, so two threads inside the section at once could lose an increment
  // and end below 4 * 1000.
  EXPECT_EQ(counter, 4000);
}

// The holder enters again; another thread waits until every enter is left.
TEST(VoRecursiveSection, HolderEntersAgainOthersWaitForTheLastLeave) {
  VoRecursiveSection cs;
  cs.enter();
  cs.enter();
  std::atomic<bool> taken{false};
  cs.leave();
  std::thread other([&] {
    cs.enter();
    taken.store(true);
    cs.leave();
  });
  // The holder takes it once more; the other thread cannot have it.
  EXPECT_EQ(pthread_mutex_trylock(&cs.mutex), 0);
  cs.leave();
  EXPECT_FALSE(taken.load());
  cs.leave();
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(VoCriticalSection, DestroyedWhileHeldByTheCaller) {
  VoCriticalSection *cs = new VoCriticalSection();
  ASSERT_NE(cs, nullptr);
  cs->enter();
  delete cs;  // released, then destroyed
}

TEST(VoSemaphore, LazyCreationThroughTheOwnerSlot) {
  VoSemaphore *slot = nullptr;
  EXPECT_EQ(voSemaphoreEnter(&slot), 0);
  // The first enter replaced the null pointer with a real semaphore, already held by this thread.
  ASSERT_GT((uintptr_t)slot, (uintptr_t)VO_SEMSLOT_DESTROYED);
  // While held, another thread waits until the holder exits.
  std::atomic<int> stage{0};
  std::thread other([&] {
    stage = 1;
    EXPECT_EQ(voSemaphoreEnter(&slot), 0);
    stage = 2;
    voSemaphoreExit(&slot);
  });
  while (stage.load() == 0) std::this_thread::yield();
  // Stage 1 just tells that the thread has started; the yields give it time to reach the wait
  // inside enter.
  for (int i = 0; i < 100; i++) std::this_thread::yield();
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(voSemaphoreExit(&slot), 0);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  delete slot;
}

TEST(VoSemaphore, SlotValuesWithoutASemaphore) {
  VoSemaphore *slot = (VoSemaphore *)VO_SEMSLOT_CREATING;
  EXPECT_EQ(voSemaphoreEnter(&slot), 0);  // another thread is creating it: no wait
  EXPECT_EQ((uintptr_t)slot, (uintptr_t)VO_SEMSLOT_CREATING);
  // Exit hands back the marker itself and leaves the slot alone. A result of 0 from enter
  // therefore does not prove that a semaphore is held.
  EXPECT_EQ(voSemaphoreExit(&slot), VO_SEMSLOT_CREATING);
  VoSemaphore *none = nullptr;
  EXPECT_EQ(voSemaphoreExit(&none), 0);
}

TEST(VoSemaphore, DestroyedSlotIsMarkedAgain) {
  VoSemaphore *slot = (VoSemaphore *)VO_SEMSLOT_DESTROYED;
  EXPECT_EQ(voSemaphoreEnter(&slot), 0);
  VoSemaphore *made = slot;
  ASSERT_GT((uintptr_t)made, (uintptr_t)VO_SEMSLOT_DESTROYED);
  voSemaphoreExit(&slot);
  // The destructor writes the marker back into the slot it was created through, so such a slot has
  // to outlive its semaphore.
  delete made;
  EXPECT_EQ((uintptr_t)slot, (uintptr_t)VO_SEMSLOT_DESTROYED);

  VoSemaphore *fresh = nullptr;
  voSemaphoreEnter(&fresh);
  VoSemaphore *kept = fresh;
  voSemaphoreExit(&fresh);
  delete kept;
  // The slot keeps the old address after the delete. It is compared here but must not be entered
  // again until it is reset.
  EXPECT_EQ(fresh, kept);  // a slot that held 0 is left alone
}

TEST(VoSemaphore, FailedCreationRestoresTheSlot) {
  ScopedErrorList errors;
  VoSemaphore *slot = nullptr;
  {
    FailNext f(1, 0);
    EXPECT_EQ(voSemaphoreEnter(&slot), 1);
  }
  // Had the creating marker stayed behind, later enters would return 0 without any semaphore to
  // wait on.
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(errors.memoryPending());
}

TEST(VoSemaphore, OnlyOneThreadCreates) {
  for (int round = 0; round < 20; round++) {
    VoSemaphore *slot = nullptr;
    std::atomic<int> go{0};
    std::thread threads[4];
    for (auto &t : threads)
      t = std::thread([&] {
        // All four threads spin here until the flag is set, so that their first enters fall close
        // together.
        while (!go.load()) {
        }
        if (voSemaphoreEnter(&slot) == 0 && (uintptr_t)slot > VO_SEMSLOT_DESTROYED)
          voSemaphoreExit(&slot);
      });
    go = 1;
    for (auto &t : threads) t.join();
    // One semaphore object; a second creation would leak (the sanitizer's
    // leak check reports it).
    ASSERT_GT((uintptr_t)slot, (uintptr_t)VO_SEMSLOT_DESTROYED);
    delete slot;
  }
}

TEST(VoSemaphoreInfo, BookkeepingOfSets) {
  VoSemaphoreInfo info;
  EXPECT_EQ(info.availableSemaphore(), 0);
  info.records[0] = {2, 2, -1};
  info.records[1] = {2, 1, -1};
  info.recordCount = 2;
  // Record 0 has 2 and 2, record 1 has 2 and 1: the answer is index 1, the record whose second
  // number is below its first.
  EXPECT_EQ(info.availableSemaphore(), 1);
  VoSemaphore *a = new VoSemaphore();
  VoSemaphore *b = new VoSemaphore();
  info.semaphores.add(a);
  info.semaphores.add(b);
  info.remove(a);
  EXPECT_EQ(info.semaphores.getCount(), 1u);
  // remove took it out of the list without destroying it.
  delete a;
}

// The guards take the lock for their scope; unlock() gives it back early.
TEST(VoLockGuards, HoldForTheirScope) {
  VoCriticalSection section;
  {
    VoLockGuard hold(section);
    // EBUSY comes back even to the thread that holds the lock, since this mutex is not recursive,
    // unlike the one in VoRecursiveSection.
    EXPECT_EQ(pthread_mutex_trylock(&section.mutex), EBUSY);
    hold.unlock();
    EXPECT_EQ(pthread_mutex_trylock(&section.mutex), 0);
    pthread_mutex_unlock(&section.mutex);
  }
  VoSemaphore semaphore;
  {
    VoSemaphoreGuard hold(semaphore);
    EXPECT_NE(sem_trywait(&semaphore.posix.sem), 0);
  }
  EXPECT_EQ(sem_trywait(&semaphore.posix.sem), 0);
  // Gives back the count that the successful trywait took.
  sem_post(&semaphore.posix.sem);
}
