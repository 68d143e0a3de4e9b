/*
 * Binds, rebinds and unbinds result columns through SQLBindCol and freeBindings, then reads the
 * outcome back through BaseTestAccess. A binding lives in a record of the statement's ARD, and the
 * statement itself keeps the highest bound column and a changed bit. Records and highest column
 * carry over between calls within a test, so the order of the binds matters. Scripted answers to
 * unbindFlds stand for the driver, and capability or work-around words are written straight into
 * the connection or environment.
 */
#include "odbc/statement/basebindcol.h"

#include <gtest/gtest.h>

#include <vector>

#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;

namespace {

class BindColTest : public StmtTest {
 protected:
  // Keeps the first number of each diagnostic pair, the error code, and drops the second.
  std::vector<int> errors() {
    std::vector<int> out;
    for (const auto &d : diagNumbers(BaseTestAccess::errorList(stmt))) out.push_back(d.first);
    return out;
  }
  BaseRecord *ardRecord(uint32_t n) { return BaseTestAccess::ard(stmt)->getRecord(n); }

  // The tests compare this array's address and never fetch into it, so a bind may claim a length
  // far above 64.
  char buffer[64] = {};
  SQLLEN lengths[4] = {};
};

TEST_F(BindColTest, BindGrowsTheArdAndStoresTheBinding) {
  ASSERT_EQ(stmt->SQLBindCol(5, SQL_C_CHAR, buffer, 40, lengths), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::ard(stmt)->getCount(), 5);
  // Columns 1 to 4 get records merely because column 5 needs one; a null data pointer marks them
  // as unbound.
  for (uint32_t n = 1; n <= 4; n++) EXPECT_EQ(ardRecord(n)->dataPtr, nullptr) << n;
  BaseRecord *r = ardRecord(5);
  EXPECT_EQ(r->conciseType, SQL_C_CHAR);
  EXPECT_EQ(r->declaredType, SQL_C_CHAR);
  EXPECT_EQ(r->dataPtr, buffer);
  // SQLBindCol takes one length pointer, which serves as both the length and the indicator
  // address.
  EXPECT_EQ(r->octetLengthPtr, lengths);
  EXPECT_EQ(r->indicatorPtr, lengths);
  EXPECT_EQ(r->octetLength, 40);
  EXPECT_EQ(r->precision, 40);
  EXPECT_NE(r->stateBits & BASE_REC_BINDING_CHANGED, 0);
  EXPECT_NE(BaseTestAccess::bindFlags(stmt) & BASE_BIND_BINDINGS_CHANGED, 0);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 5);

  // A lower column leaves the highest where it is; a null length pointer is
  // kept as such.
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, buffer, 10, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 5);
  EXPECT_EQ(ardRecord(2)->octetLengthPtr, nullptr);
  EXPECT_EQ(ardRecord(2)->indicatorPtr, nullptr);
  EXPECT_EQ(BaseTestAccess::ard(stmt)->getCount(), 5);
}

TEST_F(BindColTest, FixedSizeCTypesReplaceTheLength) {
  struct Case {
    int16_t cType;
    int16_t storedType;
    int32_t length;
    int16_t code;  // -1: left as it was
  };
  const Case cases[] = {
      {SQL_C_LONG, SQL_C_LONG, 4, -1},
      {SQL_C_FLOAT, SQL_C_FLOAT, 4, -1},
      {SQL_C_ULONG, SQL_C_ULONG, 4, -1},
      {SQL_C_SLONG, SQL_C_SLONG, 4, -1},
      {SQL_C_SHORT, SQL_C_SHORT, 2, -1},
      {SQL_C_USHORT, SQL_C_USHORT, 2, -1},
      {SQL_C_SSHORT, SQL_C_SSHORT, 2, -1},
      {SQL_C_DOUBLE, SQL_C_DOUBLE, 8, -1},
      {SQL_C_UBIGINT, SQL_C_UBIGINT, 8, -1},
      {SQL_C_SBIGINT, SQL_C_SBIGINT, 8, -1},
      {SQL_C_BIT, SQL_C_BIT, 1, -1},
      {SQL_C_TINYINT, SQL_C_TINYINT, 1, -1},
      {SQL_C_STINYINT, SQL_C_STINYINT, 1, -1},
      {SQL_C_UTINYINT, SQL_C_UTINYINT, 1, -1},
      {SQL_C_TYPE_DATE, SQL_C_TYPE_DATE, 6, 1},
      {SQL_C_TYPE_TIME, SQL_C_TYPE_TIME, 6, 2},
      {SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 16, 3},
      {SQL_C_GUID, SQL_C_GUID, 16, -1},
      {SQL_C_INTERVAL_YEAR, SQL_C_INTERVAL_YEAR, 28, 1},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, SQL_C_INTERVAL_MINUTE_TO_SECOND, 28, 13},
      {SQL_C_CHAR, SQL_C_CHAR, 100, -1},
      {SQL_C_BINARY, SQL_C_BINARY, 100, -1},
      // ODBC 3 environment: the ODBC 2 codes stay and keep the given length.
      {SQL_C_TIMESTAMP, SQL_C_TIMESTAMP, 100, -1},
  };
  for (const Case &c : cases) {
    // Rebinding as one-byte character data wipes the previous case's type and length, so a
    // leftover cannot satisfy the next check. The -1 has to be planted after this bind and before
    // the one under test, to show which types write an interval code.
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_CHAR, buffer, 1, nullptr), SQL_SUCCESS);
    ardRecord(1)->intervalCode = -1;
    // Each type is offered the length 100: SQL_C_LONG ends with 4, while SQL_C_CHAR keeps 100.
    ASSERT_EQ(stmt->SQLBindCol(1, c.cType, buffer, 100, lengths), SQL_SUCCESS) << c.cType;
    BaseRecord *r = ardRecord(1);
    EXPECT_EQ(r->conciseType, c.storedType) << c.cType;
    EXPECT_EQ(r->octetLength, c.length) << c.cType;
    EXPECT_EQ(r->precision, c.length) << c.cType;
    EXPECT_EQ(r->intervalCode, c.code) << c.cType;
  }
}

