#include "odbc/statement/basestmt.h"

#include <pthread.h>

#include "foundation/cnvcache.h"
#include "foundation/mds.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseenv.h"
#include "odbc/connection/basehandle.h"
#include "odbc/statement/basecatinfo.h"
#include "odbc/statement/basesqls.h"

namespace {

enum {
  CONVERTER_CACHE = 31,
  CAPS_CURSOR_ROW_COUNT = 0x200,  // the data source reports a cursor row count
  SETPOS_EMULATED = 2             // setPosition: the framework emulates it
};

// Precisions of the fixed-size result types.
enum : int16_t {
  PREC_INTEGER = 10,  // also DATE
  PREC_SMALLINT = 5,
  PREC_DOUBLE = 15,  // also FLOAT
  PREC_REAL = 7,
  PREC_GUID = 16,
  PREC_BIT = 1,
  PREC_TINYINT = 3,
  PREC_BIGINT = 19,
  PREC_UBIGINT = 20,
  PREC_UNCHANGED = -1
};

// Lock switch of the statement's two locks: active only for an application
// that uses threads on a "ThreadSafe" connection.
uint32_t lockSwitch(const BaseConnection *c) { return c->stmtLocksOff() ? 0 : 1; }

}  // namespace

// ---------------------------------------------------------------- construction

BaseStatement::BaseStatement(BaseConnection *c)
    : options(c->stmtOptions),
      connection(c),
      errorList(c),
      driverCursorName(nullptr),
      cursorNameCodePage(voCPLocale),
      kind(BASE_KIND_NONE),
      state(BASE_STMT_ALLOCATED),
      sqlCopy(nullptr),
      wideCodePage(voCPLocale),
      numResultCols(0),
      getDataState(),
      paramRow(0),
      verb(VoVerbNone),
      noun(VoNounNone),
      positioned(0),
      hasGroupBy(0),
      hasUnion(0),
      hasIntersect(0),
      hasHaving(0),
      multiTable(0),
      catalogInfo(nullptr),
      stmtFlags(0),
      converter(nullptr),
      cofcDesc(nullptr),
      bindFlags(0),
      execFlags(0),
      rowsetStart(0),
      currentRow(0),
      highestBoundCol(0),
      numParams(0),
      cofcOrigDesc(nullptr),
      savedSql(nullptr),
      savedSqlLen(0),
      savedSqlCodePage(voCPLocale),
      hiddenCols(0),
      apd(nullptr),
      ard(nullptr),
      ipd(nullptr),
      ird(nullptr),
      consumedBytes(0),
      textCodePage((int32_t)c->inputCpType),
      outerCall(0),
      lockedRow(0),
      cachedRowCount(-1),
      functionId(BASE_NO_FUNCTION),
      posRow(0),
      posOperation(0),
      posState(0),
      child(nullptr),
      stmtLock(lockSwitch(c)),
      cancelLock(lockSwitch(c)),
      cancelRequested(0),
      userRowStatus(nullptr),
      implicitApd(nullptr),
      implicitArd(nullptr),
      cacheFiles{{BASE_CACHE_SIZE, 1},
                 {BASE_CACHE_SIZE, 1},
                 {BASE_CACHE_SIZE, 1},
                 {BASE_CACHE_SIZE, 1},
                 {BASE_CACHE_SIZE, 1}},
      cacheRowsCached(0),
      cacheNextRow(1),
      cacheRowSize(0),
      threadId(),
      threadIdSet(0),
      threadInfo(nullptr),
      xmlLayout(1),
      entranceLock_(nullptr),
      listInstalled_(0),
      ownsConverter_(0),
      procedureCall(0),
      previousRowsetSize(0),
      dataParam(0),
      paramsDescribed(0),
      describeIpd(nullptr),
      affectedRows(0),
      cursorStmt(nullptr) {
  {
    VoLockGuard hold(connection->handlesLock);
    connection->statements.append(this);
  }
  BaseHandles::enter(this, SQL_HANDLE_STMT);
}

