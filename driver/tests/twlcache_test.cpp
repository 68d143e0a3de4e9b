// The row cache of emulated cursors against the in-process test server:
// the scratch file (made private on the first write, removed on discard, a
// short read refused), a static cursor scrolled from its cache with its
// long values cut at the limit, and a keyset-driven cursor on SQLite that
// re-selects each row by its rowid and falls back to a static cursor where
// no keyset can be built; on the same database, a parameter array read
// back set by set.
#include "driver/twlcache.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/tests/support/stmtserver.h"
#include "foundation/catstr.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/odbctest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/widetext.h"

namespace {

using driver_test::StatementPtr;

class RowCache : public driver_test::OwnedStatementTest {
 protected:
  void open(const char *profile) {
    StatementServerTest::open(profile);
    ASSERT_EQ(conn_->defineDescribeCursor(), 0);
    ASSERT_EQ(conn_->defineDescribeParam(), 0);
    readOnlyByDefault();
    renew();
  }
  static std::vector<std::string> statesOf(TarnfieldStatement *s) {
    return odbc_test::diagStates(BaseTestAccess::errorList(s));
  }
  // The text of the last record of s.
  static std::string textOf(TarnfieldStatement *s) {
    BaseError *e = BaseTestAccess::errorList(s).getErrorAtPos(
        (int32_t)BaseTestAccess::errorList(s).recordCount());
    return e != nullptr ? e->getErrorText() : "";
  }
  // A statement with cursor type `type` that executed text through
  // SQLExecDirect, its row statuses in rowStatus_. (The framework's
  // SQLSetStmtAttr would ask the cursor types of a connected session:
  // the type is set as the option.)
  StatementPtr executed(const char *text, uint32_t type) {
    StatementPtr s = another();
    BaseTestAccess::options(s.get()).cursorType = type;
    EXPECT_EQ(s->SQLSetStmtAttr(SQL_ATTR_ROW_STATUS_PTR, &rowStatus_, 0), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)text, SQL_NTS)))
        << joined(statesOf(s.get())) << textOf(s.get());
    return s;
  }
  // Makes row `row` current through SQLFetchScroll; its status
  // (SQL_ROW_NOROW beyond the result).
  uint16_t fetch(TarnfieldStatement *s, uint32_t row) {
    rowStatus_ = 9;
    SQLRETURN rc = s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, (SQLLEN)row);
    keep(s);
    if (rc == SQL_NO_DATA) return SQL_ROW_NOROW;
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << joined(statesOf(s)) << textOf(s);
    return rowStatus_;
  }
  // Column n as text through SQLGetData ("<null>" for NULL).
  std::string text(TarnfieldStatement *s, uint16_t n, int32_t size = 64, SQLLEN *length = nullptr) {
    std::vector<char> buffer((size_t)size);
    SQLLEN got = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(s->SQLGetData(n, SQL_C_CHAR, buffer.data(), size, &got)))
        << joined(statesOf(s));
    keep(s);
    if (length != nullptr) *length = got;
    return got == SQL_NULL_DATA ? "<null>" : std::string(buffer.data());
  }
  int32_t integer(TarnfieldStatement *s, uint16_t n) {
    int32_t v = -1;
    SQLLEN got = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(s->SQLGetData(n, SQL_C_SLONG, &v, sizeof v, &got)))
        << joined(statesOf(s));
    keep(s);
    return v;
  }
  // Keeps the states the last call of s left in seen_.
  void keep(TarnfieldStatement *s) {
    for (const std::string &state : statesOf(s)) seen_.push_back(state);
  }

  SQLUSMALLINT rowStatus_ = 0;
  // The states the calls of fetch(), text() and integer() left.
  std::vector<std::string> seen_;
};

// The file comes into being on the first write, private to the user, in
// VO_TMPDIR with the prefix "vo"; a read past its end fails; discarding it
// removes it and the next write makes a new one.
class TmpFile : public tarnw_test::TempDirTest {};

