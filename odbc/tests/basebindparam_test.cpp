/*
 * Binds parameters through SQLBindParameter and checks what is stored, what is refused and what
 * validateParam later completes or rejects. The application's side of a binding (C type, buffer,
 * length pointer) goes to an APD record, and the SQL side (type, size, digits, direction) to the
 * IPD record of the same number. Input parameters are stored first and validated when an execution
 * asks for it, whereas those travelling outward are validated inside the bind. Connection words
 * such as capabilities and work-arounds outlast a single bind, so the table tests that vary them
 * set them before each row. The closing test measures wide strings apart from any statement.
 */
#include "odbc/statement/basebindparam.h"

#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "odbc/statement/basebindcol.h"
#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;

namespace {

class BindParamTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    // The base SetUp must come first because conn is used here. Without this capability an
    // ordinary output parameter is refused with error 95, as the Direction table shows.
    BaseTestAccess::outputParamsSupported(conn) = 1;
  }
  // Each pair is an error number and a message number, the latter 0 when there is none.
  std::vector<std::pair<int, int>> diags() { return diagNumbers(BaseTestAccess::errorList(stmt)); }
  // The cast is unchecked and relies on the IPD holding records of type BaseIPDRecord; apdRec
  // makes the same assumption for the APD.
  BaseIPDRecord *ipdRec(uint32_t n) {
    return static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(n));
  }
  BaseAXDRecord *apdRec(uint32_t n) {
    return static_cast<BaseAXDRecord *>(BaseTestAccess::apd(stmt)->getRecord(n));
  }
  // A null value or ind selects the fixture's own array, so this helper cannot pass a null pointer
  // on. Direction calls SQLBindParameter itself for that reason.
  SQLRETURN bind(uint16_t n, int16_t io, int16_t cType, int16_t sqlType, SQLULEN size,
                 int16_t digits, SQLLEN bufferLength = 8, void *value = nullptr,
                 SQLLEN *ind = nullptr) {
    return stmt->SQLBindParameter(n, io, cType, sqlType, size, digits,
                                  value != nullptr ? value : buffer, bufferLength,
                                  ind != nullptr ? ind : lengths);
  }
  // Binds parameter 1 as input and runs the full validation.
  int validate(int16_t cType, int16_t sqlType, SQLULEN size, int16_t digits,
               uint16_t nullCheck = 0) {
    EXPECT_EQ(bind(1, SQL_PARAM_INPUT, cType, sqlType, size, digits), SQL_SUCCESS);
    // Yields 1 when validation fails and 0 when it passes. A check that succeeds with a warning,
    // such as a cut length, also counts as 0, because the result is compared with SQL_ERROR alone.
    return stmt->run(SQL_API_SQLEXECUTE, [&] {
      return stmt->validateParam(1, apdRec(1), ipdRec(1), nullCheck) == 0 ? SQL_SUCCESS : SQL_ERROR;
    }) == SQL_ERROR;
  }

  char buffer[64] = {};
  SQLLEN lengths[4] = {};
};

