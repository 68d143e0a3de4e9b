/*
 * Exercises the descriptor records behind bound columns, result columns, parameters and
 * current-of-cursor keys. Most records come from a statement's descriptors: the count is set
 * first, then the record is fetched and cast to the kind that descriptor holds. The tests follow
 * what is done to a record after that, from its defaults through moving its pointers per row to
 * copying it into another kind. Much of the checking is about ownership, that is, which texts,
 * type information and buffers a copy shares and which it duplicates.
 */
#include "odbc/connection/basedrec.h"

#include <gtest/gtest.h>
#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedesc.h"
#include "odbc/testsupport/stmttest.h"
#include "odbc/testsupport/testaccess.h"

using odbc_test::StmtTest;
using odbc_test::TestStatement;

namespace {

class RecordTest : public StmtTest {
 protected:
  // The count must reach n before record n can be fetched. The check is an EXPECT because ASSERT
  // macros cannot be used in a function that returns a value.
  BaseAXDRecord *ardRecord(uint16_t n) {
    EXPECT_EQ(BaseTestAccess::ard(stmt)->setCount(n), 0);
    return static_cast<BaseAXDRecord *>(BaseTestAccess::ard(stmt)->getRecord(n));
  }
};

TEST_F(RecordTest, ConstructionDefaultsPerKind) {
  BaseAXDRecord *a = ardRecord(1);
  EXPECT_EQ(a->conciseType, SQL_C_DEFAULT);
  EXPECT_EQ(a->declaredType, SQL_C_DEFAULT);
  EXPECT_EQ(a->descriptor, BaseTestAccess::ard(stmt));
  ASSERT_EQ(BaseTestAccess::ird(stmt)->setCount(2), 0);
  // A fresh IRD record does not start with length 0, so code must not take 0 as the sign of an
  // untouched record.
  EXPECT_EQ(BaseTestAccess::ird(stmt)->getRecord(2)->length, -11);
  ASSERT_EQ(BaseTestAccess::ipd(stmt)->setCount(3), 0);
  BaseIPDRecord *p = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(3));
  // The number follows from the record's position in the descriptor.
  EXPECT_EQ(p->parameterNumber, 3);
  EXPECT_EQ(p->paramType, SQL_PARAM_INPUT);
  EXPECT_EQ(p->declaredParamType, SQL_PARAM_INPUT);
  EXPECT_FALSE(p->isConsistent());
  BaseCofC cofc(conn);
  EXPECT_EQ(cofc.records.count, 0u);
  // A count of 0 still makes record 0 available, although the new descriptor held no records at
  // all. That record belongs to no parameter yet, hence the number -1 below.
  ASSERT_EQ(cofc.setCount(0), 0);
  BaseCofCRecord *c = static_cast<BaseCofCRecord *>(cofc.getRecord(0));
  EXPECT_EQ(c->parameterNumber, -1);
  EXPECT_EQ(c->paramType, SQL_PARAM_INPUT);
  EXPECT_EQ(c->getDriverInfo(), 0);
}

