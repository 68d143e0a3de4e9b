/*
 * Drives ODBC descriptors through their public set, get, copy and free calls and checks the
 * records, return codes and diagnostics that result. The tests reach a statement's four
 * descriptors through the access helper, write a field or a whole record, then read it back by
 * call or straight from the record. A refused call is checked by the error number or SQLSTATE it
 * leaves in the descriptor's own list. Row descriptor reads depend on statement state: columns
 * must be supplied and the cursor opened first, and the first read then builds the records. Many
 * steps build on records, flags or diagnostics left by earlier ones, so order within a test
 * matters.
 */
#include "odbc/connection/basedesc.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/ramalloc.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestColumn;
using odbc_test::TestStatement;

namespace {

// Shared helpers for the tests below; stmt and conn come from the base fixture.
class DescTest : public StmtTest {
 protected:
  // The ODBC error numbers of a descriptor's diagnostics.
  static std::vector<int> errors(BaseDescriptor *d) {
    std::vector<int> out;
    // Error positions start at 1, unlike descriptor records, which start at 0.
    for (uint32_t i = 1; i <= d->errorList.recordCount(); i++)
      out.push_back(d->errorList.getErrorAtPos((int32_t)i)->classNumber);
    return out;
  }
  // Fits only fields that are two bytes wide, because v has no room for more. Wider fields, such
  // as lengths and array sizes, are read by direct calls with their own variables. A failed read
  // does not stop the test; it returns the poisoned value.
  SQLSMALLINT getShort(BaseDescriptor *d, SQLSMALLINT rec, SQLSMALLINT field) {
    SQLSMALLINT v;
    // Poison fills every byte with 0xFF, so a field that was never written reads as -1 and cannot
    // pass for a default of 0.
    poison(v);
    EXPECT_EQ(d->SQLGetDescField(rec, field, &v, 0, nullptr), SQL_SUCCESS) << field;
    return v;
  }
  // The number travels in the pointer argument itself, as ODBC does for integer fields. The length
  // argument is fixed at 0, so text fields are set by direct calls instead.
  SQLRETURN set(BaseDescriptor *d, SQLSMALLINT rec, SQLSMALLINT field, intptr_t value) {
    return d->SQLSetDescField(rec, field, (SQLPOINTER)value, 0);
  }
  // An executed statement whose IRD describes these columns.
  void describe(std::vector<TestColumn> columns) {
    // Nothing is described yet. The first read through the IRD asks the statement for its columns,
    // and later reads reuse the answer.
    stmt->result = std::move(columns);
    // Without this state an IRD read is refused with error 64, whatever columns were supplied.
    BaseTestAccess::state(stmt) = BASE_STMT_CURSOR_OPEN;
  }
};

TEST_F(DescTest, KindsAndDefaults) {
  // Record 0 exists even while the count is 0, so defaults can be read from it.
  EXPECT_EQ(getShort(BaseTestAccess::ard(stmt), 0, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
  EXPECT_EQ(getShort(BaseTestAccess::ard(stmt), 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(getShort(BaseTestAccess::ard(stmt), 0, SQL_DESC_COUNT), 0);
  EXPECT_EQ(BaseTestAccess::implicitApd(stmt)->kindFlags,
            BASE_DESC_IMPLICIT | BASE_DESC_IMPLICIT_APD);
  EXPECT_EQ(BaseTestAccess::implicitArd(stmt)->kindFlags, BASE_DESC_IMPLICIT);
  // The values nest: the IRD's 7 holds both bits of the IPD's 3 and adds bit 4.
  EXPECT_EQ(BaseTestAccess::ipd(stmt)->kindFlags, 3);
  EXPECT_EQ(BaseTestAccess::ird(stmt)->kindFlags, 7);
  EXPECT_TRUE(BaseTestAccess::ipd(stmt)->isIPD());
  EXPECT_TRUE(BaseTestAccess::ird(stmt)->isIRD());
  EXPECT_EQ(BaseTestAccess::ird(stmt)->owningStatement(), stmt);
  // The statement's implicit descriptors are not in the connection's list. An explicit one enters
  // it on construction and leaves it on destruction.
  EXPECT_EQ(BaseTestAccess::descriptors(conn).count, 0u);
  BaseAXDWR *user = new BaseAXDWR(conn, 0);
  EXPECT_EQ(BaseTestAccess::descriptors(conn).count, 1u);
  EXPECT_EQ(getShort(user, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
  delete user;
  EXPECT_EQ(BaseTestAccess::descriptors(conn).count, 0u);
}

TEST_F(DescTest, CountRules) {
  BaseDescriptor *ard = BaseTestAccess::ard(stmt);
  // The count is a header field, so a set on record 1 is refused. Each outer call starts with an
  // empty list, which is why errors() can be compared with a single number every time.
  EXPECT_EQ(set(ard, 1, SQL_DESC_COUNT, 2), SQL_ERROR);
  EXPECT_EQ(errors(ard), std::vector<int>{19});
  EXPECT_EQ(states(ard->errorList), std::vector<std::string>{"07009"});
  EXPECT_EQ(set(ard, 0, SQL_DESC_COUNT, -1), SQL_ERROR);
  EXPECT_EQ(errors(ard), std::vector<int>{80});
  EXPECT_EQ(set(ard, 0, SQL_DESC_COUNT, 5), SQL_SUCCESS);
  // The array also holds record 0, so a count of 5 means 6 records.
  EXPECT_EQ(ard->records.count, 6u);
  EXPECT_EQ(set(ard, 0, SQL_DESC_COUNT, 0), SQL_SUCCESS);
  EXPECT_EQ(ard->records.count, 1u);
  // Shrinking to 0 keeps record 0, which is a member of the implicit descriptor and not a separate
  // allocation.
  EXPECT_EQ(ard->getRecord(0), &BaseTestAccess::implicitArd(stmt)->record0);
  // A Set beyond the count grows the descriptor first.
  ASSERT_EQ(ard->setCount(2), 0);
  EXPECT_EQ(set(ard, 7, SQL_DESC_NULLABLE, 1), SQL_SUCCESS);
  EXPECT_EQ(ard->getCount(), 7);
  // On an IRD the growth happens before the refusal.
  EXPECT_EQ(set(BaseTestAccess::ird(stmt), 7, SQL_DESC_NULLABLE, 1), SQL_ERROR);
  EXPECT_EQ(errors(BaseTestAccess::ird(stmt)), std::vector<int>{73});
  EXPECT_EQ(BaseTestAccess::ird(stmt)->getCount(), 7);
  // Growing past the inline room and past one growth step.
  EXPECT_EQ(set(ard, 130, SQL_DESC_NULLABLE, 1), SQL_SUCCESS);
  EXPECT_EQ(ard->getCount(), 130);
  EXPECT_GE(ard->records.capacity, 131u);
  // setTrueCount(0) leaves nothing, record 0 included; it comes back.
  EXPECT_EQ(ard->setTrueCount(0), 0);
  EXPECT_EQ(ard->records.count, 0u);
  // setTrueCount includes record 0 and setCount does not, so 3 here gives a count of 2.
  EXPECT_EQ(ard->setTrueCount(3), 0);
  EXPECT_EQ(ard->getCount(), 2);
}

TEST_F(DescTest, GrowthFailureKeepsTheRecordsBuilt) {
  BaseDescriptor *ard = BaseTestAccess::ard(stmt);
  {
    // The first four allocations succeed: one for the slot array and one each for records 1 to 3.
    // The fifth, for record 4, fails. The braces end the injected failure before the checks run.
    odbc_test::FailNext fail(1, 4);  // the slots grow, then the fourth record fails
    EXPECT_EQ(set(ard, 9, SQL_DESC_NULLABLE, 1), SQL_ERROR);
  }
  // Records built before the failure stay, so the count is 3, neither the requested 9 nor the
  // original 0.
  EXPECT_EQ(ard->getCount(), 3);
  std::vector<std::string> want = {"HY001", "HY001"};
  EXPECT_EQ(states(ard->errorList), want);
  EXPECT_EQ(errors(ard).back(), 61);
}

TEST_F(DescTest, TypeDerivation) {
  BaseDescriptor *ipd = BaseTestAccess::ipd(stmt);
  // The concise type and the pair of type and code are kept in step. SQL_INTERVAL_SECOND is 106,
  // which splits into SQL_INTERVAL and code 6; setting code 10 then gives 110, day to second.
  EXPECT_EQ(set(ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_SECOND), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE), 6);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_TYPE), SQL_INTERVAL);
  EXPECT_EQ(set(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 10), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTERVAL_DAY_TO_SECOND);
  // Interval codes run from 1 to 13, so 14 matches none and the type falls back to
  // SQL_INTERVAL_YEAR.
  EXPECT_EQ(set(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 14), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTERVAL_YEAR);
  // The type is still an interval here. The code 2 is stored and takes on its datetime meaning
  // when the next line changes the type: 90 + 2 is SQL_TYPE_TIME, 92.
  EXPECT_EQ(set(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 2), SQL_SUCCESS);
  EXPECT_EQ(set(ipd, 1, SQL_DESC_TYPE, SQL_DATETIME), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIME);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_TYPE), SQL_DATETIME);
  EXPECT_EQ(set(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 3), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(set(ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE), 1);
  // The code 1 left by SQL_TYPE_DATE carries over, and as an interval code it means year.
  EXPECT_EQ(set(ipd, 1, SQL_DESC_TYPE, SQL_INTERVAL), SQL_SUCCESS);
  EXPECT_EQ(getShort(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_INTERVAL_YEAR);
  // An application record reports the C type the application declared; the
  // interval code changes only the effective type.
  BaseDescriptor *ard = BaseTestAccess::ard(stmt);
  EXPECT_EQ(set(ard, 1, SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_SECOND), SQL_SUCCESS);
  EXPECT_EQ(set(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, 10), SQL_SUCCESS);
  EXPECT_EQ(getShort(ard, 1, SQL_DESC_CONCISE_TYPE), SQL_C_INTERVAL_SECOND);
  EXPECT_EQ(ard->getRecord(1)->conciseType, SQL_C_INTERVAL_DAY_TO_SECOND);
  // Character types reset length and precision; the others leave them.
  BaseRecord *r = ard->getRecord(1);
  // Values that differ from the reset values 1 and 0, so that a reset and an untouched field can
  // be told apart.
  r->length = 50;
  r->precision = 9;
  EXPECT_EQ(set(ard, 1, SQL_DESC_TYPE, SQL_INTEGER), SQL_SUCCESS);
  EXPECT_EQ(r->length, 50);
  EXPECT_EQ(set(ard, 1, SQL_DESC_CONCISE_TYPE, SQL_WVARCHAR), SQL_SUCCESS);
  EXPECT_EQ(r->length, 1);
  EXPECT_EQ(r->precision, 0);
  EXPECT_EQ(r->declaredType, SQL_WVARCHAR);
}

TEST_F(DescTest, FieldsByKind) {
  // One row of either table below. The get table has no rows that expect success, so its loop does
  // not test for 0.
  struct Case {
    BaseDescriptor *desc;
    SQLSMALLINT rec;
    SQLSMALLINT field;
    int error;  // 0: success
  } sets[] = {
      {BaseTestAccess::ard(stmt), 0, SQL_DESC_ARRAY_SIZE, 0},
      {BaseTestAccess::ard(stmt), 1, SQL_DESC_ARRAY_SIZE, 19},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_ARRAY_SIZE, 19},  // record checked before kind
      {BaseTestAccess::ipd(stmt), 0, SQL_DESC_BIND_TYPE, 83},
      {BaseTestAccess::ard(stmt), 0, SQL_DESC_ROWS_PROCESSED_PTR, 83},
      {BaseTestAccess::ird(stmt), 0, SQL_DESC_ROWS_PROCESSED_PTR, 0},
      {BaseTestAccess::ird(stmt), 1, SQL_DESC_ARRAY_STATUS_PTR, 19},
      {BaseTestAccess::ird(stmt), 0, SQL_DESC_ARRAY_STATUS_PTR, 0},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_OCTET_LENGTH_PTR, 83},
      {BaseTestAccess::ard(stmt), 1, SQL_DESC_PARAMETER_TYPE, 83},
      {BaseTestAccess::ard(stmt), 1, SQL_DESC_UNNAMED, 83},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_UNNAMED, 0},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_AUTO_UNIQUE_VALUE, 83},
      {BaseTestAccess::ird(stmt), 1, SQL_DESC_NAME, 73},
  };
  // The rows are not independent. A set on record 1 can create that record, and the get table and
  // the IPD checks further down use what this loop leaves behind.
  for (const Case &c : sets) {
    SQLRETURN rc = set(c.desc, c.rec, c.field, 0);
    EXPECT_EQ(rc, c.error ? SQL_ERROR : SQL_SUCCESS) << c.field;
    if (c.error) {
      EXPECT_EQ(errors(c.desc), std::vector<int>{c.error}) << c.field;
    }
  }
  // No row reads the IRD: its statement is not described here, so each read would stop at error 64
  // before reaching the field rules.
  Case gets[] = {
      {BaseTestAccess::ard(stmt), 1, SQL_DESC_ARRAY_SIZE, 19},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_ARRAY_SIZE, 83},  // kind checked before record
      {BaseTestAccess::ard(stmt), 0, SQL_DESC_ROWS_PROCESSED_PTR, 83},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_DATA_PTR, 83},
      {BaseTestAccess::ard(stmt), 1, SQL_DESC_UNSIGNED, 83},
      {BaseTestAccess::ard(stmt), 1, SQL_DESC_PARAMETER_TYPE, 83},
      {BaseTestAccess::ipd(stmt), 1, SQL_DESC_DISPLAY_SIZE, 83},
      {BaseTestAccess::ard(stmt), 2, SQL_DESC_ALLOC_TYPE, 19},  // above the count
      {BaseTestAccess::ard(stmt), -1, SQL_DESC_COUNT, 19},
      {BaseTestAccess::ard(stmt), 1, 9999, 83},
  };
  for (const Case &c : gets) {
    char out[16];
    EXPECT_EQ(c.desc->SQLGetDescField(c.rec, c.field, out, sizeof out, nullptr), SQL_ERROR)
        << c.field;
    EXPECT_EQ(errors(c.desc), std::vector<int>{c.error}) << c.field;
  }
  // A data pointer on an IPD is only checked against the type.
  char buffer[4];
  BaseRecord *p = BaseTestAccess::ipd(stmt)->getRecord(1);
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_DATA_PTR, (intptr_t)buffer), SQL_ERROR);
  EXPECT_EQ(errors(BaseTestAccess::ipd(stmt)), std::vector<int>{78});
  // The pointer is not stored on refusal, nor after the later success. Before the type is set a
  // non-null pointer gets error 78; with SQL_INTEGER it is accepted and dropped.
  EXPECT_EQ(p->dataPtr, nullptr);
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_TYPE, SQL_INTEGER), SQL_SUCCESS);
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_DATA_PTR, (intptr_t)buffer), SQL_SUCCESS);
  EXPECT_EQ(p->dataPtr, nullptr);
  // Precision and scale of an IPD are its parameter's.
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_PRECISION, 12), SQL_SUCCESS);
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_SCALE, 3), SQL_SUCCESS);
  BaseIPDRecord *q = static_cast<BaseIPDRecord *>(p);
  EXPECT_EQ(q->paramPrecision, 12);
  EXPECT_EQ(q->precision, 12);
  // Only the parameter's copy is changed, so reading 5 and not the 3 set before shows which of the
  // two the get uses.
  q->paramScale = 5;
  EXPECT_EQ(getShort(BaseTestAccess::ipd(stmt), 1, SQL_DESC_SCALE), 5);
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT),
            SQL_SUCCESS);
  EXPECT_EQ(q->paramType, SQL_PARAM_OUTPUT);
  EXPECT_EQ(getShort(BaseTestAccess::ipd(stmt), 1, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_OUTPUT);
  EXPECT_EQ(getShort(BaseTestAccess::ipd(stmt), 1, SQL_DESC_UNNAMED),
            SQL_NAMED);  // set above with 0
  EXPECT_EQ(set(BaseTestAccess::ipd(stmt), 1, SQL_DESC_UNNAMED, SQL_UNNAMED), SQL_SUCCESS);
  EXPECT_EQ(getShort(BaseTestAccess::ipd(stmt), 1, SQL_DESC_UNNAMED), SQL_UNNAMED);
  // An explicit length of 4 cuts the source "p_idXX" to "p_id" and the stored name is terminated
  // there. SQL_NTS below takes the whole string and replaces the earlier name.
  EXPECT_EQ(BaseTestAccess::ipd(stmt)->SQLSetDescField(1, SQL_DESC_NAME, (SQLPOINTER) "p_idXX", 4),
            SQL_SUCCESS);
  EXPECT_STREQ(q->name, "p_id");
  EXPECT_EQ(
      BaseTestAccess::ipd(stmt)->SQLSetDescField(1, SQL_DESC_NAME, (SQLPOINTER) "amount", SQL_NTS),
      SQL_SUCCESS);
  EXPECT_STREQ(q->name, "amount");
}

