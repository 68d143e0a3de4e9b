/*
 * Exercises the connection base class through a scriptable test connection: its defaults, the
 * entrance and exit bracket around API calls, the function-support queries and the locking modes.
 * An entrance clears old diagnostics, makes the connection's error list current and takes the lock
 * its thread mode asks for; the matching exit undoes this and settles the return code. Tests
 * either call that pair directly or go through SQLGetFunctions, which runs inside it and asks the
 * driver hook that the threading tests use to hold a call in progress.
 */
#include "odbc/connection/baseconn.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "odbc/connection/baseenv.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testconn.h"

using odbc_test::OdbcTest;
using odbc_test::TestConnection;

namespace {

// The environment has driver number 22, which selects the shared lock in per-driver mode.
// Connections are locals of the test bodies, so they are gone before TearDown deletes the
// environment they point to.
class ConnTest : public OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    env = new BaseEnv(22);
  }
  void TearDown() override {
    delete env;
    OdbcTest::TearDown();
  }
  BaseEnv *env = nullptr;
};

TEST_F(ConnTest, ConstructionDefaults) {
  TestConnection conn(env);
  EXPECT_EQ(BaseTestAccess::loginTimeout(&conn), 15);
  EXPECT_EQ(BaseTestAccess::connectionTimeout(&conn), 0);
  EXPECT_EQ(BaseTestAccess::accessMode(&conn), 0);
  EXPECT_EQ(BaseTestAccess::autocommit(&conn), 1);
  EXPECT_EQ(BaseTestAccess::stmtOptions(&conn).cursorType, 0u);
  EXPECT_EQ(BaseTestAccess::stmtOptions(&conn).rowsetSize, 1u);
  EXPECT_EQ(BaseTestAccess::stmtOptions(&conn).flags, BASE_STMT_RETRIEVE_DATA);
  EXPECT_EQ(BaseTestAccess::stmtOptions(&conn).concurrency, 0u);
  EXPECT_EQ(BaseTestAccess::threadMode(&conn), BASE_THREAD_SAFE);
  EXPECT_EQ(BaseTestAccess::inputCpType(&conn), voCPLocale);
  EXPECT_EQ(BaseTestAccess::outputCpType(&conn), voCPLocale);
  EXPECT_STREQ(BaseTestAccess::outerJoinText(&conn), "");
  EXPECT_EQ(BaseTestAccess::environment(&conn), env);
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).connection(), &conn);
  EXPECT_EQ(BaseTestAccess::unicodeInfo(&conn).appWideType, (int32_t)sizeof(SQLWCHAR));
  EXPECT_EQ(BaseTestAccess::appCodePage(&conn), 4);  // no odbc.ini at all
  // A new statement's defaults are copied as a record.
  BaseStmtOptions copy = BaseTestAccess::stmtOptions(&conn);
  EXPECT_EQ(memcmp(&copy, &BaseTestAccess::stmtOptions(&conn), sizeof copy), 0);
}

// The setting is read while a connection is constructed, so the file is rewritten before each one.
// A negative, non-numeric, empty or missing value falls back to 4, and so does 2147483648, which
// is one more than an int32_t can hold.
TEST_F(ConnTest, ApplicationCodePageFromOdbcIni) {
  struct Case {
    const char *ini;
    int32_t want;
  } cases[] = {
      {"[ODBC]\nIANAAppCodePage=106\n", 106},      {"[ODBC]\nIANAAppCodePage=-999\n", 4},
      {"[ODBC]\nIANAAppCodePage=utf8\n", 4},       {"[ODBC]\nIANAAppCodePage=\n", 4},
      {"[ODBC]\nIANAAppCodePage=2147483648\n", 4}, {"[ODBC]\nOther=1\n", 4},
      {"[ODBC]\nIANAAppCodePage=1015\n", 1015},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(writeFile("odbc.ini", c.ini));
    TestConnection conn(env);
    EXPECT_EQ(BaseTestAccess::appCodePage(&conn), c.want) << c.ini;
  }
  // Nothing was posted on a list the caller had made current.
  BaseErrorList outer;
  // Makes this list current during the construction below, so a diagnostic raised by the unusable
  // value would land here and be counted.
  outer.enterCall(1);
  ASSERT_TRUE(writeFile("odbc.ini", "[ODBC]\nIANAAppCodePage=nonsense\n"));
  { TestConnection conn(env); }
  EXPECT_EQ(outer.recordCount(), 0u);
  outer.exitCall(SQL_SUCCESS);
}

