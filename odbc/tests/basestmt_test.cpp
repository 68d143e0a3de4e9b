/*
 * Exercises a statement through its whole life on a fixture connection: creation, the guarded call
 * wrapper, resets, execution, cancelling, descriptor arrays and default hooks. Private state is
 * set and read through BaseTestAccess, while TestStatement counts hook calls and can be told to
 * make them fail. Most call tests hand a lambda to run(), which performs the entrance, the body
 * and the exit, and then look at the return code, the error list and the locks. Several settings
 * are read when a statement is made, so tests change the connection first and create a new
 * statement afterwards.
 */
#include "odbc/statement/basestmt.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cnvcache.h"
#include "foundation/mds.h"
#include "foundation/ramalloc.h"
#include "odbc/statement/basecatinfo.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestColumn;
using odbc_test::TestStatement;

namespace {

// A mutex is free when it can be taken (and is then given back).
bool isFree(VoCriticalSection &lock) {
  // Tests call this from the thread that holds the lock as well. That gives a true answer only
  // while the mutex is not recursive, since a recursive one would let its owner in again and look
  // free.
  if (pthread_mutex_trylock(&lock.mutex) != 0) return false;
  pthread_mutex_unlock(&lock.mutex);
  return true;
}

// Adds two helpers to the shared fixture, which supplies env, conn and a ready statement called
// stmt.
class StatementTest : public StmtTest {
 protected:
  // Collects the class numbers in list order. Record positions start at 1, so the loop runs up to
  // and including recordCount(); an empty list gives an empty vector.
  std::vector<int> errors() {
    std::vector<int> out;
    for (uint32_t i = 1; i <= BaseTestAccess::errorList(stmt).recordCount(); i++)
      out.push_back(BaseTestAccess::errorList(stmt).getErrorAtPos((int32_t)i)->classNumber);
    return out;
  }
  // Only adds the flag. There is no counterpart that takes it away, so everything later in the
  // same test also runs as ODBC 2.
  void useOdbc2() { env->flags |= BASE_ENV_ODBC2; }
};

TEST_F(StatementTest, ConstructionAndInitialValues) {
  // These are stored on the connection before the statement exists, because a new statement is
  // expected to start out with the connection's option values.
  BaseTestAccess::stmtOptions(conn).maxRows = 77;
  BaseTestAccess::stmtOptions(conn).concurrency = SQL_CONCUR_LOCK;
  TestStatement *s = newStatement();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(BaseTestAccess::options(s).maxRows, 77u);
  EXPECT_EQ(BaseTestAccess::options(s).concurrency, (uint32_t)SQL_CONCUR_LOCK);
  EXPECT_EQ(BaseTestAccess::connection(s), conn);
  EXPECT_EQ(BaseTestAccess::errorList(s).connection(), conn);
  // Two, because the fixture's own stmt is already on the list; the new one is appended at the
  // end.
  EXPECT_EQ(BaseTestAccess::statements(conn).count, 2u);
  EXPECT_EQ(BaseTestAccess::statements(conn).getLastNode(), s);
  // -1 stands for an unknown count, so that 0 remains available as a real number of rows.
  EXPECT_EQ(BaseTestAccess::cachedRowCount(s), -1);
  EXPECT_EQ(BaseTestAccess::functionId(s), BASE_NO_FUNCTION);
  EXPECT_EQ(BaseTestAccess::wideCodePage(s), 1);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(s), 0u);
  EXPECT_EQ(BaseTestAccess::cacheNextRow(s), 1);
  EXPECT_EQ(BaseTestAccess::cacheRowSize(s), 0u);
  EXPECT_EQ(BaseTestAccess::xmlLayout(s), 1);
  EXPECT_EQ(BaseTestAccess::threadIdSet(s), 0);
  EXPECT_EQ(BaseTestAccess::state(s), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::kind(s), BASE_KIND_NONE);
  // Until an application assigns descriptors of its own, the active pair is the implicit pair.
  EXPECT_EQ(BaseTestAccess::apd(s), BaseTestAccess::implicitApd(s));
  EXPECT_EQ(BaseTestAccess::ard(s), BaseTestAccess::implicitArd(s));
  // Descriptions of parameters go to a second IPD, distinct from the one that serves execution,
  // yet tied to the same statement.
  EXPECT_NE(BaseTestAccess::describeIpd(s), BaseTestAccess::ipd(s));
  EXPECT_EQ(BaseTestAccess::describeIpd(s)->statement, s);
  EXPECT_TRUE(BaseTestAccess::ipd(s)->isIPD());
  EXPECT_EQ(BaseTestAccess::ird(s)->owningStatement(), s);
  // The statement locks are off unless the application uses threads on a
  // "ThreadSafe" connection; the cache stores keep their lock off.
  EXPECT_NE(BaseTestAccess::stmtLock(s).noLock, 0u);
  EXPECT_NE(BaseTestAccess::cancelLock(s).noLock, 0u);
  for (VoTmpFile &f : BaseTestAccess::cacheFiles(s)) {
    EXPECT_NE(f.lock.noLock, 0u);
    EXPECT_EQ(f.cacheSize, (uint32_t)BASE_CACHE_SIZE);
    EXPECT_EQ(f.spillPath, nullptr);
  }
  // No cache store may have created its spill file yet: rfind("vo", 0) gives 0 only for a name
  // that starts with "vo", so any such entry in the directory fails the test.
  for (const auto &entry : std::filesystem::directory_iterator(getenv("VO_TMPDIR")))
    EXPECT_NE(entry.path().filename().string().rfind("vo", 0), 0u) << entry.path();
  // Set before newStatement(), since the choice between real and disabled locks is made for the
  // new statement; a noLock of 0 means the lock works.
  BaseTestAccess::applicationUsingThreads(conn) = 1;
  TestStatement *locked = newStatement();
  EXPECT_EQ(BaseTestAccess::stmtLock(locked).noLock, 0u);
  EXPECT_EQ(BaseTestAccess::cancelLock(locked).noLock, 0u);
  // The application still uses threads here, but in this mode the statement's own lock is off
  // again.
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  EXPECT_NE(BaseTestAccess::stmtLock(newStatement()).noLock, 0u);
}