BaseStatement::~BaseStatement() {
  BaseHandles::leave(this);
  {
    VoLockGuard hold(connection->handlesLock);
    connection->statements.unlink(this);
    // A prepared positioned statement naming this cursor must not reach it
    // any more.
    VoList &siblings = connection->statements;
    VoNode *node = siblings.tail != nullptr ? siblings.tail->next : nullptr;
    for (uint32_t i = 0; i < siblings.count && node != nullptr; i++, node = node->next) {
      BaseStatement *cursor = this;
      static_cast<BaseStatement *>(node)->cursorStmt.compare_exchange_strong(cursor, nullptr);
    }
  }
  dropTextualReplacer();
  ramFree(driverCursorName);
  // What a reset that failed before its end still held.
  ramFree(savedSql);
  delete sqlCopy;
  delete implicitArd;
  delete implicitApd;
  delete ird;
  delete ipd;
  delete describeIpd;
  if (ownsConverter_) delete converter;
  if (threadInfo != nullptr) threadInfo->lockedDecrementCount();
}

int BaseStatement::initialize() {
  if (connection->threadMode == BASE_THREAD_PER_CONNECTION) {
    converter = connection->converter;
  } else {
    converter = new CharacterConverter();
    if (converter == nullptr) return 1;
    ownsConverter_ = 1;
    int rc = converter->initialize(CONVERTER_CACHE);
    if (rc != 0) return rc;
    converter->setSubstitutionMode(connection->reportCodepageConversionErrors);
  }
  implicitArd = new BaseAXDWR(connection, BASE_DESC_IMPLICIT);
  if (implicitArd == nullptr) return 1;
  implicitApd = new BaseAXDWR(connection, BASE_DESC_IMPLICIT | BASE_DESC_IMPLICIT_APD);
  if (implicitApd == nullptr) return 1;
  BaseIPD *p = nullptr;
  BaseIRD *r = nullptr;
  if (allocIPD(&p) != 0) return 1;
  ipd = p;
  if (allocIRD(&r) != 0) return 1;
  ird = r;
  ard = implicitArd;
  apd = implicitApd;
  return allocIPD(&describeIpd);
}

int BaseStatement::allocIRD(BaseIRD **out) {
  *out = new BaseIRDWR(connection, this);
  return *out == nullptr ? 1 : 0;
}

int BaseStatement::allocIPD(BaseIPD **out) {
  *out = new BaseIPDWR(connection, this);
  return *out == nullptr ? 1 : 0;
}

int BaseStatement::allocCofC(BaseCofC **out) {
  *out = new BaseCofC(connection);
  return *out == nullptr ? 1 : 0;
}

// ---------------------------------------------------------------- hook bodies

int BaseStatement::moreResults(uint16_t *noMoreResults) {
  *noMoreResults = 1;
  return 0;
}

int BaseStatement::executeColumns() { return 1; }

int BaseStatement::executeSpecial(uint16_t *noResult) {
  *noResult = 1;
  return 0;
}

int BaseStatement::executeStatistics(uint16_t) { return 1; }
int BaseStatement::executeTables(const char *) { return 1; }
int BaseStatement::executeColPriv() { return 1; }
int BaseStatement::executeForeign() { return 1; }
int BaseStatement::executePrimary() { return 1; }
int BaseStatement::executeProcCols() { return 1; }
int BaseStatement::executeProcedures() { return 1; }
int BaseStatement::executeTablePriv() { return 1; }
int BaseStatement::getTypeInfo(int16_t) { return 1; }
int BaseStatement::extendedFetch(uint16_t, int32_t) { return 0; }
int BaseStatement::setPosition(uint16_t, uint16_t, uint16_t) { return SETPOS_EMULATED; }
int BaseStatement::fetchRandomRow(uint32_t, uint16_t *, uint16_t) { return 1; }

