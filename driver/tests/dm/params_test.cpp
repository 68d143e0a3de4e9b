// Parameter arrays and long parameters as applications send them through
// the driver manager, against the test server over SQLite, every value
// read back: pyodbc's fast_executemany (packed rows, misaligned length
// words) and this program as a C client over libodbc (row-wise and
// column-wise arrays, statuses, timestamps, long values bound as ordinary
// types).
#include <sql.h>
#include <sqlext.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/tests/dm/dmfixture.h"
#include "driver/tests/dm/odbcdiag.h"

namespace dm_test {
namespace {

// The driver of this tree under the SQLite profile, named by its path in
// the connection text (no registration needed).
class SqliteParams : public tarnw_test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::string target;
    ASSERT_NO_FATAL_FAILURE(dm_test::layOutPrivateBundle(&target));
    server_.start(TARNW_TESTSERVER, TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini",
                  target + "/oxtwl20.ini");
  }
  void TearDown() override {
    server_.stop();
    TempDirTest::TearDown();
  }

  std::string connectText() const {
    return std::string("DRIVER=") + TARNW_DRIVER_OBJECT +
           ";HST=127.0.0.1;PRT=" + std::to_string(server_.port()) + ";UID=alice;PWD=pw";
  }
  // params.py with one scenario, under the sanitizer runtimes.
  RunResult python(const std::string &scenario) const {
    return run({"/usr/bin/python3", TARNW_SOURCE_DIR "/driver/tests/dm/params.py", connectText(),
                scenario},
               {{"LD_PRELOAD", TARNW_SANITIZER_PRELOAD},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"}});
  }

  driver_test::ServerProcess server_;
};

// The rows params.py's three-column scenario stores, as it prints them.
std::string threeColumnRows(int count) {
  std::string all;
  for (int k = 1; k <= count; k++) {
    char d[32];
    snprintf(d, sizeof d, "%d.25", k);
    all += std::to_string(k) + "|text " + std::to_string(k) + " " +
           std::string((size_t)(k % 20), 'x') + "|" + d + "\n";
  }
  return all;
}

// pyodbc binds row-wise with each length word right behind its value, so
// most of them are misaligned; every set must arrive whole.
TEST_F(SqliteParams, PyodbcFastExecutemanyStoresEverySet) {
  for (auto c : {std::make_pair("three", 3), std::make_pair("hundred", 100)}) {
    SCOPED_TRACE(c.first);
    RunResult r = python(c.first);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, threeColumnRows(c.second));
  }
}

// A thousand sets of four columns take several requests; each set arrives
// whole and once. (pyodbc binds each as the VARCHAR(255) that its failed
// parameter description leaves, the timestamp written as text.)
TEST_F(SqliteParams, PyodbcArrayLargerThanARequest) {
  RunResult r = python("thousand");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "1000|500500|label 1|label 999\n"
            "1|0.25|label 1|2024-01-02 03:04:06.000000000\n"
            "499|124.75|label 499|2024-01-02 03:12:24.000000000\n"
            "1000|250.0|label 1000|2024-01-02 03:20:45.000000000\n");
}

// pyodbc binds a long str as SQL_WVARCHAR and long bytes as SQL_VARBINARY
// with the value's length as the size: both travel piece by piece.
TEST_F(SqliteParams, PyodbcLongValuesBoundAsOrdinaryTypes) {
  RunResult r = python("long");
  ASSERT_EQ(r.status, 0) << r.output;
  // 100000 = 398 * 251 + 102: the last bytes are 98..101.
  EXPECT_EQ(r.output, "40000|abcde|hijkl|100000|00010203|62636465\n1\n");
}

// Values longer than pyodbc's maxwrite go as data at execution: text and
// bytes put in pieces through SQLPutData arrive whole.
TEST_F(SqliteParams, PyodbcPutsLongValuesInPieces) {
  RunResult r = python("putdata");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "40002|abcde|jkl\u00e9\u20ac|100000|00010203|62636465\n1\n");
}

// pyodbc's executemany without fast_executemany executes one prepared
// statement once a row and binds each row anew: a NULL where a double was
// and a double after a NULL, longer text after shorter, decimals of other
// precisions and scales. Every row arrives whole.
TEST_F(SqliteParams, PyodbcExecutemanyRebindsChangedParameters) {
  RunResult r = python("rebound");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "1|<null>|<null>|12345678901.2345\n"
            "2|2.5|short|-0.0001\n"
            "3|<null>|a much longer text than before|<null>\n"
            "4|-0.125|<null>|1234.5000\n"
            "5|1e+300|x|99999999999.9999\n");
}