// The size is the longest text a value can need. NUMERIC(10, 2) takes ten digits, sign and point,
// 12 in all, and scale -2 takes two zeros and a sign, 13. A timestamp with scale 6 takes 19 + 1 +
// 6 = 26. Day to second with leading precision 2 and scale 2 takes 2 + 1 + 8 + 1 + 2 = 14. Binary
// data needs two characters a byte: 1073741823 bytes just fit, and 2000000000 are capped at
// 2147483647.
TEST_F(RecordTest, DisplaySizeAndRadix) {
  struct Case {
    int16_t type;
    int16_t precision;
    int16_t scale;
    int32_t length;
    int32_t intervalPrecision;
    uint16_t flags;
    int32_t display;
    int16_t radix;
  } cases[] = {
      {SQL_NUMERIC, 10, 2, 0, 0, 0, 12, 10},
      {SQL_NUMERIC, 10, 2, 0, 0, BASE_REC_UNSIGNED, 11, 10},
      {SQL_DECIMAL, 10, -2, 0, 0, 0, 13, 10},
      {SQL_DECIMAL, 10, 0, 0, 0, BASE_REC_NO_SIGN, 10, 10},
      {SQL_TYPE_TIME, 0, 3, 0, 0, 0, 12, 0},
      {SQL_TYPE_TIME, 0, 0, 0, 0, 0, 8, 0},
      {SQL_TYPE_TIMESTAMP, 0, 6, 0, 0, 0, 26, 0},
      {SQL_TYPE_DATE, 0, 0, 0, 0, 0, 10, 0},
      {SQL_VARBINARY, 0, 0, 2000000000, 0, 0, 2147483647, 0},
      {SQL_BINARY, 0, 0, 1073741823, 0, 0, 2147483646, 0},
      {SQL_VARCHAR, 0, 0, 40, 0, 0, 40, 0},
      {SQL_GUID, 0, 0, 36, 0, 0, 36, 0},
      {SQL_BIT, 0, 0, 0, 0, 0, 1, 10},
      {SQL_TINYINT, 0, 0, 0, 0, BASE_REC_UNSIGNED, 3, 10},
      {SQL_SMALLINT, 0, 0, 0, 0, 0, 6, 10},
      {SQL_INTEGER, 0, 0, 0, 0, BASE_REC_UNSIGNED, 10, 10},
      {SQL_INTEGER, 0, 0, 0, 0, 0, 11, 10},
      {SQL_BIGINT, 0, 0, 0, 0, 0, 20, 10},
      {SQL_REAL, 0, 0, 0, 0, 0, 13, 2},
      {SQL_DOUBLE, 0, 0, 0, 0, 0, 22, 2},
      {SQL_INTERVAL_SECOND, 0, 3, 0, 2, 0, 6, 0},
      {SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 0, 2, 0, 5, 0},
      {SQL_INTERVAL_DAY_TO_MINUTE, 0, 0, 0, 2, 0, 8, 0},
      {SQL_INTERVAL_DAY_TO_SECOND, 0, 2, 0, 2, 0, 14, 0},
      {SQL_INTERVAL_HOUR_TO_SECOND, 0, 0, 0, 2, 0, 8, 0},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 1, 0, 2, 0, 7, 0},
      {SQL_INTERVAL_MONTH, 0, 0, 0, 4, 0, 4, 0},
      {SQL_UNKNOWN_TYPE, 5, 0, 9, 0, 0, 0, 0},
  };
  // Size and radix depend on the record's own fields alone, so no descriptor is needed. One record
  // serves all cases because the loop sets each of these inputs again.
  BaseIRDRecord r(nullptr);
  for (const Case &c : cases) {
    r.conciseType = c.type;
    r.precision = c.precision;
    r.scale = c.scale;
    r.length = c.length;
    r.intervalPrecision = c.intervalPrecision;
    r.recordFlags = c.flags;
    EXPECT_EQ(r.getDisplaySize(), c.display) << "type " << c.type << " scale " << c.scale;
    // REAL and DOUBLE have radix 2 here, unlike deduceRadix, which answers 10 for both. Types that
    // are not numeric have radix 0.
    EXPECT_EQ(r.getPrecRadix(), c.radix) << "type " << c.type;
  }
}

