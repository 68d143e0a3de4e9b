// Result-column description: SQLNumResultCols and SQLDescribeCol over the
// implementation row descriptor.
#include "odbc/statement/basedescribe.h"

#include <stdio.h>

#include <initializer_list>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// The offset is 82, so 92 becomes 10 and 93 becomes 11. One subtraction serves all three datetime
// types because the ODBC 3 codes and the ODBC 2 codes both run consecutively in the same order.
enum { ODBC2_DATETIME_OFFSET = SQL_TYPE_DATE - SQL_DATE };  // 91 -> 9 ...

// For these types the size of a column is kept in the record's length. For the other types the
// callers take it from precision or from a fixed value.
bool isCharOrBinary(int16_t type) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return true;
    default: return false;
  }
}

bool isEmpty(const char *text) { return text == nullptr || *text == '\0'; }

// Describes the result for a column operation. false to go on with the
// visible count; true when the call is finished with *result: a failure,
// a suspension (its arguments pushed in parameter order) or no result
// columns (error 16).
bool describeStops(BaseStatementCall &call, BaseStatement *s, std::initializer_list<size_t> args,
                   uint16_t *visible, SQLRETURN *result) {
  // This start value stands when getNumResultCols fails and when there are no result columns, so
  // only the suspension branch has to change it.
  SQLRETURN rc = SQL_ERROR;
  // getNumResultCols returns 0 for a suspension as well as for success. The pending flag must
  // therefore be looked at before *visible is used.
  if (s->getNumResultCols(visible) == 0) {
    if (BaseStmtFields::execFlags(s) & BASE_EXEC_REENTRY_PENDING) {
      rc = SQL_STILL_EXECUTING;
      // A failed push turns the answer into SQL_ERROR, since a later call could not take a
      // complete set of arguments back.
      for (size_t a : args)
        if (s->pushReentry(a) != 0) rc = SQL_ERROR;
    } else if (s->getResultColCount() == 0) {
      addOdbcError(BASE_ERR_NO_RESULT_COLUMNS);
    } else {
      return false;
    }
  }
  *result = call.finish(rc);
  return true;
}

// The IRD record of a visible column, or null after error 19.
BaseIRDRecord *visibleRecord(BaseStatement *s, uint16_t column, uint16_t visible) {
  // A number above the visible count is not looked up at all. Column 0 passes this test and is
  // left to getRecord. Both ways of getting null end in the same diagnostic.
  BaseRecord *r = column <= visible ? s->getIrd()->getRecord(column) : nullptr;
  if (r == nullptr) addOdbcError(BASE_ERR_BAD_INDEX);
  return static_cast<BaseIRDRecord *>(r);
}

}  // namespace

// A suspended operation takes its arguments back: the stack holds them in
// parameter order, so they come off last first.
#define BASE_RESUME_ARG(type, var) var = (type)popReentry()

// This call does not go through describeStops because zero columns is a valid answer here, whereas
// the other two calls report it as an error.
SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT *count) {
  BaseStatementCall call(this, SQL_API_SQLNUMRESULTCOLS);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    execFlags &= ~BASE_EXEC_REENTRY_PENDING;
    // On a resumed call the saved pointer replaces the one just passed in, so the answer goes to
    // the target named when the operation began.
    BASE_RESUME_ARG(SQLSMALLINT *, count);
  }
  if (count == nullptr) return call.finish(SQL_SUCCESS);
  uint16_t visible = 0;
  if (getNumResultCols(&visible) != 0) return call.finish(SQL_ERROR);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    if (pushReentry((size_t)count) != 0) return call.finish(SQL_ERROR);
    return call.finish(SQL_STILL_EXECUTING);
  }
  *count = (SQLSMALLINT)visible;
  return call.finish(SQL_SUCCESS);
}