TEST_F(StatementTest, ConverterOwnership) {
  ASSERT_NE(BaseTestAccess::converter(stmt), nullptr);
  EXPECT_NE(BaseTestAccess::converter(stmt), BaseTestAccess::converter(conn));
  // Under "ThreadPerConnection" the connection's converter is shared and
  // survives the statement being dropped.
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  // Has to be in place before newStatement(), which is expected to take over this very pointer
  // instead of making a converter.
  BaseTestAccess::converter(conn) = new CharacterConverter();
  TestStatement *shared = newStatement();
  EXPECT_EQ(BaseTestAccess::converter(shared), BaseTestAccess::converter(conn));
  BaseTestAccess::threadMode(conn) = BASE_THREAD_SAFE;  // ownership is remembered, not re-read
  EXPECT_EQ(shared->resetToAllocated(1, 0), 0);
  // The first argument 1 means the statement is being dropped. Only then does the converter go,
  // and the same value reaches the setToAllocatedState hook, as allocatedFlags shows.
  EXPECT_EQ(stmt->resetToAllocated(1, 0), 0);
  EXPECT_EQ(BaseTestAccess::converter(stmt), nullptr);
  EXPECT_EQ(stmt->allocatedFlags, std::vector<uint16_t>{1});
}

// Moves the failure one allocation further on each pass, so that creation is interrupted at a
// different point every time. After a failure the caller's pointer must still be null and the
// connection's list must hold just the fixture's statement.
TEST_F(StatementTest, AllocationFailuresLeaveNothingBehind) {
  for (int pass = 0; pass < 12; pass++) {
    BaseStatement *made = nullptr;
    int rc;
    {
      // The inner scope ends the forced failure before the clean-up and the checks below, which
      // may allocate memory themselves.
      odbc_test::FailNext fail(1, pass);
      rc = conn->allocStatement(&made);
    }
    // Creation can succeed when the failure falls beyond its last allocation. The statement is
    // then reset as for a drop and deleted, so that the count of 1 still holds for later passes.
    if (rc == 0) {
      made->resetToAllocated(1, 0);
      delete made;
      continue;
    }
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(BaseTestAccess::statements(conn).count, 1u) << pass;
  }
}

// Follows the error list through a call: it is the current list while the body runs, stops being
// so afterwards, and is emptied when the next call begins.
TEST_F(StatementTest, WarningsOnlyGiveSuccessWithInfo) {
  EXPECT_EQ(
      stmt->run(SQL_API_SQLFETCH,
                [&] {
                  EXPECT_EQ(VoErrorKeeper::getCurrentList(), &BaseTestAccess::errorList(stmt));
                  EXPECT_EQ(BaseTestAccess::functionId(stmt), SQL_API_SQLFETCH);
                  EXPECT_EQ(BaseTestAccess::errorList(stmt).currentFunction, SQL_API_SQLFETCH);
                  addOdbcWarning(BASE_ERR_TRUNCATED);
                  return (SQLRETURN)SQL_SUCCESS;
                }),
      SQL_SUCCESS_WITH_INFO);
  // The function id is valid only during the call, so code that runs between calls sees
  // BASE_NO_FUNCTION.
  EXPECT_EQ(BaseTestAccess::functionId(stmt), BASE_NO_FUNCTION);
  EXPECT_NE(VoErrorKeeper::getCurrentList(), &BaseTestAccess::errorList(stmt));
  // An error among the diagnostics keeps the result; the list is sorted.
  EXPECT_EQ(stmt->run(SQL_API_SQLFETCH,
                      [&] {
                        addOdbcWarning(BASE_ERR_TRUNCATED);
                        addOdbcError(BASE_ERR_GENERAL);
                        addOdbcError(27);
                        return (SQLRETURN)SQL_SUCCESS;
                      }),
            SQL_SUCCESS);
  // Added as warning, general error, then 27, but read back as 08S01, HY000, 01004: the connection
  // failure comes first and the warning last, whatever the order of arrival.
  std::vector<std::string> want = {"08S01", "HY000", "01004"};
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), want);
  // The next call starts with an empty list.
  EXPECT_EQ(stmt->run(SQL_API_SQLFETCH, [] { return (SQLRETURN)SQL_SUCCESS; }), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 0u);
}

