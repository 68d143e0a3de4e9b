/*
 * Checks how a statement stores, refuses and reads back its attributes through SQLSetStmtAttr,
 * SQLGetStmtAttr and SQLSetScrollOptions. Each test puts the connection and statement into a given
 * condition by writing their fields or scripting the connection's replies, makes the call, and
 * checks the return code, diagnostics and stored options. Steps within a test build on one
 * another: a cursor state, option or capability set for one call still holds for the next, so they
 * cannot be reordered freely.
 */
#include "odbc/statement/basestmtattr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "odbc/connection/baseattr.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/basedesc.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;

namespace {

using Diag = std::pair<int, int>;

class StmtAttrTest : public StmtTest {
 protected:
  std::vector<Diag> diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  // The value itself travels in the pointer argument, as ODBC does for integer attributes; for a
  // pointer attribute the caller casts the address to SQLULEN.
  SQLRETURN set(SQLINTEGER attribute, SQLULEN value) {
    return stmt->SQLSetStmtAttr(attribute, (SQLPOINTER)value, 0);
  }
  // Reads an attribute into a poisoned full-width target.
  SQLRETURN get(SQLINTEGER attribute, SQLULEN *value) {
    // A getter that stored just 32 bits would leave the upper half of a 64-bit SQLULEN filled, and
    // the equality checks in the tests would then fail.
    poison(*value);
    return stmt->SQLGetStmtAttr(attribute, value, 0, nullptr);
  }
  bool called(const std::string &hook) {
    return std::find(conn->calls.begin(), conn->calls.end(), hook) != conn->calls.end();
  }
};

TEST_F(StmtAttrTest, TransactionAttributesStartATransactionFirst) {
  BaseTestAccess::autocommit(conn) = SQL_AUTOCOMMIT_OFF;
  // With autocommit off, setting one of these attributes has to open a transaction. The scripted
  // failure of that start must stop the call before setStmtOption, which is why stmtOptionCalls
  // stays empty; the loop's first call tries the start again.
  conn->scriptErrors("startTransaction", {60});
  EXPECT_EQ(set(BASE_SATTR_TRANSACTED_1, 1), SQL_ERROR);
  EXPECT_TRUE(stmt->stmtOptionCalls.empty());
  for (SQLINTEGER id :
       {BASE_SATTR_TRANSACTED_1, BASE_SATTR_TRANSACTED_2, BASE_SATTR_TRANSACTED_3}) {
    // The framework's setStmtOption takes none of them.
    EXPECT_EQ(set(id, 1), SQL_ERROR) << id;
    EXPECT_EQ(stmt->stmtOptionCalls.back().first, id);
    EXPECT_EQ(diags().at(0).first, BASE_ERR_NOT_IMPLEMENTED);
  }
  EXPECT_TRUE(BaseTestAccess::transactionOpen(conn));
}

TEST_F(StmtAttrTest, RowCountXmlLayoutAndAsynchrony) {
  // This attribute works backwards: the set call writes the cached row count into the caller's
  // buffer. The second element is there to catch a write wider than 32 bits.
  uint32_t count[2];
  poison(count);
  BaseTestAccess::cachedRowCount(stmt) = 12;
  EXPECT_EQ(stmt->SQLSetStmtAttr(BASE_SATTR_ROW_COUNT, count, 0), SQL_ERROR);  // no open cursor
  EXPECT_EQ(diags().at(0).first, 44);
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  EXPECT_EQ(stmt->SQLSetStmtAttr(BASE_SATTR_ROW_COUNT, count, 0), SQL_SUCCESS);
  EXPECT_EQ(count[0], 12u);
  EXPECT_EQ(count[1], 0xFFFFFFFFu);  // a 32-bit target
  BaseTestAccess::state(stmt) = BASE_STMT_ALLOCATED;
  BaseTestAccess::cachedRowCount(stmt) = -1;

  EXPECT_EQ(BaseTestAccess::xmlLayout(stmt), 1);
  // The cursor type is checked before the statement state: the statement is still merely allocated
  // here, yet the one diagnostic is about the static cursor. Error 44 for the state appears once
  // the cursor type is right.
  EXPECT_EQ(set(BASE_SATTR_XML_LAYOUT, 2), SQL_ERROR);
  EXPECT_EQ(diags(), (std::vector<Diag>{{BASE_ERR_GENERAL, BASE_MSG_XML_NEEDS_STATIC}}));
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  EXPECT_EQ(set(BASE_SATTR_XML_LAYOUT, 2), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, 44);
  BaseTestAccess::state(stmt) = BASE_STMT_EXECUTED;
  EXPECT_EQ(set(BASE_SATTR_XML_LAYOUT, 2), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::xmlLayout(stmt), 2);

  BaseTestAccess::asyncPerConnection(conn) = 1;
  SQLULEN value;
  EXPECT_EQ(set(SQL_ATTR_ASYNC_ENABLE, 1), SQL_ERROR);
  EXPECT_EQ(get(SQL_ATTR_ASYNC_ENABLE, &value), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_NOT_IMPLEMENTED);
  BaseTestAccess::asyncPerConnection(conn) = 0;
  BaseTestAccess::asyncPerStatement(conn) = 1;
  EXPECT_EQ(set(SQL_ATTR_ASYNC_ENABLE, 1), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_ASYNC_ENABLE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 1u);
}

TEST_F(StmtAttrTest, ValuesGoThroughTheChecksAndReadBackFullWidth) {
  SQLULEN value;
  BaseTestAccess::maxRowsetSize(conn) = 10000;  // what connecting sets without "MaxRowsetSize"
  EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 20000), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(get(SQL_ATTR_ROW_ARRAY_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 10000u);
  EXPECT_EQ(set(SQL_ATTR_KEYSET_SIZE, 100), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(get(SQL_ATTR_KEYSET_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 0u);
  // 1 << 33 does not fit the 32-bit option. It is capped at 0xFFFFFFFF; plain truncation would
  // give 0, which in ODBC means no row limit.
  EXPECT_EQ(set(SQL_ATTR_MAX_ROWS, (SQLULEN)1 << 33), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(get(SQL_ATTR_MAX_ROWS, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  SQLULEN fetched = 0;
  EXPECT_EQ(set(SQL_ATTR_ROWS_FETCHED_PTR, (SQLULEN)&fetched), SQL_SUCCESS);
  EXPECT_EQ(get(SQL_ATTR_ROWS_FETCHED_PTR, &value), SQL_SUCCESS);
  EXPECT_EQ(value, (SQLULEN)&fetched);
  EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC, &value), SQL_SUCCESS);
  EXPECT_EQ(value, (SQLULEN)BaseTestAccess::ard(stmt));
  EXPECT_EQ(get(SQL_ATTR_ENABLE_AUTO_IPD, &value), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_NOT_IMPLEMENTED);
  // While SQLExtendedFetch runs, the four status attributes read its array.
  SQLUSMALLINT statuses[2] = {0, 0};
  BaseTestAccess::execFlags(stmt) |= BASE_EXEC_IN_EXTENDED_FETCH;
  BaseTestAccess::userRowStatus(stmt) = statuses;
  for (SQLINTEGER id : {SQL_ATTR_PARAM_OPERATION_PTR, SQL_ATTR_PARAM_STATUS_PTR,
                        SQL_ATTR_ROW_OPERATION_PTR, SQL_ATTR_ROW_STATUS_PTR}) {
    EXPECT_EQ(get(id, &value), SQL_SUCCESS);
    EXPECT_EQ(value, (SQLULEN)statuses) << id;
  }
  BaseTestAccess::execFlags(stmt) &= ~BASE_EXEC_IN_EXTENDED_FETCH;
  BaseTestAccess::userRowStatus(stmt) = nullptr;
}

TEST_F(StmtAttrTest, RowNumberAndBookmarkNeedAnUsableCurrentRow) {
  SQLULEN value;
  EXPECT_EQ(get(SQL_ATTR_ROW_NUMBER, &value), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, 44);
  // The array is handed to the IRD and is not freed here. The local pointer is kept to change the
  // status of row 0 later.
  uint16_t *rowStatus = (uint16_t *)calloc(2, sizeof(uint16_t));
  static_cast<BaseIRD *>(BaseTestAccess::ird(stmt))->rowStatus = rowStatus;
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  // An open cursor is not enough: with a rowset start of 0xFFFFFFFF there is no row number to
  // report.
  BaseTestAccess::rowsetStart(stmt) = 0xFFFFFFFFu;
  EXPECT_EQ(get(SQL_ATTR_ROW_NUMBER, &value), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, 44);
  // The row number is the rowset's start plus the row's zero-based place in it: 3 + 0 = 3 here,
  // and 3 + 1 = 4 for the emulated bookmark at the end.
  BaseTestAccess::rowsetStart(stmt) = 3;
  BaseTestAccess::currentRow(stmt) = 0;
  EXPECT_EQ(get(SQL_ATTR_ROW_NUMBER, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 3u);
  for (uint16_t status : {SQL_ROW_DELETED, SQL_ROW_NOROW, SQL_ROW_ERROR}) {
    rowStatus[0] = status;
    EXPECT_EQ(get(SQL_ATTR_ROW_NUMBER, &value), SQL_ERROR);
    EXPECT_EQ(diags().at(0).first, 99) << status;
  }
  rowStatus[0] = SQL_ROW_SUCCESS;
  BaseTestAccess::staticCaps(conn) = BASE_CAP_BOOKMARKS;
  EXPECT_EQ(get(SQL_GET_BOOKMARK, &value), SQL_ERROR);
  EXPECT_EQ(diags().at(0).first, BASE_ERR_BAD_STATE);
  BaseTestAccess::options(stmt).useBookmarks = SQL_UB_ON;
  BaseTestAccess::options(stmt).cursorType = SQL_CURSOR_STATIC;
  EXPECT_EQ(get(SQL_GET_BOOKMARK, &value), SQL_SUCCESS);  // the driver's own: getStmtOption
  EXPECT_EQ(value, 0u);
  BaseTestAccess::staticCaps(conn) = BASE_CAP_BOOKMARKS_EMULATED;
  // calloc left the second status at 0, which is SQL_ROW_SUCCESS, so moving to row 1 passes the
  // status check.
  BaseTestAccess::currentRow(stmt) = 1;
  EXPECT_EQ(get(SQL_GET_BOOKMARK, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 4u);
}

TEST_F(StmtAttrTest, ScrollOptionsChooseCursorTypeAndKeyset) {
  conn->answer(SQL_SCROLL_CONCURRENCY,
               SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_ROWVER | SQL_SCCO_OPT_VALUES);
  conn->answer(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC |
                                       SQL_SO_MIXED | SQL_SO_STATIC);
  // keyset is the raw SQLSetScrollOptions argument: either one of the SQL_SCROLL_ codes, which are
  // zero or negative, or a positive number of rows. The 50 therefore selects a keyset-driven
  // cursor and is stored as its keyset size, while the codes store 0.
  struct Case {
    SQLLEN keyset;
    uint32_t cursorType, keysetSize;
  } cases[] = {{SQL_SCROLL_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY, 0},
               {SQL_SCROLL_KEYSET_DRIVEN, SQL_CURSOR_KEYSET_DRIVEN, 0},
               {SQL_SCROLL_DYNAMIC, SQL_CURSOR_DYNAMIC, 0},
               {SQL_SCROLL_STATIC, SQL_CURSOR_STATIC, 0},
               {50, SQL_CURSOR_KEYSET_DRIVEN, 50}};
  for (const Case &c : cases) {
    ASSERT_EQ(stmt->SQLSetScrollOptions(SQL_CONCUR_ROWVER, c.keyset, 7), SQL_SUCCESS) << c.keyset;
    EXPECT_EQ(BaseTestAccess::options(stmt).cursorType, c.cursorType) << c.keyset;
    EXPECT_EQ(BaseTestAccess::options(stmt).keysetSize, c.keysetSize);
    EXPECT_EQ(BaseTestAccess::options(stmt).concurrency, (uint32_t)SQL_CONCUR_ROWVER);
    EXPECT_EQ(BaseTestAccess::options(stmt).rowsetSize, 7u);
    EXPECT_EQ(static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->arraySize, 7u);
  }
  // With a rowset of 1, a keyset of 1 is refused, whereas 50 beside a rowset of 7 was accepted
  // above. -4 lies just past SQL_SCROLL_STATIC, the lowest code, -3.
  for (SQLLEN keyset : {(SQLLEN)1, (SQLLEN)-4}) {
    EXPECT_EQ(stmt->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, keyset, 1), SQL_ERROR);
    EXPECT_EQ(diags().at(0).first, BASE_ERR_NOT_IMPLEMENTED);
  }
  conn->answer(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY);
  conn->answer(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY);
  EXPECT_EQ(stmt->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 1), SQL_ERROR);
  EXPECT_EQ(stmt->SQLSetScrollOptions(SQL_CONCUR_LOCK, SQL_SCROLL_FORWARD_ONLY, 1), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::options(stmt).cursorType,
            (uint32_t)SQL_CURSOR_KEYSET_DRIVEN);  // unchanged
  EXPECT_EQ(stmt->SQLSetScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1),
            SQL_SUCCESS);
}

}  // namespace
