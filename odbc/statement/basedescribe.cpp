// Result-column description: SQLNumResultCols and SQLDescribeCol over the
// implementation row descriptor.
#include <stdio.h>

#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basedescribe.h"
#include "odbc/statement/basestmt.h"

namespace {

enum : uint16_t {
  ERR_NO_RESULT = 16,       // 07005
  ERR_BAD_COLUMN = 19       // 07009
};

// "WorkArounds": unnamed columns are called "C" and their number.
enum : uint32_t { WA_NAME_UNNAMED_COLUMNS = 0x40 };

enum { ODBC2_DATETIME_OFFSET = SQL_TYPE_DATE - SQL_DATE };  // 91 -> 9 ...

bool isCharOrBinary(int16_t type) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WLONGVARCHAR: case SQL_WVARCHAR:
    case SQL_LONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

bool isEmpty(const char *text) { return text == nullptr || *text == '\0'; }

}  // namespace

// A suspended operation takes its arguments back: the stack holds them in
// parameter order, so they come off last first.
#define BASE_RESUME_ARG(type, var) var = (type)popReentry()

SQLRETURN BaseStatement::SQLNumResultCols(SQLSMALLINT *count) {
  if (standardEntrance(SQL_API_SQLNUMRESULTCOLS, 0) != 0) return standardExit(SQL_ERROR, 0);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    execFlags &= ~BASE_EXEC_REENTRY_PENDING;
    BASE_RESUME_ARG(SQLSMALLINT *, count);
  }
  if (count == nullptr) return standardExit(SQL_SUCCESS, 0);
  uint16_t visible = 0;
  if (getNumResultCols(&visible) != 0) return standardExit(SQL_ERROR, 0);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    if (pushReentry((size_t)count) != 0) return standardExit(SQL_ERROR, 0);
    return standardExit(SQL_STILL_EXECUTING, 0);
  }
  *count = (SQLSMALLINT)visible;
  return standardExit(SQL_SUCCESS, 0);
}

SQLRETURN BaseStatement::SQLDescribeCol(SQLUSMALLINT column, SQLCHAR *name,
                                        SQLSMALLINT bufferLength, SQLSMALLINT *nameLength,
                                        SQLSMALLINT *dataType, SQLULEN *columnSize,
                                        SQLSMALLINT *decimalDigits, SQLSMALLINT *nullable) {
  if (standardEntrance(SQL_API_SQLDESCRIBECOL, 0) != 0) return standardExit(SQL_ERROR, 0);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    execFlags &= ~BASE_EXEC_REENTRY_PENDING;
    BASE_RESUME_ARG(SQLSMALLINT *, nullable);
    BASE_RESUME_ARG(SQLSMALLINT *, decimalDigits);
    BASE_RESUME_ARG(SQLULEN *, columnSize);
    BASE_RESUME_ARG(SQLSMALLINT *, dataType);
    BASE_RESUME_ARG(SQLSMALLINT *, nameLength);
    BASE_RESUME_ARG(SQLSMALLINT, bufferLength);
    BASE_RESUME_ARG(SQLCHAR *, name);
    BASE_RESUME_ARG(SQLUSMALLINT, column);
  }
  uint16_t visible = 0;
  if (getNumResultCols(&visible) != 0) return standardExit(SQL_ERROR, 0);
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    const size_t args[] = {column, (size_t)name, (size_t)(uint16_t)bufferLength,
                           (size_t)nameLength, (size_t)dataType, (size_t)columnSize,
                           (size_t)decimalDigits, (size_t)nullable};
    for (size_t a : args)
      if (pushReentry(a) != 0) return standardExit(SQL_ERROR, 0);
    return standardExit(SQL_STILL_EXECUTING, 0);
  }
  if (numResultCols == 0) {
    addOdbcError(ERR_NO_RESULT);
    return standardExit(SQL_ERROR, 0);
  }
  BaseIRDRecord *r = column <= visible ? static_cast<BaseIRDRecord *>(ird->getRecord(column)) : nullptr;
  if (r == nullptr) {
    addOdbcError(ERR_BAD_COLUMN);
    return standardExit(SQL_ERROR, 0);
  }
  BaseOutString out(name, (int16_t)bufferLength, nameLength, (voCPType)wideCodePage);
  char generated[BASE_CURSOR_NAME_BUFFER];
  const char *text = r->name != nullptr ? r->name : "";
  if ((connection->workArounds & WA_NAME_UNNAMED_COLUMNS) && isEmpty(r->name) &&
      isEmpty(r->baseColumnName)) {
    snprintf(generated, sizeof generated, "C%u", (unsigned)column);
    text = generated;
  }
  out.setStrValue(text, voCPLocale);
  int16_t type = r->conciseType;
  if (connection->odbc2Behaviour() && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
    type = (int16_t)(type - ODBC2_DATETIME_OFFSET);
  if (dataType != nullptr) *dataType = type;
  if (columnSize != nullptr)
    *columnSize = isCharOrBinary(r->conciseType) && r->length != 0
                      ? (SQLULEN)(uint32_t)r->length
                      : (SQLULEN)(r->precision < 0 ? 0 : r->precision);
  if (decimalDigits != nullptr)
    *decimalDigits = r->intervalCode == SQL_CODE_TIMESTAMP && r->scale < 0 ? 0 : r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  return standardExit(SQL_SUCCESS, 0);
}