TEST_F(ConnTest, ExitTurnsWarningsOnlyIntoSuccessWithInfo) {
  TestConnection conn(env);
  struct Case {
    const char *name;
    int warnings, errors;
    SQLRETURN in, out;
  } cases[] = {
      {"nothing", 0, 0, SQL_SUCCESS, SQL_SUCCESS},
      {"warnings", 2, 0, SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},
      {"error kept as success", 1, 1, SQL_SUCCESS, SQL_SUCCESS},
      {"failure stays", 1, 0, SQL_ERROR, SQL_ERROR},
      {"no data stays", 1, 0, SQL_NO_DATA, SQL_NO_DATA},
  };
  // All cases share one connection, so the zero record count after each entrance shows that the
  // entrance dropped what the case before had posted. At the exit, SQL_SUCCESS is raised to
  // SQL_SUCCESS_WITH_INFO only when there are warnings and no error: 2 and 0 raise it, 1 and 1 do
  // not. Other return codes pass through unchanged.
  for (const Case &c : cases) {
    ASSERT_EQ(conn.standardEntrance(SQL_API_SQLGETINFO, 0), 0);
    EXPECT_EQ(BaseTestAccess::diagnostics(&conn).recordCount(), 0u)
        << c.name;  // previous call's records gone
    EXPECT_EQ(VoErrorKeeper::getCurrentList(), &BaseTestAccess::diagnostics(&conn));
    EXPECT_EQ(BaseTestAccess::diagnostics(&conn).errorCursor, 1);
    EXPECT_EQ(BaseTestAccess::diagnostics(&conn).currentFunction, SQL_API_SQLGETINFO);
    for (int i = 0; i < c.warnings; i++) addOdbcWarning(2);
    for (int i = 0; i < c.errors; i++) addOdbcError(60);
    EXPECT_EQ(conn.standardExit(c.in, 0), c.out) << c.name;
    EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
  }
}

TEST_F(ConnTest, WrappedCallEntersOnce) {
  TestConnection conn(env);
  // A mode that locks, so that the nested entrance would show up if it tried to take the lock
  // again.
  BaseTestAccess::threadMode(&conn) = BASE_THREAD_PER_CONNECTION;
  ASSERT_EQ(conn.standardEntrance(SQL_API_SQLCONNECT, 1), 0);  // the wide method
  addOdbcWarning(2);
  // The narrow operation inside: entrance and exit are no-ops (no second lock).
  EXPECT_EQ(conn.standardEntrance(SQL_API_SQLCONNECT, 0), 0);
  addOdbcWarning(7);
  // The inner exit leaves the code alone although two warnings are waiting; only the outer exit,
  // marked by the second argument 1, turns it into SQL_SUCCESS_WITH_INFO.
  EXPECT_EQ(conn.standardExit(SQL_SUCCESS, 0), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::wrappedCall(&conn), 1);
  // Two records mean the inner entrance did not clear the warning posted before it.
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).count, 2u);
  EXPECT_EQ(conn.standardExit(SQL_SUCCESS, 1), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(BaseTestAccess::wrappedCall(&conn), 0);
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).count, 2u);
  // The lock was released: another entrance takes it again.
  EXPECT_EQ(conn.standardEntrance(SQL_API_SQLCONNECT, 0), 0);
  EXPECT_EQ(conn.standardExit(SQL_SUCCESS, 0), SQL_SUCCESS);
}