// The columns are described first, which may suspend the call. Then the record is looked up and
// each output the application gave is filled from it. Null output pointers are skipped one by one.
SQLRETURN BaseStatement::SQLDescribeCol(SQLUSMALLINT column, SQLCHAR *name,
                                        SQLSMALLINT bufferLength, SQLSMALLINT *nameLength,
                                        SQLSMALLINT *dataType, SQLULEN *columnSize,
                                        SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
  BaseStatementCall call(this, SQL_API_SQLDESCRIBECOL);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    execFlags &= ~BASE_EXEC_REENTRY_PENDING;
    // The pops must mirror the argument list given to describeStops below, last entry first.
    // Adding or moving an argument means changing both places together.
    BASE_RESUME_ARG(SQLSMALLINT *, nullable);
    BASE_RESUME_ARG(SQLSMALLINT *, decimalDigits);
    BASE_RESUME_ARG(SQLULEN *, columnSize);
    BASE_RESUME_ARG(SQLSMALLINT *, dataType);
    BASE_RESUME_ARG(SQLSMALLINT *, nameLength);
    // The length was pushed through uint16_t, so -1 travels as 65535 and the cast back to 16
    // signed bits makes it -1 again.
    BASE_RESUME_ARG(SQLSMALLINT, bufferLength);
    BASE_RESUME_ARG(SQLCHAR *, name);
    BASE_RESUME_ARG(SQLUSMALLINT, column);
  }
  uint16_t visible = 0;
  SQLRETURN leave;
  if (describeStops(call, this,
                    {column, (size_t)name, (size_t)(uint16_t)bufferLength, (size_t)nameLength,
                     (size_t)dataType, (size_t)columnSize, (size_t)decimalDigits, (size_t)nullable},
                    &visible, &leave))
    return leave;
  BaseIRDRecord *r = visibleRecord(this, column, visible);
  if (r == nullptr) return call.finish(SQL_ERROR);
  BaseOutString out(name, (int16_t)bufferLength, nameLength, (voCPType)wideCodePage);
  char generated[BASE_CURSOR_NAME_BUFFER];
  const char *text = r->name != nullptr ? r->name : "";
  // With the workaround on, a name is invented only if the base column name is empty too. Column 3
  // is then called "C3".
  if ((connection->workArounds & BASE_WA_NAME_UNNAMED_COLUMNS) && isEmpty(r->name) &&
      isEmpty(r->baseColumnName)) {
    snprintf(generated, sizeof generated, "C%u", (unsigned)column);
    text = generated;
  }
  out.setStrValue(text, voCPLocale);
  int16_t type = r->conciseType;
  // Only the reported type is shifted. The size below is still chosen by r->conciseType, which
  // keeps its ODBC 3 code.
  if (connection->odbc2Behaviour() && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
    type = (int16_t)(type - ODBC2_DATETIME_OFFSET);
  if (dataType != nullptr) *dataType = type;
  // A character or binary column with length 0 falls back on precision, and a negative precision
  // is reported as 0. The length passes through uint32_t so that a large unsigned value is not
  // sign-extended.
  if (columnSize != nullptr)
    *columnSize = isCharOrBinary(r->conciseType) && r->length != 0
                      ? (SQLULEN)(uint32_t)r->length
                      : (SQLULEN)(r->precision < 0 ? 0 : r->precision);
  // A negative scale is turned into 0 for timestamps alone. For other columns it is passed on as
  // it stands.
  if (decimalDigits != nullptr)
    *decimalDigits = r->intervalCode == SQL_CODE_TIMESTAMP && r->scale < 0 ? 0 : r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  return call.finish(SQL_SUCCESS);
}

// ---------------------------------------------------------------- deduce*

