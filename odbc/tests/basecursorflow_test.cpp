// Flows across execute, fetch, SQLGetData, the static cache, close, row
// counts and further results, run through the public ODBC methods only.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"
#include "odbc/testsupport/teststatic.h"

using odbc_test::StaticStmtTest;
using odbc_test::StmtTest;
using odbc_test::TestCell;
using odbc_test::TestColumn;
using odbc_test::TestResult;
using odbc_test::TestResultSet;
using odbc_test::TestRow;
using odbc_test::TestStatement;
using odbc_test::TestValue;

namespace {

using Diags = std::vector<std::pair<int, int>>;

// IANA number of the application code page of the wide flows.
enum : int32_t { CP_UTF8 = 106 };

// "Grüße" and a G clef (a supplementary character: two UTF-16 units).
const std::u16string kGreeting = u"Gr\u00FC\u00DFe \U0001D11E";
// The same greeting in UTF-8. The literal is split before the e because e is a hex digit and would
// otherwise be read as part of the \x9F escape.
const char kGreetingUTF8[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9D\x84\x9E";

// The cache's shortest long-column length; longer values are cut to it.
constexpr int32_t kLongColLength = 80;

// A wide value read whole: the greeting, its NUL and its byte length.
void expectGreeting(const SQLWCHAR *text, SQLLEN length) {
  // The length leaves out the NUL: six simple characters and the clef's two units make 8 units,
  // which is 16 bytes with a two-byte SQLWCHAR.
  EXPECT_EQ(length, (SQLLEN)(kGreeting.size() * sizeof(SQLWCHAR)));
  EXPECT_EQ(std::u16string(text, text + kGreeting.size()), kGreeting);
  EXPECT_EQ(text[kGreeting.size()], 0);
}

// Application wide text with its NUL.
std::vector<SQLWCHAR> wide(const std::u16string &text) {
  // Callers pass SQL_NTS for the length, so the method needs the NUL to find the end of the text.
  std::vector<SQLWCHAR> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// The integer's bytes as they lie in memory, the form in which boundParams holds integer values.
std::string bytesOf(SQLINTEGER v) { return std::string((const char *)&v, sizeof v); }

// ---- A positioned UPDATE against a cursor that was executed and fetched.

class PositionedFlowTest : public StmtTest {
 protected:
  // Cursor C1 over keys id (INTEGER) and n (VARCHAR); rows 1..3, the
  // second with a NULL n.
  void SetUp() override {
    StmtTest::SetUp();
    // In ODBC a blank quote character means that identifiers are not quoted, so the generated key
    // conditions contain plain id and n.
    conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
    cursor = newStatement();
    ASSERT_NE(cursor, nullptr);
    BaseTestAccess::options(cursor).concurrency = SQL_CONCUR_READ_ONLY;
    BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_READ_ONLY;
    // The note column sits between the two keys without being one. Key values must therefore be
    // picked by their flag, from columns 1 and 3, and not by counting from the left.
    cursor->result = {{"id", SQL_INTEGER, 4, 10, 0, BASE_REC_KEY, ""},
                      {"note", SQL_VARCHAR, 40, 40, 0, 0, ""},
                      {"n", SQL_VARCHAR, 20, 20, 0, BASE_REC_KEY, ""}};
    rows.rows = {{TestValue::integer(7), TestValue::text("x"), TestValue::text("ab")},
                 {TestValue::integer(8), TestValue::text("y"), TestValue::nullValue()},
                 {TestValue::integer(9), TestValue::text("z"), TestValue::text("cd")}};
    cursor->describeOnExecute = true;
    cursor->served = &rows;
    ASSERT_EQ(cursor->SQLSetCursorName((SQLCHAR *)"C1", SQL_NTS), SQL_SUCCESS);
    // The bound addresses are read at each execution, so value and valueInd are members and stay
    // valid for the whole test.
    ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0,
                                     &valueInd),
              SQL_SUCCESS);
    // Reports one changed row for each update. A count of 0 would turn the result into
    // SQL_NO_DATA, as the DELETE test further down shows.
    stmt->driverRowCount = 1;
  }
  void TearDown() override {
    // The cursor must let go of the rows before the base class takes the statements down.
    cursor->served = nullptr;
    StmtTest::TearDown();
  }
  // Prepares and executes anew each time, so every call depends on the row C1 stands on at that
  // moment.
  SQLRETURN update() {
    return stmt->SQLExecDirect((SQLCHAR *)"UPDATE t SET a = ? WHERE CURRENT OF C1", SQL_NTS);
  }

  TestStatement *cursor = nullptr;
  TestResult rows;
  SQLINTEGER value = 5;
  SQLLEN valueInd = sizeof(SQLINTEGER);
};

TEST_F(PositionedFlowTest, UpdateWhereCurrentOfFollowsTheFetchedRow) {
  // Each operator with its marker is seven characters wide, as is IS NULL, so the two forms fit
  // the same place and the rest of the text does not move.
  const std::string keys = "WHERE (id =     ?) AND (n =     ?)";
  const std::string nullKey = "WHERE (id =     ?) AND (n IS NULL)";
  // Before the first fetch the cursor stands on no row.
  ASSERT_EQ(cursor->SQLExecDirect((SQLCHAR *)"SELECT id, note, n FROM t FOR UPDATE", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(update(), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)), (Diags{{44, 6038}}));

  ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
  ASSERT_EQ(update(), SQL_SUCCESS);
  ASSERT_FALSE(stmt->compiledTexts.empty());
  EXPECT_NE(stmt->compiledTexts.back().find(keys), std::string::npos) << stmt->compiledTexts.back();
  // The application's own marker in SET is parameter 1, and the keys follow as 2 and 3. They are
  // numbered after the markers already in the statement.
  ASSERT_EQ(stmt->boundParams.size(), 3u);
  EXPECT_EQ(stmt->boundParams[0].value, bytesOf(5));
  EXPECT_EQ(stmt->boundParams[1].number, 2);
  EXPECT_EQ(stmt->boundParams[1].value, bytesOf(7));
  EXPECT_EQ(stmt->boundParams[2].number, 3);
  EXPECT_EQ(stmt->boundParams[2].value, "ab");

  // Row 2: its NULL key becomes IS NULL, one key parameter less.
  stmt->boundParams.clear();
  ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
  ASSERT_EQ(update(), SQL_SUCCESS);
  EXPECT_NE(stmt->compiledTexts.back().find(nullKey), std::string::npos)
      << stmt->compiledTexts.back();
  // IS NULL takes no value, so only the SET parameter and the id remain. Binding a third one would
  // not match the markers in the text.
  ASSERT_EQ(stmt->boundParams.size(), 2u);
  EXPECT_EQ(stmt->boundParams[1].value, bytesOf(8));

  // Row 3: the operator comes back.
  stmt->boundParams.clear();
  ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
  ASSERT_EQ(update(), SQL_SUCCESS);
  EXPECT_NE(stmt->compiledTexts.back().find(keys), std::string::npos) << stmt->compiledTexts.back();
  ASSERT_EQ(stmt->boundParams.size(), 3u);
  EXPECT_EQ(stmt->boundParams[1].value, bytesOf(9));
  EXPECT_EQ(stmt->boundParams[2].value, "cd");

  // The cursor's own reading position is untouched by the key reads.
  char note[8];
  SQLLEN noteLength = 0;
  EXPECT_EQ(cursor->SQLGetData(2, SQL_C_CHAR, note, sizeof note, &noteLength), SQL_SUCCESS);
  EXPECT_STREQ(note, "z");

  // Past the end the cursor has no row to update.
  EXPECT_EQ(cursor->SQLFetch(), SQL_NO_DATA);
  // The end of the result is treated like the state before the first fetch: no current row, and
  // the same error.
  EXPECT_EQ(update(), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)), (Diags{{44, 6038}}));
}

