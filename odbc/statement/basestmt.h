// The framework's ODBC statement handle: its state, the hooks the driver
// fills, the entrance and exit protocol around every statement call, the
// re-entry stack of suspended operations and the three resets.
#ifndef TARNW_ODBC_STATEMENT_BASESTMT_H
#define TARNW_ODBC_STATEMENT_BASESTMT_H

#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include <atomic>

#include "foundation/voarray.h"
#include "foundation/volock.h"
#include "foundation/votemp.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/basestr.h"
#include "odbc/statement/basebindcol.h"
#include "odbc/statement/basedatavalue.h"
#include "odbc/statement/vosqlverb.h"

class BaseCatalogInfo;
struct BaseResultColInfo;
class BaseSqlString;
class CharacterConverter;
class VoThreadInfo;

enum BaseStmtState : int32_t {
  BASE_STMT_ALLOCATED = 0,
  BASE_STMT_PREPARED = 1,
  BASE_STMT_NEED_DATA = 2,   // execution stopped at a data-at-execution parameter
  BASE_STMT_PARAM_DATA = 3,  // SQLParamData handed out a parameter
  BASE_STMT_PUT_DATA = 4,    // SQLPutData under way
  BASE_STMT_EXECUTED = 5,    // no result set
  BASE_STMT_CURSOR_OPEN = 6
};

enum BaseStmtKind : int32_t {
  BASE_KIND_NONE = 0,
  BASE_KIND_PREPARED = 1,
  BASE_KIND_DIRECT = 2,
  BASE_KIND_CATALOG = 3
};

// Bits of BaseStatement::stmtFlags.
enum : uint8_t {
  BASE_SF_RESULT_DESCRIBED = 0x01,
  BASE_SF_COFC_REWRITTEN = 0x02,
  BASE_SF_FRESHLY_PREPARED = 0x04,
  BASE_SF_FOR_UPDATE = 0x08
};

// Bits of BaseStatement::bindFlags.
enum : uint8_t {
  BASE_BIND_COFC_PARAMS = 0x01,
  BASE_BIND_BINDINGS_CHANGED = 0x02,
  BASE_BIND_GETDATA_EXHAUSTED = 0x04,
  BASE_BIND_NEEDS_REPREPARE = 0x08,
  BASE_BIND_END_OF_DATA = 0x10,
  BASE_BIND_RETURN_VALUE_REMOVED = 0x20
};

// Bits of BaseStatement::execFlags.
enum : uint8_t {
  BASE_EXEC_REENTRY_PENDING = 0x01,
  BASE_EXEC_PARAM_ARRAY_MODE = 0x06,  // two bits: the result of determineParamArray
  BASE_EXEC_IN_EXTENDED_FETCH = 0x08,
  BASE_EXEC_ROW_MODIFICATION = 0x10,
  BASE_EXEC_PROC_PARAMS_DESCRIBED = 0x20
};

// Descriptors allocArrays sizes.
enum : uint16_t {
  BASE_ARRAYS_IRD = 0x1,
  BASE_ARRAYS_ARD = 0x2,
  BASE_ARRAYS_PARAMS = 0x4  // the APD, then the IPD
};

// How a value reaches bindParam.
enum ParamBindChunkType : int32_t {
  BASE_CHUNK_WHOLE = 0,
  BASE_CHUNK_FIRST = 1,
  BASE_CHUNK_NEXT = 2,
  BASE_CHUNK_END = 3
};

// Static-cursor cache stores.
enum { BASE_CACHE_FILES = 5, BASE_CACHE_SIZE = 0x8000 };

// Room for a default cursor name with its NUL.
enum { BASE_CURSOR_NAME_BUFFER = 19 };

// "No function is running".
enum : uint16_t { BASE_NO_FUNCTION = 0xFFFF };

// Bits of a statement's call-state word (see standardEntrance): a request of
// SQLCancel, a call in its exit.
enum BaseCallState : int32_t { BASE_CANCEL_REQUESTED = 0x1, BASE_CALL_EXITING = 0x4 };

// Slots of BaseStatement::getDataState, the piece accounting of SQLGetData
// over one column value.
enum : int {
  BASE_GETDATA_CONSUMED = 0,  // source bytes the last piece used, if not those it returned
  BASE_GETDATA_POSITION = 1,  // where the next piece starts in the source value
  BASE_GETDATA_RETURNED = 2,  // bytes returned to the application so far
  BASE_GETDATA_SLOTS = 3
};

class BaseStatement : public VoNode {
 public:
  explicit BaseStatement(BaseConnection *connection);
  ~BaseStatement() override;