// Runs a table of calls through the exit logic. An UPDATE, DELETE or INSERT that succeeds with 0
// rows becomes SQL_NO_DATA for the executing functions under ODBC 3; with 3 rows, with an error,
// with a SELECT or under ODBC 2 the body's result stands.
TEST_F(StatementTest, NoDataRuleAndDiagnosticHeader) {
  struct Case {
    // Cases with this set must come last in the table, because the flag stays on for the rows that
    // follow.
    bool odbc2;
    uint16_t function;
    VoSqlVerb verb;
    int32_t rows;
    SQLRETURN body;
    SQLRETURN want;
    // Expected row count in the diagnostic header. It follows the affected rows for executing
    // calls and SQLSetPos, but stays 0 for SQLRowCount even though 5 rows are on record.
    int32_t headerRows;
  } cases[] = {
      {false, SQL_API_SQLEXECUTE, VoVerbUpdate, 0, SQL_SUCCESS, SQL_NO_DATA, 0},
      {false, SQL_API_SQLEXECUTE, VoVerbUpdate, 0, SQL_SUCCESS, SQL_NO_DATA, 0},  // verb survives
      {false, SQL_API_SQLEXECDIRECT, VoVerbDelete, 0, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, 0},
      {false, SQL_API_SQLPARAMDATA, VoVerbInsert, 0, SQL_SUCCESS, SQL_NO_DATA, 0},
      {false, SQL_API_SQLEXECUTE, VoVerbUpdate, 3, SQL_SUCCESS, SQL_SUCCESS, 3},
      {false, SQL_API_SQLEXECUTE, VoVerbUpdate, 0, SQL_ERROR, SQL_ERROR, 0},
      {false, SQL_API_SQLEXECUTE, VoVerbSelect, 0, SQL_SUCCESS, SQL_SUCCESS, 0},
      {false, SQL_API_SQLMORERESULTS, VoVerbUpdate, 0, SQL_SUCCESS, SQL_SUCCESS, 0},
      {false, SQL_API_SQLSETPOS, VoVerbUpdate, 5, SQL_SUCCESS, SQL_SUCCESS, 5},
      {false, SQL_API_SQLROWCOUNT, VoVerbUpdate, 5, SQL_SUCCESS, SQL_SUCCESS, 0},
      {true, SQL_API_SQLEXECUTE, VoVerbUpdate, 0, SQL_SUCCESS, SQL_SUCCESS, 0},
  };
  for (const Case &c : cases) {
    if (c.odbc2) useOdbc2();
    // Verb and row count are written afresh for each case, so no case depends on what the previous
    // call left in them.
    BaseTestAccess::verb(stmt) = c.verb;
    BaseTestAccess::affectedRows(stmt) = c.rows;
    EXPECT_EQ(stmt->run(c.function, [&] { return c.body; }), c.want) << c.function << " " << c.verb;
    EXPECT_EQ(BaseTestAccess::errorList(stmt).rowCount, c.headerRows) << c.function;
  }
  // Execution ids set the dynamic function from the statement's verb.
  BaseTestAccess::verb(stmt) = VoVerbSelect;
  stmt->run(SQL_API_SQLEXECDIRECT, [] { return (SQLRETURN)SQL_SUCCESS; });
  EXPECT_STREQ(BaseTestAccess::errorList(stmt).dynamicFunction, "SELECT CURSOR");
  // A function that executes nothing must clear the name again, or the header would still describe
  // the earlier SELECT.
  stmt->run(SQL_API_SQLFETCH, [] { return (SQLRETURN)SQL_SUCCESS; });
  EXPECT_STREQ(BaseTestAccess::errorList(stmt).dynamicFunction, "");
}

// The body reports 9 rows each time; the exit decides whether that number may stay in the
// diagnostic header or goes back to 0.
TEST_F(StatementTest, CursorRowCountNeedsTheCapability) {
  auto run = [&](uint16_t function) {
    return stmt->run(function, [&] {
      BaseTestAccess::errorList(stmt).cursorRowCount = 9;
      return (SQLRETURN)SQL_SUCCESS;
    });
  };
  run(SQL_API_SQLEXECUTE);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).cursorRowCount, 0);
  // Capability and cursor type have to agree: with this bit in the static set and a static cursor
  // the 9 survives SQLExecute, while SQLFetch still ends with 0.
  BaseTestAccess::staticCaps(conn) = 0x200;
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  run(SQL_API_SQLEXECUTE);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).cursorRowCount, 9);
  run(SQL_API_SQLFETCH);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).cursorRowCount, 0);
  // Only the static capabilities were changed, so a keyset cursor does not profit from them.
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  run(SQL_API_SQLMORERESULTS);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).cursorRowCount, 0);
}

// Nests one run() in another, as a wide-character function does when it calls its narrow twin. The
// last argument 1 marks the outer call, and the inner one then skips clearing, locking and the
// driver hooks.
TEST_F(StatementTest, InnerCallDoesNothingAtEntranceAndExit) {
  // This mode makes the outer call take the connection's lock, so an inner call that tried to take
  // it again would hang the test.
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  SQLRETURN rc = stmt->run(
      SQL_API_SQLPREPARE,
      [&] {
        addOdbcWarning(BASE_ERR_TRUNCATED);
        EXPECT_EQ(BaseTestAccess::outerCall(stmt), 1u);
        // The narrow operation inside: same list, no second lock.
        SQLRETURN inner = stmt->run(SQL_API_SQLPREPARE, [&] {
          // The outer warning is still there, which shows that the inner entrance did not empty
          // the list.
          EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 1u);
          addOdbcError(BASE_ERR_GENERAL);
          return (SQLRETURN)SQL_ERROR;
        });
        EXPECT_EQ(inner, SQL_ERROR);
        // The inner exit must leave the lock alone, as the outer body is still running and depends
        // on it.
        EXPECT_FALSE(isFree(BaseTestAccess::connectionLock(conn)));
        EXPECT_EQ(BaseTestAccess::functionId(stmt), SQL_API_SQLPREPARE);
        return inner;
      },
      1);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::outerCall(stmt), 0u);
  // One warning from the outer body and one error from the inner body, both kept in the same list.
  EXPECT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 2u);
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  EXPECT_EQ(stmt->countOf("driverStandardEntrance"), 1u);
  EXPECT_EQ(stmt->countOf("driverStandardExit"), 1u);
}

// A driver hook that refuses at the entrance must not leave locks behind: the body is skipped, the
// call gives SQL_ERROR, and the exit still runs once to undo what the entrance had done.
TEST_F(StatementTest, RefusedEntranceReleasesEverything) {
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  BaseTestAccess::applicationUsingThreads(conn) = 1;
  stmt->failEntrance = 1;
  bool ran = false;
  EXPECT_EQ(stmt->run(SQL_API_SQLFETCH,
                      [&] {
                        ran = true;
                        return (SQLRETURN)SQL_SUCCESS;
                      }),
            SQL_ERROR);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY000"});
  EXPECT_EQ(BaseTestAccess::functionId(stmt), BASE_NO_FUNCTION);
  EXPECT_EQ(stmt->countOf("driverStandardExit"), 1u);
  // Switched off so that the next call gets past the entrance and only the exit hook can fail it.
  // The lock must be released even then.
  stmt->failEntrance = 0;
  // A failing exit hook fails the call.
  stmt->failExit = 1;
  EXPECT_EQ(stmt->run(SQL_API_SQLFETCH, [] { return (SQLRETURN)SQL_SUCCESS; }), SQL_ERROR);
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
}

