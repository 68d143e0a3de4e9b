#include "odbc/statement/basesetpos.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/ramalloc.h"
#include "odbc/connection/baseconnect.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/statement/basefetch.h"
#include "odbc/statement/basepossql.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"

using odbc_test::StmtTest;
using odbc_test::TestColumn;
using odbc_test::TestResult;
using odbc_test::TestStatement;
using odbc_test::TestValue;

namespace {

using Diags = std::vector<std::pair<int, int>>;

// Every operation and lock, done by the driver.
constexpr uint32_t kAllByDriver = BASE_CAP_UPDATE | BASE_CAP_DELETE | BASE_CAP_REFRESH |
                                  BASE_CAP_POSITION | BASE_CAP_ADD | BASE_CAP_LOCK_NO_CHANGE |
                                  BASE_CAP_LOCK_EXCLUSIVE | BASE_CAP_LOCK_UNLOCK;

const std::vector<TestColumn> kColumns = {{"ID", SQL_INTEGER, 4, 10, 0, 0, "id"},
                                          {"NAME", SQL_VARCHAR, 20, 20, 0, 0, "name"}};

class SetPosTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    conn->answer(SQL_TXN_CAPABLE, SQL_TC_ALL);
    BaseTestAccess::keysetCaps(conn) = kAllByDriver;
  }
  // n rows (id r, name "n<r>") behind a keyset cursor with `rowset` rows,
  // fetched to the first rowset.
  void openAndFetch(uint32_t n, uint32_t rowset) {
    rows = TestResult();
    for (uint32_t r = 1; r <= n; r++)
      rows.rows.push_back(
          {TestValue::integer((int32_t)r), TestValue::text("n" + std::to_string(r))});
    BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_KEYSET_DRIVEN;
    BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_VALUES;
    static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->arraySize = rowset;
    rows.open(stmt, kColumns);
    writable();
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, ids, sizeof ids[0], idLengths), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
    BaseTestAccess::ird(stmt)->arrayStatusPtr = statuses;
    memset(statuses, 0xFF, sizeof statuses);
    ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags().size();
  }
  Diags diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  // Every result column may be changed.
  void writable() {
    for (int32_t i = 1; i <= BaseTestAccess::ird(stmt)->getCount(); i++)
      static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord((uint32_t)i))->updatable =
          SQL_ATTR_WRITE;
  }

  TestResult rows;
  SQLINTEGER ids[4];
  SQLLEN idLengths[4];
  char names[4][21];
  SQLLEN nameLengths[4];
  SQLUSMALLINT statuses[4];
};

// The checks of SQLSetPos, in their order, each stopping the call before
// the driver is asked.
TEST_F(SetPosTest, ChecksComeInOrder) {
  // No rowset yet.
  openAndFetch(5, 1);
  BaseTestAccess::rowsetStart(stmt) = 0;
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{44, 0}}));
  BaseTestAccess::rowsetStart(stmt) = 1;
  struct Case {
    uint32_t cursorType, caps, concurrency;
    SQLSETPOSIROW row;
    uint16_t operation, lock;
    int error;
  };
  const Case cases[] = {
      {SQL_CURSOR_FORWARD_ONLY, kAllByDriver, SQL_CONCUR_VALUES, 1, SQL_POSITION, 0, 99},
      {SQL_CURSOR_KEYSET_DRIVEN, kAllByDriver, SQL_CONCUR_VALUES, 1, 5, 0, 102},
      {SQL_CURSOR_KEYSET_DRIVEN, kAllByDriver, SQL_CONCUR_VALUES, 1, SQL_POSITION, 3, 102},
      {SQL_CURSOR_KEYSET_DRIVEN, BASE_CAP_LOCK_NO_CHANGE, SQL_CONCUR_VALUES, 1, SQL_REFRESH, 0,
       102},
      {SQL_CURSOR_KEYSET_DRIVEN, BASE_CAP_POSITION, SQL_CONCUR_VALUES, 1, SQL_POSITION, 0, 102},
      {SQL_CURSOR_KEYSET_DRIVEN, kAllByDriver, SQL_CONCUR_READ_ONLY, 1, SQL_UPDATE, 0, 84},
      {SQL_CURSOR_KEYSET_DRIVEN, kAllByDriver, SQL_CONCUR_VALUES, 0, SQL_POSITION, 0, 99},
      {SQL_CURSOR_KEYSET_DRIVEN, kAllByDriver, SQL_CONCUR_VALUES, 2, SQL_POSITION, 0, 97},
      // Beyond 16 bits: refused before it is kept.
      {SQL_CURSOR_KEYSET_DRIVEN, kAllByDriver, SQL_CONCUR_VALUES, 65537, SQL_REFRESH, 0, 97},
      // Emulated bits allow an operation too.
      {SQL_CURSOR_KEYSET_DRIVEN, 0xFF0000, SQL_CONCUR_VALUES, 0, SQL_POSITION, 0, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operation);
    BaseTestAccess::options(stmt).cursorType = c.cursorType;
    BaseTestAccess::options(stmt).concurrency = c.concurrency;
    BaseTestAccess::keysetCaps(conn) = c.caps;
    BaseTestAccess::forwardOnlyCaps(conn) = c.caps;
    EXPECT_EQ(stmt->SQLSetPos(c.row, c.operation, c.lock), SQL_ERROR);
    EXPECT_EQ(diags(), (Diags{{c.error, 0}}));
  }
  EXPECT_TRUE(stmt->setPositionCalls.empty());
  EXPECT_TRUE(rows.randomRows.size() <= 1u);
}

