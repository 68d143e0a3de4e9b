/*
 * Ties application buffers to result columns by filling records of the statement's application row
 * descriptor (ARD). A bind grows the descriptor, translates the C type, settles the buffer length
 * and only then stores the binding. A null data pointer unbinds one column, and freeBindings
 * clears them all. Both paths keep highestBoundCol in step with the records' data pointers.
 */
#include "odbc/statement/basebindcol.h"

#include <limits.h>
#include <string.h>

#include "odbc/connection/basecall.h"
#include "odbc/connection/basedrec.h"
#include "odbc/statement/basestmt.h"

namespace {

// C types 9, 10 and 11 of ODBC 2 and their ODBC 3 codes.
constexpr int16_t kOdbc2DateTimeFirst = SQL_DATE;                  // 9
constexpr int16_t kOdbc2DateTimeLast = SQL_TIMESTAMP;              // 11
constexpr int16_t kOdbc3DateTimeShift = SQL_TYPE_DATE - SQL_DATE;  // 82
constexpr int16_t kIntervalCodeBase = 100;                         // SQL_C_INTERVAL_YEAR - 1

// Lengths of the fixed-size C types.
enum : int32_t {
  kLen1 = 1,
  kLen2 = 2,
  kLen4 = 4,
  kLen8 = 8,
  kDateTimeLen = (int32_t)sizeof(SQL_DATE_STRUCT),        // 6, also TIME
  kTimestampLen = (int32_t)sizeof(SQL_TIMESTAMP_STRUCT),  // 16
  kGuidLen = (int32_t)sizeof(SQLGUID),                    // 16
  kIntervalLen = (int32_t)sizeof(SQL_INTERVAL_STRUCT)     // 28
};
static_assert(kDateTimeLen == 6 && kTimestampLen == 16 && kGuidLen == 16 && kIntervalLen == 28,
              "ODBC structure sizes");

bool isIntervalCType(int16_t cType) {
  return cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
}

// The highest ARD record from the last down to 1 with a data pointer, or 0.
uint16_t highestBound(const BaseDescriptor *ard) {
  // The counter is signed and wider than the count, so a count of 0 ends the loop at once. Record
  // 0, the bookmark, is not considered.
  for (int32_t n = ard->getCount(); n >= 1; n--)
    if (ard->getRecord((uint32_t)n)->dataPtr != nullptr) return (uint16_t)n;
  return 0;
}

}  // namespace

// Gives 0 for a type without an entry here, which makes SQLBindCol use the caller's buffer length.
// The ODBC 2 codes 9 to 11 also give 0, so they must be mapped first.
int32_t baseFixedCTypeLength(int16_t cType) {
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_ULONG:
    case SQL_C_SLONG: return kLen4;
    case SQL_C_SHORT:
    case SQL_C_USHORT:
    case SQL_C_SSHORT: return kLen2;
    case SQL_C_DOUBLE:
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT: return kLen8;
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return kLen1;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: return kDateTimeLen;
    case SQL_C_TYPE_TIMESTAMP: return kTimestampLen;
    case SQL_C_GUID: return kGuidLen;
    default: return isIntervalCType(cType) ? kIntervalLen : 0;
  }
}

// Interval types are numbered in code order: 101 gives 1 and 113 gives 13. 0 means the type has no
// code.
int16_t baseCTypeDateTimeCode(int16_t cType) {
  switch (cType) {
    case SQL_C_TYPE_DATE: return SQL_CODE_DATE;
    case SQL_C_TYPE_TIME: return SQL_CODE_TIME;
    case SQL_C_TYPE_TIMESTAMP: return SQL_CODE_TIMESTAMP;
    default: return isIntervalCType(cType) ? (int16_t)(cType - kIntervalCodeBase) : 0;
  }
}

