// The driver's handles used on many threads at once, through the exported
// entry points against the test server program on loopback: connections
// made, used and freed on one environment; statements of one connection;
// information and attribute calls that reach the server beside running
// statements; cancels against a running statement whose thread reads its
// diagnostics. Rounds are bounded; each call must succeed (or be
// cancelled) with the right answer, and the sanitizers watch the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/tests/support/e2ebundle.h"
#include "driver/tests/support/serverproc.h"
#include "driver/twlinit.h"
#include "driver/twlodbc.h"
#include "foundation/mds.h"
#include "odbc/testsupport/odbctest.h"
#include "runtime/tests/support/onthreads.h"

namespace {

enum { THREADS = 8, TEXT_ROOM = 512, NAME_ROOM = 128 };

// The rows "SELECT i FROM t" answers, and a statement that runs until it
// is cancelled.
const char kRows[] = "SELECT i FROM t";
const char kSlow[] = "SELECT i FROM slow";
const int kRowCount = 3;

std::string scripts() {
  const std::string column =
      "Columns=1\nDescribe.13=4\nDescribe.6=10\nDescribe.5=I\nDescribe.7=i\nDescribe.8=0\n";
  return std::string("\n[Script.rows]\nSQL=") + kRows + "\n" + column +
         "Row.1=1\nRow.2=2\nRow.3=3\n" + "\n[Script.slow]\nSQL=" + kSlow + "\n" + column +
         "Delay=1\n";
}

// Runs body(thread) on THREADS threads, started together, and waits.
template <typename Body>
void onThreads(Body body) {
  tarnw_test::onThreads(THREADS, body);
}

// The SQLSTATEs of a handle's diagnostics.
std::vector<std::string> states(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<std::string> all;
  for (SQLSMALLINT n = 1;; n++) {
    SQLCHAR state[6] = "";
    SQLCHAR text[TEXT_ROOM] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length)))
      break;
    all.push_back((const char *)state);
  }
  return all;
}

class DriverThreads : public odbc_test::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    ASSERT_EQ(driver_test::layOutDriverDirectory(path(kBundle)), "");
    start_ = std::make_unique<TwlUxInit>();
    ASSERT_TRUE(writeFile("server.ini", driver_test::driverProfile({}) + scripts()));
    ASSERT_NO_FATAL_FAILURE(
        server_.start(TARNW_TESTSERVER, path("server.ini"), path(kBundle) + "/oxtwl20.ini"));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    mdsSetPerTaskData(PTD_SHARED_CONNECTION, nullptr);
    mdsSetPerTaskData(PTD_SHARED_CONNECTION_MARK, nullptr);
    start_.reset();
    server_.stop();
    OdbcTest::TearDown();
  }
  // A connected connection of the environment, or null.
  SQLHANDLE connect() {
    SQLHANDLE dbc = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc) != SQL_SUCCESS) return nullptr;
    const std::string text =
        "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
        ";UID=alice;PWD=pw";
    SQLCHAR out[TEXT_ROOM];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out,
                                        sizeof out, &length, SQL_DRIVER_NOPROMPT))) {
      ADD_FAILURE() << testing::PrintToString(states(SQL_HANDLE_DBC, dbc));
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return nullptr;
    }
    return dbc;
  }
  // Allocates a statement of dbc, runs kRows, fetches every row and frees
  // it; false (with a failure) when any step went wrong.
  static bool selectRows(SQLHANDLE dbc) {
    SQLHANDLE stmt = nullptr;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
      ADD_FAILURE() << "allocate: " << testing::PrintToString(states(SQL_HANDLE_DBC, dbc));
      return false;
    }
    bool ok = SQLExecDirect(stmt, (SQLCHAR *)kRows, SQL_NTS) == SQL_SUCCESS;
    int rows = 0;
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    while (ok && SQLFetch(stmt) == SQL_SUCCESS) {
      rows++;
      ok = SQLGetData(stmt, 1, SQL_C_SLONG, &value, sizeof value, &indicator) == SQL_SUCCESS &&
           value == rows;
    }
    if (!ok || rows != kRowCount)
      ADD_FAILURE() << "rows " << rows << ": "
                    << testing::PrintToString(states(SQL_HANDLE_STMT, stmt));
    if (SQLFreeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS) ok = false;
    return ok && rows == kRowCount;
  }

  std::unique_ptr<TwlUxInit> start_;
  driver_test::ServerProcess server_;
  SQLHANDLE env_ = nullptr;
  SQLHANDLE dbc_ = nullptr;
};

// Each thread connects, runs a query, fetches, disconnects and frees, again
// and again, on one environment.
TEST_F(DriverThreads, ConnectionsOfOneEnvironment) {
  enum { ROUNDS = 6 };
  std::atomic<int> failed{0};
  onThreads([&](int) {
    for (int round = 0; round < ROUNDS; round++) {
      SQLHANDLE dbc = connect();
      if (dbc == nullptr) {
        failed++;
        continue;
      }
      if (!selectRows(dbc)) failed++;
      if (SQLDisconnect(dbc) != SQL_SUCCESS || SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS)
        failed++;
    }
  });
  EXPECT_EQ(failed.load(), 0);
}

// Statements of one connection allocated, run and freed on every thread;
// half of the threads ask the connection's information and attributes
// (which reach the server) meanwhile.
TEST_F(DriverThreads, StatementsAndConnectionCallsOfOneConnection) {
  enum { ROUNDS = 25 };
  dbc_ = connect();
  ASSERT_NE(dbc_, nullptr);
  std::atomic<int> failed{0};
  onThreads([&](int t) {
    for (int round = 0; round < ROUNDS; round++) {
      if (t % 2 == 0) {
        if (!selectRows(dbc_)) failed++;
        continue;
      }
      SQLCHAR name[NAME_ROOM] = "";
      SQLSMALLINT length = 0;
      SQLUINTEGER dead = SQL_CD_TRUE;
      if (SQLGetInfo(dbc_, SQL_DATABASE_NAME, name, sizeof name, &length) != SQL_SUCCESS ||
          SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr) !=
              SQL_SUCCESS ||
          dead != SQL_CD_FALSE) {
        ADD_FAILURE() << testing::PrintToString(states(SQL_HANDLE_DBC, dbc_));
        failed++;
      }
    }
  });
  EXPECT_EQ(failed.load(), 0);
}

// One thread runs a statement that only a cancel ends and reads its
// diagnostics; the others cancel it at varying delays.
TEST_F(DriverThreads, CancelsAgainstARunningStatement) {
  enum { RUNS = 10, CANCELLERS = 3 };
  dbc_ = connect();
  ASSERT_NE(dbc_, nullptr);
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<int> oddCancels{0};
  std::vector<std::thread> cancellers;
  for (int c = 0; c < CANCELLERS; c++)
    cancellers.emplace_back([&, c] {
      for (int i = 0; !done.load(); i++) {
        for (int spin = 0; spin < (i * 7 + c * 13) % 97; spin++) std::this_thread::yield();
        if (SQLCancel(stmt) != SQL_SUCCESS) oddCancels++;
      }
    });
  int odd = 0;
  for (int i = 0; i < RUNS; i++) {
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)kSlow, SQL_NTS);
    const std::vector<std::string> got = states(SQL_HANDLE_STMT, stmt);
    if (rc != SQL_ERROR || got.empty() || got[0] != "HY008") {
      odd++;
      ADD_FAILURE() << i << ": " << rc << " " << testing::PrintToString(got);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  done.store(true);
  for (std::thread &t : cancellers) t.join();
  EXPECT_EQ(odd, 0);
  EXPECT_EQ(oddCancels.load(), 0);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace
