/*
 * Reads single columns of a served two-row result through SQLGetData and compares return code,
 * bytes, length and diagnostics. The fixture opens the result and fetches row 1, then each test
 * calls get(), which prepares the shared buffer and length before the read. The statement
 * remembers the last column and how far it was read, so the order of reads matters until a fetch,
 * or a test setting lastGetDataCol to 0, starts over. Options, work-arounds and capabilities are
 * set directly on the statement or connection before the read they affect.
 */
#include "odbc/statement/basegetdata.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/statement/basefetch.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"
#include "odbc/testsupport/widetext.h"

using odbc_test::StmtTest;
using odbc_test::TestCatalogHolder;
using odbc_test::TestColumn;
using odbc_test::TestResult;
using odbc_test::TestValue;

namespace {

using Diag = std::pair<int, int>;

// The numbers are one-based positions in kColumns and in the row built by SetUp, so the three must
// keep the same order. COL_COUNT repeats the last number, which makes COL_COUNT + 1 the first
// column past the result.
enum Column : SQLUSMALLINT {
  COL_TEXT = 1,      // "ABCDEFGHIJ"
  COL_BINARY = 2,    // 01 02 03 04 05 06
  COL_LONG = 3,      // 100 letters
  COL_EMPTY = 4,     // ""
  COL_NUMBER = 5,    // 42
  COL_LONG_BIN = 6,  // NULL
  COL_COUNT = 6
};

const std::vector<TestColumn> kColumns = {
    {"T", SQL_VARCHAR, 10, 10, 0, 0, ""},       {"B", SQL_VARBINARY, 6, 6, 0, 0, ""},
    {"L", SQL_LONGVARCHAR, 100, 100, 0, 0, ""}, {"E", SQL_VARCHAR, 10, 10, 0, 0, ""},
    {"N", SQL_INTEGER, 4, 10, 0, 0, ""},        {"LB", SQL_LONGVARBINARY, 100, 100, 0, 0, ""}};

// The alphabet repeats after 26 letters, so a piece taken from the wrong place usually shows:
// letters(100) starts with "abcde" and ends with 'v', as 99 % 26 is 21.
std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (char)('a' + i % 26);
  return s;
}

class GetDataTest : public StmtTest {
 protected:
  // Two rows of the columns above behind a cursor, positioned on row 1.
  void SetUp() override {
    StmtTest::SetUp();
    std::vector<TestValue> row = {TestValue::text("ABCDEFGHIJ"),
                                  TestValue::binary(std::string("\x01\x02\x03\x04\x05\x06", 6)),
                                  TestValue::text(letters(100)),
                                  TestValue::text(""),
                                  TestValue::integer(42),
                                  TestValue::nullValue()};
    // Both rows are equal, so a test can fetch again and expect the same values from the start.
    // The fetch below uses up the first row, which leaves a test one more before SQL_NO_DATA.
    rows.rows = {row, row};
    rows.open(stmt, kColumns);
    // A fatal failure here keeps the test body from running without a current row.
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  }
  // Each pair is the error number and the message number. Callers take the first with at(0), which
  // throws on an empty list instead of reading past it.
  std::vector<Diag> diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  // The fill and the odd length make a call that writes nothing visible, since neither is a value
  // the tests expect. bufferLength goes through unchanged and must not exceed the 256 bytes of
  // buffer.
  SQLRETURN get(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN bufferLength) {
    memset(buffer, 0x55, sizeof buffer);
    length = 12345;
    return stmt->SQLGetData(column, cType, buffer, bufferLength, &length);
  }
  // Works only after a read that ended its text with a zero, because the 0x55 fill contains none.
  std::string text() const { return std::string(buffer); }

  // The statement keeps a pointer to its served result, so this is a member and lives as long as
  // the test needs it.
  TestResult rows;
  char buffer[256];
  SQLLEN length = 0;
};