TEST_F(TmpFile, PrivateFileReadWholeAndRemoved) {
  TwlTmpFile f;
  EXPECT_EQ(f.handle, 0);
  uint8_t b[8] = {};
  EXPECT_EQ(f.read(0, b, sizeof b), 1);
  ASSERT_EQ(f.write(4, "abcd", 4), 0);
  ASSERT_NE(f.path(), nullptr);
  std::string p = f.path();
  EXPECT_EQ(p.rfind(path("vo"), 0), 0u) << p;
  struct stat st = {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(f.read(0, b, sizeof b), 0);
  EXPECT_EQ(memcmp(b, "\0\0\0\0abcd", 8), 0);
  // A short read serves nothing.
  EXPECT_EQ(f.read(4, b, 8), 1);
  f.tmpTruncate();
  EXPECT_EQ(f.handle, 0);
  EXPECT_NE(access(p.c_str(), F_OK), 0);
  ASSERT_EQ(f.write(0, "x", 1), 0);
  std::string second = f.path();
  {
    TwlTmpFile g;
    ASSERT_EQ(g.write(0, "y", 1), 0);
    EXPECT_NE(second, g.path());
    p = g.path();
  }
  EXPECT_NE(access(p.c_str(), F_OK), 0);
}

TEST_F(RowCache, StaticCursorScrollsFromItsCache) {
  open(TARNW_SOURCE_DIR "/testserver/profiles/driver-cache.ini");
  conn_->packetSize = 1000;
  StatementPtr owned = executed("SELECT id, note FROM docs", SQL_CURSOR_STATIC);
  TarnfieldStatement *s = owned.get();
  // The long value was cut at 4096 bytes: one warning for the result.
  EXPECT_EQ(statesOf(s), std::vector<std::string>{"01000"});
  EXPECT_NE(textOf(s).find("truncated"), std::string::npos) << textOf(s);
  EXPECT_EQ(s->cachedRows, 3);
  int32_t count = 0;
  ASSERT_EQ(s->rowCount(&count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_NE(s->rowsFile.path(), nullptr);
  std::string rows = s->rowsFile.path(), longs = s->longFile.path();
  struct stat st = {};
  ASSERT_EQ(stat(rows.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 * s->rowBufferSize);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(longs.c_str(), &st), 0);
  // Up to the limit (the client core gives text in whole characters).
  EXPECT_LE(st.st_size, 4096 + 5);
  EXPECT_GT(st.st_size, 4000);
  const SQLLEN cut = st.st_size - 5;
  seen_.clear();
  // Last, prior, absolute, beyond the end.
  EXPECT_EQ(fetch(s, 3), TWL_ROW_PRESENT);
  EXPECT_EQ(integer(s, 1), 3);
  EXPECT_EQ(text(s, 2), "abcde");
  {
    // As wide text, converted from the cached form: the row again.
    EXPECT_EQ(fetch(s, 3), TWL_ROW_PRESENT);
    SQLWCHAR wide[8] = {};
    SQLLEN got = 0;
    ASSERT_EQ(s->SQLGetData(2, SQL_C_WCHAR, wide, sizeof wide, &got), SQL_SUCCESS)
        << joined(statesOf(s));
    EXPECT_EQ(got, 5 * (SQLLEN)sizeof(SQLWCHAR));
    const SQLWCHAR expected[] = {'a', 'b', 'c', 'd', 'e', 0};
    EXPECT_EQ(memcmp(wide, expected, sizeof expected), 0);
  }
  EXPECT_EQ(fetch(s, 2), TWL_ROW_PRESENT);
  EXPECT_EQ(text(s, 2), "<null>");
  EXPECT_EQ(fetch(s, 1), TWL_ROW_PRESENT);
  EXPECT_EQ(integer(s, 1), 1);
  // The cut value comes back whole as the bytes cached.
  SQLLEN length = 0;
  std::string v = text(s, 2, 5000, &length);
  EXPECT_EQ(length, cut);
  ASSERT_EQ(v.size(), (size_t)cut);
  EXPECT_EQ(v.substr(0, 4), "abcd");
  EXPECT_TRUE(seen_.empty()) << joined(seen_);
  // Read in pieces from the start of the row again: the remaining length
  // is known.
  EXPECT_EQ(fetch(s, 1), TWL_ROW_PRESENT);
  EXPECT_EQ(text(s, 2, 101, &length).size(), 100u);
  EXPECT_EQ(length, cut);
  EXPECT_EQ(fetch(s, 4), TWL_ROW_NONE);
  // A rows file cut short fails the row with status 5 and a diagnostic.
  ASSERT_EQ(truncate(rows.c_str(), s->rowBufferSize), 0);
  rowStatus_ = 9;
  EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_ERROR);
  EXPECT_EQ(rowStatus_, TWL_ROW_ERROR);
  EXPECT_EQ(statesOf(s), std::vector<std::string>{"HY000"});
  // Back to the allocated state: both files are gone.
  EXPECT_EQ(s->setToAllocatedState(0), 0);
  EXPECT_NE(access(rows.c_str(), F_OK), 0);
  EXPECT_NE(access(longs.c_str(), F_OK), 0);
  EXPECT_EQ(s->cachedRows, 0);
}

TEST_F(RowCache, EmptyStaticResultMakesNoFile) {
  open(TARNW_SOURCE_DIR "/testserver/profiles/driver-cache.ini");
  StatementPtr s = executed("SELECT id FROM nothing", SQL_CURSOR_STATIC);
  EXPECT_EQ(s->cachedRows, 0);
  EXPECT_EQ(s->rowsFile.path(), nullptr);
  EXPECT_TRUE(statesOf(s.get()).empty()) << joined(statesOf(s.get()));
  EXPECT_EQ(fetch(s.get(), 1), TWL_ROW_NONE);
  EXPECT_TRUE(statesOf(s.get()).empty()) << joined(statesOf(s.get()));
}

class KeysetCache : public RowCache {
 protected:
  void SetUp() override {
    RowCache::SetUp();
    open(TARNW_SOURCE_DIR "/testserver/profiles/sqlite.ini");
    conn_->keysetSize = 20;
    conn_->keysetName = ramAllocStr("ROWID");
  }
};

TEST_F(KeysetCache, ReselectsEachRowByItsRowid) {
  StatementPtr owned = executed("SELECT id, label FROM sample WHERE id > 0 ORDER BY id DESC",
                                SQL_CURSOR_KEYSET_DRIVEN);
  TarnfieldStatement *s = owned.get();
  EXPECT_TRUE(statesOf(s).empty()) << joined(statesOf(s));
  ASSERT_EQ(s->keysetEmulation, 1);
  EXPECT_EQ(s->cachedRows, 4);
  // Last, then prior: each row again from the server, in keyset order.
  EXPECT_EQ(fetch(s, 4), TWL_ROW_PRESENT);
  EXPECT_EQ(integer(s, 1), 1);
  EXPECT_EQ(text(s, 2), "alpha");
  EXPECT_EQ(fetch(s, 3), TWL_ROW_PRESENT);
  EXPECT_EQ(integer(s, 1), 2);
  EXPECT_EQ(fetch(s, 1), TWL_ROW_PRESENT);
  EXPECT_EQ(integer(s, 1), 4);
  EXPECT_EQ(fetch(s, 5), TWL_ROW_NONE);
  // A row deleted after the keyset was built.
  executed("DELETE FROM sample WHERE id = 2", SQL_CURSOR_FORWARD_ONLY);
  EXPECT_EQ(fetch(s, 3), TWL_ROW_DELETED);
  // The kept image of the rowset's row, without a round trip. The
  // framework has no SQLSetPos: the driver is called as it would be.
  EXPECT_EQ(fetch(s, 4), TWL_ROW_PRESENT);
  ASSERT_EQ(BaseTestAccess::rowsetStart(s), 4u);
  BaseTestAccess::functionId(s) = SQL_API_SQLSETPOS;
  memset(s->rowBuffer, 0, (size_t)s->rowBufferSize);
  uint16_t status = 9;
  EXPECT_EQ(s->fetchRandomRow(4, &status, 0), 0);
  EXPECT_EQ(status, TWL_ROW_PRESENT);
  EXPECT_EQ(integer(s, 1), 1);
  // Any other function has no random row.
  BaseTestAccess::functionId(s) = SQL_API_SQLGETDATA;
  EXPECT_EQ(s->fetchRandomRow(4, &status, 0), 1);
}

// The rowid query and the keyset SELECT the server is sent.
TEST_F(KeysetCache, RewritesTheSelectAroundTheRowid) {
  const struct {
    const char *text;
    int32_t options;
    const char *rowids, *select;
  } cases[] = {
      {"SELECT id, label FROM sample WHERE id > 0 ORDER BY id DESC", 0,
       "SELECT ROWID, id , label FROM sample WHERE id > 0 ORDER BY id DESC",
       "SELECT id , label FROM sample  WHERE ROWID = ?"},
      {"select * from sample order by id", 0, "SELECT ROWID, * from sample order by id",
       "select * from sample  WHERE ROWID = ?"},
      {"SELECT ALL * FROM sample GROUP BY id HAVING id > 1", 1,
       "SELECT ROWID FROM sample GROUP BY id HAVING id > 1",
       "SELECT ALL * FROM sample  WHERE ROWID = ?"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    conn_->keysetOptions = c.options;
    StatementPtr s = executed(c.text, SQL_CURSOR_KEYSET_DRIVEN);
    EXPECT_EQ(s->keysetEmulation, 1);
    auto sent = [&](const std::string &verb, const char *text) {
      int n = 0;
      for (const std::string &l : server_->transcript())
        if (l.rfind(verb, 0) == 0 && l.find(std::string("\"") + text + "\"") != std::string::npos)
          n++;
      return n;
    };
    EXPECT_EQ(sent("execdirect", c.rowids), 1);
    EXPECT_EQ(sent("associate", c.select), 1);
  }
}

TEST_F(KeysetCache, FallsBackToStaticWhereNoKeysetIsBuilt) {
  const char *texts[] = {"SELECT DISTINCT label FROM sample",
                         "WITH x AS (SELECT id FROM sample) SELECT id FROM x"};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    StatementPtr s = executed(t, SQL_CURSOR_KEYSET_DRIVEN);
    EXPECT_EQ(s->keysetEmulation, 0);
    EXPECT_EQ(BaseTestAccess::options(s.get()).cursorType, (uint32_t)SQL_CURSOR_STATIC);
    EXPECT_EQ(statesOf(s.get()), std::vector<std::string>{"01S02"});
    EXPECT_GE(s->cachedRows, 4);
    EXPECT_EQ(fetch(s.get(), 1), TWL_ROW_PRESENT);
    EXPECT_EQ(s->setToAllocatedState(0), 0);
    EXPECT_EQ(BaseTestAccess::options(s.get()).cursorType, (uint32_t)SQL_CURSOR_KEYSET_DRIVEN);
  }
}

}  // namespace

namespace {

// Through the framework's own calls: the cursor type set as an attribute,
// the statement executed and scrolled with bound columns.
TEST_F(KeysetCache, FrameworkScrollsBothCursorTypes) {
  for (SQLULEN type : {(SQLULEN)SQL_CURSOR_STATIC, (SQLULEN)SQL_CURSOR_KEYSET_DRIVEN}) {
    SCOPED_TRACE(type);
    TarnfieldStatement *s = renew();
    BaseTestAccess::options(s).cursorType = (uint32_t)type;
    ASSERT_TRUE(SQL_SUCCEEDED(
        s->SQLExecDirect((SQLCHAR *)"SELECT id, label FROM sample ORDER BY id", SQL_NTS)))
        << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
    EXPECT_EQ(BaseTestAccess::options(s).cursorType, (uint32_t)type);
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    char label[16] = "";
    SQLLEN labelLength = 0;
    ASSERT_EQ(s->SQLBindCol(1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
    ASSERT_EQ(s->SQLBindCol(2, SQL_C_CHAR, label, sizeof label, &labelLength), SQL_SUCCESS);
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS) << joined(states()) << lastText();
    EXPECT_EQ(id, 4);
    EXPECT_STREQ(label, "delta");
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << joined(states());
    EXPECT_EQ(id, 3);
    EXPECT_EQ(labelLength, SQL_NULL_DATA);
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << joined(states());
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(label, "beta");
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 5), SQL_NO_DATA);
    EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
  }
}

}  // namespace

