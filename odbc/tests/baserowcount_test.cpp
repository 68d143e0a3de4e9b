/*
 * Checks how a statement reports its row count and moves through several results, using a scripted
 * driver whose hook calls are counted. A test calls serve to set up the current result, queues
 * later ones in furtherResults, and calls SQLRowCount or SQLMoreResults. Whether a result has
 * columns decides the outcome: with columns the statement gets an open cursor, without them it
 * holds an affected-row count. The statement is shared by the steps of a test, so hook counts are
 * compared with a count taken beforehand.
 */
#include "odbc/statement/baserowcount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/connection/baseconnect.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/teststatic.h"

using odbc_test::StaticStmtTest;
using odbc_test::TestCell;
using odbc_test::TestColumn;
using odbc_test::TestResultSet;

namespace {

class RowCountTest : public StaticStmtTest {
 protected:
  const std::vector<TestColumn> oneColumn = {{"ID", SQL_INTEGER, 4, 0, 0, 0, ""}};
};

TEST_F(RowCountTest, RowCountOfResultsWithAndWithoutColumns) {
  // Without columns the stored count is returned and the driver is not asked. The workaround turns
  // an unknown -1 into 1 but leaves a real 0 alone. With columns the driver is asked, except for
  // catalog results, which report -1.
  struct Case {
    int32_t kind;
    bool columns;
    int32_t affected;
    uint32_t workArounds;
    std::vector<int> hookErrors;
    SQLLEN expected;
    size_t hookCalls;
  } cases[] = {
      {BASE_KIND_DIRECT, false, 3, 0, {}, 3, 0},
      {BASE_KIND_DIRECT, false, -1, 0, {}, -1, 0},
      {BASE_KIND_DIRECT, false, -1, BASE_WA_ROW_COUNT_ONE, {}, 1, 0},
      {BASE_KIND_DIRECT, false, 0, BASE_WA_ROW_COUNT_ONE, {}, 0, 0},
      {BASE_KIND_DIRECT, true, 3, 0, {}, 42, 1},
      {BASE_KIND_PREPARED, true, 3, 0, {68}, 42, 1},  // a failing hook still succeeds
      {BASE_KIND_CATALOG, true, 3, 0, {}, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.columns) + "/" +
                 std::to_string(c.affected));
    serve(c.columns ? oneColumn : std::vector<TestColumn>{}, {});
    BaseTestAccess::kind(st) = c.kind;
    BaseTestAccess::affectedRows(st) = c.affected;
    // Differs from the stored counts, so 42 in the result proves that it came from the driver.
    st->driverRowCount = 42;
    BaseTestAccess::workArounds(conn) = c.workArounds;
    // A failing hook does not fail the call, but its error stays in the list as a diagnostic,
    // which is why the record count is compared below.
    for (int e : c.hookErrors) st->scriptErrors("rowCount", {e});
    size_t calls = st->countOf("rowCount");
    SQLLEN count = 0x5A5A5A5A5A5A5A5A;
    EXPECT_EQ(st->SQLRowCount(&count), SQL_SUCCESS);
    EXPECT_EQ(count, c.expected);
    EXPECT_EQ(st->countOf("rowCount") - calls, c.hookCalls);
    EXPECT_EQ(BaseTestAccess::errorList(st).recordCount(), c.hookErrors.size());
  }
  // A null target: nothing asked, nothing written.
  size_t calls = st->countOf("rowCount");
  EXPECT_EQ(st->SQLRowCount(nullptr), SQL_SUCCESS);
  EXPECT_EQ(st->countOf("rowCount"), calls);
}

TEST_F(RowCountTest, MoreResultsOutsideAnExecutedStatement) {
  for (int32_t state : {BASE_STMT_ALLOCATED, BASE_STMT_PREPARED, BASE_STMT_NEED_DATA,
                        BASE_STMT_PARAM_DATA, BASE_STMT_PUT_DATA}) {
    // None of these states has a current result, so the answer is SQL_NO_DATA, the state is kept
    // and the driver is not asked.
    BaseTestAccess::state(st) = state;
    EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA) << state;
    EXPECT_EQ(BaseTestAccess::state(st), state);
  }
  EXPECT_EQ(st->countOf("moreResults"), 0u);
}

TEST_F(RowCountTest, LastResultClosesTheStatement) {
  // A prepared statement falls back to prepared and can be executed again, while direct and
  // catalog ones fall back to allocated.
  const struct {
    int32_t kind;
    int32_t after;
    size_t hookCalls;
  } cases[] = {{BASE_KIND_PREPARED, BASE_STMT_PREPARED, 1},
               {BASE_KIND_DIRECT, BASE_STMT_ALLOCATED, 1},
               {BASE_KIND_CATALOG, BASE_STMT_ALLOCATED, 0}};  // never a further result
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    serve(oneColumn, {});
    BaseTestAccess::kind(st) = c.kind;
    // Nonzero values, so that their return to 0 when the statement closes can be seen.
    BaseTestAccess::affectedRows(st) = 5;
    BaseTestAccess::paramRow(st) = 4;
    size_t calls = st->countOf("moreResults");
    EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA);
    EXPECT_EQ(BaseTestAccess::state(st), c.after);
    EXPECT_EQ(BaseTestAccess::affectedRows(st), 0);
    EXPECT_EQ(BaseTestAccess::errorList(st).rowCount, 0);
    EXPECT_EQ(st->countOf("moreResults") - calls, c.hookCalls);
    if (c.hookCalls) {
      EXPECT_EQ(BaseTestAccess::paramRow(st), 0u);
    }
  }
  // A refused reset.
  serve(oneColumn, {});
  // Running out of results closes the statement, so a refused reset turns what would be
  // SQL_NO_DATA into an error.
  st->script("setToAllocatedState", {1});
  EXPECT_EQ(st->SQLMoreResults(), SQL_ERROR);
}

