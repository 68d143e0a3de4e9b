// SQLFreeStmt, SQLCloseCursor and SQLCancel.
#include "odbc/statement/basefree.h"

#include <sched.h>

#include "odbc/connection/basecall.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basestmt.h"

int baseCloseCursor(BaseStatement *s) {
  return s->getKind() == BASE_KIND_PREPARED ? s->resetToPrepared(true)
                                            : s->resetToAllocated(0, 0, true);
}

namespace {

// A close answers for the client's side: when the data source's part failed
// (a lost link, a refused close) but the statement is closed all the same,
// the failure is reported as warnings and the close succeeds, so that the
// driver manager's view of the statement agrees with the statement's.
SQLRETURN closeResult(int failed, bool closed, BaseErrorList &diagnostics) {
  if (failed == 0) return SQL_SUCCESS;
  if (!closed) return SQL_ERROR;
  for (uint32_t i = 0; i < diagnostics.count; i++) diagnostics.errorAt(i)->flags |= VO_ERR_WARNING;
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN BaseStatement::SQLFreeStmt(SQLUSMALLINT option) {
  BaseStatementCall call(this, SQL_API_SQLFREESTMT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  switch (option) {
    case SQL_DROP:
      if (resetToAllocated(1, 0) != 0) return call.finish(SQL_ERROR);
      call.finish(SQL_SUCCESS);  // releases the locks before the object goes
      delete this;
      return SQL_SUCCESS;
    case SQL_CLOSE: {
      const int failed = baseCloseCursor(this);
      const SQLRETURN r = closeResult(
          failed, state == BASE_STMT_ALLOCATED || state == BASE_STMT_PREPARED, errorList);
      if (r == SQL_ERROR) return call.finish(SQL_ERROR);
      if ((connection->workArounds & BASE_WA_CLOSE_UNBINDS) && freeBindings() != 0)
        return call.finish(SQL_ERROR);
      return call.finish(r);
    }
    case SQL_UNBIND: return call.finish(freeBindings() != 0 ? SQL_ERROR : SQL_SUCCESS);
    case SQL_RESET_PARAMS:
      if (connection->workArounds2 & BASE_WA2_KEEP_PARAMS) return call.finish(SQL_SUCCESS);
      if (unbindParams(1) != 0) return call.finish(SQL_ERROR);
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
      return call.finish(SQL_SUCCESS);
    default: return call.finish(SQL_SUCCESS);
  }
}

SQLRETURN BaseStatement::SQLCloseCursor() {
  BaseStatementCall call(this, SQL_API_SQLCLOSECURSOR);
  if (!call.entered()) return call.finish(SQL_ERROR);
  if ((state == BASE_STMT_EXECUTED || state == BASE_STMT_CURSOR_OPEN) &&
      (stmtFlags & BASE_SF_RESULT_DESCRIBED) && numResultCols != 0) {
    const int failed = baseCloseCursor(this);
    return call.finish(closeResult(
        failed, state == BASE_STMT_ALLOCATED || state == BASE_STMT_PREPARED, errorList));
  }
  addOdbcError(BASE_ERR_CURSOR_STATE);
  return call.finish(SQL_ERROR);
}

namespace {

// Takes a lock only when it is free at once (none, or a switched-off one,
// always is); the caller leaves a lock it took.
bool enteredAtOnce(VoCriticalSection *lock) {
  return lock == nullptr || lock->noLock != 0 || pthread_mutex_trylock(&lock->mutex) == 0;
}

}  // namespace

SQLRETURN BaseStatement::SQLCancel() {
  const bool odbc2 = connection->odbc2Behaviour();
  VoCriticalSection *callLock =
      odbc2 && connection->cancelWithoutLockOdbc2 ? nullptr : connection->callLockToTake();
  for (;;) {
    uint16_t runningId = BASE_NO_FUNCTION;
    {
      // A call running on another thread: only the data source can stop
      // it, and its exit cannot pass cancelLock while the request goes
      // out. A call in its exit's tail is waited for: the statement is
      // then idle (the cases are set out at BaseStatement::standardEntrance).
      VoLockGuard hold(cancelLock);
      int32_t was = cancelRequested.fetch_or(BASE_CANCEL_REQUESTED, std::memory_order_acq_rel);
      while (was & BASE_CALL_EXITING) {
        while (cancelRequested.load(std::memory_order_acquire) & BASE_CALL_EXITING) sched_yield();
        was = cancelRequested.fetch_or(BASE_CANCEL_REQUESTED, std::memory_order_acq_rel);
      }
      runningId = functionId;  // read once: the rest follows this decision
      if (runningId != BASE_NO_FUNCTION && !(execFlags & BASE_EXEC_REENTRY_PENDING)) {
        cancelServerOp();
        return SQL_SUCCESS;
      }
    }
    // No call runs, but one may start on another thread: the call lock and
    // the statement's lock, taken in the entrance's order, keep it out
    // until this is done. A call that started since holds them: it is the
    // one to cancel, so the cancel never waits for it but looks again. A
    // suspended operation's running call is waited for.
    const bool waits = runningId != BASE_NO_FUNCTION;
    if (waits && callLock != nullptr) callLock->enter();
    if (!waits && !enteredAtOnce(callLock)) {
      sched_yield();
      continue;
    }
    BaseHeldLock heldCall(callLock);
    if (waits) stmtLock.enter();
    if (!waits && !enteredAtOnce(&stmtLock)) {
      sched_yield();
      continue;
    }
    BaseHeldLock heldStatement(&stmtLock);
    return cancelIdle(runningId, odbc2);
  }
}

// The framework's cancel of an idle statement (or of a suspended
// operation), under the call lock and the statement's lock.
SQLRETURN BaseStatement::cancelIdle(uint16_t runningId, bool odbc2) {
  functionId = SQL_API_SQLCANCEL;
  // A cancel with nothing to do has no effect, on the diagnostics neither:
  // the thread whose call just ended (or a driver manager inside that
  // application call) may be reading them.
  const bool acts = (execFlags & BASE_EXEC_REENTRY_PENDING) || odbc2 ||
                    state == BASE_STMT_PARAM_DATA || state == BASE_STMT_PUT_DATA;
  const bool ownList = runningId == BASE_NO_FUNCTION && acts;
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
  return result;
}