// ---- the C client: every call through libodbc.

using dm_test::diagnostics;

// A connection with manual commit (the array and its read-back share one
// transaction) and one statement.
class ClientParams : public SqliteParams {
 protected:
  void SetUp() override {
    SqliteParams::SetUp();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    std::string text = connectText();
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR *)text.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    exec("CREATE TABLE arr (id INTEGER PRIMARY KEY, name VARCHAR(20), ts TIMESTAMP)");
  }
  void TearDown() override {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    SqliteParams::TearDown();
  }
  void exec(const char *sql) {
    SQLRETURN rc = SQLExecDirect(stmt_, (SQLCHAR *)sql, SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << diagnostics(SQL_HANDLE_STMT, stmt_);
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
  // Every row of arr as "id|name|ts" (<null> for NULL), in id order.
  std::vector<std::string> rows() {
    std::vector<std::string> got;
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLRETURN rc =
        SQLExecDirect(stmt_, (SQLCHAR *)"SELECT id, name, ts || '' FROM arr ORDER BY id", SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt_);
    for (int guard = 0; guard < 100 && SQL_SUCCEEDED(SQLFetch(stmt_)); guard++) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= 3; c++) {
        char text[64] = "";
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &length)));
        row += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("<null>") : text);
      }
      got.push_back(row);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return got;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// A VARCHAR and a LONGVARBINARY put in pieces at execution, read back
// whole.
TEST_F(ClientParams, ValuesPutInPieces) {
  exec("CREATE TABLE pieces (id INTEGER, name VARCHAR(20), data BLOB)");
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR *)"INSERT INTO pieces VALUES (1, ?, ?)", SQL_NTS),
            SQL_SUCCESS);
  SQLLEN atExec = SQL_DATA_AT_EXEC, longAtExec = SQL_LEN_DATA_AT_EXEC(3000);
  char nameToken[] = "name", dataToken[] = "data";
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, nameToken,
                             0, &atExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 3000, 0,
                             dataToken, 0, &longAtExec),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt_);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(token, (SQLPOINTER)nameToken);
  ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER) "piece", 5), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER) "wise", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(token, (SQLPOINTER)dataToken);
  unsigned char bytes[1000];
  for (int piece = 0; piece < 3; piece++) {
    memset(bytes, 0x41 + piece, sizeof bytes);
    ASSERT_EQ(SQLPutData(stmt_, bytes, sizeof bytes), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt_);
  }
  ASSERT_TRUE(SQL_SUCCEEDED(SQLParamData(stmt_, &token))) << diagnostics(SQL_HANDLE_STMT, stmt_);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      stmt_,
      (SQLCHAR *)"SELECT name || '|' || length(data) || '|' || hex(substr(data, 1000, 2)) || "
                 "hex(substr(data, 2000, 2)) FROM pieces",
      SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  char text[64] = "";
  SQLLEN length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length)));
  EXPECT_STREQ(text, "piecewise|3000|41424243");
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

// The driver reports the four operations, and they reach it: without
// positioned-operation capabilities SQLSetPos and SQLBulkOperations end in
// clean SQLSTATEs.
TEST_F(ClientParams, PositionedOperationsEndInCleanStates) {
  SQLUSMALLINT functions[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, functions), SQL_SUCCESS);
  for (SQLUSMALLINT f :
       {SQL_API_SQLBULKOPERATIONS, SQL_API_SQLPARAMDATA, SQL_API_SQLPUTDATA, SQL_API_SQLSETPOS})
    EXPECT_TRUE(SQL_FUNC_EXISTS(functions, f)) << f;
  exec("INSERT INTO arr (id, name) VALUES (1, 'one')");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR *)"SELECT id, name FROM arr", SQL_NTS)))
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  auto state = [&] {
    std::string text = diagnostics(SQL_HANDLE_STMT, stmt_);
    return text.substr(0, text.find(' '));
  };
  // Before the first fetch there is no rowset; a forward-only cursor has
  // no positions.
  EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(state(), "HY109");
  EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(state(), "HY109");
  // An added row needs a concurrency other than read-only.
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(state(), "HY092");
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

enum { kSets = 5, kNameSize = 21 };