TEST_F(ConnTest, DriverEntranceAndExitHooks) {
  TestConnection conn(env);
  conn.failEntrance = 1;
  SQLUSMALLINT yes = 7;
  EXPECT_EQ(conn.SQLGetFunctions(SQL_API_SQLCONNECT, &yes), SQL_ERROR);
  // The failed entrance hook kept the body from running, so the output is untouched. The exit hook
  // still ran, as the last recorded call shows.
  EXPECT_EQ(yes, 7);
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).recordCount(), 1u);  // the hook's diagnostic remains
  EXPECT_EQ(conn.calls.back(), "driverStandardExit");
  conn.failEntrance = 0;
  conn.failExit = 1;
  EXPECT_EQ(conn.SQLGetFunctions(SQL_API_SQLCONNECT, &yes), SQL_ERROR);
  // Here the body did its work and wrote the answer; the failing exit hook alone turned the result
  // into SQL_ERROR.
  EXPECT_EQ(yes, SQL_TRUE);
  EXPECT_EQ(VoErrorKeeper::getCurrentList(), nullptr);
}

// Calls qualified with BaseConnection:: bypass the overrides in TestConnection and reach the base
// bodies. Output arguments start with values that differ from the expected ones, so a hook that
// wrote nothing would be noticed.
TEST_F(ConnTest, FrameworkHookBodies) {
  TestConnection conn(env);
  VoString native;
  EXPECT_EQ(conn.BaseConnection::expandNativeEscape(native, VoSubString("x"), 0, 0), 1);
  EXPECT_EQ(conn.BaseConnection::endTransaction(SQL_COMMIT), 1);
  intptr_t v = 0;
  BaseInfoValType t;
  EXPECT_EQ(conn.BaseConnection::getAskedForInfo(7, &v, &t), 1);
  EXPECT_EQ(conn.isBinaryCTypeHandled(SQL_C_BINARY), 0);
  int supported = 0;
  EXPECT_EQ(conn.BaseConnection::isFunctionSupported(999, &supported), 0);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(conn.initialize(), 0);
  EXPECT_EQ(conn.BaseConnection::modifyBrowse("a", nullptr), 0);
  int cancelled = 5;
  EXPECT_EQ(conn.BaseConnection::initDriverValueParser(nullptr, 0, &cancelled, nullptr), 0);
  EXPECT_EQ(cancelled, 0);
  // The cancel flag is optional: a null pointer is accepted as well.
  EXPECT_EQ(conn.BaseConnection::initDriverValueParser(nullptr, 0, nullptr, nullptr), 0);
  // A non-null pointer of the wrong type, used only for its value, so that a null result must have
  // been written by the call.
  VoValueParser *parser = (VoValueParser *)&conn;
  EXPECT_EQ(conn.BaseConnection::getDriverValueParser(&parser), 0);
  EXPECT_EQ(parser, nullptr);
  EXPECT_STREQ(conn.getFailoverAttributes(), "");
  EXPECT_EQ(conn.getFailoverShortAttributes(), EmptyFailoverAttributes);
  EXPECT_EQ(conn.getFailoverDefaultValues(), EmptyFailoverAttributes);
  BaseStatement *stmt = (BaseStatement *)&conn;
  conn.allocStatementError = BASE_ERR_GENERAL;
  // No entrance runs here, so the list is made current by hand; otherwise the failed allocation
  // would have no list of this connection to post its record on.
  BaseTestAccess::diagnostics(&conn).enterCall(SQL_API_SQLALLOCHANDLE);
  EXPECT_EQ(conn.allocStatement(&stmt), 1);
  EXPECT_EQ(stmt, nullptr);
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).exitCall(SQL_ERROR), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).recordCount(), 1u);
  // processBrowse: connectInit, then connectLogon whose result is ignored.
  conn.script("connectLogon", {1});
  EXPECT_EQ(conn.processBrowse(nullptr), 0);
  // When connectInit fails, its result is returned and connectLogon is skipped, which is why the
  // call trace below ends with a lone connectInit.
  conn.script("connectInit", {1});
  EXPECT_EQ(conn.processBrowse(nullptr), 1);
  std::vector<std::string> want = {"allocStatement", "connectInit", "connectLogon", "connectInit"};
  EXPECT_EQ(conn.calls, want);
}

