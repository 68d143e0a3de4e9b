/*
 * Covers two kinds of slots: per-task slots, which all threads of the process share, and
 * per-thread slots kept in a record for each registered thread. Records hang on a chain whose head
 * is itself a per-task slot. Each mdsPerThreadInit raises a record's count and each
 * mdsPerThreadTerm lowers it; at 0 the record stays on the chain, free for another thread. The
 * per-thread tests register on short-lived threads, so the thread running the tests stays
 * unregistered by them.
 */
#include "foundation/mds.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/bosbase.h"
#include "foundation/tests/support/foundtest.h"

using found_test::FailNext;

TEST(PerTask, SlotsAreProcessWide) {
  EXPECT_EQ(mdsGetPerTaskData(PTD_SHARED_CONNECTION), nullptr);
  int value = 0;
  EXPECT_EQ(mdsSetPerTaskData(PTD_SHARED_CONNECTION, &value), &value);
  void *seen = nullptr;
  // The join comes before the comparison, so the other thread's write to seen is complete.
  std::thread([&] { seen = mdsGetPerTaskData(PTD_SHARED_CONNECTION); }).join();
  EXPECT_EQ(seen, &value);
  EXPECT_EQ(*mdsGetPerTaskDataAddress(PTD_SHARED_CONNECTION), &value);
  // The slot must not go on pointing at a local variable once the test returns.
  mdsSetPerTaskData(PTD_SHARED_CONNECTION, nullptr);
  EXPECT_EQ(mdsPerTaskInit(), 1);
  EXPECT_EQ(mdsIsTaskInit(), 1);
  mdsPerTaskTerm();
}

TEST(PerThread, UnregisteredThreadHasNoData) {
  std::thread([] {
    EXPECT_EQ(mdsGetPerThreadData(PTHD_ERROR_LIST), nullptr);
    EXPECT_EQ(mdsGetPerThreadDataAddress(1), nullptr);
    int v = 0;
    mdsSetPerThreadData(1, &v);  // nothing to store into
    EXPECT_EQ(mdsGetPerThreadData(1), nullptr);
    EXPECT_EQ(getThreadInfo(bosGetThreadID()), nullptr);
    mdsPerThreadTerm();  // no record: nothing happens
  }).join();
}

TEST(PerThread, NestedRegistrationKeepsTheRecord) {
  std::thread([] {
    int v = 0;
    EXPECT_EQ(mdsPerThreadInit(), 1);
    mdsSetPerThreadData(2, &v);
    EXPECT_EQ(mdsPerThreadInit(), 1);
    VoThreadInfo *record = getThreadInfo(bosGetThreadID());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->count, 2u);
    mdsPerThreadTerm();
    // The first term only takes the count from 2 to 1, so the slot is still readable; the second
    // one ends the registration.
    EXPECT_EQ(mdsGetPerThreadData(2), &v);
    mdsPerThreadTerm();
    EXPECT_EQ(mdsGetPerThreadData(2), nullptr);
    EXPECT_EQ(getThreadInfo(bosGetThreadID()), nullptr);
    // The count never goes below 0.
    record->lockedDecrementCount();
    // A count that wrapped round from 0 would make a free record look occupied.
    EXPECT_EQ(record->count, 0u);
  }).join();
}

TEST(PerThread, FreedRecordIsReusedWithClearedSlots) {
  VoThreadInfo *first = nullptr;
  int v = 0;
  std::thread([&] {
    mdsPerThreadInit();
    mdsSetPerThreadData(3, &v);
    first = getThreadInfo(bosGetThreadID());
    mdsPerThreadTerm();
  }).join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->slots[3], &v);  // kept until reused
  VoThreadInfo *second = nullptr;
  std::thread([&] {
    mdsPerThreadInit();
    second = getThreadInfo(bosGetThreadID());
    // The value left by the previous thread must be gone before a new owner can read the slot.
    EXPECT_EQ(mdsGetPerThreadData(3), nullptr);
    mdsPerThreadTerm();
  }).join();
  // Every earlier record is free by now, so the first free one in the chain
  // is taken, and the chain does not grow.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->count, 0u);
  int chain = 0;
  // The chain can be walked here because the threads started by this test have been joined.
  for (VoThreadInfo *r = (VoThreadInfo *)mdsGetPerTaskData(PTD_THREAD_CHAIN); r; r = r->next)
    chain++;
  std::thread([&] {
    mdsPerThreadInit();
    mdsPerThreadTerm();
  }).join();
  int after = 0;
  for (VoThreadInfo *r = (VoThreadInfo *)mdsGetPerTaskData(PTD_THREAD_CHAIN); r; r = r->next)
    after++;
  EXPECT_EQ(after, chain);
}

TEST(PerThread, ConcurrentThreadsGetTheirOwnRecords) {
  const int kThreads = 8;
  std::thread threads[kThreads];
  int values[kThreads];
  bool ok[kThreads] = {};
  for (int t = 0; t < kThreads; t++) {
    // The index is captured by value because the loop changes it while the threads run. Everything
    // else is captured by reference and outlives them through the joins below.
    threads[t] = std::thread([&, t] {
      for (int round = 0; round < 50; round++) {
        mdsPerThreadInit();
        mdsSetPerThreadData(1, &values[t]);
        ok[t] = mdsGetPerThreadData(1) == &values[t];
        mdsPerThreadTerm();
        // Stopping at the first mismatch keeps a later round from overwriting the failure with
        // true.
        if (!ok[t]) return;
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_TRUE(ok[t]) << t;
}

TEST(PerThread, FailedRecordAllocationLeavesThreadUnregistered) {
  std::thread([] {
    // Occupy every free record so that registration has to allocate.
    std::vector<VoThreadInfo *> held;
    for (VoThreadInfo *r = (VoThreadInfo *)mdsGetPerTaskData(PTD_THREAD_CHAIN); r; r = r->next)
      if (r->count == 0) {
        r->threadId = (pthread_t)0;  // matches no live thread
        r->count = 1;
        held.push_back(r);
      }
    {
      FailNext f(1, 0);
      // The result is 1 even though no record could be allocated, so it does not tell whether the
      // thread was registered. The lookup below does.
      EXPECT_EQ(mdsPerThreadInit(), 1);
    }
    EXPECT_EQ(getThreadInfo(bosGetThreadID()), nullptr);
    // Lowering the counts back to 0 gives the borrowed records back to later registrations.
    for (VoThreadInfo *r : held) r->lockedDecrementCount();
  }).join();
}
