// Handles of one parent used on many threads at once: connections made,
// used and freed on one environment, statements on one connection,
// connection calls against running statements and cancels against a
// running statement whose thread reads its diagnostics. Each case runs a
// bounded number of rounds; a list or a diagnostic changed without its lock
// shows under the sanitizers (or as a wrong count or record).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "odbc/connection/basecall.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/conntest.h"
#include "odbc/testsupport/testaccess.h"
#include "runtime/tests/support/onthreads.h"

using odbc_test::ConnectTest;
using odbc_test::TestConnection;
using odbc_test::TestStatement;

namespace {

enum { THREADS = 8, ROUNDS = 160, INFO_UNKNOWN = 9999, TEXT_ROOM = 512 };

// Runs body(thread) on THREADS threads, started together, and waits.
template <typename Body>
void onThreads(Body body) {
  tarnw_test::onThreads(THREADS, body);
}

// Every SQLSTATE of a handle's list, read as an application reads it from
// outside a call.
std::vector<std::string> readStates(int16_t kind, void *handle, BaseErrorList &list) {
  BaseHandleHold hold(kind, handle);
  std::vector<std::string> states;
  for (SQLSMALLINT n = 1;; n++) {
    SQLCHAR state[6] = "";
    SQLCHAR text[TEXT_ROOM] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (list.SQLGetDiagRec(n, state, &native, text, sizeof text, &length) != SQL_SUCCESS) break;
    states.push_back((const char *)state);
  }
  return states;
}

class ThreadsTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    BaseTestAccess::applicationUsingThreads(conn) = 1;
    BaseTestAccess::threadMode(conn) = BASE_THREAD_SAFE;
  }
  // A statement made by a connection call, as SQLAllocHandle makes it.
  TestStatement *allocate() {
    BaseConnectionCall call(conn, SQL_API_SQLALLOCHANDLE);
    BaseStatement *made = nullptr;
    if (!call.entered() || conn->allocStatement(&made) != 0) {
      call.finish(SQL_ERROR);
      return nullptr;
    }
    call.finish(SQL_SUCCESS);
    return static_cast<TestStatement *>(made);
  }
  // A connection call that fails with a diagnostic.
  SQLRETURN unknownInfo() {
    SQLINTEGER value = 0;
    return conn->SQLGetInfo(INFO_UNKNOWN, &value, sizeof value, nullptr);
  }
};

// Connections made, asked and freed on one environment, several alive on
// each thread at a time; the environment's own calls post and read its
// diagnostics meanwhile.
TEST_F(ThreadsTest, ConnectionsOfOneEnvironmentComeAndGoOnManyThreads) {
  enum { ALIVE = 8 };
  const int32_t before = env->connectionCount;
  std::atomic<int> odd{0};
  onThreads([&](int) {
    for (int round = 0; round < ROUNDS; round++) {
      TestConnection *alive[ALIVE];
      for (TestConnection *&c : alive) c = new TestConnection(env);
      SQLINTEGER value = 0;
      TestConnection *c = alive[round % ALIVE];
      if (c->SQLGetInfo(INFO_UNKNOWN, &value, sizeof value, nullptr) != SQL_ERROR) odd++;
      if (readStates(SQL_HANDLE_DBC, c, BaseTestAccess::diagnostics(c)).size() != 1) odd++;
      if (env->SQLGetEnvAttr(INFO_UNKNOWN, &value, sizeof value, nullptr) != SQL_ERROR) odd++;
      // Another thread's environment call may have run since: one record,
      // or none after a successful call.
      if (readStates(SQL_HANDLE_ENV, env, env->diagnostics).size() > 1) odd++;
      if (env->SQLGetEnvAttr(SQL_ATTR_ODBC_VERSION, &value, sizeof value, nullptr) != SQL_SUCCESS)
        odd++;
      for (TestConnection *gone : alive) delete gone;
    }
  });
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(env->connectionCount, before);
  EXPECT_EQ(env->connections.count, (uint32_t)before);
}

// Statements of one connection allocated, named, run and dropped on many
// threads, several alive on each thread at a time.
TEST_F(ThreadsTest, StatementsOfOneConnectionComeAndGoOnManyThreads) {
  enum { ALIVE = 4 };
  std::atomic<int> odd{0};
  onThreads([&](int t) {
    for (int round = 0; round < ROUNDS; round++) {
      TestStatement *alive[ALIVE] = {};
      for (int n = 0; n < ALIVE; n++) {
        TestStatement *s = alive[n] = allocate();
        if (s == nullptr) {
          odd++;
          continue;
        }
        const std::string name =
            "C" + std::to_string(t) + "_" + std::to_string(round) + "_" + std::to_string(n);
        if (s->SQLSetCursorName((SQLCHAR *)name.c_str(), SQL_NTS) != SQL_SUCCESS) odd++;
        VoSubString wanted(name.c_str());
        if (conn->findStmtByCursorName(&wanted) != s) odd++;
        if (s->run(SQL_API_SQLEXECUTE, [] { return (SQLRETURN)SQL_SUCCESS; }) != SQL_SUCCESS) odd++;
      }
      for (TestStatement *s : alive)
        if (s != nullptr && s->SQLFreeStmt(SQL_DROP) != SQL_SUCCESS) odd++;
    }
  });
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(BaseTestAccess::statements(conn).count, 0u);
}

