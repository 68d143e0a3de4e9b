// The driver's shared object under iODBC, where SQLWCHAR is a 4-byte
// wchar_t (UTF-32): a C client over libiodbc.so.2 with the wide calls and
// text beyond the Basic Multilingual Plane, and iodbctest, against the test
// server over a SQLite file. iODBC finds the DSN through ODBCINI and the
// driver through ODBCINSTINI, both in the test's own directory.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/support/serverproc.h"
#include "runtime/tests/support/testenv.h"

namespace iodbc_test {
namespace {

static_assert(sizeof(SQLWCHAR) == 4, "iODBC's wide characters are wchar_t");

const char kDsn[] = "TarnIodbc";
// "Grüße € " and U+1F600, one unit each in UTF-32 (the last one two in
// UTF-16), and its UTF-8 form.
const wchar_t kGreeting[] = L"Gr\u00fc\u00dfe \u20ac \U0001F600";
const size_t kGreetingChars = 9;
const char kGreetingUtf8[] =
    "Gr\xc3\xbc\xc3\x9f"
    "e \xe2\x82\xac \xf0\x9f\x98\x80";
// A column name beyond ASCII: "größe".
const wchar_t kColumn[] = L"gr\u00f6\u00dfe";
// The long value: "ü€" and U+1F600 repeated (3 characters, 9 UTF-8 bytes).
const wchar_t kLongPiece[] = L"\u00fc\u20ac\U0001F600";
enum { kLongRepeats = 2000, kPieceUnits = 1000, kPoison = 0xFF };

// The driver directory, the test server with the SQLite profile, the
// driver in ODBCINSTINI's file and the DSN in ODBCINI's. Wide text reaches
// the driver's narrow calls in the application code page: UTF-8 here (the
// default, Latin-1, has neither the euro nor U+1F600).
class Iodbc : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ODBCINSTINI", path("odbcinst.ini").c_str(), 1);
    std::string target;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&target));
    server_.start(TARNW_TESTSERVER, TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini",
                  target + "/oxtwl20.ini");
    ASSERT_TRUE(writeFile("odbcinst.ini", std::string("[ODBC Drivers]\nTarnfield=Installed\n\n"
                                                      "[Tarnfield]\nDriver=") +
                                              TARNW_DRIVER_OBJECT + "\n"));
    ASSERT_TRUE(
        writeFile("odbc.ini", std::string("[ODBC Data Sources]\n") + kDsn + "=Tarnfield\n\n[" +
                                  kDsn + "]\nDriver=Tarnfield\nHost=127.0.0.1\nPort=" +
                                  std::to_string(server_.port()) + "\nIANAAppCodePage=106\n"));
  }
  void TearDown() override {
    server_.stop();
    unsetenv("ODBCINSTINI");
    TempDirTest::TearDown();
  }
  std::map<std::string, std::string> programEnv() const {
    return {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  }

  driver_test::ServerProcess server_;
};

std::wstring wide(const SQLWCHAR *text) { return std::wstring((const wchar_t *)text); }

// The diagnostic records of a handle by SQLGetDiagRecW, as UTF-32 lines.
std::wstring wideDiagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::wstring all;
  SQLWCHAR state[6], text[512];
  SQLINTEGER native;
  SQLSMALLINT length;
  for (SQLSMALLINT n = 1; SQL_SUCCEEDED(
           SQLGetDiagRecW(type, h, n, state, &native, text, sizeof text / sizeof *text, &length));
       n++)
    all += wide(state) + L" " + wide(text) + L"\n";
  return all;
}

std::string narrow(const std::wstring &text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? (char)c : '?';
  return out;
}

// One connection by SQLDriverConnectW and one statement.
struct WideClient {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;

