/*
 * Checks the scope objects that bracket an ODBC call on a statement, connection, descriptor or
 * environment: construction enters the call and takes the locks, finish() settles the return code
 * and leaves, and the destructor leaves when finish() was not reached. A plain call made inside a
 * wrapping one passes through, so warnings and locks stay with the outer call until it ends. Lock
 * state is probed from the same thread with isFree().
 */
#include "odbc/connection/basecall.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

// A mutex is free when it can be taken (and is then given back).
bool isFree(VoCriticalSection &lock) {
  // Probing from the thread that holds the lock works only while the mutex is not recursive; a
  // recursive one could be taken again and would look free.
  if (pthread_mutex_trylock(&lock.mutex) != 0) return false;
  pthread_mutex_unlock(&lock.mutex);
  return true;
}

class CallScopeTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // Statement locks are built only for an application using threads on a
    // "ThreadSafe" connection; the calls then take the connection's lock too.
    BaseTestAccess::threadMode(conn) = BASE_THREAD_SAFE;
    BaseTestAccess::applicationUsingThreads(conn) = 1;
    s = newStatement();
    // Changed back only after newStatement(), since the lock is built together with the statement
    // and stays with it.
    BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  }
  TestStatement *s = nullptr;
};

TEST_F(CallScopeTest, ScopeEndWithoutFinishExitsAndUnlocks) {
  {
    BaseStatementCall call(s, SQL_API_SQLROWCOUNT);
    ASSERT_TRUE(call.entered());
    EXPECT_FALSE(isFree(BaseTestAccess::stmtLock(s)));
    EXPECT_FALSE(isFree(BaseTestAccess::connectionLock(conn)));
    EXPECT_EQ(BaseTestAccess::functionId(s), SQL_API_SQLROWCOUNT);
  }
  EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  EXPECT_EQ(BaseTestAccess::functionId(s), BASE_NO_FUNCTION);
  EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
  // A finished call leaves the handle at its end of scope alone.
  {
    BaseStatementCall call(s, SQL_API_SQLROWCOUNT);
    ASSERT_TRUE(call.entered());
    addOdbcWarning(2);
    EXPECT_EQ(call.finish(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
    // next goes out of scope before call, so a second exit by call's destructor would act on a
    // statement that has already been left.
    BaseStatementCall next(s, SQL_API_SQLFETCH);
    ASSERT_TRUE(next.entered());
    EXPECT_EQ(next.finish(SQL_SUCCESS), SQL_SUCCESS);
  }
  EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
}

TEST_F(CallScopeTest, NestedPlainCallsPassThroughTheWrappingOne) {
  {
    BaseConnectionCall outer(conn, SQL_API_SQLCONNECT, BASE_CALL_WRAPPING);
    ASSERT_TRUE(outer.entered());
    addOdbcWarning(2);
    {
      BaseConnectionCall inner(conn, SQL_API_SQLCONNECT);
      EXPECT_TRUE(inner.entered());
      // Not promoted: the wrapping call makes the exit.
      EXPECT_EQ(inner.finish(SQL_SUCCESS), SQL_SUCCESS);
      EXPECT_EQ(BaseTestAccess::wrappedCall(conn), 1);
    }
    { BaseConnectionCall unfinished(conn, SQL_API_SQLCONNECT); }
    EXPECT_EQ(BaseTestAccess::wrappedCall(conn), 1);
    EXPECT_FALSE(isFree(BaseTestAccess::connectionLock(conn)));
    // The warning was added before the inner calls and still raises the code here, so neither of
    // them consumed it.
    EXPECT_EQ(outer.finish(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(BaseTestAccess::wrappedCall(conn), 0);
    EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  }
  // The same for a statement and a descriptor.
  {
    BaseStatementCall outer(s, SQL_API_SQLBINDPARAMETER, BASE_CALL_WRAPPING);
    ASSERT_TRUE(outer.entered());
    { BaseStatementCall inner(s, SQL_API_SQLFETCH); }
    EXPECT_EQ(BaseTestAccess::functionId(s), SQL_API_SQLBINDPARAMETER);
    EXPECT_FALSE(isFree(BaseTestAccess::stmtLock(s)));
  }
  EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
  EXPECT_EQ(BaseTestAccess::functionId(s), BASE_NO_FUNCTION);
  {
    BaseDescriptorCall outer(BaseTestAccess::ard(s), SQL_API_SQLGETDESCFIELD, BASE_CALL_WRAPPING);
    { BaseDescriptorCall inner(BaseTestAccess::ard(s), SQL_API_SQLGETDESCFIELD); }
    // A descriptor marks the wrapping call in its kindFlags; the bit must outlast the inner call
    // and go with the outer one.
    EXPECT_NE(BaseTestAccess::ard(s)->kindFlags & BASE_DESC_INNER, 0);
    EXPECT_FALSE(isFree(BaseTestAccess::connectionLock(conn)));
  }
  EXPECT_EQ(BaseTestAccess::ard(s)->kindFlags & BASE_DESC_INNER, 0);
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
}

TEST_F(CallScopeTest, EnvironmentCallPromotesWarnings) {
  BaseEnvCall call(env, SQL_API_SQLSETENVATTR);
  ASSERT_TRUE(call.entered());
  addOdbcWarning(2);
  EXPECT_EQ(call.finish(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
  // After finish() no error list is current, so a later warning cannot land in a call that is
  // over.
  EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
}

}  // namespace