TEST_F(BindColTest, Odbc2DateTimeCodesBecomeOdbc3) {
  // By the environment's ODBC 2 behaviour, or by the work-around alone.
  for (int viaWorkAround = 0; viaWorkAround <= 1; viaWorkAround++) {
    // Pass 0 sets just the environment flag and pass 1 just the connection's work-around bit,
    // which shows that either one is enough.
    env->flags = viaWorkAround ? 0u : (uint32_t)BASE_ENV_ODBC2;
    BaseTestAccess::workArounds2(conn) =
        viaWorkAround ? (uint32_t)BASE_WA2_ODBC3_DATETIME_CTYPES : 0u;
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_TIMESTAMP, buffer, 3, lengths), SQL_SUCCESS);
    EXPECT_EQ(ardRecord(1)->conciseType, SQL_C_TYPE_TIMESTAMP);
    EXPECT_EQ(ardRecord(1)->declaredType, SQL_C_TYPE_TIMESTAMP);
    // The given length 3 gives way to 16 because the mapped code is a fixed-size type; unmapped,
    // SQL_C_TIMESTAMP would keep the length it was given.
    EXPECT_EQ(ardRecord(1)->octetLength, 16);
    EXPECT_EQ(ardRecord(1)->intervalCode, SQL_CODE_TIMESTAMP);
    ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_DATE, buffer, 3, lengths), SQL_SUCCESS);
    EXPECT_EQ(ardRecord(2)->conciseType, SQL_C_TYPE_DATE);
    EXPECT_EQ(ardRecord(2)->octetLength, 6);
    ASSERT_EQ(stmt->SQLBindCol(3, SQL_C_TIME, buffer, 3, lengths), SQL_SUCCESS);
    EXPECT_EQ(ardRecord(3)->conciseType, SQL_C_TYPE_TIME);
    EXPECT_EQ(ardRecord(3)->intervalCode, SQL_CODE_TIME);
  }
}

TEST_F(BindColTest, LengthsBeyondThirtyTwoBitsAreClamped) {
  const SQLLEN huge = (SQLLEN)1 << 40;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_BINARY, buffer, huge, lengths), SQL_SUCCESS);
  EXPECT_EQ(ardRecord(1)->octetLength, INT32_MAX);
  // The clamped length 0x7FFFFFFF has the low half 0xFFFF, which reads as -1 in a signed 16-bit
  // field.
  EXPECT_EQ(ardRecord(1)->precision, (int16_t)(INT32_MAX & 0xFFFF));
  // 0x12345 (74565) fits in 32 bits and is not clamped, yet precision still loses the upper part
  // and holds 0x2345 (9029).
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_CHAR, buffer, 0x12345, lengths), SQL_SUCCESS);
  EXPECT_EQ(ardRecord(1)->precision, 0x2345);  // the low 16 bits
}

