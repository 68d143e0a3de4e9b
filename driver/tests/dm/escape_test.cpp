// What an application sees through unixODBC against the test server's
// SQLite profile: ODBC escapes reach the server as written and run there,
// SQLNativeSql gives them back unchanged, an escape the server refuses
// answers a diagnostic, narrow text goes out in the code page it comes back
// in (ISO-8859-1 by default, UTF-8 with IANAAppCodePage=106), and a
// negative text length answers HY090. A C client over libodbc.
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"

namespace dm_test {
namespace {

const char kSqliteDsn[] = "TarnSqlite";
// The same data source for UTF-8 applications.
const char kSqliteUtf8Dsn[] = "TarnSqliteUtf8";
// Fills result buffers before a call, so that a missing terminator or an unwritten byte shows up
// instead of passing as a zero.
const char kPoison = 0x7F;

// "Grüße" in ISO-8859-1 and in UTF-8, and the UTF-8 bytes SQLite holds.
const char kGreetingLatin1[] =
    "Gr\xfc\xdf"
    "e";
// The final e is a literal of its own because a hex escape takes in every hex digit that follows:
// \x9fe would be read as one character.
const char kGreetingUtf8[] =
    "Gr\xc3\xbc\xc3\x9f"
    "e";
// Seven bytes for five letters: 47 and 72, then the pairs C3BC and C39F, then 65.
const char kGreetingHex[] = "4772C3BCC39F65";

using dm_test::diagnostics;

// The test server on the SQLite profile beside the fixture's, with a DSN of
// its own.
class SqliteDm : public DriverManagerTest {
 protected:
  // The base fixture goes first: it lays out the bundle whose ini this second server is given, and
  // registers the driver that both DSNs name.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriverManagerTest::SetUp());
    sqlite_.start(TARNW_TESTSERVER, TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini",
                  std::string(getenv("TARNW_ODBC_HOME")) + "/Contents/MacOS/oxtwl20.ini");
    // Starts with the bracket that closes a section name, so the same text completes both
    // sections; the second one only adds its code page line.
    const std::string entry =
        "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" + std::to_string(sqlite_.port()) + "\n";
    ASSERT_TRUE(writeFile("sqlite-dsn.tmpl", std::string("[") + kSqliteDsn + entry + "\n[" +
                                                 kSqliteUtf8Dsn + entry + "IANAAppCodePage=106\n"));
    RunResult r = run({"/usr/bin/odbcinst", "-i", "-s", "-f", path("sqlite-dsn.tmpl")}, {});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // The connection is closed while its server still runs, since disconnect expects SQLDisconnect
  // to succeed. This also frees the handles of a test that stopped halfway.
  void TearDown() override {
    disconnect();
    sqlite_.stop();
    DriverManagerTest::TearDown();
  }

