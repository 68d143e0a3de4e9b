/*
 * Exercises row fetching on a statement whose rows come from an in-memory result: cursor movement,
 * row counting, row status, locks, bookmarks, binding checks and resumed fetches. A test opens a
 * numbered result, sets statement options or descriptor fields directly, fetches through the ODBC
 * entry points, and compares both what the application sees and which rows the result was asked
 * for. Row n holds the value n, so a copied value tells which row was read. Opening replaces the
 * result object, so failing or pending rows must be set after it, and a cached row count has to be
 * reset to -1 where a new count is wanted.
 */
#include "odbc/statement/basefetch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/statement/basestmtattr.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"

using odbc_test::StmtTest;
using odbc_test::TestCatalogHolder;
using odbc_test::TestColumn;
using odbc_test::TestResult;

namespace {

using Diag = std::pair<int, int>;

const std::vector<TestColumn> kOneInteger = {{"N", SQL_INTEGER, 4, 10, 0, 0, ""}};

class FetchTest : public StmtTest {
 protected:
  // A result of n numbered rows behind a cursor of the given type.
  void open(uint32_t n, uint32_t cursorType, uint32_t rowset = 1) {
    rows = TestResult::numbered(n);
    BaseTestAccess::options(stmt).cursorType = cursorType;
    static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->arraySize = rowset;
    rows.open(stmt, kOneInteger);
  }
  // Gives the 1-based first row of the rowset, 0 before the first row, and -1 in place of the
  // marker for a position after the end.
  int64_t start() const {
    return BaseTestAccess::rowsetStart(stmt) == BASE_ROWSET_AFTER_END
               ? -1
               : (int64_t)BaseTestAccess::rowsetStart(stmt);
  }
  // The first number of a pair is the error, the second the message, which is 0 for errors without
  // one.
  std::vector<Diag> diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  // Binds column 1 as SQLINTEGER values (column-wise, room for 10 rows).
  void bindValues() {
    // All bits set reads as -1, which no numbered row holds, so an element that was never written
    // stands out.
    memset(values, 0xFF, sizeof values);
    // A failing ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, sizeof values[0], lengths), SQL_SUCCESS);
  }

  TestResult rows;
  // Later fetches write through the bound addresses, so the buffers live in the fixture rather
  // than in a helper's locals.
  SQLINTEGER values[10];
  SQLLEN lengths[10];
};

TEST_F(FetchTest, ForwardOnlyFetchCopiesRowsAndStopsAtTheEnd) {
  open(3, SQL_CURSOR_FORWARD_ONLY);
  bindValues();
  SQLULEN fetched = 99;
  BaseTestAccess::ird(stmt)->rowsProcessedPtr = &fetched;
  for (SQLINTEGER r = 1; r <= 3; r++) {
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << r;
    EXPECT_EQ(values[0], r);
    EXPECT_EQ(lengths[0], 4);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(start(), r);
  }
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
  // Reaching the end also writes the row count, so the application does not keep the 1 of the
  // previous fetch.
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(start(), -1);
  uint32_t asked = rows.forwardFetches;
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);  // the driver is not asked again
  EXPECT_EQ(rows.forwardFetches, asked);
  // Scrolling a forward-only cursor is refused.
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(diags(), (std::vector<Diag>{{BASE_ERR_FETCH_TYPE, BASE_MSG_FORWARD_ONLY_SCROLL}}));
}

TEST_F(FetchTest, MaxRowsEndsForwardFetchesAndCapsTheRowCount) {
  open(5, SQL_CURSOR_FORWARD_ONLY);
  BaseTestAccess::options(stmt).maxRows = 3;
  for (int r = 1; r <= 3; r++) EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
  // The fourth fetch ends at the limit without asking the driver for row 4, which does exist.
  EXPECT_EQ(rows.forwardFetches, 3u);

  open(25, SQL_CURSOR_STATIC, 10);
  // A value of -1 means not counted yet and makes the next fetch that needs the count probe the
  // new result. The limit of 3 set above still applies to it.
  BaseTestAccess::cachedRowCount(stmt) = -1;
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(start(), 1);  // 3 rows: the rowset starts at row 1 without a warning
  EXPECT_EQ(BaseTestAccess::cachedRowCount(stmt), 3);
}

// Orientation sequences on a static cursor: result size, rowset size, then
// per step the call, its result, the start it leaves and warning 13.
struct ScrollStep {
  SQLSMALLINT orientation;
  SQLLEN offset;
  SQLRETURN rc;
  // Uses the values of start(): 0 is before the first row, -1 after the end. Each step begins
  // where the previous one stopped, so the order of steps matters.
  int64_t start;
  bool moved;
};
struct ScrollCase {
  const char *name;
  uint32_t rows, rowset;
  std::vector<ScrollStep> steps;
};