namespace {

// A keyset over a statement with a parameter: the rowid query carries the
// application's value, each row then comes back by its rowid alone.
TEST_F(KeysetCache, KeysetOverAStatementWithAParameter) {
  TarnfieldStatement *s = renew();
  BaseTestAccess::options(s).cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  SQLINTEGER above = 1;
  ASSERT_EQ(
      s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &above, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect(
      (SQLCHAR *)"SELECT id, label FROM sample WHERE id > ? ORDER BY id", SQL_NTS)))
      << joined(odbc_test::diagStates(BaseTestAccess::errorList(s))) << lastText();
  EXPECT_EQ(s->keysetEmulation, 1);
  EXPECT_EQ(s->cachedRows, 3);
  SQLINTEGER id = 0;
  SQLLEN idLength = 0;
  ASSERT_EQ(s->SQLBindCol(1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
  EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS) << joined(states()) << lastText();
  EXPECT_EQ(id, 4);
  EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << joined(states());
  EXPECT_EQ(id, 2);
  EXPECT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 4), SQL_NO_DATA);
}

// An array of parameter sets reaches the database set by set, each with
// its own text length and NULL.
TEST_F(KeysetCache, ParameterArrayKeepsEachSet) {
  TarnfieldStatement *s = renew();
  SQLINTEGER ids[3] = {10, 11, 12};
  char labels[3][8] = {"kiwi", "", "fig"};
  SQLLEN labelLengths[3] = {SQL_NTS, SQL_NULL_DATA, SQL_NTS};
  ASSERT_EQ(s->SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(
      s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(s->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0, labels,
                                sizeof labels[0], labelLengths),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(
      s->SQLExecDirect((SQLCHAR *)"INSERT INTO sample (id, label) VALUES (?, ?)", SQL_NTS)))
      << joined(odbc_test::diagStates(BaseTestAccess::errorList(s))) << lastText();
  EXPECT_EQ(s->arrayExecution, 1);
  stmt_.reset();
  StatementPtr q =
      executed("SELECT id, label FROM sample WHERE id >= 10 ORDER BY id", SQL_CURSOR_STATIC);
  std::vector<std::string> rows;
  // The columns in order: SQLGetData reads no column before the last.
  for (uint32_t r = 1; fetch(q.get(), r) == TWL_ROW_PRESENT; r++) {
    std::string id = std::to_string(integer(q.get(), 1));
    rows.push_back(id + " " + text(q.get(), 2));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"10 kiwi", "11 <null>", "12 fig"}));
}

}  // namespace

