/*
 * Puts a scriptable driver statement under the framework. Many hooks store their arguments, then
 * return what scripted() says; fetches and getData go to a TestResult instead while `served` is
 * set. A hook suspends by setting BASE_EXEC_REENTRY_PENDING and returning 0, and is expected to be
 * called again. Catalog hooks run the base version unless rows or a suspension are scripted for
 * them, and the scripted rows become `served`.
 */
#include "odbc/testsupport/teststmt.h"

#include "foundation/ramalloc.h"
#include "odbc/connection/basecall.h"
#include "odbc/statement/basesqls.h"
#include "odbc/testsupport/testaccess.h"
#include "odbc/testsupport/testresult.h"

namespace odbc_test {

TestStatement::TestStatement(BaseConnection *connection) : BaseStatement(connection) {}

int TestStatement::prepareCompile(BaseSqlString *sql) {
  std::string text(sql->data, sql->length);
  // Text and verb are noted before any scripted failure or suspension, so each attempt counts: a
  // compile that suspends once and is repeated appears twice.
  compiledTexts.push_back(text);
  compiledVerbs.push_back(sql->getVerb());
  if (int rc = scripted("prepareCompile")) return rc;
  // A plain case-sensitive search; "for update" in lower case is not refused.
  if (refuseForUpdate && text.find("FOR UPDATE") != std::string::npos) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (suspendCompileOnce) {
    // Cleared before returning, so the repeated compile gets past this point.
    suspendCompileOnce = false;
    BaseTestAccess::execFlags(this) |= BASE_EXEC_REENTRY_PENDING;
    return 0;
  }
  if (describeOnCompile) return calcNumResultCols();
  return 0;
}
int TestStatement::executePreparedStmt() {
  // A scripted failure leaves the result undescribed.
  if (int rc = scripted("executePreparedStmt")) return rc;
  return describeOnExecute ? calcNumResultCols() : 0;
}

int TestStatement::fetchRow(uint16_t *status) {
  // A served result answers alone: fetchStatus and a script for "fetchRow" have no effect while it
  // is set.
  if (served != nullptr) return served->fetchRow(this, status);
  *status = fetchStatus;
  return scripted("fetchRow");
}

int TestStatement::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  if (served != nullptr) return served->getData(this, column, cType, out);
  if (int rc = scripted("getData")) return rc;
  // Without a served result, values come from keyValues.
  supplyKeyValue(column, cType, out);
  return 0;
}

int TestStatement::rowCount(int32_t *count) {
  *count = driverRowCount;
  return scripted("rowCount");
}

int TestStatement::bindParam(uint16_t number, void *data, int32_t length,
                             ParamBindChunkType chunk) {
  recordBind(number, data, length, chunk);
  return scripted("bindParam");
}

int TestStatement::calcNumResultCols() {
  if (int rc = scripted("calcNumResultCols")) return rc;
  // Unlike suspendCompileOnce, this isn't cleared here; describing stays pending until the test
  // resets the field.
  if (suspendDescribe) {
    BaseTestAccess::execFlags(this) |= BASE_EXEC_REENTRY_PENDING;
    return 0;
  }
  // Positioned statements get the base's description, and `result` is ignored for them.
  if (isPositioned()) return BaseStatement::calcNumResultCols();
  uint16_t n = (uint16_t)result.size();
  // The descriptor records must exist before the loop fills them; record numbers start at 1,
  // `result` indexes at 0.
  if (allocArrays(n, BASE_ARRAYS_IRD) != 0) return 1;
  for (uint16_t i = 1; i <= n; i++) {
    const TestColumn &c = result[i - 1];
    BaseIRDRecord *r = static_cast<BaseIRDRecord *>(getIrd()->getRecord(i));
    if (r->setName(c.name.c_str(), c.name.size()) != 0) return 1;
    r->conciseType = c.type;
    r->length = c.length;
    r->precision = c.precision;
    r->scale = c.scale;
    r->recordFlags = c.flags;
    // The record holds its own allocated name, so the old one is released before it is replaced. A
    // column without a base name gets null, not an empty text.
    ramFree(r->baseColumnName);
    r->baseColumnName = c.baseColumnName.empty() ? nullptr : ramAllocStr(c.baseColumnName.c_str());
  }
  markResultDescribed(n);
  return 0;
}

int TestStatement::persistAsXML(const char *path, int32_t length) {
  std::string text;
  // A negative length means a terminated path, a positive one counts bytes: "out.xml" with 3 is
  // noted as "out". With 0 or a null path the text stays empty, but the length passed in is kept
  // beside it.
  if (path != nullptr && length < 0) text = path;
  if (path != nullptr && length > 0) text.assign(path, (size_t)length);
  persistCalls.emplace_back(text, length);
  if (recordPersistOnly) return 0;
  return BaseStatement::persistAsXML(path, length);
}