int BaseStatement::nonStdColAttributes(uint16_t, uint16_t, BaseOutString *, SQLLEN *) {
  addOdbcError(BASE_ERR_BAD_FIELD);
  return 1;
}

int BaseStatement::calcNumResultCols() {
  if (positioned) {
    numResultCols = 0;
    stmtFlags |= BASE_SF_RESULT_DESCRIBED;
  }
  return 0;
}

int BaseStatement::bindFld(uint16_t) { return 0; }
int BaseStatement::unbindFlds() { return 0; }
int BaseStatement::unbindParams(uint16_t) { return 0; }
int BaseStatement::setToPreparedState() { return 0; }
int BaseStatement::setToAllocatedState(uint16_t) { return 0; }
int BaseStatement::cancelAsyncOp() { return 1; }
void BaseStatement::cancelServerOp() {}
int BaseStatement::abortRowModification() { return 0; }
int BaseStatement::deleteRow() { return failOdbc(BASE_ERR_NOT_IMPLEMENTED); }
int BaseStatement::insertRow() { return failOdbc(BASE_ERR_NOT_IMPLEMENTED); }
int BaseStatement::prepareForUpdate() { return failOdbc(BASE_ERR_NOT_IMPLEMENTED); }
int BaseStatement::prepareForInsert() { return failOdbc(BASE_ERR_NOT_IMPLEMENTED); }
int BaseStatement::unlockRandomRow(uint32_t) { return 0; }
int BaseStatement::updateColumn(uint16_t, BaseDataValue *) {
  return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
}
int BaseStatement::updateRow() { return failOdbc(BASE_ERR_NOT_IMPLEMENTED); }
int BaseStatement::determineParamArray() { return 0; }
int BaseStatement::takesChangedParams() { return 0; }
int BaseStatement::driverStandardEntrance() { return 0; }
int BaseStatement::driverStandardExit() { return 0; }

// ---------------------------------------------------------------- call protocol

// The call-state word (cancelRequested) and a cancel from another thread.
// Bits: BASE_CANCEL_REQUESTED once SQLCancel asked, BASE_CALL_EXITING
// through the tail of a call's exit. SQLCancel sets the request under
// cancelLock by one fetch-or and then tells a running call (functionId set,
// the data source is asked to stop it) from an idle statement (the
// framework's own cancel). The exit takes cancelLock only when a cancel
// came:
//
// - Cancel before the entrance: the statement is idle, the cancel closes it
//   (ODBC 2) or does nothing (ODBC 3); the entrance, before it waits for
//   its locks, clears the request, so the new call runs.
// - Cancel while the entrance waits for its locks, or runs up to its
//   check: the call is refused (HY008).
// - Cancel between the entrance and the exit's start: it sends its request
//   holding cancelLock. The exit's compare-exchange 0 -> EXITING fails on
//   the request, so the exit takes cancelLock (waiting for the request to
//   go out); under ODBC 2 it frees the statement and fails the call
//   (HY008). It keeps cancelLock until the word is 0 again and functionId
//   cleared, so a later cancel finds the statement idle.
// - Cancel during the exit's tail (EXITING): it waits, holding cancelLock,
//   until the exit has cleared functionId and stored 0 (one store, no lock
//   in the exit), then treats the statement as idle (ODBC 2 closes it) or
//   the next call as running.
// - Cancel after the exit: idle; its request stays set until the next
//   entrance. So the request of a cancel racing the call's end either
//   reaches the call or finds it ended, as when the calls do not overlap.
// - A cancel while a suspended operation waits (reentry pending) always
//   takes the framework's path, running or not.
int BaseStatement::standardEntrance(uint16_t id, uint32_t outer) {
  if (outerCall != 0 && outer == 0) return 0;
  // A request left by a cancel of the idle statement goes; one made from
  // here on refuses the call.
  cancelRequested.store(0, std::memory_order_relaxed);
  VoCriticalSection *callLock = connection->enterCallLock();
  stmtLock.enter();
  entranceLock_ = callLock;
  functionId = id;
  errorList.errorCursor = 1;
  errorList.clear();
  // threadId is zero while no thread is named: one compare.
  pthread_t self = pthread_self();
  if (!pthread_equal(self, threadId)) {
    if (threadInfo != nullptr) threadInfo->lockedDecrementCount();
    threadInfo = nullptr;
    threadIdSet = 0;
    threadId = pthread_t();
    mdsPerThreadInit();  // gives no result: the record tells
    threadInfo = getThreadInfo(self);
    if (threadInfo == nullptr) return 1;
    threadId = self;
    threadIdSet = 1;
  }
  VoErrorKeeper::setErrorList(&errorList, threadInfo);
  listInstalled_ = 1;
  errorList.currentFunction = id;
  if (cancelRequested.load(std::memory_order_acquire) & BASE_CANCEL_REQUESTED) {
    addOdbcError(BASE_ERR_CANCELLED);
    return 1;
  }
  if (driverStandardEntrance() != 0) return 1;
  outerCall = outer;
  textCodePage = (int32_t)connection->inputCpType;
  wideCodePage = (int32_t)connection->outputCpType;
  return 0;
}