// The sets both bindings send: names of varying length, a NULL name and a
// NULL timestamp, and a key that repeats the first (that set fails).
const SQLINTEGER kIds[kSets] = {1, 2, 3, 1, 5};
const char *const kNames[kSets] = {"a", nullptr, "a much longer name", "dup", "e"};
const bool kNullTs[kSets] = {false, false, false, false, true};
SQL_TIMESTAMP_STRUCT timestampOf(int set, SQLUINTEGER fraction) {
  return SQL_TIMESTAMP_STRUCT{2024, 5, 6, 7, 8, (SQLUSMALLINT)set, fraction};
}

// What each binding reads back: the failed set (key 1 again) is not stored.
std::vector<std::string> expectedRows(const char *fraction) {
  return {std::string("1|a|2024-05-06 07:08:00.") + fraction,
          std::string("2|<null>|2024-05-06 07:08:01.") + fraction,
          std::string("3|a much longer name|2024-05-06 07:08:02.") + fraction, "5|e|<null>"};
}

void expectStatuses(const SQLUSMALLINT *status, SQLULEN processed) {
  EXPECT_EQ(processed, (SQLULEN)kSets);
  const SQLUSMALLINT want[kSets] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS,
                                    SQL_PARAM_ERROR, SQL_PARAM_SUCCESS};
  for (int i = 0; i < kSets; i++) EXPECT_EQ(status[i], want[i]) << "set " << i;
}

// Row-wise: a packed structure, so that most length words are misaligned
// (as pyodbc lays them out); the timestamp as 23/3 keeps milliseconds.
TEST_F(ClientParams, RowWiseArrayWithNullsStatusesAndFractions) {
#pragma pack(push, 1)
  struct Row {
    char pad;
    SQLINTEGER id;
    SQLLEN idInd;
    char name[kNameSize];
    SQLLEN nameInd;
    SQL_TIMESTAMP_STRUCT ts;
    SQLLEN tsInd;
  };
#pragma pack(pop)
  Row set[kSets];
  memset(set, 0x5a, sizeof set);
  for (int i = 0; i < kSets; i++) {
    set[i].id = kIds[i];
    set[i].idInd = 0;
    if (kNames[i] != nullptr) snprintf(set[i].name, sizeof set[i].name, "%s", kNames[i]);
    set[i].nameInd = kNames[i] != nullptr ? (SQLLEN)strlen(kNames[i]) : SQL_NULL_DATA;
    set[i].ts = timestampOf(i, 123000000);
    set[i].tsInd = kNullTs[i] ? SQL_NULL_DATA : (SQLLEN)sizeof set[i].ts;
  }
  SQLUSMALLINT status[kSets];
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR *)"INSERT INTO arr VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &set[0].id,
                             0, &set[0].idInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, set[0].name,
                             kNameSize, &set[0].nameInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                             23, 3, &set[0].ts, sizeof set[0].ts, &set[0].tsInd),
            SQL_SUCCESS);
  SQLRETURN rc = SQLExecute(stmt_);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt_);
  expectStatuses(status, processed);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0);
  EXPECT_EQ(rows(), expectedRows("123"));
}

// Column-wise: the length arrays start at an odd address; the timestamp as
// 29/9 keeps nanoseconds.
TEST_F(ClientParams, ColumnWiseArrayWithNullsStatusesAndFractions) {
  SQLINTEGER ids[kSets];
  char names[kSets][kNameSize];
  SQL_TIMESTAMP_STRUCT ts[kSets];
  alignas(8) char words[1 + 3 * kSets * sizeof(SQLLEN)];
  char *idInd = words + 1, *nameInd = idInd + kSets * sizeof(SQLLEN),
       *tsInd = nameInd + kSets * sizeof(SQLLEN);
  for (int i = 0; i < kSets; i++) {
    ids[i] = kIds[i];
    snprintf(names[i], kNameSize, "%s", kNames[i] != nullptr ? kNames[i] : "");
    ts[i] = timestampOf(i, 123456789);
    SQLLEN w[3] = {0, kNames[i] != nullptr ? SQL_NTS : SQL_NULL_DATA,
                   kNullTs[i] ? SQL_NULL_DATA : 0};
    memcpy(idInd + i * sizeof(SQLLEN), &w[0], sizeof(SQLLEN));
    memcpy(nameInd + i * sizeof(SQLLEN), &w[1], sizeof(SQLLEN));
    memcpy(tsInd + i * sizeof(SQLLEN), &w[2], sizeof(SQLLEN));
  }
  SQLUSMALLINT status[kSets];
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR *)"INSERT INTO arr VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0,
                             (SQLLEN *)idInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names,
                             kNameSize, (SQLLEN *)nameInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                             29, 9, ts, sizeof ts[0], (SQLLEN *)tsInd),
            SQL_SUCCESS);
  SQLRETURN rc = SQLExecute(stmt_);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(SQL_HANDLE_STMT, stmt_);
  expectStatuses(status, processed);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  EXPECT_EQ(rows(), expectedRows("123456789"));
}