// Checks which shared lock guards a call: the connection's own in one mode, one common to the
// driver in the other. Statement calls and descriptor calls must agree on it, or they could run
// side by side on the same connection.
TEST_F(StatementTest, ConnectionLevelLockByThreadCapability) {
  // Done first, because the driver lock is looked up by the environment's driver number and must
  // exist before the table below takes its address.
  ASSERT_EQ(env->initialize(), 0);
  VoCriticalSection *driverLock = BaseEnv::driverLock(env->OdbcDriverNumber);
  ASSERT_NE(driverLock, nullptr);
  struct Case {
    BaseThreadMode mode;
    VoCriticalSection *lock;
  } cases[] = {{BASE_THREAD_PER_CONNECTION, &BaseTestAccess::connectionLock(conn)},
               {BASE_THREAD_PER_DRIVER, driverLock}};
  for (const Case &c : cases) {
    BaseTestAccess::threadMode(conn) = c.mode;
    stmt->run(SQL_API_SQLFETCH, [&] {
      EXPECT_FALSE(isFree(*c.lock)) << c.mode;
      return (SQLRETURN)SQL_SUCCESS;
    });
    EXPECT_TRUE(isFree(*c.lock)) << c.mode;
    // A descriptor call takes the same lock.
    ASSERT_EQ(BaseTestAccess::ard(stmt)->standardEntrance(SQL_API_SQLGETDESCFIELD, 0), 0);
    EXPECT_FALSE(isFree(*c.lock)) << c.mode;
    // Entrance and exit form a pair. Without this call the lock would stay held, and the next
    // round would wait for it for ever.
    BaseTestAccess::ard(stmt)->standardExit(SQL_SUCCESS, 0);
    EXPECT_TRUE(isFree(*c.lock)) << c.mode;
  }
}

TEST_F(StatementTest, StatementLocksAreHeldForTheCall) {
  BaseTestAccess::applicationUsingThreads(conn) = 1;
  // The fixture's stmt was made before the thread flag was set, so a new statement is needed to
  // get working locks.
  TestStatement *s = newStatement();
  s->run(SQL_API_SQLFETCH, [&] {
    EXPECT_FALSE(isFree(BaseTestAccess::stmtLock(s)));
    // The cancel lock stays free during the call, so that a cancel from another thread need not
    // wait for the running function to end.
    EXPECT_TRUE(isFree(BaseTestAccess::cancelLock(s)));
    return (SQLRETURN)SQL_SUCCESS;
  });
  EXPECT_TRUE(isFree(BaseTestAccess::stmtLock(s)));
  EXPECT_TRUE(isFree(BaseTestAccess::cancelLock(s)));
}

// Under ODBC 2 the exit itself acts on a cancel request: it cleans the statement up, replaces
// SQL_NEED_DATA by SQL_ERROR and adds HY008. The request is cleared, so it cannot hit the next
// call.
TEST_F(StatementTest, CancelAtExitUnderOdbc2) {
  useOdbc2();
  BaseTestAccess::kind(stmt) = BASE_KIND_DIRECT;
  BaseTestAccess::state(stmt) = BASE_STMT_NEED_DATA;
  EXPECT_EQ(stmt->run(SQL_API_SQLPARAMDATA,
                      [&] {
                        BaseTestAccess::cancelRequested(stmt) =
                            1;  // as SQLCancel on another thread
                        return (SQLRETURN)SQL_NEED_DATA;
                      }),
            SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY008"});
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::cancelRequested(stmt), 0);
  // A failing clean-up still gives SQL_ERROR, without the cancel record.
  BaseTestAccess::state(stmt) = BASE_STMT_NEED_DATA;
  // Queues 1 as the hook's next result. It is used up by one call, after which the hook succeeds
  // again.
  stmt->script("setToAllocatedState", {1});
  EXPECT_EQ(stmt->run(SQL_API_SQLPARAMDATA,
                      [&] {
                        BaseTestAccess::cancelRequested(stmt) = 1;
                        return (SQLRETURN)SQL_SUCCESS;
                      }),
            SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY000"});
}

// The fixture runs as ODBC 3 unless told otherwise. There the exit only clears the request; the
// result and the NEED_DATA state stay as the body left them.
TEST_F(StatementTest, CancelUnderOdbc3IsLeftToTheDriver) {
  BaseTestAccess::state(stmt) = BASE_STMT_NEED_DATA;
  EXPECT_EQ(stmt->run(SQL_API_SQLPARAMDATA,
                      [&] {
                        BaseTestAccess::cancelRequested(stmt) = 1;
                        return (SQLRETURN)SQL_NEED_DATA;
                      }),
            SQL_NEED_DATA);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_NEED_DATA);
  EXPECT_EQ(BaseTestAccess::cancelRequested(stmt), 0);
}

// Holds the connection's lock so that a second thread stops inside its entrance, then cancels that
// waiting call. The request must be noticed once the lock is obtained and before the driver hook
// or the body runs.
TEST_F(StatementTest, CancelWhileWaitingForTheLockRefusesTheCall) {
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  BaseTestAccess::connectionLock(conn).enter();
  BaseTestAccess::cancelRequested(stmt) = 7;  // the entrance clears it before it locks
  std::atomic<SQLRETURN> result{SQL_INVALID_HANDLE};
  std::thread caller(
      [&] { result = stmt->run(SQL_API_SQLFETCH, [] { return (SQLRETURN)SQL_SUCCESS; }); });
  // The change from 7 to 0 tells this thread that the caller has gone past the clearing step; a
  // request set earlier would be wiped out. The wait is limited to 5000 rounds of at least 1 ms,
  // so a fault shows up as a failed check and not as an endless loop.
  for (int i = 0; i < 5000 && BaseTestAccess::cancelRequested(stmt) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(BaseTestAccess::cancelRequested(stmt), 0);
  // Must be set before the lock is released, or the caller could pass its check without seeing it.
  BaseTestAccess::cancelRequested(stmt) = 1;
  BaseTestAccess::connectionLock(conn).leave();
  caller.join();
  EXPECT_EQ(result, SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"HY008"});
  EXPECT_EQ(stmt->countOf("driverStandardEntrance"), 0u);
  EXPECT_TRUE(isFree(BaseTestAccess::connectionLock(conn)));
}

// Calls the statement from changing threads. Each change has to make the new thread's error list
// and thread record the current ones, and give the old record back.
TEST_F(StatementTest, ThreadChangeRegistersTheCaller) {
  std::vector<pthread_t> callers;
  auto call = [&] {
    stmt->run(SQL_API_SQLFETCH, [&] {
      EXPECT_EQ(VoErrorKeeper::getCurrentList(), &BaseTestAccess::errorList(stmt));
      EXPECT_TRUE(pthread_equal(BaseTestAccess::threadId(stmt), pthread_self()));
      // Needs no lock, since every thread is joined before the next one starts and before the
      // vector is read.
      callers.push_back(pthread_self());
      return (SQLRETURN)SQL_SUCCESS;
    });
  };
  for (int round = 0; round < 2; round++) {
    for (int t = 0; t < 2; t++) {
      std::thread caller(call);
      caller.join();
      ASSERT_NE(BaseTestAccess::threadInfo(stmt), nullptr);
      EXPECT_TRUE(pthread_equal(BaseTestAccess::threadInfo(stmt)->threadId, callers.back()));
      // A count that rose to 2 would mean that a record was taken without being returned when the
      // thread changed.
      EXPECT_EQ(BaseTestAccess::threadInfo(stmt)->count, 1u);  // the old record was given back
    }
  }
  ASSERT_EQ(callers.size(), 4u);
  EXPECT_TRUE(BaseTestAccess::threadIdSet(stmt));
  // The same thread twice registers once.
  call();
  VoThreadInfo *mine = BaseTestAccess::threadInfo(stmt);
  uint32_t count = mine->count;
  // The caller has not changed, so the same record is kept and its count does not grow.
  call();
  EXPECT_EQ(BaseTestAccess::threadInfo(stmt), mine);
  EXPECT_EQ(mine->count, count);
}

// The stack carries plain size_t values: small step numbers, addresses and even SIZE_MAX come back
// unaltered. Popping from an empty stack gives 0, so a pushed 0 could not be told from the end.
TEST_F(StatementTest, ReentryStackIsLastInFirstOut) {
  EXPECT_EQ(stmt->pushReentry(1), 0);
  EXPECT_EQ(stmt->pushReentry((size_t)&BaseTestAccess::errorList(stmt)), 0);
  EXPECT_EQ(stmt->pushReentry(SIZE_MAX), 0);
  EXPECT_EQ(stmt->popReentry(), SIZE_MAX);
  EXPECT_EQ(stmt->popReentry(), (size_t)&BaseTestAccess::errorList(stmt));
  EXPECT_EQ(stmt->popReentry(), 1u);
  EXPECT_EQ(stmt->popReentry(), 0u);
  // A suspended operation returns SQL_STILL_EXECUTING through the exit.
  EXPECT_EQ(stmt->run(SQL_API_SQLEXECUTE,
                      [&] {
                        // Flag and stack entry go together when an operation is suspended. The
                        // exit must keep the entry, which is popped after the call has returned.
                        BaseTestAccess::execFlags(stmt) |= BASE_EXEC_REENTRY_PENDING;
                        stmt->pushReentry(2);
                        return (SQLRETURN)SQL_STILL_EXECUTING;
                      }),
            SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->popReentry(), 2u);
}

// A catalog holder without rows of its own.
class EmptyHolder : public BaseCatalogInfo {
 public:
  // Serves only to give a statement a catalog object that a reset can dispose of.
  explicit EmptyHolder(BaseStatement *s) : BaseCatalogInfo(s, DD_TABLES) {}
  int getData(uint16_t, int16_t, BaseOutString *) override { return 0; }
};