namespace {

// The calls whose exit keeps the execution's counts for SQLRowCount and
// the diagnostics header; every other call clears them.
bool countsRows(uint16_t id) {
  switch (id) {
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLEXECUTE:
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLMORERESULTS:
    case SQL_API_SQLSETPOS: return true;
    default: return false;
  }
}

}  // namespace

SQLRETURN BaseStatement::standardExit(SQLRETURN result, uint32_t outer) {
  if (outerCall != 0 && outer == 0) return result;
  outerCall = 0;
  result = errorList.promoteResult(result);
  // No cancel came: the tail runs without cancelLock, a cancel arriving
  // now waits for its end. Otherwise cancelLock is held to the end.
  int32_t none = 0;
  const bool quiet = cancelRequested.compare_exchange_strong(
      none, BASE_CALL_EXITING, std::memory_order_acq_rel, std::memory_order_acquire);
  if (!quiet) {
    cancelLock.enter();
    if ((cancelRequested.load(std::memory_order_acquire) & BASE_CANCEL_REQUESTED) &&
        connection->odbc2Behaviour()) {
      if (freeStatementForCancel() == 0) addOdbcError(BASE_ERR_CANCELLED);
      result = SQL_ERROR;
    }
  }
  const bool exported = xmlRowsCounted != 0;
  xmlRowsCounted = 0;
  if (!countsRows(functionId)) {
    errorList.rowCount = 0;
    errorList.resetDynamicFunction();
    // An XML export reports the rows it wrote.
    if (!exported) errorList.cursorRowCount = 0;
  } else {
    errorList.rowCount = affectedRows;
    if (functionId == SQL_API_SQLEXECDIRECT || functionId == SQL_API_SQLEXECUTE)
      errorList.setDynamicFunction(verb, noun, (int)positioned, (int)procedureCall);
    else
      errorList.resetDynamicFunction();
    bool keepsCursorRowCount = false;
    if (functionId == SQL_API_SQLEXECDIRECT || functionId == SQL_API_SQLEXECUTE ||
        functionId == SQL_API_SQLPARAMDATA || functionId == SQL_API_SQLMORERESULTS) {
      const uint32_t caps[] = {connection->forwardOnlyCaps, connection->keysetCaps,
                               connection->dynamicCaps, connection->staticCaps};
      uint32_t type = options.cursorType;
      keepsCursorRowCount = type < 4 && (caps[type] & CAPS_CURSOR_ROW_COUNT) != 0;
    }
    if (!keepsCursorRowCount) errorList.cursorRowCount = 0;
    if (!connection->odbc2Behaviour() &&
        (functionId == SQL_API_SQLEXECDIRECT || functionId == SQL_API_SQLEXECUTE ||
         functionId == SQL_API_SQLPARAMDATA) &&
        (verb == VoVerbDelete || verb == VoVerbUpdate || verb == VoVerbInsert) &&
        errorList.rowCount == 0 && (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO))
      result = SQL_NO_DATA;
  }
  functionId = BASE_NO_FUNCTION;
  // The list is given up and sorted while the statement locks are still
  // held: once they are left another thread may enter this statement.
  if (listInstalled_) VoErrorKeeper::giveUpErrorList(threadInfo);
  listInstalled_ = 0;
  errorList.rowNumberSource = nullptr;
  errorList.columnNumberSource = nullptr;
  errorList.sortDiagnostics();
  VoCriticalSection *callLock = entranceLock_;
  entranceLock_ = nullptr;
  // The statement is idle from here: a waiting cancel goes on.
  cancelRequested.store(0, std::memory_order_release);
  stmtLock.leave();
  if (!quiet) cancelLock.leave();
  if (callLock != nullptr) callLock->leave();
  if (driverStandardExit() != 0) return SQL_ERROR;
  return result;
}

