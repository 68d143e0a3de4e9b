// The tests' one way into the framework's handle state: a reference to
// each field a test sets up or checks, by the handle it belongs to.
#ifndef TARNW_ODBC_TESTSUPPORT_TESTACCESS_H
#define TARNW_ODBC_TESTSUPPORT_TESTACCESS_H

#include "odbc/connection/baseconn.h"
#include "odbc/statement/basestmt.h"

// Every accessor only forms a reference to the field: nothing is checked, locked or copied, so a
// write lands in the handle at once and bypasses whatever a setter would do. The handle must not
// be null, and the reference dies with it. The return type is deduced, so a changed field type
// needs no edit here, while a removed or renamed field stops every file that includes this header
// from compiling, even one that never uses that accessor. TestConnection and TestStatement
// pointers convert to the base pointers taken here.
struct BaseTestAccess {
  // BaseConnection.
  static auto &descriptors(BaseConnection *c) { return c->descriptors; }
  static auto &userName(BaseConnection *c) { return c->userName; }
  static auto &password(BaseConnection *c) { return c->password; }
  // The fixtures delete their own env pointer after the connection, not whatever this field refers
  // to, so redirecting it does not change what they free.
  static auto &environment(BaseConnection *c) { return c->environment; }
  // ConnectTest reads its SQLSTATEs, error numbers and message numbers from this list. Positions
  // count from 1, and a test must know that a record exists before it asks for one by number.
  static auto &diagnostics(BaseConnection *c) { return c->diagnostics; }
  // ConnectTest::TearDown empties the connection through this list. It needs the live field rather
  // than a copy: each deleted statement changes the tail, and a copied tail would never become
  // null and would point at freed memory.
  static auto &statements(BaseConnection *c) { return c->statements; }
  static auto &workArounds(BaseConnection *c) { return c->workArounds; }
  // A field of its own beside workArounds and workArounds3; setting bits in one leaves the other
  // two as they were.
  static auto &workArounds2(BaseConnection *c) { return c->workArounds2; }
  // Bind the result with auto & to keep the field's exact type. If the field is an array, sizeof
  // then gives its full size, whereas plain auto would turn it into a pointer.
  static auto &dataSourceName(BaseConnection *c) { return c->dataSourceName; }
  static auto &databaseName(BaseConnection *c) { return c->databaseName; }
  static auto &dbmsName(BaseConnection *c) { return c->dbmsName; }
  static auto &quoteChars(BaseConnection *c) { return c->quoteChars; }
  static auto &translateOption(BaseConnection *c) { return c->translateOption; }
  static auto &dtcEnlistState(BaseConnection *c) { return c->dtcEnlistState; }
  static auto &staticCursorLongColBuffLen(BaseConnection *c) {
    return c->staticCursorLongColBuffLen;
  }
  static auto &defaultLongDataBuffLen(BaseConnection *c) { return c->defaultLongDataBuffLen; }
  static auto &staticCaps(BaseConnection *c) { return c->staticCaps; }
  static auto &appCodePage(BaseConnection *c) { return c->appCodePage; }
  static auto &inputCpType(BaseConnection *c) { return c->inputCpType; }
  static auto &unicodeInfo(BaseConnection *c) { return c->unicodeInfo; }
  // Overloaded with the statement's converter further down; the type of the handle picks the
  // field. A bare nullptr would fit both and not compile.
  static auto &converter(BaseConnection *c) { return c->converter; }
  // Replacing the table here does not adjust typeCount, which is a separate field; a test that
  // installs its own table has to keep the two in step.
  static auto &typeTable(BaseConnection *c) { return c->typeTable; }
  static auto &typeCount(BaseConnection *c) { return c->typeCount; }
  // Refers to the connection's own lock object. A copy of a lock would not keep out threads that
  // use the original.
  static auto &callLock(BaseConnection *c) { return c->callLock; }
  static auto &transactionOpen(BaseConnection *c) { return c->transactionOpen; }
  static auto &stmtOptions(BaseConnection *c) { return c->stmtOptions; }
  static auto &workArounds3(BaseConnection *c) { return c->workArounds3; }
  static auto &catalogOptions(BaseConnection *c) { return c->catalogOptions; }
  static auto &reportCodepageConversionErrors(BaseConnection *c) {
    return c->reportCodepageConversionErrors;
  }
  static auto &columnSizeFlags(BaseConnection *c) { return c->columnSizeFlags; }
  static auto &outerJoinText(BaseConnection *c) { return c->outerJoinText; }
  static auto &driverText(BaseConnection *c) { return c->driverText; }
  static auto &browseTable(BaseConnection *c) { return c->browseTable; }
  // Does not follow browseTable: a test that swaps the table sets this count itself.
  static auto &browseRowCount(BaseConnection *c) { return c->browseRowCount; }
  static auto &browseState(BaseConnection *c) { return c->browseState; }
  static auto &browsePasswordLevel(BaseConnection *c) { return c->browsePasswordLevel; }
  static auto &browsePasswordOptional(BaseConnection *c) { return c->browsePasswordOptional; }
  static auto &maxRowsetSize(BaseConnection *c) { return c->maxRowsetSize; }
  static auto &accessMode(BaseConnection *c) { return c->accessMode; }
  // To compare before and after a call, take the first value with plain auto, which copies it, and
  // read the field again afterwards. With auto & for both, the field would be compared with itself
  // and the check could not fail.
  static auto &autocommit(BaseConnection *c) { return c->autocommit; }
  static auto &loginTimeout(BaseConnection *c) { return c->loginTimeout; }
  static auto &connectionTimeout(BaseConnection *c) { return c->connectionTimeout; }
  // Reads the field directly, without asking for SQL_DEFAULT_TXN_ISOLATION, so it can show whether
  // the answer ConnectTest supplies has reached the connection's state.
  static auto &defaultTxnIsolation(BaseConnection *c) { return c->defaultTxnIsolation; }
  static auto &packetSize(BaseConnection *c) { return c->packetSize; }
  static auto &bufferedAttributes(BaseConnection *c) { return c->bufferedAttributes; }
  static auto &outputCpType(BaseConnection *c) { return c->outputCpType; }
  static auto &wrappedCall(BaseConnection *c) { return c->wrappedCall; }
  static auto &driverCompatibility(BaseConnection *c) { return c->driverCompatibility; }
  static auto &enablePacketLogging(BaseConnection *c) { return c->enablePacketLogging; }
  // A reference of this kind cannot bind to a bit-field, so packing this or another exposed flag
  // into bits would stop the header from compiling.
  static auto &connected(BaseConnection *c) { return c->connected; }
  static auto &browseFresh(BaseConnection *c) { return c->browseFresh; }
  static auto &modifySql(BaseConnection *c) { return c->modifySql; }
  static auto &useLongQualifiers(BaseConnection *c) { return c->useLongQualifiers; }
  static auto &applicationUsingThreads(BaseConnection *c) { return c->applicationUsingThreads; }
  static auto &setUnicodeWorkarounds(BaseConnection *c) { return c->setUnicodeWorkarounds; }
  static auto &staticToKeyset(BaseConnection *c) { return c->staticToKeyset; }
  static auto &emulateStaticCursors(BaseConnection *c) { return c->emulateStaticCursors; }
  static auto &positionedDeleteByDriver(BaseConnection *c) { return c->positionedDeleteByDriver; }
  static auto &driverDoesColumns(BaseConnection *c) { return c->driverDoesColumns; }
  static auto &noWindow(BaseConnection *c) { return c->noWindow; }
  static auto &ansiApplication(BaseConnection *c) { return c->ansiApplication; }
  // Independent of loginTimeout: writing the value does not change this flag, nor the flag the
  // value.
  static auto &loginTimeoutSupported(BaseConnection *c) { return c->loginTimeoutSupported; }
  static auto &connectionTimeoutSupported(BaseConnection *c) {
    return c->connectionTimeoutSupported;
  }
  static auto &codePageAttrsSupported(BaseConnection *c) { return c->codePageAttrsSupported; }
  static auto &asyncPerStatement(BaseConnection *c) { return c->asyncPerStatement; }
  static auto &asyncPerConnection(BaseConnection *c) { return c->asyncPerConnection; }
  static auto &xaSupported(BaseConnection *c) { return c->xaSupported; }
  static auto &xaHoldsLock(BaseConnection *c) { return c->xaHoldsLock; }
  static auto &cancelWithoutLockOdbc2(BaseConnection *c) { return c->cancelWithoutLockOdbc2; }
  static auto &loggedOn(BaseConnection *c) { return c->loggedOn; }
  static auto &translateLibName(BaseConnection *c) { return c->translateLibName; }
  // Writing here neither loads a library nor looks up its entries; the name, the library and the
  // two entries are four separate fields.
  static auto &translateLib(BaseConnection *c) { return c->translateLib; }
  // Checked apart from toDriverEntry because a translation library need not export both functions;
  // one of the test libraries has just one.
  static auto &toDataSourceEntry(BaseConnection *c) { return c->toDataSourceEntry; }
  static auto &toDriverEntry(BaseConnection *c) { return c->toDriverEntry; }
  static auto &threadMode(BaseConnection *c) { return c->threadMode; }
  static auto &connectionLock(BaseConnection *c) { return c->connectionLock; }
  // A different field from connectionLock and callLock, so a test that takes one of them has not
  // thereby taken the others.
  static auto &entranceLock(BaseConnection *c) { return c->entranceLock; }
  static auto &forwardOnlyCaps(BaseConnection *c) { return c->forwardOnlyCaps; }
  static auto &keysetCaps(BaseConnection *c) { return c->keysetCaps; }
  static auto &dataAtExecByDriver(BaseConnection *c) { return c->dataAtExecByDriver; }
  static auto &dynamicCaps(BaseConnection *c) { return c->dynamicCaps; }
  static auto &usePositiveScale(BaseConnection *c) { return c->usePositiveScale; }
  static auto &infoTable(BaseConnection *c) { return c->infoTable; }
  static auto &outputParamsSupported(BaseConnection *c) { return c->outputParamsSupported; }
  static auto &returnValueParamSupported(BaseConnection *c) { return c->returnValueParamSupported; }
  static auto &paramsExemptFromLiteralLimits(BaseConnection *c) {
    return c->paramsExemptFromLiteralLimits;
  }
  static auto &negativeScaleParamsAllowed(BaseConnection *c) {
    return c->negativeScaleParamsAllowed;
  }