// A backward move that would start before row 1 is pulled to row 1 with a warning if it is no
// longer than the rowset, and otherwise ends before the first row. With a rowset of 5 at row 2, -3
// lands on row 1, while -7 gives SQL_NO_DATA and start 0. From there +4 lands on row 4.
TEST_F(FetchTest, OrientationsMoveTheRowsetByTheirRules) {
  // Moves back from after the end count from the last row. With 25 rows and a rowset of 10, prior
  // starts at 25 - 10 + 1 = 16, and relative -2 at 25 - 2 + 1 = 24. With only 4 rows, prior would
  // start at 4 - 10 + 1 = -5, so it goes to row 1 with the warning. Orientation 7 repeats the
  // current rowset and fails if there is none yet.
  const ScrollCase cases[] = {
      {"prior",
       25,
       10,
       {{SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 5, false},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, true},
        {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, false},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, false},
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 11, false}}},
      {"relative",
       25,
       5,
       {{SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2, false},
        {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS_WITH_INFO, 1, true},
        {SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2, false},
        {SQL_FETCH_RELATIVE, -7, SQL_NO_DATA, 0, false},
        {SQL_FETCH_RELATIVE, 0, SQL_NO_DATA, 0, false},
        {SQL_FETCH_RELATIVE, 4, SQL_SUCCESS, 4, false},
        {SQL_FETCH_RELATIVE, 3, SQL_SUCCESS, 7, false}}},
      {"absolute",
       25,
       10,
       {{SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 25, false},
        {SQL_FETCH_ABSOLUTE, -30, SQL_NO_DATA, 0, false},
        {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, false},
        {SQL_FETCH_ABSOLUTE, 40, SQL_NO_DATA, -1, false},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 16, false},
        {SQL_FETCH_ABSOLUTE, 40, SQL_NO_DATA, -1, false},
        {SQL_FETCH_RELATIVE, 2, SQL_NO_DATA, -1, false},
        {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 24, false}}},
      {"last and first",
       4,
       10,
       {{SQL_FETCH_LAST, 0, SQL_SUCCESS, 1, false},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, false},
        {SQL_FETCH_NEXT, 0, SQL_NO_DATA, -1, false},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, true}}},
      {"refetch",
       25,
       5,
       {{7, 0, SQL_ERROR, 0, false},
        {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, false},
        {7, 0, SQL_SUCCESS, 3, false}}},
  };
  for (const ScrollCase &c : cases) {
    // Reopening puts the cursor back before the first row, so no case inherits the position of the
    // one before.
    open(c.rows, SQL_CURSOR_STATIC, c.rowset);
    BaseTestAccess::cachedRowCount(stmt) = -1;
    for (size_t i = 0; i < c.steps.size(); i++) {
      const ScrollStep &s = c.steps[i];
      EXPECT_EQ(stmt->SQLFetchScroll(s.orientation, s.offset), s.rc) << c.name << " step " << i;
      EXPECT_EQ(start(), s.start) << c.name << " step " << i;
      bool moved = false;
      for (const Diag &d : diags()) moved = moved || d.first == BASE_ERR_ROWSET_MOVED;
      EXPECT_EQ(moved, s.moved) << c.name << " step " << i;
    }
  }
}

