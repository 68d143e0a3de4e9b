// SQLRowCount and SQLMoreResults.
#include "odbc/statement/baserowcount.h"

#include "odbc/connection/basecall.h"
#include "odbc/statement/basefree.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"

// A statement with result columns is asked for its row count through the hook, and -1 stands for
// unknown; otherwise the count of affected rows is reported. SQLMoreResults refreshes that count
// as it moves to the next result, or closes the cursor when none is left.
SQLRETURN BaseStatement::SQLRowCount(SQLLEN *count) {
  BaseStatementCall call(this, SQL_API_SQLROWCOUNT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if (count == nullptr) return call.finish(SQL_SUCCESS);
  if (numResultCols != 0) {
    int32_t n = -1;
    if (kind != BASE_KIND_CATALOG) rowCount(&n);  // a failing hook still succeeds
    *count = n;
  } else {
    *count =
        affectedRows == -1 && (connection->workArounds & BASE_WA_ROW_COUNT_ONE) ? 1 : affectedRows;
  }
  return call.finish(SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLMoreResults() {
  BaseStatementCall call(this, SQL_API_SQLMORERESULTS);
  if (!call.entered()) return call.finish(SQL_ERROR);
  const bool resuming = (execFlags & BASE_EXEC_REENTRY_PENDING) != 0;
  // A suspended call may come back in some other state, so the state is tested just for a fresh
  // one.
  if (!resuming && state != BASE_STMT_EXECUTED && state != BASE_STMT_CURSOR_OPEN)
    return call.finish(SQL_NO_DATA);
  execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  uint16_t noMoreResults = 1;  // a catalog result has no further result
  if (kind != BASE_KIND_CATALOG) {
    paramRow = 0;
    if (moreResults(&noMoreResults) != 0) return call.finish(SQL_ERROR);
    if (execFlags & BASE_EXEC_REENTRY_PENDING) return call.finish(SQL_STILL_EXECUTING);
  }
  // The cursor is closed even for a catalog result, and SQL_NO_DATA is the normal end.
  if (noMoreResults) {
    affectedRows = 0;
    return call.finish(baseCloseCursor(this) != 0 ? SQL_ERROR : SQL_NO_DATA);
  }
  int32_t n = 0;
  if (rowCount(&n) != 0) return call.finish(SQL_ERROR);
  affectedRows = n;
  // The row count probed for the previous result does not hold for this one.
  cachedRowCount = -1;
  const bool described = (stmtFlags & BASE_SF_RESULT_DESCRIBED) != 0;
  if (described) calcPrecisionAndScale();
  executeFinalize();
  // Static rows are cached last, after precision, scale and the execution's final steps are
  // settled for the new result.
  if (numResultCols != 0 && described && baseStaticCacheServes(this) && cacheStaticRows() != 0)
    return call.finish(SQL_ERROR);
  return call.finish(SQL_SUCCESS);
}