TEST_F(BindParamTest, BindGrowsBothDescriptorsAndStoresTheBinding) {
  // The marker count is set by hand to differ from the descriptors: binding parameter 3 grows both
  // to 3 records, yet SQLNumParams must still report 2.
  BaseTestAccess::numParams(stmt) = 2;
  ASSERT_EQ(bind(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, 31), SQL_SUCCESS);
  EXPECT_EQ(BaseTestAccess::apd(stmt)->getCount(), 3);
  EXPECT_EQ(BaseTestAccess::ipd(stmt)->getCount(), 3);
  // -7 is no possible count, so a call that left the variable unwritten would show up.
  SQLSMALLINT count = -7;
  EXPECT_EQ(stmt->SQLNumParams(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stmt->SQLNumParams(nullptr), SQL_SUCCESS);

  BaseIPDRecord *p = ipdRec(3);
  EXPECT_EQ(p->conciseType, SQL_VARCHAR);
  // The size 30 lands in three IPD fields, while the buffer length 31 goes to the APD's
  // octetLength and precision. The two numbers differ so that a mix-up would be noticed.
  EXPECT_EQ(p->length, 30);
  EXPECT_EQ(p->precision, 30);
  EXPECT_EQ(p->paramPrecision, 30);
  EXPECT_EQ(p->scale, 0);
  EXPECT_EQ(p->declaredParamType, SQL_PARAM_INPUT);
  EXPECT_EQ(p->paramType, SQL_PARAM_INPUT);
  BaseAXDRecord *a = apdRec(3);
  EXPECT_EQ(a->conciseType, SQL_C_CHAR);
  EXPECT_EQ(a->declaredType, SQL_C_CHAR);
  EXPECT_EQ(a->dataPtr, buffer);
  EXPECT_EQ(a->octetLengthPtr, lengths);
  EXPECT_EQ(a->indicatorPtr, lengths);
  EXPECT_EQ(a->octetLength, 31);
  EXPECT_EQ(a->precision, 31);

  // The datetime code of the C type, as the descriptor reports it.
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, 16),
            SQL_SUCCESS);
  SQLSMALLINT code = -1;
  ASSERT_EQ(BaseTestAccess::apd(stmt)->SQLGetDescField(1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0,
                                                       nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(code, SQL_CODE_TIMESTAMP);
  EXPECT_EQ(ipdRec(1)->intervalCode, SQL_CODE_TIMESTAMP);
  // Binding the lower number 1 after 3 does not shrink the descriptor.
  EXPECT_EQ(BaseTestAccess::apd(stmt)->getCount(), 3);
}

TEST_F(BindParamTest, Direction) {
  struct Case {
    uint16_t number;
    int16_t io, cType, sqlType;
    SQLLEN bufferLength;
    bool nullValue;
    // outputCap admits output parameters in general. returnValueCap admits one at number 1 alone:
    // with outputCap 0 and returnValueCap 1, number 1 is accepted and number 2 gets error 95.
    uint8_t outputCap, returnValueCap;
    SQLRETURN rc;
    int error;
    // The declared direction is what the application asked for, the effective one what the
    // parameter is treated as. Without output support an in/out parameter is declared
    // SQL_PARAM_INPUT_OUTPUT but effective as SQL_PARAM_INPUT, and inputOnly marks that case. Rows
    // expecting an error leave these fields unchecked.
    int16_t declared, effective;
    bool inputOnly;
  };
  const Case cases[] = {
      // No buffer for an outward character, wide or binary value.
      {1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, true, 1, 0, SQL_ERROR, 66, 0, 0, false},
      {1, SQL_PARAM_INPUT_OUTPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, true, 1, 0, SQL_ERROR, 66, 0, 0,
       false},
      {1, SQL_PARAM_OUTPUT, SQL_C_DEFAULT, SQL_VARBINARY, 10, true, 1, 0, SQL_ERROR, 66, 0, 0,
       false},
      {1, SQL_PARAM_OUTPUT, SQL_C_DEFAULT, SQL_INTEGER, 10, true, 1, 0, SQL_SUCCESS, 0,
       SQL_PARAM_OUTPUT, SQL_PARAM_OUTPUT, false},
      {1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 0, true, 1, 0, SQL_SUCCESS, 0,
       SQL_PARAM_OUTPUT, SQL_PARAM_OUTPUT, false},
      {1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, true, 1, 0, SQL_SUCCESS, 0, SQL_PARAM_INPUT,
       SQL_PARAM_INPUT, false},
      // A buffer length of -1 makes any parameter an input parameter.
      {2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, -1, false, 0, 0, SQL_SUCCESS, 0,
       SQL_PARAM_INPUT, SQL_PARAM_INPUT, false},
      // Without output parameters.
      {2, SQL_PARAM_INPUT_OUTPUT, SQL_C_LONG, SQL_INTEGER, 4, false, 0, 0, SQL_SUCCESS, 0,
       SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_INPUT, true},
      {2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 4, false, 0, 1, SQL_ERROR, 95, 0, 0, false},
      {1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 4, false, 0, 0, SQL_ERROR, 95, 0, 0, false},
      {1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 4, false, 0, 1, SQL_SUCCESS, 0,
       SQL_PARAM_OUTPUT, SQL_PARAM_OUTPUT, false},
      // Parameters count from 1: number 0 is no parameter (07009).
      {0, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 4, false, 1, 1, SQL_ERROR, 19, 0, 0, false},
      {0, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 4, false, 1, 1, SQL_ERROR, 19, 0, 0, false},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(i++);
    BaseTestAccess::outputParamsSupported(conn) = c.outputCap;
    BaseTestAccess::returnValueParamSupported(conn) = c.returnValueCap;
    // Cleared for each row so that a mark set by an earlier in/out row cannot be taken for this
    // row's result.
    BaseTestAccess::inOutBoundAsInput(stmt) = 0;
    SQLRETURN rc = stmt->SQLBindParameter(c.number, c.io, c.cType, c.sqlType, 10, 0,
                                          c.nullValue ? nullptr : buffer, c.bufferLength, lengths);
    ASSERT_EQ(rc, c.rc);
    if (rc == SQL_ERROR) {
      // A refusal must leave exactly one diagnostic, without a message number.
      EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{c.error, 0}}));
      continue;
    }
    BaseIPDRecord *p = ipdRec(c.number);
    EXPECT_EQ(p->declaredParamType, c.declared);
    EXPECT_EQ(p->paramType, c.effective);
    EXPECT_EQ((p->paramFlags & BASE_IPD_INPUT_ONLY) != 0, c.inputOnly);
    EXPECT_EQ(BaseTestAccess::inOutBoundAsInput(stmt) != 0, c.inputOnly);
    // A parameter travelling outward is validated at once.
    EXPECT_EQ((p->paramFlags & BASE_IPD_VALIDATED) != 0, c.effective != SQL_PARAM_INPUT);
  }
}