TEST_F(FetchTest, ShortRowsetMarksMissingRowsAndRefetchesTheFirst) {
  open(25, SQL_CURSOR_STATIC, 10);
  bindValues();
  SQLUSMALLINT status[10];
  memset(status, 0xFF, sizeof status);
  SQLULEN fetched = 0;
  BaseTestAccess::ird(stmt)->arrayStatusPtr = status;
  BaseTestAccess::ird(stmt)->rowsProcessedPtr = &fetched;
  // Absolute -1 starts at the last row, so the rowset of 10 holds row 25 and nine missing rows.
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, -1), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(values[0], 25);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  for (int i = 1; i < 10; i++) EXPECT_EQ(status[i], SQL_ROW_NOROW) << i;
  EXPECT_EQ(BaseTestAccess::currentRow(stmt), 0u);
  // Probes, row 25, row 26 (the end) and the first row again.
  ASSERT_GE(rows.randomRows.size(), 3u);
  // Looking for a second row moves the driver to row 26, past the end. Row 25 is read again so
  // that the driver stands on the rowset's first row, matching the current row of 0.
  EXPECT_EQ(std::vector<uint32_t>(rows.randomRows.end() - 3, rows.randomRows.end()),
            (std::vector<uint32_t>{25, 26, 25}));
  // A later fetch that lands after the end leaves the application's array.
  memset(status, 0xAB, sizeof status);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 30), SQL_NO_DATA);
  // Two untouched 0xAB bytes make up one 16-bit status; only the fetched count is written in this
  // case.
  EXPECT_EQ(status[0], 0xABABu);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(FetchTest, AFailingRowBecomesAnErrorStatusAndAWarning) {
  open(10, SQL_CURSOR_STATIC, 5);
  rows.failingRows = {3};
  SQLUSMALLINT status[5];
  SQLULEN fetched = 0;
  BaseTestAccess::ird(stmt)->arrayStatusPtr = status;
  BaseTestAccess::ird(stmt)->rowsProcessedPtr = &fetched;
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS_WITH_INFO);
  // The failing row counts as fetched, and rows 4 and 5 are still read after it.
  EXPECT_EQ(fetched, 5u);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 5),
            (std::vector<SQLUSMALLINT>{0, 0, SQL_ROW_ERROR, 0, 0}));
  ASSERT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 1u);
  BaseError *e = BaseTestAccess::errorList(stmt).getErrorAtPos(1);
  EXPECT_TRUE(e->isWarning());
  EXPECT_EQ(e->rowNumber, 3);

  // Every row failing: an error, and the first diagnostic stays one.
  open(10, SQL_CURSOR_STATIC, 3);
  rows.failingRows = {1, 2, 3};
  BaseTestAccess::ird(stmt)->arrayStatusPtr = status;
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR);
  // The three rows, then the failing refetch of the first row.
  ASSERT_EQ(BaseTestAccess::errorList(stmt).count, 4u);
  for (uint32_t i = 1; i <= 4; i++) {
    BaseError *d = BaseTestAccess::errorList(stmt).getErrorAtPos((int32_t)i);
    // Row 1 appears twice, from the fetch and from the refetch, and stays an error both times; the
    // diagnostics of rows 2 and 3 are lowered to warnings.
    EXPECT_EQ(d->isWarning(), d->rowNumber == 2 || d->rowNumber == 3) << d->rowNumber;
  }
}

TEST_F(FetchTest, ExtendedFetchPutsWarningEightBeforeTheRowsDiagnostics) {
  open(10, SQL_CURSOR_KEYSET_DRIVEN);
  // SQLExtendedFetch takes its rowset size from this option; the descriptor's array size is still
  // 1 from open().
  BaseTestAccess::options(stmt).rowsetSize = 4;
  rows.failingRows = {2};
  SQLUSMALLINT status[4];
  memset(status, 0xFF, sizeof status);
  SQLULEN count = 0;
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
  EXPECT_EQ(diags(), (std::vector<Diag>{{BASE_ERR_ROW_ERROR, 0}, {BASE_ERR_GENERAL, 0}}));
  // The general row warning comes first and carries the row number too; the row's own error
  // follows it, lowered to a warning.
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->rowNumber, 2);
  EXPECT_TRUE(BaseTestAccess::errorList(stmt).getErrorAtPos(2)->isWarning());
  // The keyset must hold a rowset.
  BaseTestAccess::options(stmt).keysetSize = 2;
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &count, status), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_ROW_RANGE);
}

TEST_F(FetchTest, LockedRowIsReleasedBeforeTheCursorMoves) {
  open(5, SQL_CURSOR_DYNAMIC);
  BaseTestAccess::stmtFlags(stmt) |= BASE_SF_FOR_UPDATE;
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(rows.locks.back(), 1);
  EXPECT_EQ(BaseTestAccess::lockedRow(stmt), 1u);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  // Moving on to row 2 gives up the lock on row 1 first, so one row at most is locked at a time.
  EXPECT_EQ(rows.unlocked, (std::vector<uint32_t>{1}));
  EXPECT_EQ(BaseTestAccess::lockedRow(stmt), 2u);
  // A refused unlock puts the current row in error and fails the fetch.
  stmt->script("unlockRandomRow", {1});
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(stmt->getRowStatus(0), SQL_ROW_ERROR);
  // The locked row is forgotten even though the unlock failed, so the next fetch does not try to
  // release it again.
  EXPECT_EQ(BaseTestAccess::lockedRow(stmt), 0u);
  // A deleted current row holds no lock to release.
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  stmt->setRowStatus(0, SQL_ROW_DELETED);
  size_t unlocks = rows.unlocked.size();
  // The call succeeds without reaching the driver and still clears the locked row.
  EXPECT_EQ(stmt->unlockExtendedFetchRow(), 0);
  EXPECT_EQ(rows.unlocked.size(), unlocks);
  EXPECT_EQ(BaseTestAccess::lockedRow(stmt), 0u);
  // Without FOR UPDATE and with a rowset of two nothing is locked.
  BaseTestAccess::stmtFlags(stmt) &= ~BASE_SF_FOR_UPDATE;
  static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->arraySize = 2;
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::lockedRow(stmt), 0u);
}