// A buffer of 4 holds three characters and the terminator. The reported length is what was left
// before the piece: 10, 7, 4, then 1.
TEST_F(GetDataTest, TextComesInPiecesFromTheSourcePosition) {
  struct Piece {
    SQLRETURN rc;
    const char *text;
    SQLLEN length;
    int32_t position;
  } pieces[] = {{SQL_SUCCESS_WITH_INFO, "ABC", 10, 3},
                {SQL_SUCCESS_WITH_INFO, "DEF", 7, 6},
                {SQL_SUCCESS_WITH_INFO, "GHI", 4, 9},
                {SQL_SUCCESS, "J", 1, 9}};
  for (const Piece &p : pieces) {
    EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 4), p.rc) << p.text;
    EXPECT_EQ(text(), p.text);
    EXPECT_EQ(length, p.length) << p.text;
    // The position moves only when a piece is cut. The last piece leaves it at 9, so the end of
    // the value can't be told from the position alone.
    EXPECT_EQ(BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION], p.position) << p.text;
    EXPECT_EQ(BaseTestAccess::getDataState(stmt)[BASE_GETDATA_RETURNED], p.position) << p.text;
  }
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 4), SQL_NO_DATA);
  // The next fetch starts every column over.
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  // 20 bytes take the whole value at once; a position left over from the first row would give only
  // "J".
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 20), SQL_SUCCESS);
  EXPECT_EQ(text(), "ABCDEFGHIJ");
}

// Five bytes hold four hexadecimal digits and the terminator, which is two bytes of the value. The
// position counts those source bytes (2, then 4), while the length counts characters: 6 bytes give
// 12.
TEST_F(GetDataTest, BinaryAsTextAdvancesByWholeBytes) {
  std::string all;
  EXPECT_EQ(get(COL_BINARY, SQL_C_CHAR, 5), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text(), "0102");
  EXPECT_EQ(length, 12);
  EXPECT_EQ(BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION], 2);
  EXPECT_EQ(get(COL_BINARY, SQL_C_CHAR, 5), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(text(), "0304");
  EXPECT_EQ(BaseTestAccess::getDataState(stmt)[BASE_GETDATA_POSITION], 4);
  EXPECT_EQ(get(COL_BINARY, SQL_C_CHAR, 5), SQL_SUCCESS);
  EXPECT_EQ(text(), "0506");
  EXPECT_EQ(get(COL_BINARY, SQL_C_CHAR, 5), SQL_NO_DATA);

  // Wide pieces of four characters: two hexadecimal characters per byte of
  // the value, whatever the width of SQLWCHAR.
  BaseTestAccess::outputCpType(conn) = voCPUCS2;
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  std::u16string wide;
  SQLRETURN rc;
  // The size is in bytes, so five SQLWCHAR leave room for four characters and the terminator. The
  // loop ends only on SQL_NO_DATA, so an error has to leave the test at once or it could repeat
  // forever.
  while ((rc = get(COL_BINARY, SQL_C_WCHAR, 5 * sizeof(SQLWCHAR))) != SQL_NO_DATA) {
    ASSERT_NE(rc, SQL_ERROR);
    std::u16string piece = odbc_test::fromAppText((const SQLWCHAR *)buffer);
    ASSERT_LE(piece.size(), 4u);
    wide += piece;
  }
  // Comparing the joined pieces shows that no digit is lost or doubled where one piece ends and
  // the next begins.
  EXPECT_EQ(wide, u"010203040506");
}

TEST_F(GetDataTest, AnotherCTypeForTheNextPieceIsRefused) {
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 4), SQL_SUCCESS_WITH_INFO);
  // Three characters are already out as SQL_C_CHAR, and the rest of the value may not continue in
  // a different C type.
  EXPECT_EQ(get(COL_TEXT, SQL_C_BINARY, 4), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_PIECE_TYPE_CHANGED);
  // Another column, then back: the first column starts over.
  EXPECT_EQ(get(COL_NUMBER, SQL_C_CHAR, 20), SQL_SUCCESS);
  EXPECT_EQ(text(), "42");
  // Column 1 lies left of column 5, which was just read, so going back needs this extension.
  conn->setInfo(SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_ORDER, BASE_INFO_INT32);
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 20), SQL_SUCCESS);
  EXPECT_EQ(text(), "ABCDEFGHIJ");
}

