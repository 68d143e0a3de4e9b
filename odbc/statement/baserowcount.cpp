// SQLRowCount and SQLMoreResults.
#include "odbc/statement/baserowcount.h"

#include "odbc/statement/basefree.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"

SQLRETURN BaseStatement::SQLRowCount(SQLLEN *count) {
  if (standardEntrance(SQL_API_SQLROWCOUNT, 0) != 0) return standardExit(SQL_ERROR, 0);
  if (count == nullptr) return standardExit(SQL_SUCCESS, 0);
  if (numResultCols != 0) {
    int32_t n = -1;
    if (kind != BASE_KIND_CATALOG) rowCount(&n);   // a failing hook still succeeds
    *count = n;
  } else {
    *count = affectedRows == -1 && (connection->workArounds & BASE_WA_ROW_COUNT_ONE) ? 1 : affectedRows;
  }
  return standardExit(SQL_SUCCESS, 0);
}

SQLRETURN BaseStatement::SQLMoreResults() {
  if (standardEntrance(SQL_API_SQLMORERESULTS, 0) != 0) return standardExit(SQL_ERROR, 0);
  const bool resuming = (execFlags & BASE_EXEC_REENTRY_PENDING) != 0;
  if (!resuming && state != BASE_STMT_EXECUTED && state != BASE_STMT_CURSOR_OPEN)
    return standardExit(SQL_NO_DATA, 0);
  execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  uint16_t noMoreResults = 1;   // a catalog result has no further result
  if (kind != BASE_KIND_CATALOG) {
    paramRow = 0;
    if (moreResults(&noMoreResults) != 0) return standardExit(SQL_ERROR, 0);
    if (execFlags & BASE_EXEC_REENTRY_PENDING) return standardExit(SQL_STILL_EXECUTING, 0);
  }
  if (noMoreResults) {
    affectedRows = 0;
    return standardExit(baseCloseCursor(this) != 0 ? SQL_ERROR : SQL_NO_DATA, 0);
  }
  int32_t n = 0;
  if (rowCount(&n) != 0) return standardExit(SQL_ERROR, 0);
  affectedRows = n;
  const bool described = (stmtFlags & BASE_SF_RESULT_DESCRIBED) != 0;
  if (described) calcPrecisionAndScale();
  executeFinalize();
  if (numResultCols != 0 && described && baseStaticCacheServes(this) && cacheStaticRows() != 0)
    return standardExit(SQL_ERROR, 0);
  return standardExit(SQL_SUCCESS, 0);
}
