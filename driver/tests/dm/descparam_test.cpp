// Parameter description through unixODBC: SQLGetFunctions reports
// SQLDescribeParam exactly when the server says it describes parameters,
// and the call reaches the driver, on the script profile of the driver's
// parameter tests (every size adjustment) and on the SQLite profile that
// describes every marker as VARCHAR(255). A C client over libodbc and
// pyodbc, which asks for the type of a None parameter.
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcclient.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace {

const char kDsn[] = "TarnDescribe";
const char kProfiles[] = TARNW_SOURCE_DIR "/testserver/profiles/";

std::string readAll(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using dm_test::diagnostics;

std::string firstState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512];
  SQLINTEGER native;
  SQLSMALLINT length;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length)))
    return "";
  return (char *)state;
}

// What SQLDescribeParam wrote; every field starts as poison.
struct Described {
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT digits;
  SQLSMALLINT nullable;
  Described() { memset(this, 0xFF, sizeof *this); }
};

// The test server with a profile, the driver of this tree and a DSN in
// private ini files.
class DescribeParam : public tarnw_test::TempDirTest {
 protected:
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }
  // Starts the server with a profile and registers the DSN; with trace
  // the manager traces every call into dm.trace.
  void start(const std::string &profile, bool trace = false) {
    setenv("ODBCSYSINI", dir().c_str(), 1);
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&bundle));
    ASSERT_NO_FATAL_FAILURE(server_.start(TARNW_TESTSERVER, profile, bundle + "/oxtwl20.ini"));
    std::string manager =
        trace ? "[ODBC]\nTrace=Yes\nTraceFile=" + path("dm.trace") + "\n\n" : std::string();
    ASSERT_TRUE(
        writeFile("odbcinst.ini", manager + "[Tarnfield]\nDriver=" + TARNW_DRIVER_OBJECT + "\n"));
    ASSERT_TRUE(writeFile("odbc.ini", std::string("[") + kDsn +
                                          "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" +
                                          std::to_string(server_.port()) + "\n"));
  }
  // The parameter scripts of driver-param.ini behind the data source the
  // driver's connect road asks for (driver.ini's).
  void startScripts() {
    std::string scripts = readAll(std::string(kProfiles) + "driver-param.ini");
    std::string driver = readAll(std::string(kProfiles) + "driver.ini");
    size_t from = driver.find("[DataSources]"), to = driver.find("[Mechanisms]");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    ASSERT_TRUE(writeFile("server.ini", scripts + "\n" + driver.substr(from, to - from)));
    start(path("server.ini"));
  }

  std::map<std::string, std::string> programEnv() const {
    return {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  }

  // Whether the manager reports SQLDescribeParam, asked both ways.
  static bool reported(dm_test::OdbcClient &c) {
    SQLUSMALLINT one = 0xFFFF;
    EXPECT_EQ(SQLGetFunctions(c.dbc, SQL_API_SQLDESCRIBEPARAM, &one), SQL_SUCCESS);
    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    memset(all, 0xFF, sizeof all);
    EXPECT_EQ(SQLGetFunctions(c.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all), SQL_SUCCESS);
    const bool inMask = SQL_FUNC_EXISTS(all, SQL_API_SQLDESCRIBEPARAM) == SQL_TRUE;
    EXPECT_EQ(one == SQL_TRUE, inMask);
    return inMask;
  }

  driver_test::ServerProcess server_;
};

// The script profile's seven parameters, as the driver adjusts the sizes
// the server describes.
TEST_F(DescribeParam, ScriptProfileDescribesEveryParameter) {
  ASSERT_NO_FATAL_FAILURE(startScripts());
  dm_test::OdbcClient c(kDsn);
  ASSERT_NO_FATAL_FAILURE(c.connect());
  EXPECT_TRUE(reported(c));

  // Nothing prepared: a sequence error, whoever gives it.
  Described d;
  EXPECT_EQ(SQLDescribeParam(c.stmt, 1, &d.type, &d.size, &d.digits, &d.nullable), SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, c.stmt), "HY010");

  ASSERT_EQ(
      SQLPrepare(c.stmt, (SQLCHAR *)"UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?, f = ?, g = ?",
                 SQL_NTS),
      SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  SQLSMALLINT count = -1;
  ASSERT_EQ(SQLNumParams(c.stmt, &count), SQL_SUCCESS);
  ASSERT_EQ(count, 7);
  const struct {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits, nullable;
  } kCases[] = {{SQL_DECIMAL, 10, 2, SQL_NULLABLE}, {SQL_DECIMAL, 10, 2, SQL_NO_NULLS},
                {SQL_NUMERIC, 10, 0, SQL_NULLABLE}, {SQL_NUMERIC, 8, -2, SQL_NULLABLE},
                {SQL_FLOAT, 15, 0, SQL_NULLABLE},   {SQL_REAL, 7, 0, SQL_NULLABLE},
                {SQL_DOUBLE, 15, 0, SQL_NO_NULLS}};
  for (SQLUSMALLINT j = 1; j <= 7; j++) {
    const auto &want = kCases[j - 1];
    Described got;
    ASSERT_EQ(SQLDescribeParam(c.stmt, j, &got.type, &got.size, &got.digits, &got.nullable),
              SQL_SUCCESS)
        << j << "\n"
        << diagnostics(SQL_HANDLE_STMT, c.stmt);
    EXPECT_EQ(got.type, want.type) << j;
    EXPECT_EQ(got.size, want.size) << j;  // all eight bytes written
    EXPECT_EQ(got.digits, want.digits) << j;
    EXPECT_EQ(got.nullable, want.nullable) << j;
  }
  // Null outputs are skipped.
  ASSERT_EQ(SQLDescribeParam(c.stmt, 3, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // Parameter 0 and one beyond the markers: 07009, nothing written.
  for (SQLUSMALLINT j : {0, 8}) {
    Described none;
    EXPECT_EQ(SQLDescribeParam(c.stmt, j, &none.type, &none.size, &none.digits, &none.nullable),
              SQL_ERROR)
        << j;
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, c.stmt), "07009") << j;
    EXPECT_EQ(none.size, ~(SQLULEN)0) << j;
    EXPECT_EQ(none.type, (SQLSMALLINT)-1) << j;
  }
}