TEST_F(RecordTest, ColumnWiseBumpMovesByOctetLengthAndLengthWidth) {
  char data[200];
  SQLLEN indicators[10];
  SQLLEN lengths[10];
  BaseAXDRecord *a = ardRecord(1);
  a->dataPtr = data;
  a->indicatorPtr = indicators;
  a->octetLengthPtr = lengths;
  a->octetLength = 20;
  // A row size of 0 means column-wise binding: the data moves by 3 * 20 = 60 bytes, the two length
  // arrays by three SQLLEN elements.
  a->bumpUpDataPtr(0, 3);
  EXPECT_EQ(a->dataPtr, (void *)&data[60]);
  EXPECT_EQ(a->indicatorPtr, &indicators[3]);
  EXPECT_EQ(a->octetLengthPtr, &lengths[3]);
  // Going back takes the same row size and row number as going up, otherwise the pointers would
  // not return to their start.
  a->bumpBackDataPtr(0, 3);
  EXPECT_EQ(a->dataPtr, (void *)data);
  EXPECT_EQ(a->indicatorPtr, indicators);
  EXPECT_EQ(a->octetLengthPtr, lengths);
  // Row 0 without a bind offset moves nothing; a null pointer stays null.
  a->indicatorPtr = nullptr;
  a->bumpUpDataPtr(0, 0);
  EXPECT_EQ(a->dataPtr, (void *)data);
  EXPECT_EQ(a->indicatorPtr, nullptr);
  a->bumpBackDataPtr(0, 0);
  EXPECT_EQ(a->dataPtr, (void *)data);
  // A bind offset applies to row 0 as well.
  SQLLEN offset = 8;
  // The record holds a pointer to the offset, not its value, so the application can change it
  // between calls.
  static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->bindOffsetPtr = &offset;
  a->bumpUpDataPtr(0, 0);
  EXPECT_EQ(a->dataPtr, (void *)&data[8]);
  // The offset counts bytes, not elements, and moves the length pointer just as it moves the data
  // pointer.
  EXPECT_EQ(a->octetLengthPtr, (SQLLEN *)((char *)lengths + 8));
  offset = 100;  // the remembered offset is the one undone
  a->bumpBackDataPtr(0, 0);
  EXPECT_EQ(a->dataPtr, (void *)data);
  EXPECT_EQ(a->octetLengthPtr, lengths);
}

TEST_F(RecordTest, RowWiseBumpMovesEveryPointerByRowAndOffset) {
  struct Row {
    char value[32];
    SQLLEN indicator;
    SQLLEN length;
  };
  // The expected distances rest on this layout: 32 + 8 + 8 bytes, so row 2 with offset 8 lies 2 *
  // 48 + 8 = 104 bytes further on.
  static_assert(sizeof(Row) == 48, "row of 48 bytes");
  Row rows[4];
  BaseAXDRecord *a = ardRecord(1);
  a->dataPtr = rows[0].value;
  a->indicatorPtr = &rows[0].indicator;
  a->octetLengthPtr = &rows[0].length;
  SQLLEN offset = 8;
  static_cast<BaseAXD *>(BaseTestAccess::ard(stmt))->bindOffsetPtr = &offset;
  // With a row size given, the row is the stride for all three pointers, so octetLength does not
  // have to be set.
  a->bumpUpDataPtr(sizeof(Row), 2);
  EXPECT_EQ((char *)a->dataPtr - rows[0].value, 104);
  EXPECT_EQ((char *)a->indicatorPtr - (char *)&rows[0].indicator, 104);
  EXPECT_EQ((char *)a->octetLengthPtr - (char *)&rows[0].length, 104);
  a->bumpBackDataPtr(sizeof(Row), 2);
  EXPECT_EQ(a->dataPtr, (void *)rows[0].value);
  EXPECT_EQ(a->indicatorPtr, &rows[0].indicator);
  EXPECT_EQ(a->octetLengthPtr, &rows[0].length);
}

