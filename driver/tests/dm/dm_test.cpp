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
#include "odbc/testsupport/xmldoctext.h"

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

// A static cursor saved as an XML document through the manager (statement
// attribute 1053, layout by 1054): the rows come from the driver's own
// cursor cache and the cursor stays on its row.
TEST_F(DriverManager, ClientSavesAStaticCursorAsXml) {
  enum : SQLINTEGER { kPersistXml = 1053, kXmlLayout = 1054 };
  Client c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0),
            SQL_SUCCESS);
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(c.stmt, (SQLCHAR *)"SELECT id, name FROM people", SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  ASSERT_EQ(SQLFetchScroll(c.stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  const std::string target = path("people.xml");
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, kPersistXml, (SQLPOINTER)target.c_str(), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  std::string records;
  for (const std::string &row : kPeople)
    records += "        <record>\n            <ID>" + row.substr(0, row.find('|')) +
               "</ID>\n            <NAME>" + row.substr(row.find('|') + 1) +
               "</NAME>\n        </record>\n";
  EXPECT_EQ(readFile("people.xml"),
            odbc_test::xmlEmbeddedHead("people") +
                "            <element name=\"ID\" minOccurs=\"1\" type=\"int\"/>\n"
                "            <element name=\"NAME\" minOccurs=\"0\">\n"
                "                <simpleType base=\"string\">\n"
                "                    <maxLength value=\"20\"/>\n"
                "                </simpleType>\n"
                "            </element>\n"
                "        </complexType>\n"
                "    </schema>\n"
                "    <data>\n" +
                records +
                "    </data>\n"
                "</table>\n");
  SQLULEN row = 0;
  ASSERT_EQ(SQLGetStmtAttr(c.stmt, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, 2u);
  char name[16] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(c.stmt, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "Grace");

  // The separate layout: the document names the schema file beside it.
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, kXmlLayout, (SQLPOINTER)2, 0), SQL_SUCCESS);
  const std::string second = path("people2.xml");
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, kPersistXml, (SQLPOINTER)second.c_str(), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, c.stmt);
  EXPECT_NE(readFile("people2.xml")
                .find("schemaLocation=\"urn:tarnfield:recordset people2.xsd\">\n"
                      "    <record>\n        <ID>1</ID>\n        <NAME>Ada</NAME>\n"),
            std::string::npos)
      << readFile("people2.xml");
  EXPECT_EQ(readFile("people2.xsd").substr(0, 8), "<schema ");
  EXPECT_EQ(SQLCloseCursor(c.stmt), SQL_SUCCESS);

  // A forward-only cursor cannot be saved: HY000, the driver's text.
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0),
            SQL_SUCCESS);
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(c.stmt, (SQLCHAR *)"SELECT id, name FROM people", SQL_NTS)));
  EXPECT_EQ(SQLSetStmtAttr(c.stmt, kPersistXml, (SQLPOINTER)path("no.xml").c_str(), SQL_NTS),
            SQL_ERROR);
  const std::string why = diagnostics(SQL_HANDLE_STMT, c.stmt);
  EXPECT_NE(why.find("HY000"), std::string::npos) << why;
  EXPECT_NE(why.find("static cursor"), std::string::npos) << why;
  EXPECT_EQ(SQLCloseCursor(c.stmt), SQL_SUCCESS);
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
