// SQLFreeStmt, SQLCloseCursor and SQLCancel.
#include "odbc/statement/basefree.h"

#include "odbc/connection/baseerror.h"
#include "odbc/statement/basestmt.h"

int baseCloseCursor(BaseStatement *s) {
  return s->kind == BASE_KIND_PREPARED ? s->resetToPrepared() : s->resetToAllocated(0, 0);
}

SQLRETURN BaseStatement::SQLFreeStmt(SQLUSMALLINT option) {
  if (standardEntrance(SQL_API_SQLFREESTMT, 0) != 0) return standardExit(SQL_ERROR, 0);
  switch (option) {
    case SQL_DROP:
      if (resetToAllocated(1, 0) != 0) return standardExit(SQL_ERROR, 0);
      standardExit(SQL_SUCCESS, 0);   // releases the locks before the object goes
      delete this;
      return SQL_SUCCESS;
    case SQL_CLOSE:
      if (baseCloseCursor(this) != 0) return standardExit(SQL_ERROR, 0);
      if ((connection->workArounds & BASE_WA_CLOSE_UNBINDS) && freeBindings() != 0)
        return standardExit(SQL_ERROR, 0);
      return standardExit(SQL_SUCCESS, 0);
    case SQL_UNBIND:
      return standardExit(freeBindings() != 0 ? SQL_ERROR : SQL_SUCCESS, 0);
    case SQL_RESET_PARAMS:
      if (connection->workArounds2 & BASE_WA2_KEEP_PARAMS) return standardExit(SQL_SUCCESS, 0);
      if (unbindParams(1) != 0) return standardExit(SQL_ERROR, 0);
      for (int32_t i = 0; i <= apd->getCount(); i++) {
        if (BaseRecord *r = apd->getRecord((uint32_t)i)) {
          r->dataPtr = nullptr;
          r->octetLengthPtr = nullptr;
          r->indicatorPtr = nullptr;
        }
      }
      apd->setCount(0);
      for (int32_t i = 0; i <= ipd->getCount(); i++)
        if (BaseIPDRecord *r = dynamic_cast<BaseIPDRecord *>(ipd->getRecord((uint32_t)i)))
          r->paramType = 0;
      return standardExit(SQL_SUCCESS, 0);
    default:
      return standardExit(SQL_SUCCESS, 0);
  }
}

SQLRETURN BaseStatement::SQLCloseCursor() {
  if (standardEntrance(SQL_API_SQLCLOSECURSOR, 0) != 0) return standardExit(SQL_ERROR, 0);
  if ((state == BASE_STMT_EXECUTED || state == BASE_STMT_CURSOR_OPEN) &&
      (stmtFlags & BASE_SF_RESULT_DESCRIBED) && numResultCols != 0)
    return standardExit(baseCloseCursor(this) != 0 ? SQL_ERROR : SQL_SUCCESS, 0);
  addOdbcError(BASE_ERR_CURSOR_STATE);
  return standardExit(SQL_ERROR, 0);
}

SQLRETURN BaseStatement::SQLCancel() {
  {
    // A call running on another thread: only the data source can stop it,
    // and its exit cannot pass cancelLock while the request goes out.
    VoLockGuard hold(cancelLock);
    cancelRequested = 1;
    if (functionId != BASE_NO_FUNCTION && !(execFlags & BASE_EXEC_REENTRY_PENDING)) {
      cancelServerOp();
      return SQL_SUCCESS;
    }
  }
  const bool odbc2 = connection->odbc2Behaviour();
  VoCriticalSection *callLock =
      odbc2 && connection->cancelWithoutLockOdbc2 ? nullptr : connection->enterCallLock();
  const uint16_t runningId = functionId;
  functionId = SQL_API_SQLCANCEL;
  const bool ownList = runningId == BASE_NO_FUNCTION;
  if (ownList) {
    errorList.clear();
    VoErrorKeeper::setErrorList(&errorList);
  }
  SQLRETURN result = SQL_SUCCESS;
  if (execFlags & BASE_EXEC_REENTRY_PENDING) {
    result = cancelAsyncOp() != 0 ? SQL_ERROR : SQL_SUCCESS;
  } else if (odbc2 || state == BASE_STMT_PARAM_DATA || state == BASE_STMT_PUT_DATA) {
    if (freeStatementForCancel() == 0) {
      addOdbcWarning(BASE_WARN_CANCEL_AS_FREE);
      result = SQL_SUCCESS_WITH_INFO;
    } else {
      result = SQL_ERROR;
    }
  }
  if (ownList) VoErrorKeeper::giveUpErrorList();
  functionId = runningId;
  if (callLock != nullptr) callLock->leave();
  return result;
}