int BaseStatement::pushReentry(size_t value) {
  return reentryStack.addAtIndex((void *)value, reentryStack.count);
}

size_t BaseStatement::popReentry() {
  if (reentryStack.count == 0) return 0;
  size_t value = (size_t)reentryStack.slots[reentryStack.count - 1];
  reentryStack.removeAtIndex(reentryStack.count - 1);
  return value;
}

bool BaseStatement::reentryPending() const { return (execFlags & BASE_EXEC_REENTRY_PENDING) != 0; }

// ---------------------------------------------------------------- resets

void BaseStatement::emptyCache() {
  cacheRowsCached = 0;
  cacheNextRow = 1;
  cacheRowSize = 0;
  for (VoTmpFile &f : cacheFiles) f.tmpTruncate(0);
}

void BaseStatement::dropChild() {
  if (child == nullptr) return;
  child->resetToAllocated(0, 0);
  delete child;
  child = nullptr;
}

void BaseStatement::abortPendingModification() {
  if (!(execFlags & BASE_EXEC_ROW_MODIFICATION)) return;
  abortRowModification();
  execFlags &= (uint8_t)~BASE_EXEC_ROW_MODIFICATION;
}

int BaseStatement::resetToAllocated(uint16_t dropping, uint16_t unbindMode, bool closing) {
  if (lockedRow != 0) {
    if (unlockRandomRow(lockedRow) != 0) return 1;
    lockedRow = 0;
  }
  if (unbindParams(unbindMode) == 1) return 1;
  numParams = 0;
  bindFlags &= (uint8_t) ~(BASE_BIND_COFC_PARAMS | BASE_BIND_NEEDS_REPREPARE |
                           BASE_BIND_RETURN_VALUE_REMOVED);
  stmtFlags &= (uint8_t)~BASE_SF_FOR_UPDATE;
  paramsDescribed = 0;
  execFlags &= (uint8_t) ~(BASE_EXEC_PARAM_ARRAY_MODE | BASE_EXEC_IN_EXTENDED_FETCH |
                           BASE_EXEC_PROC_PARAMS_DESCRIBED);
  positioned = procedureCall = 0;
  hasGroupBy = hasUnion = hasIntersect = hasHaving = multiTable = 0;
  if (cofcDesc != cofcOrigDesc) delete cofcDesc;
  delete cofcOrigDesc;
  cofcDesc = cofcOrigDesc = nullptr;
  cursorStmt = nullptr;
  // A close is finished here whatever the data source answered: the
  // driver's failure is reported, the cursor is closed all the same.
  const int driverFailed = setToAllocatedState(dropping) != 0 ? 1 : 0;
  if (driverFailed && !closing) return 1;
  emptyCache();
  // The holder chain gives a saved IRD back first, so the IRD emptied below
  // is the statement's own.
  delete catalogInfo;
  catalogInfo = nullptr;
  deleteFields();
  delete sqlCopy;
  sqlCopy = nullptr;
  ramFree(savedSql);
  savedSql = nullptr;
  savedSqlLen = 0;
  getDataState[BASE_GETDATA_CONSUMED] = getDataState[BASE_GETDATA_POSITION] =
      getDataState[BASE_GETDATA_RETURNED] = 0;
  kind = BASE_KIND_NONE;
  state = BASE_STMT_ALLOCATED;
  cachedRowCount = -1;
  errorList.cursorRowCount = 0;
  abortPendingModification();
  dropChild();
  dropTextualReplacer();
  if (options.savedConcurrency != 0) {
    options.concurrency = options.savedConcurrency;
    options.savedConcurrency = 0;
  }
  if (dropping && ownsConverter_) {
    delete converter;
    converter = nullptr;
    ownsConverter_ = 0;
  }
  return driverFailed;
}