// ---- A static cursor served by the framework's cache.

class StaticFlowTest : public StaticStmtTest {
 protected:
  void SetUp() override {
    StaticStmtTest::SetUp();
    // Has to be set before the statement executes, because values are cut while the cache is being
    // filled. At 80, the 200-character text of row 3 is certain to be cut.
    BaseTestAccess::staticCursorLongColBuffLen(conn) = kLongColLength;
    BaseTestAccess::options(st).concurrency = SQL_CONCUR_READ_ONLY;  // as after a connect
    st->describeOnExecute = true;
    st->result = columns;
    // The ids are 10 to 40, so an id divided by ten tells the row it came from. Row 3 alone gets
    // the overlong text.
    for (int32_t r = 1; r <= 4; r++)
      st->rows.push_back(
          {TestCell::of<int32_t>(r * 10),
           TestCell::text(r == 3 ? std::string(200, 'L') : "row" + std::to_string(r))});
  }
  SQLRETURN select() { return st->SQLExecDirect((SQLCHAR *)"SELECT id, txt FROM t", SQL_NTS); }
  // Column 1 of the current row, or -1 when it cannot be read.
  SQLINTEGER id() {
    // No row here has the id -1, so a failed read cannot pass for a real one.
    SQLINTEGER v = -1;
    SQLLEN length = 0;
    return st->SQLGetData(1, SQL_C_LONG, &v, 0, &length) == SQL_SUCCESS ? v : -1;
  }