namespace {

// A rowid collection that fails part-way leaves no variable behind: the
// same handle then runs another statement and reads its own columns.
TEST_F(KeysetCache, FailedRowidCollectionLeavesTheHandleUsable) {
  TarnfieldStatement *s = stmt();
  BaseTestAccess::options(s).cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  EXPECT_EQ(s->SQLExecDirect(
                (SQLCHAR *)"SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775808) ELSE id END "
                           "FROM sample",
                SQL_NTS),
            SQL_ERROR);
  EXPECT_FALSE(stmtStates().empty());
  // The same handle runs the next statement.
  BaseTestAccess::options(s).cursorType = SQL_CURSOR_FORWARD_ONLY;
  ASSERT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT label, id FROM sample WHERE id = 4", SQL_NTS),
            SQL_SUCCESS)
      << stmtDiag();
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS) << stmtDiag();
  EXPECT_EQ(text(s, 1), "delta");
  EXPECT_EQ(integer(s, 2), 4);
}

// A column too large for any row buffer neither wraps the buffer's size
// nor makes it large: it is fetched piecewise, as a long column is.
TEST_F(KeysetCache, ColumnTooLargeForARowBuffer) {
  const char *tables[] = {"CREATE TABLE huge (data VARBINARY(2147483647))",
                          "CREATE TABLE huge (data VARCHAR(600000000))"};
  for (const char *create : tables) {
    SCOPED_TRACE(create);
    executed("DROP TABLE IF EXISTS huge", SQL_CURSOR_FORWARD_ONLY);
    executed(create, SQL_CURSOR_FORWARD_ONLY);
    TarnfieldStatement *s = renew();
    EXPECT_EQ(s->SQLExecDirect((SQLCHAR *)"SELECT data FROM huge", SQL_NTS), SQL_SUCCESS);
    EXPECT_TRUE(stmtStates().empty());
    EXPECT_EQ(s->column(1)->longColumn, 1);
    EXPECT_LE(s->rowBufferSize, (int32_t)TWL_ROW_BUFFER_MAX);
    EXPECT_EQ(s->SQLFetch(), SQL_NO_DATA);
  }
}