TEST_F(FetchTest, BookmarkFetchesOnEmulatedBookmarks) {
  open(20, SQL_CURSOR_STATIC);
  int32_t bookmark = 7;
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 2), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_FETCH_TYPE);
  BaseTestAccess::options(stmt).useBookmarks = SQL_UB_VARIABLE;
  // With this capability row numbers serve as bookmarks, so the expected positions can be worked
  // out by hand.
  BaseTestAccess::staticCaps(conn) = BASE_CAP_ROW_NUMBER_BOOKMARK;
  // Bookmarks are now enabled but no bookmark pointer is set, which gives a different error from
  // the one before.
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 2), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_BOOKMARK_VALUE);
  BaseTestAccess::options(stmt).fetchBookmarkPtr = &bookmark;
  // The offset is added to the bookmark: 7 + 2 = 9.
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS);
  EXPECT_EQ(start(), 9);
  // The ODBC 2 call carries the bookmark in the offset.
  SQLULEN count = 0;
  SQLUSMALLINT status[1];
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_BOOKMARK, 4, &count, status), SQL_SUCCESS);
  EXPECT_EQ(start(), 4);
  // Bookmark 0 names no row, and the failed lookup leaves the rowset where it was, unlike an
  // absolute fetch past the end.
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_BOOKMARK, 0, &count, status), SQL_NO_DATA);
  EXPECT_EQ(start(), 4);
}

TEST_F(FetchTest, RowCountProbesGallopThenHalve) {
  open(300, SQL_CURSOR_STATIC);
  int32_t count = 0;
  ASSERT_EQ(stmt->getNumRowsCached(&count), 0);
  EXPECT_EQ(count, 300);
  std::vector<uint32_t> head(rows.randomRows.begin(), rows.randomRows.begin() + 8);
  // Each probe squares the last one until 65536 misses. The search then halves the exponent range
  // between 2^8 and 2^16: 2^12, 2^10 and 2^9 all miss, which leaves 256 to 511 for the remaining
  // probes.
  EXPECT_EQ(head, (std::vector<uint32_t>{2, 4, 16, 256, 65536, 4096, 1024, 512}));
  for (size_t i = 8; i < rows.randomRows.size(); i++) {
    EXPECT_GE(rows.randomRows[i], 256u);
    EXPECT_LT(rows.randomRows[i], 512u);
  }
  EXPECT_LE(rows.randomRows.size(), 62u);
  size_t probes = rows.randomRows.size();
  ASSERT_EQ(stmt->getNumRowsCached(&count), 0);
  EXPECT_EQ(rows.randomRows.size(), probes);  // cached

  // Small results, and a failing probe.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 17u, 65536u}) {
    TestResult r = TestResult::numbered(n);
    stmt->served = &r;
    // getNumRows counts afresh on each call; the 300 cached above does not get in the way.
    ASSERT_EQ(stmt->getNumRows(&count), 0) << n;
    EXPECT_EQ(count, (int32_t)n);
  }
  TestResult broken = TestResult::numbered(300);
  // Row 16 is the third probe, so the failure strikes during the search and must come back as an
  // error rather than as a shorter count.
  broken.failingRows = {16};
  stmt->served = &broken;
  EXPECT_NE(stmt->getNumRows(&count), 0);
  // The local results end with this test, so the statement is pointed back at the fixture's
  // result.
  stmt->served = &rows;
}

TEST_F(FetchTest, RowCountAttributeCountsTheOpenResult) {
  uint32_t count[2];
  poison(count);
  // Although this is a set call, the attribute writes the row count through the pointer; without
  // an open result there is nothing to count.
  EXPECT_EQ(stmt->SQLSetStmtAttr(BASE_SATTR_ROW_COUNT, count, 0), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_CURSOR_STATE);
  open(41, SQL_CURSOR_STATIC);
  EXPECT_EQ(stmt->SQLSetStmtAttr(BASE_SATTR_ROW_COUNT, count, 0), SQL_SUCCESS);
  EXPECT_EQ(count[0], 41u);
  // Only the first four bytes are written; the neighbouring element keeps its fill pattern.
  EXPECT_EQ(count[1], 0xFFFFFFFFu);
  EXPECT_EQ(BaseTestAccess::cachedRowCount(stmt), 41);
  BaseTestAccess::options(stmt).maxRows = 7;
  // The cached 41 was counted before the limit was set, so it is dropped to have the limit
  // applied.
  BaseTestAccess::cachedRowCount(stmt) = -1;
  EXPECT_EQ(stmt->SQLSetStmtAttr(BASE_SATTR_ROW_COUNT, count, 0), SQL_SUCCESS);
  EXPECT_EQ(count[0], 7u);
}