TEST_F(BindParamTest, IntervalCodeAndPrecision) {
  struct Case {
    int16_t sqlType;
    SQLULEN size;
    int16_t digits;
    // The expected value is the width of the leading field: the size less three characters for
    // each following field and, when there are fractional digits, less those digits and their
    // point. Day to second with size 20 and 6 digits gives 20 - 9 - 7 = 4; without digits it gives
    // 20 - 9 = 11.
    int32_t precision;
  };
  const Case cases[] = {
      {SQL_INTERVAL_YEAR, 4, 0, 4},
      {SQL_INTERVAL_MINUTE, 2, 0, 2},
      {SQL_INTERVAL_SECOND, 9, 6, 2},
      {SQL_INTERVAL_SECOND, 5, 0, 5},
      {SQL_INTERVAL_YEAR_TO_MONTH, 7, 0, 4},
      {SQL_INTERVAL_DAY_TO_HOUR, 5, 0, 2},
      {SQL_INTERVAL_HOUR_TO_MINUTE, 5, 0, 2},
      {SQL_INTERVAL_DAY_TO_MINUTE, 8, 0, 2},
      {SQL_INTERVAL_DAY_TO_SECOND, 20, 6, 4},
      {SQL_INTERVAL_DAY_TO_SECOND, 20, 0, 11},
      {SQL_INTERVAL_HOUR_TO_SECOND, 15, 2, 6},
      {SQL_INTERVAL_HOUR_TO_SECOND, 8, 0, 2},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 9, 3, 2},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 5, 0, 2},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, c.digits), SQL_SUCCESS);
    // The single-field and range interval types are numbered 100 above their codes, so
    // SQL_INTERVAL_YEAR (101) gives 1.
    EXPECT_EQ(ipdRec(1)->intervalCode, c.sqlType - 100) << c.sqlType;
    EXPECT_EQ(ipdRec(1)->intervalPrecision, c.precision) << c.sqlType << " " << c.digits;
  }
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 2, 0), SQL_SUCCESS);
  // An interval C type puts its code into the APD record too, independently of the SQL type's code
  // in the IPD.
  EXPECT_EQ(apdRec(1)->intervalCode, SQL_CODE_DAY);
}

TEST_F(BindParamTest, DescribedSizesFollowTheWorkArounds) {
  struct Case {
    uint32_t workArounds;
    int16_t sqlType;
    SQLULEN size;
    int16_t digits;
    int32_t length;
    int16_t precision, scale;
  };
  // The all-ones size is kept as -1 and not clamped like a large number.
  // BASE_WA_UNKNOWN_SIZE_PARAMS turns it into 2000 for SQL_VARCHAR, but SQL_LONGVARCHAR keeps -1
  // even then.
  const SQLULEN unknown = (SQLULEN)-1;
  // Numeric types store length 0 and carry their size in precision and scale. The 40_20
  // work-around overrides a given 12 and 3 altogether, while the zero-size one acts just on size
  // 0, where it sets precision 15 and also drops the given 3 digits to scale 0.
  const Case cases[] = {
      {0, SQL_NUMERIC, 12, 3, 0, 12, 3},
      {BASE_WA_NUMERIC_PARAMS_40_20, SQL_DECIMAL, 12, 3, 0, 40, 20},
      {BASE_WA_ZERO_SIZE_PARAMS, SQL_NUMERIC, 0, 3, 0, 15, 0},
      {BASE_WA_ZERO_SIZE_PARAMS, SQL_NUMERIC, 5, 3, 0, 5, 3},
      {0, SQL_TYPE_TIME, 8, 0, 0, 8, 0},
      {0, SQL_TYPE_TIMESTAMP, 23, 3, 0, 23, 3},
      {0, SQL_VARCHAR, 0, 0, 0, 0, 0},
      {BASE_WA_ZERO_SIZE_PARAMS, SQL_VARCHAR, 0, 0, 256, 256, 0},
      {BASE_WA_ZERO_SIZE_PARAMS, SQL_WCHAR, unknown, 0, -1, -1, 0},
      {BASE_WA_UNKNOWN_SIZE_PARAMS, SQL_VARCHAR, unknown, 0, 2000, 2000, 0},
      {BASE_WA_UNKNOWN_SIZE_PARAMS, SQL_VARBINARY, 0, 0, 0, 0, 0},
      {BASE_WA_UNKNOWN_SIZE_PARAMS, SQL_LONGVARCHAR, unknown, 0, -1, -1, 0},
      {0, SQL_INTEGER, 10, 0, 10, 10, 0},
      {0, SQL_VARCHAR, (SQLULEN)1 << 33, 0, INT32_MAX, INT16_MAX, 0},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(i++);
    // A plain assignment, so no bit from an earlier row stays in force.
    BaseTestAccess::workArounds(conn) = c.workArounds;
    ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, c.digits), SQL_SUCCESS);
    BaseIPDRecord *p = ipdRec(1);
    EXPECT_EQ(p->length, c.length);
    // Precision saturates here, unlike a bound column's, which keeps the low 16 bits: size 1 << 33
    // gives INT32_MAX as length and INT16_MAX as precision.
    EXPECT_EQ(p->precision, c.precision);
    EXPECT_EQ(p->paramPrecision, c.precision);
    EXPECT_EQ(p->scale, c.scale);
    EXPECT_EQ(p->paramScale, c.scale);
  }
}

