/*
 * Exercises how local transactions start and end on a connection and across its environment,
 * against a test driver whose answers are scripted. The cases put the connection into a state
 * through BaseTestAccess, make the call, then read that state back together with what the test
 * connection recorded. The transactionOpen flag links the two halves: startTransactionIfNecessary
 * sets it once the driver has started, and a completion that succeeds clears it. After the
 * completion SQLTransact resets the connection's statements by the cursor behaviour the driver
 * reports. An enlistment in a distributed transaction rules out a local one.
 */
#include "odbc/connection/basetran.h"

#include <gtest/gtest.h>

#include "odbc/connection/baseattr.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::ConnectTest;
using odbc_test::TestConnection;
using odbc_test::TestStatement;

namespace {

class TransactionTest : public ConnectTest {
 protected:
  // Sets the two fields directly, without a connect or an attribute call, so the driver's records
  // stay empty. Autocommit off alone is not enough for a completion: with connected still 0 and no
  // open transaction, endTran sends nothing.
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
  // The second call finds transactionOpen already set and returns 0 without asking the driver, so
  // the count below stays at 1.
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(conn->countOf("startTransaction"), 1u);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 1);
  // Cleared by hand: the 0 read after the next call then shows that the enlistment kept the start
  // from happening.
  BaseTestAccess::transactionOpen(conn) = 0;
  BaseTestAccess::dtcEnlistState(conn) = BASE_DTC_ENLISTED;
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  BaseTestAccess::dtcEnlistState(conn) = BASE_DTC_NONE;
  // The scripted 1 makes the driver's start fail. The call hands that result back and must leave
  // transactionOpen at 0, or a later call would take the transaction as started.
  conn->script("startTransaction", {1});
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLEXECUTE);
  EXPECT_EQ(conn->startTransactionIfNecessary(), 1);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  BaseTestAccess::diagnostics(conn).exitCall(SQL_ERROR);
}

