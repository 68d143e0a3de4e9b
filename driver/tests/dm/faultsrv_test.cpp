// The driver under the driver manager (unixODBC, every call through libodbc)
// against a faulty test server: each case starts tw_testserver on loopback
// with a [Fault] section (testserver/core/tsfault.h) or a broken script,
// runs a statement, and expects an ODBC error (a split reply: the rows
// intact), a connection that still closes, and no leak. Leak detection stays
// on: the driver is pinned in the process (RTLD_NODELETE) before the driver
// manager loads it, so its unload leaves its static objects mapped and
// everything they hold reachable; what the driver lost shows at exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace {

constexpr SQLULEN kQueryTimeout = 5;  // seconds, every statement but a silent server's
constexpr SQLULEN kShortTimeout = 2;  // seconds, against a silent server
constexpr int kManyRows = 5000;       // more than one fetch reply holds
constexpr int kFewRows = 3;
constexpr int kFetchBound = 100000;  // fetch calls at most (a client that never ends)

// What a case runs: a select fetched to its end, then the statement freed.
// Verbs of the fault keys: 3 Close, 8 Fetch, 10 GetDescribe, 34 ExecDirect.
struct Case {
  const char *name;
  const char *fault;  // [Fault] lines
  const char *sql;
  bool succeeds;     // the reply is whole in the end: the rows arrive
  const char *skip;  // a fault being mended elsewhere: skipped with this reason
  SQLULEN timeout = kQueryTimeout;
  const char *state = nullptr;  // the SQLSTATE the error has, when it matters
  bool abandons = false;        // the connection is given up: later statements fail
};

const char kMany[] = "SELECT id, name FROM many";
const char kFew[] = "SELECT id, name FROM few";
const char kNegative[] = "SELECT id, name FROM negative";