TEST_F(ConnTest, GetFunctionsAllOdbc3) {
  TestConnection conn(env);
  conn.unsupportedFunctions = {SQL_API_SQLBROWSECONNECT, 3999};
  // The bitmap holds 250 words of 16 bits, one bit for each id from 0 to 3999. Id 3999 sits in
  // word 3999 / 16 = 249 at bit 3999 % 16 = 15. The extra word is a guard that must keep its
  // poison value.
  SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 1];
  poison(words);
  ASSERT_EQ(conn.SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
  EXPECT_EQ(conn.functionQueries, 4000u);
  auto bit = [&](int n) { return (words[n / 16] >> (n % 16)) & 1; };
  EXPECT_EQ(bit(SQL_API_SQLCONNECT), 1);
  EXPECT_EQ(bit(SQL_API_SQLBROWSECONNECT), 0);
  EXPECT_EQ(bit(SQL_API_SQLEXTENDEDFETCH), 1);
  EXPECT_EQ(bit(3999), 0);
  EXPECT_EQ(bit(3998), 1);
  EXPECT_EQ(words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xFFFF);  // nothing behind the 250 words
  // WorkArounds 1024: SQLExtendedFetch missing without asking the driver.
  BaseTestAccess::workArounds(&conn) = BASE_WA_NO_EXTENDED_FETCH;
  conn.functionQueries = 0;
  ASSERT_EQ(conn.SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
  // One query fewer than 4000: the id ruled out by the switch is answered without the driver.
  EXPECT_EQ(conn.functionQueries, 3999u);
  EXPECT_EQ(bit(SQL_API_SQLEXTENDEDFETCH), 0);
  EXPECT_EQ(bit(SQL_API_SQLFETCH), 1);
}

// A connected connection asks the driver about every id once; the whole
// mask and the single answers come from what it said then, the
// WorkArounds 1024 switch applied to both.
TEST_F(ConnTest, GetFunctionsOfAConnectedConnectionAskTheDriverOnce) {
  TestConnection conn(env);
  conn.unsupportedFunctions = {SQL_API_SQLBROWSECONNECT, SQL_API_SQLNATIVESQL, 3999};
  // Set by hand, without a login, to switch SQLGetFunctions to remembered answers; it is cleared
  // again before the connection is destroyed.
  BaseTestAccess::connected(&conn) = 1;
  SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE + 1];
  auto bit = [&](int n) { return (words[n / 16] >> (n % 16)) & 1; };
  // The second pass turns the switch on after the driver has already answered, so it has to be
  // applied on top of the remembered answers and not baked into them.
  for (bool noExtendedFetch : {false, true}) {
    SCOPED_TRACE(noExtendedFetch);
    BaseTestAccess::workArounds(&conn) = noExtendedFetch ? (uint32_t)BASE_WA_NO_EXTENDED_FETCH : 0u;
    poison(words);
    ASSERT_EQ(conn.SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_SUCCESS);
    EXPECT_EQ(words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], 0xFFFF);
    for (int n = 0; n < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; n++) {
      const bool no = n == SQL_API_SQLBROWSECONNECT || n == SQL_API_SQLNATIVESQL || n == 3999 ||
                      (noExtendedFetch && n == SQL_API_SQLEXTENDEDFETCH);
      ASSERT_EQ(bit(n), no ? 0 : 1) << n;
      // Ids 0 and 999 ask for the whole tables, not for themselves.
      if (n == SQL_API_ALL_FUNCTIONS || n == SQL_API_ODBC3_ALL_FUNCTIONS) continue;
      SQLUSMALLINT one = 9;
      ASSERT_EQ(conn.SQLGetFunctions((SQLUSMALLINT)n, &one), SQL_SUCCESS);
      ASSERT_EQ(one, no ? SQL_FALSE : SQL_TRUE) << n;
    }
  }
  // Two whole-table calls and 2 * 3998 = 7996 single calls together cost just one query per id.
  EXPECT_EQ(conn.functionQueries, 4000u);
  BaseTestAccess::connected(&conn) = 0;
}

