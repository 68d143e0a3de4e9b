/*
 * Stores what an application binds to a statement's parameters and checks it before use.
 * SQLBindParameter writes two records under the same number, the SQL side in ipd and the
 * application side in apd, and clears the validated mark. The check runs at once for output
 * directions; the other entry, validateParam(number, nullCheck), checks a record bound earlier and
 * skips it while the mark is set. Checking also completes the records, resolving a default C type
 * and filling in fixed sizes. The lookups at the end turn parameter numbers into records, first
 * from ipd and past numParams from cofcDesc.
 */
#include "odbc/statement/basebindparam.h"

#include <limits.h>
#include <string.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/statement/basebindcol.h"
#include "odbc/statement/basestmt.h"

namespace {

// Sizes the work-arounds and the type rules give.
constexpr int16_t kWideNumericPrecision = 40;
constexpr int16_t kWideNumericScale = 20;
constexpr int16_t kZeroSizeNumericPrecision = 15;
constexpr int32_t kZeroSizeTextLength = 256;
constexpr int32_t kUnknownSizeTextLength = 2000;
// An application's SQLULEN size of all one bits turns into this value, because SQLBindParameter
// casts it to the signed SQLLEN before clamping it.
constexpr int32_t kUnknownSize = -1;
constexpr int16_t kDefaultTimestampPrecision = 19;  // yyyy-mm-dd hh:mm:ss
// Precision is this base plus the fraction digits: yyyy-mm-dd hh:mm:ss.fff has precision 23 and
// scale 3.
constexpr int16_t kTimestampFractionBase = 20;      // the same with its point
constexpr int16_t kMaxTimestampScale = 9;
constexpr int16_t kHourTimestampPrecision = 13;  // yyyy-mm-dd hh
constexpr int16_t kHourTimestampScale = -4;
constexpr int16_t kMinuteTimestampPrecision = 16;  // yyyy-mm-dd hh:mm
constexpr int16_t kMinuteTimestampScale = -2;
constexpr int16_t kGuidPrecision = 16;
constexpr int16_t kIntervalCodeBase = 100;

// Precision, length and scale of the fixed-size SQL types.
struct FixedSqlSize {
  int16_t sqlType;
  int16_t precision;
  int32_t length;
};
// A type missing here, such as SQL_TYPE_DATE, passes through the lookup in checkParam unchanged
// and keeps the sizes from its binding.
constexpr FixedSqlSize kFixedSqlSizes[] = {
    {SQL_BIT, 1, 1},      {SQL_TINYINT, 3, 1}, {SQL_BIGINT, 20, 8}, {SQL_INTEGER, 10, 4},
    {SQL_SMALLINT, 5, 2}, {SQL_FLOAT, 15, 8},  {SQL_DOUBLE, 15, 8}, {SQL_REAL, 7, 4},
};

// Saturates instead of wrapping: a column size of 40000 becomes precision 32767, where a plain
// cast would make it negative.
int16_t clamp16(int32_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return (int16_t)value;
}

// The long types are left out on purpose of the rules that use this: a zero length is refused for
// the types listed, while checkParam sends the long ones to the literal limit instead.
bool isTextOrBinarySqlType(int16_t sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY: return true;
    default: return false;
  }
}