// Pairs of column type and C type that convert are remembered between
// calls; a pair that does not is refused every time, whatever passed
// before and in between.
TEST_F(GetDataTest, RefusedConversionsStayRefused) {
  // Each round reads the columns in the order 5, 2, 5, 1, which goes backwards more than once.
  conn->setInfo(SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_ORDER, BASE_INFO_INT32);
  // The first round meets pairs not seen before; the later ones run after the accepted pairs have
  // been remembered. Column 5 is refused as a date and accepted as text, so an answer kept for the
  // column alone would be wrong.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(get(COL_NUMBER, SQL_C_TYPE_DATE, 20), SQL_ERROR);
    EXPECT_EQ(diags().at(0).first, BASE_ERR_NOT_CONVERTIBLE);
    EXPECT_EQ(get(COL_BINARY, SQL_C_SLONG, 4), SQL_ERROR);
    EXPECT_EQ(diags().at(0).first, BASE_ERR_NOT_CONVERTIBLE);
    EXPECT_EQ(get(COL_NUMBER, SQL_C_CHAR, 20), SQL_SUCCESS);
    EXPECT_EQ(text(), "42");
    EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 20), SQL_SUCCESS);
    EXPECT_EQ(text(), "ABCDEFGHIJ");
  }
}

TEST_F(GetDataTest, MaximumLengthLimitsLongColumns) {
  // The limit acts as the end of the value, not as a cut: 5 of 100 letters come back with plain
  // SQL_SUCCESS and a length of 5, and the next read finds nothing more.
  BaseTestAccess::options(stmt).maxLength = 5;
  EXPECT_EQ(get(COL_LONG, SQL_C_CHAR, 50), SQL_SUCCESS);
  EXPECT_EQ(text(), "abcde");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(get(COL_LONG, SQL_C_CHAR, 50), SQL_NO_DATA);
  // Other columns keep their length.
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 50), SQL_SUCCESS);
  EXPECT_EQ(length, 10);
}

TEST_F(GetDataTest, WorkAroundsForEmptyAndLongValues) {
  BaseTestAccess::defaultLongDataBuffLen(conn) = 1048576;
  // Without the switch the NULL value is read from the driver.
  EXPECT_EQ(get(COL_LONG_BIN, SQL_C_BINARY, 0), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  // Without this the second read of the same column would count as a continuation of the first.
  BaseTestAccess::lastGetDataCol(stmt) = 0;  // as after a fetch
  BaseTestAccess::workArounds2(conn) = BASE_WA2_LONG_DEFAULT_LENGTH;
  // With the switch on, a read with no buffer space reports the default length and a truncation,
  // although the value is NULL.
  EXPECT_EQ(get(COL_LONG_BIN, SQL_C_BINARY, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 1048576);
  EXPECT_EQ(diags(), (std::vector<Diag>{{BASE_ERR_TRUNCATED, BASE_MSG_COLUMN_TRUNCATED}}));
  // One empty value is reported in three ways: length 0, SQL_NULL_DATA, or length 1 for a single
  // zero byte.
  struct Case {
    uint32_t workArounds, workArounds2;
    SQLLEN length;
  } cases[] = {
      {0, 0, 0}, {BASE_WA_EMPTY_AS_NULL, 0, SQL_NULL_DATA}, {0, BASE_WA2_EMPTY_AS_NUL_BYTE, 1}};
  for (const Case &c : cases) {
    BaseTestAccess::lastGetDataCol(stmt) = 0;
    BaseTestAccess::workArounds(conn) = c.workArounds;
    BaseTestAccess::workArounds2(conn) = c.workArounds2;
    EXPECT_EQ(get(COL_EMPTY, SQL_C_CHAR, 10), SQL_SUCCESS);
    EXPECT_EQ(length, c.length) << c.workArounds << "/" << c.workArounds2;
    // get() filled the buffer with 0x55, so a zero here was written by the call, even where the
    // length says NULL.
    EXPECT_EQ(buffer[0], 0);
  }
}

TEST_F(GetDataTest, NoUsableRowOrColumnIsRefused) {
  struct Case {
    const char *name;
    SQLUSMALLINT column;
    uint16_t error;
  } cases[] = {{"beyond", COL_COUNT + 1, BASE_ERR_BAD_INDEX},
               {"bookmark without bookmarks", 0, BASE_ERR_BAD_INDEX}};
  for (const Case &c : cases) {
    EXPECT_EQ(get(c.column, SQL_C_CHAR, 10), SQL_ERROR) << c.name;
    EXPECT_EQ(diags().at(0).first, c.error) << c.name;
  }
  // Switching bookmarks on isn't enough; column 0 stays refused until the cursor's capabilities
  // offer one.
  BaseTestAccess::options(stmt).useBookmarks = SQL_UB_VARIABLE;
  EXPECT_EQ(get(0, SQL_C_CHAR, 10), SQL_ERROR);  // no bookmark capability
  EXPECT_EQ(diags().at(0).first, BASE_ERR_BAD_INDEX);
  // The status index counts from 0, while the diagnostic below names the same row as 1. A deleted
  // row is a position error; a missing row, further down, is a state error.
  stmt->setRowStatus(0, SQL_ROW_DELETED);
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 10), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_CURSOR_POSITION);
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->rowNumber, 1);
  stmt->setRowStatus(0, SQL_ROW_NOROW);
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 10), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_CURSOR_STATE);
  // After the last row, and on a forward-only cursor read two rows at a time.
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 10), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_CURSOR_STATE);
  // Opening again puts the cursor back before the first row, after the fetches above ran off the
  // end.
  rows.open(stmt, kColumns);
  // Has to be set before the fetch, which then reads both rows as one rowset.
  static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->arraySize = 2;
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 10), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_CURSOR_POSITION);
}

