#include "odbc/connection/basehandle.h"

#include <gtest/gtest.h>
#include <sql.h>

#include <thread>

namespace {

// Addresses that stand for objects: only their values are used.
alignas(8) char objects[4][8];

// A thread answers from its last look-ups while the table stays; any
// handle that leaves or comes in (from any thread) makes it look again.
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

}  // namespace
