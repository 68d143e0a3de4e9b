// What an application sees through unixODBC when the test server stands in
// for a server over its SQLite back end: doubles to the last bit, decimals
// described with their precision, 1 MB of text and of bytes both ways
// (pyodbc and a C client over libodbc), a text of two SELECTs giving a
// result set each (pyodbc's nextset), SQLCancel from a second thread
// ending an execution that waits on the server, and the catalog functions
// (pyodbc's and isql's help).
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcclient.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace {

const char kDsn[] = "TarnSqlite";
enum : int {
  kMegabyte = 1 << 20,
  kPiece = 65536,       // SQLGetData's buffer for long values
  kCancelTries = 40,    // executions cancelled at random delays
  kMaxDelayUs = 200000  // the latest a cancel comes after the execution starts
};

using dm_test::diagnostics;

std::string firstState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512];
  SQLINTEGER native;
  SQLSMALLINT length;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length)))
    return "";
  return (char *)state;
}

// The test server with the stock SQLite profile (a fresh database in the
// test's own directory), the driver of this tree and a DSN in private ini
// files.
class AppServer : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&bundle));
    ASSERT_NO_FATAL_FAILURE(server_.start(TARNW_TESTSERVER,
                                          TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini",
                                          bundle + "/oxtwl20.ini"));
    ASSERT_TRUE(writeFile("odbcinst.ini",
                          std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n"));
    ASSERT_TRUE(writeFile("odbc.ini", std::string("[") + kDsn +
                                          "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" +
                                          std::to_string(server_.port()) + "\n"));
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  std::map<std::string, std::string> programEnv() const {
    return {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  }

  driver_test::ServerProcess server_;
};

// A C client over libodbc on this fixture's data source.
struct Client : dm_test::OdbcClient {
  Client() : OdbcClient(kDsn) {}
};

TEST_F(AppServer, PyodbcValuesComeBackAsSent) {
  dm_test::RunResult r =
      dm_test::run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/appvalues.py",
                    std::string("DSN=") + kDsn + ";UID=alice;PWD=pw"},
                   programEnv());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
  for (const char *check :
       {"ok double 0.3333333333333333\n", "ok double 10003.25\n", "ok decimal precision\n",
        "ok long text\n", "ok long binary\n", "ok several result sets\n"})
    EXPECT_NE(r.output.find(check), std::string::npos) << check << " in\n" << r.output;
}

// The catalog functions through pyodbc (their wide forms) on the stock
// SQLite profile, and the type information pyodbc asks for at connect time
// and to size a timestamp parameter.
TEST_F(AppServer, PyodbcCatalogFunctions) {
  dm_test::RunResult r =
      dm_test::run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/appcatalog.py",
                    std::string("DSN=") + kDsn + ";UID=alice;PWD=pw"},
                   programEnv());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
  for (const char *check : {"ok tables\n", "ok tables pattern\n", "ok columns\n", "ok statistics\n",
                            "ok primary keys\n", "ok foreign keys\n", "ok type information\n",
                            "ok every type\n", "ok timestamp parameter\n"})
    EXPECT_NE(r.output.find(check), std::string::npos) << check << " in\n" << r.output;
}

// isql's help lists the tables (SQLTables) and help on a table its columns
// (SQLColumns).
TEST_F(AppServer, IsqlHelpListsTablesAndColumns) {
  dm_test::RunResult r =
      dm_test::run({"/usr/bin/isql", "-b", "-v", kDsn, "alice", "pw"}, programEnv(), "help\n");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char *table : {"| sample ", "| person ", "| document "})
    EXPECT_NE(r.output.find(table), std::string::npos) << table << " in\n" << r.output;
  EXPECT_NE(r.output.find("| TABLE "), std::string::npos) << r.output;
  r = dm_test::run({"/usr/bin/isql", "-b", "-v", kDsn, "alice", "pw"}, programEnv(),
                   "help sample\n");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char *column : {"| id ", "| amount ", "| label ", "| created "})
    EXPECT_NE(r.output.find(column), std::string::npos) << column << " in\n" << r.output;
  EXPECT_NE(r.output.find("| VARCHAR "), std::string::npos) << r.output;
}

// Doubles bound as SQL_C_DOUBLE come back bit for bit.
TEST_F(AppServer, DoublesTravelExactly) {
  Client c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  ASSERT_NO_FATAL_FAILURE(c.run("CREATE TABLE doubles (id INTEGER, x DOUBLE)"));
  const double values[] = {1.0 / 3,
                           10003.25,
                           0.1,
                           4.9406564584124654e-324,
                           1.7976931348623157e308,
                           -2.2250738585072014e-308,
                           123456789.12345679};
  ASSERT_EQ(SQLPrepare(c.stmt, (SQLCHAR *)"INSERT INTO doubles VALUES (?, ?)", SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  SQLINTEGER id = 0;
  double x = 0;
  ASSERT_EQ(
      SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(c.stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &x, 0, nullptr),
      SQL_SUCCESS);
  for (double v : values) {
    x = v;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(c.stmt))) << v << diagnostics(SQL_HANDLE_STMT, c.stmt);
    id++;
  }
  SQLFreeStmt(c.stmt, SQL_RESET_PARAMS);
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(c.stmt, (SQLCHAR *)"SELECT x FROM doubles ORDER BY id", SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  for (double v : values) {
    ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
    double got = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(c.stmt, 1, SQL_C_DOUBLE, &got, sizeof got, nullptr)));
    EXPECT_EQ(memcmp(&got, &v, sizeof v), 0) << "sent " << v << ", got " << got;
  }
  EXPECT_EQ(SQLFetch(c.stmt), SQL_NO_DATA);
}