// Fills nearly every piece of per-statement state with a value that differs from its initial one
// and then resets, so that a field the reset forgets stands out.
TEST_F(StatementTest, ResetToAllocated) {
  BaseTestAccess::lockedRow(stmt) = 4;
  BaseTestAccess::numParams(stmt) = 3;
  BaseTestAccess::bindFlags(stmt) = 0x3F;  // every flag
  BaseTestAccess::execFlags(stmt) = 0x3F;
  BaseTestAccess::stmtFlags(stmt) = 0x0F;
  BaseTestAccess::positioned(stmt) = BaseTestAccess::procedureCall(stmt) =
      BaseTestAccess::hasUnion(stmt) = BaseTestAccess::multiTable(stmt) = 1;
  BaseTestAccess::paramsDescribed(stmt) = 2;
  // This and the other objects created here are handed over to the statement. The reset has to
  // dispose of them, since the test itself does not delete them.
  BaseTestAccess::cofcOrigDesc(stmt) = new BaseCofC(conn);
  BaseTestAccess::cofcDesc(stmt) = new BaseCofC(conn);
  // Points at the statement itself on purpose: the reset may only clear this reference, never
  // delete its target.
  BaseTestAccess::cursorStmt(stmt) = stmt;
  BaseTestAccess::catalogInfo(stmt) = new EmptyHolder(stmt);
  BaseTestAccess::sqlCopy(stmt) = new BaseSqlString("SELECT 1", SQL_NTS);
  BaseTestAccess::savedSql(stmt) = (char *)ramAllocZ(10);
  BaseTestAccess::savedSqlLen(stmt) = 8;
  BaseTestAccess::kind(stmt) = BASE_KIND_PREPARED;
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  BaseTestAccess::cachedRowCount(stmt) = 12;
  BaseTestAccess::errorList(stmt).cursorRowCount = 5;
  BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_READ_ONLY;
  // A saved value other than 0 means that the concurrency was changed for the last execution. The
  // reset puts it back, here from read-only to SQL_CONCUR_LOCK, and sets the saved value to 0.
  BaseTestAccess::options(stmt).savedConcurrency = SQL_CONCUR_LOCK;
  BaseTestAccess::cacheRowsCached(stmt) = 9;
  // Puts 16 bytes into one of the cache stores, so that the check for an end mark of 1 proves that
  // the store was rewound.
  ASSERT_EQ(BaseTestAccess::cacheFiles(stmt)[2].tmpWrite(
                BaseTestAccess::cacheFiles(stmt)[2].getContiguousSpace(16), "0123456789abcdef", 16),
            0);
  // Created directly and not deleted here, because the parent's reset is expected to dispose of
  // its child statement.
  TestStatement *child = new TestStatement(conn);
  ASSERT_EQ(child->initialize(), 0);
  BaseTestAccess::child(stmt) = child;
  ASSERT_EQ(stmt->allocArrays(3, BASE_ARRAYS_IRD), 0);
  BaseTestAccess::numResultCols(stmt) = 3;
  // The first argument 0 says that the statement lives on, so its converter is kept; the second is
  // passed to unbindParams, which is why 1 appears in unbindModes.
  EXPECT_EQ(stmt->resetToAllocated(0, 1), 0);
  EXPECT_EQ(stmt->countOf("unlockRandomRow"), 1u);
  EXPECT_EQ(BaseTestAccess::lockedRow(stmt), 0u);
  EXPECT_EQ(stmt->unbindModes, std::vector<uint16_t>{1});
  EXPECT_EQ(stmt->allocatedFlags, std::vector<uint16_t>{0});
  EXPECT_EQ(stmt->countOf("abortRowModification"), 1u);
  EXPECT_EQ(BaseTestAccess::numParams(stmt), 0);
  // Not every flag is cleared. Of the six set bits these three survive, and the two checks that
  // follow name the survivors in the other flag words.
  EXPECT_EQ(BaseTestAccess::bindFlags(stmt),
            BASE_BIND_BINDINGS_CHANGED | BASE_BIND_GETDATA_EXHAUSTED | BASE_BIND_END_OF_DATA);
  EXPECT_EQ(BaseTestAccess::execFlags(stmt), BASE_EXEC_REENTRY_PENDING);
  EXPECT_EQ(BaseTestAccess::stmtFlags(stmt), BASE_SF_COFC_REWRITTEN | BASE_SF_FRESHLY_PREPARED);
  EXPECT_EQ(BaseTestAccess::positioned(stmt) + BaseTestAccess::procedureCall(stmt) +
                BaseTestAccess::hasUnion(stmt) + BaseTestAccess::multiTable(stmt),
            0u);
  EXPECT_EQ(BaseTestAccess::paramsDescribed(stmt), 0);
  EXPECT_EQ(BaseTestAccess::cofcDesc(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::cofcOrigDesc(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::cursorStmt(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::catalogInfo(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::sqlCopy(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::savedSql(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::ird(stmt)->getCount(), 0);
  EXPECT_EQ(BaseTestAccess::numResultCols(stmt), 0);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_NONE);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::cachedRowCount(stmt), -1);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).cursorRowCount, 0);
  EXPECT_EQ(BaseTestAccess::options(stmt).concurrency, (uint32_t)SQL_CONCUR_LOCK);
  EXPECT_EQ(BaseTestAccess::options(stmt).savedConcurrency, 0u);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(stmt), 0u);
  EXPECT_EQ(BaseTestAccess::cacheFiles(stmt)[2].endMark, 1u);
  EXPECT_EQ(BaseTestAccess::child(stmt), nullptr);
  EXPECT_NE(BaseTestAccess::converter(stmt), nullptr);  // kept unless dropping
  // Each failing step ends the reset with 1.
  for (const char *hook : {"unlockRandomRow", "unbindParams", "setToAllocatedState"}) {
    // Set again on each pass, because a successful unlock returns it to 0 and the unlock hook
    // would then have nothing to do.
    BaseTestAccess::lockedRow(stmt) = 1;
    stmt->script(hook, {1});
    EXPECT_EQ(stmt->resetToAllocated(0, 0), 1) << hook;
  }
  // unbindParams fails only with exactly 1.
  BaseTestAccess::lockedRow(stmt) = 0;
  // The counterpart to the loop above: 2 from this hook does not stop the reset.
  stmt->script("unbindParams", {2});
  EXPECT_EQ(stmt->resetToAllocated(0, 0), 0);
}

// Compares two partial resets. Going back to prepared closes the cursor but keeps the column
// description; resetting for a new prepare drops the description and returns to the allocated
// state, yet keeps the kind and the saved SQL text that the new prepare needs.
TEST_F(StatementTest, ResetToPreparedAndForRePrepare) {
  BaseTestAccess::kind(stmt) = BASE_KIND_PREPARED;
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  BaseTestAccess::cachedRowCount(stmt) = 3;
  BaseTestAccess::numResultCols(stmt) = 2;
  BaseTestAccess::execFlags(stmt) = BASE_EXEC_ROW_MODIFICATION;
  BaseTestAccess::savedSql(stmt) = (char *)ramAllocZ(4);
  EXPECT_EQ(stmt->resetToPrepared(), 0);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_PREPARED);
  EXPECT_EQ(BaseTestAccess::numResultCols(stmt), 2);  // the description stays
  EXPECT_EQ(BaseTestAccess::cachedRowCount(stmt), -1);
  EXPECT_EQ(BaseTestAccess::execFlags(stmt), 0);
  EXPECT_EQ(stmt->countOf("setToPreparedState"), 1u);
  EXPECT_EQ(stmt->countOf("abortRowModification"), 1u);
  stmt->script("setToPreparedState", {1});
  // A failing hook is passed on as 1, and the following reset works because the queued result has
  // been used up.
  EXPECT_EQ(stmt->resetToPrepared(), 1);
  EXPECT_EQ(stmt->resetForRePrepare(), 0);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_PREPARED);
  EXPECT_NE(BaseTestAccess::savedSql(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::numResultCols(stmt), 0);
  EXPECT_EQ(stmt->unbindModes, std::vector<uint16_t>{0});
  stmt->script("setToAllocatedState", {1});
  EXPECT_EQ(stmt->resetForRePrepare(), 1);
}