TEST_F(TransactionTest, AutocommitEndsNothing) {
  // The commit succeeds without reaching the driver: no completion is recorded and nothing is
  // asked of it.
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
  // Makes sure the flag is 0, so that the two completions recorded below cannot be owed to it;
  // being connected with autocommit off is enough.
  ASSERT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(conn->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(conn->endedTransactions, (std::vector<uint16_t>{SQL_COMMIT, SQL_ROLLBACK}));
}

TEST_F(TransactionTest, StatementsFollowTheCursorBehaviour) {
  // One row is the state before and after a completion under one behaviour. Delete takes a
  // prepared statement back to allocated; with the work-around it acts as close, so an open cursor
  // falls to prepared and the statement is marked for another prepare. Close does the same without
  // the mark, and preserve changes nothing. Four rows with commit and rollback give eight rounds.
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
      // Commit and rollback have separate behaviour items, so the answer is set for the one that
      // this round's completion has to read.
      conn->answer(type == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR,
                   c.behaviour);
      BaseTestAccess::workArounds(conn) = c.workArounds;
      BaseTestAccess::transactionOpen(conn) = 1;
      // The state and the mark are set anew in every round. Without that, the mark left by the
      // second row could still stand when the third expects none.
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
  // The driver's completion fails, so the transaction may still be open: the flag has to stay 1
  // for a later attempt.
  conn->scriptErrors("endTransaction", {60});
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 1);
  // A failing reset marks the result but the later statements are reset.
  conn->answer(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_CLOSE);
  TestStatement *first = newStatement();
  TestStatement *second = newStatement();
  BaseTestAccess::state(first) = BaseTestAccess::state(second) = BASE_STMT_CURSOR_OPEN;
  // The failure scripted for endTransaction is used up, so this commit does end the transaction
  // and clears the flag. The SQL_ERROR comes from the first statement's reset, which leaves its
  // cursor open.
  first->script("setToPreparedState", {1});
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(BaseTestAccess::state(first), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(BaseTestAccess::state(second), BASE_STMT_PREPARED);
}

TEST_F(TransactionTest, EnvironmentVisitsEveryConnection) {
  // Both register with the environment when constructed and leave it at the end of the case.
  // Connected is not set here: an open transaction flag is enough for the completion to go out.
  TestConnection second(env), third(env);
  for (TestConnection *c : {conn, &second, &third}) {
    BaseTestAccess::autocommit(c) = SQL_AUTOCOMMIT_OFF;
    BaseTestAccess::transactionOpen(c) = 1;
    c->answer(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE);
  }
  // The failure sits on the middle connection, so from whichever end the walk starts, another
  // connection lies behind it and must still be ended.
  second.scriptErrors("endTransaction", {60});
  EXPECT_EQ(env->SQLTransact(SQL_ROLLBACK), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(&second), 1);
  EXPECT_EQ(BaseTestAccess::transactionOpen(&third), 0);
  EXPECT_EQ(third.endedTransactions, std::vector<uint16_t>{SQL_ROLLBACK});
}

TEST_F(TransactionTest, DistributedHooks) {
  // Both pointers start non-null, so the nulls read afterwards prove that the call wrote them.
  char *open = (char *)"x", *close = (char *)"y";
  EXPECT_EQ(conn->getXaStr(&open, &close), 0);
  EXPECT_EQ(open, nullptr);
  EXPECT_EQ(close, nullptr);
  BaseTestAccess::diagnostics(conn).enterCall(SQL_API_SQLSETCONNECTATTR);
  // The qualified names bypass the test connection's overrides and run the base versions, which
  // refuse with HYC00, one record for each call.
  EXPECT_EQ(conn->BaseConnection::enlistInXa(), 1);
  EXPECT_EQ(conn->BaseConnection::unEnlistInXa(), 1);
  EXPECT_EQ(states(), (std::vector<std::string>{"HYC00", "HYC00"}));
  BaseTestAccess::diagnostics(conn).exitCall(SQL_ERROR);
  // Enlisted: each call runs the distributed hooks around it.
  BaseTestAccess::dtcEnlistState(conn) = BASE_DTC_ENLISTED;
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  BaseTestAccess::xaHoldsLock(conn) = 0;
  EXPECT_EQ(conn->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
}

}  // namespace

namespace {

// Enlistment through the test driver (the XA-holds-lock combination locks
// the connection lock twice under ThreadPerConnection and stays untested).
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
  // The first enlistment had nothing to leave; the second left one and entered again, which makes
  // one leave and two entries.
  EXPECT_EQ(conn->countOf("unEnlistInXa"), 1u);
  EXPECT_EQ(conn->countOf("enlistInXa"), 2u);
  // No local transaction while enlisted; a disconnect needs a dead connection.
  BaseTestAccess::autocommit(conn) = SQL_AUTOCOMMIT_OFF;
  EXPECT_EQ(conn->startTransactionIfNecessary(), 0);
  EXPECT_EQ(BaseTestAccess::transactionOpen(conn), 0);
  EXPECT_EQ(conn->SQLDisconnect(), SQL_ERROR);
  EXPECT_EQ(states(), std::vector<std::string>{"25000"});
  // With the connection marked dead the same disconnect goes through, and it leaves the enlistment
  // itself, which brings the count to 2.
  conn->connectionDead = 1;
  EXPECT_EQ(conn->SQLDisconnect(), SQL_SUCCESS);
  EXPECT_EQ(conn->countOf("unEnlistInXa"), 2u);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_NONE);
  // The saved attribute enlists again at the next connect; a failing
  // re-enlistment leaves the connection not enlisted.
  ASSERT_EQ(conn->SQLConnect((SQLCHAR *)"TestDsn", SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_XA);
  // The old enlistment is left before the new one is tried, so after the failure the state is none
  // and does not fall back to XA.
  conn->scriptErrors("enlistInXa", {60});
  EXPECT_EQ(conn->SQLSetConnectAttr(BASE_ATTR_ENLIST_IN_XA, (SQLPOINTER)1, 0), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::dtcEnlistState(conn), BASE_DTC_NONE);
}

}  // namespace