// SQLDescribeCol gives a decimal column's declared precision and scale.
TEST_F(AppServer, DecimalsDescribeTheirPrecision) {
  Client c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  ASSERT_NO_FATAL_FAILURE(c.run(
      "CREATE TABLE money (a DECIMAL(18,4), b DECIMAL(10,2), c NUMERIC(5,0), d DECIMAL(3,3))"));
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(c.stmt, (SQLCHAR *)"SELECT a, b, c, d FROM money", SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  const struct {
    SQLULEN size;
    SQLSMALLINT digits;
  } expected[] = {{18, 4}, {10, 2}, {5, 0}, {3, 3}};
  SQLUSMALLINT column = 1;
  for (const auto &e : expected) {
    SCOPED_TRACE(column);
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(c.stmt, column++, name, sizeof name, &nameLength, &type, &size,
                             &digits, &nullable),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, c.stmt);
    EXPECT_TRUE(type == SQL_DECIMAL || type == SQL_NUMERIC) << type;
    EXPECT_EQ(size, e.size);
    EXPECT_EQ(digits, e.digits);
  }
}

// 1 MB of text and of bytes bound as long types and read back in pieces.
TEST_F(AppServer, LongTextAndBinaryBothWays) {
  Client c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  ASSERT_NO_FATAL_FAILURE(c.run("CREATE TABLE big (t TEXT, b BLOB)"));
  std::string text(kMegabyte, '\0'), bytes(kMegabyte, '\0');
  for (int i = 0; i < kMegabyte; i++) {
    text[(size_t)i] = (char)('a' + i % 26);
    bytes[(size_t)i] = (char)(i % 251);
  }
  SQLLEN textLength = kMegabyte, bytesLength = kMegabyte;
  ASSERT_EQ(SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, kMegabyte, 0,
                             &text[0], kMegabyte, &textLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(c.stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, kMegabyte,
                             0, &bytes[0], kMegabyte, &bytesLength),
            SQL_SUCCESS);
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(c.stmt, (SQLCHAR *)"INSERT INTO big VALUES (?, ?)", SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  SQLFreeStmt(c.stmt, SQL_RESET_PARAMS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(c.stmt, (SQLCHAR *)"SELECT t, b FROM big", SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
  const struct {
    SQLSMALLINT cType;
    const std::string *sent;
    SQLLEN terminator;
  } columns[] = {{SQL_C_CHAR, &text, 1}, {SQL_C_BINARY, &bytes, 0}};
  SQLUSMALLINT number = 1;
  for (const auto &col : columns) {
    SCOPED_TRACE(number);
    std::string got;
    std::vector<char> piece(kPiece);
    SQLRETURN rc;
    SQLLEN indicator = 0;
    while ((rc = SQLGetData(c.stmt, number, col.cType, piece.data(), kPiece, &indicator)) !=
           SQL_NO_DATA) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, c.stmt);
      ASSERT_NE(indicator, SQL_NULL_DATA);
      SQLLEN room = kPiece - col.terminator;
      got.append(piece.data(),
                 (size_t)(indicator == SQL_NO_TOTAL || indicator > room ? room : indicator));
    }
    number++;
    EXPECT_EQ(got.size(), col.sent->size());
    EXPECT_TRUE(got == *col.sent);
  }
}

// SQLCancel from a second thread while SQLExecDirect waits on the server,
// at random delays: every execution ends with HY008, unless the cancel came
// before it started (then it has its normal result).
TEST_F(AppServer, CancelEndsAWaitingExecution) {
  Client c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  // A query that runs for seconds unless it is stopped.
  const char sql[] =
      "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 2000000) "
      "SELECT count(*) FROM r";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delays(0, kMaxDelayUs);
  int cancelled = 0;
  for (int i = 0; i < kCancelTries; i++) {
    int delay = delays(random);
    SCOPED_TRACE("cancel after " + std::to_string(delay) + " us");
    SQLRETURN cancelResult = SQL_SUCCESS;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      cancelResult = SQLCancel(c.stmt);
    });
    SQLRETURN rc = SQLExecDirect(c.stmt, (SQLCHAR *)sql, SQL_NTS);
    canceller.join();
    EXPECT_EQ(cancelResult, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
    if (rc == SQL_SUCCESS) {
      SQLINTEGER count = 0;
      EXPECT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
      EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(count, 2000000);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(firstState(SQL_HANDLE_STMT, c.stmt), "HY008")
          << diagnostics(SQL_HANDLE_STMT, c.stmt);
      cancelled++;
    }
    SQLFreeStmt(c.stmt, SQL_CLOSE);
  }
  // The connection is still good afterwards.
  ASSERT_NO_FATAL_FAILURE(c.run("SELECT 1"));
  EXPECT_GT(cancelled, 0);
}

}  // namespace