  // BaseStatement.
  static auto &lastGetDataCol(BaseStatement *s) { return s->lastGetDataCol; }
  // Stands beside lastGetDataCol and is not reset when a test writes that column; a test preparing
  // an earlier read sets both.
  static auto &lastGetDataCType(BaseStatement *s) { return s->lastGetDataCType; }
  static auto &boundPlan(BaseStatement *s) { return s->boundPlan; }
  static auto &options(BaseStatement *s) { return s->options; }
  // Leads back from a statement to its connection, so a test holding only a statement can reach
  // the connection's fields by passing this on to the accessors above.
  static auto &connection(BaseStatement *s) { return s->connection; }
  static auto &errorList(BaseStatement *s) { return s->errorList; }
  static auto &driverCursorName(BaseStatement *s) { return s->driverCursorName; }
  static auto &kind(BaseStatement *s) { return s->kind; }
  // Writing the state moves the statement there without the calls that normally lead to it, so the
  // other fields keep their former values and the test must set those it depends on.
  static auto &state(BaseStatement *s) { return s->state; }
  static auto &sqlCopy(BaseStatement *s) { return s->sqlCopy; }
  static auto &wideCodePage(BaseStatement *s) { return s->wideCodePage; }
  static auto &numResultCols(BaseStatement *s) { return s->numResultCols; }
  static auto &getDataState(BaseStatement *s) { return s->getDataState; }
  static auto &paramRow(BaseStatement *s) { return s->paramRow; }
  static auto &verb(BaseStatement *s) { return s->verb; }
  static auto &noun(BaseStatement *s) { return s->noun; }
  static auto &positioned(BaseStatement *s) { return s->positioned; }
  static auto &hasGroupBy(BaseStatement *s) { return s->hasGroupBy; }
  static auto &hasUnion(BaseStatement *s) { return s->hasUnion; }
  static auto &hasIntersect(BaseStatement *s) { return s->hasIntersect; }
  static auto &hasHaving(BaseStatement *s) { return s->hasHaving; }
  static auto &multiTable(BaseStatement *s) { return s->multiTable; }
  static auto &catalogInfo(BaseStatement *s) { return s->catalogInfo; }
  static auto &stmtFlags(BaseStatement *s) { return s->stmtFlags; }
  // The statement's counterpart of the connection's converter; a TestStatement pointer selects
  // this one.
  static auto &converter(BaseStatement *s) { return s->converter; }
  static auto &cofcDesc(BaseStatement *s) { return s->cofcDesc; }
  static auto &bindFlags(BaseStatement *s) { return s->bindFlags; }
  static auto &execFlags(BaseStatement *s) { return s->execFlags; }
  static auto &rowsetStart(BaseStatement *s) { return s->rowsetStart; }
  static auto &currentRow(BaseStatement *s) { return s->currentRow; }
  static auto &highestBoundCol(BaseStatement *s) { return s->highestBoundCol; }
  static auto &numParams(BaseStatement *s) { return s->numParams; }
  static auto &cofcOrigDesc(BaseStatement *s) { return s->cofcOrigDesc; }
  static auto &savedSql(BaseStatement *s) { return s->savedSql; }
  // Not recomputed when savedSql is written; a test that plants a text sets the length as well.
  static auto &savedSqlLen(BaseStatement *s) { return s->savedSqlLen; }
  static auto &hiddenCols(BaseStatement *s) { return s->hiddenCols; }
  // ODBC lets an application put a descriptor of its own in place of the APD or ARD. Comparing
  // this with implicitApd shows whether that has happened.
  static auto &apd(BaseStatement *s) { return s->apd; }
  static auto &ard(BaseStatement *s) { return s->ard; }
  // The IPD and IRD have no implicit twin below, since ODBC does not let an application replace
  // them.
  static auto &ipd(BaseStatement *s) { return s->ipd; }
  static auto &ird(BaseStatement *s) { return s->ird; }
  static auto &consumedBytes(BaseStatement *s) { return s->consumedBytes; }
  static auto &functionId(BaseStatement *s) { return s->functionId; }
  static auto &outerCall(BaseStatement *s) { return s->outerCall; }
  static auto &textCodePage(BaseStatement *s) { return s->textCodePage; }
  static auto &lockedRow(BaseStatement *s) { return s->lockedRow; }
  static auto &cachedRowCount(BaseStatement *s) { return s->cachedRowCount; }
  static auto &child(BaseStatement *s) { return s->child; }
  static auto &reentryStack(BaseStatement *s) { return s->reentryStack; }
  static auto &stmtLock(BaseStatement *s) { return s->stmtLock; }
  // Separate from stmtLock. ODBC allows SQLCancel from another thread while a call is running on
  // the statement, so tests may need to look at the two locks independently.
  static auto &cancelLock(BaseStatement *s) { return s->cancelLock; }
  // Setting this by hand only changes the field; SQLCancel is not run and cancelLock is not taken.
  static auto &cancelRequested(BaseStatement *s) { return s->cancelRequested; }
  static auto &userRowStatus(BaseStatement *s) { return s->userRowStatus; }
  static auto &implicitApd(BaseStatement *s) { return s->implicitApd; }
  // Pairs with ard as implicitApd does with apd: after an application's descriptor is released,
  // ODBC has the statement fall back to the implicit one.
  static auto &implicitArd(BaseStatement *s) { return s->implicitArd; }
  static auto &cacheFiles(BaseStatement *s) { return s->cacheFiles; }
  // The cache fields are exposed one by one and do not follow each other: changing this count
  // moves neither cacheNextRow nor anything in cacheFiles.
  static auto &cacheRowsCached(BaseStatement *s) { return s->cacheRowsCached; }
  static auto &cacheNextRow(BaseStatement *s) { return s->cacheNextRow; }
  static auto &cacheRowSize(BaseStatement *s) { return s->cacheRowSize; }
  static auto &threadId(BaseStatement *s) { return s->threadId; }
  // Writing threadId leaves this flag alone, so a test that plants an id decides separately
  // whether it counts as set.
  static auto &threadIdSet(BaseStatement *s) { return s->threadIdSet; }
  static auto &threadInfo(BaseStatement *s) { return s->threadInfo; }
  static auto &xmlLayout(BaseStatement *s) { return s->xmlLayout; }
  static auto &inOutBoundAsInput(BaseStatement *s) { return s->inOutBoundAsInput; }
  static auto &procedureCall(BaseStatement *s) { return s->procedureCall; }
  static auto &previousRowsetSize(BaseStatement *s) { return s->previousRowsetSize; }
  static auto &dataParam(BaseStatement *s) { return s->dataParam; }
  static auto &paramsDescribed(BaseStatement *s) { return s->paramsDescribed; }
  static auto &describeIpd(BaseStatement *s) { return s->describeIpd; }
  static auto &affectedRows(BaseStatement *s) { return s->affectedRows; }
  static auto &cursorStmt(BaseStatement *s) { return s->cursorStmt; }
  static auto &posRow(BaseStatement *s) { return s->posRow; }
  static auto &posOperation(BaseStatement *s) { return s->posOperation; }
  // Kept apart from posRow and posOperation; a test entering a positioned operation midway writes
  // all three.
  static auto &posState(BaseStatement *s) { return s->posState; }
  static auto &textualSql(BaseStatement *s) { return s->textualSql; }
  // Like the other statement references, not to be kept past the fixture's TearDown, which deletes
  // the statement.
  static auto &textualReplacer(BaseStatement *s) { return s->textualReplacer; }
};

#endif