TEST_F(FetchTest, PreambleChecksTheBindings) {
  // No result columns.
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_CURSOR_STATE);
  open(3, SQL_CURSOR_FORWARD_ONLY);
  // A C type that cannot take the column.
  SQL_DATE_STRUCT date;
  SQLLEN length = 0;
  // Binding accepts the unsuitable type; the mismatch is reported at the fetch.
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_TYPE_DATE, &date, sizeof date, &length), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, 17);
  // The check runs before the driver is asked, so the cursor has not moved and the next good fetch
  // still returns row 1.
  EXPECT_EQ(rows.forwardFetches, 0u);
  // SQL_C_DEFAULT becomes the column's default C type; bindFld is told.
  SQLINTEGER value = 0;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_DEFAULT, &value, sizeof value, &length), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  // The fetch writes the resolved type back into the application's descriptor record, replacing
  // SQL_C_DEFAULT.
  EXPECT_EQ(BaseTestAccess::ard(stmt)->getRecord(1)->conciseType, SQL_C_LONG);
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->isStmtBound(stmt));
  // A bound bookmark column needs bookmarks.
  SQLINTEGER mark = 0;
  BaseTestAccess::staticCaps(conn) = BASE_CAP_ROW_NUMBER_BOOKMARK;
  ASSERT_EQ(stmt->SQLBindCol(0, SQL_C_LONG, &mark, sizeof mark, &length), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_BAD_INDEX);
  // Null pointers unbind column 0, so its error cannot hide the next check.
  ASSERT_EQ(stmt->SQLBindCol(0, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
  // A bound column behind the visible ones (appended by SQL analysis).
  BaseTestAccess::hiddenCols(stmt) = 1;
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR);
  EXPECT_EQ(diags(), (std::vector<Diag>{{BASE_ERR_BAD_INDEX, BASE_MSG_BOUND_BEYOND_RESULT}}));
}

TEST_F(FetchTest, OtherOrientationsNeedARowsetToRefetch) {
  open(5, SQL_CURSOR_STATIC);
  EXPECT_EQ(stmt->SQLFetchScroll(0, 0), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_FETCH_TYPE);
  EXPECT_EQ(start(), 0);  // a failure before the loop leaves the start
}

TEST_F(FetchTest, APendingFetchResumesAtTheCurrentRow) {
  open(6, SQL_CURSOR_STATIC, 3);
  bindValues();
  rows.pendAtRow = 2;
  EXPECT_EQ(stmt->SQLFetch(), SQL_STILL_EXECUTING);
  // Row 1 is complete and the index points at the second row, where the repeated call picks up.
  EXPECT_EQ(BaseTestAccess::currentRow(stmt), 1u);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(std::vector<SQLINTEGER>(values, values + 3), (std::vector<SQLINTEGER>{1, 2, 3}));
  // No saved state may remain once the fetch completes, so the next call starts a new rowset at 1
  // + 3 = 4.
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(start(), 4);
}

TEST_F(FetchTest, CatalogResultsComeFromTheHolder) {
  open(0, SQL_CURSOR_FORWARD_ONLY);
  // With no result left to serve, rows can only come from the catalog holder installed below.
  stmt->served = nullptr;
  BaseTestAccess::kind(stmt) = BASE_KIND_CATALOG;
  BaseTestAccess::catalogInfo(stmt) = new TestCatalogHolder(stmt, DD_TABLES, 2);
  char text[16];
  SQLLEN length = 0;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_STREQ(text, "r1c1");
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_STREQ(text, "r2c1");
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
  // The driver's own row fetch is bypassed for catalog results.
  EXPECT_EQ(stmt->countOf("fetchRow"), 0u);
  // Scrolling uses the holder's random fetch.
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  // Fetching the last row needs a row count, and the reset makes it come from the holder's two
  // rows.
  BaseTestAccess::cachedRowCount(stmt) = -1;
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(start(), 2);
  EXPECT_STREQ(text, "r2c1");
}

}  // namespace
