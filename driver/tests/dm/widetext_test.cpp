// Wide text through the driver manager with the default application code
// page (ISO-8859-1), against the test server over SQLite: statement text,
// catalog names, SQLNativeSqlW and cursor names keep characters that code
// page lacks (pyodbc, and this program as a C client over libodbc), and a
// server whose own code page lacks them reports them as
// ReportCodepageConversionErrors asks.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"

namespace dm_test {
namespace {

static_assert(sizeof(SQLWCHAR) == 2, "unixODBC's wide characters are UTF-16 units");

// U+1F600 in UTF-8, as SQLite's hex() spells it, and as the tests print it.
const char kEmojiHex[] = "F09F9880";
const char kEmojiUtf8[] = "\xF0\x9F\x98\x80";

std::vector<SQLWCHAR> wide(const std::u16string &text) {
  std::vector<SQLWCHAR> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

// The test server over SQLite with the given profile (server code page
// UTF-8, or ISO-8859-1), the driver of this tree named by its path.
class WideText : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::string target;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&target));
    clientConfig_ = target + "/oxtwl20.ini";
  }
  void TearDown() override {
    server_.stop();
    TempDirTest::TearDown();
  }

  void startServer(bool latin1) {
    std::string profile = TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini";
    if (latin1) {
      // The SQLite profile with the server's code page ISO-8859-1, its
      // seed script named by its full path.
      std::ifstream in(profile);
      std::stringstream text;
      text << in.rdbuf();
      std::string s = text.str();
      for (size_t at; (at = s.find("CodePage=UTF-8")) != std::string::npos;)
        s.replace(at, strlen("CodePage=UTF-8"), "CodePage=ISO-8859-1");
      const std::string seed = "=sqlite-seed.sql";
      size_t at = s.find(seed);
      ASSERT_NE(at, std::string::npos);
      s.replace(at, seed.size(), "=" TARNW_SOURCE_DIR "/testserver/profiles/sqlite-seed.sql");
      ASSERT_TRUE(writeFile("latin1.ini", s));
      profile = path("latin1.ini");
    }
    server_.start(TARNW_TESTSERVER, profile, clientConfig_);
  }
  std::string connectText(const std::string &more = "") const {
    return std::string("DRIVER=") + TARNW_DRIVER_OBJECT +
           ";HST=127.0.0.1;PRT=" + std::to_string(server_.port()) + ";UID=alice;PWD=pw" + more;
  }
  RunResult python(const std::string &scenario) const {
    return run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/widetext.py", connectText(),
                scenario},
               {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"}});
  }

  driver_test::ServerProcess server_;
  std::string clientConfig_;
};

// SQLExecDirectW and SQLPrepareW: the text reaches SQLite whole, which
// answers the characters and their UTF-8 bytes; the parameter markers are
// found after characters of several bytes.
TEST_F(WideText, PyodbcStatementTextKeepsItsCharacters) {
  startServer(false);
  RunResult r = python("statements");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, std::string(kEmojiUtf8) + "|" + kEmojiHex + "\n" + kEmojiUtf8 +
                          "?\u00e9\u0436|" + kEmojiHex + "\n");
}

// SQLColumnsW with a table name beyond ISO-8859-1 finds the table and
// answers its names.
TEST_F(WideText, PyodbcCatalogFunctionsTakeWideNames) {
  startServer(false);
  RunResult r = python("catalog");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, std::string("t") + kEmojiUtf8 + "|c\u00e9" + kEmojiUtf8 + "\n");
}

// isql passes what is typed as narrow text: UTF-8 typed reaches the server
// as it is only with IANAAppCodePage=106; with the default each byte is
// read as an ISO-8859-1 character.
TEST_F(WideText, IsqlTypingUtf8NeedsTheUtf8CodePage) {
  startServer(false);
  const struct {
    const char *options;
    const char *hex;
  } cases[] = {{";IANAAppCodePage=106", "C3A9F09F9880"}, {"", "C383C2A9C3B0C29FC298C280"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    RunResult r = run({"/usr/bin/isql", "-b", "-k", connectText(c.options)},
                      {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                      std::string("SELECT hex('\u00e9") + kEmojiUtf8 + "')\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("| ") + c.hex + " "), std::string::npos) << r.output;
  }
}

// ---- the C client: every call through libodbc.

using dm_test::diagnostics;

class WideClient : public WideText {
 protected:
  void TearDown() override {
    disconnect();
    WideText::TearDown();
  }
  void connect(const std::string &more = "") {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    std::string text = connectText(more);
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void disconnect() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    stmt_ = SQL_NULL_HSTMT;
    dbc_ = SQL_NULL_HDBC;
    env_ = SQL_NULL_HENV;
  }
  // The first column of the current statement's first row as narrow text.
  std::string firstValue() {
    char text[64] = "";
    SQLLEN length = 0;
    EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt_);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length)));
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return text;
  }
  // The SQLSTATE of the statement's first diagnostic record, or "".
  std::string firstState() {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, nullptr, 0, &length)))
      return "";
    return (const char *)state;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// SQLNativeSqlW hands the text back whole (this driver's server reads the