TEST_F(RowCountTest, FurtherResultsBecomeCurrent) {
  BaseTestAccess::options(st).cursorType = SQL_CURSOR_FORWARD_ONLY;
  serve({}, {});
  BaseTestAccess::kind(st) = BASE_KIND_PREPARED;
  // The queue holds one result with a column, then one without, so the state goes from executed to
  // cursor open, back to executed, and at the end to prepared.
  st->furtherResults.push_back(TestResultSet{oneColumn, {}, -1});
  st->furtherResults.push_back(TestResultSet{{}, {}, 6});
  ASSERT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  EXPECT_EQ(st->SQLMoreResults(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(BaseTestAccess::affectedRows(st), -1);
  // oneColumn does not contain a 10. It is the decimal precision of SQL_INTEGER, filled in when
  // the new result is described.
  EXPECT_EQ(BaseTestAccess::ird(st)->getRecord(1)->precision, 10)
      << "precision of the described column";
  EXPECT_EQ(st->countOf("fetchRow"), 0u) << "a forward-only cursor is not cached";
  EXPECT_EQ(st->SQLMoreResults(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  EXPECT_EQ(BaseTestAccess::affectedRows(st), 6);
  EXPECT_EQ(BaseTestAccess::errorList(st).rowCount, 6);
  SQLLEN count = 0;
  EXPECT_EQ(st->SQLRowCount(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(st->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_PREPARED);

  // Failures of the driver leave the statement where it was.
  serve({}, {});
  st->scriptErrors("moreResults", {68});
  EXPECT_EQ(st->SQLMoreResults(), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  st->furtherResults.push_back(TestResultSet{{}, {}, 1});
  // The new result has no columns, so its count is fetched while moving to it, and a failure there
  // fails the move. SQLRowCount, by contrast, succeeds despite the same error.
  st->scriptErrors("rowCount", {68});
  EXPECT_EQ(st->SQLMoreResults(), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"HY011"});
}

TEST_F(RowCountTest, SuspendedMoreResultsResumes) {
  serve({}, {});
  st->furtherResults.push_back(TestResultSet{oneColumn, {}, 2});
  st->suspendMoreResults = true;
  EXPECT_EQ(st->SQLMoreResults(), SQL_STILL_EXECUTING);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_EXECUTED);
  // A fresh call in this state would return SQL_NO_DATA without asking the driver. Success here
  // shows that the pending call is resumed before the state is looked at.
  BaseTestAccess::state(st) = BASE_STMT_PREPARED;  // resuming does not depend on the state
  EXPECT_EQ(st->SQLMoreResults(), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::state(st), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(BaseTestAccess::execFlags(st) & BASE_EXEC_REENTRY_PENDING, 0);
}

TEST_F(RowCountTest, StaticCursorResultsAreCached) {
  serve({}, {});
  BaseTestAccess::options(st).cursorType = SQL_CURSOR_STATIC;
  st->furtherResults.push_back(
      TestResultSet{oneColumn, {{TestCell::of<int32_t>(11)}, {TestCell::of<int32_t>(12)}}, -1});
  EXPECT_EQ(st->SQLMoreResults(), SQL_SUCCESS);
  // Both rows are read into the cache during SQLMoreResults, before the application fetches
  // anything.
  EXPECT_EQ(BaseTestAccess::cacheRowsCached(st), 2u);
  // rowsetStart counts from 1 and currentRow from 0 within the rowset, so 2 and 0 select the
  // second cached row, whose value is 12.
  BaseTestAccess::rowsetStart(st) = 2;
  BaseTestAccess::currentRow(st) = 0;
  int32_t value = 0;
  SQLINTEGER length = 0;
  // getStaticData is called directly, so run supplies the surroundings of an API call.
  st->run(SQL_API_SQLGETDATA, [&] {
    BaseOutString out(&value, (int32_t)sizeof value, &length, nullptr);
    return (SQLRETURN)(st->getStaticData(1, SQL_C_LONG, &out) == 0 ? SQL_SUCCESS : SQL_ERROR);
  });
  EXPECT_EQ(value, 12);

  // Without the connection's cache bit the driver's cursor stays in use.
  BaseTestAccess::staticCaps(conn) &= ~(uint32_t)BASE_CAP_STATIC_CACHE;
  serve({}, {});
  st->furtherResults.push_back(TestResultSet{oneColumn, {{TestCell::of<int32_t>(1)}}, -1});
  // An unchanged fetch count shows that moving to the result read no rows ahead.
  size_t fetches = st->countOf("fetchRow");
  EXPECT_EQ(st->SQLMoreResults(), SQL_SUCCESS);
  EXPECT_EQ(st->countOf("fetchRow"), fetches);

  // A failure while caching fails the call.
  BaseTestAccess::staticCaps(conn) |= BASE_CAP_STATIC_CACHE;
  serve({}, {});
  st->furtherResults.push_back(TestResultSet{oneColumn, {{TestCell::of<int32_t>(1)}}, -1});
  // Filling the cache reads each value through the driver, so a failing read surfaces from
  // SQLMoreResults instead of from a later fetch.
  st->scriptErrors("getData", {68});
  EXPECT_EQ(st->SQLMoreResults(), SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::errorList(st)), std::vector<std::string>{"HY011"});
}

}  // namespace