TEST_F(RecordTest, CopyRulesBetweenKinds) {
  ASSERT_EQ(BaseTestAccess::ird(stmt)->setCount(1), 0);
  BaseIRDRecord *c = static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(1));
  c->conciseType = SQL_TYPE_TIMESTAMP;
  // A scale below 0 on purpose: both copies taken from this record raise it to 0.
  c->scale = -1;
  c->precision = 23;
  c->recordFlags = BASE_REC_UNSIGNED | BASE_REC_CARRIED;
  ASSERT_EQ(c->setName("ts", 2), 0);
  c->tableName = ramAllocStr("orders");
  c->irdFlags = BASE_IRD_DRIVER_COLUMN;
  c->searchable = 3;
  // IRD into ARD: scale raised to 0, flags cleared, declared type follows.
  BaseAXDRecord *a = ardRecord(1);
  ASSERT_EQ(a->copy(c), 0);
  EXPECT_EQ(a->conciseType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(a->declaredType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(a->scale, 0);
  EXPECT_EQ(a->precision, 23);
  EXPECT_EQ(a->recordFlags, 0);
  ASSERT_NE(a->name, nullptr);
  // The name is duplicated, so either record can be changed or freed without touching the other.
  EXPECT_NE(a->name, c->name);
  EXPECT_STREQ(a->name, "ts");
  // ARD to ARD: pointers copied, only the carried flag kept.
  BaseAXDWR other(conn, BASE_DESC_IMPLICIT);
  ASSERT_EQ(other.setCount(1), 0);
  BaseAXDRecord *b = static_cast<BaseAXDRecord *>(other.getRecord(1));
  char buffer[4];
  a->dataPtr = buffer;
  a->recordFlags = BASE_REC_CARRIED | BASE_REC_UNSIGNED;
  // Now differs from the concise type, which is still the timestamp. The copy's concise type turns
  // out as SQL_C_SLONG, so it is taken from the declared type.
  a->declaredType = SQL_C_SLONG;
  ASSERT_EQ(b->copy(a), 0);
  // The bound buffer belongs to the application, so both records point at the same one.
  EXPECT_EQ(b->dataPtr, (void *)buffer);
  EXPECT_EQ(b->recordFlags, BASE_REC_CARRIED);
  EXPECT_EQ(b->conciseType, SQL_C_SLONG);
  // IRD to IRD: the texts become owned copies, the column flags follow.
  TestStatement *second = newStatement();
  ASSERT_EQ(BaseTestAccess::ird(second)->setCount(1), 0);
  BaseIRDRecord *d = static_cast<BaseIRDRecord *>(BaseTestAccess::ird(second)->getRecord(1));
  ASSERT_EQ(d->copy(c), 0);
  ASSERT_NE(d->tableName, nullptr);
  EXPECT_NE(d->tableName, c->tableName);
  EXPECT_STREQ(d->tableName, "orders");
  EXPECT_EQ(d->searchable, 3);
  EXPECT_EQ(d->irdFlags, BASE_IRD_DRIVER_COLUMN);
  EXPECT_EQ(d->recordFlags, BASE_REC_UNSIGNED | BASE_REC_CARRIED);
  EXPECT_EQ(d->scale, 0);
  // IPD to IPD: parameter description and types follow.
  ASSERT_EQ(BaseTestAccess::ipd(stmt)->setCount(2), 0);
  BaseIPDRecord *p = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(2));
  p->conciseType = SQL_DECIMAL;
  p->paramPrecision = 12;
  p->paramScale = 4;
  p->paramType = SQL_PARAM_INPUT;
  // Declared and current type differ so that the copy shows where each goes: the declared type
  // becomes both types of the target, and the source's current type ends up in driverValues[0].
  p->declaredParamType = SQL_PARAM_OUTPUT;
  p->paramFlags = BASE_IPD_INPUT_ONLY | BASE_IPD_CONSTRUCT_CLEARED;
  ASSERT_EQ(BaseTestAccess::ipd(second)->setCount(1), 0);
  BaseIPDRecord *q = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(second)->getRecord(1));
  ASSERT_EQ(q->copy(p), 0);
  // The number is copied, not derived from the position: the target is record 1 of its descriptor
  // but describes parameter 2.
  EXPECT_EQ(q->parameterNumber, 2);
  EXPECT_EQ(q->precision, 12);
  EXPECT_EQ(q->paramScale, 4);
  EXPECT_EQ(q->paramType, SQL_PARAM_OUTPUT);
  EXPECT_EQ(q->declaredParamType, SQL_PARAM_OUTPUT);
  EXPECT_EQ(q->driverValues[0], SQL_PARAM_INPUT);
  // BASE_IPD_CONSTRUCT_CLEARED stays behind; only the input-only flag is carried over.
  EXPECT_EQ(q->paramFlags, BASE_IPD_INPUT_ONLY);
  // Application source into an IPD record: input parameter, no flags.
  ASSERT_EQ(q->copy(a), 0);
  // The target still held an output parameter from the previous copy, so this shows that the old
  // description is replaced. Even the carried flag, which survives between application records, is
  // dropped here.
  EXPECT_EQ(q->paramType, SQL_PARAM_INPUT);
  EXPECT_EQ(q->recordFlags, 0);
  EXPECT_EQ(q->typeInfo, nullptr);
}