// escapes itself), its length in UTF-16 units; a buffer too short keeps
// whole characters.
TEST_F(WideClient, NativeSqlWKeepsEveryCharacter) {
  startServer(false);
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::u16string text = u"SELECT '\U0001F600\u0436', {fn UCASE('\u00e9')} FROM t";
  std::vector<SQLWCHAR> in = wide(text);
  SQLWCHAR out[64];
  SQLINTEGER length = -1;
  ASSERT_EQ(SQLNativeSqlW(dbc_, in.data(), SQL_NTS, out, 64, &length), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(length, (SQLINTEGER)text.size());
  EXPECT_EQ(std::u16string(out, out + length), text);
  // Room for "SELECT '" and one unit: the surrogate pair is not split.
  const SQLINTEGER room = 10;
  memset(out, 0xFF, sizeof out);
  EXPECT_EQ(SQLNativeSqlW(dbc_, in.data(), SQL_NTS, out, room, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string((const char16_t *)out), u"SELECT '");
}

// A cursor name beyond ISO-8859-1 comes back whole through the wide call,
// and its longest length counts characters (18 here, 22 bytes of UTF-8);
// one within ISO-8859-1 comes back to a narrow caller in that code page.
TEST_F(WideClient, CursorNamesKeepTheirCharacters) {
  startServer(false);
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::u16string name = u"cur_\U0001F600\u0436abcdefghijkl";
  std::vector<SQLWCHAR> in = wide(name);
  ASSERT_EQ(SQLSetCursorNameW(stmt_, in.data(), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  SQLWCHAR out[32];
  SQLSMALLINT length = -1;
  ASSERT_EQ(SQLGetCursorNameW(stmt_, out, 32, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(out, out + length), name);

  std::vector<SQLWCHAR> latin = wide(u"cur_\u00e9");
  ASSERT_EQ(SQLSetCursorNameW(stmt_, latin.data(), SQL_NTS), SQL_SUCCESS);
  SQLCHAR narrow[32] = "";
  ASSERT_EQ(SQLGetCursorName(stmt_, narrow, sizeof narrow, &length), SQL_SUCCESS);
  EXPECT_STREQ((const char *)narrow, "cur_\xE9");
  // The statement runs with the name.
  std::vector<SQLWCHAR> select = wide(u"SELECT 1");
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt_, select.data(), SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, stmt_);
}

// SQLTablesW and SQLPrimaryKeysW with a table name beyond ISO-8859-1 find
// the table, whose name comes back whole.
TEST_F(WideClient, CatalogNamesRoundTrip) {
  startServer(false);
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::u16string table = u"t\U0001F600\u0436";
  std::vector<SQLWCHAR> create = wide(u"CREATE TABLE \"" + table + u"\" (k INTEGER PRIMARY KEY)");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt_, create.data(), SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  std::vector<SQLWCHAR> name = wide(table);
  const std::pair<const char *, std::function<SQLRETURN()>> calls[] = {
      {"SQLTablesW",
       [&] { return SQLTablesW(stmt_, nullptr, 0, nullptr, 0, name.data(), SQL_NTS, nullptr, 0); }},
      {"SQLPrimaryKeysW",
       [&] { return SQLPrimaryKeysW(stmt_, nullptr, 0, nullptr, 0, name.data(), SQL_NTS); }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.first);
    SQLRETURN rc = c.second();
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt_);
    SQLWCHAR got[32];
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt_, 3, SQL_C_WCHAR, got, sizeof got, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(got, got + length / sizeof(SQLWCHAR)), table);
    EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
}

// A server whose code page is ISO-8859-1: "é" reaches it, U+1F600 is
// substituted on the way (SQLite sees byte 1A), and the substitution is
// reported as ReportCodepageConversionErrors asks: 0 not at all, 1 as an
// error (nothing runs), 2 as a warning. The application code page is UTF-8
// here, which holds every character: what is reported is the server's.
// The same holds for a catalog function's name.
TEST_F(WideClient, ServerCodePageSubstitutionsReportedAsAsked) {
  startServer(true);
  struct Case {
    const char *options;
    const char16_t *sql;
    SQLRETURN rc;
    const char *state;
    const char *hex;
    SQLRETURN catalogRc;  // SQLTablesW of a table named "t" U+1F600
  } const cases[] = {
      {";RCCE=0", u"SELECT hex('\u00e9\U0001F600')", SQL_SUCCESS, "", "E91A", SQL_SUCCESS},
      {";RCCE=2", u"SELECT hex('\u00e9\U0001F600')", SQL_SUCCESS_WITH_INFO, "01000", "E91A",
       SQL_SUCCESS_WITH_INFO},
      {";RCCE=1", u"SELECT hex('\u00e9\U0001F600')", SQL_ERROR, "HY000", nullptr, SQL_ERROR},
      {";RCCE=1", u"SELECT hex('\u00e9')", SQL_SUCCESS, "", "E9", SQL_ERROR},
      {";RCCE=1;IANAAppCodePage=106", u"SELECT hex('\u00e9\U0001F600')", SQL_ERROR, "HY000",
       nullptr, SQL_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.hex != nullptr ? c.hex : ""));
    ASSERT_NO_FATAL_FAILURE(connect(c.options));
    std::vector<SQLWCHAR> sql = wide(c.sql);
    EXPECT_EQ(SQLExecDirectW(stmt_, sql.data(), SQL_NTS), c.rc)
        << diagnostics(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(firstState(), c.state) << diagnostics(SQL_HANDLE_STMT, stmt_);
    if (c.hex != nullptr) {
      EXPECT_EQ(firstValue(), c.hex);
    }
    std::vector<SQLWCHAR> table = wide(u"t\U0001F600");
    EXPECT_EQ(SQLTablesW(stmt_, nullptr, 0, nullptr, 0, table.data(), SQL_NTS, nullptr, 0),
              c.catalogRc)
        << diagnostics(SQL_HANDLE_STMT, stmt_);
    disconnect();
  }
}

}  // namespace
}  // namespace dm_test