bool isTextOrBinaryCType(int16_t cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

bool isIntervalSqlType(int16_t sqlType) {
  return sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// The part of an interval's text that is not its leading field.
int32_t intervalFixedPart(int16_t sqlType, int16_t digits) {
  switch (sqlType) {
    // The point counts as well, so 3 fraction digits take 4 characters.
    case SQL_INTERVAL_SECOND: return digits > 0 ? digits + 1 : 0;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE: return 3;
    case SQL_INTERVAL_DAY_TO_MINUTE: return 6;
    // The text " hh:mm:ss" takes 9 characters; 3 fraction digits and their point make it 13, so a
    // column size of 16 leaves 3 digits for the days.
    case SQL_INTERVAL_DAY_TO_SECOND: return digits > 0 ? digits + 10 : 9;
    case SQL_INTERVAL_HOUR_TO_SECOND: return digits > 0 ? digits + 7 : 6;
    case SQL_INTERVAL_MINUTE_TO_SECOND: return digits > 0 ? digits + 4 : 3;
    default: return 0;  // year, month, day, hour, minute
  }
}

// The record holds both values twice; setting the pairs together keeps them equal.
void setPrecisionScale(BaseIPDRecord *record, int16_t precision, int16_t scale) {
  record->precision = record->paramPrecision = precision;
  record->scale = record->paramScale = scale;
}

// Cuts a long parameter to the data source's literal limit (an info type).
void cutToLiteralLimit(BaseConnection *connection, uint16_t number, BaseIPDRecord *record,
                       uint16_t infoType) {
  if (connection->paramsExemptFromLiteralLimit()) return;
  intptr_t limit = 0;
  // A data source that cannot report its limit is treated as having none.
  if (connection->getIntInfo(infoType, &limit) != 0) limit = 0;
  // A length of -1 lies below any positive limit, so an unknown size is left as it is.
  if (limit == 0 || limit >= record->length) return;
  record->length = (int32_t)limit;
  addOdbcWarning(BASE_ERR_GENERAL_WARNING, BASE_MSG_LITERAL_CUT) << (uint32_t)number;
}

// Checks a timestamp's precision and scale; 0, or 1 posted.
int checkTimestamp(uint16_t number, BaseIPDRecord *record) {
  const int16_t p = record->precision;
  const int16_t s = record->scale;
  // Refuses a negative scale given by the application. The hour and minute cases below store
  // negative scales themselves, so a record that passed must not run through this check again
  // without a new binding.
  if (s < 0) {
    addOdbcError(BASE_ERR_INCONSISTENT);
    return 1;
  }
  // A positive scale must agree with the precision: 23 with scale 3 passes, 23 with scale 2 fails.
  if (s > kMaxTimestampScale || (s > 0 && p != kTimestampFractionBase + s)) {
    addOdbcError(BASE_ERR_INCONSISTENT, BASE_MSG_TIMESTAMP_SCALE)
        << (uint32_t)number << (int32_t)p << (int32_t)s;
    return 1;
  }
  // From here on the scale is 0 and follows from the precision: 26 gives scale 6, while 20, a
  // point with no digits after it, is refused.
  if (s > 0 || p == kDefaultTimestampPrecision) return 0;
  if (p == kHourTimestampPrecision) {
    setPrecisionScale(record, p, kHourTimestampScale);
  } else if (p == kMinuteTimestampPrecision) {
    setPrecisionScale(record, p, kMinuteTimestampScale);
  } else if (p > kTimestampFractionBase && p <= kTimestampFractionBase + kMaxTimestampScale) {
    setPrecisionScale(record, p, (int16_t)(p - kTimestampFractionBase));
  } else {
    addOdbcError(BASE_ERR_BAD_PRECISION, BASE_MSG_TIMESTAMP_PRECISION)
        << (uint32_t)number << (int32_t)p;
    return 1;
  }
  return 0;
}

// SQL_DESC_LENGTH, precision and scale of a new binding.
void sizeIpdRecord(BaseConnection *connection, BaseIPDRecord *record, int16_t sqlType, int32_t size,
                   int16_t digits) {
  // Clears what an earlier binding left. The numeric, time and timestamp cases return without
  // setting a length, so theirs stays 0.
  record->length = 0;
  setPrecisionScale(record, 0, 0);
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // The wide work-around comes first and replaces whatever size the application gave, zero
      // included. With neither work-around a zero size stays 0 and checkParam refuses it.
      if (connection->getWorkArounds() & BASE_WA_NUMERIC_PARAMS_40_20)
        setPrecisionScale(record, kWideNumericPrecision, kWideNumericScale);
      else if (size == 0 && (connection->getWorkArounds() & BASE_WA_ZERO_SIZE_PARAMS))
        setPrecisionScale(record, kZeroSizeNumericPrecision, 0);
      else
        setPrecisionScale(record, clamp16(size), digits);
      return;
    case SQL_TYPE_TIME: setPrecisionScale(record, clamp16(size), digits); return;
    case SQL_TYPE_TIMESTAMP:
      if ((connection->getWorkArounds2() & BASE_WA2_TIMESTAMP_FROM_TYPE_INFO) == 0) {
        setPrecisionScale(record, clamp16(size), digits);
        return;
      }
      // Stands if the type table has no timestamp entry; the first entry with either the ODBC 3 or
      // the ODBC 2 code replaces it.
      setPrecisionScale(record, kDefaultTimestampPrecision, 0);
      for (uint16_t i = 0; i < connection->getTypeCount(); i++) {
        const BaseTypeInfo &t = connection->getTypeTable()[i];
        if (t.dataType == SQL_TYPE_TIMESTAMP || t.dataType == SQL_TIMESTAMP) {
          setPrecisionScale(record, clamp16(t.columnSize), t.maximumScale);
          break;
        }
      }
      return;
    default: break;
  }
  if (isTextOrBinarySqlType(sqlType)) {
    if (size == 0 && (connection->getWorkArounds() & BASE_WA_ZERO_SIZE_PARAMS))
      size = kZeroSizeTextLength;
    else if (size == kUnknownSize && (connection->getWorkArounds() & BASE_WA_UNKNOWN_SIZE_PARAMS))
      size = kUnknownSizeTextLength;
  }
  // For the types in kFixedSqlSizes these values are provisional, as checkParam overwrites them.
  record->length = size;
  setPrecisionScale(record, clamp16(size), digits);
}

// Whether the value of parameter set paramRow is SQL_NULL_DATA: the length
// element of that set, stepped by the bind type (sizeof(SQLLEN) column-wise)
// and moved by the bind offset unless the work-around says otherwise.
bool valueIsNull(const BaseStatement *statement, const BaseAXDRecord *record) {
  const BaseAXD *owner = static_cast<const BaseAXD *>(record->descriptor);
  if (record->octetLengthPtr == nullptr || owner == nullptr) return false;
  intptr_t offset = 0;
  if (owner->bindOffsetPtr != nullptr &&
      (statement->getConnection()->getWorkArounds2() & BASE_WA2_KEEP_PARAMS) == 0)
    memcpy(&offset, owner->bindOffsetPtr, sizeof offset);
  // Row-wise with a 24-byte structure, set 2 is read 48 bytes past set 0; column-wise with 8-byte
  // lengths it is 16 bytes.
  const size_t step = owner->bindType != SQL_BIND_BY_COLUMN ? owner->bindType : sizeof(SQLLEN);
  SQLLEN length;
  memcpy(&length, (const char *)record->octetLengthPtr + offset + step * statement->getParamRow(),
         sizeof length);  // a row-wise structure need not align it
  return length == SQL_NULL_DATA;
}

// The checks of validateParam after the mark; 0, or 1 posted.
int checkParam(BaseStatement *statement, uint16_t number, BaseAXDRecord *a, BaseIPDRecord *p,
               uint16_t nullCheck) {
  BaseConnection *connection = statement->getConnection();
  const int16_t sqlType = p->conciseType;
  // The resolved type is written back into the record, so the fixed-length step at the end of this
  // function works on a concrete C type.
  if (a->conciseType == SQL_C_DEFAULT)
    a->conciseType = BaseMapSqlTypeToCType(sqlType, connection->isAnsiApplication());
  else if (BaseIsCToSqlValid(number, a->conciseType, sqlType) != 0)
    return 1;
  switch (sqlType) {
    case SQL_GUID:
      if (p->precision != kGuidPrecision) {
        addOdbcError(BASE_ERR_INCONSISTENT);
        return 1;
      }
      break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      cutToLiteralLimit(connection, number, p, SQL_MAX_CHAR_LITERAL_LEN);
      break;
    case SQL_LONGVARBINARY:
      cutToLiteralLimit(connection, number, p, SQL_MAX_BINARY_LITERAL_LEN);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (p->scale < 0 && !connection->negativeScaleParamsAccepted()) {
        addOdbcError(BASE_ERR_INCONSISTENT, BASE_MSG_NEGATIVE_SCALE) << (uint32_t)number;
        return 1;
      }
      // Reached with 0 only when no work-around in sizeIpdRecord replaced the size.
      if (p->precision == 0) {
        addOdbcError(BASE_ERR_BAD_PRECISION, BASE_MSG_ZERO_SIZE) << (uint32_t)number;
        return 1;
      }
      break;
    case SQL_TYPE_TIMESTAMP:
      if (checkTimestamp(number, p) != 0) return 1;
      break;
    default:
      if (isTextOrBinarySqlType(sqlType)) {
        // A NULL needs no size, so it may have length 0. With nullCheck 0, as at bind time, the
        // application's length word is not read at all.
        if (p->length == 0 && !(nullCheck && valueIsNull(statement, a))) {
          addOdbcError(BASE_ERR_BAD_PRECISION, BASE_MSG_ZERO_SIZE) << (uint32_t)number;
          return 1;
        }
        break;
      }
      for (const FixedSqlSize &f : kFixedSqlSizes) {
        if (f.sqlType != sqlType) continue;
        // An SQL_INTEGER parameter ends with precision 10, scale 0 and length 4, whatever column
        // size was bound.
        setPrecisionScale(p, f.precision, 0);
        p->length = f.length;
        break;
      }
      break;
  }
  // SQL_C_GUID keeps the length the application gave.
  if (a->conciseType != SQL_C_GUID)
    if (int32_t fixed = baseFixedCTypeLength(a->conciseType)) a->octetLength = fixed;
  return 0;
}

}  // namespace