// Every diagnostic of a read names the row and the column of its value,
// whichever way the value came (the driver's read, the framework's general
// way, a refusal before the read); one about the row alone names no column.
// A read posting nothing leaves the next call's diagnostics unplaced.
TEST_F(GetDataTest, DiagnosticsNameTheRowAndColumnOfTheValue) {
  struct Place {
    int32_t row, column;
  };
  // places lists the expected row and column of each diagnostic in order, and is empty when none
  // is posted. Text that doesn't fit is a warning, but 42 in a buffer of 2 has room for one digit
  // only and is an error.
  struct Case {
    const char *name;
    SQLUSMALLINT column;
    SQLSMALLINT cType;
    SQLLEN bufferLength;
    uint32_t workArounds2;
    uint16_t rowStatus;
    SQLRETURN rc;
    std::vector<Place> places;
  } cases[] = {
      {"cut text", COL_TEXT, SQL_C_CHAR, 4, 0, SQL_ROW_SUCCESS, SQL_SUCCESS_WITH_INFO, {{1, 1}}},
      {"whole text", COL_TEXT, SQL_C_CHAR, 20, 0, SQL_ROW_SUCCESS, SQL_SUCCESS, {}},
      {"refused pair", COL_NUMBER, SQL_C_TYPE_DATE, 20, 0, SQL_ROW_SUCCESS, SQL_ERROR, {{1, 5}}},
      {"text as number", COL_TEXT, SQL_C_SLONG, 4, 0, SQL_ROW_SUCCESS, SQL_ERROR, {{1, 1}}},
      {"number cut as text", COL_NUMBER, SQL_C_CHAR, 2, 0, SQL_ROW_SUCCESS, SQL_ERROR, {{1, 5}}},
      {"general way",
       COL_LONG_BIN,
       SQL_C_BINARY,
       0,
       BASE_WA2_LONG_DEFAULT_LENGTH,
       SQL_ROW_SUCCESS,
       SQL_SUCCESS_WITH_INFO,
       {{1, 6}}},
      {"deleted row",
       COL_TEXT,
       SQL_C_CHAR,
       20,
       0,
       SQL_ROW_DELETED,
       SQL_ERROR,
       {{1, SQL_NO_COLUMN_NUMBER}}},
  };
  BaseTestAccess::defaultLongDataBuffLen(conn) = 64;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BaseTestAccess::lastGetDataCol(stmt) = 0;  // as after a fetch
    BaseTestAccess::workArounds2(conn) = c.workArounds2;
    // Set for every case, so no case depends on the status an earlier one left.
    stmt->setRowStatus(0, c.rowStatus);
    EXPECT_EQ(get(c.column, c.cType, c.bufferLength), c.rc);
    BaseErrorList &list = BaseTestAccess::errorList(stmt);
    std::vector<Place> places;
    // Diagnostic positions count from 1.
    for (uint32_t k = 1; k <= list.recordCount(); k++) {
      BaseError *e = list.getErrorAtPos((int32_t)k);
      places.push_back({e->rowNumber, e->columnNumber});
    }
    EXPECT_EQ(places.size(), c.places.size());
    // Stops at the shorter list, so a wrong count is reported above without indexing past either
    // one.
    for (size_t k = 0; k < places.size() && k < c.places.size(); k++) {
      EXPECT_EQ(places[k].row, c.places[k].row) << k;
      EXPECT_EQ(places[k].column, c.places[k].column) << k;
    }
    // Nothing of the read's place is left for the next diagnostics.
    EXPECT_EQ(list.rowNumberSource, nullptr);
    // Both sources must be gone even after a read that posted nothing, or a later diagnostic would
    // take this read's row and column.
    EXPECT_EQ(list.columnNumberSource, nullptr);
  }
  BaseTestAccess::workArounds2(conn) = 0;
  stmt->setRowStatus(0, SQL_ROW_SUCCESS);
}

