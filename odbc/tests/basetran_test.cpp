#include "odbc/connection/basetran.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "odbc/connection/baseattr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;
using odbc_test::TestConnection;
using odbc_test::TestStatement;

namespace {

class TransactionTest : public ConnectTest {
 protected:
  void manualCommit() {
    BaseTestAccess::autocommit(conn) = SQL_AUTOCOMMIT_OFF;
    BaseTestAccess::connected(conn) = 1;
  }
};

TEST_F(TransactionTest, StartsOnceAndNotWhileEnlisted) {
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);  // autocommit
  EXPECT_EQ(conn->countOf("startTransaction"), 0u);
  manualCommit();
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(conn->countOf("startTransaction"), 1u);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 1);
  BaseTestAccess::transactionOpen(conn) = 0;
  BaseTestAccess::dtcEnlistState(conn) = BASE_DTC_ENLISTED;
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  BaseTestAccess::dtcEnlistState(conn) = BASE_DTC_NONE;
  conn->script("startTransaction", {1});
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLEXECUTE);
  EXPECT_EQ(conn->startTransactionIfNecessary(), 1);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  BaseTestAccess::diagnostics(conn).exitCall(SQL_ERROR);
}

TEST_F(TransactionTest, AutocommitEndsNothing) {
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  EXPECT_TRUE(conn->endedTransactions.empty());
  EXPECT_TRUE(conn->askedFor.empty());
}

TEST_F(TransactionTest, ManualCommitAlwaysReachesTheDriverWhenConnected) {
  // The server may hold a transaction the flag never saw: the completion
  // goes out all the same; an unconnected connection has nothing to end.
  BaseTestAccess::autocommit(conn) = SQL_AUTOCOMMIT_OFF;
  EXPECT_EQ(conn->endTran(SQL_COMMIT), 0);
  EXPECT_TRUE(conn->endedTransactions.empty());
  manualCommit();
  ASSERT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(conn->endedTransactions, (std::vector<uint16_t>{SQL_COMMIT, SQL_ROLLBACK}));
}

TEST_F(TransactionTest, StatementsFollowTheCursorBehaviour) {
  struct Case {
    intptr_t behaviour;
    uint32_t workArounds;
    int32_t before, after;
    bool reprepare;
  } cases[] = {
      {SQL_CB_DELETE, 0, BASE_STMT_PREPARED, BASE_STMT_ALLOCATED, false},
      {SQL_CB_DELETE, BASE_WA_CB_DELETE_AS_CLOSE, BASE_STMT_CURSOR_OPEN, BASE_STMT_PREPARED, true},
      {SQL_CB_CLOSE, 0, BASE_STMT_CURSOR_OPEN, BASE_STMT_PREPARED, false},
      {SQL_CB_PRESERVE, 0, BASE_STMT_CURSOR_OPEN, BASE_STMT_CURSOR_OPEN, false},
  };
  TestStatement *s = newStatement();
  TestStatement *idle = newStatement();
  ASSERT_NE(s, nullptr);
  manualCommit();
  for (const Case &c : cases) {
    for (uint16_t type : {SQL_COMMIT, SQL_ROLLBACK}) {
      conn->answer(type == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR,
                   c.behaviour);
      BaseTestAccess::workArounds(conn) = c.workArounds;
      BaseTestAccess::transactionOpen(conn) = 1;
      BaseTestAccess::state(s) = c.before;
      BaseTestAccess::bindFlags(s) = 0;
      size_t idleResets = idle->allocatedFlags.size();
      EXPECT_EQ(conn->SQLTransact(type), SQL_SUCCESS);
      EXPECT_EQ(conn->endedTransactions.back(), type);
      EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
      EXPECT_EQ(BaseTestAccess::state(s), c.after) << c.behaviour;
      EXPECT_EQ((BaseTestAccess::bindFlags(s) & BASE_BIND_NEEDS_REPREPARE) != 0, c.reprepare);
      EXPECT_EQ(idle->allocatedFlags.size(), idleResets);  // allocated: left alone
    }
  }
}

TEST_F(TransactionTest, FailuresKeepTheFlagOrGoOnWithTheWalk) {
  manualCommit();
  BaseTestAccess::transactionOpen(conn) = 1;
  conn->scriptErrors("endTransaction", {60});
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 1);
  // A failing reset marks the result but the later statements are reset.
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
  TestStatement *first = newStatement();
  TestStatement *second = newStatement();
  BaseTestAccess::state(first) = BaseTestAccess::state(second) = BASE_STMT_CURSOR_OPEN;
  first->script("setToPreparedState", {1});
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(BaseTestAccess::state(first), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(BaseTestAccess::state(second), BASE_STMT_PREPARED);
}

TEST_F(TransactionTest, EnvironmentVisitsEveryConnection) {
  TestConnection second(env), third(env);
  for (TestConnection *c : {conn, &second, &third}) {
    BaseTestAccess::autocommit(c) = SQL_AUTOCOMMIT_OFF;
    BaseTestAccess::transactionOpen(c) = 1;
    c->answer(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE);
  }
  second.scriptErrors("endTransaction", {60});
  EXPECT_EQ(env->SQLTransact(SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(&second), 1);
  EXPECT_EQ(BaseTestAccess::transactionOpen(&third), 0);
  EXPECT_EQ(third.endedTransactions, std::vector<uint16_t>{SQL_ROLLBACK});
}

TEST_F(TransactionTest, DistributedHooks) {
  char *open = (char *)"x", *close = (char *)"y";
  EXPECT_EQ(conn->getXaStr(&open, &close), 0);
  EXPECT_EQ(open, nullptr);
  EXPECT_EQ(close, nullptr);
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLSETCONNECTATTR);
  EXPECT_EQ(conn->BaseConnection::enlistInXa(), 1);
  EXPECT_EQ(conn->BaseConnection::unEnlistInXa(), 1);
  EXPECT_EQ(states(), (std::vector<std::string>{"HYC00", "HYC00"}));
  BaseTestAccess::diagnostics(conn).exitCall(SQL_ERROR);
  // Enlisted: each call runs the distributed hooks around it; a driver
  // that holds the lock in them does not lock what the entrance of
  // ThreadPerConnection holds already.
  BaseTestAccess::dtcEnlistState(conn) = BASE_DTC_ENLISTED;
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  for (uint8_t holds : {0, 1}) {
    BaseTestAccess::xaHoldsLock(conn) = holds;
    EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS) << (int)holds;
  }
  BaseTestAccess::xaHoldsLock(conn) = 0;
}

}  // namespace