// Connection calls that post and read the connection's diagnostics while
// other threads allocate and run statements on it.
TEST_F(ThreadsTest, ConnectionCallsRunBesideStatements) {
  std::atomic<int> odd{0};
  onThreads([&](int t) {
    for (int round = 0; round < ROUNDS; round++) {
      if (t % 2 == 0) {
        if (unknownInfo() != SQL_ERROR) odd++;
        // The last connection call's record: every one posts the same.
        const std::vector<std::string> states =
            readStates(SQL_HANDLE_DBC, conn, BaseTestAccess::diagnostics(conn));
        if (states.size() > 1 || (states.size() == 1 && states[0] != "HYC00")) odd++;
        SQLUINTEGER capable = 0;  // the test driver answers 32 bits
        if (conn->SQLGetInfo(SQL_TXN_CAPABLE, &capable, sizeof capable, nullptr) != SQL_SUCCESS ||
            capable != SQL_TC_ALL)
          odd++;
      } else {
        TestStatement *s = allocate();
        if (s == nullptr) {
          odd++;
          continue;
        }
        if (s->run(SQL_API_SQLEXECUTE, [] { return (SQLRETURN)SQL_SUCCESS; }) != SQL_SUCCESS) odd++;
        if (s->SQLFreeStmt(SQL_DROP) != SQL_SUCCESS) odd++;
      }
    }
  });
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(BaseTestAccess::statements(conn).count, 0u);
}

// Cancels at varying delays against a statement whose thread runs a call
// that posts warnings and then reads them: a cancel never takes away or
// changes what the call left, and the call is run or refused whole.
TEST_F(ThreadsTest, CancelsNeverDisturbTheRunningThreadsDiagnostics) {
  enum { CALLS = 1500, WARNINGS = 3, CANCELLERS = 3 };
  TestStatement *s = allocate();
  ASSERT_NE(s, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> oddCancels{0};
  std::vector<std::thread> cancellers;
  for (int c = 0; c < CANCELLERS; c++)
    cancellers.emplace_back([&, c] {
      for (int i = 0; !done.load(); i++) {
        for (int spin = 0; spin < (i * 7 + c * 5) % 31; spin++) std::this_thread::yield();
        if (s->SQLCancel() != SQL_SUCCESS) oddCancels++;
      }
    });
  int ran = 0, refused = 0, odd = 0;
  for (int i = 0; i < CALLS; i++) {
    const SQLRETURN r = s->run(SQL_API_SQLEXECUTE, [] {
      for (int w = 0; w < WARNINGS; w++) addOdbcWarning(BASE_WARN_CANCEL_AS_FREE);
      return (SQLRETURN)SQL_SUCCESS;
    });
    const std::vector<std::string> states =
        readStates(SQL_HANDLE_STMT, s, BaseTestAccess::errorList(s));
    if (r == SQL_SUCCESS_WITH_INFO && states == std::vector<std::string>(WARNINGS, "01S05"))
      ran++;
    else if (r == SQL_ERROR && states == std::vector<std::string>{"HY008"})
      refused++;
    else
      odd++;
  }
  done.store(true);
  for (std::thread &t : cancellers) t.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(oddCancels.load(), 0);
  EXPECT_EQ(ran + refused, (int)CALLS);
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
}

// A cancel that found the statement idle while a call was starting on
// another thread: the call holds the statement's lock; the cancel must not
// queue behind the very call it is to stop, but reach it once it runs.
TEST_F(ThreadsTest, ACancelNeverWaitsForTheCallItCancels) {
  enum { WAIT_STEPS = 10000 };  // 1 ms each
  TestStatement *s = allocate();
  ASSERT_NE(s, nullptr);
  BaseTestAccess::stmtLock(s).enter();  // the starting call's entrance
  std::atomic<bool> returned{false};
  std::atomic<SQLRETURN> result{SQL_INVALID_HANDLE};
  std::thread canceller([&] {
    result = s->SQLCancel();
    returned = true;
  });
  for (int i = 0; i < WAIT_STEPS && !(BaseTestAccess::cancelRequested(s) & BASE_CANCEL_REQUESTED);
       i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  BaseTestAccess::functionId(s) = SQL_API_SQLEXECUTE;  // the call runs
  for (int i = 0; i < WAIT_STEPS && !returned.load(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool reached = returned.load();
  BaseTestAccess::functionId(s) = BASE_NO_FUNCTION;
  BaseTestAccess::stmtLock(s).leave();  // lets a cancel that queued go on
  canceller.join();
  // Back while the call held the statement's lock: it asked the running
  // call to stop.
  EXPECT_TRUE(reached);
  EXPECT_EQ(result.load(), SQL_SUCCESS);
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
}

}  // namespace