TEST_F(DescTest, WidthsAtTheDescriptorBoundary) {
  BaseAXD *ard = static_cast<BaseAXD *>(BaseTestAccess::ard(stmt));
  // Plain truncation to 32 bits would turn this value into 5, a believable array size. Clamping
  // gives UINT32_MAX instead.
  EXPECT_EQ(set(ard, 0, SQL_DESC_ARRAY_SIZE, (intptr_t)0x100000005LL), SQL_SUCCESS);
  EXPECT_EQ(ard->arraySize, UINT32_MAX);  // clamped to the field
  EXPECT_EQ(set(ard, 0, SQL_DESC_ARRAY_SIZE, 25), SQL_SUCCESS);
  // The byte after the value keeps its poison only if the call writes no more than a SQLULEN. The
  // narrow struct below checks the same for a two-byte field.
  struct {
    SQLULEN value;
    char after;
  } wide;
  poison(wide);
  EXPECT_EQ(ard->SQLGetDescField(0, SQL_DESC_ARRAY_SIZE, &wide.value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(wide.value, 25u);
  EXPECT_EQ((unsigned char)wide.after, 0xFF);
  SQLLEN offset = 0;
  EXPECT_EQ(set(ard, 0, SQL_DESC_BIND_OFFSET_PTR, (intptr_t)&offset), SQL_SUCCESS);
  SQLPOINTER p;
  poison(p);
  EXPECT_EQ(ard->SQLGetDescField(0, SQL_DESC_BIND_OFFSET_PTR, &p, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, (SQLPOINTER)&offset);
  // The value lies below the 32-bit range and is held at INT32_MIN; truncation would have given
  // -705032704. This set also creates record 1, which is why the count reads 1 further down.
  EXPECT_EQ(set(ard, 1, SQL_DESC_LENGTH, (intptr_t)-5000000000LL), SQL_SUCCESS);
  EXPECT_EQ(ard->getRecord(1)->length, INT32_MIN);
  EXPECT_EQ(set(ard, 1, SQL_DESC_OCTET_LENGTH, 300), SQL_SUCCESS);
  SQLLEN octets;
  poison(octets);
  EXPECT_EQ(ard->SQLGetDescField(1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(octets, 300);
  struct {
    SQLSMALLINT value;
    SQLSMALLINT after;
  } narrow;
  poison(narrow);
  EXPECT_EQ(ard->SQLGetDescField(0, SQL_DESC_COUNT, &narrow.value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow.value, 1);
  EXPECT_EQ(narrow.after, -1);
  // The radix is returned as a four-byte integer, so getShort would be too narrow. An approximate
  // type such as SQL_DOUBLE counts its precision in bits, hence 2.
  SQLINTEGER radix;
  poison(radix);
  EXPECT_EQ(set(ard, 1, SQL_DESC_CONCISE_TYPE, SQL_DOUBLE), SQL_SUCCESS);
  EXPECT_EQ(ard->SQLGetDescField(1, SQL_DESC_NUM_PREC_RADIX, &radix, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(radix, 2);
  // A null ValuePtr receives nothing and the call still succeeds.
  EXPECT_EQ(ard->SQLGetDescField(1, SQL_DESC_LENGTH, nullptr, 0, nullptr), SQL_SUCCESS);
}

TEST_F(DescTest, ValidatedStatementList) {
  BaseAXD *ard = static_cast<BaseAXD *>(BaseTestAccess::ard(stmt));
  std::vector<BaseStatement *> fakes;
  for (int i = 0; i < 17; i++) {
    // Made-up addresses, distinct and not null. They stand for statements only by identity, so
    // nothing run in this test may follow them.
    BaseStatement *s = (BaseStatement *)(uintptr_t)(0x1000 + 16 * i);
    ASSERT_EQ(ard->addStmtBound(s), 0) << i;
    fakes.push_back(s);
  }
  EXPECT_EQ(ard->boundCount, 17);
  // The list ends with a null entry after the last statement, so its storage needs room for one
  // more than boundCount.
  EXPECT_EQ(ard->boundStmts[17], nullptr);
  for (BaseStatement *s : fakes) EXPECT_TRUE(ard->isStmtBound(s));
  EXPECT_FALSE(ard->isStmtBound(stmt));
  struct Case {
    SQLSMALLINT rec;
    SQLSMALLINT field;
    // True if the statement stays in the list after the field is set, false if the set drops it
    // because its bindings must be validated again.
    bool keeps;
  } cases[] = {
      {1, SQL_DESC_NULLABLE, true},       {0, SQL_DESC_ARRAY_SIZE, true},
      {0, SQL_DESC_BIND_TYPE, true},      {1, SQL_DESC_OCTET_LENGTH, false},
      {1, SQL_DESC_TYPE, false},          {1, SQL_DESC_DATA_PTR, false},
      {1, SQL_DESC_INDICATOR_PTR, false}, {0, SQL_DESC_COUNT, false},
  };
  for (const Case &c : cases) {
    // Added afresh for each row, since a row with keeps false removes it. After a row that keeps
    // it, the add meets a statement already present and still returns 0.
    ASSERT_EQ(ard->addStmtBound(stmt), 0);
    // The first row has already raised the count to 1, so the count row uses 2 to make a real
    // change.
    EXPECT_EQ(set(ard, c.rec, c.field, c.field == SQL_DESC_COUNT ? 2 : 1), SQL_SUCCESS);
    EXPECT_EQ(ard->isStmtBound(stmt), c.keeps) << c.field;
  }
  ASSERT_EQ(ard->addStmtBound(stmt), 0);
  EXPECT_EQ(ard->SQLSetDescRec(1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_FALSE(ard->isStmtBound(stmt));
  {
    odbc_test::FailNext fail(1, 0);
    // Running out of memory is reported by the return value 1, where success is 0.
    EXPECT_EQ(ard->addStmtBound(stmt), 1);
  }
}

TEST_F(DescTest, ImplementationRowDescriptorNeedsADescribedStatement) {
  SQLSMALLINT v;
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(0, SQL_DESC_COUNT, &v, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(errors(BaseTestAccess::ird(stmt)), std::vector<int>{64});
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescRec(0, nullptr, 0, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  // The refusal comes before the statement is asked for its columns, so the call log is still
  // empty.
  EXPECT_EQ(stmt->countOf("calcNumResultCols"), 0u);
  // The precision 3 and scale 7 supplied here make no sense for an integer; the reads below return
  // 10 and 0 in their place.
  describe({{"id", SQL_INTEGER, 4, 3, 7, 0, ""}});
  EXPECT_EQ(getShort(BaseTestAccess::ird(stmt), 0, SQL_DESC_COUNT), 1);
  EXPECT_EQ(getShort(BaseTestAccess::ird(stmt), 1, SQL_DESC_PRECISION), 10);  // normalised
  EXPECT_EQ(getShort(BaseTestAccess::ird(stmt), 1, SQL_DESC_SCALE), 0);
  // Three reads have needed one describe.
  EXPECT_EQ(stmt->countOf("calcNumResultCols"), 1u);
  // A failing describe fails the call.
  stmt->deleteFields();
  stmt->script("calcNumResultCols", {1});
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(0, SQL_DESC_COUNT, &v, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(states(BaseTestAccess::ird(stmt)->errorList), std::vector<std::string>{"HY000"});
}

TEST_F(DescTest, ResultColumnFields) {
  // Column 1 has neither of its two texts, column 2 only the last and column 3 only the first.
  // SQL_DESC_NAME returns whichever is filled, and a column with neither counts as unnamed.
  describe({{"", SQL_VARCHAR, 30, 0, 0, 0, ""},
            {"", SQL_INTEGER, 4, 0, 0, BASE_REC_UNSIGNED | BASE_REC_CASE_SENSITIVE, "qty"},
            {"total_amount", SQL_DECIMAL, 0, 10, 2, BASE_REC_FIXED_PREC_SCALE, ""}});
  BaseDescriptor *ird = BaseTestAccess::ird(stmt);
  // This read builds the records, so it has to come before getRecord(3).
  ASSERT_EQ(getShort(ird, 0, SQL_DESC_COUNT), 3);
  BaseIRDRecord *c3 = static_cast<BaseIRDRecord *>(ird->getRecord(3));
  // These strings are handed to the record; the test does not free them.
  c3->tableName = ramAllocStr("orders");
  c3->label = ramAllocStr("Total");
  c3->irdFlags |= BASE_IRD_DRIVER_COLUMN;
  c3->updatable = SQL_ATTR_WRITE;
  char text[32];
  SQLINTEGER length;
  // Reads a text field and checks that the reported length equals the characters before the
  // terminator. Poisoning on each call keeps an earlier text from passing as a new one.
  auto text_of = [&](SQLSMALLINT rec, SQLSMALLINT field) {
    poison(text);
    poison(length);
    EXPECT_EQ(ird->SQLGetDescField(rec, field, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(length, (SQLINTEGER)strlen(text));
    return std::string(text);
  };
  EXPECT_EQ(text_of(1, SQL_DESC_NAME), "");
  EXPECT_EQ(text_of(2, SQL_DESC_NAME), "qty");
  EXPECT_EQ(text_of(3, SQL_DESC_NAME), "total_amount");
  EXPECT_EQ(text_of(3, SQL_DESC_BASE_TABLE_NAME), "orders");
  // Both table name fields return the one tableName stored in the record.
  EXPECT_EQ(text_of(3, SQL_DESC_TABLE_NAME), "orders");
  EXPECT_EQ(text_of(3, SQL_DESC_LABEL), "Total");
  EXPECT_EQ(text_of(2, SQL_DESC_LABEL), "");
  EXPECT_EQ(text_of(3, SQL_DESC_TYPE_NAME), "");
  EXPECT_EQ(text_of(3, SQL_DESC_SCHEMA_NAME), "");
  EXPECT_EQ(getShort(ird, 1, SQL_DESC_UNNAMED), SQL_UNNAMED);
  EXPECT_EQ(getShort(ird, 2, SQL_DESC_UNNAMED), SQL_NAMED);
  EXPECT_EQ(getShort(ird, 1, SQL_DESC_UNSIGNED), SQL_TRUE);  // not numeric
  EXPECT_EQ(getShort(ird, 2, SQL_DESC_UNSIGNED), SQL_TRUE);
  EXPECT_EQ(getShort(ird, 3, SQL_DESC_UNSIGNED), SQL_FALSE);
  EXPECT_EQ(getShort(ird, 3, SQL_DESC_FIXED_PREC_SCALE), SQL_TRUE);
  EXPECT_EQ(getShort(ird, 3, BASE_DESC_DRIVER_COLUMN_FLAG), 1);
  EXPECT_EQ(getShort(ird, 2, BASE_DESC_DRIVER_COLUMN_FLAG), 0);
  EXPECT_EQ(getShort(ird, 3, SQL_DESC_UPDATABLE), SQL_ATTR_WRITE);
  SQLINTEGER flag;
  poison(flag);
  EXPECT_EQ(ird->SQLGetDescField(2, SQL_DESC_CASE_SENSITIVE, &flag, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(flag, SQL_TRUE);
  SQLLEN size;
  poison(size);
  EXPECT_EQ(ird->SQLGetDescField(3, SQL_DESC_DISPLAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  // Precision 10 plus one place each for the sign and the decimal point.
  EXPECT_EQ(size, 12);
  SQLULEN len;
  poison(len);
  EXPECT_EQ(ird->SQLGetDescField(1, SQL_DESC_LENGTH, &len, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(len, 30u);
  EXPECT_EQ(ird->SQLGetDescField(2, SQL_DESC_LENGTH, &len, 0, nullptr), SQL_SUCCESS);
  // The column was supplied with length 4, but an integer reports 0 in this field.
  EXPECT_EQ(len, 0u);
  // Other identifiers go to the statement, whose framework answer is 83.
  EXPECT_EQ(ird->SQLGetDescField(1, 1999, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(errors(ird), std::vector<int>{83});
  // With "WorkArounds" bit 64 an unnamed column is C<n>.
  BaseTestAccess::workArounds(conn) |= BASE_WA_NAME_UNNAMED_COLUMNS;
  EXPECT_EQ(text_of(1, SQL_DESC_NAME), "C1");
  SQLSMALLINT nameLength;
  poison(text);
  // The whole-record call does not make up a name: the column that just read as C1 still gives an
  // empty text and length 0.
  EXPECT_EQ(ird->SQLGetDescRec(1, (SQLCHAR *)text, sizeof text, &nameLength, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(nameLength, 0);
  EXPECT_STREQ(text, "");
}

TEST_F(DescTest, TypeInformationTexts) {
  describe({{"c", SQL_INTEGER, 4, 0, 0, 0, ""}, {"d", SQL_VARCHAR, 4, 0, 0, 0, ""}});
  SQLSMALLINT v;
  ASSERT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(0, SQL_DESC_COUNT, &v, 0, nullptr),
            SQL_SUCCESS);
  BaseTypeInfo info = {};
  info.typeName = ramAllocStr("INTEGER");
  info.literalPrefix = ramAllocStr("'");
  // The local type name is a message number, not a string. Its text is looked up on reading, and
  // the placeholder comes back unfilled.
  info.localTypeName = odbc_test::TEST_RES_MESSAGE;
  info.minimumScale = 1;
  info.maximumScale = 4;
  // The record only points at this local variable, so the link has to be cleared before the test
  // ends.
  static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(1))->typeInfo = &info;
  char text[40];
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(1, SQL_DESC_LOCAL_TYPE_NAME, text,
                                                       sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "Driver message %s1");
  EXPECT_EQ(
      BaseTestAccess::ird(stmt)->SQLGetDescField(1, SQL_DESC_TYPE_NAME, text, sizeof text, nullptr),
      SQL_SUCCESS);
  EXPECT_STREQ(text, "INTEGER");
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(1, SQL_DESC_LITERAL_PREFIX, text,
                                                       sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "'");
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(1, SQL_DESC_LITERAL_SUFFIX, text,
                                                       sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(getShort(BaseTestAccess::ird(stmt), 1, SQL_DESC_MAXIMUM_SCALE), 4);
  EXPECT_EQ(getShort(BaseTestAccess::ird(stmt), 2, SQL_DESC_MINIMUM_SCALE), 0);
  // With no message number the local name falls back to typeName. Column 2 has no type information
  // at all, so it yields an empty text.
  info.localTypeName = 0;
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(1, SQL_DESC_LOCAL_TYPE_NAME, text,
                                                       sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "INTEGER");
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLGetDescField(2, SQL_DESC_LOCAL_TYPE_NAME, text,
                                                       sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "");
  // Detached first, so that the record does not keep a pointer to freed texts or to a variable
  // that has gone out of scope.
  static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(1))->typeInfo = nullptr;
  freeTypeInfoTexts(info);
}

TEST_F(DescTest, TextsAreCutWithoutWarning) {
  BaseDescriptor *ipd = BaseTestAccess::ipd(stmt);
  ASSERT_EQ(ipd->SQLSetDescField(1, SQL_DESC_NAME, (SQLPOINTER) "abcdefghij", SQL_NTS),
            SQL_SUCCESS);
  char text[8];
  SQLINTEGER length;
  poison(text);
  poison(length);
  // Five bytes hold four characters and the terminator. The reported length is the full 10 and no
  // diagnostic is left, so a caller notices the cut only by comparing the length with its buffer
  // size.
  EXPECT_EQ(ipd->SQLGetDescField(1, SQL_DESC_NAME, text, 5, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ((unsigned char)text[5], 0xFF);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(ipd->errorList.recordCount(), 0u);
  SQLSMALLINT shortLength;
  poison(text);
  EXPECT_EQ(ipd->SQLGetDescRec(1, (SQLCHAR *)text, 0, &shortLength, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ((unsigned char)text[0], 0xFF);  // BufferLength 0 copies nothing
  EXPECT_EQ(shortLength, 10);
  // No name: an empty text.
  poison(text);
  EXPECT_EQ(
      BaseTestAccess::ard(stmt)->SQLGetDescField(0, SQL_DESC_NAME, text, sizeof text, &length),
      SQL_SUCCESS);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(length, 0);
}

TEST_F(DescTest, GetAndSetWholeRecords) {
  BaseDescriptor *ard = BaseTestAccess::ard(stmt);
  char data[16];
  SQLLEN octets = 0, indicator = 0;
  // The type and subtype combine as in the field-by-field sets: SQL_DATETIME with code 2 gives
  // SQL_TYPE_TIME. The length argument 16 goes to octetLength and not to length.
  EXPECT_EQ(ard->SQLSetDescRec(2, SQL_DATETIME, SQL_CODE_TIME, 16, 3, 2, data, &octets, &indicator),
            SQL_SUCCESS);
  BaseRecord *r = ard->getRecord(2);
  EXPECT_EQ(r->conciseType, SQL_TYPE_TIME);
  EXPECT_EQ(r->declaredType, SQL_TYPE_TIME);
  EXPECT_EQ(r->octetLength, 16);
  EXPECT_EQ(r->dataPtr, (void *)data);
  EXPECT_EQ(r->octetLengthPtr, &octets);
  EXPECT_EQ(r->indicatorPtr, &indicator);
  // 20 is no interval code, so the fallback to year applies here as well.
  EXPECT_EQ(ard->SQLSetDescRec(1, SQL_INTERVAL, 20, 0, 0, 0, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(ard->getRecord(1)->conciseType, SQL_INTERVAL_YEAR);
  EXPECT_EQ(ard->SQLSetDescRec(1, SQL_CHAR, 0, 0, 7, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ard->getRecord(1)->precision, 7);  // no character rule here
  EXPECT_EQ(
      BaseTestAccess::apd(stmt)->SQLSetDescRec(0, SQL_CHAR, 0, 0, 0, 0, nullptr, nullptr, nullptr),
      SQL_ERROR);
  EXPECT_EQ(errors(BaseTestAccess::apd(stmt)), std::vector<int>{19});
  EXPECT_EQ(
      BaseTestAccess::ird(stmt)->SQLSetDescRec(1, SQL_CHAR, 0, 0, 0, 0, nullptr, nullptr, nullptr),
      SQL_ERROR);
  EXPECT_EQ(errors(BaseTestAccess::ird(stmt)), std::vector<int>{73});
  EXPECT_EQ(BaseTestAccess::ipd(stmt)->SQLSetDescRec(1, SQL_DECIMAL, 0, 0, 9, 2, nullptr, nullptr,
                                                     nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(1))->paramPrecision,
            9);

  // A nonzero length, so the 0 returned below shows that the call withheld it because of the type.
  ard->getRecord(2)->length = 44;
  ard->getRecord(2)->nullable = SQL_NULLABLE;
  SQLSMALLINT type, subType, precision, scale, nullable, nameLength;
  SQLLEN length;
  poison(length);
  EXPECT_EQ(ard->SQLGetDescRec(2, nullptr, 0, &nameLength, &type, &subType, &length, &precision,
                               &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(subType, SQL_CODE_TIME);
  EXPECT_EQ(length, 0);  // not a character or binary type
  EXPECT_EQ(precision, 3);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  EXPECT_EQ(nameLength, 0);
  // Changing the declared type alone is enough to release the length: the call goes by
  // declaredType, not conciseType.
  ard->getRecord(2)->declaredType = SQL_C_BINARY;
  EXPECT_EQ(ard->SQLGetDescRec(2, nullptr, 0, nullptr, &type, nullptr, &length, nullptr, nullptr,
                               nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(length, 44);
  EXPECT_EQ(ard->SQLGetDescRec(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
            SQL_ERROR);
  EXPECT_EQ(errors(ard), std::vector<int>{19});
  // The descriptor holds records up to 2, so 3 is refused like -1.
  EXPECT_EQ(ard->SQLGetDescRec(3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
            SQL_ERROR);
}

TEST_F(DescTest, CopyDescriptors) {
  BaseAXDWR *target = new BaseAXDWR(conn, 0);
  // The call is made on the target, so an undescribed source is reported in the target's list.
  EXPECT_EQ(target->SQLCopyDesc(BaseTestAccess::ird(stmt)), SQL_ERROR);
  EXPECT_EQ(errors(target), std::vector<int>{64});
  EXPECT_EQ(BaseTestAccess::ird(stmt)->SQLCopyDesc(target), SQL_ERROR);
  EXPECT_EQ(errors(BaseTestAccess::ird(stmt)), std::vector<int>{73});
  describe({{"a", SQL_TYPE_TIMESTAMP, 0, 23, -1, 0, ""}, {"b", SQL_CHAR, 5, 0, 0, 0, ""}});
  EXPECT_EQ(target->SQLCopyDesc(BaseTestAccess::ird(stmt)), SQL_SUCCESS);
  EXPECT_EQ(target->getCount(), 2);
  // The column was supplied with scale -1, and the copy holds 0.
  EXPECT_EQ(target->getRecord(1)->scale, 0);
  EXPECT_EQ(target->getRecord(1)->declaredType, SQL_TYPE_TIMESTAMP);
  EXPECT_STREQ(target->getRecord(2)->name, "b");
  // Application to application: the header fields come along.
  BaseAXD *ard = static_cast<BaseAXD *>(BaseTestAccess::ard(stmt));
  ard->arraySize = 10;
  ard->bindType = 64;
  EXPECT_EQ(target->SQLCopyDesc(ard), SQL_SUCCESS);
  EXPECT_EQ(target->arraySize, 10u);
  EXPECT_EQ(target->bindType, 64u);
  // The source has no records beyond record 0, so the target shrinks from 2 to 0.
  EXPECT_EQ(target->getCount(), 0);
  // The source is not entered: its diagnostics stay.
  EXPECT_EQ(errors(BaseTestAccess::ird(stmt)), std::vector<int>{73});
  delete target;
}

TEST_F(DescTest, FreeAndDestroyExplicitDescriptors) {
  // An implicit descriptor cannot be freed by the application; the call fails without leaving a
  // diagnostic.
  EXPECT_EQ(BaseTestAccess::ard(stmt)->SQLFreeDesc(), SQL_ERROR);
  EXPECT_EQ(BaseTestAccess::ard(stmt)->errorList.recordCount(), 0u);
  BaseAXDWR *user = new BaseAXDWR(conn, 0);
  // Success does not destroy the object: it is used further below and goes away with the delete.
  EXPECT_EQ(user->SQLFreeDesc(), SQL_SUCCESS);
  TestStatement *other = newStatement();
  // One explicit descriptor serves as row descriptor of one statement and parameter descriptor of
  // another, so that its destruction has to restore both.
  BaseTestAccess::ard(stmt) = user;
  BaseTestAccess::apd(other) = user;
  // Cleared so that the flag found after the delete must come from the delete.
  BaseTestAccess::bindFlags(stmt) = 0;
  ASSERT_EQ(user->setCount(3), 0);
  delete user;
  EXPECT_EQ(BaseTestAccess::ard(stmt), BaseTestAccess::implicitArd(stmt));
  EXPECT_NE(BaseTestAccess::bindFlags(stmt) & BASE_BIND_BINDINGS_CHANGED, 0);
  EXPECT_EQ(BaseTestAccess::apd(other), BaseTestAccess::implicitApd(other));
  // Only the statement that used it for rows is marked; losing a parameter descriptor does not set
  // this flag.
  EXPECT_EQ(BaseTestAccess::bindFlags(other) & BASE_BIND_BINDINGS_CHANGED, 0);
  EXPECT_EQ(BaseTestAccess::descriptors(conn).count, 0u);
}

TEST_F(DescTest, InnerCallKeepsTheListAndTheLock) {
  // Set before the entrance, so that the call takes the connection's lock.
  BaseTestAccess::threadMode(conn) = BASE_THREAD_PER_CONNECTION;
  BaseDescriptor *ard = BaseTestAccess::ard(stmt);
  // Opens an outer call by hand, with the final 1 asking for the lock. It must be paired with a
  // standardExit given the same value.
  ASSERT_EQ(ard->standardEntrance(BASE_FN_SET_DESC_FIELD, 1), 0);
  addOdbcWarning(BASE_ERR_TRUNCATED);
  // The narrow call inside neither empties the list nor locks again.
  EXPECT_EQ(set(ard, -1, SQL_DESC_COUNT, 0), SQL_ERROR);
  // The outer warning and the inner error are both present.
  EXPECT_EQ(ard->errorList.recordCount(), 2u);
  // Still set after the inner call has returned: only the outer exit clears it.
  EXPECT_NE(ard->kindFlags & BASE_DESC_INNER, 0);
  // EBUSY in the owning thread means the mutex is not recursive, so a second lock by the inner
  // call would have hung.
  EXPECT_EQ(pthread_mutex_trylock(&BaseTestAccess::connectionLock(conn).mutex), EBUSY);
  EXPECT_EQ(ard->standardExit(SQL_ERROR, 1), SQL_ERROR);
  EXPECT_EQ(ard->kindFlags & BASE_DESC_INNER, 0);
  // One exit was enough to release the mutex, so the inner call took no lock of its own.
  ASSERT_EQ(pthread_mutex_trylock(&BaseTestAccess::connectionLock(conn).mutex), 0);
  pthread_mutex_unlock(&BaseTestAccess::connectionLock(conn).mutex);
  // The warning was added first, yet the error leads after the exit, as ODBC ranks errors before
  // warnings.
  std::vector<std::string> sorted = {"07009", "01004"};
  EXPECT_EQ(states(ard->errorList), sorted);
  // Warnings only: SQL_SUCCESS_WITH_INFO.
  ASSERT_EQ(ard->standardEntrance(BASE_FN_GET_DESC_FIELD, 0), 0);
  addOdbcWarning(BASE_ERR_TRUNCATED);
  EXPECT_EQ(ard->standardExit(SQL_SUCCESS, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(ard->errorList.currentFunction, BASE_FN_GET_DESC_FIELD);
}

}  // namespace
