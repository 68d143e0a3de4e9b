// Result-column description: SQLNumResultCols and SQLDescribeCol over the
// implementation row descriptor.
#include <stdio.h>

#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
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
