/*
 * Checks a mutex-guarded state variable that threads test, change and wait for. The state belongs
 * to the caller; the handle supplies the mutex and the waking of waiters. Each operation is told
 * whether the caller already holds the mutex and whether to keep it afterwards, and the tests
 * confirm the result by trying the mutex from a second thread. Waiting tests let one thread block,
 * change the state from the main thread, and join before reading the result.
 */
#include "runtime/stasync.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/mmflat_test.h"
#include "runtime/tests/support/errcheck.h"
#include "runtime/tmlib.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time during a test does not distort the
// measurement.
long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class StasyncTest : public tarnw_test::StackTest {
 protected:
  void SetUp() override {
    tarnw_test::StackTest::SetUp();
    ASSERT_EQ(STASYNC_Create(&h, s), 0);
  }
  void TearDown() override {
    // Cancels a planned allocation failure that was not used up, so it cannot hit the clean-up or
    // the next test.
    MMFLAT_Test_FailNext(0, 0);
    if (h != nullptr) {
      EXPECT_EQ(STASYNC_Destroy(h, s), 0);
    }
    tarnw_test::StackTest::TearDown();
  }
  int32_t count() { return tarnw_test::errorCount(s); }
  // The newest record is (50, id, origin 9, inFunction); it is taken off.
  [[nodiscard]] ::testing::AssertionResult lastIs(int32_t id, const char *in) {
    return tarnw_test::takeLast(s, tarnw_test::Want().id(id).origin(MOD_STASYNC).in(in));
  }
  // Whether another thread finds the mutex held.
  bool heldElsewhere() {
    // The question is put from another thread because what trylock tells the owner depends on the
    // kind of mutex. A lock gained here is given back at once, so asking changes nothing.
    int rc = 0;
    std::thread t([&] {
      rc = pthread_mutex_trylock(&h->mutex);
      if (rc == 0) pthread_mutex_unlock(&h->mutex);
    });
    t.join();
    return rc == EBUSY;
  }
  STASYNC_Handle *h = nullptr;
  // Starts at 1 in each test, since googletest builds a new fixture object every time.
  int32_t state = 1;
};

TEST_F(StasyncTest, NullHandleAndNegativeTimeOut) {
  EXPECT_EQ(STASYNC_StateLock(nullptr, s), 1);
  EXPECT_TRUE(lastIs(10, "STASYNC_StateLock"));
  EXPECT_EQ(STASYNC_StateChange(nullptr, &state, 1, 2, 1, 0, 0, s), 1);
  EXPECT_TRUE(lastIs(10, "STASYNC_StateChange"));
  EXPECT_EQ(STASYNC_WaitForStateChange(nullptr, &state, 2, 0, 0, 0, s), 1);
  EXPECT_TRUE(lastIs(10, "STASYNC_WaitForStateChange"));
  EXPECT_EQ(STASYNC_Destroy(nullptr, s), 1);
  EXPECT_TRUE(lastIs(10, "STASYNC_Destroy"));

  // A negative time-out does not touch the mutex, even with keep-locked.
  EXPECT_EQ(STASYNC_WaitForStateChange(h, &state, 2, -1, 0, 1, s), 1);
  EXPECT_TRUE(lastIs(12, "STASYNC_WaitForStateChange"));
  // The error is found before any locking, so a caller must not unlock after this failure even
  // though it asked to keep the lock.
  EXPECT_FALSE(heldElsewhere());
  EXPECT_EQ(count(), 0);
}

TEST_F(StasyncTest, CreateFailsCleanlyWhenMemoryIsShort) {
  // Any non-null value will do: it shows that a failed create overwrites the pointer with null.
  STASYNC_Handle *other = reinterpret_cast<STASYNC_Handle *>(this);
  MMFLAT_Test_FailNext(1, 0);
  EXPECT_EQ(STASYNC_Create(&other, s), 1);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(tarnw_test::peekLast(s, tarnw_test::Want().origin(MOD_MMGR)));
}

