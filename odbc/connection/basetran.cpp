#include "odbc/connection/basetran.h"

#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/baseenv.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

int BaseConnection::startTransaction() { return 0; }

int BaseConnection::getXaStr(char **openString, char **closeString) {
  *openString = nullptr;
  *closeString = nullptr;
  return 0;
}

namespace {

bool heldBy(const std::atomic<pthread_t> &owner, pthread_t self) {
  return pthread_equal(owner.load(), self) != 0;
}

}  // namespace

bool BaseConnection::connectionLockHeldForXa() const {
  return heldBy(xaLockOwner_, pthread_self());
}

void BaseConnection::holdConnectionLockForXa() {
  if (connectionLock.noLock != 0 || connectionLockHeldForXa()) return;
  // Under ThreadPerConnection this call's entrance holds the lock already:
  // it stays held past the exit.
  if (entranceLock == &connectionLock)
    entranceLock = nullptr;
  else
    connectionLock.enter();
  xaLockOwner_.store(pthread_self());
}

void BaseConnection::releaseConnectionLockForXa() {
  if (connectionLock.noLock != 0 || !connectionLockHeldForXa()) return;
  xaLockOwner_.store(pthread_t());
  // The running call goes on under the lock its entrance would have taken.
  if (ownCallsTakeConnectionLock() && entranceLock == nullptr)
    entranceLock = &connectionLock;
  else
    connectionLock.leave();
}

// Other threads wait here for the end of the transaction; the thread
// keeping the hold passes, and so does a call whose entrance holds the lock
// already (ThreadPerConnection). A lock won after the transaction ended is
// given back at once: the exit runs no hook then.
int BaseConnection::dtcStandardEntrance() {
  if (!xaHoldsLock || connectionLock.noLock != 0 || connectionLockHeldForXa() ||
      entranceLock == &connectionLock)
    return 0;
  connectionLock.enter();
  if (dtcEnlistState == BASE_DTC_ENLISTED || dtcEnlistState == BASE_DTC_XA)
    dtcCallOwner_.store(pthread_self());
  else
    connectionLock.leave();
  return 0;
}

// Leaves only what this thread's entrance took: an enlistment made during
// the call is the hold, which stays.
int BaseConnection::dtcStandardExit() {
  if (!heldBy(dtcCallOwner_, pthread_self())) return 0;
  dtcCallOwner_.store(pthread_t());
  connectionLock.leave();
  return 0;
}

int BaseConnection::enlistInXa() {
  addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
  return 1;
}

int BaseConnection::unEnlistInXa() {
  addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
  return 1;
}

// The transaction mark is changed by statements on several threads and by
// the connection's calls: under the list lock.
int BaseConnection::startTransactionIfNecessary() {
  VoLockGuard hold(handlesLock);
  if (autocommit == SQL_AUTOCOMMIT_ON || transactionOpen) return 0;
  if (dtcEnlistState == BASE_DTC_ENLISTED || dtcEnlistState == BASE_DTC_XA) return 0;
  if (startTransaction() != 0) return 1;
  transactionOpen = 1;
  return 0;
}

int BaseConnection::endTran(uint16_t completionType) {
  // In manual-commit mode the server may hold a transaction the flag does
  // not know of (a statement that did not pass the execute road, work done
  // before the mode was switched): the completion always goes out.
  VoLockGuard hold(handlesLock);
  if (autocommit == SQL_AUTOCOMMIT_ON || (!transactionOpen && !connected)) return 0;
  intptr_t behaviour = 0;
  uint16_t item =
      completionType == SQL_ROLLBACK ? SQL_CURSOR_ROLLBACK_BEHAVIOR : SQL_CURSOR_COMMIT_BEHAVIOR;
  if (getIntInfo(item, &behaviour) != 0) return 1;
  if (endTransaction(completionType) != 0) return 1;
  transactionOpen = 0;
  int result = 0;
  VoNode *node = statements.tail != nullptr ? statements.tail->next : nullptr;
  for (uint32_t i = 0; i < statements.count && node != nullptr; i++, node = node->next) {
    BaseStatement *s = static_cast<BaseStatement *>(node);
    if (s->getState() == BASE_STMT_ALLOCATED) continue;
    int rc = 0;
    if (behaviour == SQL_CB_DELETE) {
      if (workArounds & BASE_WA_CB_DELETE_AS_CLOSE) {
        rc = s->resetToPrepared();
        if (rc == 0) BaseStmtFields::bindFlags(s) |= BASE_BIND_NEEDS_REPREPARE;
      } else {
        rc = s->resetToAllocated(0, 0);
      }
    } else if (behaviour == SQL_CB_CLOSE) {
      rc = s->resetToPrepared();
    }
    if (rc != 0) result = 1;
  }
  return result;
}

SQLRETURN BaseConnection::SQLTransact(SQLUSMALLINT completionType) {
  BaseConnectionCall call(this, SQL_API_SQLTRANSACT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  return call.finish(endTran(completionType) == 0 ? SQL_SUCCESS : SQL_ERROR);
}

SQLRETURN BaseEnv::SQLTransact(SQLUSMALLINT completionType) {
  BaseEnvCall call(this, SQL_API_SQLTRANSACT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  SQLRETURN result = SQL_SUCCESS;
  VoLockGuard list(getListLock());
  VoNode *node = connections.tail != nullptr ? connections.tail->next : nullptr;
  for (uint32_t i = 0; i < connections.count && node != nullptr; i++, node = node->next) {
    BaseConnection *c = static_cast<BaseConnection *>(node);
    BaseHeldLock hold(c->enterConnectionLock());
    if (c->endTran(completionType) != 0) result = SQL_ERROR;
  }
  return call.finish(result);
}
