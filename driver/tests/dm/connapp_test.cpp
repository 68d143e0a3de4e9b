// Connections as applications see them through the driver manager, against
// the test server over a SQLite file: transactions that reach the server,
// the states of failed connects, connection keywords from a DSN and from a
// connection string. Every call goes through libodbc or pyodbc.
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace dm_test {
namespace {

const char kSqliteDsn[] = "TarnSqlite";

// The driver directory, the test server with the SQLite profile and the
// driver and a DSN registered in the test's own ini files.
class ConnApp : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCSYSINI", dir().c_str(), 1);
    std::string target;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&target));
    server_.start(TARNW_TESTSERVER, TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini",
                  target + "/oxtwl20.ini");
    ASSERT_TRUE(writeFile("odbcinst.ini",
                          std::string("[Tarnfield]\nDriver=") + TARNW_DRIVER_OBJECT + "\n"));
    ASSERT_TRUE(writeDsn(""));
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCSYSINI");
    TempDirTest::TearDown();
  }
  // The DSN with the server's address and more lines ("KEY=value\n").
  bool writeDsn(const std::string &more) {
    return writeFile("odbc.ini", std::string("[") + kSqliteDsn +
                                     "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" +
                                     std::to_string(server_.port()) + "\n" + more);
  }
  std::map<std::string, std::string> programEnv() const {
    return {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  }
  int port() const { return server_.port(); }

  driver_test::ServerProcess server_;
};

using dm_test::diagnostics;

// One connection through libodbc, by SQLDriverConnect.
struct Conn {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;

  ~Conn() { close(); }
  // The result of the connect; the handles stay for the diagnostics.
  SQLRETURN open(const std::string &text) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, out, sizeof out,
                                    &outLength, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc)) {
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    }
    return rc;
  }
  SQLRETURN exec(const char *sql) {
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return rc;
  }
  // The single integer a query answers, -1 on failure.
  long scalar(const char *sql) {
    SQLINTEGER v = -1;
    SQLLEN n = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(stmt)) ||
        !SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &n)))
      v = -1;
    SQLFreeStmt(stmt, SQL_CLOSE);
    return v;
  }
  void close() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != SQL_NULL_HDBC) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    stmt = SQL_NULL_HSTMT;
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }
};

std::string dsnText() { return std::string("DSN=") + kSqliteDsn + ";UID=alice;PWD=pw"; }

// ---- transactions

// What one connection leaves behind for the next, by the way it ends its
// work: the default mode, manual mode with a commit or a rollback, and a
// manual connection that never commits (the disconnect rolls back).
TEST_F(ConnApp, TransactionsReachTheServer) {
  struct Case {
    const char *name;
    bool manual;
    int completion;  // SQL_COMMIT, SQL_ROLLBACK, or -1 for none
    long kept;
  } const cases[] = {{"autocommit", false, -1, 1},
                     {"commit", true, SQL_COMMIT, 1},
                     {"rollback", true, SQL_ROLLBACK, 0},
                     {"nothing", true, -1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = std::string("t_") + c.name;
    Conn a;
    ASSERT_TRUE(SQL_SUCCEEDED(a.open(dsnText()))) << diagnostics(SQL_HANDLE_DBC, a.dbc);
    SQLULEN mode = 99;
    ASSERT_EQ(SQLGetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(mode, (SQLULEN)SQL_AUTOCOMMIT_ON);
    ASSERT_EQ(a.exec(("CREATE TABLE " + table + " (a INTEGER)").c_str()), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, a.stmt);
    if (c.manual) {
      ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
                SQL_SUCCESS);
      ASSERT_EQ(SQLGetConnectAttr(a.dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(mode, (SQLULEN)SQL_AUTOCOMMIT_OFF);
    }
    ASSERT_EQ(a.exec(("INSERT INTO " + table + " VALUES (7)").c_str()), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, a.stmt);
    if (c.completion >= 0) {
      EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, a.dbc, (SQLSMALLINT)c.completion), SQL_SUCCESS)
          << diagnostics(SQL_HANDLE_DBC, a.dbc);
    }
    a.close();
    Conn b;
    ASSERT_TRUE(SQL_SUCCEEDED(b.open(dsnText()))) << diagnostics(SQL_HANDLE_DBC, b.dbc);
    EXPECT_EQ(b.scalar(("SELECT count(*) FROM " + table).c_str()), c.kept)
        << diagnostics(SQL_HANDLE_STMT, b.stmt);
  }
}

// pyodbc's own defaults: manual mode with commit(), and autocommit=True.
TEST_F(ConnApp, PyodbcCommitsAndAutocommits) {
  const char script[] =
      "import pyodbc, sys\n"
      "cs = sys.argv[1]\n"
      "for name, auto in (('manual', False), ('auto', True)):\n"
      "    c = pyodbc.connect(cs, autocommit=auto)\n"
      "    c.execute('CREATE TABLE p_%s (a INTEGER, b VARCHAR(8))' % name)\n"
      "    c.execute('INSERT INTO p_%s VALUES (1, ?)' % name, name)\n"
      "    if not auto: c.commit()\n"
      "    c.close()\n"
      "    c = pyodbc.connect(cs)\n"
      "    print(name, c.execute('SELECT b FROM p_%s' % name).fetchall()[0][0])\n"
      "    c.close()\n";
  ASSERT_TRUE(writeFile("commit.py", script));
  RunResult r = run({"/usr/bin/python3", path("commit.py"), dsnText()}, programEnv());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("manual manual\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("auto auto\n"), std::string::npos) << r.output;
}

// ---- failed connects

// A server that cannot be reached answers 08001, which pyodbc raises as
// OperationalError; the prefix names the driver once.
TEST_F(ConnApp, UnreachableServersAnswer08001) {
  const char script[] =
      "import pyodbc, sys\n"
      "try:\n"
      "    pyodbc.connect(sys.argv[1])\n"
      "    print('connected')\n"
      "except pyodbc.Error as e:\n"
      "    print(type(e).__name__, e.args[0], e.args[1])\n";
  ASSERT_TRUE(writeFile("connect.py", script));
  struct Case {
    const char *name, *address;
  } const cases[] = {{"refused", "HST=127.0.0.1;PRT=1"},
                     {"unknown host", "HST=no-such-host.invalid;PRT=5000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run({"/usr/bin/python3", path("connect.py"),
                       std::string("DRIVER={Tarnfield};") + c.address + ";UID=alice;PWD=pw"},
                      programEnv());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(
        r.output.rfind(
            "OperationalError 08001 [08001] [Holmvik][ODBC Tarnfield driver][Tarnfield Client]", 0),
        0u)
        << r.output;
  }
}

}  // namespace
}  // namespace dm_test