TEST_F(GetDataTest, GetDataExtensionsGovernBoundAndEarlierColumns) {
  SQLINTEGER number = 0;
  SQLLEN numberLength = 0;
  // The fetch writes the bound value at offset 200, clear of the at most 20 bytes that get() asks
  // for in this test.
  ASSERT_EQ(stmt->SQLBindCol(COL_BINARY, SQL_C_BINARY, buffer + 200, 10, &numberLength),
            SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  conn->setInfo(SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN, BASE_INFO_INT32);
  EXPECT_EQ(get(COL_TEXT, SQL_C_CHAR, 20), SQL_SUCCESS);  // unbound, before the bound one
  EXPECT_EQ(get(COL_BINARY, SQL_C_CHAR, 20), SQL_ERROR);  // bound: needs SQL_GD_BOUND
  EXPECT_EQ(diags().at(0).first, BASE_ERR_BAD_INDEX);
  EXPECT_EQ(get(COL_NUMBER, SQL_C_SLONG, 4), SQL_SUCCESS);
  // buffer is a char array and need not be aligned for an SQLINTEGER, so the number is copied out.
  memcpy(&number, buffer, sizeof number);
  EXPECT_EQ(number, 42);
  EXPECT_EQ(get(COL_LONG, SQL_C_CHAR, 20), SQL_ERROR);  // left of column 5: needs SQL_GD_ANY_ORDER
  EXPECT_EQ(diags().at(0).first, BASE_ERR_BAD_INDEX);
  // The two added bits lift the two refusals above: SQL_GD_BOUND for column 2 and SQL_GD_ANY_ORDER
  // for column 3.
  conn->setInfo(SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN | SQL_GD_BOUND | SQL_GD_ANY_ORDER,
                BASE_INFO_INT32);
  EXPECT_EQ(get(COL_LONG, SQL_C_CHAR, 20), SQL_SUCCESS_WITH_INFO);
  // SQL_ARD_TYPE reads the bound column in its bound C type.
  EXPECT_EQ(get(COL_BINARY, SQL_ARD_TYPE, 10), SQL_SUCCESS);
  // Six bytes, not the twelve characters of a text read, show that the type came from the binding.
  EXPECT_EQ(length, 6);
  EXPECT_EQ(memcmp(buffer, "\x01\x02\x03\x04\x05\x06", 6), 0);
}

TEST_F(GetDataTest, EmulatedBookmarkIsTheAbsoluteRowNumber) {
  BaseTestAccess::options(stmt).useBookmarks = SQL_UB_VARIABLE;
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  BaseTestAccess::staticCaps(conn) = BASE_CAP_ROW_NUMBER_BOOKMARK;
  // The bookmark is the rowset's first row plus the current row counted from 0: 21 + 2 = 23.
  BaseTestAccess::rowsetStart(stmt) = 21;
  BaseTestAccess::currentRow(stmt) = 2;
  EXPECT_EQ(get(0, SQL_C_ULONG, 4), SQL_SUCCESS);
  uint32_t value = 0;
  memcpy(&value, buffer, sizeof value);
  EXPECT_EQ(value, 23u);
  // The bookmark can be read again at once in another C type, with no reset of the last column
  // between the two reads.
  EXPECT_EQ(get(0, SQL_C_CHAR, 10), SQL_SUCCESS);
  EXPECT_EQ(text(), "23");
  // Bound bookmarks are filled the same way during a fetch.
  {
    TestResult more = TestResult::numbered(30);
    BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
    more.open(stmt, {{"N", SQL_INTEGER, 4, 10, 0, 0, ""}});
    SQLUINTEGER marks[3];
    SQLLEN markLengths[3];
    // Three rows starting at absolute row 21 must fill the array with 21, 22 and 23.
    static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->arraySize = 3;
    ASSERT_EQ(stmt->SQLBindCol(0, SQL_C_ULONG, marks, sizeof marks[0], markLengths), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 21), SQL_SUCCESS);
    EXPECT_EQ(std::vector<SQLUINTEGER>(marks, marks + 3), (std::vector<SQLUINTEGER>{21, 22, 23}));
    // more ends with this block, so the statement is pointed back to the result that outlives it.
    stmt->served = &rows;
  }
}