const Case kCases[] = {
    {"TruncatedFetch", "Kind=truncate\nVerb=8\n", kMany, false, nullptr},
    {"CountBeyondAsked", "Kind=count\nVerb=8\nExtra=1\n", kFew, false, nullptr},
    {"CountFarBeyondAsked", "Kind=count\nVerb=8\nExtra=1000000\n", kMany, false, nullptr},
    {"WrongEndMarkOnFetch", "Kind=endmark\nVerb=8\n", kMany, false, nullptr},
    {"WrongEndMarkOnLastFetch", "Kind=endmark\nVerb=8\n", kFew, false, nullptr},
    {"NegativeEntryLength", "Kind=negative\nVerb=8\n", kMany, false, nullptr},
    {"TruncatedExecute", "Kind=truncate\nVerb=34\n", kFew, false, nullptr},
    {"WrongEndMarkOnExecute", "Kind=endmark\nVerb=34\n", kFew, false, nullptr},
    {"TruncatedDescribe", "Kind=truncate\nVerb=10\n", kFew, false, nullptr},
    {"NegativeDescribeLength", "Kind=negative\nVerb=10\n", kFew, false, nullptr},
    {"ErrorOnFetch", "Kind=error\nVerb=8\n", kFew, false, nullptr},
    // A close the server refuses inside SQLFreeHandle closes the statement
    // locally: the handle goes, and nothing is left to report the error on.
    {"ErrorOnClose", "Kind=error\nVerb=3\n", kFew, true, nullptr},
    {"TruncatedClose", "Kind=truncate\nVerb=3\n", kFew, true, nullptr},
    {"NegativeColumnSize", "", kNegative, false, nullptr},
    // A server that stops answering: the fetch gives up after its time-out.
    {"SilenceOnFetch", "Kind=silence\nVerb=8\n", kFew, false, nullptr, kShortTimeout, "HYT00",
     true},
    {"SplitAtEveryByte", "Kind=split\nVerb=34\n", kFew, true, nullptr},
    {"SplitEverySixteenBytes", "Kind=split\nVerb=34\nExtra=16\n", kFew, true, nullptr},
    {"SplitFetchAtEveryByte", "Kind=split\nVerb=8\n", kMany, true, nullptr},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// The scripts: a few rows, many rows (several fetch replies) and a
// describe row with a negative column size.
std::string scripts() {
  auto script = [](const std::string &name, const std::string &size, int rows) {
    return "\n[Script." + name + "]\nSQL=SELECT id, name FROM " + name +
           "\nColumns=2\nDescribe.13=4|12\nDescribe.6=10|" + size +
           "\nDescribe.5=ID|NAME\nDescribe.7=id|name\nDescribe.8=0|1\nRow.1=7|Ada\nRepeat=" +
           std::to_string(rows) + "\n";
  };
  return script("few", "20", kFewRows) + script("many", "20", kManyRows) +
         script("negative", "-5", kFewRows);
}

using dm_test::diagnostics;
using dm_test::readAll;

class FaultyServer : public tarnw_test::TempDirTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    // One driver directory for the process: the pinned driver keeps the
    // one it started with.
    static const std::string home = dm_test::layOutProcessBundle("tarnw-faultsrv");
    ASSERT_NE(home, "");
    setenv("TARNW_ODBC_HOME", home.c_str(), 1);
    const std::string bundle = home + "/Contents/MacOS";
    // Pinned once the bundle is there (the driver starts when it is
    // loaded): the driver manager's unload then leaves it mapped.
    static void *pinned = dlopen(TARNW_DRIVER_OBJECT, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(pinned, nullptr) << dlerror();
    ASSERT_TRUE(writeFile("odbcinst.ini",
                          std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n"));
    // The driver profile with query time-outs supported (11026).
    std::string profile = readAll(TARNW_SOURCE_DIR "/testserver/profiles/driver.ini");
    size_t session = profile.find("[Provide.2]\n");
    ASSERT_NE(session, std::string::npos);
    profile.insert(session + strlen("[Provide.2]\n"), "11026=1\n");
    profile += scripts() + "\n[Fault]\n" + GetParam().fault;
    ASSERT_TRUE(writeFile("server.ini", profile));
    server_.start(TARNW_TESTSERVER, path("server.ini"), bundle + "/oxtwl20.ini");
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }

  driver_test::ServerProcess server_;
};

TEST_P(FaultyServer, EndsInAnErrorAndTheConnectionCloses) {
  const Case &c = GetParam();
  // TARNW_FAULTSRV_SKIPPED=1 runs the skipped cases too.
  const char *all = getenv("TARNW_FAULTSRV_SKIPPED");
  if (c.skip != nullptr && (all == nullptr || strcmp(all, "1") != 0)) GTEST_SKIP() << c.skip;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)SQL_OV_ODBC3, 0)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
  std::string text = "DRIVER={Tarnfield};HST=127.0.0.1;PRT=" + std::to_string(server_.port()) +
                     ";UID=alice;PWD=pw";
  SQLRETURN r = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                 nullptr, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(r)) << diagnostics(SQL_HANDLE_DBC, dbc);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)));
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(intptr_t)c.timeout, 0)))
      << diagnostics(SQL_HANDLE_STMT, st);

  // The select fetched to its end; the first failure stops it.
  std::string errors;
  int rows = 0;
  r = SQLExecDirect(st, (SQLCHAR *)c.sql, SQL_NTS);
  if (!SQL_SUCCEEDED(r)) errors = diagnostics(SQL_HANDLE_STMT, st);
  bool intact = true;
  for (int i = 0; SQL_SUCCEEDED(r) && i < kFetchBound; i++) {
    r = SQLFetch(st);
    if (r == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(r)) {
      errors = diagnostics(SQL_HANDLE_STMT, st);
      break;
    }
    SQLINTEGER id = 0;
    char name[32] = "";
    SQLLEN idLength = 0, nameLength = 0;
    r = SQLGetData(st, 1, SQL_C_SLONG, &id, sizeof id, &idLength);
    if (SQL_SUCCEEDED(r)) r = SQLGetData(st, 2, SQL_C_CHAR, name, sizeof name, &nameLength);
    if (!SQL_SUCCEEDED(r)) {
      errors = diagnostics(SQL_HANDLE_STMT, st);
      break;
    }
    intact = intact && id == 7 && std::string(name) == "Ada";
    rows++;
  }
  if (errors.empty()) {
    r = SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (!SQL_SUCCEEDED(r))
      errors = diagnostics(SQL_HANDLE_STMT, st);
    else
      st = SQL_NULL_HSTMT;
  }
  if (c.succeeds) {
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(intact);
    EXPECT_EQ(rows, std::string(c.sql) == kMany ? kManyRows : kFewRows);
  } else {
    EXPECT_NE(errors, "") << "no ODBC error after " << rows << " rows";
    if (c.state != nullptr) {
      EXPECT_NE(errors.find(std::string(c.state) + " "), std::string::npos) << errors;
    }
  }

  // A connection given up fails what comes next at once.
  if (c.abandons) {
    SQLHSTMT next = SQL_NULL_HSTMT;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &next))) {
      EXPECT_FALSE(SQL_SUCCEEDED(SQLExecDirect(next, (SQLCHAR *)kFew, SQL_NTS)));
      EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, next)))
          << diagnostics(SQL_HANDLE_STMT, next);
    }
  }

  // Whatever happened, the statement and the connection go.
  if (st != SQL_NULL_HSTMT) {
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_STMT, st)))
        << diagnostics(SQL_HANDLE_STMT, st);
  }
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << diagnostics(SQL_HANDLE_DBC, dbc);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, dbc)));
  EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, env)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultyServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

}  // namespace