// The SQLite profile with 11216 = 1: every marker a VARCHAR(255) of unknown
// nullability; the statement still executes with its parameters afterwards.
TEST_F(DescribeParam, SqliteProfileDescribesMarkersAsText) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kProfiles) + "sqlite-param.ini"));
  dm_test::OdbcClient c(kDsn);
  ASSERT_NO_FATAL_FAILURE(c.connect());
  EXPECT_TRUE(reported(c));
  ASSERT_EQ(SQLPrepare(c.stmt, (SQLCHAR *)"SELECT label FROM sample WHERE id = ? AND label <> ?",
                       SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  for (SQLUSMALLINT j = 1; j <= 2; j++) {
    Described got;
    ASSERT_EQ(SQLDescribeParam(c.stmt, j, &got.type, &got.size, &got.digits, &got.nullable),
              SQL_SUCCESS)
        << j << "\n"
        << diagnostics(SQL_HANDLE_STMT, c.stmt);
    EXPECT_EQ(got.type, SQL_VARCHAR);
    EXPECT_EQ(got.size, 255u);
    EXPECT_EQ(got.digits, 0);
    EXPECT_EQ(got.nullable, SQL_NULLABLE_UNKNOWN);
  }
  Described none;
  EXPECT_EQ(SQLDescribeParam(c.stmt, 3, &none.type, &none.size, &none.digits, &none.nullable),
            SQL_ERROR);
  EXPECT_EQ(firstState(SQL_HANDLE_STMT, c.stmt), "07009");
  EXPECT_EQ(none.size, ~(SQLULEN)0);

  SQLINTEGER id = 1;
  char other[] = "no such label";
  SQLLEN idLength = 0, otherLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0,
                             &idLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(c.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, other,
                             sizeof other, &otherLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(c.stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
  char label[64] = "";
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, label, sizeof label, &length), SQL_SUCCESS);
  EXPECT_GT(length, 0);
  EXPECT_EQ(SQLFreeStmt(c.stmt, SQL_CLOSE), SQL_SUCCESS);
}

// Calls of SQLDescribeParam in the manager's trace that succeeded.
int describedInTrace(const std::string &trace) {
  int n = 0;
  const std::string head = "[ODBC]";
  for (size_t at = trace.find(head); at != std::string::npos;) {
    size_t next = trace.find(head, at + head.size());
    std::string block = trace.substr(at, next == std::string::npos ? next : next - at);
    if (block.find("SQLDescribeParam.c]") != std::string::npos &&
        block.find("Exit:[SQL_SUCCESS]") != std::string::npos)
      n++;
    at = next;
  }
  return n;
}

// pyodbc cannot tell the type of None from the value: it asks
// SQLDescribeParam, and with fast_executemany describes every parameter.
TEST_F(DescribeParam, PyodbcDescribesNoneParameters) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kProfiles) + "sqlite-param.ini", true));
  dm_test::RunResult r =
      dm_test::run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/descparam.py",
                    std::string("DSN=") + kDsn + ";UID=alice;PWD=pw"},
                   programEnv());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1|<null>\n2|two\n3|three\n4|<null>\n2\n");
  // One for the None of the plain execution, one per parameter for
  // fast_executemany.
  EXPECT_EQ(describedInTrace(readAll(path("dm.trace"))), 3);
}

// The stock SQLite profile does not describe parameters: the manager does
// not report the function.
TEST_F(DescribeParam, NotReportedWhenTheServerDoesNotDescribe) {
  ASSERT_NO_FATAL_FAILURE(start(std::string(kProfiles) + "sqlite.ini"));
  dm_test::OdbcClient c(kDsn);
  ASSERT_NO_FATAL_FAILURE(c.connect());
  EXPECT_FALSE(reported(c));
  ASSERT_EQ(SQLPrepare(c.stmt, (SQLCHAR *)"SELECT label FROM sample WHERE id = ?", SQL_NTS),
            SQL_SUCCESS);
  Described d;
  EXPECT_EQ(SQLDescribeParam(c.stmt, 1, &d.type, &d.size, &d.digits, &d.nullable), SQL_ERROR);
  EXPECT_EQ(d.size, ~(SQLULEN)0);
}

}  // namespace