TEST_F(BindParamTest, TimestampSizeFromTheTypeTable) {
  // With this bit the application's 23 and 3 are ignored: the type table decides, and 19 with
  // scale 0 is the fallback when it has no timestamp entry.
  BaseTestAccess::workArounds2(conn) = BASE_WA2_TIMESTAMP_FROM_TYPE_INFO;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3), SQL_SUCCESS);
  EXPECT_EQ(ipdRec(1)->precision, 19);  // no entry
  EXPECT_EQ(ipdRec(1)->scale, 0);

  BaseTypeInfo table[3] = {};
  table[0].dataType = SQL_INTEGER;
  table[0].columnSize = 10;
  table[1].dataType = SQL_TIMESTAMP;  // the ODBC 2 code counts too
  table[1].columnSize = 26;
  table[1].maximumScale = 6;
  // A second matching entry shows that the first one wins: the result is 26 and 6, not 29 and 9.
  table[2].dataType = SQL_TYPE_TIMESTAMP;
  table[2].columnSize = 29;
  table[2].maximumScale = 9;
  BaseTestAccess::typeTable(conn) = table;
  BaseTestAccess::typeCount(conn) = 3;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3), SQL_SUCCESS);
  // The table lives on this function's stack, so the connection must not keep the pointer beyond
  // it.
  BaseTestAccess::typeTable(conn) = nullptr;
  BaseTestAccess::typeCount(conn) = 0;
  EXPECT_EQ(ipdRec(1)->precision, 26);
  EXPECT_EQ(ipdRec(1)->scale, 6);
}

TEST_F(BindParamTest, UnsignedFlagFollowsEachBinding) {
  // The SQL type is SQL_BIGINT both times, so the flag in the IPD record follows the C type. The
  // second bind has to clear it, not merely refrain from setting it.
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_BIGINT, 20, 0), SQL_SUCCESS);
  EXPECT_NE(ipdRec(1)->recordFlags & BASE_REC_UNSIGNED, 0);
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 20, 0), SQL_SUCCESS);
  EXPECT_EQ(ipdRec(1)->recordFlags & BASE_REC_UNSIGNED, 0);
}