  // Hooks, in slot order: 0 success, non-zero failure with a diagnostic on
  // the thread's current list unless said otherwise.
  virtual int prepareCompile(BaseSqlString *sql) = 0;
  virtual int executePreparedStmt() = 0;
  virtual int moreResults(uint16_t *noMoreResults);
  virtual int executeColumns();
  virtual int executeSpecial(uint16_t *noResult);
  virtual int executeStatistics(uint16_t flag);
  virtual int executeTables(const char *typeList);
  virtual int executeColPriv();
  virtual int executeForeign();
  virtual int executePrimary();
  virtual int executeProcCols();
  virtual int executeProcedures();
  virtual int executeTablePriv();
  virtual int getTypeInfo(int16_t dataType);
  virtual int extendedFetch(uint16_t orientation, int32_t offset);
  // 2: not done by the driver, the framework emulates the operation.
  virtual int setPosition(uint16_t row, uint16_t operation, uint16_t lock);
  virtual int fetchRow(uint16_t *status) = 0;
  virtual int fetchRandomRow(uint32_t row, uint16_t *status, uint16_t lock);
  virtual int getData(uint16_t column, int16_t cType, BaseOutString *out) = 0;
  // A bound column's value of the current row during a fetch call, planned
  // when the call started; the driver may keep a conversion plan in
  // bound->conversion. The default is getData.
  virtual int getBoundData(BaseBoundColumn *bound, BaseOutString *out);
  virtual int rowCount(int32_t *count) = 0;
  virtual int nonStdColAttributes(uint16_t column, uint16_t fieldId, BaseOutString *text,
                                  SQLLEN *numeric);
  // Describes the result into the IRD.
  virtual int calcNumResultCols();
  virtual int bindFld(uint16_t column);
  virtual int unbindFlds();
  virtual int bindParam(uint16_t number, void *data, int32_t length, ParamBindChunkType chunk) = 0;
  virtual int unbindParams(uint16_t mode);
  virtual int allocIRD(BaseIRD **ird);
  virtual int allocIPD(BaseIPD **ipd);
  virtual int allocCofC(BaseCofC **cofc);
  virtual int setToPreparedState();
  virtual int setToAllocatedState(uint16_t dropping);
  virtual int cancelAsyncOp();
  virtual void cancelServerOp();
  // Checks and stores a statement attribute; 0, or 1 with a diagnostic.
  virtual int setStmtOption(int32_t attribute, SQLULEN value, int32_t length);
  virtual int abortRowModification();
  virtual int deleteRow();
  virtual int insertRow();
  virtual int prepareForUpdate();
  virtual int prepareForInsert();
  virtual int unlockRandomRow(uint32_t row);
  virtual int updateColumn(uint16_t column, BaseDataValue *value);
  virtual int updateRow();
  // Second construction step; the driver's override calls it first.
  virtual int initialize();
  // The parameter-array mode: 0 processes parameter sets one by one.
  virtual int determineParamArray();
  // 1 when the driver takes parameters bound anew with other types or sizes
  // between executions of a prepared statement; with 0 the framework
  // refuses such a binding unless "WorkArounds" says otherwise.
  virtual int takesChangedParams();
  virtual int driverStandardEntrance();
  virtual int driverStandardExit();