// One parameter of a set bound anew: its SQL type, column size, decimal
// digits and text (null for NULL), always from SQL_C_CHAR.
struct Rebound {
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  const char *text;
};
struct ReboundSet {
  const char *id;
  Rebound name, amount, exact;
};

// One statement prepared once and executed again after each new binding of
// its parameters: longer text after shorter, a NULL as VARCHAR where a
// double was, a double again, an integer, decimals of other precisions and
// scales. Each set is stored as bound, not refused as a changed definition.
TEST_F(ClientParams, PreparedStatementTakesParametersBoundAnew) {
  exec("CREATE TABLE rebound (id INTEGER, name VARCHAR(32), amount DOUBLE, exact DECIMAL(18,4))");
  const ReboundSet sets[] = {
      {"1",
       {SQL_VARCHAR, 1, 0, "a"},
       {SQL_DOUBLE, 15, 0, "1.5"},
       {SQL_DECIMAL, 15, 4, "12345678901.2345"}},
      {"2",
       {SQL_VARCHAR, 20, 0, "a longer name"},
       {SQL_VARCHAR, 1, 0, nullptr},
       {SQL_DECIMAL, 4, 4, "-0.0001"}},
      {"3",
       {SQL_VARCHAR, 1, 0, nullptr},
       {SQL_DOUBLE, 15, 0, "-0.25"},
       {SQL_DECIMAL, 5, 1, "1234.5"}},
      {"4", {SQL_WVARCHAR, 30, 0, "wide"}, {SQL_INTEGER, 10, 0, "7"}, {SQL_VARCHAR, 1, 0, nullptr}},
      {"5",
       {SQL_VARCHAR, 2, 0, "xy"},
       {SQL_DOUBLE, 15, 0, "2.5"},
       {SQL_DECIMAL, 18, 4, "99999999999.9999"}},
  };
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR *)"INSERT INTO rebound VALUES (?, ?, ?, ?)", SQL_NTS),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt_);
  for (const ReboundSet &set : sets) {
    SCOPED_TRACE(set.id);
    SQLLEN lengths[4];
    const Rebound params[4] = {{SQL_INTEGER, 10, 0, set.id}, set.name, set.amount, set.exact};
    for (SQLUSMALLINT j = 1; j <= 4; j++) {
      const Rebound &p = params[j - 1];
      lengths[j - 1] = p.text != nullptr ? SQL_NTS : SQL_NULL_DATA;
      ASSERT_EQ(SQLBindParameter(stmt_, j, SQL_PARAM_INPUT, SQL_C_CHAR, p.sqlType, p.size, p.digits,
                                 (SQLPOINTER)p.text, 0, &lengths[j - 1]),
                SQL_SUCCESS);
    }
    SQLRETURN rc = SQLExecute(stmt_);
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt_);
  }
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
      stmt_, (SQLCHAR *)"SELECT id, name, amount || '', exact || '' FROM rebound ORDER BY id",
      SQL_NTS)));
  std::vector<std::string> got;
  for (int guard = 0; guard < 10 && SQL_SUCCEEDED(SQLFetch(stmt_)); guard++) {
    std::string row;
    for (SQLUSMALLINT c = 1; c <= 4; c++) {
      char text[64] = "";
      SQLLEN length = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &length)));
      row += (c > 1 ? "|" : "") + (length == SQL_NULL_DATA ? std::string("<null>") : text);
    }
    got.push_back(row);
  }
  // SQLite's own text of what it holds.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1|a|1.5|12345678901.2345", "2|a longer name|<null>|-0.0001",
                     "3|<null>|-0.25|1234.5", "4|wide|7.0|<null>", "5|xy|2.5|99999999999.9999"}));
}

}  // namespace
}  // namespace dm_test