namespace {

enum : int32_t {
  NA = BASE_DEDUCE_NOT_APPLICABLE,
  RADIX_DECIMAL = 10,
  LEN_INTEGER = 4,
  LEN_SMALLINT = 2,
  LEN_DOUBLE = 8,
  LEN_REAL = 4,
  LEN_DATE = 6,
  LEN_TIMESTAMP = 16,
  LEN_INTERVAL = 28,
  LEN_GUID = 38,
  LEN_BIT = 1,
  LEN_TINYINT = 1,
  LEN_BIGINT = 20,
  PREC_INTEGER = 10,
  PREC_SMALLINT = 5,
  PREC_DOUBLE = 15,
  PREC_REAL = 7,
  PREC_DATE = 10,
  PREC_GUID = 16,
  PREC_BIT = 1,
  PREC_TINYINT = 3,
  PREC_BIGINT = 19,
  PREC_UBIGINT = 20
};

// What the type table gives; KEEP means the argument itself.
enum : int32_t { KEEP = -32768 };

// One row of the type table. The initializers in deduce rely on this field order, and the fields
// are 32 bits wide like the table constants.
struct Deduced {
  int32_t length, precision, scale, radix;
};

// The range test works because the ODBC interval codes are consecutive from SQL_INTERVAL_YEAR to
// SQL_INTERVAL_MINUTE_TO_SECOND.
bool isInterval(int16_t type) {
  return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// A field is a fixed value, NA for "does not apply", or KEEP for "use the caller's argument".
// Character, binary and exact numeric lengths never come from here, because deduceLength works
// them out itself.
Deduced deduce(int16_t type) {
  if (isInterval(type)) return {LEN_INTERVAL, KEEP, KEEP, KEEP};
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return {KEEP, KEEP, NA, NA};
    case SQL_NUMERIC:
    case SQL_DECIMAL: return {KEEP, KEEP, KEEP, RADIX_DECIMAL};
    case SQL_INTEGER: return {LEN_INTEGER, PREC_INTEGER, 0, RADIX_DECIMAL};
    case SQL_SMALLINT: return {LEN_SMALLINT, PREC_SMALLINT, 0, RADIX_DECIMAL};
    case SQL_FLOAT:
    case SQL_DOUBLE: return {LEN_DOUBLE, PREC_DOUBLE, NA, RADIX_DECIMAL};
    case SQL_REAL: return {LEN_REAL, PREC_REAL, NA, RADIX_DECIMAL};
    case SQL_TYPE_DATE: return {LEN_DATE, PREC_DATE, NA, NA};
    case SQL_TYPE_TIME: return {LEN_DATE, KEEP, KEEP, NA};
    case SQL_TYPE_TIMESTAMP: return {LEN_TIMESTAMP, KEEP, KEEP, NA};
    case SQL_GUID: return {LEN_GUID, PREC_GUID, 0, NA};
    case SQL_BIT: return {LEN_BIT, PREC_BIT, 0, RADIX_DECIMAL};
    case SQL_TINYINT: return {LEN_TINYINT, PREC_TINYINT, 0, RADIX_DECIMAL};
    // The KEEP for precision is not reached through deducePrecision, which settles SQL_BIGINT by
    // signedness before it consults the table.
    case SQL_BIGINT: return {LEN_BIGINT, KEEP, 0, RADIX_DECIMAL};
    default: return {KEEP, KEEP, KEEP, KEEP};
  }
}

// KEEP hands back the argument, while NA passes through as the result: pick(KEEP, 12) is 12 and
// pick(NA, 12) is 32767.
int32_t pick(int32_t table, int16_t given) { return table == KEEP ? given : table; }

}  // namespace

// Character and binary types take the precision as their length and ignore the length argument.
// The remaining types outside NUMERIC and DECIMAL go by the table.
int32_t deduceLength(int16_t type, int16_t precision, int16_t scale, int16_t length) {
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return precision;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // For exact numerics a length given by the caller wins, and 0 means it has to be computed.
      if (length != 0) return length;
      // Room is left for the digits, a sign and, with a positive scale, a decimal point. Precision
      // 10 gives 12 for scale 2, 11 for scale 0 and 13 for scale -2, where two trailing zeros are
      // added.
      return scale <= 0 ? precision + 1 - scale : precision + 2;
    default: return pick(deduce(type).length, length);
  }
}

// The signedness matters for SQL_BIGINT alone: signed gives 19 and unsigned 20. With any other
// signedness value the precision passed in is returned.
int32_t deducePrecision(int16_t type, int16_t precision, int16_t signedness) {
  if (type == SQL_BIGINT)
    return signedness == BASE_SIGNED     ? (int32_t)PREC_BIGINT
           : signedness == BASE_UNSIGNED ? (int32_t)PREC_UBIGINT
                                         : (int32_t)precision;
  return pick(deduce(type).precision, precision);
}

int32_t deduceScale(int16_t type, int16_t scale) { return pick(deduce(type).scale, scale); }

int32_t deduceRadix(int16_t type, int16_t radix) { return pick(deduce(type).radix, radix); }

// ---------------------------------------------------------------- SQLColAttribute