TEST_F(StasyncTest, CheckAndChangeWithLockOptions) {
  EXPECT_EQ(STASYNC_StateCheck(h, &state, 1, 0, 0, s), 0);
  EXPECT_FALSE(heldElsewhere());

  // Keep-locked holds the mutex after a failure as well.
  EXPECT_EQ(STASYNC_StateCheck(h, &state, 2, 0, 1, s), 1);
  EXPECT_TRUE(lastIs(11, "STASYNC_StateCheck"));
  // The caller therefore owes an unlock on the failing path too; here the next call pays it by
  // releasing the mutex.
  EXPECT_TRUE(heldElsewhere());
  // Already locked, not kept: the operation releases it.
  EXPECT_EQ(STASYNC_StateChange(h, &state, 1, 2, 1, 1, 0, s), 0);
  EXPECT_EQ(state, 2);
  EXPECT_FALSE(heldElsewhere());

  state = 4;
  EXPECT_EQ(STASYNC_StateChange(h, &state, 1, 2, 1, 0, 0, s), 1);
  EXPECT_TRUE(lastIs(11, "STASYNC_StateChange"));
  // The state is 4, not the required 1, so the change is refused and nothing is written.
  EXPECT_EQ(state, 4);

  EXPECT_EQ(STASYNC_StateLock(h, s), 0);
  EXPECT_TRUE(heldElsewhere());
  EXPECT_EQ(STASYNC_StateUnlock(h, s), 0);
  EXPECT_FALSE(heldElsewhere());
  EXPECT_EQ(count(), 0);
}

TEST_F(StasyncTest, WaitEndsAtOnceWhenStateIsTheTargetOrTimeOutIsZero) {
  EXPECT_EQ(STASYNC_WaitForStateChange(h, &state, 1, 0, 0, 0, s), 0);
  EXPECT_EQ(count(), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(STASYNC_WaitForStateChange(h, &state, 2, 0, 0, 1, s), 1);
  // A wide limit that only catches a call that really blocks, not a slow machine.
  EXPECT_LT(msSince(t0), 5000);
  EXPECT_TRUE(lastIs(13, "STASYNC_WaitForStateChange"));
  EXPECT_TRUE(heldElsewhere());  // kept after the time-out
  // Gives back the kept mutex before TearDown destroys the handle.
  EXPECT_EQ(STASYNC_StateUnlock(h, s), 0);
}

// A 500 ms wait must not end early, whatever the wall clock's second.
TEST_F(StasyncTest, TimedWaitLastsItsFullPeriod) {
  // Three waits of 350 ms span more than a second, so they begin at different points of the wall
  // clock's second.
  for (int i = 0; i < 3; i++) {
    auto t0 = Clock::now();
    EXPECT_EQ(STASYNC_WaitForStateChange(h, &state, 2, 350, 0, 0, s), 1);
    // Allows 10 ms of tolerance. There is no upper limit, because a busy machine may wake the
    // thread late.
    EXPECT_GE(msSince(t0), 340);
    EXPECT_TRUE(lastIs(13, "STASYNC_WaitForStateChange"));
  }
}

TEST_F(StasyncTest, WaiterSeesTargetAndIgnoresSignalsThatKeepTheState) {
  std::atomic<bool> waiting{false};
  int32_t rc = -1;
  std::thread waiter([&] {
    waiting = true;
    // The limit of 10 seconds turns a lost wake-up into a failed test and not a hang.
    rc = STASYNC_WaitForStateChange(h, &state, 3, 10000, 0, 0, s);
  });
  while (!waiting) TM_MilliSleep(1);
  // The flag is set just before the call, so this pause gives the waiter time to block.
  TM_MilliSleep(50);
  // The waiter is using s, so the main thread records on a stack of its own.
  ERRLIB_ErrorStack *other = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&other), 0);
  // A signal that leaves the state as it was: the waiter waits on.
  EXPECT_EQ(STASYNC_StateChange(h, &state, 1, 1, 1, 0, 0, other), 0);
  TM_MilliSleep(50);
  EXPECT_EQ(STASYNC_StateChange(h, &state, 1, 3, 1, 0, 0, other), 0);
  waiter.join();
  // Read only after the join, which makes the waiter's write visible here. Ending on the first
  // signal would have left an error instead of 0.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count(), 0);
  ERRLIB_ErrorStack_Destroy(other);
}

TEST_F(StasyncTest, StateMovedElsewhereEndsTheWait) {
  std::atomic<bool> waiting{false};
  int32_t rc = -1;
  std::thread waiter([&] {
    waiting = true;
    rc = STASYNC_WaitForStateChange(h, &state, 3, STASYNC_INFINITE, 0, 0, s);
  });
  while (!waiting) TM_MilliSleep(1);
  TM_MilliSleep(50);
  ERRLIB_ErrorStack *other = nullptr;
  ASSERT_EQ(ERRLIB_ErrorStack_Create(&other), 0);
  EXPECT_EQ(STASYNC_StateChange(h, &state, 1, 2, 1, 0, 0, other), 0);
  waiter.join();
  EXPECT_EQ(rc, 1);
  // The state went from 1 to 2 while the waiter wanted 3. It reports the unexpected state with id
  // 11 and does not wait on, even with no time limit.
  EXPECT_TRUE(lastIs(11, "STASYNC_WaitForStateChange"));
  EXPECT_FALSE(heldElsewhere());
  ERRLIB_ErrorStack_Destroy(other);
}

}  // namespace