TEST_F(BindParamTest, Odbc2CodesAndTheDriversVerification) {
  env->flags |= BASE_ENV_ODBC2;
  ASSERT_EQ(bind(2, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0, 16), SQL_SUCCESS);
  ASSERT_EQ(stmt->bindInfos.size(), 1u);
  // The driver's check sees the ODBC 3 codes, so the mapping must happen before verifyBindInfo is
  // called.
  EXPECT_EQ(stmt->bindInfos[0].cType, SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(stmt->bindInfos[0].sqlType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(stmt->bindInfos[0].number, 2);
  EXPECT_EQ(stmt->bindInfos[0].bufferLength, 16);
  EXPECT_EQ(apdRec(2)->conciseType, SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(ipdRec(2)->conciseType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(ipdRec(2)->intervalCode, SQL_CODE_TIMESTAMP);

  // Exactly 1 refuses, after the descriptors grew; nothing is stored.
  stmt->script("verifyBindInfo", {1});
  EXPECT_EQ(bind(4, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::apd(stmt)->getCount(), 4);
  EXPECT_EQ(BaseTestAccess::ipd(stmt)->getCount(), 4);
  // Type 0 and a null data pointer show a record that was created by the growth and then left
  // blank.
  EXPECT_EQ(ipdRec(4)->conciseType, 0);
  EXPECT_EQ(apdRec(4)->dataPtr, nullptr);
  stmt->script("verifyBindInfo", {2});
  // Any other answer lets the binding through.
  EXPECT_NE(bind(4, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0), SQL_ERROR);
  EXPECT_EQ(apdRec(4)->dataPtr, buffer);
}

TEST_F(BindParamTest, ValidationBySqlType) {
  struct Case {
    int16_t sqlType;
    SQLULEN size;
    int16_t digits;
    int error, msg;  // error 0: valid; msg 0: none
    // Fixed-size types discard the bound 9 and 4 for their own values: SQL_INTEGER ends with
    // length 4, precision 10 and scale 0.
    int32_t length;  // afterwards, when valid
    int16_t precision, scale;
  };
  // A timestamp bound with 0 digits gets its scale from its size. 19 covers whole seconds, and
  // above that the scale is size - 20, so 23 gives 3 and 29 gives 9. Size 20 would be a point
  // without digits and 30 a tenth digit, so both fail. Shorter sizes go negative by 2 for each
  // dropped field: 16 gives -2 and 13 gives -4. Given digits must fit the size: 3 digits need 23,
  // so 22 fails.
  const Case cases[] = {
      {SQL_GUID, 16, 0, 0, 0, 16, 16, 0},
      {SQL_GUID, 36, 0, 78, 0, 0, 0, 0},
      {SQL_BIT, 9, 4, 0, 0, 1, 1, 0},
      {SQL_TINYINT, 9, 4, 0, 0, 1, 3, 0},
      {SQL_BIGINT, 9, 4, 0, 0, 8, 20, 0},
      {SQL_INTEGER, 9, 4, 0, 0, 4, 10, 0},
      {SQL_SMALLINT, 9, 4, 0, 0, 2, 5, 0},
      {SQL_FLOAT, 9, 4, 0, 0, 8, 15, 0},
      {SQL_DOUBLE, 9, 4, 0, 0, 8, 15, 0},
      {SQL_REAL, 9, 4, 0, 0, 4, 7, 0},
      {SQL_NUMERIC, 10, 2, 0, 0, 0, 10, 2},
      {SQL_DECIMAL, 10, -2, 78, 6056, 0, 0, 0},
      {SQL_NUMERIC, 0, 0, 94, 6053, 0, 0, 0},
      {SQL_VARCHAR, 0, 0, 94, 6053, 0, 0, 0},
      {SQL_WCHAR, 0, 0, 94, 6053, 0, 0, 0},
      {SQL_BINARY, 3, 0, 0, 0, 3, 3, 0},
      {SQL_TYPE_TIMESTAMP, 16, 0, 0, 0, 0, 16, -2},
      {SQL_TYPE_TIMESTAMP, 13, 0, 0, 0, 0, 13, -4},
      {SQL_TYPE_TIMESTAMP, 19, 0, 0, 0, 0, 19, 0},
      {SQL_TYPE_TIMESTAMP, 23, 0, 0, 0, 0, 23, 3},
      {SQL_TYPE_TIMESTAMP, 29, 0, 0, 0, 0, 29, 9},
      {SQL_TYPE_TIMESTAMP, 23, 3, 0, 0, 0, 23, 3},
      {SQL_TYPE_TIMESTAMP, 22, 3, 78, 6055, 0, 0, 0},
      {SQL_TYPE_TIMESTAMP, 30, 10, 78, 6055, 0, 0, 0},
      {SQL_TYPE_TIMESTAMP, 19, -1, 78, 0, 0, 0, 0},
      {SQL_TYPE_TIMESTAMP, 20, 0, 94, 6054, 0, 0, 0},
      {SQL_TYPE_TIMESTAMP, 30, 0, 94, 6054, 0, 0, 0},
  };
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(i++);
    // The C type has to be convertible to the row's SQL type, since an impossible conversion is an
    // error of its own (17 with message 6011).
    const int16_t cType = c.sqlType == SQL_GUID ? SQL_C_GUID : SQL_C_CHAR;
    const int failed = validate(cType, c.sqlType, c.size, c.digits);
    EXPECT_EQ(failed, c.error != 0);
    if (c.error != 0) {
      EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{c.error, c.msg}}));
      continue;
    }
    BaseIPDRecord *p = ipdRec(1);
    EXPECT_EQ(p->length, c.length);
    EXPECT_EQ(p->precision, c.precision);
    EXPECT_EQ(p->paramPrecision, c.precision);
    EXPECT_EQ(p->scale, c.scale);
    EXPECT_EQ(p->paramScale, c.scale);
  }
  BaseTestAccess::negativeScaleParamsAllowed(conn) = 1;
  // The same size and digits failed in the table with error 78 and message 6056; the connection's
  // setting alone makes them valid.
  EXPECT_EQ(validate(SQL_C_CHAR, SQL_DECIMAL, 10, -2), 0);
}

TEST_F(BindParamTest, ValidationOfTheCType) {
  // SQL_C_DEFAULT becomes the SQL type's default C type, by the ANSI flag.
  ASSERT_EQ(validate(SQL_C_DEFAULT, SQL_INTEGER, 10, 0), 0);
  EXPECT_EQ(apdRec(1)->conciseType, BaseMapSqlTypeToCType(SQL_INTEGER, 0));
  // The declared type keeps SQL_C_DEFAULT while conciseType holds the resolved type, so what the
  // application asked for is not lost.
  EXPECT_EQ(apdRec(1)->declaredType, SQL_C_DEFAULT);
  // The helper bound a buffer length of 8; the resolved type replaces it with its own 4.
  EXPECT_EQ(apdRec(1)->octetLength, 4);
  BaseTestAccess::ansiApplication(conn) = 1;
  ASSERT_EQ(validate(SQL_C_DEFAULT, SQL_WVARCHAR, 10, 0), 0);
  EXPECT_EQ(apdRec(1)->conciseType, BaseMapSqlTypeToCType(SQL_WVARCHAR, 1));

  EXPECT_EQ(validate(SQL_C_LONG, SQL_BINARY, 4, 0), 1);
  EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{17, 6011}}));

  // Fixed-size C types get their length; SQL_C_GUID keeps the given one.
  ASSERT_EQ(validate(SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0), 0);
  EXPECT_EQ(apdRec(1)->octetLength, 6);
  ASSERT_EQ(validate(SQL_C_GUID, SQL_GUID, 16, 0), 0);
  // 8 is the default buffer length of bind. A column bound as SQL_C_GUID gets 16 instead, so the
  // two paths differ here.
  EXPECT_EQ(apdRec(1)->octetLength, 8);
}