// Nothing bound: SQL_UPDATE and SQL_ADD have no values (21S02).
TEST_F(SetPosTest, NothingBoundIsRefused) {
  openAndFetch(3, 1);
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{31, 0}}));
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{31, 0}}));
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{102, 0}}));
}

// The driver may do the whole operation, or fail it; with 2 the framework
// takes over.
TEST_F(SetPosTest, DriverHookAnswersFirst) {
  openAndFetch(3, 1);
  stmt->script("setPosition", {0, -60});
  const size_t fetched = rows.randomRows.size();
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{60, 0}}));
  EXPECT_EQ(rows.randomRows.size(), fetched);
  ASSERT_EQ(stmt->setPositionCalls.size(), 2u);
  EXPECT_EQ(stmt->setPositionCalls[0].row, 1);
  EXPECT_EQ(stmt->setPositionCalls[0].operation, SQL_REFRESH);
  // The framework refreshes the row from the driver.
  ids[0] = -1;
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  // An update or delete of a whole rowset of two or more rows is left to
  // the driver.
  openAndFetch(3, 2);
  EXPECT_EQ(stmt->SQLSetPos(0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{102, 0}}));
}

// A driver-side update of row 2 gives the bound values of that row to
// updateColumn, leaves out an ignored column and marks the row updated.
TEST_F(SetPosTest, DriverSideUpdateOfOneRow) {
  openAndFetch(5, 3);
  ids[1] = 77;
  idLengths[1] = 4;
  strcpy(names[1], "seven");
  nameLengths[1] = SQL_COLUMN_IGNORE;
  EXPECT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags().size();
  ASSERT_EQ(stmt->updatedColumns.size(), 1u);
  EXPECT_EQ(stmt->updatedColumns[0].column, 1);
  EXPECT_EQ(stmt->updatedColumns[0].isNull, 0);
  EXPECT_EQ(stmt->countOf("prepareForUpdate"), 1u);
  EXPECT_EQ(stmt->countOf("updateRow"), 1u);
  EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(stmt->getRowStatus(1), SQL_ROW_UPDATED);
  EXPECT_EQ(BaseTestAccess::currentRow(stmt), 1u);
  EXPECT_EQ(rows.randomRows.back(), 2u);
  // A NULL and a text value.
  idLengths[1] = SQL_NULL_DATA;
  nameLengths[1] = SQL_NTS;
  stmt->updatedColumns.clear();
  EXPECT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  ASSERT_EQ(stmt->updatedColumns.size(), 2u);
  EXPECT_EQ(stmt->updatedColumns[0].isNull, 1);
  EXPECT_EQ(stmt->updatedColumns[0].length, SQL_NULL_DATA);
  EXPECT_EQ(stmt->updatedColumns[1].value, "seven");
  // A failing update marks the row in error.
  stmt->script("updateRow", {1});
  EXPECT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
  EXPECT_EQ(diags(), (Diags{{60, 0}}));
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->rowNumber, 2);
  // The row in error cannot be updated again.
  EXPECT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{99, 0}}));
  // A bad negative length aborts the modification.
  idLengths[2] = 4;
  nameLengths[2] = -7;
  const size_t aborted = stmt->countOf("abortRowModification");
  EXPECT_EQ(stmt->SQLSetPos(3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(diags(), (Diags{{82, 0}}));
  EXPECT_EQ(stmt->countOf("abortRowModification"), aborted + 1);
}

// An all-rows refresh keeps the current row; a row that cannot be fetched
// is in error and its diagnostic becomes a warning.
TEST_F(SetPosTest, RefreshOfAllRowsTurnsFailuresIntoWarnings) {
  openAndFetch(5, 3);
  BaseTestAccess::currentRow(stmt) = 1;
  rows.failingRows.insert(2);
  EXPECT_EQ(stmt->SQLSetPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
  EXPECT_EQ(statuses[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(BaseTestAccess::currentRow(stmt), 1u);
  ASSERT_EQ(BaseTestAccess::errorList(stmt).recordCount(), 1u);
  EXPECT_TRUE(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->isWarning());
  EXPECT_EQ(BaseTestAccess::errorList(stmt).getErrorAtPos(1)->rowNumber, 2);
}

// A long column bound with SQL_LEN_DATA_AT_EXEC stops the update for its
// data; SQLParamData hands out the column's buffer and, once the value is
// put, gives it to updateColumn and finishes the row.
TEST_F(SetPosTest, ColumnDataAtExecution) {
  const std::vector<TestColumn> columns = {{"ID", SQL_INTEGER, 4, 10, 0, 0, "id"},
                                           {"BODY", SQL_LONGVARCHAR, 100000, 0, 0, 0, "body"}};
  rows = TestResult();
  rows.rows.push_back({TestValue::integer(1), TestValue::text("old")});
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  BaseTestAccess::options(stmt).concurrency = SQL_CONCUR_VALUES;
  rows.open(stmt, columns);
  writable();
  char body[16] = "unused";
  SQLLEN bodyLength = 0;
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, body, sizeof body, &bodyLength), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  bodyLength = SQL_LEN_DATA_AT_EXEC(500);
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
  auto *r = static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(2));
  EXPECT_EQ(r->longDataHint, 500);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(stmt->SQLParamData(&token), SQL_NEED_DATA);
  EXPECT_EQ(token, (SQLPOINTER)body);
  EXPECT_EQ(stmt->SQLPutData((SQLPOINTER) "new ", 4), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLPutData((SQLPOINTER) "text", SQL_NTS), SQL_SUCCESS);
  EXPECT_TRUE(stmt->updatedColumns.empty());
  EXPECT_EQ(stmt->SQLParamData(&token), SQL_SUCCESS) << diags().size();
  ASSERT_EQ(stmt->updatedColumns.size(), 1u);
  EXPECT_EQ(stmt->updatedColumns[0].column, 2);
  EXPECT_EQ(stmt->updatedColumns[0].value, "new text");
  EXPECT_EQ(stmt->countOf("updateRow"), 1u);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(stmt->getRowStatus(0), SQL_ROW_UPDATED);
}

// SQLBulkOperations adds the rows of the bound arrays, driver-side: one
// insert per row, statuses SQL_ROW_ADDED.
TEST_F(SetPosTest, BulkAddOfThreeRows) {
  openAndFetch(5, 3);
  for (int i = 0; i < 3; i++) {
    ids[i] = 100 + i;
    idLengths[i] = 4;
    nameLengths[i] = SQL_NTS;
    strcpy(names[i], "added");
  }
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_SUCCESS) << diags().size();
  EXPECT_EQ(stmt->countOf("prepareForInsert"), 3u);
  EXPECT_EQ(stmt->countOf("insertRow"), 3u);
  EXPECT_EQ(stmt->updatedColumns.size(), 6u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(statuses[i], SQL_ROW_ADDED) << i;
  EXPECT_TRUE(stmt->setPositionCalls.empty());
}

// An emulated insert runs generated SQL on a child statement, the bound
// values travelling as its parameters.
TEST_F(SetPosTest, EmulatedAddRunsAnInsert) {
  BaseTestAccess::keysetCaps(conn) = kAllByDriver | BASE_CAP_ALL_EMULATED;
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
  openAndFetch(5, 1);
  const char sql[] = "SELECT id, name FROM emp WHERE id > 0";
  ramFree(BaseTestAccess::savedSql(stmt));
  BaseTestAccess::savedSql(stmt) = ramAllocStr(sql);
  BaseTestAccess::savedSqlLen(stmt) = (int32_t)strlen(sql);
  std::vector<std::string> texts;
  std::vector<std::string> values;
  conn->madeStatement = [&](TestStatement *child) {
    child->driverRowCount = 1;
    child->during["executePreparedStmt"] = [&texts, &values, child] {
      texts = child->compiledTexts;
      for (auto &b : child->boundParams) values.push_back(b.value);
    };
  };
  ids[0] = 9;
  idLengths[0] = 4;
  strcpy(names[0], "nine");
  nameLengths[0] = SQL_NTS;
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_SUCCESS) << diags().size();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], " INSERT INTO emp(id,name)values(?,?)");
  SQLINTEGER nine = 9;
  EXPECT_EQ(values, (std::vector<std::string>{std::string((const char *)&nine, 4), "nine"}));
  EXPECT_EQ(statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(BaseTestAccess::child(stmt), nullptr);
}