  const std::vector<TestColumn> columns = {{"id", SQL_INTEGER, 4, 10, 0, 0, ""},
                                           {"txt", SQL_LONGVARCHAR, 1000, 1000, 0, 0, ""}};
};

TEST_F(StaticFlowTest, ExecuteFillsTheCacheThatScrollingAndGetDataRead) {
  ASSERT_EQ(select(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_CURSOR_OPEN);
  // All four rows are cached by the execution itself, before the application fetches anything.
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 4u);
  const size_t fetchesWhileCaching = st->countOf("fetchRow");
  EXPECT_EQ(fetchesWhileCaching, 5u);  // four rows and the end

  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
  EXPECT_EQ(id(), 30);
  // The long value was cut to the cache's length: read whole, it warns.
  char text[300];
  memset(text, 0xFF, sizeof text);
  SQLLEN length = 0;
  // The buffer of 300 bytes is large enough, so this warning is not about the application's
  // buffer. It says that the cached value is itself incomplete: 80 characters are reported, not
  // the 200 the driver had.
  EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, kLongColLength);
  EXPECT_EQ(std::string(text), std::string(kLongColLength, 'L'));
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(st)), (Diags{{60, 6096}}));

  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
  EXPECT_EQ(id(), 20);
  EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "row2");
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(id(), 40);
  // Moves past the last row. SQL_FETCH_FIRST still works afterwards, so running off the end does
  // not close the cursor or drop the cache.
  EXPECT_EQ(st->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(id(), 10);
  // Every row came from the cache.
  EXPECT_EQ(st->countOf("fetchRow"), fetchesWhileCaching);
}

TEST_F(StaticFlowTest, AFurtherResultRefillsTheCache) {
  ASSERT_EQ(select(), SQL_SUCCESS);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(id(), 40);

  // A further result of two rows replaces the cached four.
  st->furtherResults.push_back(TestResultSet{columns,
                                             {{TestCell::of<int32_t>(100), TestCell::null()},
                                              {TestCell::of<int32_t>(200), TestCell::text("b")}},
                                             -1});
  // Moves to the queued result and fills the cache from it at once, as an execution does. The
  // position on row 4 of the old result is given up with the old rows.
  ASSERT_EQ(st->SQLMoreResults(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 2u);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS);
  EXPECT_EQ(id(), 100);
  char text[16];
  SQLLEN length = 0;
  EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  // Row 3 existed in the first result. Finding nothing here shows that none of the old rows remain
  // behind the two new ones.
  EXPECT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 3), SQL_NO_DATA);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(id(), 200);
  // When no result is left the cursor closes by itself, and the directly executed statement
  // returns to the allocated state.
  EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_ALLOCATED);
}

