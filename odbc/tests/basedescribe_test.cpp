#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/testsupport/stmttest.h"

using odbc_test::StmtTest;
using odbc_test::TestColumn;

namespace {

class DescribeTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    stmt->result = {
        {"id", SQL_INTEGER, 0, 0, 0, 0, ""},
        {"", SQL_VARCHAR, 30, 0, 0, 0, ""},
        {"", SQL_CHAR, 0, 12, 0, 0, "code"},
        {"ts", SQL_TYPE_TIMESTAMP, 0, 23, 3, 0, ""},
        {"hidden", SQL_INTEGER, 0, 0, 0, 0, ""},
    };
    stmt->hiddenCols = 1;
  }
  int lastError() {
    uint32_t n = stmt->errorList.recordCount();
    return n == 0 ? 0 : stmt->errorList.getErrorAtPos((int32_t)n)->classNumber;
  }
};

TEST_F(DescribeTest, CountLeavesHiddenColumnsOut) {
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(nullptr), SQL_SUCCESS);
  EXPECT_FALSE(stmt->stmtFlags & BASE_SF_RESULT_DESCRIBED);
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
  // calcPrecisionAndScale ran over every record, the hidden one included.
  EXPECT_EQ(stmt->ird->getRecord(5)->precision, 10);
}

TEST_F(DescribeTest, DescribeColReportsTypeSizeDigitsAndName) {
  struct Case {
    SQLUSMALLINT column;
    const char *name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
  } cases[] = {
      {1, "id", SQL_INTEGER, 10, 0},
      {2, "", SQL_VARCHAR, 30, 0},
      {3, "", SQL_CHAR, 12, 0},
      {4, "ts", SQL_TYPE_TIMESTAMP, 23, 3},
  };
  for (const Case &c : cases) {
    SQLCHAR name[32];
    SQLSMALLINT nameLength = -1, type = -1, digits = -1, nullable = -1;
    SQLULEN size;
    poison(size);
    ASSERT_EQ(stmt->SQLDescribeCol(c.column, name, sizeof name, &nameLength, &type, &size,
                                   &digits, &nullable),
              SQL_SUCCESS)
        << c.column;
    EXPECT_STREQ((char *)name, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size) << c.column;
    EXPECT_EQ(digits, c.digits);
  }
  // Unnamed columns get "C" + number under the work-around, not when a base
  // column name exists.
  conn->workArounds |= 0x40;
  env->flags |= BASE_ENV_ODBC2;
  SQLCHAR name[8];
  SQLSMALLINT type = 0;
  ASSERT_EQ(stmt->SQLDescribeCol(2, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ((char *)name, "C2");
  ASSERT_EQ(stmt->SQLDescribeCol(3, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ((char *)name, "");
  ASSERT_EQ(stmt->SQLDescribeCol(4, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_TIMESTAMP);
}

TEST_F(DescribeTest, ColumnChecksUseTheVisibleCount) {
  EXPECT_EQ(stmt->SQLDescribeCol(5, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(lastError(), 19);
  stmt->result.clear();
  stmt->hiddenCols = 0;
  stmt->stmtFlags &= ~BASE_SF_RESULT_DESCRIBED;
  stmt->numResultCols = 0;
  EXPECT_EQ(stmt->SQLDescribeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(lastError(), 16);
}

TEST_F(DescribeTest, ASuspendedDescribeResumesWithItsArguments) {
  stmt->suspendDescribe = true;
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_STILL_EXECUTING);
  EXPECT_EQ(count, -1);
  stmt->suspendDescribe = false;
  EXPECT_EQ(stmt->SQLNumResultCols(nullptr), SQL_SUCCESS);  // the pushed pointer is used
  EXPECT_EQ(count, 4);
  EXPECT_EQ(stmt->reentryStack.count, 0u);

  stmt->stmtFlags &= ~BASE_SF_RESULT_DESCRIBED;
  stmt->suspendDescribe = true;
  SQLCHAR name[16];
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  EXPECT_EQ(stmt->SQLDescribeCol(4, name, sizeof name, nullptr, &type, &size, nullptr, nullptr),
            SQL_STILL_EXECUTING);
  stmt->suspendDescribe = false;
  EXPECT_EQ(stmt->SQLDescribeCol(0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ((char *)name, "ts");
  EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(size, 23u);
  EXPECT_EQ(stmt->reentryStack.count, 0u);
}

}  // namespace