// A positioning fetch that suspends: the call returns SQL_STILL_EXECUTING
// and the next call fetches the same row again and refreshes it.
TEST_F(SetPosTest, SuspendedPositioningResumesOnItsRow) {
  openAndFetch(5, 3);
  memset(ids, 0xFF, sizeof ids);
  memset(statuses, 0xFF, sizeof statuses);
  rows.randomRows.clear();
  stmt->suspendHooks.insert("fetchRandomRow");
  EXPECT_EQ(stmt->SQLSetPos(2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_STILL_EXECUTING);
  EXPECT_EQ(ids[1], (SQLINTEGER)0xFFFFFFFF);
  EXPECT_EQ(statuses[1], 0xFFFF);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 3u);  // saved row, point, end
  EXPECT_EQ(stmt->SQLSetPos(2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags().size();
  EXPECT_EQ(rows.randomRows, (std::vector<uint32_t>{2}));  // the suspended fetch read nothing
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(ids[0], (SQLINTEGER)0xFFFFFFFF);
  EXPECT_EQ(BaseTestAccess::currentRow(stmt), 1u);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  EXPECT_FALSE(stmt->reentryPending());
}

// An operation on every row that suspends on its first row still goes
// back to the row that was current before the call.
TEST_F(SetPosTest, SuspendedRefreshOfAllRowsKeepsTheCurrentRow) {
  openAndFetch(5, 3);
  BaseTestAccess::currentRow(stmt) = 2;
  memset(statuses, 0xFF, sizeof statuses);
  rows.randomRows.clear();
  stmt->suspendHooks.insert("fetchRandomRow");
  EXPECT_EQ(stmt->SQLSetPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->SQLSetPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags().size();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(ids[i], i + 1) << i;
    EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS) << i;
  }
  EXPECT_EQ(BaseTestAccess::currentRow(stmt), 2u);
  // Rows 1 to 3, then the current row again.
  EXPECT_EQ(rows.randomRows, (std::vector<uint32_t>{1, 2, 3, 3}));
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
}

class EmulatedSetPosTest : public SetPosTest {
 protected:
  void SetUp() override {
    SetPosTest::SetUp();
    BaseTestAccess::keysetCaps(conn) = kAllByDriver | BASE_CAP_ALL_EMULATED;
    conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
    openAndFetch(5, 1);
    const char sql[] = "SELECT id, name FROM emp WHERE id > 0";
    ramFree(BaseTestAccess::savedSql(stmt));
    BaseTestAccess::savedSql(stmt) = ramAllocStr(sql);
    BaseTestAccess::savedSqlLen(stmt) = (int32_t)strlen(sql);
    ids[0] = 9;
    idLengths[0] = 4;
    strcpy(names[0], "nine");
    nameLengths[0] = SQL_NTS;
  }
};

// The child's prepare suspends: the next call goes on preparing the same
// generated text, then inserts the row.
TEST_F(EmulatedSetPosTest, SuspendedPrepareResumesWithItsText) {
  TestStatement *child = nullptr;
  std::vector<std::string> texts;
  conn->madeStatement = [&](TestStatement *c) {
    child = c;
    c->driverRowCount = 1;
    c->suspendCompileOnce = true;
    c->during["executePreparedStmt"] = [&texts, c] { texts = c->compiledTexts; };
  };
  memset(statuses, 0xFF, sizeof statuses);
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_STILL_EXECUTING);
  EXPECT_EQ(BaseTestAccess::child(stmt), child);
  EXPECT_EQ(statuses[0], 0xFFFF);
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_SUCCESS) << diags().size();
  const std::string insert = " INSERT INTO emp(id,name)values(?,?)";
  EXPECT_EQ(texts, (std::vector<std::string>{insert, insert}));
  EXPECT_EQ(statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(BaseTestAccess::child(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  EXPECT_FALSE(stmt->reentryPending());
}

// A column put at execution, then the child's execution suspends inside
// SQLParamData: the next SQLParamData finishes the insert.
TEST_F(EmulatedSetPosTest, SuspensionAfterDataResumesThroughParamData) {
  std::vector<std::string> values;
  int executions = 0;
  conn->madeStatement = [&](TestStatement *c) {
    c->driverRowCount = 1;
    c->during["executePreparedStmt"] = [&, c] {
      if (executions++ == 0) BaseTestAccess::execFlags(c) |= BASE_EXEC_REENTRY_PENDING;
      values.clear();
      for (auto &b : c->boundParams) values.push_back(b.value);
    };
  };
  nameLengths[0] = SQL_DATA_AT_EXEC;
  memset(statuses, 0xFF, sizeof statuses);
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_NEED_DATA) << diags().size();
  SQLPOINTER token = nullptr;
  ASSERT_EQ(stmt->SQLParamData(&token), SQL_NEED_DATA);
  EXPECT_EQ(token, (SQLPOINTER)names[0]);
  EXPECT_EQ(stmt->SQLPutData((SQLPOINTER) "zz", 2), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLParamData(&token), SQL_STILL_EXECUTING);
  EXPECT_EQ(statuses[0], 0xFFFF);
  EXPECT_NE(BaseTestAccess::child(stmt), nullptr);
  EXPECT_EQ(stmt->SQLParamData(&token), SQL_SUCCESS) << diags().size();
  EXPECT_EQ(executions, 2);
  SQLINTEGER nine = 9;
  EXPECT_EQ(values, (std::vector<std::string>{std::string((const char *)&nine, 4), "zz"}));
  EXPECT_EQ(statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(BaseTestAccess::state(stmt), BASE_STMT_CURSOR_OPEN);
  EXPECT_EQ(BaseTestAccess::child(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  EXPECT_FALSE(stmt->reentryPending());
}

// An emulated update whose child suspends in its execution: the next
// SQLSetPos carries on with the same child and marks the row updated.
TEST_F(SetPosTest, SuspendedEmulatedUpdateResumesItsChild) {
  BaseTestAccess::keysetCaps(conn) = kAllByDriver | BASE_CAP_ALL_EMULATED;
  conn->answerText(SQL_IDENTIFIER_QUOTE_CHAR, " ");
  openAndFetch(5, 1);
  static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(1))->recordFlags |=
      BASE_REC_KEY;
  ASSERT_EQ(stmt->SQLSetCursorName((SQLCHAR *)"C1", SQL_NTS), SQL_SUCCESS);
  const char sql[] = "SELECT id, name FROM emp";
  ramFree(BaseTestAccess::savedSql(stmt));
  BaseTestAccess::savedSql(stmt) = ramAllocStr(sql);
  BaseTestAccess::savedSqlLen(stmt) = (int32_t)strlen(sql);
  TestStatement *child = nullptr;
  int executions = 0;
  conn->madeStatement = [&](TestStatement *c) {
    child = c;
    c->driverRowCount = 1;
    c->during["executePreparedStmt"] = [&executions, c] {
      if (executions++ == 0) BaseTestAccess::execFlags(c) |= BASE_EXEC_REENTRY_PENDING;
    };
  };
  ids[0] = 7;
  idLengths[0] = 4;
  strcpy(names[0], "seven");
  nameLengths[0] = SQL_NTS;
  memset(statuses, 0xFF, sizeof statuses);
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_STILL_EXECUTING)
      << diags().size();
  EXPECT_EQ(BaseTestAccess::child(stmt), child);
  EXPECT_EQ(statuses[0], 0xFFFF);
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags().size();
  EXPECT_EQ(executions, 2);
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  EXPECT_EQ(BaseTestAccess::child(stmt), nullptr);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
  EXPECT_FALSE(stmt->reentryPending());
}

TEST(PositionedTableText, TakesTheTablePart) {
  struct Case {
    const char *sql;
    const char *table;
  };
  const Case cases[] = {
      {"SELECT a, b FROM owner.emp WHERE a = 1", "owner.emp"},
      {"SELECT a FROM emp\nWHERE a = 1", "emp"},
      {"SELECT a FROM t1, t2", "t1,"},
      {"SELECT 1", ""},
      {"select a from emp order by a", "emp"},
  };
  for (const Case &c : cases) {
    char table[BASE_TABLE_TEXT_MAX + 1];
    memset(table, 0x7F, sizeof table);
    EXPECT_EQ(basePositionedTableText(c.sql, (int32_t)strlen(c.sql), voCPLocale, table), 0);
    EXPECT_STREQ(table, c.table) << c.sql;
  }
  // A table part longer than the text holds is refused, not cut.
  std::string sql = "SELECT a FROM " + std::string(300, 'x');
  char table[BASE_TABLE_TEXT_MAX + 1];
  EXPECT_EQ(basePositionedTableText(sql.c_str(), (int32_t)sql.size(), voCPLocale, table), 1);
}

}  // namespace