TEST_F(BindParamTest, LongParametersAreCutToTheLiteralLimit) {
  conn->answer(SQL_MAX_CHAR_LITERAL_LEN, 10);
  conn->answer(SQL_MAX_BINARY_LITERAL_LEN, 20);
  ASSERT_EQ(validate(SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0), 0);
  EXPECT_EQ(ipdRec(1)->length, 10);
  // Cutting 100 to 10 is a warning and not a failure: validate returns 0 and the shortened length
  // stays in the IPD record.
  EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{2, 6076}}));
  ASSERT_EQ(validate(SQL_C_BINARY, SQL_LONGVARBINARY, 100, 0), 0);
  EXPECT_EQ(ipdRec(1)->length, 20);
  // Size 10 exceeds neither limit, so nothing is cut and no warning may appear.
  ASSERT_EQ(validate(SQL_C_WCHAR, SQL_WLONGVARCHAR, 10, 0), 0);
  EXPECT_EQ(ipdRec(1)->length, 10);
  EXPECT_TRUE(diags().empty());

  // With the exemption the same 100 that was cut above passes unchanged and without a warning.
  BaseTestAccess::paramsExemptFromLiteralLimits(conn) = 1;
  ASSERT_EQ(validate(SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0), 0);
  EXPECT_EQ(ipdRec(1)->length, 100);
  EXPECT_TRUE(diags().empty());
}

TEST_F(BindParamTest, ZeroSizeIsAllowedForANullValueOfTheCurrentSet) {
  // Column-wise: element paramRow of the length array, moved by the offset.
  SQLLEN ind[6];
  // Filling with 0xFF makes each element -1, the value of SQL_NULL_DATA, so the elements that must
  // not count as null are overwritten below.
  memset(ind, 0xFF, sizeof ind);
  ind[0] = 5;
  ind[1] = 5;
  ind[2] = SQL_NULL_DATA;
  ind[3] = 5;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, 8, buffer, ind), SQL_SUCCESS);
  BaseAXD *apd = static_cast<BaseAXD *>(BaseTestAccess::apd(stmt));
  // Uses the form of validateParam that takes the records. It checks afresh on each call, which is
  // why row 2 can pass with nullCheck and fail without it right afterwards.
  auto check = [&](uint32_t row, uint16_t nullCheck) {
    BaseTestAccess::paramRow(stmt) = row;
    return stmt->run(SQL_API_SQLEXECUTE, [&] {
      return stmt->validateParam(1, apdRec(1), ipdRec(1), nullCheck) == 0 ? SQL_SUCCESS : SQL_ERROR;
    });
  };
  EXPECT_EQ(check(2, 1), SQL_SUCCESS);
  EXPECT_EQ(check(2, 0), SQL_ERROR);
  // Row 1 reads ind[1], which is 5 and not null, so the zero size is an error again.
  EXPECT_EQ(check(1, 1), SQL_ERROR);
  EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{94, 6053}}));

  // The offset counts bytes: one SQLLEN moves row 1 from ind[1] to ind[2], the null element.
  SQLLEN offset = (SQLLEN)sizeof(SQLLEN);
  apd->bindOffsetPtr = &offset;
  EXPECT_EQ(check(1, 1), SQL_SUCCESS);
  BaseTestAccess::workArounds2(conn) = BASE_WA2_KEEP_PARAMS;
  // Same row and same offset as the line that passed, but refused once the work-around is set.
  EXPECT_EQ(check(1, 1), SQL_ERROR);
  BaseTestAccess::workArounds2(conn) = 0;

  // Row-wise: the element of row paramRow in the application's structure.
  struct Row {
    char value[12];
    SQLLEN ind;
  } rows[3];
  memset(rows, 0xFF, sizeof rows);
  rows[0].ind = 0;
  rows[1].ind = SQL_NULL_DATA;
  rows[2].ind = 3;
  // The offset must go before the row-wise part, or it would shift these addresses as well.
  apd->bindOffsetPtr = nullptr;
  // A bind type other than SQL_BIND_BY_COLUMN is the distance between rows in bytes: row 1 is read
  // at &rows[0].ind plus sizeof(Row), which is rows[1].ind.
  apd->bindType = sizeof(Row);
  ASSERT_EQ(
      bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, 12, rows[0].value, &rows[0].ind),
      SQL_SUCCESS);
  EXPECT_EQ(check(1, 1), SQL_SUCCESS);
  EXPECT_EQ(check(2, 1), SQL_ERROR);
  apd->bindType = SQL_BIND_BY_COLUMN;
}