TEST_F(GetDataTest, CatalogResultsReadTheHolderUnlessSwitchedToNull) {
  // null marks the columns a work-around turns into NULL. BASE_WA_NO_CATALOGS does so for column 1
  // of DD_TABLES but not for column 1 of DD_GET_TYPE_INFO; BASE_WA_NULL_INDEX_QUALIFIER affects
  // column 5 of DD_STATISTICS but not of DD_COLUMNS.
  struct Case {
    DataDictionaryType type;
    uint32_t workArounds;
    SQLUSMALLINT column;
    bool null;
  } cases[] = {
      {DD_TABLES, 0, 1, false},
      {DD_TABLES, BASE_WA_NO_CATALOGS, 1, true},
      {DD_TABLES, BASE_WA_NO_CATALOGS, 2, false},
      {DD_GET_TYPE_INFO, BASE_WA_NO_CATALOGS, 1, false},
      {DD_SPECIAL_COLUMNS, BASE_WA_NO_CATALOGS, 1, false},
      {DD_FOREIGN_KEYS, BASE_WA_NO_CATALOGS, 1, true},
      {DD_FOREIGN_KEYS, BASE_WA_NO_CATALOGS, 5, true},
      {DD_STATISTICS, BASE_WA_NO_CATALOGS, 5, true},
      {DD_STATISTICS, BASE_WA_NULL_INDEX_QUALIFIER, 5, true},
      {DD_STATISTICS, BASE_WA_NULL_INDEX_QUALIFIER, 1, false},
      {DD_COLUMNS, BASE_WA_NULL_INDEX_QUALIFIER, 5, false},
  };
  // With no served result and the catalog kind set, the values can come only from the holder.
  stmt->served = nullptr;
  BaseTestAccess::kind(stmt) = BASE_KIND_CATALOG;
  for (const Case &c : cases) {
    TestCatalogHolder *holder = new TestCatalogHolder(stmt, c.type, 1);
    // Places the holder on its single row, which is why the expected texts start with "r1".
    holder->currentRow = 1;
    BaseTestAccess::catalogInfo(stmt) = holder;
    // Several cases in a row read the same column number, and each must start as a new read.
    BaseTestAccess::lastGetDataCol(stmt) = 0;
    BaseTestAccess::workArounds(conn) = c.workArounds;
    EXPECT_EQ(get(c.column, SQL_C_CHAR, 20), SQL_SUCCESS);
    if (c.null) {
      EXPECT_EQ(length, SQL_NULL_DATA) << c.type << "/" << c.column;
      // The NULL has to be produced without asking the holder for the column at all.
      EXPECT_TRUE(holder->columnsRead.empty());
    } else {
      EXPECT_EQ(text(), "r1c" + std::to_string(c.column)) << c.type << "/" << c.column;
    }
    // Cleared before the delete so that the statement never points to a deleted holder.
    BaseTestAccess::catalogInfo(stmt) = nullptr;
    delete holder;
  }
}

}  // namespace