int BaseStatement::resetToPrepared(bool closing) {
  if (lockedRow != 0) {
    if (unlockRandomRow(lockedRow) != 0) return 1;
    lockedRow = 0;
  }
  // As in resetToAllocated: a close stands whatever the driver answered.
  const int driverFailed = setToPreparedState() != 0 ? 1 : 0;
  if (driverFailed && !closing) return 1;
  emptyCache();
  state = BASE_STMT_PREPARED;
  cachedRowCount = -1;
  abortPendingModification();
  dropChild();
  dropTextualReplacer();
  return driverFailed;
}

int BaseStatement::resetForRePrepare() {
  if (unbindParams(0) == 1 || setToAllocatedState(0) == 1) return 1;
  deleteFields();
  state = BASE_STMT_ALLOCATED;
  cachedRowCount = -1;
  dropTextualReplacer();
  return 0;
}

void BaseStatement::executeFinalize() {
  execFlags &= (uint8_t)~BASE_EXEC_IN_EXTENDED_FETCH;
  state = BASE_STMT_EXECUTED;
  stmtFlags &= (uint8_t)~BASE_SF_FRESHLY_PREPARED;
  if (numResultCols != 0) {
    state = BASE_STMT_CURSOR_OPEN;
    rowsetStart = currentRow = 0;
    bindFlags &= (uint8_t)~BASE_BIND_END_OF_DATA;
    userRowStatus = nullptr;
  }
}

int BaseStatement::freeStatementForCancel() {
  for (int32_t i = 0; ipd != nullptr && i <= ipd->getCount(); i++)
    if (BaseIXDRecord *r = dynamic_cast<BaseIXDRecord *>(ipd->getRecord((uint32_t)i)))
      r->freeDataAtExec();
  if (kind == BASE_KIND_PREPARED) return resetToPrepared();
  if (state == BASE_STMT_PREPARED) return 0;
  return resetToAllocated(0, 0);
}

// ---------------------------------------------------------------- row status and arrays

uint16_t BaseStatement::getRowStatus(uint32_t row) const {
  const uint16_t *status = static_cast<BaseIRD *>(ird)->rowStatus;
  return status != nullptr ? status[row] : 0;
}

void BaseStatement::setRowStatus(uint32_t row, uint16_t value) {
  uint16_t *status = static_cast<BaseIRD *>(ird)->rowStatus;
  if (status != nullptr) status[row] = value;
}

void BaseStatement::setUserRowStatus(uint32_t row, uint16_t value) {
  SQLUSMALLINT *status =
      (execFlags & BASE_EXEC_IN_EXTENDED_FETCH) ? userRowStatus : ird->arrayStatusPtr;
  if (status != nullptr) status[row] = value;
}

int BaseStatement::allocArrays(uint16_t n, uint16_t mask) {
  if (n == 0) return 0;
  if ((mask & BASE_ARRAYS_IRD) && ird->setCount(n) != 0) return 1;
  if ((mask & BASE_ARRAYS_ARD) && ard->setCount(n) != 0) return 1;
  if (mask & BASE_ARRAYS_PARAMS) {
    if (apd->setCount(n) != 0) return 1;
    if (ipd->setCount(n) != 0) return 1;
  }
  return 0;
}