// Accepts any binding. SQLBindParameter gives up on a return of exactly 1, and calls this with the
// type codes already mapped but before it writes to the records.
int BaseStatement::verifyBindInfo(uint16_t, int16_t, int16_t, int16_t, SQLULEN, int16_t, SQLLEN) {
  return 0;
}

int BaseStatement::earlyBindParam(uint16_t) { return 0; }

SQLRETURN BaseStatement::SQLNumParams(SQLSMALLINT *count) {
  BaseStatementCall call(this, SQL_API_SQLNUMPARAMS, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (count != nullptr) *count = (SQLSMALLINT)numParams;
  return call.finish(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLBindParameter(SQLUSMALLINT number, SQLSMALLINT ioType,
                                          SQLSMALLINT cType, SQLSMALLINT sqlType,
                                          SQLULEN columnSize, SQLSMALLINT decimalDigits,
                                          SQLPOINTER value, SQLLEN bufferLength,
                                          SQLLEN *strLenOrInd) {
  BaseStatementCall call(this, SQL_API_SQLBINDPARAMETER, BASE_CALL_WRAPPING);
  if (!call.entered()) return call.finish(SQL_ERROR);
  auto fail = [&call] { return call.finish(SQL_ERROR); };
  // Parameters are numbered from 1; record 0 is not a parameter.
  if (number == 0) {
    addOdbcError(BASE_ERR_BAD_INDEX);
    return fail();
  }

  // Direction.
  const bool outward = ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT;
  // A buffer with a length but no address is an error for text and binary output. The default C
  // type is resolved for this test alone; the record still receives SQL_C_DEFAULT.
  if (outward && bufferLength > 0 && value == nullptr) {
    const int16_t c = cType == SQL_C_DEFAULT ? BaseMapSqlTypeToCType(sqlType, 0) : cType;
    if (isTextOrBinaryCType(c)) {
      addOdbcError(BASE_ERR_NULL_POINTER);
      return fail();
    }
  }
  int16_t io = ioType;
  bool downgraded = false;
  // This length turns any direction into input, which also bypasses the test for output support.
  if (bufferLength == SQL_NULL_DATA) {
    io = SQL_PARAM_INPUT;
  } else if (outward && !connection->outputParamsSupported) {
    // Without output support an input-output parameter can still be sent as input. A pure output
    // parameter is refused unless it is number 1 and return values are supported.
    if (io == SQL_PARAM_INPUT_OUTPUT) {
      downgraded = true;
    } else if (number != 1 || !connection->returnValueParamSupported) {
      addOdbcError(BASE_ERR_BAD_PARAM_TYPE);
      return fail();
    }
  }

  // Both descriptors grow first, so that getRecord below finds the number in each and a memory
  // failure returns before either record is written.
  if (baseGrowForBinding(apd, number) != 0 || baseGrowForBinding(ipd, number) != 0) return fail();
  const bool odbc2 = connection->odbc2Behaviour();
  const int16_t c = baseOdbc3DateTimeType(cType, odbc2);
  const int16_t t = baseOdbc3DateTimeType(sqlType, odbc2);
  if (verifyBindInfo(number, io, c, t, columnSize, decimalDigits, bufferLength) == 1) return fail();

  BaseIPDRecord *p = static_cast<BaseIPDRecord *>(ipd->getRecord(number));
  const int32_t size = baseClampLength((SQLLEN)columnSize);
  p->conciseType = t;
  if (t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP) {
    // The type codes 91 to 93 become 1 to 3, so a timestamp gets 3.
    p->intervalCode = (int16_t)(t - SQL_TYPE_DATE + SQL_CODE_DATE);
  } else if (isIntervalSqlType(t)) {
    p->intervalCode = (int16_t)(t - kIntervalCodeBase);
    // What the fixed text leaves of the column size is the leading field: size 5 for day to hour
    // leaves 5 - 3 = 2 digits.
    p->intervalPrecision = size - intervalFixedPart(t, decimalDigits);
  }
  // Set or cleared: a flag left from an earlier binding would make a signed
  // value unsigned.
  if (t == SQL_BIGINT && c == SQL_C_UBIGINT)
    p->recordFlags |= BASE_REC_UNSIGNED;
  else
    p->recordFlags &= (uint16_t)~BASE_REC_UNSIGNED;
  sizeIpdRecord(connection, p, t, size, decimalDigits);
  // Keeps input-output even when the next line reduces the working direction to input.
  p->declaredParamType = io;
  p->paramType = downgraded ? (int16_t)SQL_PARAM_INPUT : io;
  // Without clearing the mark, the new types and sizes would be used on the strength of the
  // earlier binding's check.
  p->paramFlags &= (uint8_t) ~(BASE_IPD_VALIDATED | BASE_IPD_INPUT_ONLY);
  if (downgraded) {
    p->paramFlags |= BASE_IPD_INPUT_ONLY;
    inOutBoundAsInput = 1;
  }

  BaseAXDRecord *a = static_cast<BaseAXDRecord *>(apd->getRecord(number));
  baseStoreAppBinding(a, c, value, strLenOrInd, baseClampLength(bufferLength));

  // Output directions are checked now, without the NULL exception. On failure the call returns an
  // error, but the new binding is already in both records.
  if (!downgraded && (io == SQL_PARAM_OUTPUT || io == SQL_PARAM_INPUT_OUTPUT) &&
      validateParam(number, a, p, 0) != 0)
    return fail();
  if ((stmtFlags & BASE_SF_FRESHLY_PREPARED) == 0 &&
      (connection->workArounds & BASE_WA_REBIND_PARAMS) != 0)
    unbindParams(0);
  return call.finish(SQL_SUCCESS);
}

// Sets the mark before checking and takes it back on failure, so it remains only on a record that
// passed.
int BaseStatement::validateParam(uint16_t number, BaseAXDRecord *a, BaseIPDRecord *p,
                                 uint16_t nullCheck) {
  p->paramFlags |= BASE_IPD_VALIDATED;
  if (checkParam(this, number, a, p, nullCheck) == 0) return 0;
  // A parameter that failed is checked again at the next execution.
  p->paramFlags &= (uint8_t)~BASE_IPD_VALIDATED;
  return 1;
}

// Checks a parameter bound earlier. A marked record returns before apd is looked at, so code that
// changes a binding must clear the mark, as SQLBindParameter does.
int BaseStatement::validateParam(uint16_t number, uint16_t nullCheck) {
  BaseIPDRecord *p = static_cast<BaseIPDRecord *>(ipd->getRecord(number));
  if (p != nullptr && (p->paramFlags & BASE_IPD_VALIDATED) != 0) return 0;
  BaseAXDRecord *a = static_cast<BaseAXDRecord *>(apd->getRecord(number));
  if (p == nullptr || a == nullptr) {
    addOdbcError(BASE_ERR_NOT_BOUND);
    return 1;
  }
  return validateParam(number, a, p, nullCheck);
}

// Counts parameters as the driver numbers them: with numParams 3, a removed return value and 2
// records in cofcDesc, the result is 4.
uint16_t BaseStatement::getNumParams() const {
  uint32_t n = numParams;
  if ((bindFlags & BASE_BIND_RETURN_VALUE_REMOVED) != 0 && n > 0) n--;
  if (cofcDesc != nullptr) n += (uint32_t)cofcDesc->getCount();
  return (uint16_t)n;
}

// Includes the return value even when it was removed, giving 5 in the same case; getActualParam
// takes numbers on this scale.
uint16_t BaseStatement::getActualNumParams() const {
  uint32_t n = numParams;
  if (cofcDesc != nullptr) n += (uint32_t)cofcDesc->getCount();
  return (uint16_t)n;
}

// With numParams 3 and the return value removed, driver numbers 1 and 2 reach ipd records 2 and 3,
// and number 3 reaches cofcDesc record 1. Number 0 then means the return value in ipd record 1;
// otherwise it yields null.
BaseIPDRecord *BaseStatement::getParam(uint16_t driverNumber) const {
  const bool removed = (bindFlags & BASE_BIND_RETURN_VALUE_REMOVED) != 0;
  if (!removed && driverNumber == 0) return nullptr;
  const uint32_t k = removed ? driverNumber : driverNumber - 1u;
  if (k < numParams) return static_cast<BaseIPDRecord *>(ipd->getRecord(k + 1));
  // Key records are numbered from 1, as every descriptor's.
  if (cofcDesc == nullptr) return nullptr;
  return static_cast<BaseIPDRecord *>(cofcDesc->getRecord(k - numParams + 1u));
}

BaseIPDRecord *BaseStatement::getActualParam(uint16_t number) const {
  if (number == 0) return nullptr;
  // With numParams 3, numbers 1 to 3 come from ipd and number 4 becomes record 1 of cofcDesc.
  if (number - 1u < numParams) return static_cast<BaseIPDRecord *>(ipd->getRecord(number));
  if (cofcDesc == nullptr) return nullptr;
  return static_cast<BaseIPDRecord *>(cofcDesc->getRecord(number - numParams));
}

// A removed return value still occupies record 1 of describeIpd, so driver number 1 is looked up
// as record 2.
BaseIPDRecord *BaseStatement::getDescribeParam(uint16_t number) const {
  const uint32_t n = number + ((bindFlags & BASE_BIND_RETURN_VALUE_REMOVED) != 0 ? 1u : 0u);
  return static_cast<BaseIPDRecord *>(describeIpd->getRecord(n));
}