TEST_F(RecordTest, TypeInformationIsSharedUntilChanged) {
  BaseTypeInfo shared = {};
  shared.typeName = ramAllocStr("INTEGER");
  shared.localTypeName = 7;
  shared.maximumScale = 3;
  ASSERT_EQ(BaseTestAccess::ird(stmt)->setCount(2), 0);
  BaseIRDRecord *r1 = static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(1));
  BaseIRDRecord *r2 = static_cast<BaseIRDRecord *>(BaseTestAccess::ird(stmt)->getRecord(2));
  // ownsTypeInfo stays 0, so the record only borrows the structure and must neither change nor
  // free it.
  r1->typeInfo = &shared;
  ASSERT_EQ(r2->copy(r1), 0);
  EXPECT_EQ(r2->typeInfo, &shared);  // shared, not copied
  // A setter on borrowed information first makes a private copy, texts included, and changes that.
  // The shared structure keeps 7 while the record reads 9.
  ASSERT_EQ(r1->setLocalTypeNameID(9), 0);
  EXPECT_EQ(shared.localTypeName, 7);
  ASSERT_NE(r1->typeInfo, &shared);
  EXPECT_EQ(r1->ownsTypeInfo, 1);
  EXPECT_EQ(r1->typeInfo->localTypeName, 9);
  EXPECT_STREQ(r1->typeInfo->typeName, "INTEGER");
  EXPECT_NE(r1->typeInfo->typeName, shared.typeName);
  EXPECT_EQ(r1->typeInfo->maximumScale, 3);
  // An owned copy is copied again by a record copy.
  ASSERT_EQ(r2->copy(r1), 0);
  EXPECT_EQ(r2->ownsTypeInfo, 1);
  EXPECT_NE(r2->typeInfo, r1->typeInfo);
  ASSERT_EQ(r2->setLiteralPrefix("'"), 0);
  ASSERT_EQ(r2->setTypeName("INT"), 0);
  EXPECT_STREQ(r2->typeInfo->literalPrefix, "'");
  // Both records own separate copies by now, so renaming the type in one leaves the other alone.
  EXPECT_STREQ(r1->typeInfo->typeName, "INTEGER");
  // Without memory the record keeps its shared information.
  BaseIRDRecord r3(BaseTestAccess::ird(stmt));
  r3.typeInfo = &shared;
  for (int pass : {0, 1}) {  // the text, then the copy of the information
    // Pass 0 fails the first allocation, pass 1 lets one succeed and fails the second. Either way
    // the setter returns 1 with the record unchanged, so the new information may be attached only
    // after both have succeeded. The guard ends with each pass.
    odbc_test::FailNext fail(1, pass);
    EXPECT_EQ(r3.setLiteralSuffix("x"), 1);
    EXPECT_EQ(r3.typeInfo, &shared);
    EXPECT_EQ(r3.ownsTypeInfo, 0);
  }
  EXPECT_EQ(shared.literalSuffix, nullptr);
  // Copying from null gives an empty structure, not null.
  BaseTypeInfo *empty = copyTypeInfo(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->typeName, nullptr);
  deleteTypeInfo(empty);
  // The structure itself is a local variable, so only its texts are freed. By now r1 and r2 use
  // their own copies, and r3 merely borrows.
  freeTypeInfoTexts(shared);
}