// With mapOdbc2 set, 9 becomes 91 and 11 becomes 93; other types pass unchanged.
int16_t baseOdbc3DateTimeType(int16_t type, bool mapOdbc2) {
  if (!mapOdbc2 || type < kOdbc2DateTimeFirst || type > kOdbc2DateTimeLast) return type;
  return (int16_t)(type + kOdbc3DateTimeShift);
}

// The indicator is read first, so a null there wins over any length. Other indicator values are
// ignored, and without a length pointer the data counts as null-terminated.
SQLLEN baseBoundLength(const BaseRecord *record) {
  SQLLEN word = 0;
  if (record->indicatorPtr != nullptr) {
    memcpy(&word, record->indicatorPtr, sizeof word);
    if (word == SQL_NULL_DATA) return SQL_NULL_DATA;
  }
  if (record->octetLengthPtr == nullptr) return SQL_NTS;
  memcpy(&word, record->octetLengthPtr, sizeof word);
  return word;
}

void baseStoreAppBinding(BaseRecord *record, int16_t cType, void *data, SQLLEN *strLenOrInd,
                         int32_t length) {
  if (int16_t code = baseCTypeDateTimeCode(cType)) record->intervalCode = code;
  record->conciseType = cType;
  record->declaredType = cType;
  record->dataPtr = data;
  record->octetLengthPtr = strLenOrInd;
  record->indicatorPtr = strLenOrInd;
  record->octetLength = length;
  // Keeps the low 16 bits only: a length of 70000 leaves 4464 here, while octetLength holds the
  // whole value.
  record->precision = (int16_t)(length & 0xFFFF);
}

// Never shrinks the descriptor, so higher bindings survive. Gives 1 after posting the memory
// error.
int baseGrowForBinding(BaseDescriptor *descriptor, uint16_t n) {
  if (descriptor->getCount() >= (int32_t)n) return 0;
  if (descriptor->setCount(n) == 0) return 0;
  addOdbcError(BASE_ERR_MEMORY);
  return 1;
}

SQLRETURN BaseStatement::SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                                    SQLLEN bufferLength, SQLLEN *strLenOrInd) {
  BaseStatementCall call(this, SQL_API_SQLBINDCOL, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // Column 0 is refused only when all three capability words are zero.
  if (column == 0 &&
      (connection->keysetCaps | connection->dynamicCaps | connection->staticCaps) == 0) {
    addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
    return call.finish(SQL_ERROR);
  }
  if (baseGrowForBinding(ard, column) != 0) return call.finish(SQL_ERROR);
  bindFlags |= BASE_BIND_BINDINGS_CHANGED;
  BaseRecord *record = ard->getRecord(column);
  if (data == nullptr) {
    if (unbindFlds() != 0) return call.finish(SQL_ERROR);
    record->dataPtr = nullptr;
    // The column may have been the highest: with 1 and 3 bound, unbinding 3 gives 1.
    highestBoundCol = highestBound(ard);
    return call.finish(SQL_SUCCESS);
  }
  const int16_t type = baseOdbc3DateTimeType(
      cType, connection->odbc2Behaviour() ||
                 (connection->workArounds2 & BASE_WA2_ODBC3_DATETIME_CTYPES) != 0);
  int32_t length = baseFixedCTypeLength(type);
  if (length == 0) length = baseClampLength(bufferLength);
  baseStoreAppBinding(record, type, data, strLenOrInd, length);
  record->stateBits |= BASE_REC_BINDING_CHANGED;
  if (column > highestBoundCol) highestBoundCol = column;
  return call.finish(SQL_SUCCESS);
}

int BaseStatement::freeBindings() {
  if (unbindFlds() != 0) return 1;
  // Starts at 0 to clear the bookmark binding too.
  for (uint32_t n = 0; n < ard->records.count; n++) ard->getRecord(n)->dataPtr = nullptr;
  highestBoundCol = 0;
  bindFlags &= (uint8_t)~BASE_BIND_BINDINGS_CHANGED;
  return 0;
}
