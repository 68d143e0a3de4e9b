// The driver's shared object under the driver manager (unixODBC): isql,
// Debian's python3 with pyodbc, and this program as a small C client over
// libodbc, including a load, unload and reload of the driver.
#include <link.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <string>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcclient.h"
#include "driver/tests/dm/odbcdiag.h"

namespace dm_test {
namespace {

class DriverManager : public DriverManagerTest {};

// The people rows as isql and the script print them.
TEST_F(DriverManager, IsqlRunsASelect) {
  RunResult r = run({"/usr/bin/isql", "-b", "-v", kDsn, "alice", "pw"}, programEnv(),
                    "SELECT id, name FROM people\n");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const std::string &row : kPeople) {
    std::string id = row.substr(0, row.find('|')), name = row.substr(row.find('|') + 1);
    EXPECT_NE(r.output.find("| " + id + " "), std::string::npos) << id << " in\n" << r.output;
    EXPECT_NE(r.output.find("| " + name + " "), std::string::npos) << name << " in\n" << r.output;
  }
  EXPECT_NE(r.output.find("3 rows fetched"), std::string::npos) << r.output;
  // A statement the server refuses: isql reports the server's error, in the
  // ODBC 2 form isql asks for.
  r = run({"/usr/bin/isql", "-b", "-v", kDsn, "alice", "pw"}, programEnv(), "SELECT broken\n");
  EXPECT_NE(r.output.find("[ISQL]ERROR"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[37000]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Syntax error near broken"), std::string::npos) << r.output;
}

TEST_F(DriverManager, PyodbcFetchesWideTextAndBindsAParameter) {
  RunResult r = run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/select.py",
                     std::string("DSN=") + kDsn + ";UID=alice;PWD=pw"},
                    programEnv());
  ASSERT_EQ(r.status, 0) << r.output;
  for (const std::string &row : kPeople)
    EXPECT_NE(r.output.find("row " + row + "\n"), std::string::npos) << row << " in\n" << r.output;
  EXPECT_NE(r.output.find(std::string("accented ") + kAccented + "\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("param Grace\n"), std::string::npos) << r.output;
}

// ---- the C client: every call through libodbc.

struct Client : dm_test::OdbcClient {
  Client() : OdbcClient(kDsn) {}

  // Every people row fetched into a bound row array of rows entries.
  std::vector<std::string> people(SQLULEN rows) {
    enum { kMaxRows = 8, kNameSize = 32 };
    std::vector<std::string> got;
    SQLINTEGER ids[kMaxRows];
    SQLCHAR names[kMaxRows][kNameSize];
    SQLLEN idLengths[kMaxRows], nameLengths[kMaxRows];
    SQLUSMALLINT status[kMaxRows];
    SQLULEN fetched = 0;
    EXPECT_LE(rows, (SQLULEN)kMaxRows);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rows, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, kNameSize, nameLengths), SQL_SUCCESS);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)"SELECT id, name FROM people", SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt);
    for (int guard = 0; guard < 100; guard++) {
      rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt);
      if (!SQL_SUCCEEDED(rc)) break;
      EXPECT_LE(fetched, rows);
      for (SQLULEN i = 0; i < fetched; i++) {
        EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
        EXPECT_EQ(nameLengths[i], (SQLLEN)strlen((char *)names[i]));
        got.push_back(std::to_string(ids[i]) + "|" + (char *)names[i]);
      }
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
    return got;
  }
};

TEST_F(DriverManager, ClientBindsARowArrayAParameterAndGetsData) {
  Client c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  // Row arrays larger than, equal to and smaller than the result.
  for (SQLULEN rows : {8u, 3u, 2u}) {
    SCOPED_TRACE(rows);
    EXPECT_EQ(c.people(rows), kPeople);
  }

  SQLINTEGER id = 2;
  SQLLEN idLength = 0;
  ASSERT_EQ(SQLPrepare(c.stmt, (SQLCHAR *)"SELECT name FROM people WHERE id = ?", SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  ASSERT_EQ(SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0,
                             &idLength),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(c.stmt))) << diagnostics(SQL_HANDLE_STMT, c.stmt);
  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, c.stmt);
  // In pieces: a buffer of 3 takes two characters and the terminator.
  char piece[3];
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "Gr");
  EXPECT_EQ(length, 5);
  char rest[16];
  EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, rest, sizeof rest, &length), SQL_SUCCESS);
  EXPECT_STREQ(rest, "ace");
  EXPECT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, rest, sizeof rest, &length), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(c.stmt), SQL_NO_DATA);
  c.disconnect();
}

// Whether the driver is among the objects the dynamic loader holds.
bool driverLoaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info *info, size_t, void *) {
               const char *name = info->dlpi_name;
               size_t n = name != nullptr ? strlen(name) : 0;
               return n >= 11 && strcmp(name + n - 11, "/oxtwl20.so") == 0 ? 1 : 0;
             },
             nullptr) != 0;
}

// The manager unloads the driver after its last connection; the next
// connection loads it again and the client core starts afresh.
TEST_F(DriverManager, DriverLoadsUnloadsAndLoadsAgain) {
  ASSERT_FALSE(driverLoaded());
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    Client c;
    ASSERT_NO_FATAL_FAILURE(c.connect());
    EXPECT_TRUE(driverLoaded());
    EXPECT_EQ(c.people(2), kPeople);
    c.disconnect();
    EXPECT_FALSE(driverLoaded());
  }
}

}  // namespace
}  // namespace dm_test