// The older form of the call fills one word per function, 100 in all, instead of a bitmap. Id 0 is
// put to the driver like the others, so listing it as unsupported makes words[0] false. The word
// at index 100 must stay poisoned.
TEST_F(ConnTest, GetFunctionsOdbc2AndSingle) {
  TestConnection conn(env);
  conn.unsupportedFunctions = {0, SQL_API_SQLNATIVESQL};
  SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  poison(words);
  ASSERT_EQ(conn.SQLGetFunctions(SQL_API_ALL_FUNCTIONS, words), SQL_SUCCESS);
  EXPECT_EQ(words[0], SQL_FALSE);
  for (int n = 1; n < 100; n++)
    EXPECT_EQ(words[n], n == SQL_API_SQLNATIVESQL ? SQL_FALSE : SQL_TRUE) << n;
  EXPECT_EQ(words[100], 0xFFFF);
  SQLUSMALLINT one = 9;
  EXPECT_EQ(conn.SQLGetFunctions(SQL_API_SQLNATIVESQL, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  BaseTestAccess::workArounds(&conn) = BASE_WA_NO_EXTENDED_FETCH;
  EXPECT_EQ(conn.SQLGetFunctions(SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
  EXPECT_EQ(one, SQL_FALSE);
  // A failing query ends the call with SQL_ERROR; earlier words stay.
  conn.failFunctionQuery = 20;
  poison(words);
  EXPECT_EQ(conn.SQLGetFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words), SQL_ERROR);
  EXPECT_EQ(words[0] & 2, 2);
  EXPECT_EQ(BaseTestAccess::diagnostics(&conn).recordCount(), 1u);
}

// Holds the first query inside a connection call until released.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  // Both flags are read and written under m only. They serve as wait predicates, so a notification
  // sent before the other side starts waiting is not lost.
  bool inside = false, released = false;
  // Runs on the held thread. The wait gives up m, so release() can get in, and it ends after 10
  // seconds at the latest, so a failing test does not hang here.
  void hold() {
    std::unique_lock<std::mutex> l(m);
    inside = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(10), [&] { return released; });
  }
  // Runs on the test thread; false means that no call reached hold() within 10 seconds.
  bool waitInside() {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return inside; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    released = true;
    cv.notify_all();
  }
};

// Whether a second call (on `other`) runs while a first call on `first`
// is held inside.
bool secondCallRunsWhileFirstHeld(TestConnection &first, TestConnection &other) {
  Latch latch;
  // Atomic because the test thread polls it while the second thread sets it.
  std::atomic<bool> secondDone{false};
  // Both arguments may be the same connection, and then the second call runs this hook too; the
  // flag lets only the first one stop. It is cleared before hold(), and the second thread starts
  // after waitInside(), so that thread sees the new value.
  bool firstInHook = true;
  first.during["isFunctionSupported"] = [&] {
    if (firstInHook) {
      firstInHook = false;
      latch.hold();
    }
  };
  SQLUSMALLINT a = 0, b = 0;
  std::thread t1([&] { first.SQLGetFunctions(SQL_API_SQLCONNECT, &a); });
  // The second call must not start before the first is known to be inside with its lock taken, or
  // it could finish first and look concurrent.
  EXPECT_TRUE(latch.waitInside());
  std::thread t2([&] {
    other.SQLGetFunctions(SQL_API_SQLDISCONNECT, &b);
    secondDone = true;
  });
  // Bounded wait for the second call to finish while the first is held.
  for (int i = 0; i < 50 && !secondDone; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Sampled before the release, since afterwards the second call finishes in either case. False
  // means it did not finish within about 50 * 10 ms = 500 ms.
  bool ranConcurrently = secondDone;
  // Has to come before the joins: the first thread waits for it, and the second may be waiting for
  // the first one's lock.
  latch.release();
  t1.join();
  t2.join();
  EXPECT_EQ(a, SQL_TRUE);
  EXPECT_EQ(b, SQL_TRUE);
  // The hook refers to locals of this function, so it must not outlive the return.
  first.during.clear();
  return ranConcurrently;
}

TEST_F(ConnTest, ThreadPerConnectionSerialisesCallsOfOneConnection) {
  TestConnection conn(env), other(env);
  BaseTestAccess::threadMode(&conn) = BASE_THREAD_PER_CONNECTION;
  EXPECT_FALSE(secondCallRunsWhileFirstHeld(conn, conn));
  // Another connection has its own lock.
  BaseTestAccess::threadMode(&other) = BASE_THREAD_PER_CONNECTION;
  // The held connection still locks, but only its own lock, so a call on the other one goes
  // through.
  EXPECT_TRUE(secondCallRunsWhileFirstHeld(conn, other));
  // A disabled lock is skipped: the entrance takes nothing.
  BaseTestAccess::connectionLock(&conn).noLock = 1;
  ASSERT_EQ(conn.standardEntrance(SQL_API_SQLCONNECT, 0), 0);
  EXPECT_EQ(BaseTestAccess::entranceLock(&conn), nullptr);
  conn.standardExit(SQL_SUCCESS, 0);
  BaseTestAccess::connectionLock(&conn).noLock = 0;
}

TEST_F(ConnTest, ThreadPerDriverSerialisesCallsOfAllConnections) {
  TestConnection a(env), b(env);
  BaseTestAccess::threadMode(&a) = BaseTestAccess::threadMode(&b) = BASE_THREAD_PER_DRIVER;
  // Both connections belong to the environment with driver number 22 and therefore share one lock,
  // although they are separate objects.
  EXPECT_FALSE(secondCallRunsWhileFirstHeld(a, b));
  // Another driver number takes another entry.
  BaseEnv otherEnv(5);
  TestConnection c(&otherEnv);
  BaseTestAccess::threadMode(&c) = BASE_THREAD_PER_DRIVER;
  EXPECT_TRUE(secondCallRunsWhileFirstHeld(a, c));
  // ThreadSafe takes no lock at all.
  BaseTestAccess::threadMode(&a) = BaseTestAccess::threadMode(&b) = BASE_THREAD_SAFE;
  EXPECT_TRUE(secondCallRunsWhileFirstHeld(a, b));
}

TEST_F(ConnTest, ExitReleasesTheLockTheEntranceTook) {
  TestConnection conn(env);
  BaseTestAccess::threadMode(&conn) = BASE_THREAD_PER_DRIVER;
  ASSERT_EQ(conn.standardEntrance(SQL_API_SQLCONNECT, 0), 0);
  // The entrance records which lock it took; for this mode it is the shared entry of driver number
  // 22.
  EXPECT_EQ(BaseTestAccess::entranceLock(&conn), BaseEnv::driverLock(22));
  BaseTestAccess::threadMode(&conn) = BASE_THREAD_PER_CONNECTION;  // a connect changed the mode
  // The exit must release the recorded lock. Choosing it by the mode now set would pick the
  // connection's own lock and leave the driver entry held.
  EXPECT_EQ(conn.standardExit(SQL_SUCCESS, 0), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::entranceLock(&conn), nullptr);
  // The driver entry is free again: another connection of mode 2 enters.
  TestConnection other(env);
  BaseTestAccess::threadMode(&other) = BASE_THREAD_PER_DRIVER;
  // A thread of its own makes the check strict: if the lock lets its owner enter again, trying
  // from this thread would succeed even with the lock still held. Were it held, the new thread
  // would block and the join would not return.
  std::thread t([&] {
    EXPECT_EQ(other.standardEntrance(SQL_API_SQLCONNECT, 0), 0);
    other.standardExit(SQL_SUCCESS, 0);
  });
  t.join();
}

}  // namespace