void BaseStatement::dropDescribedParams() {
  if (!paramsDescribed && describeIpd != nullptr) describeIpd->setCount(0);
}

void BaseStatement::addAffectedRows(int32_t count) {
  if (affectedRows == -1) return;
  const int64_t sum = (int64_t)affectedRows + count;
  affectedRows = count == -1 || sum > INT32_MAX ? -1 : (int32_t)sum;
}

int BaseStatement::allocDescribeParamArrays(uint16_t n) {
  if (n == 0 || describeIpd->getCount() >= (int32_t)n) return 0;
  return describeIpd->setCount(n) != 0 ? 1 : 0;
}

void BaseStatement::deleteFields() {
  ird->setCount(0);
  numResultCols = 0;
  stmtFlags &= (uint8_t)~BASE_SF_RESULT_DESCRIBED;
}

// ---------------------------------------------------------------- result description

int BaseStatement::getNumResultCols(uint16_t *count) {
  if (!(stmtFlags & BASE_SF_RESULT_DESCRIBED)) {
    if (calcNumResultCols() != 0) return 1;
    if (execFlags & BASE_EXEC_REENTRY_PENDING) return 0;
    calcPrecisionAndScale();
  }
  *count = numResultCols > hiddenCols ? (uint16_t)(numResultCols - hiddenCols) : 0;
  return 0;
}

void BaseStatement::calcPrecisionAndScale() {
  for (uint32_t i = 1; i <= numResultCols; i++) {
    BaseRecord *r = ird->getRecord(i);
    if (r == nullptr) break;
    int16_t p = PREC_UNCHANGED;
    switch (r->conciseType) {
      case 0:
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_LONGVARCHAR:
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
      case SQL_WCHAR:
      case SQL_WVARCHAR:
      case SQL_WLONGVARCHAR: break;
      case SQL_INTEGER:
      case SQL_TYPE_DATE: p = PREC_INTEGER; break;
      case SQL_SMALLINT: p = PREC_SMALLINT; break;
      case SQL_FLOAT:
      case SQL_DOUBLE: p = PREC_DOUBLE; break;
      case SQL_REAL: p = PREC_REAL; break;
      case SQL_GUID: p = PREC_GUID; break;
      case SQL_BIT: p = PREC_BIT; break;
      case SQL_TINYINT: p = PREC_TINYINT; break;
      case SQL_BIGINT: p = (r->recordFlags & BASE_REC_UNSIGNED) ? PREC_UBIGINT : PREC_BIGINT; break;
      default: continue;  // precision and scale stay
    }
    if (p != PREC_UNCHANGED) r->precision = p;
    r->scale = 0;
  }
}

void BaseStatement::markResultDescribed(uint16_t columns) {
  numResultCols = columns;
  stmtFlags |= BASE_SF_RESULT_DESCRIBED;
}

void BaseStatement::markResultUndescribed() { stmtFlags &= (uint8_t)~BASE_SF_RESULT_DESCRIBED; }

void BaseStatement::setResultRowCount(int32_t rows) { cachedRowCount = rows; }

void BaseStatement::markGetDataConsumed(int32_t bytes) {
  getDataState[BASE_GETDATA_CONSUMED] = bytes;
}

void BaseStatement::markRowsProcessed(SQLULEN sets) {
  if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = sets;
}

void BaseStatement::setNoScan(bool on) {
  if (on)
    options.flags |= BASE_STMT_NOSCAN;
  else
    options.flags &= (uint8_t)~BASE_STMT_NOSCAN;
}

void BaseStatement::setQueryTimeout(uint32_t seconds) { options.queryTimeout = seconds; }

void BaseStatement::setCursorType(uint32_t cursorType) { options.cursorType = cursorType; }

void BaseStatement::lowerConcurrencyToReadOnly() {
  options.savedConcurrency = options.concurrency;
  options.concurrency = SQL_CONCUR_READ_ONLY;
}