// Closed either way, a new execution caches its own result from the first
// row; a prepared statement stays prepared in between.
TEST_F(StaticFlowTest, CloseAndExecuteAgainRefillTheCache) {
  // Each case replaces st->rows, so a copy of the four original rows is kept to start the next one
  // from.
  const std::vector<TestRow> firstRows = st->rows;
  // Crosses the two ways of closing with the two ways of executing. The next rows differ in number
  // and values from the first four, so any leftover cached row would show.
  const struct Case {
    const char *name;
    bool prepared;
    bool closeCursor;  // SQLCloseCursor, else SQLFreeStmt(SQL_CLOSE)
    std::vector<TestRow> next;
    SQLINTEGER lastId;
    const char *lastText;
  } cases[] = {
      {"SQLCloseCursor after SQLExecDirect",
       false,
       true,
       {{TestCell::of<int32_t>(1), TestCell::text("one")}},
       1,
       "one"},
      {"SQL_CLOSE after SQLExecDirect",
       false,
       false,
       {{TestCell::of<int32_t>(5), TestCell::text("five")},
        {TestCell::of<int32_t>(6), TestCell::text("six")}},
       6,
       "six"},
      {"SQLCloseCursor after SQLExecute",
       true,
       true,
       {{TestCell::of<int32_t>(7), TestCell::text("seven")}},
       7,
       "seven"},
      {"SQL_CLOSE after SQLExecute",
       true,
       false,
       {{TestCell::of<int32_t>(8), TestCell::text("eight")},
        {TestCell::of<int32_t>(9), TestCell::null()}},
       9,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    st->result = columns;
    st->rows = firstRows;
    // A prepared case runs again through SQLExecute without a second SQLPrepare, which works only
    // if closing left the statement prepared.
    auto run = [&] { return c.prepared ? st->SQLExecute() : select(); };
    if (c.prepared) {
      ASSERT_EQ(st->SQLPrepare((SQLCHAR *)"SELECT id, txt FROM t", SQL_NTS), SQL_SUCCESS);
    }
    ASSERT_EQ(run(), SQL_SUCCESS);
    ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_EQ(id(), 40);
    EXPECT_EQ(c.closeCursor ? st->SQLCloseCursor() : st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(BaseTestAccess::state(st), c.prepared ? BASE_STMT_PREPARED : BASE_STMT_ALLOCATED);
    EXPECT_EQ(st->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);  // no open cursor

    st->rows = c.next;
    ASSERT_EQ(run(), SQL_SUCCESS);
    // Compares with the new result's size: 1 or 2 rows, no longer 4.
    EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), c.next.size());
    ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_EQ(id(), c.lastId);
    char text[16];
    SQLLEN length = 0;
    EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    if (c.lastText != nullptr) {
      EXPECT_STREQ(text, c.lastText);
    } else {
      // For a NULL only the length is meaningful. The buffer was never initialised in that case,
      // so its text must not be looked at.
      EXPECT_EQ(length, SQL_NULL_DATA);
    }
    // Closes the cursor so that the next case can execute on the same statement.
    EXPECT_EQ(st->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(StaticFlowTest, BoundRowsetsAreCopiedRowByRowFromTheCache) {
  ASSERT_EQ(select(), SQL_SUCCESS);
  SQLINTEGER ids[3];
  SQLLEN idLengths[3];
  SQLUSMALLINT statuses[3];
  SQLULEN fetched = 0;
  // The rowset size and the bindings are set after the execution, which is early enough because
  // they are used by the fetch.
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLSetStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(st->SQLBindCol(1, SQL_C_LONG, ids, sizeof ids[0], idLengths), SQL_SUCCESS);
  // Fills the arrays with a known pattern, so elements written by the fetch can be told from those
  // it left alone.
  poison(ids);
  poison(statuses);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(std::vector<SQLINTEGER>(ids, ids + 3), (std::vector<SQLINTEGER>{10, 20, 30}));
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
            (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}));
  poison(ids);
  // The next rowset starts after the three rows of the first one, at row 4. Only that row exists,
  // so one is counted and the other two statuses become SQL_ROW_NOROW.
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(ids[0], 40);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
            (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_NOROW, SQL_ROW_NOROW}));
  // The application's rows past the end are left alone.
  EXPECT_EQ(ids[1], (SQLINTEGER)-1);
}

