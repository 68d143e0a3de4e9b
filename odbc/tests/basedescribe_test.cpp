/*
 * Drives a statement through SQLNumResultCols, SQLDescribeCol and SQLColAttribute against a column
 * list held in the test statement. The first call that needs the result describes it into the IRD
 * records and sets BASE_SF_RESULT_DESCRIBED; later calls answer from those records. A test that
 * changes the columns or wants another suspension after that must clear the flag first. The deduce
 * functions are checked apart from any statement, as a table of plain inputs and answers.
 */
#include "odbc/statement/basedescribe.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestColumn;

namespace {

class DescribeTest : public StmtTest {
 protected:
  // The base SetUp has to run first, because it provides the statement used here. The columns
  // cover distinct naming and size cases: a plain name, no name at all, no name but a base column
  // name ("code"), and sizes given either as length (30) or as precision (12).
  void SetUp() override {
    StmtTest::SetUp();
    stmt->result = {
        {"id", SQL_INTEGER, 0, 0, 0, 0, ""},     {"", SQL_VARCHAR, 30, 0, 0, 0, ""},
        {"", SQL_CHAR, 0, 12, 0, 0, "code"},     {"ts", SQL_TYPE_TIMESTAMP, 0, 23, 3, 0, ""},
        {"hidden", SQL_INTEGER, 0, 0, 0, 0, ""},
    };
    // The last column becomes the hidden one, so five records are described but only columns 1 to
    // 4 can be asked for.
    BaseTestAccess::hiddenCols(stmt) = 1;
  }
  // Error positions start at 1, so the record at position n is the newest of n. An empty list
  // gives 0.
  int lastError() {
    uint32_t n = BaseTestAccess::errorList(stmt).recordCount();
    return n == 0 ? 0 : BaseTestAccess::errorList(stmt).getErrorAtPos((int32_t)n)->classNumber;
  }
};

TEST_F(DescribeTest, CountLeavesHiddenColumnsOut) {
  SQLSMALLINT count = -1;
  // Without a place for the count the call succeeds at once and describes nothing, which is why
  // the flag is still clear on the next line.
  EXPECT_EQ(stmt->SQLNumResultCols(nullptr), SQL_SUCCESS);
  EXPECT_FALSE(BaseTestAccess::stmtFlags(stmt) & BASE_SF_RESULT_DESCRIBED);
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  // Five records less one hidden column.
  EXPECT_EQ(count, 4);
  // calcPrecisionAndScale ran over every record, the hidden one included.
  EXPECT_EQ(BaseTestAccess::ird(stmt)->getRecord(5)->precision, 10);
}

// The size comes from whichever value the column type uses: VARCHAR takes its length 30, CHAR with
// length 0 takes its precision 12, and INTEGER gets 10 although the column was declared with
// precision 0.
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
    // SQLULEN is wider than the values reported, so a write of only the lower bytes would leave
    // poison behind and fail the comparison.
    poison(size);
    ASSERT_EQ(stmt->SQLDescribeCol(c.column, name, sizeof name, &nameLength, &type, &size, &digits,
                                   &nullable),
              SQL_SUCCESS)
        << c.column;
    EXPECT_STREQ((char *)name, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size) << c.column;
    EXPECT_EQ(digits, c.digits);
  }
  // Unnamed columns get "C" + number under the work-around, not when a base
  // column name exists.
  BaseTestAccess::workArounds(conn) |= BASE_WA_NAME_UNNAMED_COLUMNS;
  // Set only now, since the loop above expects the ODBC 3 type code for column 4. Both this flag
  // and the work-around act on a result that is already described, so name and type are worked out
  // at each call.
  env->flags |= BASE_ENV_ODBC2;
  SQLCHAR name[8];
  SQLSMALLINT type = 0;
  ASSERT_EQ(stmt->SQLDescribeCol(2, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ((char *)name, "C2");
  ASSERT_EQ(stmt->SQLDescribeCol(3, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ((char *)name, "");
  // A null name buffer of length 0 is no error and no truncation; the other outputs are still
  // written.
  ASSERT_EQ(stmt->SQLDescribeCol(4, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_TIMESTAMP);
}

// Column 5 has a record, but it is hidden, so it is refused with error 19 like a number past the
// end. A result without any columns gives error 16 instead, whatever column is asked for.
TEST_F(DescribeTest, ColumnChecksUseTheVisibleCount) {
  EXPECT_EQ(stmt->SQLDescribeCol(5, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(lastError(), 19);
  stmt->result.clear();
  BaseTestAccess::hiddenCols(stmt) = 0;
  // Without this the next call would answer from the records of the old five columns.
  BaseTestAccess::stmtFlags(stmt) &= ~BASE_SF_RESULT_DESCRIBED;
  BaseTestAccess::numResultCols(stmt) = 0;
  EXPECT_EQ(stmt->SQLDescribeCol(1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(lastError(), 16);
}

TEST_F(DescribeTest, ASuspendedDescribeResumesWithItsArguments) {
  stmt->suspendDescribe = true;
  SQLSMALLINT count = -1;
  // The describe step stops midway, so the call saves its arguments on the reentry stack and
  // leaves the count unwritten. The variable must stay alive until the resuming call has finished.
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_STILL_EXECUTING);
  EXPECT_EQ(count, -1);
  stmt->suspendDescribe = false;
  // A fresh call with nullptr would return before describing anything, so a pending call has to be
  // recognised before the null check.
  EXPECT_EQ(stmt->SQLNumResultCols(nullptr), SQL_SUCCESS);  // the pushed pointer is used
  EXPECT_EQ(count, 4);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);

  // A described result is not described again, so the second suspension can only happen once the
  // flag is cleared.
  BaseTestAccess::stmtFlags(stmt) &= ~BASE_SF_RESULT_DESCRIBED;
  stmt->suspendDescribe = true;
  SQLCHAR name[16];
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  EXPECT_EQ(stmt->SQLDescribeCol(4, name, sizeof name, nullptr, &type, &size, nullptr, nullptr),
            SQL_STILL_EXECUTING);
  stmt->suspendDescribe = false;
  // Column 0 and the null pointers are ignored: column 4 and the three buffers of the suspended
  // call come back from the stack.
  EXPECT_EQ(stmt->SQLDescribeCol(0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ((char *)name, "ts");
  EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(size, 23u);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
}

}  // namespace

namespace {

// Fixed-size types ignore what they are given: INTEGER with precision 3, scale 4 and length 99
// still yields 4, 10, 0. DECIMAL(10, 2) needs 12 characters for ten digits, sign and point;
// NUMERIC(5, -2) needs 8 for five digits, two zeros and a sign. BIGINT precision is 19 signed and
// 20 unsigned, and the given 7 when the sign is unknown. The unlisted type -150 gets its own
// inputs back.
TEST(DeduceTest, TypeTableWithNotApplicable) {
  // A separate value is needed because 0 and negative numbers are real scales: INTEGER has scale
  // 0, VARCHAR has none.
  const int32_t NA = BASE_DEDUCE_NOT_APPLICABLE;
  struct Case {
    int16_t type, precision, scale, length, signedness, radix;
    int32_t wantLength, wantPrecision, wantScale, wantRadix;
  } cases[] = {
      {SQL_VARCHAR, 30, 0, 99, 0, 0, 30, 30, NA, NA},
      {SQL_LONGVARBINARY, 200, 0, 99, 0, 0, 200, 200, NA, NA},
      {SQL_DECIMAL, 10, 2, 0, 0, 0, 12, 10, 2, 10},
      {SQL_NUMERIC, 5, -2, 0, 0, 0, 8, 5, -2, 10},
      {SQL_NUMERIC, 5, 0, 7, 0, 0, 7, 5, 0, 10},
      {SQL_INTEGER, 3, 4, 99, 0, 2, 4, 10, 0, 10},
      {SQL_SMALLINT, 0, 0, 0, 0, 0, 2, 5, 0, 10},
      {SQL_DOUBLE, 0, 0, 0, 0, 0, 8, 15, NA, 10},
      {SQL_REAL, 0, 0, 0, 0, 0, 4, 7, NA, 10},
      {SQL_TYPE_DATE, 0, 0, 0, 0, 0, 6, 10, NA, NA},
      {SQL_TYPE_TIME, 8, 0, 0, 0, 0, 6, 8, 0, NA},
      {SQL_TYPE_TIMESTAMP, 23, 3, 0, 0, 0, 16, 23, 3, NA},
      {SQL_INTERVAL_DAY_TO_SECOND, 2, 6, 0, 0, 2, 28, 2, 6, 2},
      {SQL_GUID, 0, 0, 0, 0, 0, 38, 16, 0, NA},
      {SQL_BIT, 0, 0, 0, 0, 0, 1, 1, 0, 10},
      {SQL_TINYINT, 0, 0, 0, 0, 0, 1, 3, 0, 10},
      {SQL_BIGINT, 7, 0, 0, BASE_SIGNED, 0, 20, 19, 0, 10},
      {SQL_BIGINT, 7, 0, 0, BASE_UNSIGNED, 0, 20, 20, 0, 10},
      {SQL_BIGINT, 7, 0, 0, BASE_SIGN_UNKNOWN, 0, 20, 7, 0, 10},
      {-150, 1, 2, 3, 0, 4, 3, 1, 2, 4},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(deduceLength(c.type, c.precision, c.scale, c.length), c.wantLength) << c.type;
    EXPECT_EQ(deducePrecision(c.type, c.precision, c.signedness), c.wantPrecision) << c.type;
    EXPECT_EQ(deduceScale(c.type, c.scale), c.wantScale) << c.type;
    EXPECT_EQ(deduceRadix(c.type, c.radix), c.wantRadix) << c.type;
  }
}

}  // namespace

namespace {

class ColAttributeTest : public DescribeTest {
 protected:
  // A numeric answer written full width over a poisoned target.
  SQLLEN numeric(SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN value;
    poison(value);
    EXPECT_EQ(stmt->SQLColAttribute(column, field, nullptr, 0, nullptr, &value), SQL_SUCCESS)
        << column << "/" << field;
    return value;
  }
  // The expected SQL_SUCCESS also proves that the text fitted into 64 bytes, since a cut text
  // returns SQL_SUCCESS_WITH_INFO.
  std::string text(SQLUSMALLINT column, SQLUSMALLINT field) {
    char buffer[64];
    SQLSMALLINT length = -1;
    EXPECT_EQ(stmt->SQLColAttribute(column, field, buffer, sizeof buffer, &length, nullptr),
              SQL_SUCCESS)
        << column << "/" << field;
    return buffer;
  }
  // Usable only after some call has described the result, because the records are filled by that
  // step. Numbers start at 1.
  BaseIRDRecord *record(uint16_t n) {
    return static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(n));
  }
};

// Covers how answers depend on type and flags. DECIMAL(10, 2) has length 12 with a sign and 11
// when unsigned. The timestamp's scale -1 is reported as 0, while the numeric scale -2 is kept.
// VARCHAR counts as unsigned although its flag is not set.
TEST_F(ColAttributeTest, NumericIdentifiers) {
  stmt->result = {
      {"d", SQL_DECIMAL, 0, 10, 2, 0, ""},
      {"u", SQL_DECIMAL, 0, 10, 2, BASE_REC_UNSIGNED, ""},
      {"n", SQL_NUMERIC, 0, 5, -2, 0, ""},
      {"v", SQL_VARCHAR, 30, 0, 0, 0, ""},
      {"ts", SQL_TYPE_TIMESTAMP, 0, 23, -1, 0, ""},
      {"b", SQL_BIGINT, 0, 0, 0, BASE_REC_UNSIGNED, ""},
      {"vb", SQL_VARBINARY, 40, 0, 0, 0, ""},
      {"iv", SQL_INTERVAL_DAY, 0, 2, 0, 0, ""},
  };
  // The fixture hides one column; here all eight must be reachable.
  BaseTestAccess::hiddenCols(stmt) = 0;
  struct Case {
    SQLUSMALLINT column, field;
    SQLLEN want;
  } cases[] = {
      {1, SQL_COLUMN_LENGTH, 12},       {2, SQL_COLUMN_LENGTH, 11},
      {3, SQL_COLUMN_LENGTH, 8},        {4, SQL_COLUMN_LENGTH, 30},
      {5, SQL_COLUMN_LENGTH, 16},       {6, SQL_COLUMN_LENGTH, 20},
      {8, SQL_COLUMN_LENGTH, 28},       {4, SQL_COLUMN_PRECISION, 30},
      {1, SQL_COLUMN_PRECISION, 10},    {5, SQL_COLUMN_SCALE, 0},
      {5, SQL_DESC_SCALE, 0},           {3, SQL_DESC_SCALE, -2},
      {6, SQL_DESC_PRECISION, 20},      {6, SQL_DESC_UNSIGNED, 1},
      {1, SQL_DESC_UNSIGNED, 0},        {4, SQL_DESC_UNSIGNED, 1},
      {5, SQL_DESC_TYPE, SQL_DATETIME}, {8, SQL_DESC_TYPE, SQL_INTERVAL},
      {1, SQL_DESC_TYPE, SQL_DECIMAL},  {5, SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP},
      {7, SQL_DESC_LENGTH, 40},         {1, SQL_DESC_LENGTH, 0},
      {1, SQL_DESC_NUM_PREC_RADIX, 10}, {4, SQL_DESC_UNNAMED, SQL_NAMED},
      {9, SQL_DESC_COUNT, 8},  // answered before the column check
  };
  for (const Case &c : cases)
    EXPECT_EQ(numeric(c.column, c.field), c.want) << c.column << "/" << c.field;
  // For the character column the length is the display size, while the binary column 7 above
  // answered with its own length 40. The loop has already described the result, so the record is
  // filled.
  EXPECT_EQ(numeric(4, SQL_DESC_LENGTH), record(4)->getDisplaySize());
  EXPECT_EQ(numeric(4, SQL_DESC_DISPLAY_SIZE), record(4)->getDisplaySize());
}

TEST_F(ColAttributeTest, UnnamedColumnsAndOdbc2) {
  // Column 2 has neither name nor base column name.
  EXPECT_EQ(numeric(2, SQL_DESC_UNNAMED), SQL_UNNAMED);
  // The base column name is enough to make a column named, even though its own name is empty.
  EXPECT_EQ(numeric(3, SQL_DESC_UNNAMED), SQL_NAMED);
  record(2)->updatable = SQL_ATTR_WRITE;
  EXPECT_EQ(numeric(2, SQL_DESC_UPDATABLE), SQL_ATTR_READONLY);
  // The question itself changes the record: an unnamed column is set to read-only, not merely
  // reported so. Column 3, which counts as named, keeps its write attribute.
  EXPECT_EQ(record(2)->updatable, SQL_ATTR_READONLY);
  record(3)->updatable = SQL_ATTR_WRITE;
  EXPECT_EQ(numeric(3, SQL_DESC_UPDATABLE), SQL_ATTR_WRITE);
  EXPECT_EQ(text(2, SQL_DESC_NAME), "");
  // Here the base column name stands in for the missing name, whereas SQLDescribeCol returns an
  // empty name for the same column.
  EXPECT_EQ(text(3, SQL_DESC_NAME), "code");
  BaseTestAccess::workArounds(conn) |= BASE_WA_NAME_UNNAMED_COLUMNS;
  EXPECT_EQ(text(2, SQL_DESC_NAME), "C2");

  env->flags |= BASE_ENV_ODBC2;
  record(1)->recordFlags |= BASE_REC_KEY;
  // Under the ODBC 2 flag this identifier no longer gives a type: it answers 1 for the column
  // marked as key and 0 for the other.
  EXPECT_EQ(numeric(1, SQL_DESC_TYPE), 1);
  EXPECT_EQ(numeric(2, SQL_DESC_TYPE), 0);
  EXPECT_EQ(numeric(4, SQL_DESC_CONCISE_TYPE), SQL_TIMESTAMP);
}

TEST_F(ColAttributeTest, TextIdentifiersAndTypeInformation) {
  ASSERT_EQ(stmt->SQLNumResultCols(nullptr), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  // The call with nullptr above describes nothing, so this one is needed before record(1) can be
  // read and changed.
  ASSERT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  BaseIRDRecord *r = record(1);
  r->tableName = ramAllocStr("orders");
  r->label = ramAllocStr("Order id");
  ASSERT_EQ(r->setTypeName("INT4"), 0);
  ASSERT_EQ(r->setLiteralPrefix("'"), 0);
  EXPECT_EQ(text(1, SQL_DESC_TABLE_NAME), "orders");
  // Only the table name was set, and it answers for the base table name too. In the same way the
  // label of column 4 falls back to its name, and the local type name to the type name.
  EXPECT_EQ(text(1, SQL_DESC_BASE_TABLE_NAME), "orders");
  EXPECT_EQ(text(1, SQL_DESC_LABEL), "Order id");
  EXPECT_EQ(text(4, SQL_DESC_LABEL), "ts");
  EXPECT_EQ(text(1, SQL_DESC_TYPE_NAME), "INT4");
  EXPECT_EQ(text(1, SQL_DESC_LITERAL_PREFIX), "'");
  EXPECT_EQ(text(1, SQL_DESC_LITERAL_SUFFIX), "");
  EXPECT_EQ(text(4, SQL_DESC_TYPE_NAME), "");
  EXPECT_EQ(text(1, SQL_DESC_LOCAL_TYPE_NAME), "INT4");
  // The local type name is stored as a resource number and looked up through the connection when
  // asked for; once set, it takes precedence over "INT4".
  conn->resources[21000] = "integer (local)";
  ASSERT_EQ(r->setLocalTypeNameID(21000), 0);
  EXPECT_EQ(text(1, SQL_DESC_LOCAL_TYPE_NAME), "integer (local)");
  // A cut text warns.
  char small[4];
  SQLSMALLINT length = 0;
  // Four bytes hold three characters and the terminator, while the length still reports all six of
  // "orders", so a caller can size a second try.
  EXPECT_EQ(stmt->SQLColAttribute(1, SQL_DESC_TABLE_NAME, small, sizeof small, &length, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(small, "ord");
  EXPECT_EQ(length, 6);
}

TEST_F(ColAttributeTest, ErrorsAndOtherIdentifiers) {
  SQLLEN value = 0;
  EXPECT_EQ(stmt->SQLColAttribute(5, SQL_DESC_NULLABLE, nullptr, 0, nullptr, &value), SQL_ERROR);
  EXPECT_EQ(lastError(), 19);
  EXPECT_EQ(stmt->SQLColAttribute(1, SQL_DESC_DATETIME_INTERVAL_CODE, nullptr, 0, nullptr, &value),
            SQL_ERROR);
  EXPECT_EQ(lastError(), 83);
  stmt->result.clear();
  BaseTestAccess::hiddenCols(stmt) = 0;
  BaseTestAccess::stmtFlags(stmt) &= ~BASE_SF_RESULT_DESCRIBED;
  // The count is answered before the column number is checked, but not before the test for a
  // result without columns.
  EXPECT_EQ(stmt->SQLColAttribute(0, SQL_DESC_COUNT, nullptr, 0, nullptr, &value), SQL_ERROR);
  EXPECT_EQ(lastError(), 16);
}

TEST_F(ColAttributeTest, ASuspendedCallResumesWithItsArguments) {
  stmt->suspendDescribe = true;
  SQLLEN value;
  poison(value);
  EXPECT_EQ(stmt->SQLColAttribute(1, SQL_DESC_PRECISION, nullptr, 0, nullptr, &value),
            SQL_STILL_EXECUTING);
  stmt->suspendDescribe = false;
  // Column, identifier and target pointer all come from the suspended call, so the precision 10 of
  // column 1 lands in value although nothing useful is passed here.
  EXPECT_EQ(stmt->SQLColAttribute(0, 0, nullptr, 0, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(BaseTestAccess::reentryStack(stmt).count, 0u);
}

}  // namespace
