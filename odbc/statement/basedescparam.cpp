// Parameter description: SQLDescribeParam checks the call and the number,
// the hook doDescrParam describes the parameter (the framework's version
// from the describe-parameter IPD).
#include "odbc/statement/basedescparam.h"

#include "odbc/connection/basecall.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basestmt.h"

SQLRETURN BaseStatement::SQLDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT *dataType,
                                          SQLULEN *parameterSize, SQLSMALLINT *decimalDigits,
                                          SQLSMALLINT *nullable) {
  BaseStatementCall call(this, SQL_API_SQLDESCRIBEPARAM);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (state == BASE_STMT_ALLOCATED) {
    addOdbcError(BASE_ERR_SEQUENCE);
    return call.finish(SQL_ERROR);
  }
  // Parameters are numbered from 1: record 0 of the describe-parameter IPD
  // is no parameter. The markers include a removed return value, which the
  // application still counts; current-of-cursor keys follow them.
  if (parameter == 0 || parameter > getActualNumParams()) {
    addOdbcError(BASE_ERR_BAD_INDEX);
    return call.finish(SQL_ERROR);
  }
  // The hook describes the size in 32 bits; the application's target is
  // SQLULEN wide and is written only when the hook succeeds.
  uint32_t size = 0;
  if (doDescrParam(parameter, dataType, parameterSize != nullptr ? &size : nullptr, decimalDigits,
                   nullable) != 0)
    return call.finish(SQL_ERROR);
  if (parameterSize != nullptr) *parameterSize = (SQLULEN)size;
  execFlags |= BASE_EXEC_PROC_PARAMS_DESCRIBED;
  return call.finish(SQL_SUCCESS);
}

int BaseStatement::doDescrParam(uint16_t parameter, int16_t *dataType, uint32_t *parameterSize,
                                int16_t *decimalDigits, int16_t *nullable) {
  if (describeIpd == nullptr) return 1;
  const BaseIPDRecord *r = getDescribeParam(parameter);
  if (r == nullptr) return 1;
  if (dataType != nullptr) *dataType = r->conciseType;
  if (parameterSize != nullptr) *parameterSize = r->precision < 0 ? 0u : (uint32_t)r->precision;
  if (decimalDigits != nullptr) *decimalDigits = r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  return 0;
}