// ---------------------------------------------------------------- deduce*

namespace {

enum : int32_t {
  NA = BASE_DEDUCE_NOT_APPLICABLE,
  RADIX_DECIMAL = 10,
  LEN_INTEGER = 4, LEN_SMALLINT = 2, LEN_DOUBLE = 8, LEN_REAL = 4, LEN_DATE = 6,
  LEN_TIMESTAMP = 16, LEN_INTERVAL = 28, LEN_GUID = 38, LEN_BIT = 1, LEN_TINYINT = 1,
  LEN_BIGINT = 20,
  PREC_INTEGER = 10, PREC_SMALLINT = 5, PREC_DOUBLE = 15, PREC_REAL = 7, PREC_DATE = 10,
  PREC_GUID = 16, PREC_BIT = 1, PREC_TINYINT = 3, PREC_BIGINT = 19, PREC_UBIGINT = 20
};

// What the type table gives; KEEP means the argument itself.
enum : int32_t { KEEP = -32768 };

struct Deduced {
  int32_t length, precision, scale, radix;
};

bool isInterval(int16_t type) {
  return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

Deduced deduce(int16_t type) {
  if (isInterval(type)) return {LEN_INTERVAL, KEEP, KEEP, KEEP};
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return {KEEP, KEEP, NA, NA};
    case SQL_NUMERIC: case SQL_DECIMAL: return {KEEP, KEEP, KEEP, RADIX_DECIMAL};
    case SQL_INTEGER: return {LEN_INTEGER, PREC_INTEGER, 0, RADIX_DECIMAL};
    case SQL_SMALLINT: return {LEN_SMALLINT, PREC_SMALLINT, 0, RADIX_DECIMAL};
    case SQL_FLOAT: case SQL_DOUBLE: return {LEN_DOUBLE, PREC_DOUBLE, NA, RADIX_DECIMAL};
    case SQL_REAL: return {LEN_REAL, PREC_REAL, NA, RADIX_DECIMAL};
    case SQL_TYPE_DATE: return {LEN_DATE, PREC_DATE, NA, NA};
    case SQL_TYPE_TIME: return {LEN_DATE, KEEP, KEEP, NA};
    case SQL_TYPE_TIMESTAMP: return {LEN_TIMESTAMP, KEEP, KEEP, NA};
    case SQL_GUID: return {LEN_GUID, PREC_GUID, 0, NA};
    case SQL_BIT: return {LEN_BIT, PREC_BIT, 0, RADIX_DECIMAL};
    case SQL_TINYINT: return {LEN_TINYINT, PREC_TINYINT, 0, RADIX_DECIMAL};
    case SQL_BIGINT: return {LEN_BIGINT, KEEP, 0, RADIX_DECIMAL};
    default: return {KEEP, KEEP, KEEP, KEEP};
  }
}

int32_t pick(int32_t table, int16_t given) { return table == KEEP ? given : table; }

}  // namespace

int32_t deduceLength(int16_t type, int16_t precision, int16_t scale, int16_t length) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return precision;
    case SQL_NUMERIC: case SQL_DECIMAL:
      if (length != 0) return length;
      return scale <= 0 ? precision + 1 - scale : precision + 2;
    default:
      return pick(deduce(type).length, length);
  }
}

int32_t deducePrecision(int16_t type, int16_t precision, int16_t signedness) {
  if (type == SQL_BIGINT)
    return signedness == BASE_SIGNED ? (int32_t)PREC_BIGINT
           : signedness == BASE_UNSIGNED ? (int32_t)PREC_UBIGINT : (int32_t)precision;
  return pick(deduce(type).precision, precision);
}

int32_t deduceScale(int16_t type, int16_t scale) { return pick(deduce(type).scale, scale); }

int32_t deduceRadix(int16_t type, int16_t radix) { return pick(deduce(type).radix, radix); }