// The column count decides the new state: with none the statement is merely executed, with 2 it
// has an open cursor. Row positions and end-of-data marks from an earlier result are cleared.
TEST_F(StatementTest, ExecuteFinalize) {
  BaseTestAccess::execFlags(stmt) = BASE_EXEC_IN_EXTENDED_FETCH;
  BaseTestAccess::stmtFlags(stmt) = BASE_SF_FRESHLY_PREPARED;
  stmt->executeFinalize();
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_EXECUTED);
  EXPECT_EQ(BaseTestAccess::execFlags(stmt), 0);
  EXPECT_EQ(BaseTestAccess::stmtFlags(stmt), 0);
  SQLUSMALLINT status[2];
  BaseTestAccess::numResultCols(stmt) = 2;
  BaseTestAccess::rowsetStart(stmt) = BaseTestAccess::currentRow(stmt) = 5;
  BaseTestAccess::bindFlags(stmt) = BASE_BIND_END_OF_DATA;
  // Only the address matters. It must be dropped on execution, since the array belongs to the
  // application and to an earlier fetch.
  BaseTestAccess::userRowStatus(stmt) = status;
  stmt->executeFinalize();
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(BaseTestAccess::rowsetStart(stmt) + BaseTestAccess::currentRow(stmt), 0u);
  EXPECT_EQ(BaseTestAccess::bindFlags(stmt), 0);
  EXPECT_EQ(BaseTestAccess::userRowStatus(stmt), nullptr);
}

// Cancelling while parameter data is being supplied frees the pieces collected so far, then falls
// back according to the kind: a prepared statement to prepared, a direct one to allocated with no
// kind.
TEST_F(StatementTest, FreeStatementForCancel) {
  ASSERT_EQ(BaseTestAccess::ipd(stmt)->setCount(2), 0);
  for (int i = 1; i <= 2; i++) {
    BaseIXDRecord *r = static_cast<BaseIXDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(i));
    // Taken from ramAlloc and left to the record, because the cancel has to release it; pointer
    // and length must both be cleared.
    r->dataAtExecBuffer = (char *)ramAlloc(8);
    r->dataAtExecLength = 8;
  }
  BaseTestAccess::kind(stmt) = BASE_KIND_PREPARED;
  BaseTestAccess::state(stmt) = BASE_STMT_PUT_DATA;
  EXPECT_EQ(stmt->freeStatementForCancel(), 0);
  for (int i = 1; i <= 2; i++) {
    BaseIXDRecord *r = static_cast<BaseIXDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(i));
    EXPECT_EQ(r->dataAtExecBuffer, nullptr);
    EXPECT_EQ(r->dataAtExecLength, 0);
  }
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_PREPARED);
  // The state is now prepared, so no data is awaited and changing the kind alone does not cause a
  // reset.
  BaseTestAccess::kind(stmt) = BASE_KIND_DIRECT;
  EXPECT_EQ(stmt->freeStatementForCancel(), 0);  // state 1: nothing more
  EXPECT_EQ(stmt->countOf("setToAllocatedState"), 0u);
  BaseTestAccess::state(stmt) = BASE_STMT_NEED_DATA;
  EXPECT_EQ(stmt->freeStatementForCancel(), 0);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_ALLOCATED);
  EXPECT_EQ(BaseTestAccess::kind(stmt), BASE_KIND_NONE);
}

// Feeds raw column descriptions through the describe step and checks that precision and scale are
// normalised by type, that hidden columns are not counted, and that a finished description is
// reused.
TEST_F(StatementTest, ResultDescription) {
  stmt->result = {
      {"a", SQL_INTEGER, 4, 3, 2, 0, ""},  {"b", SQL_BIGINT, 8, 0, 1, BASE_REC_UNSIGNED, ""},
      {"c", SQL_BIGINT, 8, 0, 1, 0, ""},   {"d", SQL_VARCHAR, 20, 20, 4, 0, ""},
      {"e", SQL_DECIMAL, 0, 10, 2, 0, ""}, {"f", SQL_TYPE_DATE, 0, 0, 3, 0, ""},
      {"g", SQL_REAL, 0, 0, 0, 0, ""},     {"h", SQL_GUID, 0, 0, 0, 0, ""},
      {"i", SQL_TINYINT, 0, 0, 0, 0, ""}};
  BaseTestAccess::hiddenCols(stmt) = 2;
  // An unlikely starting value, so that it is plain whether the call wrote the count: 9 described
  // columns less 2 hidden ones give 7.
  uint16_t count = 0xFFFF;
  EXPECT_EQ(stmt->getNumResultCols(&count), 0);
  EXPECT_EQ(count, 7);
  struct Want {
    int16_t precision;
    int16_t scale;
  } want[] = {{10, 0}, {20, 0}, {19, 0}, {20, 0}, {10, 2}, {10, 0}, {7, 0}, {16, 0}, {3, 0}};
  // Runs over all 9 records, as hidden columns are normalised too. For instance INTEGER goes from
  // 3,2 to 10,0, BIGINT gets 20 when unsigned but 19 when signed, and DECIMAL keeps its 10,2.
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(BaseTestAccess::ird(stmt)->getRecord(i + 1)->precision, want[i].precision) << i;
    EXPECT_EQ(BaseTestAccess::ird(stmt)->getRecord(i + 1)->scale, want[i].scale) << i;
  }
  EXPECT_EQ(stmt->getNumResultCols(&count), 0);
  EXPECT_EQ(stmt->countOf("calcNumResultCols"), 1u);  // described once
  // A suspended describe stops before the normalisation.
  stmt->deleteFields();
  stmt->suspendDescribe = true;
  count = 0xFFFF;
  EXPECT_EQ(stmt->getNumResultCols(&count), 0);
  // Success alone does not mean that the count is valid: a suspended describe also returns 0 but
  // leaves the caller's variable untouched.
  EXPECT_EQ(count, 0xFFFF);
  BaseTestAccess::execFlags(stmt) = 0;
  // A failing describe fails.
  stmt->suspendDescribe = false;
  stmt->script("calcNumResultCols", {1});
  EXPECT_EQ(stmt->getNumResultCols(&count), 1);
  // The framework's describe: a positioned statement has no columns.
  BaseTestAccess::positioned(stmt) = 1;
  EXPECT_EQ(stmt->getNumResultCols(&count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_NE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_RESULT_DESCRIBED, 0);
}