TEST_F(BindColTest, BookmarkColumnNeedsAScrollableCursor) {
  EXPECT_EQ(stmt->SQLBindCol(0, SQL_C_VARBOOKMARK, buffer, 8, lengths), SQL_ERROR);
  EXPECT_EQ(errors(), std::vector<int>{BASE_ERR_NOT_IMPLEMENTED});
  EXPECT_EQ(ardRecord(0)->dataPtr, nullptr);
  for (uint32_t *word : {&BaseTestAccess::keysetCaps(conn), &BaseTestAccess::dynamicCaps(conn),
                         &BaseTestAccess::staticCaps(conn)}) {
    // All three words are cleared before one is set, so each pass shows that a single kind of
    // scrollable cursor suffices. The order matters because word points at one of the three.
    BaseTestAccess::keysetCaps(conn) = BaseTestAccess::dynamicCaps(conn) =
        BaseTestAccess::staticCaps(conn) = 0;
    *word = 1;
    ASSERT_EQ(stmt->SQLBindCol(0, SQL_C_VARBOOKMARK, buffer, 8, lengths), SQL_SUCCESS);
    EXPECT_EQ(ardRecord(0)->dataPtr, buffer);
    // Column 0 does not raise the highest bound column, so 0 is also the value seen when nothing
    // is bound.
    EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 0);
  }
}

TEST_F(BindColTest, UnbindKeepsTheOtherFieldsAndLowersTheHighest) {
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_LONG, buffer, 4, lengths), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLBindCol(4, SQL_C_CHAR, buffer, 20, lengths + 1), SQL_SUCCESS);
  // A null data pointer asks for the unbinding; the other arguments are not stored, so the record
  // keeps length 20 and lengths + 1.
  ASSERT_EQ(stmt->SQLBindCol(4, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  // The highest falls from 4 to 2, passing over column 3, which has a record but no buffer.
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 2);
  EXPECT_EQ(stmt->countOf("unbindFlds"), 1u);
  BaseRecord *r = ardRecord(4);
  EXPECT_EQ(r->dataPtr, nullptr);
  EXPECT_EQ(r->conciseType, SQL_C_CHAR);
  EXPECT_EQ(r->octetLength, 20);
  EXPECT_EQ(r->indicatorPtr, lengths + 1);
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 0);

  // Unbinding a column beyond the record count grows the ARD all the same.
  ASSERT_EQ(stmt->SQLBindCol(7, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::ard(stmt)->getCount(), 7);
}

TEST_F(BindColTest, DriverRefusingToUnbindKeepsTheBinding) {
  ASSERT_EQ(stmt->SQLBindCol(3, SQL_C_LONG, buffer, 4, lengths), SQL_SUCCESS);
  stmt->script("unbindFlds", {1});
  EXPECT_EQ(stmt->SQLBindCol(3, SQL_C_LONG, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(errors(), std::vector<int>{BASE_ERR_GENERAL});
  // The driver is asked before the record is touched, so its refusal leaves both the address and
  // the highest column intact.
  EXPECT_EQ(ardRecord(3)->dataPtr, buffer);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 3);
}

TEST_F(BindColTest, FreeBindingsUnbindsEveryColumn) {
  BaseTestAccess::staticCaps(conn) = 1;
  ASSERT_EQ(stmt->SQLBindCol(0, SQL_C_VARBOOKMARK, buffer, 8, lengths), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_LONG, buffer, 4, lengths), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLBindCol(3, SQL_C_CHAR, buffer, 9, lengths), SQL_SUCCESS);

  // The script holds one answer: the first freeBindings is refused and the second goes through.
  stmt->script("unbindFlds", {1});
  EXPECT_EQ(stmt->freeBindings(), 1);
  EXPECT_EQ(ardRecord(3)->dataPtr, buffer);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 3);

  EXPECT_EQ(stmt->freeBindings(), 0);
  // Starts at 0 because the bookmark column must be released as well.
  for (uint32_t n = 0; n <= 3; n++) EXPECT_EQ(ardRecord(n)->dataPtr, nullptr) << n;
  EXPECT_EQ(ardRecord(3)->octetLength, 9);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 0);
  EXPECT_EQ(BaseTestAccess::bindFlags(stmt) & BASE_BIND_BINDINGS_CHANGED, 0);
}

TEST_F(BindColTest, BindingsSurviveResets) {
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_LONG, buffer, 4, lengths), SQL_SUCCESS);
  BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  BaseTestAccess::kind(stmt) = BASE_KIND_DIRECT;
  ASSERT_EQ(stmt->resetToAllocated(0, 0), 0);
  EXPECT_EQ(ardRecord(2)->dataPtr, buffer);
  EXPECT_EQ(BaseTestAccess::highestBoundCol(stmt), 2);
}

TEST_F(BindColTest, RefusedEntranceBindsNothing) {
  stmt->failEntrance = 1;
  EXPECT_EQ(stmt->SQLBindCol(1, SQL_C_LONG, buffer, 4, lengths), SQL_ERROR);
  // The refusal comes before the ARD grows, so not even an empty record is left.
  EXPECT_EQ(BaseTestAccess::ard(stmt)->getCount(), 0);
}

}  // namespace