namespace {

// SQL_COLUMN_LENGTH of the types with a fixed transfer length.
enum : SQLLEN {
  XFER_INTEGER = 4,
  XFER_SMALLINT = 2,
  XFER_DOUBLE = 8,
  XFER_DATE = 6,
  XFER_TIMESTAMP = 16,
  XFER_INTERVAL = 28,
  XFER_GUID = 38,
  XFER_BIT = 1,
  XFER_BIGINT = 20
};

// Both names must be empty. A column with just a base column name still counts as named.
bool unnamed(const BaseIRDRecord *r) { return isEmpty(r->name) && isEmpty(r->baseColumnName); }

// The masked bit is reduced to 1 or 0, because the application expects a truth value and not the
// bit's own position.
SQLLEN flagOf(const BaseRecord *r, uint16_t flag) { return (r->recordFlags & flag) ? 1 : 0; }

// Concise type as an ODBC 2 application sees it.
int16_t odbc2Type(int16_t type, bool odbc2) {
  if (odbc2 && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
    return (int16_t)(type - ODBC2_DATETIME_OFFSET);
  return type;
}

SQLLEN columnLength(const BaseIRDRecord *r) {
  int16_t type = r->conciseType;
  if (isCharOrBinary(type)) return (uint32_t)r->length;
  if (isInterval(type)) return XFER_INTERVAL;
  switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // Precision 10 and scale 2 give 12 characters: ten digits, sign and point. If the record is
      // flagged unsigned or without sign, the sign's place is dropped and the result is 11.
      SQLLEN n = r->scale <= 0 ? r->precision + 1 - r->scale : r->precision + 2;
      return (r->recordFlags & (BASE_REC_UNSIGNED | BASE_REC_NO_SIGN)) ? n - 1 : n;
    }
    case SQL_INTEGER:
    case SQL_REAL: return XFER_INTEGER;
    case SQL_SMALLINT: return XFER_SMALLINT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return XFER_DOUBLE;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return XFER_DATE;
    case SQL_TYPE_TIMESTAMP: return XFER_TIMESTAMP;
    case SQL_GUID: return XFER_GUID;
    case SQL_BIT:
    case SQL_TINYINT: return XFER_BIT;
    case SQL_BIGINT: return XFER_BIGINT;
    default: return 0;
  }
}

SQLLEN descLength(const BaseIRDRecord *r) {
  int16_t type = r->conciseType;
  if (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY)
    return (uint32_t)r->length;
  // The last range runs over negative codes, from SQL_GUID (-11) to SQL_BIT (-7). It therefore
  // also takes in the three wide character types, -10 to -8. Types outside the list, such as
  // SQL_INTEGER, answer 0.
  bool displayed = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR ||
                   (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) || isInterval(type) ||
                   (type >= SQL_GUID && type <= SQL_BIT);
  return displayed ? r->getDisplaySize() : 0;
}

bool isNumericType(int16_t type) {
  switch (type) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return true;
    default: return false;
  }
}

}  // namespace