// Pieces of a cached long text read as wide characters never split a
// surrogate pair.
TEST_F(KeysetCache, CachedWideTextKeepsSurrogatePairsWhole) {
  // U+1F600 made by the database: the statement text stays ASCII.
  executed("INSERT INTO document (id, body) VALUES (1, 'a' || char(128512) || 'b')",
           SQL_CURSOR_FORWARD_ONLY);
  TarnfieldStatement *s = renew();
  BaseTestAccess::options(s).cursorType = SQL_CURSOR_STATIC;
  ASSERT_TRUE(
      SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)"SELECT body FROM document WHERE id = 1", SQL_NTS)))
      << joined(odbc_test::diagStates(BaseTestAccess::errorList(s))) << lastText();
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS);
  std::vector<std::vector<SQLWCHAR>> pieces;
  for (int call = 0; call < 6; call++) {
    SQLWCHAR buffer[3] = {};
    SQLLEN length = 0;
    SQLRETURN rc = s->SQLGetData(1, SQL_C_WCHAR, buffer, sizeof buffer, &length);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << joined(odbc_test::diagStates(BaseTestAccess::errorList(s)));
    std::vector<SQLWCHAR> piece;
    for (SQLWCHAR *u = buffer; *u != 0 && u < buffer + 2; u++) piece.push_back(*u);
    pieces.push_back(piece);
  }
  // In UTF-32 the character is one unit, and two characters fit.
  const std::vector<std::vector<SQLWCHAR>> expected =
      odbc_test::kWideIsUtf16
          ? std::vector<std::vector<SQLWCHAR>>{{'a'}, {(SQLWCHAR)0xD83D, (SQLWCHAR)0xDE00}, {'b'}}
          : std::vector<std::vector<SQLWCHAR>>{{'a', (SQLWCHAR)0x1F600}, {'b'}};
  EXPECT_EQ(pieces, expected);
}

// Whether a keyset is emulated is fixed by SQLPrepare: the cursor type
// cannot change before the execution. A statement run directly may change
// it between executions.
TEST_F(KeysetCache, CursorTypeIsFixedOncePrepared) {
  TarnfieldStatement *s = renew();
  ASSERT_EQ(s->SQLPrepare((SQLCHAR *)"SELECT id FROM sample", SQL_NTS), SQL_SUCCESS);
  BaseTestAccess::diagnostics(conn_).enterCall(0);
  EXPECT_EQ(s->setStmtOption(SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 0), 1);
  EXPECT_EQ(states(), std::vector<std::string>{"HY011"});
  EXPECT_EQ(BaseTestAccess::options(s).cursorType, (uint32_t)SQL_CURSOR_FORWARD_ONLY);
  ASSERT_TRUE(SQL_SUCCEEDED(s->SQLExecDirect((SQLCHAR *)"SELECT id FROM sample", SQL_NTS)));
  ASSERT_EQ(s->SQLCloseCursor(), SQL_SUCCESS);
  BaseTestAccess::diagnostics(conn_).enterCall(0);
  s->setStmtOption(SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 0);
  for (const std::string &state : states()) EXPECT_NE(state, "HY011");
}

}  // namespace