// Separates the statement's own status array from the arrays supplied by the application. Both
// kinds are indexed from 0 and both setters do nothing when there is no array.
TEST_F(StatementTest, RowStatusArrays) {
  BaseIRD *ird = static_cast<BaseIRD *>(BaseTestAccess::ird(stmt));
  EXPECT_EQ(stmt->getRowStatus(3), 0);
  stmt->setRowStatus(3, SQL_ROW_ERROR);  // no array: nothing happens
  // Four zeroed entries, so index 3 is the last valid one.
  ird->rowStatus = (uint16_t *)ramAllocZ(4 * sizeof(uint16_t));
  stmt->setRowStatus(3, SQL_ROW_DELETED);
  EXPECT_EQ(stmt->getRowStatus(3), SQL_ROW_DELETED);
  SQLUSMALLINT application[4] = {9, 9, 9, 9};
  SQLUSMALLINT extended[4] = {9, 9, 9, 9};
  // Neither application array is set yet, so this call must not write anywhere.
  stmt->setUserRowStatus(1, SQL_ROW_SUCCESS);
  ird->arrayStatusPtr = application;
  BaseTestAccess::userRowStatus(stmt) = extended;
  stmt->setUserRowStatus(1, SQL_ROW_UPDATED);
  EXPECT_EQ(application[1], SQL_ROW_UPDATED);
  // From here on the flag sends statuses to the array of SQLExtendedFetch; without it they go to
  // the one named in the IRD. The untouched 9 in the other array shows that just one of them is
  // written.
  BaseTestAccess::execFlags(stmt) |= BASE_EXEC_IN_EXTENDED_FETCH;
  stmt->setUserRowStatus(2, SQL_ROW_NOROW);
  EXPECT_EQ(extended[2], SQL_ROW_NOROW);
  EXPECT_EQ(application[2], 9);
}

// Checks that the mask selects which descriptors are sized and that the parameter bit covers both
// APD and IPD. A count of 0 succeeds even with every bit set, and a failed allocation comes back
// as 1.
TEST_F(StatementTest, ArraysOfTheDescriptors) {
  EXPECT_EQ(stmt->allocArrays(0, 0xFF), 0);
  EXPECT_EQ(stmt->allocArrays(3, BASE_ARRAYS_ARD | BASE_ARRAYS_PARAMS), 0);
  EXPECT_EQ(BaseTestAccess::ard(stmt)->getCount(), 3);
  EXPECT_EQ(BaseTestAccess::apd(stmt)->getCount(), 3);
  EXPECT_EQ(BaseTestAccess::ipd(stmt)->getCount(), 3);
  EXPECT_EQ(BaseTestAccess::ird(stmt)->getCount(), 0);
  {
    odbc_test::FailNext fail(1, 0);
    EXPECT_EQ(stmt->allocArrays(5, BASE_ARRAYS_IRD), 1);
  }
  EXPECT_EQ(stmt->allocDescribeParamArrays(4), 0);
  EXPECT_EQ(BaseTestAccess::describeIpd(stmt)->getCount(), 4);
  EXPECT_EQ(stmt->allocDescribeParamArrays(2), 0);
  EXPECT_EQ(BaseTestAccess::describeIpd(stmt)->getCount(), 4);  // never shrinks
}

// Pins down what a driver inherits when it does not override a hook: some defaults succeed
// quietly, others refuse with 1 or 2.
TEST_F(StatementTest, DefaultHookBodies) {
  BaseStatement *s = stmt;
  uint16_t flag = 0;
  // The qualified name bypasses virtual dispatch, so the base body runs even where TestStatement
  // overrides the hook.
  EXPECT_EQ(s->BaseStatement::moreResults(&flag), 0);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_EQ(s->executeSpecial(&flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(s->executeColumns(), 1);
  EXPECT_EQ(s->executeStatistics(0), 1);
  EXPECT_EQ(s->executeTables(nullptr), 1);
  // Adds up six results so that one check covers them all: 6 is reached when each of the calls
  // returns 1.
  EXPECT_EQ(s->executeColPriv() + s->executeForeign() + s->executePrimary() + s->executeProcCols() +
                s->executeProcedures() + s->executeTablePriv(),
            6);
  EXPECT_EQ(s->fetchRandomRow(1, &flag, 0), 1);
  EXPECT_EQ(s->getTypeInfo(0), 1);
  EXPECT_EQ(s->cancelAsyncOp(), 1);
  EXPECT_EQ(s->extendedFetch(SQL_FETCH_NEXT, 0), 0);
  EXPECT_EQ(s->BaseStatement::setPosition(1, SQL_POSITION, SQL_LOCK_NO_CHANGE), 2);
  EXPECT_EQ(s->determineParamArray(), 0);
  EXPECT_EQ(s->bindFld(1) + s->unbindFlds(), 0);
  EXPECT_EQ(s->BaseStatement::unbindParams(1), 0);
  EXPECT_EQ(s->BaseStatement::setToAllocatedState(1), 0);
  EXPECT_EQ(s->BaseStatement::abortRowModification(), 0);
  EXPECT_EQ(s->BaseStatement::unlockRandomRow(1), 0);
  s->cancelServerOp();
  // These defaults also record an error, so they run inside a call, where the statement's list is
  // the current one and has just been emptied.
  EXPECT_EQ(stmt->run(SQL_API_SQLSETPOS,
                      [&] {
                        EXPECT_EQ(s->BaseStatement::deleteRow(), 1);
                        EXPECT_EQ(s->BaseStatement::insertRow(), 1);
                        EXPECT_EQ(s->BaseStatement::prepareForUpdate(), 1);
                        EXPECT_EQ(s->BaseStatement::prepareForInsert(), 1);
                        EXPECT_EQ(s->BaseStatement::updateColumn(1, nullptr), 1);
                        EXPECT_EQ(s->BaseStatement::updateRow(), 1);
                        EXPECT_EQ(s->nonStdColAttributes(1, 1, nullptr, nullptr), 1);
                        return (SQLRETURN)SQL_ERROR;
                      }),
            SQL_ERROR);
  // One record for each of the seven calls in the body: 102 for the six row-changing hooks and 83
  // for the unknown column attribute.
  std::vector<int> want = {102, 102, 102, 102, 102, 102, 83};
  EXPECT_EQ(errors(), want);
}

}  // namespace