TEST_F(RecordTest, ParameterAccessorsReadTheApplicationRecord) {
  // Sizes the APD and the IPD together. A parameter's SQL side and application side are found
  // under the same number, here 2.
  ASSERT_EQ(stmt->allocArrays(2, BASE_ARRAYS_PARAMS), 0);
  BaseIPDRecord *p = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(2));
  BaseAXDRecord *a = static_cast<BaseAXDRecord *>(BaseTestAccess::apd(stmt)->getRecord(2));
  p->conciseType = SQL_INTEGER;
  // The application record still has SQL_C_DEFAULT, so the C type is derived from the SQL type.
  // For wide characters the result also depends on whether the application is an ANSI one.
  EXPECT_EQ(p->getCType(), SQL_C_LONG);  // SQL_C_DEFAULT resolved
  p->conciseType = SQL_WVARCHAR;
  EXPECT_EQ(p->getCType(), SQL_C_WCHAR);
  BaseTestAccess::ansiApplication(conn) = 1;
  EXPECT_EQ(p->getCType(), SQL_C_CHAR);
  char value[8];
  SQLLEN indicator = 0;
  SQLLEN length = 0;
  a->conciseType = SQL_C_CHAR;
  a->dataPtr = value;
  a->indicatorPtr = &indicator;
  a->octetLengthPtr = &length;
  a->octetLength = 8;
  EXPECT_EQ(p->getCType(), SQL_C_CHAR);
  EXPECT_EQ(p->getParamBuf(), (void *)value);
  EXPECT_EQ(p->getParamIndicator(), &indicator);
  EXPECT_EQ(p->getParamLen(), &length);
  EXPECT_EQ(p->getParamMaxLen(), 8);
  // A parameter the APD does not hold reads nothing.
  ASSERT_EQ(BaseTestAccess::ipd(stmt)->setCount(3), 0);
  BaseIPDRecord *beyond = static_cast<BaseIPDRecord *>(BaseTestAccess::ipd(stmt)->getRecord(3));
  EXPECT_EQ(beyond->getParamBuf(), nullptr);
  EXPECT_EQ(beyond->getParamMaxLen(), 0);
}

TEST_F(RecordTest, CurrentOfCursorRecordsCarryTheirOwnValue) {
  BaseCofC source(conn);
  BaseCofC target(conn);
  // Unlike setCount, this number includes record 0, so a true count of 2 gives records 0 and 1.
  ASSERT_EQ(source.setTrueCount(2), 0);
  BaseCofCRecord *s = static_cast<BaseCofCRecord *>(source.getRecord(1));
  s->valueMaxLength = 6;
  // The buffer holds six bytes, of which four are valid. It comes from ramAlloc because the record
  // owns its value.
  s->valueBuffer = (char *)ramAlloc(6);
  memcpy(s->valueBuffer, "abcdef", 6);
  s->valueLength = 4;
  s->valueCType = SQL_C_CHAR;
  s->precision = 9;
  ASSERT_EQ(target.copy(&source), 0);
  EXPECT_EQ(target.records.count, 2u);
  BaseCofCRecord *t = static_cast<BaseCofCRecord *>(target.getRecord(1));
  ASSERT_NE(t->valueBuffer, nullptr);
  EXPECT_NE(t->valueBuffer, s->valueBuffer);
  // Just the four valid bytes are compared; nothing is expected of the other two, though the
  // capacity of six is copied as well.
  EXPECT_EQ(memcmp(t->valueBuffer, "abcd", 4), 0);
  EXPECT_EQ(t->getCType(), SQL_C_CHAR);
  // These accessors answer from the record itself, where an IPD record would look into the APD.
  // There is no separate indicator, so that pointer is null.
  EXPECT_EQ(t->getParamBuf(), (void *)t->valueBuffer);
  EXPECT_EQ(t->getParamIndicator(), nullptr);
  EXPECT_EQ(*t->getParamLen(), 4);
  EXPECT_EQ(t->getParamMaxLen(), 6);
  EXPECT_EQ(t->precision, 9);
  // An empty source empties the target, record 0 included.
  BaseCofC empty(conn);
  ASSERT_EQ(target.copy(&empty), 0);
  EXPECT_EQ(target.records.count, 0u);
}

}  // namespace
