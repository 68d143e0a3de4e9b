/*
 * Tests cursor names: how a default name is made from a statement's handle, which names an
 * application may set, how a statement is found by name, and how a name is read back. A name
 * belongs to a statement but must be unique within its connection. That check is case-sensitive
 * while the search is not, so two statements can hold names that the search cannot tell apart.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

class CursorNameTest : public StmtTest {
 protected:
  // Gives the class number of the newest record, or 0 when the list is empty. Positions count from
  // 1, so the record count is also the last position.
  int lastError(BaseStatement *s) {
    uint32_t n = BaseTestAccess::errorList(s).recordCount();
    return n == 0 ? 0 : BaseTestAccess::errorList(s).getErrorAtPos((int32_t)n)->classNumber;
  }
  SQLRETURN set(BaseStatement *s, const char *name, SQLSMALLINT length = SQL_NTS) {
    return s->SQLSetCursorName((SQLCHAR *)name, length);
  }
};

TEST_F(CursorNameTest, DefaultNameTakesFourHandleBytesInMemoryOrder) {
  char name[BASE_CURSOR_NAME_BUFFER];
  memset(name, 0x7F, sizeof name);
  // The bytes are written lowest address first: 0x0012A4F0 lies in memory as F0 A4 12 00. For the
  // 64-bit value below, the upper half is dropped and the name is the same.
  BaseStatement::formatDfltCursorName((uintptr_t)0x0012A4F0, name);
  EXPECT_STREQ(name, "SQL_CURF0A41200");
  BaseStatement::formatDfltCursorName((uintptr_t)0xABCD00000012A4F0ull, name);
  EXPECT_STREQ(name, "SQL_CURF0A41200");

  ASSERT_EQ(stmt->genDfltCursorName(), 0);
  char expected[BASE_CURSOR_NAME_BUFFER];
  BaseStatement::formatDfltCursorName((uintptr_t)stmt, expected);
  EXPECT_STREQ(stmt->getDriverCursorName(), expected);
  {
    odbc_test::FailNext fail(1, 0);
    EXPECT_EQ(stmt->genDfltCursorName(), 1);
  }
  // The forced failure must not cost the statement the name it already had.
  EXPECT_STREQ(stmt->getDriverCursorName(), expected);
}

TEST_F(CursorNameTest, SetCursorNameChecksLengthPrefixAndDuplicates) {
  struct Case {
    const char *name;
    // Names may have up to 18 characters, and the 19-character one is refused. With an explicit
    // length only that many characters count, so c1xyz with 2 becomes c1. Zero, or a negative
    // length other than SQL_NTS, gives error 82.
    SQLSMALLINT length;
    SQLRETURN rc;
    int error;
  } cases[] = {
      {"SQL_CURSOR1", SQL_NTS, SQL_ERROR, 47},
      {"SQLCURX", SQL_NTS, SQL_ERROR, 47},
      {"SQLCU", SQL_NTS, SQL_SUCCESS, 0},
      {"SQL_CU", SQL_NTS, SQL_SUCCESS, 0},
      {"sql_cur1", SQL_NTS, SQL_SUCCESS, 0},  // the prefix check is case-sensitive
      {"ABCDEFGHIJKLMNOPQR", SQL_NTS, SQL_SUCCESS, 0},
      {"ABCDEFGHIJKLMNOPQRS", SQL_NTS, SQL_ERROR, 47},
      {"c1xyz", 2, SQL_SUCCESS, 0},
      {"c1", 0, SQL_ERROR, 82},
      {"c1", -5, SQL_ERROR, 82},
  };
  for (const Case &c : cases) {
    // Gives each case a known name first, so a refused name can be seen to leave the old one in
    // place.
    ASSERT_EQ(set(stmt, "keep"), SQL_SUCCESS);
    EXPECT_EQ(set(stmt, c.name, c.length), c.rc) << c.name;
    EXPECT_EQ(lastError(stmt), c.error) << c.name;
    if (c.rc == SQL_SUCCESS) {
      std::string want = c.length == SQL_NTS ? c.name : std::string(c.name, (size_t)c.length);
      EXPECT_STREQ(stmt->getDriverCursorName(), want.c_str());
    } else {
      EXPECT_STREQ(stmt->getDriverCursorName(), "keep") << c.name;
    }
  }
  // Duplicates are compared case-sensitively; the same statement may repeat its name.
  TestStatement *other = newStatement();
  ASSERT_EQ(set(stmt, "orders"), SQL_SUCCESS);
  EXPECT_EQ(set(stmt, "orders"), SQL_SUCCESS);
  EXPECT_EQ(set(other, "orders"), SQL_ERROR);
  EXPECT_EQ(lastError(other), 47);
  EXPECT_EQ(set(other, "ORDERS"), SQL_SUCCESS);
  EXPECT_STREQ(other->getDriverCursorName(), "ORDERS");
}

TEST_F(CursorNameTest, SearchIgnoresCaseAndTakesTheFirstInAllocationOrder) {
  TestStatement *second = newStatement();
  ASSERT_EQ(set(second, "Orders"), SQL_SUCCESS);
  VoSubString name("ORDERS");
  EXPECT_EQ(conn->findStmtByCursorName(&name), second);
  // Allowed beside Orders because the letter case differs. The search now matches both and returns
  // stmt, which was allocated first although it was named last.
  ASSERT_EQ(set(stmt, "orders"), SQL_SUCCESS);
  EXPECT_EQ(conn->findStmtByCursorName(&name), stmt);
  VoSubString prefix("ORDER");
  EXPECT_EQ(conn->findStmtByCursorName(&prefix), nullptr);
  EXPECT_EQ(conn->findStmtByCursorName(nullptr), nullptr);
}

TEST_F(CursorNameTest, GetCursorNameNeedsANameAndCutsWithAWarning) {
  SQLCHAR buffer[32];
  SQLSMALLINT length = -1;
  EXPECT_EQ(stmt->SQLGetCursorName(buffer, sizeof buffer, &length), SQL_ERROR);
  EXPECT_EQ(lastError(stmt), 72);
  ASSERT_EQ(set(stmt, "cursor_one"), SQL_SUCCESS);
  memset(buffer, 0xFF, sizeof buffer);
  EXPECT_EQ(stmt->SQLGetCursorName(buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ((char *)buffer, "cursor_one");
  EXPECT_EQ(length, 10);
  memset(buffer, 0xFF, sizeof buffer);
  // Five bytes hold four characters and the NUL. The length still reports all 10.
  EXPECT_EQ(stmt->SQLGetCursorName(buffer, 5, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ((char *)buffer, "curs");
  EXPECT_EQ(length, 10);
  EXPECT_EQ(states(BaseTestAccess::errorList(stmt)), std::vector<std::string>{"01004"});
}

}  // namespace