  // ---- Data at execution and positioned operations.
  // SQLParamData and SQLPutData: the value of the parameter (or bound
  // column of a positioned update or insert) that dataParam names.
  virtual SQLRETURN SQLParamData(SQLPOINTER *value);
  virtual SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN length);
  // SQLSetPos and SQLBulkOperations.
  virtual SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock);
  virtual SQLRETURN SQLBulkOperations(SQLSMALLINT operation);
  // The rows of a positioned operation (posRow, posOperation); continueColumn
  // is the column whose data SQLParamData just completed (0 for a new
  // operation). *needData 1: stopped for data at execution. 0, or 1.
  int baseSetPos(uint16_t continueColumn, uint16_t *needData);
  // A positioned update or delete of row index `row` as a WHERE CURRENT OF
  // statement on a child statement; *changed is the child's rows-changed
  // flag. 0, or 1 with a diagnostic.
  int emulateSqlOp(uint32_t row, uint16_t *needData, uint16_t *changed);
  // The same for an added row: an INSERT with one marker per column.
  int emulateSqlAdd(uint32_t row, uint16_t *needData);
  // Appends the text up to the marker of parameter `number` (as the driver
  // numbers them) and the parameter's value as a literal to textualSql,
  // working over the text of a rewritten positioned statement; call it for
  // the parameters in order from 1. 0, or 1 with a diagnostic.
  int textualBindParam(uint16_t number, void *data, int32_t length);
  // The statement that runs an emulated positioned operation while it
  // waits for data, or null.
  BaseStatement *getChild() const { return child; }
  // The row argument and operation of the positioned operation under way.
  uint16_t getSetPosRow() const { return posRow; }
  uint16_t getSetPosOp() const { return posOperation; }

 private:
  // Where the value of dataParam goes: the statement whose bindParam takes
  // it (null for a driver-side positioned operation), the application
  // record and the collecting record.
  struct DataAtExecTarget {
    BaseStatement *executing;
    BaseRecord *application;
    BaseIXDRecord *collecting;
    uint16_t driverNumber;
  };
  int dataAtExecTarget(DataAtExecTarget *target);
  SQLRETURN putData(SQLPOINTER data, SQLLEN length);
  SQLRETURN paramData(SQLPOINTER *value);
  // Hands out dataParam: SQL_NEED_DATA with its token.
  SQLRETURN handOutDataParam(SQLPOINTER *value);
  // The value of a driver-side positioned column completed: updateColumn.
  int completeDriverColumn();
  // The status-array size r of a positioned operation.
  uint32_t setPosStatusSize() const;
  int prepareSetPosStatuses(uint32_t size);
  int releaseLockedRow();
  // One row of baseSetPos: 0 done, 1 failed, 2 stopped for data or
  // suspended (the operation returns).
  int setPosRowOp(uint32_t index, uint32_t size, uint32_t mark, uint32_t mask, uint16_t *needData,
                  size_t resumePoint);
  // The driver-side column loop of an update or insert; startColumn > 1
  // when it continues after a column given at execution.
  int setPosColumns(uint32_t index, uint32_t size, uint32_t mark, uint16_t startColumn,
                    bool anyGiven, uint16_t *needData);
  void failSetPosRow(uint32_t mark);
  int emulateRowOp(uint32_t row, uint16_t operation, uint16_t *needData, uint16_t *changed);
  int buildEmulatedSql(BaseStatement *childStmt, uint32_t row, uint16_t operation, VoString *text);
  // Deletes textualReplacer (the resets and the destructor).
  void dropTextualReplacer();
  // ---- End of data at execution and positioned operations.

 public:
  // Fetch.
  virtual SQLRETURN SQLFetch();
  virtual SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
  virtual SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN *rowCount,
                                     SQLUSMALLINT *rowStatus);
  // The fetch core of the three calls (op: BaseFetchOp). *noData is set to
  // 1 when the fetch lands outside the result. 0, or 1 with a diagnostic.
  int baseFetch(uint16_t orientation, int32_t offset, uint32_t rowsetSize, int op,
                SQLULEN *rowsFetched, uint16_t *noData);
  // Checks and prepares the column bindings before a fetch; 0, or 1.
  int fetchPreamble();
  // The next row of a forward-only cursor: status 0 a row, non-zero the end.
  int baseFetchRow(uint16_t *status);
  // Row `row` (absolute, from 1): status is a row status, SQL_ROW_NOROW when
  // there is no such row; lock non-zero locks it.
  int baseFetchRandomRow(uint32_t row, uint16_t *status, uint16_t lock);
  // Releases the locked row; 0, or 1 when the driver refuses (the current
  // row is then in error). lockedRow is 0 afterwards.
  int unlockExtendedFetchRow();
  // Writes the internal and the application's status of one row.
  void setBothRowStatuses(uint32_t row, uint16_t status);

  // SQLGetData.
  virtual SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER targetValue,
                               SQLLEN bufferLength, SQLLEN *strLenOrInd);
  // One column of the current row into out, from wherever the value lives
  // (catalog holder, driver), with the maximum length and the empty and
  // long-value switches applied; 0, or 1 with a diagnostic.
  int baseGetData(uint16_t column, int16_t cType, BaseOutString *out);
  // Copies every bound column of row `row` of the rowset; 0, or 1 when any
  // column failed (every column is still attempted).
  int baseGetBoundColumns(uint32_t row);
  // Works out the bound columns' delivery for the fetch call under way
  // (boundPlan), and forgets it when the call's row loop ends.
  void planBoundColumns();
  void dropBoundPlan();

  // Cursor names.
  virtual SQLRETURN SQLSetCursorName(SQLCHAR *name, SQLSMALLINT length);
  virtual SQLRETURN SQLGetCursorName(SQLCHAR *buffer, SQLSMALLINT bufferLength,
                                     SQLSMALLINT *nameLength);
  // The name under which the driver knows the cursor.
  virtual const char *getDriverCursorName();
  // Gives the statement its default cursor name; 0, or 1 when memory is short.
  int genDfltCursorName();
  // "SQL_CUR" and the first four bytes of handle in memory order as
  // upper-case hex into name (BASE_CURSOR_NAME_BUFFER bytes).
  static void formatDfltCursorName(uintptr_t handle, char *name);

  // Result-column description.
  virtual SQLRETURN SQLNumResultCols(SQLSMALLINT *count);
  virtual SQLRETURN SQLDescribeCol(SQLUSMALLINT column, SQLCHAR *name, SQLSMALLINT bufferLength,
                                   SQLSMALLINT *nameLength, SQLSMALLINT *dataType,
                                   SQLULEN *columnSize, SQLSMALLINT *decimalDigits,
                                   SQLSMALLINT *nullable);
  virtual SQLRETURN SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT fieldId, SQLPOINTER text,
                                    SQLSMALLINT bufferLength, SQLSMALLINT *textLength,
                                    SQLLEN *numeric);

  // Prepare.
  virtual SQLRETURN SQLPrepare(SQLCHAR *text, SQLINTEGER length);
  // Prepares sql for the data source (shared with the execute calls): state
  // 1 on success; 0, or 1 with a diagnostic.
  virtual int prepare(BaseSqlString *sql);
  // Rewrites a WHERE CURRENT OF statement against the named cursor; 0 or 1.
  int prepareCurrentOfCursor(BaseSqlString *sql);
  // Replaces the WHERE CURRENT OF clause by a search on the key columns of
  // cursor's result and fills cofcDesc; 0 or 1.
  virtual int replaceCOfCClause(BaseStatement *cursor, BaseSqlString *sql);

  // Static cursor cache.
  // Reads the whole result set forward through fetchRow and getData into
  // the five cache stores, values in internal form; the cache row count and
  // the list's cursor row count become the rows read. 0, or 1 with a
  // diagnostic (the caching stops at the failing row).
  virtual int cacheStaticRows();
  // One value of the driver's current row in internal form: the hook
  // getData into scratch (its diagnostics dropped; a value longer than the
  // long-column buffer length is cut to it and *cut set), then converted
  // into destination (capacity bytes); *length -1 for NULL. 0, or 1.
  virtual int getDataAsInternal(uint16_t column, BaseOutString *scratch, uint8_t *destination,
                                uint32_t capacity, int32_t *length, InternalType *type,
                                uint8_t *cut);
  // Row (1-based) of the cache: *status SQL_ROW_NOROW beyond the cache row
  // count (row 0 included), else SQL_ROW_SUCCESS; lock is ignored. Always 0.
  virtual int fetchStaticRow(uint32_t row, uint16_t *status, uint16_t lock);
  // Column of the current row (rowsetStart + currentRow) from the cache,
  // converted into out as cType; a cut value adds warning 60 (message
  // 6096) unless the conversion reported a cut or an error. 0, or 1.
  virtual int getStaticData(uint16_t column, int16_t cType, BaseOutString *out);

  // Close, cancel and free.
  // SQL_CLOSE, SQL_DROP (the statement is deleted), SQL_UNBIND,
  // SQL_RESET_PARAMS; any other option does nothing.
  virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
  virtual SQLRETURN SQLCloseCursor();
  // Without the entrance: a call running on another thread is asked to stop
  // through cancelServerOp under cancelLock alone; otherwise data at
  // execution or a suspended operation is abandoned.
  virtual SQLRETURN SQLCancel();

  // Row count and further results.
  virtual SQLRETURN SQLRowCount(SQLLEN *count);
  virtual SQLRETURN SQLMoreResults();

  // Execute.
  virtual SQLRETURN SQLExecDirect(SQLCHAR *text, SQLINTEGER length);
  virtual SQLRETURN SQLExecute();
  // Binds the parameters after parameter `start` (0: a new execution) for
  // every remaining parameter set and runs the statement. *needsData is 1
  // when a data-at-execution parameter stopped it (state 2, dataParam);
  // *rowsChanged (may be null) is 1 when a set reported a non-zero row
  // count. 0, or 1 with a diagnostic.
  virtual int execute(uint16_t start, uint16_t *needsData, uint16_t *rowsChanged);
  // Lowers the concurrency to read-only, with a warning, for a result the
  // cursor cannot update. 0.
  int changeCursorConcurrency();
  // Reads the key values of a rewritten positioned statement from the
  // cursor's current row and compiles the text, changed for NULL keys,
  // when due. 0, or 1 with a diagnostic.
  int processCurrentOfCursorParams();
  // Hands the non-NULL key values to the driver behind the markers; 0 or 1.
  int bindCurrentOfCursorParams();

  // Statement attributes.
  virtual SQLRETURN SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  virtual SQLRETURN SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                   SQLINTEGER *stringLength);
  virtual SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset,
                                        SQLUSMALLINT rowset);
  // Reads one attribute into value (full width: SQLULEN or a pointer);
  // 0, or 1 with a diagnostic.
  virtual int getStmtOption(int32_t attribute, SQLPOINTER value, int32_t bufferLength,
                            SQLINTEGER *stringLength);
  // Concurrency, cursor type, keyset and rowset size of the ODBC 2 call;
  // 0, or 1 with a diagnostic.
  virtual int setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowset);
  // The number of rows of the result set; 0, or 1 with a diagnostic.
  virtual int getNumRows(int32_t *count);
  // The cached row count, asking getNumRows once when it is unknown.
  int getNumRowsCached(int32_t *count);

  // XML export (statement attribute 1053).
  // Writes every row of the open result as an XML document to the path
  // (length < 0: NUL-terminated; 0: the path "InternalError"; else bytes)
  // in the layout of attribute 1054, then moves the cursor back to where
  // it stood. 0, or 1 with the diagnostics on the statement's list.
  virtual int persistAsXML(const char *path, int32_t length);

  // Wide entry methods: each enters once as the outer call, converts
  // the application's wide strings and calls its narrow twin.
  virtual SQLRETURN SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT fieldId, SQLPOINTER text,
                                     SQLSMALLINT bufferLength, SQLSMALLINT *textLength,
                                     SQLLEN *numeric);
  virtual SQLRETURN SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR *name, SQLSMALLINT bufferLength,
                                    SQLSMALLINT *nameLength, SQLSMALLINT *dataType,
                                    SQLULEN *columnSize, SQLSMALLINT *decimalDigits,
                                    SQLSMALLINT *nullable);
  virtual SQLRETURN SQLExecDirectW(SQLWCHAR *text, SQLINTEGER length);
  virtual SQLRETURN SQLGetCursorNameW(SQLWCHAR *buffer, SQLSMALLINT bufferLength,
                                      SQLSMALLINT *nameLength);
  virtual SQLRETURN SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER *stringLength);
  virtual SQLRETURN SQLPrepareW(SQLWCHAR *text, SQLINTEGER length);
  virtual SQLRETURN SQLSetCursorNameW(SQLWCHAR *name, SQLSMALLINT length);
  virtual SQLRETURN SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);

  // Catalog functions: each reads the driver's rows into a result holder
  // (odbc/statement/basecat*.h) that then serves fetches and SQLGetData.
  virtual SQLRETURN SQLTables(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                              SQLSMALLINT schemaLength, SQLCHAR *table, SQLSMALLINT tableLength,
                              SQLCHAR *types, SQLSMALLINT typesLength);
  virtual SQLRETURN SQLColumns(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                               SQLSMALLINT schemaLength, SQLCHAR *table, SQLSMALLINT tableLength,
                               SQLCHAR *column, SQLSMALLINT columnLength);
  virtual SQLRETURN SQLStatistics(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                  SQLSMALLINT schemaLength, SQLCHAR *table, SQLSMALLINT tableLength,
                                  SQLUSMALLINT unique, SQLUSMALLINT accuracy);
  virtual SQLRETURN SQLSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR *catalog,
                                      SQLSMALLINT catalogLength, SQLCHAR *schema,
                                      SQLSMALLINT schemaLength, SQLCHAR *table,
                                      SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                      SQLUSMALLINT nullable);
  virtual SQLRETURN SQLPrimaryKeys(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                   SQLSMALLINT schemaLength, SQLCHAR *table,
                                   SQLSMALLINT tableLength);
  virtual SQLRETURN SQLForeignKeys(SQLCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                   SQLCHAR *pkSchema, SQLSMALLINT pkSchemaLength, SQLCHAR *pkTable,
                                   SQLSMALLINT pkTableLength, SQLCHAR *fkCatalog,
                                   SQLSMALLINT fkCatalogLength, SQLCHAR *fkSchema,
                                   SQLSMALLINT fkSchemaLength, SQLCHAR *fkTable,
                                   SQLSMALLINT fkTableLength);
  virtual SQLRETURN SQLProcedures(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                  SQLSMALLINT schemaLength, SQLCHAR *procedure,
                                  SQLSMALLINT procedureLength);
  virtual SQLRETURN SQLProcedureColumns(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLCHAR *schema, SQLSMALLINT schemaLength,
                                        SQLCHAR *procedure, SQLSMALLINT procedureLength,
                                        SQLCHAR *column, SQLSMALLINT columnLength);
  virtual SQLRETURN SQLTablePrivileges(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                       SQLSMALLINT schemaLength, SQLCHAR *table,
                                       SQLSMALLINT tableLength);
  virtual SQLRETURN SQLColumnPrivileges(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLCHAR *schema, SQLSMALLINT schemaLength, SQLCHAR *table,
                                        SQLSMALLINT tableLength, SQLCHAR *column,
                                        SQLSMALLINT columnLength);
  virtual SQLRETURN SQLGetTypeInfo(SQLSMALLINT dataType);
  // Their wide forms.
  virtual SQLRETURN SQLTablesW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                               SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength,
                               SQLWCHAR *types, SQLSMALLINT typesLength);
  virtual SQLRETURN SQLColumnsW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                SQLSMALLINT schemaLength, SQLWCHAR *table, SQLSMALLINT tableLength,
                                SQLWCHAR *column, SQLSMALLINT columnLength);
  virtual SQLRETURN SQLStatisticsW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR *table,
                                   SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                   SQLUSMALLINT accuracy);
  virtual SQLRETURN SQLSpecialColumnsW(SQLUSMALLINT identifierType, SQLWCHAR *catalog,
                                       SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                       SQLSMALLINT schemaLength, SQLWCHAR *table,
                                       SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                       SQLUSMALLINT nullable);
  virtual SQLRETURN SQLPrimaryKeysW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR *table,
                                    SQLSMALLINT tableLength);
  virtual SQLRETURN SQLForeignKeysW(SQLWCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                    SQLWCHAR *pkSchema, SQLSMALLINT pkSchemaLength,
                                    SQLWCHAR *pkTable, SQLSMALLINT pkTableLength,
                                    SQLWCHAR *fkCatalog, SQLSMALLINT fkCatalogLength,
                                    SQLWCHAR *fkSchema, SQLSMALLINT fkSchemaLength,
                                    SQLWCHAR *fkTable, SQLSMALLINT fkTableLength);
  virtual SQLRETURN SQLProceduresW(SQLWCHAR *catalog, SQLSMALLINT catalogLength, SQLWCHAR *schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR *procedure,
                                   SQLSMALLINT procedureLength);
  virtual SQLRETURN SQLProcedureColumnsW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                         SQLWCHAR *procedure, SQLSMALLINT procedureLength,
                                         SQLWCHAR *column, SQLSMALLINT columnLength);
  virtual SQLRETURN SQLTablePrivilegesW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR *schema, SQLSMALLINT schemaLength, SQLWCHAR *table,
                                        SQLSMALLINT tableLength);
  virtual SQLRETURN SQLColumnPrivilegesW(SQLWCHAR *catalog, SQLSMALLINT catalogLength,
                                         SQLWCHAR *schema, SQLSMALLINT schemaLength,
                                         SQLWCHAR *table, SQLSMALLINT tableLength, SQLWCHAR *column,
                                         SQLSMALLINT columnLength);
  // The internal operations: 0, or 1 with a diagnostic; a call gone
  // asynchronous leaves its stage on the re-entry stack and returns 0.
  // fromColumns is 1 when SQLColumns asks for the tables.
  virtual int SQLTablesInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                SQLSMALLINT schemaLength, SQLCHAR *table, SQLSMALLINT tableLength,
                                SQLCHAR *types, SQLSMALLINT typesLength, uint32_t fromColumns);
  virtual int SQLColumnsInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                 SQLSMALLINT schemaLength, SQLCHAR *table, SQLSMALLINT tableLength,
                                 SQLCHAR *column, SQLSMALLINT columnLength);
  // flag is handed to executeStatistics: 1 when SQLSpecialColumns asks.
  virtual int SQLStatisticsInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                    SQLSMALLINT schemaLength, SQLCHAR *table,
                                    SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                    SQLUSMALLINT accuracy, uint16_t flag);
  virtual int SQLSpecialColumnsInternal(SQLUSMALLINT identifierType, SQLCHAR *catalog,
                                        SQLSMALLINT catalogLength, SQLCHAR *schema,
                                        SQLSMALLINT schemaLength, SQLCHAR *table,
                                        SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                        SQLUSMALLINT nullable);
  virtual int SQLPrimaryKeysInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                     SQLSMALLINT schemaLength, SQLCHAR *table,
                                     SQLSMALLINT tableLength);
  virtual int SQLForeignKeysInternal(SQLCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                     SQLCHAR *pkSchema, SQLSMALLINT pkSchemaLength,
                                     SQLCHAR *pkTable, SQLSMALLINT pkTableLength,
                                     SQLCHAR *fkCatalog, SQLSMALLINT fkCatalogLength,
                                     SQLCHAR *fkSchema, SQLSMALLINT fkSchemaLength,
                                     SQLCHAR *fkTable, SQLSMALLINT fkTableLength);
  virtual int SQLProceduresInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                    SQLSMALLINT schemaLength, SQLCHAR *procedure,
                                    SQLSMALLINT procedureLength);
  virtual int SQLProcedureColumnsInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                          SQLCHAR *schema, SQLSMALLINT schemaLength,
                                          SQLCHAR *procedure, SQLSMALLINT procedureLength,
                                          SQLCHAR *column, SQLSMALLINT columnLength);
  virtual int SQLTablePrivilegesInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                         SQLCHAR *schema, SQLSMALLINT schemaLength, SQLCHAR *table,
                                         SQLSMALLINT tableLength);
  virtual int SQLColumnPrivilegesInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                          SQLCHAR *schema, SQLSMALLINT schemaLength, SQLCHAR *table,
                                          SQLSMALLINT tableLength, SQLCHAR *column,
                                          SQLSMALLINT columnLength);
  // Type-information hooks around SQLGetTypeInfo: 0, or 1 with a diagnostic.
  virtual int getTypeInfoPreProcess(int16_t dataType);
  virtual int getTypeInfoPostProcess();
  // Catalog support, 0 or 1 with a diagnostic.
  // Opening step after the entrance: error 44 with a cursor open, else the
  // statement becomes a catalog result (kind 3).
  int catalogPreamble();
  // Makes holder the current one, saving the column count and, in front
  // of another holder, the IRD; catalogStmtUnlink pops it again.
  int catalogStmtLink(BaseCatalogInfo *holder);
  int catalogStmtUnlink();
  // Describes the n columns of table into the IRD; column k + 1 (k >= 0)
  // gets the long qualifier precision when the connection asks for it.
  int catalogInit(uint16_t n, const BaseResultColInfo *table, int16_t k);
  // Checks and normalises one name argument into a new plain form and,
  // when pattern is not null, a search-pattern form (both null when the
  // argument does not restrict the result). infoType names the maximum
  // length: SQL_MAX_CATALOG_NAME_LEN, ..._SCHEMA_..., and so on.
  int verifyInputLength(const char *text, int32_t length, uint16_t infoType, char **plain,
                        char **pattern);
  int catalogDriverExecuted();
  // Column of the driver's current row into place (char *, int16_t or
  // int32_t by the column's type); NULL leaves place as it is.
  int catalogCopyData(uint16_t column, void *place);
  int catalogDriverFetchComplete();
  // Cuts a table name at its last "." when the connection strips file
  // name extensions. 0.
  int catalogRemoveFileNameExtension(char *table);

  // 0 to go on, 1 to refuse; a refused call still runs standardExit, which
  // releases what the entrance took.
  int standardEntrance(uint16_t functionId, uint32_t outer);
  SQLRETURN standardExit(SQLRETURN result, uint32_t outer);

  // Suspended operations: resume points and arguments, last in first out.
  int pushReentry(size_t value);
  size_t popReentry();
  // Whether a suspended operation waits to be resumed.
  bool reentryPending() const;

  // closing: a cursor close, which the client finishes even when the
  // driver's part fails (that failure is still the answer).
  int resetToAllocated(uint16_t dropping, uint16_t unbindMode, bool closing = false);
  int resetToPrepared(bool closing = false);
  int resetForRePrepare();
  void executeFinalize();
  // Drops data at execution and resets after a cancel; 0, or 1.
  int freeStatementForCancel();
  // SQLCancel's own work once it holds the statement's locks.
  SQLRETURN cancelIdle(uint16_t runningId, bool odbc2);

  uint16_t getRowStatus(uint32_t row) const;
  void setRowStatus(uint32_t row, uint16_t status);
  void setUserRowStatus(uint32_t row, uint16_t status);
  // Record counts of the descriptors the mask names (BASE_ARRAYS_*); 0, or 1.
  int allocArrays(uint16_t n, uint16_t mask);
  int allocDescribeParamArrays(uint16_t n);
  void deleteFields();
  // The visible result columns, describing the result first; 0, or 1.
  int getNumResultCols(uint16_t *count);
  void calcPrecisionAndScale();

  // Column and parameter binding.
  virtual SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                               SQLLEN bufferLength, SQLLEN *strLenOrInd);
  virtual SQLRETURN SQLBindParameter(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                     SQLSMALLINT sqlType, SQLULEN columnSize,
                                     SQLSMALLINT decimalDigits, SQLPOINTER value,
                                     SQLLEN bufferLength, SQLLEN *strLenOrInd);
  virtual SQLRETURN SQLNumParams(SQLSMALLINT *count);
  // Checks a binding before anything is stored: exactly 1 refuses it.
  virtual int verifyBindInfo(uint16_t number, int16_t ioType, int16_t cType, int16_t sqlType,
                             SQLULEN columnSize, int16_t decimalDigits, SQLLEN bufferLength);
  virtual int earlyBindParam(uint16_t number);
  // Unbinds every column; 0, or 1 when the driver refuses.
  int freeBindings();
  // Checks and normalises bound parameter n; 0, or 1 with a diagnostic.
  // With nullCheck a NULL value of set paramRow passes the length check.
  int validateParam(uint16_t number, BaseAXDRecord *apdRecord, BaseIPDRecord *ipdRecord,
                    uint16_t nullCheck);
  // The same with the current records of n, once per binding.
  int validateParam(uint16_t number, uint16_t nullCheck);
  // Parameters as the driver numbers them (a removed return value is not
  // among them; current-of-cursor keys follow the markers).
  uint16_t getNumParams() const;
  BaseIPDRecord *getParam(uint16_t driverNumber) const;
  // Parameters as the application numbers them, keys behind the markers.
  BaseIPDRecord *getActualParam(uint16_t number) const;
  uint16_t getActualNumParams() const;
  BaseIPDRecord *getDescribeParam(uint16_t number) const;

  // Parameter description (basedescparam.cpp).
  virtual SQLRETURN SQLDescribeParam(SQLUSMALLINT parameter, SQLSMALLINT *dataType,
                                     SQLULEN *parameterSize, SQLSMALLINT *decimalDigits,
                                     SQLSMALLINT *nullable);
  // Describes parameter `parameter` as the application numbers it (from 1,
  // a removed return value included) into the outputs that are not null;
  // 0, or non-zero after posting the diagnostics. The framework's body
  // reads the describe-parameter IPD and fails, posting nothing, when it
  // holds no such record.
  virtual int doDescrParam(uint16_t parameter, int16_t *dataType, uint32_t *parameterSize,
                           int16_t *decimalDigits, int16_t *nullable);

  // What the driver and code outside the framework read of the statement.
  BaseConnection *getConnection() const { return connection; }
  const BaseStmtOptions &getOptions() const { return options; }
  // The list the statement's diagnostics are posted on.
  BaseErrorList &getErrorList() { return errorList; }
  int32_t getKind() const { return kind; }    // BaseStmtKind
  int32_t getState() const { return state; }  // BaseStmtState
  BaseSqlString *getSqlCopy() const { return sqlCopy; }
  // Result columns as described, hidden columns included (no describing).
  uint16_t getResultColCount() const { return numResultCols; }
  // Where the next SQLGetData piece starts in the current column's value.
  int32_t getDataPosition() const { return getDataState[BASE_GETDATA_POSITION]; }
  // The parameter set being bound (0-based).
  uint32_t getParamRow() const { return paramRow; }
  VoSqlVerb getSqlVerb() const { return verb; }
  // What the text's analysis found.
  bool isPositioned() const { return positioned != 0; }
  bool hasGroupByClause() const { return hasGroupBy != 0; }
  bool hasUnionClause() const { return hasUnion != 0; }
  bool hasIntersectClause() const { return hasIntersect != 0; }
  bool isMultiTable() const { return multiTable != 0; }
  BaseCatalogInfo *getCatalogInfo() const { return catalogInfo; }
  // The text was rewritten for WHERE CURRENT OF against another cursor.
  bool cofcRewritten() const { return (stmtFlags & BASE_SF_COFC_REWRITTEN) != 0; }
  // The text ends in FOR UPDATE.
  bool isForUpdate() const { return (stmtFlags & BASE_SF_FOR_UPDATE) != 0; }
  CharacterConverter *getConverter() const { return converter; }
  // The form of the text the current call passes in (application text of
  // the narrow calls, UTF-8 from the wide ones).
  voCPType getTextCodePage() const { return (voCPType)textCodePage; }
  // The form of the cursor name.
  voCPType getCursorNameCodePage() const { return (voCPType)cursorNameCodePage; }
  // First row of the current rowset in the result (1-based).
  uint32_t getRowsetStart() const { return rowsetStart; }
  BaseDescriptor *getApd() const { return apd; }
  BaseDescriptor *getArd() const { return ard; }
  BaseDescriptor *getIpd() const { return ipd; }
  BaseDescriptor *getIrd() const { return ird; }

  // Whether the result columns are described (numResultCols holds them).
  bool resultDescribed() const { return (stmtFlags & BASE_SF_RESULT_DESCRIBED) != 0; }
  // The ODBC function running on the statement, BASE_NO_FUNCTION when none.
  uint16_t getFunctionId() const { return functionId; }
  // SQLCancel asked the call running on another thread to stop.
  bool isCancelRequested() const {
    return (cancelRequested.load(std::memory_order_relaxed) & BASE_CANCEL_REQUESTED) != 0;
  }
  // Rows in the rowset the last fetch returned.
  uint32_t getPreviousRowsetSize() const { return previousRowsetSize; }
  // The statement calls a procedure (the kind its escape named, 0 none).
  void setProcedureCall(uint32_t procedureKind) { procedureCall = procedureKind; }
  // Parameter `number` waits for its data at execution.
  void setDataParam(uint16_t number) { dataParam = number; }
  // A new statement text: the parameters described for the old one are
  // dropped unless the application described them itself.
  void dropDescribedParams();
  // The statement whose cursor a positioned statement works on.
  BaseStatement *getCursorStmt() const { return cursorStmt; }
  // A new execution has affected no rows yet.
  void resetAffectedRows() { affectedRows = 0; }
  // A parameter set affected `count` rows (-1 unknown); an unknown count or
  // an overflow leaves the total unknown.
  void addAffectedRows(int32_t count);

 protected:
  // State changes the driver reports to the framework.
  // The result is described with `columns` columns (hidden ones included).
  void markResultDescribed(uint16_t columns);
  // The next request for column information describes the result again.
  void markResultUndescribed();
  // The row count of the whole result is known (a cached result's rows).
  void setResultRowCount(int32_t rows);
  // The last SQLGetData piece consumed `bytes` source bytes, not as many as
  // it returned.
  void markGetDataConsumed(int32_t bytes);
  // The execution processed `sets` parameter sets: the application's
  // SQL_ATTR_PARAMS_PROCESSED_PTR target, when it gave one, receives it.
  void markRowsProcessed(SQLULEN sets);
  // Statement attributes the driver settles itself.
  void setNoScan(bool on);
  void setQueryTimeout(uint32_t seconds);
  void setCursorType(uint32_t cursorType);
  // Read-only concurrency for a result the cursor cannot update; the
  // requested one is kept for the reset.
  void lowerConcurrencyToReadOnly();

 private:
  void emptyCache();
  void dropChild();
  void abortPendingModification();

  friend class BaseDescriptor;
  friend class BaseHandleHold;
  friend struct BaseStmtOptions;
  friend struct BaseTestAccess;
  friend struct BaseStmtFields;

  // The framework's own state of the statement.
  uint16_t lastGetDataCol = 0;   // column of the previous SQLGetData in this row
  int16_t lastGetDataCType = 0;  // C type of its previous piece
  BaseBoundPlan boundPlan = {};  // see planBoundColumns
  BaseStmtOptions options;
  BaseConnection *connection;
  BaseErrorList errorList;
  char *driverCursorName;
  int32_t cursorNameCodePage;  // voCPType of driverCursorName
  int32_t kind;                // BaseStmtKind
  int32_t state;               // BaseStmtState
  BaseSqlString *sqlCopy;
  int32_t wideCodePage;    // code-page type of text handed back
  uint16_t numResultCols;  // hidden columns included
  int32_t getDataState[BASE_GETDATA_SLOTS];
  uint32_t paramRow;
  VoSqlVerb verb;
  VoSqlNoun noun;
  uint32_t positioned;
  uint32_t hasGroupBy;
  uint32_t hasUnion;
  uint32_t hasIntersect;
  uint32_t hasHaving;
  uint32_t multiTable;
  BaseCatalogInfo *catalogInfo;
  uint8_t stmtFlags;
  CharacterConverter *converter;
  BaseDescriptor *cofcDesc;
  uint8_t bindFlags;
  // Read by SQLCancel on another thread while a call runs: one atomic word.
  std::atomic<uint8_t> execFlags;
  uint32_t rowsetStart;
  uint32_t currentRow;
  uint16_t highestBoundCol;
  uint16_t numParams;
  BaseDescriptor *cofcOrigDesc;
  char *savedSql;
  int32_t savedSqlLen;
  int32_t savedSqlCodePage;  // voCPType of savedSql
  uint16_t hiddenCols;
  BaseDescriptor *apd;
  BaseDescriptor *ard;
  BaseDescriptor *ipd;
  BaseDescriptor *ird;
  uint32_t consumedBytes;  // source bytes the last conversion consumed
  int32_t textCodePage;    // voCPType of text the application passes in
  uint32_t outerCall;
  uint32_t lockedRow;
  int32_t cachedRowCount;
  // The running call's function: read by SQLCancel under cancelLock only.
  std::atomic<uint16_t> functionId;
  uint16_t posRow;  // positioned-operation emulation
  uint16_t posOperation;
  uint32_t posState;
  BaseStatement *child;
  VoArrayVOSIZE_T reentryStack;
  VoCriticalSection stmtLock;
  VoCriticalSection cancelLock;
  std::atomic<int32_t> cancelRequested;  // call state: BaseCallState bits
  SQLUSMALLINT *userRowStatus;
  BaseAXDWR *implicitApd;
  BaseAXDWR *implicitArd;
  VoTmpFile cacheFiles[BASE_CACHE_FILES];
  uint32_t cacheRowsCached;
  int32_t cacheNextRow;
  uint32_t cacheRowSize;
  pthread_t threadId;
  uint8_t threadIdSet;  // threadId names a thread
  VoThreadInfo *threadInfo;
  int32_t xmlLayout;
  uint8_t xmlRowsCounted = 0;     // the XML export of this call set the cursor row count
  uint8_t inOutBoundAsInput = 0;  // an input/output parameter travels as input
  VoCriticalSection *entranceLock_;
  uint8_t listInstalled_;  // the entrance made errorList current
  uint8_t ownsConverter_;
  uint32_t procedureCall;
  uint32_t previousRowsetSize;
  uint16_t dataParam;
  int16_t paramsDescribed;
  BaseIPD *describeIpd;
  int32_t affectedRows;  // rows affected by the execution (the hook is rowCount)
  // Cleared by the cursor statement's destructor on another thread.
  std::atomic<BaseStatement *> cursorStmt;
  VoString textualSql;                         // text with literals (textualBindParam)
  VoReplaceString *textualReplacer = nullptr;  // owned cursor over textualSql
};

#endif
