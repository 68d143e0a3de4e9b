#include "odbc/connection/basehandle.h"

#include <gtest/gtest.h>
#include <sql.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Addresses that stand for objects: only their values are used.
alignas(8) char objects[4][8];

// Every handle that leaves or comes in (on any thread) is seen by the next
// look-up of every thread.
TEST(BaseHandlesTest, KnownHandlesFollowEveryChange) {
  const void *stmt = objects[0], *dbc = objects[1], *other = objects[2];
  EXPECT_EQ(BaseHandles::kindOf(nullptr), 0);
  EXPECT_EQ(BaseHandles::kindOf(stmt), 0);
  BaseHandles::enter(stmt, SQL_HANDLE_STMT);
  BaseHandles::enter(dbc, SQL_HANDLE_DBC);
  for (int round = 0; round < 3; round++) {
    EXPECT_TRUE(BaseHandles::is(stmt, SQL_HANDLE_STMT));
    EXPECT_TRUE(BaseHandles::is(dbc, SQL_HANDLE_DBC));
    EXPECT_FALSE(BaseHandles::is(stmt, SQL_HANDLE_DBC));
    EXPECT_EQ(BaseHandles::kindOf(other), 0);
  }
  // Freed on this thread: refused at once.
  BaseHandles::leave(stmt);
  EXPECT_EQ(BaseHandles::kindOf(stmt), 0);
  // The same address as another kind of handle.
  BaseHandles::enter(stmt, SQL_HANDLE_DESC);
  EXPECT_EQ(BaseHandles::kindOf(stmt), SQL_HANDLE_DESC);
  // Freed on another thread after this one looked it up.
  EXPECT_EQ(BaseHandles::kindOf(dbc), SQL_HANDLE_DBC);
  std::thread([&] { BaseHandles::leave(dbc); }).join();
  EXPECT_EQ(BaseHandles::kindOf(dbc), 0);
  // Entered again on another thread, as another kind.
  std::thread([&] { BaseHandles::enter(dbc, SQL_HANDLE_ENV); }).join();
  EXPECT_EQ(BaseHandles::kindOf(dbc), SQL_HANDLE_ENV);
  BaseHandles::leave(stmt);
  BaseHandles::leave(dbc);
  EXPECT_EQ(BaseHandles::kindOf(stmt), 0);
  EXPECT_EQ(BaseHandles::kindOf(dbc), 0);
}

// Look-ups read the registry without its lock while other threads enter
// and leave handles, enough of them to make the table grow several times:
// a live handle is always found with its kind, an address never entered
// is always refused. Bounded by counts, not by time.
TEST(BaseHandlesTest, LookUpsDuringChangesOnOtherThreads) {
  enum { STEADY = 16, CHURNED = 600, ROUNDS = 20, LOOKERS = 2 };
  struct alignas(16) Object {
    char bytes[16];
  };
  static Object steady[STEADY], churned[CHURNED], never[STEADY];
  for (int i = 0; i < STEADY; i++) BaseHandles::enter(&steady[i], (int16_t)(1 + i % 4));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> lookers;
  for (int n = 0; n < LOOKERS; n++) {
    lookers.emplace_back([&] {
      while (!done.load()) {
        for (int i = 0; i < STEADY; i++) {
          if (BaseHandles::kindOf(&steady[i]) != 1 + i % 4) wrong++;
          if (BaseHandles::kindOf(&never[i]) != 0) wrong++;
        }
      }
    });
  }
  std::thread changer([&] {
    for (int round = 0; round < ROUNDS; round++) {
      for (int i = 0; i < CHURNED; i++) BaseHandles::enter(&churned[i], SQL_HANDLE_STMT);
      for (int i = 0; i < CHURNED; i++)
        if (BaseHandles::kindOf(&churned[i]) != SQL_HANDLE_STMT) wrong++;
      for (int i = 0; i < CHURNED; i++) BaseHandles::leave(&churned[i]);
    }
  });
  changer.join();
  done = true;
  for (std::thread &t : lookers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < CHURNED; i++) EXPECT_EQ(BaseHandles::kindOf(&churned[i]), 0);
  for (int i = 0; i < STEADY; i++) {
    EXPECT_EQ(BaseHandles::kindOf(&steady[i]), 1 + i % 4);
    BaseHandles::leave(&steady[i]);
    EXPECT_EQ(BaseHandles::kindOf(&steady[i]), 0);
  }
}

}  // namespace
