#include "runtime/cslib.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

#include "runtime/tests/support/errcheck.h"

namespace {

class CslibTest : public tarnw_test::StackTest {
 protected:
  int32_t count() { return tarnw_test::errorCount(s); }
};

TEST_F(CslibTest, LifeCycleSucceedsWithoutRecords) {
  CS_CriticalSection cs;
  EXPECT_EQ(CS_Init(&cs, s), 0);
  EXPECT_EQ(CS_Enter(&cs, s), 0);
  EXPECT_EQ(pthread_mutex_trylock(&cs), EBUSY);
  EXPECT_EQ(CS_Leave(&cs, s), 0);
  EXPECT_EQ(CS_Delete(&cs, s), 0);
  EXPECT_EQ(count(), 0);
}

// An owner may embed an error-checking mutex; misuse then shows the record
// that every failing call pushes.
TEST_F(CslibTest, FailurePushesOnlyTheOperatingSystemRecord) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  CS_CriticalSection cs;
  pthread_mutex_init(&cs, &attr);
  pthread_mutexattr_destroy(&attr);

  // Takes the record off; it must be the only one.
  auto recordIs = [&](int err, const char *from, const char *in) {
    return tarnw_test::takeOnly(s, tarnw_test::Want().id(err).origin(MOD_OS).from(from).in(in));
  };

  EXPECT_EQ(CS_Leave(&cs, s), 1);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(recordIs(EPERM, "pthread_mutex_unlock", "CS_Leave"));

  ASSERT_EQ(CS_Enter(&cs, s), 0);
  EXPECT_EQ(CS_Enter(&cs, s), 1);  // relocking is refused, not a hang
  EXPECT_TRUE(recordIs(EDEADLK, "pthread_mutex_lock", "CS_Enter"));
  EXPECT_EQ(CS_Leave(&cs, s), 0);

  // Destroying a held mutex is refused.
  ASSERT_EQ(CS_Enter(&cs, s), 0);
  EXPECT_EQ(CS_Delete(&cs, s), 1);
  EXPECT_TRUE(recordIs(EBUSY, "pthread_mutex_destroy", "CS_Delete"));
  EXPECT_EQ(CS_Leave(&cs, s), 0);
  EXPECT_EQ(CS_Delete(&cs, s), 0);
}

// The guard holds the section for its scope; unlock() ends the hold early
// and the scope's end then leaves nothing to release.
TEST(CsGuard, HoldsForItsScopeOrUntilUnlock) {
  CS_CriticalSection cs;
  ASSERT_EQ(CS_Init(&cs, nullptr), 0);
  {
    CS_Guard hold(&cs);
    EXPECT_EQ(pthread_mutex_trylock(&cs), EBUSY);
  }
  EXPECT_EQ(pthread_mutex_trylock(&cs), 0);
  pthread_mutex_unlock(&cs);
  {
    CS_Guard hold(&cs);
    hold.unlock();
    EXPECT_EQ(pthread_mutex_trylock(&cs), 0);
    pthread_mutex_unlock(&cs);
  }
  EXPECT_EQ(CS_Delete(&cs, nullptr), 0);
}

// The reverse guard frees a held section for its scope, another thread can
// take it meanwhile, and the section is held again once the scope ends.
TEST(CsReverseGuard, ReleasesForItsScopeAndRetakes) {
  CS_CriticalSection cs;
  ASSERT_EQ(CS_Init(&cs, nullptr), 0);
  {
    CS_Guard hold(&cs);
    {
      CS_ReverseGuard open(&cs);
      int taken = -1;
      std::thread other([&] {
        taken = pthread_mutex_trylock(&cs);
        if (taken == 0) pthread_mutex_unlock(&cs);
      });
      other.join();
      EXPECT_EQ(taken, 0);
    }
    EXPECT_EQ(pthread_mutex_trylock(&cs), EBUSY);
  }
  EXPECT_EQ(pthread_mutex_trylock(&cs), 0);
  pthread_mutex_unlock(&cs);
  { CS_ReverseGuard nothing(nullptr); }
  EXPECT_EQ(CS_Delete(&cs, nullptr), 0);
}

}  // namespace