int TestStatement::unbindParams(uint16_t mode) {
  unbindModes.push_back(mode);
  return scripted("unbindParams");
}

int TestStatement::setToPreparedState() { return scripted("setToPreparedState"); }

int TestStatement::setToAllocatedState(uint16_t dropping) {
  allocatedFlags.push_back(dropping);
  return scripted("setToAllocatedState");
}

int TestStatement::abortRowModification() { return scripted("abortRowModification"); }
int TestStatement::unlockRandomRow(uint32_t row) {
  // The served result only notes the row; the return value still comes from the script.
  if (served != nullptr) served->unlockRandomRow(row);
  return scripted("unlockRandomRow");
}

int TestStatement::setStmtOption(int32_t attribute, SQLULEN value, int32_t length) {
  // Noted before failStmtOption is checked, so refused options are listed too.
  stmtOptionCalls.push_back({attribute, value});
  if (failStmtOption) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return BaseStatement::setStmtOption(attribute, value, length);
}

int TestStatement::driverStandardEntrance() { return entranceHook(); }
int TestStatement::driverStandardExit() { return exitHook(); }

int TestStatement::unbindFlds() { return scripted("unbindFlds"); }

int TestStatement::verifyBindInfo(uint16_t number, int16_t ioType, int16_t cType, int16_t sqlType,
                                  SQLULEN columnSize, int16_t decimalDigits, SQLLEN bufferLength) {
  bindInfos.push_back({number, ioType, cType, sqlType, columnSize, decimalDigits, bufferLength});
  return scripted("verifyBindInfo");
}

// Fetch.
int TestStatement::fetchRandomRow(uint32_t row, uint16_t *status, uint16_t lock) {
  // erase both tests for the name and removes it, so the suspension happens once. status isn't
  // written, and the next call goes on to the served result or the base.
  if (suspendHooks.erase("fetchRandomRow") != 0) {
    record("fetchRandomRow");
    BaseTestAccess::execFlags(this) |= BASE_EXEC_REENTRY_PENDING;
    return 0;
  }
  if (served != nullptr) return served->fetchRandomRow(this, row, status, lock);
  return BaseStatement::fetchRandomRow(row, status, lock);
}

SQLRETURN TestStatement::run(uint16_t functionId, const std::function<SQLRETURN()> &work,
                             uint32_t outer) {
  // Wraps the work in the framework's call object, as an entry point would. If entering fails, the
  // work is skipped, but finish() still runs and determines the return value.
  BaseStatementCall call(this, functionId, static_cast<BaseCallNesting>(outer));
  if (!call.entered()) return call.finish(SQL_ERROR);
  return call.finish(work());
}

// Positioned operations.
int TestStatement::setPosition(uint16_t row, uint16_t operation, uint16_t lock) {
  setPositionCalls.push_back({row, operation, lock});
  // The base operation is an argument, so it has already run when scriptedAnswer is called; a
  // scripted answer can change the result but not prevent the effects.
  return scriptedAnswer("setPosition", BaseStatement::setPosition(row, operation, lock));
}

int TestStatement::prepareForUpdate() { return scripted("prepareForUpdate"); }
int TestStatement::prepareForInsert() { return scripted("prepareForInsert"); }
int TestStatement::updateRow() { return scripted("updateRow"); }
int TestStatement::insertRow() { return scripted("insertRow"); }
int TestStatement::deleteRow() { return scripted("deleteRow"); }

int TestStatement::updateColumn(uint16_t column, BaseDataValue *value) {
  std::string bytes;
  // The bytes are copied so that the record doesn't depend on the caller's buffer. A null value or
  // a length of 0 or less leaves them empty, while the length itself is stored as passed.
  if (value->value != nullptr && value->length > 0)
    bytes.assign((const char *)value->value, (size_t)value->length);
  updatedColumns.push_back({column, value->length, value->type, value->isNull, bytes});
  return scripted("updateColumn");
}

// Execute support.
int TestStatement::determineParamArray() { return paramArrayMode; }

void TestStatement::recordBind(uint16_t number, void *data, int32_t length,
                               ParamBindChunkType chunk) {
  std::string value;
  if (data != nullptr && length > 0) value.assign((const char *)data, (size_t)length);
  // Keeps the pointer as well as a copy: the pointer shows which buffer was bound, the copy what
  // it held at that moment.
  boundParams.push_back({number, data, length, chunk, value});
}

