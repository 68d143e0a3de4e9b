// A driver statement for the framework tests: the pure hooks answer as a
// script says, calcNumResultCols describes a scripted result, and `run`
// drives the entrance and exit protocol as a public operation does.
#ifndef TARNW_ODBC_TESTSUPPORT_TESTSTMT_H
#define TARNW_ODBC_TESTSUPPORT_TESTSTMT_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "odbc/statement/basestmt.h"
#include "odbc/testsupport/hookscript.h"

namespace odbc_test {

class TestResult;

// One column of a scripted result.
struct TestColumn {
  std::string name;
  int16_t type;
  int32_t length;
  int16_t precision;
  int16_t scale;
  uint16_t flags;  // BaseRecordFlag bits
  std::string baseColumnName;
};

class TestStatement : public BaseStatement, public HookScript {
 public:
  explicit TestStatement(BaseConnection *connection);

  // Scripted through HookScript under their own names.
  int prepareCompile(BaseSqlString *sql) override;
  int executePreparedStmt() override;
  int fetchRow(uint16_t *status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;
  int rowCount(int32_t *count) override;
  int bindParam(uint16_t number, void *data, int32_t length, ParamBindChunkType chunk) override;
  // Describes `result` into the IRD; with `suspendDescribe` it suspends
  // itself instead.
  int calcNumResultCols() override;
  int unbindParams(uint16_t mode) override;
  int setToPreparedState() override;
  int setToAllocatedState(uint16_t dropping) override;
  int abortRowModification() override;
  int unlockRandomRow(uint32_t row) override;
  // Records the attribute and value, then the framework's version (or a
  // failure with ODBC error 60 when failStmtOption is set).
  int setStmtOption(int32_t attribute, SQLULEN value, int32_t length) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;
  // Records the path (length bytes, up to the NUL for a negative length,
  // none for 0) and length of every XML export, then exports through the
  // framework unless recordPersistOnly is set.
  int persistAsXML(const char *path, int32_t length) override;
  std::vector<std::pair<std::string, int32_t>> persistCalls;
  bool recordPersistOnly = false;

  // Binding hooks, scripted under their own names: unbindFlds is counted,
  // verifyBindInfo records its arguments (the script's 1 refuses).
  int unbindFlds() override;
  int verifyBindInfo(uint16_t number, int16_t ioType, int16_t cType, int16_t sqlType,
                     SQLULEN columnSize, int16_t decimalDigits, SQLLEN bufferLength) override;

  // Runs work between standardEntrance and standardExit (outer 0 or 1) the
  // way a public operation does: a refused entrance exits with SQL_ERROR.
  SQLRETURN run(uint16_t functionId, const std::function<SQLRETURN()> &work, uint32_t outer = 0);

  std::vector<TestColumn> result;
  bool suspendDescribe = false;
  int32_t driverRowCount = 0;
  uint16_t fetchStatus = 0;
  std::vector<uint16_t> unbindModes;
  std::vector<uint16_t> allocatedFlags;
  std::vector<std::pair<int32_t, SQLULEN>> stmtOptionCalls;
  bool failStmtOption = false;

  struct BindInfo {
    uint16_t number;
    int16_t ioType, cType, sqlType;
    SQLULEN columnSize;
    int16_t decimalDigits;
    SQLLEN bufferLength;
  };
  std::vector<BindInfo> bindInfos;

  // Prepare: prepareCompile records every text and verb it gets; it
  // refuses (error 60) texts holding "FOR UPDATE" while refuseForUpdate is
  // set, describes `result` at once while describeOnCompile is set, and
  // suspends itself once while suspendCompileOnce is set.
  std::vector<std::string> compiledTexts;
  std::vector<VoSqlVerb> compiledVerbs;
  bool refuseForUpdate = false;
  bool describeOnCompile = false;
  bool suspendCompileOnce = false;

  // Fetch: while `served` is set, fetchRow, fetchRandomRow and getData
  // answer from that in-memory result and unlockRandomRow is recorded there.
  // fetchRandomRow suspends itself instead, once, while "fetchRandomRow"
  // is in suspendHooks.
  int fetchRandomRow(uint32_t row, uint16_t *status, uint16_t lock) override;
  TestResult *served = nullptr;

  // Execute support: bindParam records every call with the bytes of
  // its value and fails as its script says; executePreparedStmt describes
  // `result` while describeOnExecute is set; determineParamArray answers
  // paramArrayMode; once keyValues holds a value getData writes
  // keyValues[column] (NUL-terminated for SQL_C_CHAR; a column without
  // value reads as NULL).
  struct BoundParam {
    uint16_t number;
    void *data;
    int32_t length;
    ParamBindChunkType chunk;
    std::string value;  // `length` bytes of data (none for a negative length)
  };
  std::vector<BoundParam> boundParams;
  bool describeOnExecute = false;
  int paramArrayMode = 0;
  std::map<uint16_t, std::string> keyValues;
  int determineParamArray() override;
  void recordBind(uint16_t number, void *data, int32_t length, ParamBindChunkType chunk);
  void supplyKeyValue(uint16_t column, int16_t cType, BaseOutString *out);

  // Positioned operations: setPosition records its arguments and answers
  // its script (scriptedAnswer; unscripted, the framework's 2); the
  // row-modification hooks prepareForUpdate, prepareForInsert, updateRow,
  // insertRow, deleteRow and updateColumn are scripted under their names,
  // updateColumn recording the column and the value it was given.
  int setPosition(uint16_t row, uint16_t operation, uint16_t lock) override;
  int prepareForUpdate() override;
  int prepareForInsert() override;
  int updateRow() override;
  int insertRow() override;
  int deleteRow() override;
  int updateColumn(uint16_t column, BaseDataValue *value) override;
  struct SetPositionCall {
    uint16_t row, operation, lock;
  };
  std::vector<SetPositionCall> setPositionCalls;
  struct UpdatedColumn {
    uint16_t column;
    int32_t length;
    InternalType type;
    int32_t isNull;
    std::string value;  // `length` bytes of the value (none for NULL)
  };
  std::vector<UpdatedColumn> updatedColumns;

  // Catalog hooks, scripted under their own names ("executeTables",
  // "getTypeInfo", ...): each records its call, suspends itself once while
  // its name is in suspendHooks, and otherwise serves catalogRows[name]
  // (rows the test owns) from its first row on. A hook with neither rows
  // nor a suspension answers as the framework's body.
  int executeColumns() override;
  int executeSpecial(uint16_t *noResult) override;
  int executeStatistics(uint16_t flag) override;
  int executeTables(const char *typeList) override;
  int executeColPriv() override;
  int executeForeign() override;
  int executePrimary() override;
  int executeProcCols() override;
  int executeProcedures() override;
  int executeTablePriv() override;
  int getTypeInfo(int16_t dataType) override;
  int getTypeInfoPreProcess(int16_t dataType) override;
  bool scriptsHook(const char *name) const;
  int catalogHook(const char *name);
  std::map<std::string, TestResult *> catalogRows;
  std::set<std::string> suspendHooks;
  uint16_t specialNoResult = 0;             // what executeSpecial reports
  std::vector<std::string> typeLists;       // executeTables' list ("<null>" for none)
  std::vector<uint16_t> statisticsFlags;    // executeStatistics' flag
  std::vector<int16_t> typeInfoTypes;       // getTypeInfoPreProcess and getTypeInfo
  BaseCatalogInfo *holderAtHook = nullptr;  // current holder when a hook last ran
};

}  // namespace odbc_test

#endif