// Each field puts its answer either in str, for text, or in value, for numbers. The end of the
// method delivers whichever was set. Fields unknown to the switch go to nonStdColAttributes, which
// gets the outputs directly.
SQLRETURN BaseStatement::SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT fieldId, SQLPOINTER text,
                                         SQLSMALLINT bufferLength, SQLSMALLINT *textLength,
                                         SQLLEN *numeric) {
  BaseStatementCall call(this, SQL_API_SQLCOLATTRIBUTE);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    execFlags &= ~BASE_EXEC_REENTRY_PENDING;
    // These pops reverse the order of the list passed to describeStops below, so the two must be
    // changed together.
    BASE_RESUME_ARG(SQLLEN *, numeric);
    BASE_RESUME_ARG(SQLSMALLINT *, textLength);
    BASE_RESUME_ARG(SQLSMALLINT, bufferLength);
    BASE_RESUME_ARG(SQLPOINTER, text);
    BASE_RESUME_ARG(SQLUSMALLINT, fieldId);
    BASE_RESUME_ARG(SQLUSMALLINT, column);
  }
  uint16_t visible = 0;
  SQLRETURN leave;
  if (describeStops(call, this,
                    {column, fieldId, (size_t)text, (size_t)(uint16_t)bufferLength,
                     (size_t)textLength, (size_t)numeric},
                    &visible, &leave))
    return leave;
  // The count belongs to the whole result, so it is answered before the column number is checked,
  // and a number out of range does no harm here.
  if (fieldId == SQL_DESC_COUNT) {
    if (numeric != nullptr) *numeric = visible;
    return call.finish(SQL_SUCCESS);
  }
  BaseIRDRecord *r = visibleRecord(this, column, visible);
  if (r == nullptr) return call.finish(SQL_ERROR);
  BaseOutString out(text, (int16_t)bufferLength, textLength, (voCPType)wideCodePage);
  const bool odbc2 = connection->odbc2Behaviour();
  const BaseTypeInfo *info = r->typeInfo;
  const char *str = nullptr;  // set for a text answer ("" for none)
  // Null becomes "", so a missing text is still returned as an empty string. A null str is left to
  // mean that the answer is a number.
  auto answer = [&str](const char *t) { str = t != nullptr ? t : ""; };
  SQLLEN value = 0;
  char generated[BASE_CURSOR_NAME_BUFFER];
  // Like generated, this buffer is declared outside the switch because str may point into it until
  // setStrValue copies the text out at the end.
  char resource[BASE_HOOK_BUFFER];
  int16_t type = r->conciseType;
  switch (fieldId) {
    case SQL_DESC_CONCISE_TYPE: value = odbc2Type(type, odbc2); break;
    case SQL_COLUMN_LENGTH: value = columnLength(r); break;
    case SQL_COLUMN_PRECISION:
      value = isCharOrBinary(type) ? (SQLLEN)(uint32_t)r->length : r->precision;
      break;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE: value = type == SQL_TYPE_TIMESTAMP && r->scale < 0 ? 0 : r->scale; break;
    case SQL_DESC_DISPLAY_SIZE: value = r->getDisplaySize(); break;
    // Types that are not numeric answer 1, whatever their flags say.
    case SQL_DESC_UNSIGNED: value = isNumericType(type) ? flagOf(r, BASE_REC_UNSIGNED) : 1; break;
    case SQL_DESC_FIXED_PREC_SCALE: value = flagOf(r, BASE_REC_FIXED_PREC_SCALE); break;
    case SQL_DESC_UPDATABLE:
      // This query changes the record: a column without a name becomes read-only for good.
      // changeCursorConcurrency reads the same field when it decides whether a cursor can stay
      // updatable.
      if (unnamed(r)) r->updatable = SQL_ATTR_READONLY;
      value = r->updatable;
      break;
    case SQL_DESC_AUTO_UNIQUE_VALUE: value = flagOf(r, BASE_REC_AUTO_UNIQUE); break;
    case SQL_DESC_CASE_SENSITIVE: value = flagOf(r, BASE_REC_CASE_SENSITIVE); break;
    case SQL_DESC_SEARCHABLE: value = r->searchable; break;
    case SQL_DESC_TYPE_NAME: answer(info != nullptr ? info->typeName : nullptr); break;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: answer(r->tableName); break;
    case SQL_DESC_SCHEMA_NAME: answer(r->schemaName); break;
    case SQL_DESC_CATALOG_NAME: answer(r->catalogName); break;
    case SQL_DESC_LABEL: answer(!isEmpty(r->label) ? r->label : r->name); break;
    case SQL_DESC_BASE_COLUMN_NAME: answer(r->baseColumnName); break;
    case SQL_DESC_LITERAL_PREFIX: answer(info != nullptr ? info->literalPrefix : nullptr); break;
    case SQL_DESC_LITERAL_SUFFIX: answer(info != nullptr ? info->literalSuffix : nullptr); break;
    case SQL_DESC_LOCAL_TYPE_NAME:
      if (info != nullptr && info->localTypeName != 0) {
        resource[0] = '\0';
        if (connection->getDriverResourceStr(info->localTypeName, resource) != 0)
          return call.finish(SQL_ERROR);
        answer(resource);
      } else {
        answer(info != nullptr ? info->typeName : nullptr);
      }
      break;
    case SQL_DESC_NUM_PREC_RADIX: value = r->getPrecRadix(); break;
    case SQL_DESC_TYPE:
      // With ODBC 2 behaviour this field answers whether the column is flagged as a key, not a
      // type. Otherwise interval and datetime types are reduced to their verbose codes, so 93
      // becomes SQL_DATETIME.
      if (odbc2) {
        value = (r->recordFlags & BASE_REC_KEY) ? 1 : 0;
      } else {
        value = isInterval(type)                                      ? SQL_INTERVAL
                : type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP ? SQL_DATETIME
                                                                      : type;
      }
      break;
    case SQL_DESC_LENGTH: value = descLength(r); break;
    case SQL_DESC_PRECISION: value = r->precision; break;
    case SQL_DESC_NULLABLE: value = r->nullable; break;
    case SQL_DESC_NAME:
      answer(!isEmpty(r->name) ? r->name : r->baseColumnName);
      // Dereferencing str is possible here because answer never leaves it null. The generated name
      // comes last, after both the name and the base column name.
      if (*str == '\0' && (connection->workArounds & BASE_WA_NAME_UNNAMED_COLUMNS)) {
        snprintf(generated, sizeof generated, "C%u", (unsigned)column);
        str = generated;
      }
      break;
    case SQL_DESC_UNNAMED: value = unnamed(r) ? SQL_UNNAMED : SQL_NAMED; break;
    case SQL_DESC_OCTET_LENGTH: value = r->octetLength; break;
    default:
      if (nonStdColAttributes(column, fieldId, &out, numeric) != 0) return call.finish(SQL_ERROR);
      return call.finish(SQL_SUCCESS);
  }
  // A text answer leaves *numeric untouched, and a numeric one leaves the text buffer and its
  // length untouched.
  if (str != nullptr)
    out.setStrValue(str, voCPLocale);
  else if (numeric != nullptr)
    *numeric = value;
  return call.finish(SQL_SUCCESS);
}