void TestStatement::supplyKeyValue(uint16_t column, int16_t cType, BaseOutString *out) {
  // Three cases: an empty map leaves the output alone, a column missing from a filled map reads as
  // NULL, and a listed column gives its bytes.
  if (keyValues.empty()) return;  // values not scripted: out untouched
  auto v = keyValues.find(column);
  if (v == keyValues.end()) {
    out->setNull(1);
    return;
  }
  // Only SQL_C_CHAR asks for a terminator; other types get the bare bytes.
  out->setValue(v->second.data(), (uint32_t)v->second.size(), cType == SQL_C_CHAR ? 1 : 0, 1);
}

// Catalog hooks.
bool TestStatement::scriptsHook(const char *name) const {
  // Only rows or a suspension count. A scripted return code alone doesn't lead to catalogHook, so
  // the base version runs; add an entry in catalogRows to have the code used.
  return catalogRows.count(name) != 0 || suspendHooks.count(name) != 0;
}

int TestStatement::catalogHook(const char *name) {
  BaseTestAccess::execFlags(this) &=
      (uint8_t)~BASE_EXEC_REENTRY_PENDING;  // a resumed hook runs again
  // Captured on each run, so after a suspension it shows the holder present at the repeated call.
  holderAtHook = getCatalogInfo();
  // The name is removed as it is found: the first call goes pending, the second continues with the
  // script and the rows.
  if (suspendHooks.erase(name) != 0) {
    record(name);
    BaseTestAccess::execFlags(this) |= BASE_EXEC_REENTRY_PENDING;
    return 0;
  }
  if (int rc = scripted(name)) return rc;
  auto rows = catalogRows.find(name);
  if (rows != catalogRows.end()) {
    served = rows->second;
    // Rewound so that a result already read can be served again from its first row. Without
    // scripted rows, `served` keeps its earlier value.
    served->position = 0;
  }
  return 0;
}

int TestStatement::executeColumns() {
  return scriptsHook("executeColumns") ? catalogHook("executeColumns")
                                       : BaseStatement::executeColumns();
}
int TestStatement::executeSpecial(uint16_t *noResult) {
  // *noResult is written here only on the scripted path; otherwise it is left to the base.
  if (!scriptsHook("executeSpecial")) return BaseStatement::executeSpecial(noResult);
  *noResult = specialNoResult;
  return catalogHook("executeSpecial");
}
int TestStatement::executeStatistics(uint16_t flag) {
  // Noted before the choice, so flags are listed even when the base does the work.
  statisticsFlags.push_back(flag);
  if (!scriptsHook("executeStatistics")) return BaseStatement::executeStatistics(flag);
  return catalogHook("executeStatistics");
}
int TestStatement::executeTables(const char *typeList) {
  // A null list is stored as "<null>" to tell it from an empty one; building a std::string from a
  // null pointer is undefined.
  typeLists.push_back(typeList != nullptr ? typeList : "<null>");
  if (!scriptsHook("executeTables")) return BaseStatement::executeTables(typeList);
  return catalogHook("executeTables");
}
int TestStatement::executeColPriv() {
  return scriptsHook("executeColPriv") ? catalogHook("executeColPriv")
                                       : BaseStatement::executeColPriv();
}
int TestStatement::executeForeign() {
  return scriptsHook("executeForeign") ? catalogHook("executeForeign")
                                       : BaseStatement::executeForeign();
}
int TestStatement::executePrimary() {
  return scriptsHook("executePrimary") ? catalogHook("executePrimary")
                                       : BaseStatement::executePrimary();
}
int TestStatement::executeProcCols() {
  return scriptsHook("executeProcCols") ? catalogHook("executeProcCols")
                                        : BaseStatement::executeProcCols();
}
int TestStatement::executeProcedures() {
  return scriptsHook("executeProcedures") ? catalogHook("executeProcedures")
                                          : BaseStatement::executeProcedures();
}
int TestStatement::executeTablePriv() {
  return scriptsHook("executeTablePriv") ? catalogHook("executeTablePriv")
                                         : BaseStatement::executeTablePriv();
}
int TestStatement::getTypeInfo(int16_t dataType) {
  typeInfoTypes.push_back(dataType);
  if (!scriptsHook("getTypeInfo")) return BaseStatement::getTypeInfo(dataType);
  return catalogHook("getTypeInfo");
}
int TestStatement::getTypeInfoPreProcess(int16_t dataType) {
  // Shares typeInfoTypes with getTypeInfo, so a request that passes through both hooks leaves two
  // entries.
  typeInfoTypes.push_back(dataType);
  return scripted("getTypeInfoPreProcess");
}

}  // namespace odbc_test