  ~WideClient() {
    if (stmt != SQL_NULL_HSTMT) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
    if (dbc != SQL_NULL_HDBC) {
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    if (env != SQL_NULL_HENV) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }
  // Connects (more: keywords after the DSN's); the completed connection
  // text goes into *completed.
  void connect(std::wstring *completed, const std::wstring &more = L"") {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::wstring text = L"DSN=TarnIodbc;UID=alice;PWD=pw" + more;
    SQLWCHAR out[512];
    memset(out, kPoison, sizeof out);
    // iODBC may read the output buffer as text before the driver fills it
    // (a connection after the first in a process): a zero unit at its end
    // keeps that read inside.
    out[sizeof out / sizeof *out - 1] = 0;
    SQLSMALLINT outLength = -1;
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)text.c_str(), SQL_NTS, out,
                                     sizeof out / sizeof *out, &outLength, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << narrow(wideDiagnostics(SQL_HANDLE_DBC, dbc));
    *completed = wide(out);
    // The driver counts characters; iODBC 3.52 hands its wide callers that
    // count times the unit.
    EXPECT_TRUE((size_t)outLength == completed->size() ||
                (size_t)outLength == completed->size() * sizeof(SQLWCHAR))
        << outLength << " for " << completed->size() << " characters";
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void exec(const std::wstring &sql) {
    SQLRETURN rc = SQLExecDirectW(stmt, (SQLWCHAR *)sql.c_str(), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << narrow(sql) << "\n"
                                   << narrow(wideDiagnostics(SQL_HANDLE_STMT, stmt));
  }
};

// With the default application code page (ISO-8859-1, named in the
// connection text over the DSN's UTF-8), which lacks the euro and U+1F600,
// wide statement text, SQLNativeSqlW and a cursor name keep every
// character: UTF-32 units reach the server as UTF-8.
TEST_F(Iodbc, WideTextBypassesTheApplicationCodePage) {
  WideClient c;
  std::wstring completed;
  ASSERT_NO_FATAL_FAILURE(c.connect(&completed, L";IANAAppCodePage=4"));
  ASSERT_NO_FATAL_FAILURE(
      c.exec(std::wstring(L"SELECT '") + kGreeting + L"', hex('" + kGreeting + L"')"));
  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << narrow(wideDiagnostics(SQL_HANDLE_STMT, c.stmt));
  SQLWCHAR value[32];
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(c.stmt, 1, SQL_C_WCHAR, value, sizeof value, &length), SQL_SUCCESS);
  EXPECT_EQ(wide(value), kGreeting);
  char hex[64] = "";
  ASSERT_EQ(SQLGetData(c.stmt, 2, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS);
  std::string expected;
  for (const char *p = kGreetingUtf8; *p != 0; p++) {
    char two[3];
    snprintf(two, sizeof two, "%02X", (unsigned char)*p);
    expected += two;
  }
  EXPECT_EQ(std::string(hex), expected);
  ASSERT_EQ(SQLFreeStmt(c.stmt, SQL_CLOSE), SQL_SUCCESS);

  SQLWCHAR out[32];
  SQLINTEGER outLength = -1;
  ASSERT_EQ(SQLNativeSqlW(c.dbc, (SQLWCHAR *)kGreeting, SQL_NTS, out, 32, &outLength), SQL_SUCCESS);
  EXPECT_EQ(wide(out), kGreeting);
  EXPECT_EQ(outLength, (SQLINTEGER)kGreetingChars);

  const std::wstring cursor = std::wstring(L"cur_") + kGreeting;
  ASSERT_EQ(SQLSetCursorNameW(c.stmt, (SQLWCHAR *)cursor.c_str(), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT nameLength = -1;
  ASSERT_EQ(SQLGetCursorNameW(c.stmt, out, 32, &nameLength), SQL_SUCCESS);
  EXPECT_EQ(wide(out), cursor);
}

// A table whose column name and values go beyond ASCII, made, filled and
// read back through the wide calls: the statement text, a bound wide long
// parameter, the described column name and the values as SQL_C_WCHAR whole
// and in pieces (lengths in bytes, 4 a character).
TEST_F(Iodbc, WideClientRoundTripsTextBeyondTheBmp) {
  WideClient c;
  std::wstring completed;
  ASSERT_NO_FATAL_FAILURE(c.connect(&completed));
  EXPECT_NE(completed.find(L"UID=alice"), std::wstring::npos) << narrow(completed);

  ASSERT_NO_FATAL_FAILURE(c.exec(std::wstring(L"CREATE TABLE greeting (id INTEGER PRIMARY KEY, ") +
                                 kColumn + L" VARCHAR(40), note CLOB)"));
  std::wstring longText;
  for (int i = 0; i < kLongRepeats; i++) longText += kLongPiece;
  SQLLEN longLength = (SQLLEN)(longText.size() * sizeof(SQLWCHAR));
  ASSERT_EQ(
      SQLBindParameter(c.stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, longText.size(),
                       0, (SQLPOINTER)longText.c_str(), longLength, &longLength),
      SQL_SUCCESS)
      << narrow(wideDiagnostics(SQL_HANDLE_STMT, c.stmt));
  ASSERT_NO_FATAL_FAILURE(
      c.exec(std::wstring(L"INSERT INTO greeting VALUES (1, '") + kGreeting + L"', ?)"));
  ASSERT_EQ(SQLFreeStmt(c.stmt, SQL_RESET_PARAMS), SQL_SUCCESS);

  ASSERT_NO_FATAL_FAILURE(
      c.exec(std::wstring(L"SELECT ") + kColumn + L", note FROM greeting WHERE id = 1"));
  SQLWCHAR name[16];
  memset(name, kPoison, sizeof name);
  SQLSMALLINT nameLength = -1, type = -1, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeColW(c.stmt, 1, name, sizeof name / sizeof *name, &nameLength, &type, &size,
                            &digits, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(wide(name), kColumn);
  EXPECT_EQ(nameLength, (SQLSMALLINT)wcslen(kColumn));
  EXPECT_EQ(size, 40u);

  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS) << narrow(wideDiagnostics(SQL_HANDLE_STMT, c.stmt));
  // The short value in pieces of at most three characters and a terminator.
  SQLWCHAR piece[4];
  std::wstring got;
  std::vector<SQLLEN> lengths;
  for (int guard = 0; guard < 10; guard++) {
    memset(piece, kPoison, sizeof piece);
    SQLLEN length = -7;
    SQLRETURN rc = SQLGetData(c.stmt, 1, SQL_C_WCHAR, piece, sizeof piece, &length);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << narrow(wideDiagnostics(SQL_HANDLE_STMT, c.stmt));
    lengths.push_back(length);
    got += wide(piece);
  }
  EXPECT_EQ(got, kGreeting);
  EXPECT_EQ(lengths, (std::vector<SQLLEN>{(SQLLEN)(kGreetingChars * sizeof(SQLWCHAR)),
                                          (SQLLEN)((kGreetingChars - 3) * sizeof(SQLWCHAR)),
                                          (SQLLEN)((kGreetingChars - 6) * sizeof(SQLWCHAR))}));
  // The long value in pieces of kPieceUnits units.
  std::vector<SQLWCHAR> buffer(kPieceUnits);
  got.clear();
  for (int guard = 0; guard < 100; guard++) {
    memset(buffer.data(), kPoison, buffer.size() * sizeof(SQLWCHAR));
    SQLLEN length = -7;
    SQLRETURN rc = SQLGetData(c.stmt, 2, SQL_C_WCHAR, buffer.data(),
                              (SQLLEN)(buffer.size() * sizeof(SQLWCHAR)), &length);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << narrow(wideDiagnostics(SQL_HANDLE_STMT, c.stmt));
    // A long value converted piece by piece may not know its total.
    if (got.empty() && length != SQL_NO_TOTAL) {
      EXPECT_EQ(length, (SQLLEN)(longText.size() * sizeof(SQLWCHAR)));
    }
    got += wide(buffer.data());
  }
  EXPECT_EQ(got, longText);
  EXPECT_EQ(SQLFetch(c.stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLFreeStmt(c.stmt, SQL_CLOSE), SQL_SUCCESS);

  // The same value as narrow text: the server holds it as UTF-8.
  ASSERT_NO_FATAL_FAILURE(c.exec(std::wstring(L"SELECT ") + kColumn + L" FROM greeting"));
  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
  char narrowValue[64];
  memset(narrowValue, kPoison, sizeof narrowValue);
  SQLLEN narrowLength = -7;
  ASSERT_EQ(SQLGetData(c.stmt, 1, SQL_C_CHAR, narrowValue, sizeof narrowValue, &narrowLength),
            SQL_SUCCESS);
  EXPECT_STREQ(narrowValue, kGreetingUtf8);
  EXPECT_EQ(narrowLength, (SQLLEN)strlen(kGreetingUtf8));
}

// A statement the server refuses, naming a table beyond ASCII: the record
// by SQLGetDiagRecW whole and cut to a short buffer (lengths in
// characters), and the message by SQLGetDiagFieldW (length in bytes).
TEST_F(Iodbc, WideDiagnosticsCarryTheServersText) {
  WideClient c;
  std::wstring completed;
  ASSERT_NO_FATAL_FAILURE(c.connect(&completed));
  const std::wstring table = L"fehlt_\u00fc\U0001F600";
  EXPECT_EQ(SQLExecDirectW(c.stmt, (SQLWCHAR *)(L"SELECT * FROM " + table).c_str(), SQL_NTS),
            SQL_ERROR);

  SQLWCHAR state[6], text[512];
  memset(state, kPoison, sizeof state);
  memset(text, kPoison, sizeof text);
  SQLINTEGER native = -7;
  SQLSMALLINT length = -1;
  ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, c.stmt, 1, state, &native, text,
                           sizeof text / sizeof *text, &length),
            SQL_SUCCESS);
  const std::wstring message = wide(text);
  EXPECT_EQ(wcslen((const wchar_t *)state), 5u);
  EXPECT_NE(message.find(table), std::wstring::npos) << narrow(message);
  EXPECT_EQ((size_t)length, message.size());

  // Cut: as many whole characters as fit before the terminator.
  SQLWCHAR small[8];
  memset(small, kPoison, sizeof small);
  SQLSMALLINT smallLength = -1;
  EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, c.stmt, 1, state, &native, small,
                           sizeof small / sizeof *small, &smallLength),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(wide(small), message.substr(0, 7));
  EXPECT_EQ((size_t)smallLength, message.size());

  SQLWCHAR field[512];
  memset(field, kPoison, sizeof field);
  SQLSMALLINT fieldLength = -1;
  ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, c.stmt, 1, SQL_DIAG_MESSAGE_TEXT, field, sizeof field,
                             &fieldLength),
            SQL_SUCCESS);
  EXPECT_EQ(wide(field), message);
  EXPECT_EQ((size_t)fieldLength, message.size() * sizeof(SQLWCHAR));
}

// iodbctest, iODBC's own interactive client, runs a query by the DSN.
TEST_F(Iodbc, IodbctestRunsAQuery) {
  dm_test::RunResult r =
      dm_test::run({TARNW_IODBCTEST, std::string("DSN=") + kDsn + ";UID=alice;PWD=pw"},
                   programEnv(), "SELECT id, label FROM sample ORDER BY id\nquit\n");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *label : {"alpha", "beta", "delta"})
    EXPECT_NE(r.output.find(label), std::string::npos) << label << " in\n" << r.output;
  EXPECT_NE(r.output.find("4 row"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("SQLSTATE"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace iodbc_test