TEST_F(StaticFlowTest, CutValueReadInPiecesWarnsOnTheLastPiece) {
  ASSERT_EQ(select(), SQL_SUCCESS);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
  char piece[50];
  SQLLEN length = 0;
  std::string whole;
  // Fifty bytes take 49 characters and the NUL. This is an ordinary short-buffer warning, and the
  // length tells what was available before the read: the 80 cached characters.
  EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(st)), (Diags{{4, 0}}));
  EXPECT_EQ(length, kLongColLength);
  whole += piece;
  EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(st)), (Diags{{60, 6096}}));
  // 80 - 49 leaves 31, which fit into the buffer. The result is still a warning because the value
  // ends here although the driver's was longer, so the cut is reported once, at the end.
  EXPECT_EQ(length, kLongColLength - (SQLLEN)(sizeof piece - 1));
  whole += piece;
  EXPECT_EQ(whole, std::string(kLongColLength, 'L'));
  // The value has been handed out completely, so a further read of the same column has nothing to
  // give and does not start again.
  EXPECT_EQ(st->SQLGetData(2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
}

TEST_F(StaticFlowTest, WideTextComesBackFromTheCache) {
  // The driver's bytes are read as text in this code page, so it has to be UTF-8 before the
  // greeting is converted to wide units.
  BaseTestAccess::appCodePage(conn) = CP_UTF8;
  // The column is a narrow VARCHAR, and the wide text comes from the conversion in SQLGetData. The
  // greeting takes 12 bytes in UTF-8, within the column's 20, so nothing is cut here.
  st->result = {{"id", SQL_INTEGER, 4, 10, 0, 0, ""}, {"txt", SQL_VARCHAR, 20, 20, 0, 0, ""}};
  st->rows = {{TestCell::of<int32_t>(1), TestCell::text(kGreetingUTF8)}};
  ASSERT_EQ(select(), SQL_SUCCESS);
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  SQLWCHAR text[16];
  memset(text, 0xFF, sizeof text);
  SQLLEN length = 0;
  ASSERT_EQ(st->SQLGetData(2, SQL_C_WCHAR, text, sizeof text, &length), SQL_SUCCESS);
  expectGreeting(text, length);
}

// A positioned UPDATE whose keys come from the cached row the cursor
// stands on, not from the driver.
TEST_F(StaticFlowTest, PositionedUpdateReadsItsKeysFromTheCache) {
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
  st->result = {{"id", SQL_INTEGER, 4, 10, 0, BASE_REC_KEY, ""},
                {"n", SQL_VARCHAR, 20, 20, 0, BASE_REC_KEY, ""}};
  st->rows = {{TestCell::of<int32_t>(1), TestCell::text("one")},
              {TestCell::of<int32_t>(2), TestCell::null()},
              {TestCell::of<int32_t>(3), TestCell::text("three")}};
  ASSERT_EQ(st->SQLSetCursorName((SQLCHAR *)"C1", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(st->SQLExecDirect((SQLCHAR *)"SELECT id, n FROM t FOR UPDATE", SQL_NTS), SQL_SUCCESS);
  // Taken after the execution, when the cache is full. The same count at the end of the test
  // proves that neither update asked the driver for a key value.
  const size_t readsWhileCaching = st->countOf("getData");

  TestStatement *upd = newStatement();
  ASSERT_NE(upd, nullptr);
  BaseTestAccess::options(upd).concurrency = SQL_CONCUR_READ_ONLY;
  upd->driverRowCount = 1;
  // Empties boundParams first, so that the sizes checked below belong to one execution alone.
  auto update = [&] {
    upd->boundParams.clear();
    return upd->SQLExecDirect((SQLCHAR *)"UPDATE t SET a = 0 WHERE CURRENT OF C1", SQL_NTS);
  };
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  ASSERT_EQ(update(), SQL_SUCCESS);
  EXPECT_NE(upd->compiledTexts.back().find("WHERE (id =     ?) AND (n =     ?)"), std::string::npos)
      << upd->compiledTexts.back();
  // This UPDATE has no marker of its own, so the two keys are parameters 1 and 2.
  ASSERT_EQ(upd->boundParams.size(), 2u);
  EXPECT_EQ(upd->boundParams[0].value, bytesOf(3));
  EXPECT_EQ(upd->boundParams[1].value, "three");

  // Steps back from row 3 to row 2, whose n is NULL. The next update has to follow the scrolled
  // position and not the row that was cached last.
  ASSERT_EQ(st->SQLFetchScroll(SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
  ASSERT_EQ(update(), SQL_SUCCESS);
  EXPECT_NE(upd->compiledTexts.back().find("WHERE (id =     ?) AND (n IS NULL)"), std::string::npos)
      << upd->compiledTexts.back();
  ASSERT_EQ(upd->boundParams.size(), 1u);
  EXPECT_EQ(upd->boundParams[0].value, bytesOf(2));
  EXPECT_EQ(st->countOf("getData"), readsWhileCaching);
}

// ---- A statement without columns: its count, then no further result.

TEST_F(StaticFlowTest, RowCountThenNoFurtherResult) {
  // Without columns there is no cursor to open: the statement ends up executed instead of
  // cursor-open, and fetchRow is never called.
  st->result.clear();
  st->driverRowCount = 3;
  ASSERT_EQ(st->SQLExecDirect((SQLCHAR *)"DELETE FROM t WHERE id > 1", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  // Starts from a value the driver does not report, so the 3 must have been written by the call.
  SQLLEN count = -7;
  ASSERT_EQ(st->SQLRowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_ALLOCATED);
  EXPECT_EQ(st->countOf("fetchRow"), 0u);
  // Nothing further to read; the statement runs again.
  EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(st->SQLFetch(), SQL_ERROR);
  st->driverRowCount = 0;
  // In ODBC 3 a searched DELETE that changes no row returns SQL_NO_DATA instead of SQL_SUCCESS.
  EXPECT_EQ(st->SQLExecDirect((SQLCHAR *)"DELETE FROM t WHERE id > 1", SQL_NTS), SQL_NO_DATA);
}

// ---- The wide entry methods around a fetch.

// A prepared positioned statement outlives its cursor: executing it then
// is a cursor-state error, not a read of the freed statement.
TEST_F(PositionedFlowTest, DroppedCursorLeavesThePreparedUpdateWithoutARow) {
  // Allocated straight from the connection because the test drops this statement itself. The cast
  // depends on the test connection creating TestStatement objects.
  BaseStatement *made = nullptr;
  ASSERT_EQ(conn->allocStatement(&made), 0);
  TestStatement *c2 = static_cast<TestStatement *>(made);
  BaseTestAccess::options(c2).concurrency = SQL_CONCUR_READ_ONLY;
  c2->result = cursor->result;
  c2->describeOnExecute = true;
  // A separate copy, so that fetching through C2 does not share its rows with the fixture's
  // cursor. It lives until the end of the test and so outlasts c2.
  TestResult own = rows;
  c2->served = &own;
  ASSERT_EQ(c2->SQLSetCursorName((SQLCHAR *)"C2", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(c2->SQLExecDirect((SQLCHAR *)"SELECT id, note, n FROM t FOR UPDATE", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(c2->SQLFetch(), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLPrepare((SQLCHAR *)"UPDATE t SET a = ? WHERE CURRENT OF C2", SQL_NTS),
            SQL_SUCCESS);
  // The first execution succeeds while C2 stands on its row, so the later failure comes from the
  // drop and not from the prepared text.
  ASSERT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
  // SQL_DROP frees the statement, so c2 must not be used below this line.
  ASSERT_EQ(c2->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  stmt->boundParams.clear();
  EXPECT_EQ(stmt->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(diagNumbers(BaseTestAccess::errorList(stmt)), (Diags{{44, 6038}}));
  // The missing cursor is noticed before any parameter is bound, the application's own included.
  EXPECT_TRUE(stmt->boundParams.empty());
}

TEST_F(PositionedFlowTest, WideExecDirectFetchGetDataAndWideKey) {
  BaseTestAccess::appCodePage(conn) = CP_UTF8;
  // Makes the key n a wide column although its rows are stored as UTF-8, so reading the key needs
  // a conversion as well.
  cursor->result[2].type = SQL_WVARCHAR;
  rows.rows = {
      {TestValue::integer(1), TestValue::text(kGreetingUTF8), TestValue::text(kGreetingUTF8)}};
  std::vector<SQLWCHAR> select =
      wide(u"SELECT id, note, n FROM t WHERE note <> '" + kGreeting + u"' FOR UPDATE");
  ASSERT_EQ(cursor->SQLExecDirectW(select.data(), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(cursor->SQLFetch(), SQL_SUCCESS);
  SQLWCHAR note[16];
  memset(note, 0xFF, sizeof note);
  SQLLEN length = 0;
  ASSERT_EQ(cursor->SQLGetData(2, SQL_C_WCHAR, note, sizeof note, &length), SQL_SUCCESS);
  expectGreeting(note, length);

  // The wide key travels in the application's wide units.
  std::vector<SQLWCHAR> update = wide(u"UPDATE t SET a = ? WHERE CURRENT OF C1");
  // The wide UPDATE finds C1 although that name was set through the narrow method, so names from
  // both kinds of entry method meet in one form.
  ASSERT_EQ(stmt->SQLExecDirectW(update.data(), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(stmt->boundParams.size(), 3u);
  // The key is bound as the raw bytes of its UTF-16 units, 8 units or 16 bytes, without a NUL.
  EXPECT_EQ(stmt->boundParams[2].value,
            std::string((const char *)kGreeting.data(), kGreeting.size() * sizeof(char16_t)));
  EXPECT_EQ(cursor->SQLFetch(), SQL_NO_DATA);
}

}  // namespace