TEST_F(BindParamTest, ShortFormRunsOncePerBinding) {
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0), SQL_SUCCESS);
  EXPECT_EQ(ipdRec(1)->paramFlags & BASE_IPD_VALIDATED, 0);
  // The short form finds the records by number and sets the validated mark on success.
  EXPECT_EQ(stmt->validateParam(1, 0), 0);
  EXPECT_NE(ipdRec(1)->paramFlags & BASE_IPD_VALIDATED, 0);
  // Validated: not looked at again, even when the record changed since.
  ipdRec(1)->length = 0;
  EXPECT_EQ(stmt->validateParam(1, 0), 0);

  // A new binding clears the mark; a failed check leaves it clear, so the
  // next execution checks again.
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0), SQL_SUCCESS);
  // Runs as an execution would, so that a failed check comes back as SQL_ERROR and leaves its
  // diagnostic.
  auto shortForm = [&] {
    return stmt->run(SQL_API_SQLEXECUTE,
                     [&] { return stmt->validateParam(1, 0) == 0 ? SQL_SUCCESS : SQL_ERROR; });
  };
  EXPECT_EQ(shortForm(), SQL_ERROR);
  EXPECT_EQ(ipdRec(1)->paramFlags & BASE_IPD_VALIDATED, 0);
  EXPECT_EQ(shortForm(), SQL_ERROR);

  // An unbound parameter.
  EXPECT_EQ(stmt->run(SQL_API_SQLEXECUTE,
                      [&] { return stmt->validateParam(3, 0) == 0 ? SQL_SUCCESS : SQL_ERROR; }),
            SQL_ERROR);
  // Number 3 lies beyond the one bound parameter and reports error 15, not a size error.
  EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{15, 0}}));
}

TEST_F(BindParamTest, OutputParametersAreValidatedAtBinding) {
  // The bind itself fails, with no execution involved: 3 digits need size 23, and 22 was given.
  EXPECT_EQ(bind(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 22, 3, 30), SQL_ERROR);
  EXPECT_EQ(diags(), (std::vector<std::pair<int, int>>{{78, 6055}}));
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 16, 0, 30),
            SQL_SUCCESS);
  // The scale derived from size 16 is already in the record, so validation ran within the bind.
  EXPECT_EQ(ipdRec(1)->scale, -2);
  // Input parameters wait for the execution.
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 22, 3, 30), SQL_SUCCESS);
}

TEST_F(BindParamTest, RebindAfterExecutionMakesTheDriverForgetItsParameters) {
  BaseTestAccess::workArounds(conn) = BASE_WA_REBIND_PARAMS;
  // A freshly prepared statement has not run yet, so the driver has nothing to forget and no
  // unbind call may be recorded.
  BaseTestAccess::stmtFlags(stmt) |= BASE_SF_FRESHLY_PREPARED;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0), SQL_SUCCESS);
  EXPECT_TRUE(stmt->unbindModes.empty());
  BaseTestAccess::stmtFlags(stmt) &= (uint8_t)~BASE_SF_FRESHLY_PREPARED;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0), SQL_SUCCESS);
  // With the flag gone, as after an execution, a rebind causes one unbind call with mode 0.
  EXPECT_EQ(stmt->unbindModes, std::vector<uint16_t>{0});
  BaseTestAccess::workArounds(conn) = 0;
  ASSERT_EQ(bind(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0), SQL_SUCCESS);
  // Without the work-around the count stays at the 1 recorded before.
  EXPECT_EQ(stmt->unbindModes.size(), 1u);
}