  // Fills the three handle members, so a second connect needs a disconnect before it. Extra text
  // must start with a semicolon, as in ";IACP=4", because it follows the password directly.
  void connect(const std::string &more = "", const char *dsn = kSqliteDsn) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // Must come before the connection handle is allocated. Version 3 also settles the SQLSTATEs
    // the tests compare: a syntax error is 42000 here, where an ODBC 2 application gets 37000.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::string text = std::string("DSN=") + dsn + ";UID=alice;PWD=pw" + more;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // Frees children before parents: statement, connection, environment.
  void disconnect() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != SQL_NULL_HDBC) {
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diagnostics(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    // The null handles turn a further call into a no-op, as when TearDown follows a test that has
    // disconnected itself.
    stmt = SQL_NULL_HSTMT;
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
  }

  // Runs sql (prepared and executed, or directly) with text parameters
  // bound as SQL_C_CHAR; the rows as "a|b;c|d" (NULL "~"), or
  // "E<SQLSTATE> <text>" of the first record when a call fails.
  std::string rows(const std::string &sql, const std::vector<std::string> &params = {},
                   bool prepared = false) {
    // An earlier call that returned on a failure may have left its cursor open.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Old bindings point into the vectors of the previous call, which no longer exist.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Sized once, before binding: the driver reads these addresses at execution, so the vector
    // must not grow in between.
    std::vector<SQLLEN> lengths(params.size());
    for (size_t i = 0; i < params.size(); i++) {
      lengths[i] = (SQLLEN)params[i].size();
      SQLRETURN rc = SQLBindParameter(stmt, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                      SQL_VARCHAR, 32, 0, (SQLPOINTER)params[i].data(),
                                      (SQLLEN)params[i].size(), &lengths[i]);
      if (!SQL_SUCCEEDED(rc)) return failure();
    }
    SQLRETURN rc = prepared ? SQLPrepare(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS)
                            : SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    if (prepared && SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
    if (rc == SQL_NO_DATA) return "";  // a searched statement that changed no row
    if (!SQL_SUCCEEDED(rc)) return failure();
    SQLSMALLINT columns = 0;
    // A statement without a result set has zero columns, skips the loop and answers "", the same
    // as a SELECT that finds no row.
    if (SQLNumResultCols(stmt, &columns) != SQL_SUCCESS) return failure();
    std::string out;
    // The guard ends the loop after 100 rows should SQL_NO_DATA never come; a longer result would
    // be cut there.
    for (int guard = 0; columns > 0 && guard < 100; guard++) {
      rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return failure();
      if (!out.empty()) out += ";";
      for (SQLSMALLINT c = 1; c <= columns; c++) {
        char value[128];
        memset(value, kPoison, sizeof value);
        SQLLEN length = 0;
        // Values must fit in 127 bytes and the terminator, as the length is then taken as the
        // number of bytes to copy.
        rc = SQLGetData(stmt, (SQLUSMALLINT)c, SQL_C_CHAR, value, sizeof value, &length);
        if (!SQL_SUCCEEDED(rc)) return failure();
        // Two rows of two columns, the second ending in NULL, give "1|ann;3|~".
        out += (c > 1 ? "|" : "") +
               (length == SQL_NULL_DATA ? std::string("~") : std::string(value, (size_t)length));
      }
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
  }
  // Call it straight after the failing call, since the next call on the statement clears its
  // records. With state HY090 the answer begins "EHY090 ", the seven characters the tests compare.
  std::string failure() {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc =
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length);
    if (!SQL_SUCCEEDED(rc)) return "E(no diagnostic)";
    return std::string("E") + (char *)state + " " + (char *)text;
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;

 private:
  driver_test::ServerProcess sqlite_;
};

TEST_F(SqliteDm, EscapesRunOnTheServerPreparedAndDirect) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Results are in the form rows gives. LOCATE finds "ta" at position 3 of "beta", and RIGHT takes
  // the last two letters of "delta". The current time and date are checked by length only, 19 and
  // 10, as their values change. "_eta" matches "beta" through the wildcard, while the escaped
  // "\_eta" asks for a real underscore and finds nothing.
  struct Case {
    const char *sql;
    std::vector<std::string> params;
    const char *result;
  } cases[] = {
      {"SELECT id FROM sample WHERE created = {ts '2024-01-02 03:04:05'}", {}, "1"},
      {"SELECT id FROM person WHERE born = {d '1990-05-06'}", {}, "1"},
      {"SELECT {t '10:11:12'}, {d '2004-02-29'}", {}, "10:11:12|2004-02-29"},
      {"SELECT {fn UCASE(label)}, {fn CONCAT(label, '!')} FROM sample WHERE id = 1",
       {},
       "ALPHA|alpha!"},
      {"SELECT {fn UCASE(?)}, {fn CONCAT(?, ?)}", {"ab", "c", "d"}, "AB|cd"},
      {"SELECT {fn LOCATE(?, ?)}, {fn RIGHT(?, 2)}", {"ta", "beta", "delta"}, "3|ta"},
      {"SELECT length({fn NOW()}), length({fn CURDATE()})", {}, "19|10"},
      {"SELECT s.id, p.name FROM {oj sample s LEFT OUTER JOIN person p ON s.id = p.id} "
       "ORDER BY s.id",
       {},
       "1|ann;2|bob;3|~;4|~"},
      {"SELECT 1 WHERE 'a_c' LIKE 'a\\_c' {escape '\\'}", {}, "1"},
      {"SELECT 1 WHERE 'abc' LIKE 'a\\_c' {escape '\\'}", {}, ""},
      {"SELECT id FROM sample WHERE label LIKE ? {escape '\\'}", {"_eta"}, "2"},
      {"SELECT id FROM sample WHERE label LIKE ? {escape '\\'}", {"\\_eta"}, ""},
      {"{call upper('x')}", {}, "X"},
      {"{call upper(?)}", {"yz"}, "YZ"},
      // Braces in quoted text are text.
      {"SELECT '{fn UCASE(a)}'", {}, "{fn UCASE(a)}"},
  };
  // Both ways run on one connection, so each statement also follows others on the same handle.
  for (bool prepared : {false, true}) {
    for (const Case &c : cases)
      EXPECT_EQ(rows(c.sql, c.params, prepared), c.result)
          << c.sql << (prepared ? " prepared" : "");
  }
}

TEST_F(SqliteDm, NativeSqlGivesTheEscapesBackAsWritten) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The interval escape is among these though the server refuses to run it: giving the text back
  // does not depend on whether it can be executed.
  for (const char *sql :
       {"SELECT {fn UCASE(a)}, {d '2024-01-02'} FROM t WHERE b LIKE 'x\\_' {escape '\\'}",
        "{?=call f(?)}", "SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}",
        "SELECT {interval '3' day}", "SELECT 1"}) {
    char out[128];
    memset(out, kPoison, sizeof out);
    // Starts at a value no successful call gives, so an unset length is noticed.
    SQLINTEGER length = -1;
    ASSERT_EQ(SQLNativeSql(dbc, (SQLCHAR *)sql, SQL_NTS, (SQLCHAR *)out, sizeof out, &length),
              SQL_SUCCESS)
        << sql << "\n"
        << diagnostics(SQL_HANDLE_DBC, dbc);
    EXPECT_STREQ(out, sql);
    // The length leaves out the terminator: 8 for "SELECT 1".
    EXPECT_EQ(length, (SQLINTEGER)strlen(sql));
  }
}

TEST_F(SqliteDm, EscapesTheServerRefusesAnswerADiagnostic) {
  ASSERT_NO_FATAL_FAILURE(connect());
  struct Case {
    const char *sql;
    const char *state;
    // A piece of the message that must appear, so that the right state with an unrelated text
    // still fails.
    const char *names;
  } cases[] = {
      {"SELECT {fn SOUNDEX(label)} FROM sample", "HYC00", "SOUNDEX"},
      {"SELECT {fn NOSUCH(1)}", "42000", "NOSUCH"},
      {"SELECT {interval '3' day}", "HYC00", "Interval"},
      {"SELECT {d '2004-2-29'}", "22007", "2004-2-29"},
      {"SELECT {fn UCASE('a')", "42000", "no closing brace"},
  };
  // A refusal may come from SQLPrepare or from SQLExecute; rows reports either in the same form,
  // so the cases need not say which.
  for (bool prepared : {false, true}) {
    for (const Case &c : cases) {
      std::string got = rows(c.sql, {}, prepared);
      EXPECT_EQ(got.substr(0, 7), std::string("E") + c.state + " ") << c.sql << ": " << got;
      EXPECT_NE(got.find(c.names), std::string::npos) << c.sql << ": " << got;
    }
  }
}

// {?=call}: the framework counts the return marker among the parameters
// and the text reaches the server, which has no procedures and says so.
TEST_F(SqliteDm, ACallWithAReturnValueCountsBothMarkersAndIsRefusedByName) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const char *sql = "{?=call abs(?)}";
  ASSERT_EQ(SQLPrepare(stmt, (SQLCHAR *)sql, SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT params = -1;
  ASSERT_EQ(SQLNumParams(stmt, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 2);
  // Had abs run, the result would be 4. The check at the end that it is still -1 shows that the
  // refused call wrote nothing to the output parameter.
  SQLINTEGER result = -1, argument = -4;
  SQLLEN resultLength = 0, argumentLength = 0;
  // Marker 1 is the return value and so is bound as output; the argument of abs is marker 2.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &result, 0,
                             &resultLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &argument,
                             0, &argumentLength),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  std::string got = failure();
  EXPECT_EQ(got.substr(0, 7), "EHYC00 ") << got;
  EXPECT_NE(got.find("{?=call ...}"), std::string::npos) << got;
  EXPECT_EQ(result, -1);
}

// The same through pyodbc, the Latin-1 text as pyodbc's narrow calls pass it.
TEST_F(SqliteDm, PyodbcRunsEscapesAndKeepsLatin1Text) {
  // A separate process with its own connection, which is why this test never calls connect.
  RunResult r = run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/escape.py",
                     std::string("DSN=") + kSqliteDsn + ";UID=alice;PWD=pw"},
                    programEnv());
  ASSERT_EQ(r.status, 0) << r.output;
  // The accented letters are expected as backslash escapes in plain ASCII, so the comparison does
  // not hang on the encoding of the script's output. The hex digits show what SQLite stored.
  for (const char *line : {
           "rows [('ALPHA', 'alpha!')]\n",
           "rows [('AB', 3)]\n",
           "rows [(1,)]\n",
           "rows [(1, 'ann'), (2, 'bob')]\n",
           "rows [('YZ',)]\n",
           "refused HYC00 True\n",
           "greet 'Gr\\xfc\\xdfe' 4772C3BCC39F65\n",
       })
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
  // Both rows, the literal's and the parameter's.
  const std::string greeting = "greet 'Gr\\xfc\\xdfe' 4772C3BCC39F65\n";
  // The loop above is content with a single greet line; this needs two in a row.
  EXPECT_NE(r.output.find(greeting + greeting), std::string::npos) << r.output;
}

// Statement text and narrow parameters go out in the application's code
// page converted as fetched text comes back: SQLite holds valid UTF-8.
TEST_F(SqliteDm, NarrowTextRoundTripsInTheApplicationsCodePage) {
  // The connection text wins over the DSN in both directions: 106 turns the default DSN to UTF-8,
  // and IACP=4 turns the UTF-8 DSN back to ISO-8859-1.
  struct Page {
    const char *dsn;
    const char *more;
    const char *greeting;
  } pages[] = {{kSqliteDsn, "", kGreetingLatin1},
               {kSqliteDsn, ";IANAAppCodePage=106", kGreetingUtf8},
               {kSqliteUtf8Dsn, "", kGreetingUtf8},
               {kSqliteUtf8Dsn, ";IACP=4", kGreetingLatin1}};
  for (const Page &p : pages) {
    SCOPED_TRACE(std::string(p.dsn) + p.more);
    // The code page is chosen in the connection text, so each round needs a connection of its own.
    ASSERT_NO_FATAL_FAILURE(connect(p.more, p.dsn));
    const std::string g = p.greeting;
    // All rounds share one server, so the table may remain from the round before; it is created
    // only if absent and then emptied.
    EXPECT_EQ(rows("CREATE TABLE IF NOT EXISTS greet (id INTEGER, t VARCHAR(20))"), "");
    EXPECT_EQ(rows("DELETE FROM greet"), "");
    // One row goes in through the statement text and the next through a bound parameter, so both
    // paths must convert alike.
    EXPECT_EQ(rows("INSERT INTO greet VALUES (1, '" + g + "')"), "");
    EXPECT_EQ(rows("INSERT INTO greet VALUES (2, ?)", {g}, true), "");
    // Length 5 counts characters, not bytes. Latin-1 bytes stored without conversion would show as
    // 4772FCDF65 instead.
    EXPECT_EQ(rows("SELECT t, length(t), hex(t) FROM greet ORDER BY id"),
              g + "|5|" + kGreetingHex + ";" + g + "|5|" + kGreetingHex);
    // Comparisons convert too: the greeting finds both rows, as a literal here and as a parameter
    // below.
    EXPECT_EQ(rows("SELECT count(*) FROM greet WHERE t = '" + g + "'"), "2");
    EXPECT_EQ(rows("SELECT id FROM greet WHERE t = ? ORDER BY id", {g}), "1;2");
    disconnect();
  }
}

TEST_F(SqliteDm, NegativeTextLengthsAnswerHY090) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const char *sql = "SELECT 1";
  char out[32];
  SQLINTEGER length = 0;
  // -5 is neither a length nor SQL_NTS, which is -3.
  EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR *)sql, -5), SQL_ERROR);
  EXPECT_EQ(failure().substr(0, 7), "EHY090 ");
  EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR *)sql, -5), SQL_ERROR);
  EXPECT_EQ(failure().substr(0, 7), "EHY090 ");
  // This call works on the connection handle, so its record is read from there, in a form without
  // the leading E that failure adds.
  EXPECT_EQ(SQLNativeSql(dbc, (SQLCHAR *)sql, -5, (SQLCHAR *)out, sizeof out, &length), SQL_ERROR);
  EXPECT_EQ(diagnostics(SQL_HANDLE_DBC, dbc).substr(0, 6), "HY090 ");
}

}  // namespace
}  // namespace dm_test