namespace {

// Enlistment through the test driver.
TEST_F(TransactionTest, XaEnlistmentThroughTheTestDriver) {
  ASSERT_EQ(conn->SQLConnect((SQLCHAR *)"TestDsn", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  BaseTestAccess::xaSupported(conn) = 1;
  EXPECT_EQ(conn->SQLSetConnectAttr(BASE_ATTR_ENLIST_IN_XA, (SQLPOINTER)1, 0), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_XA);
  uint32_t enlisted = 0;
  EXPECT_EQ(conn->SQLGetConnectAttr(BASE_ATTR_ENLIST_IN_XA, &enlisted, 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(enlisted, 1u);
  // Enlisting again leaves the current enlistment first.
  EXPECT_EQ(conn->SQLSetConnectAttr(BASE_ATTR_ENLIST_IN_XA, (SQLPOINTER)1, 0), SQL_SUCCESS);
  EXPECT_EQ(conn->countOf("unEnlistInXa"), 1u);
  EXPECT_EQ(conn->countOf("enlistInXa"), 2u);
  // No local transaction while enlisted; a disconnect needs a dead connection.
  BaseTestAccess::autocommit(conn) = SQL_AUTOCOMMIT_OFF;
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(conn->SQLDisconnect(), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"25000"});
  conn->connectionDead = 1;
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(conn->countOf("unEnlistInXa"), 2u);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_NONE);
  // The saved attribute enlists again at the next connect; a failing
  // re-enlistment leaves the connection not enlisted.
  ASSERT_EQ(conn->SQLConnect((SQLCHAR *)"TestDsn", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_XA);
  conn->scriptErrors("enlistInXa", {60});
  EXPECT_EQ(conn->SQLSetConnectAttr(BASE_ATTR_ENLIST_IN_XA, (SQLPOINTER)1, 0), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_NONE);
}

bool isFree(VoCriticalSection &lock) {
  if (pthread_mutex_trylock(&lock.mutex) != 0) return false;
  pthread_mutex_unlock(&lock.mutex);
  return true;
}

// A driver that keeps the connection lock for a distributed transaction
// (XA-holds-lock): the enlisting thread holds the lock until it leaves the
// transaction, and its own calls meanwhile (of the connection and of its
// statements) pass the lock instead of locking it a second time; a call of
// another thread waits for the end of the transaction. Under
// ThreadPerConnection, whose entrance takes the same lock, and under
// ThreadSafe, where only the distributed-transaction hooks take it.
TEST_F(TransactionTest, XaHoldsTheConnectionLockUntilTheTransactionEnds) {
  ASSERT_EQ(conn->SQLConnect((SQLCHAR *)"TestDsn", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  TestStatement *s = newStatement();
  BaseTestAccess::xaSupported(conn) = 1;
  BaseTestAccess::xaHoldsLock(conn) = 1;
  VoCriticalSection &lock = BaseTestAccess::connectionLock(conn);
  auto enlist = [&](intptr_t on) {
    return conn->SQLSetConnectAttr(BASE_ATTR_ENLIST_IN_XA, (SQLPOINTER)on, 0);
  };
  auto enlisted = [&] {
    uint32_t value = 7;
    EXPECT_EQ(conn->SQLGetConnectAttr(BASE_ATTR_ENLIST_IN_XA, &value, 4, nullptr), SQL_SUCCESS);
    return value;
  };
  for (BaseThreadMode mode : {BASE_THREAD_PER_CONNECTION, BASE_THREAD_SAFE}) {
    SCOPED_TRACE(mode);
    BaseTestAccess::threadMode(conn) = mode;
    ASSERT_EQ(enlist(1), SQL_SUCCESS);
    EXPECT_FALSE(isFree(lock));
    EXPECT_EQ(enlisted(), 1u);
    EXPECT_EQ(s->run(SQL_API_SQLFETCH, [] { return (SQLRETURN)SQL_SUCCESS; }), SQL_SUCCESS);
    // Enlisting again keeps the lock.
    ASSERT_EQ(enlist(1), SQL_SUCCESS);
    EXPECT_FALSE(isFree(lock));

    // Another thread's call runs only after the transaction: it sees the
    // connection not enlisted.
    size_t entered = conn->countOf("driverStandardEntrance");
    std::atomic<uint32_t> seen{7};
    std::thread other([&] { seen = enlisted(); });
    if (mode == BASE_THREAD_SAFE) {
      // Its entrance gets as far as the distributed-transaction hook.
      for (int i = 0; i < 5000 && conn->countOf("driverStandardEntrance") == entered; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(seen, 7u);
    ASSERT_EQ(enlist(0), SQL_SUCCESS);
    other.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_TRUE(isFree(lock));
  }
  // A disconnect that leaves the transaction gives the lock up too.
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  ASSERT_EQ(enlist(1), SQL_SUCCESS);
  conn->connectionDead = 1;
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_NONE);
  EXPECT_TRUE(isFree(lock));
}

}  // namespace