TEST_F(BindParamTest, ParameterNumbering) {
  ASSERT_EQ(bind(3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0), SQL_SUCCESS);
  // Described parameters have a descriptor of their own, so getDescribeParam must return its
  // records and not those of the IPD.
  ASSERT_EQ(stmt->allocDescribeParamArrays(4), 0);
  BaseTestAccess::numParams(stmt) = 3;
  EXPECT_EQ(stmt->getNumParams(), 3);
  EXPECT_EQ(stmt->getActualNumParams(), 3);
  EXPECT_EQ(stmt->getParam(0), nullptr);
  EXPECT_EQ(stmt->getParam(1), ipdRec(1));
  EXPECT_EQ(stmt->getParam(3), ipdRec(3));
  // Number 0 and numbers past the last parameter both give null, so callers can tell them from a
  // record.
  EXPECT_EQ(stmt->getParam(4), nullptr);
  EXPECT_EQ(stmt->getActualParam(0), nullptr);
  EXPECT_EQ(stmt->getActualParam(2), ipdRec(2));
  EXPECT_EQ(stmt->getDescribeParam(2), BaseTestAccess::describeIpd(stmt)->getRecord(2));

  // A removed return value: driver parameter k is record k + 1.
  BaseTestAccess::bindFlags(stmt) |= BASE_BIND_RETURN_VALUE_REMOVED;
  // Removing the return value lowers the driver's count from 3 to 2, while the actual count still
  // includes it.
  EXPECT_EQ(stmt->getNumParams(), 2);
  EXPECT_EQ(stmt->getActualNumParams(), 3);
  EXPECT_EQ(stmt->getParam(1), ipdRec(2));
  EXPECT_EQ(stmt->getParam(2), ipdRec(3));
  EXPECT_EQ(stmt->getDescribeParam(2), BaseTestAccess::describeIpd(stmt)->getRecord(3));

  // Current-of-cursor keys follow the markers.
  BaseCofC *keys = nullptr;
  ASSERT_EQ(stmt->allocCofC(&keys), 0);
  ASSERT_EQ(keys->setCount(2), 0);  // records 1 and 2, as prepare builds them
  BaseTestAccess::cofcDesc(stmt) = keys;
  // Two remaining markers and two keys make 4 for the driver; the actual count is 3 + 2 = 5.
  EXPECT_EQ(stmt->getNumParams(), 4);
  EXPECT_EQ(stmt->getActualNumParams(), 5);
  EXPECT_EQ(stmt->getParam(2), ipdRec(3));
  // Driver parameter 3 lies past the two markers, so it is key 3 - 2 = 1. Actual numbering has
  // three markers in front, which makes the same key number 4 there.
  EXPECT_EQ(stmt->getParam(3), keys->getRecord(1));
  EXPECT_EQ(stmt->getParam(4), keys->getRecord(2));
  EXPECT_EQ(stmt->getParam(5), nullptr);
  EXPECT_EQ(stmt->getActualParam(3), ipdRec(3));
  EXPECT_EQ(stmt->getActualParam(4), keys->getRecord(1));
  EXPECT_EQ(stmt->getActualParam(5), keys->getRecord(2));
  EXPECT_EQ(stmt->getActualParam(6), nullptr);
  BaseTestAccess::bindFlags(stmt) &= (uint8_t)~BASE_BIND_RETURN_VALUE_REMOVED;
  // With the return value back, three markers precede the keys, so driver number 4 moves from the
  // second key to the first.
  EXPECT_EQ(stmt->getParam(4), keys->getRecord(1));
}

TEST(WideNtsBytes, CountsUnitsOfTheApplicationsWidth) {
  voUnicodeInfo info;
  // U+1F600 in UTF-16 is a surrogate pair; none of its units is zero.
  const uint16_t utf16[] = {0x0041, 0xD83D, 0xDE00, 0x0100, 0};
  info.appWideType = voWideUCS2;
  // Four units of two bytes precede the terminator, which is not counted. 0x0041 and 0x0100 each
  // contain a zero byte, so the search must compare whole units.
  EXPECT_EQ(baseWideNtsBytes(utf16, info), 8u);
  // Four-byte units with zero bytes inside the first unit.
  const uint32_t utf32[] = {0x41, 0x1F600, 0x100, 0};
  info.appWideType = voWideFourByte;
  // Three units of four bytes; U+1F600 takes one unit here instead of the two of UTF-16.
  EXPECT_EQ(baseWideNtsBytes(utf32, info), 12u);
  const uint32_t empty[] = {0};
  EXPECT_EQ(baseWideNtsBytes(empty, info), 0u);
  info.appWideType = voWideUTF8;
  // UTF-8 units are single bytes, so the result equals the plain string length.
  EXPECT_EQ(baseWideNtsBytes("abc", info), 3u);
}

}  // namespace
