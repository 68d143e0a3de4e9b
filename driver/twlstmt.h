// The driver's statement: the framework's statement hooks filled with the
// client core's statement verbs. Opening and associating the statement,
// execution with row counts and parameter arrays, the description of the
// result into the implementation row descriptor and the row buffer the
// fetched values land in, fetching and the delivery of column values (long
// values piecewise), parameter values in their transfer forms (long values
// piecewise), parameter description, the statement options the server
// keeps and the cancel. Every verb sequence runs under the connection's
// call lock, released once its diagnostics are posted.
#ifndef TARNW_DRIVER_TWLSTMT_H
#define TARNW_DRIVER_TWLSTMT_H

#include <stdint.h>

#include "client/clfetch.h"
#include "client/tq.h"
#include "driver/twlcache.h"
#include "driver/twldesc.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basestmt.h"

class TarnfieldConnection;

// Client data type codes of the driver's transfer forms.
enum TwlClientType : int16_t {
  TWL_CT_INT8 = TSP_TYPE_INT8,
  TWL_CT_INT16 = TSP_TYPE_INT16,
  TWL_CT_INT32 = TSP_TYPE_INT32,
  TWL_CT_TEXT = TSP_TYPE_STRING,
  TWL_CT_BINARY = TSP_TYPE_BINARY,
  TWL_CT_FLOAT = TSP_TYPE_FLOAT,
  TWL_CT_DOUBLE = TSP_TYPE_DOUBLE,
  TWL_CT_TIME = TSP_TYPE_TIME,
  TWL_CT_DATE = TSP_TYPE_DATE,
  TWL_CT_TIMESTAMP = TSP_TYPE_TIMESTAMP,
  TWL_CT_PACKED = TSP_TYPE_BCD
};

// Kinds of defineVariables.
enum DefineType : int32_t { TWL_DEFINE_COLUMNS = 0, TWL_DEFINE_PARAMS = 1, TWL_DEFINE_BOTH = 2 };

// Result kinds of the execution verbs.
enum : int16_t { TWL_RESULT_COUNT = 0, TWL_RESULT_SET = 1, TWL_RESULT_NONE = 3 };

// The status of a parameter set of an array execution that succeeded
// without a row count (also the row count of such an execution), and one
// of a set that failed (any other negative status).
enum : int32_t { TWL_SET_DONE = -2, TWL_SET_FAILED = -3 };

// Kinds of TqFreeVariables.
enum : int16_t { TWL_FREE_ALL = 0, TWL_FREE_COLUMNS = 1, TWL_FREE_PARAMS = 2 };

// Row statuses of fetchRandomRow.
enum : uint16_t { TWL_ROW_PRESENT = 0, TWL_ROW_DELETED = 1, TWL_ROW_NONE = 3, TWL_ROW_ERROR = 5 };

// The row-buffer slot of an ordinary column: indicator, length, value.
enum { TWL_SLOT_INDICATOR = 0, TWL_SLOT_LENGTH = 8, TWL_SLOT_VALUE = 16, TWL_LONG_SLOT = 8 };
// The row buffer's bound: a larger column is fetched piecewise, and a row
// of ordinary columns larger than this is refused.
enum { TWL_ROW_BUFFER_MAX = 4 << 20 };

// A longer character or binary column (or one longer than this) is fetched
// piecewise.
enum { TWL_LONG_COLUMN_LIMIT = 4096 };
// Above this a character or binary column reports PRECISION -1.
enum { TWL_PRECISION_LIMIT = 32767 };
// Above this precision (or with a scale outside 0..it) a NUMERIC or DECIMAL
// travels as text.
enum { TWL_PACKED_LIMIT = 80 };
// Room of each describe text.
enum { TWL_DESCRIBE_BUFFER = 513, TWL_DESCRIBE_TEXTS = 9 };
// Work buffers of long values and long parameters.
enum { TWL_LONG_WORK = 80, TWL_PARAM_WORK = 256 };
// Bytes of converted long text read when a piece's room is too small for
// the client to write a whole character into: a few characters of any
// encoding.
enum { TWL_LONG_CARRY = 16 };
// Room past a converted text for its terminator (one unit of any form),
// and the most bytes one character takes in any text form.
enum { TWL_TEXT_TERMINATOR_ROOM = 4, TWL_MAX_CHAR_BYTES = 4 };

// Bits of the connection's "GetOutputParams".
enum : int32_t {
  TWL_OUTPUT_AFTER_EXECUTE = 1,
  TWL_OUTPUT_AFTER_LAST_ROW = 2,
  TWL_OUTPUT_AT_END = 4
};

// Wide types travel under their narrow names.
inline int16_t twlNarrowSqlType(int16_t t) {
  return t == SQL_WVARCHAR       ? SQL_VARCHAR
         : t == SQL_WCHAR        ? SQL_CHAR
         : t == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR
                                 : t;
}

// Rounds n up to a multiple of 8 (in 64 bits: a slot near the 32-bit limit
// must not wrap).
inline int64_t AlignedBufferSize(int64_t n) { return (n + 7) & ~(int64_t)7; }
// Bytes of `size` characters of at most mbpc bytes, held at INT32_MAX: a
// buffer that large cannot be had anyway, and the product must not wrap.
inline int32_t twlTextBytes(int32_t size, int32_t mbpc) {
  int64_t n = (int64_t)size * mbpc;
  return n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

// Server requests of the catalog functions (TqExecRSN).
enum : int16_t {
  TWL_RSN_COLUMN_PRIVILEGES = 1,
  TWL_RSN_COLUMNS = 2,
  TWL_RSN_FOREIGN_KEYS = 3,
  TWL_RSN_PRIMARY_KEYS = 4,
  TWL_RSN_PROCEDURE_COLUMNS = 5,
  TWL_RSN_PROCEDURES = 6,
  TWL_RSN_SPECIAL_COLUMNS = 7,
  TWL_RSN_STATISTICS = 8,
  TWL_RSN_TABLE_PRIVILEGES = 9,
  TWL_RSN_TABLES = 10
};
// Kinds of catalog arguments (initDDAInputParam).
enum : int16_t { TWL_DDA_TEXT = SQL_VARCHAR, TWL_DDA_SMALLINT = SQL_SMALLINT };
// Columns of SQLForeignKeys a server before 5.5 answers (no DEFERRABILITY).
enum : uint16_t { TWL_FOREIGN_COLUMNS_BEFORE_5_5 = 13 };

// One catalog argument: a text (null for NULL) or a 2-byte integer.
struct TwlCatalogArg {
  const void *value;
  int16_t kind;
};

// The transfer form of a result column or parameter.
struct TwlTransferForm {
  int16_t clientType;
  int32_t valueLength;
  int32_t bufferLength;
  int32_t internalType;
};

// The transfer form of a described column: SQL type, LENGTH, precision and
// scale as the description set them, the signedness, the connection's
// character form. 0, or 1 for an SQL type the driver cannot handle.
int twlColumnForm(int16_t sqlType, int32_t length, int32_t precision, int32_t scale, int isUnsigned,
                  int32_t maxBytesPerChar, int32_t charType, TwlTransferForm *form);
// The transfer form of a parameter of sqlType with size and scale; 0, or 1
// for an SQL type the driver cannot handle.
int twlParamForm(int16_t sqlType, int32_t size, int32_t scale, int isUnsigned,
                 int32_t maxBytesPerChar, int32_t charType, TwlTransferForm *form);

// An encoding name for the client core: null for none or an empty one.
inline const char *twlEncodingOrNull(const char *name) {
  return name != nullptr && name[0] != 0 ? name : nullptr;
}

// The application's wide-text encoding (SQLWCHAR of the driver manager).
const char *twlWideEncoding();

class TarnfieldStatement : public BaseStatement {
 public:
  explicit TarnfieldStatement(TarnfieldConnection *connection);
  ~TarnfieldStatement() override;

  // Hooks.
  int prepareCompile(BaseSqlString *sql) override;
  int executePreparedStmt() override;
  int moreResults(uint16_t *noMoreResults) override;
  int fetchRow(uint16_t *status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;
  int getBoundData(BaseBoundColumn *bound, BaseOutString *out) override;
  int rowCount(int32_t *count) override;
  int calcNumResultCols() override;
  int bindParam(uint16_t number, void *data, int32_t length, ParamBindChunkType chunk) override;
  int unbindParams(uint16_t mode) override;
  int allocIRD(BaseIRD **ird) override;
  int allocIPD(BaseIPD **ipd) override;
  int allocCofC(BaseCofC **cofc) override;
  int setToPreparedState() override;
  int setToAllocatedState(uint16_t dropping) override;
  void cancelServerOp() override;
  int setStmtOption(int32_t attribute, SQLULEN value, int32_t length) override;
  int getStmtOption(int32_t attribute, SQLPOINTER value, int32_t bufferLength,
                    SQLINTEGER *stringLength) override;
  int setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowset) override;
  int initialize() override;
  int determineParamArray() override;
  // A parameter bound anew with another type or size has its variable
  // defined again at the next execution (bindParam).
  int takesChangedParams() override { return 1; }

  // Prepare and execute.
  int defineVariables(DefineType kind);
  int allocFields();
  int allocFetchBuffers();

  // Fetch.
  // plan (may be null): the bound column's conversion plan, prepared on
  // first use.
  int getShortData(uint16_t column, int16_t cType, BaseOutString *out, BaseToCPlan *plan = nullptr);
  // getShortData on the column's record, already looked up.
  int shortValue(TarnfieldIRDRecord *c, uint16_t column, int16_t cType, BaseOutString *out,
                 BaseToCPlan *plan);
  int getLongData(uint16_t column, int16_t cType, BaseOutString *out);
  // At the end of an execution, lowers the concurrency to read-only for a
  // result the cursor cannot update, as BaseStatement::changeCursorConcurrency
  // does, but also for an ODBC 2 application on a scrollable cursor, and
  // with the driver's own warning. 0.
  int changeCursorConcurrencyUnlessOdbc2ForwardOnly();

  // Parameters.
  int bindShortData(uint16_t number, void *data, int32_t length, int32_t internalType);
  int bindLongData(uint16_t number, void *data, int32_t length, ParamBindChunkType chunk,
                   int32_t internalType);
  int getOutputParams();
  int getDescribeParam(uint16_t number, int16_t *sqlType, uint32_t *size, int16_t *digits,
                       int16_t *nullable, char *encoding);
  int doDescrParam(uint16_t number, int16_t *sqlType, uint32_t *size, int16_t *digits,
                   int16_t *nullable) override;
  int getParamEncoding(uint16_t number, char *encoding);

  // Options the server keeps.
  int setStmtOptionExtended(int32_t attribute, SQLULEN value, int32_t length, int cache);

  // Catalog requests (twlcatalog.cpp).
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
  int getTypeInfoPostProcess() override;
  // A new array of count cleared argument definitions; 0 or 1.
  int allocDDAInputExtVarDefs(int16_t count);
  // Argument number (from 1) of the array: a text (value null for NULL,
  // kind TWL_DDA_TEXT) or a small integer (TWL_DDA_SMALLINT); 0 or 1.
  int initDDAInputParam(int16_t number, const void *value, int16_t kind);
  // Defines the arguments and the described result columns and sends
  // request, deferred to the first fetch; 0 or 1.
  int executeDDA(int16_t request);
  int bindDDAColumns();
  // The whole request: error 102 when a catalog argument goes to a
  // server without catalogs, else the arguments and executeDDA.
  int runCatalogRequest(int16_t request, const TwlCatalogArg *args, int16_t count,
                        int catalogGiven);
  void freeDDAInputs();
  // The current catalog holder as the hook's class (error when it is not).
  template <typename Holder>
  Holder *currentHolder();
  // Catalog arguments, kept until the statement is reset.
  TqVarDef *ddaInputs = nullptr;
  int16_t ddaInputCount = 0;

  TarnfieldConnection *conn() const;
  TarnfieldIRDRecord *column(uint16_t n) const;

  int16_t statementHandle = 0;
  // The IRD allocIRD made, whose records are all TarnfieldIRDRecord.
  TarnfieldIRD *ownIrd = nullptr;
  int32_t opened = 0;
  int32_t directExecution = 0;
  char *savedSqlText = nullptr;
  int32_t resultsMoved = 0;
  int16_t fetchMode = CL_FETCH_BUFFERED;
  int32_t longColumns = 0;
  int32_t rowCountValue = 0;
  int32_t outputParams = 0;
  int32_t columnsDefined = 0;
  int32_t paramsDefined = 0;
  int32_t outputParamsFetched = 0;
  int32_t arrayExecution = 0;
  int32_t sqlVerb = 0;
  int32_t rowBufferSize = 0;
  uint8_t *rowBuffer = nullptr;
  int32_t cachedRows = 0;
  int32_t keysetEmulation = 0;
  int32_t savedCursorType = 0;
  uint8_t *chunkBuffer = nullptr;
  int32_t chunkBufferSize = 0;
  // Converted text of a long value that the last piece had no room for
  // (the rest of a character it cut), and what the server had left then.
  uint8_t longCarry[TWL_LONG_CARRY] = {};
  int32_t longCarryLength = 0;
  int32_t longCarryRemaining = 0;
  int32_t paramsDescribable = 0;
  // Prepared by SQLPrepare (not SQLExecDirect): the cursor type is fixed.
  int32_t preparedForExecute = 0;

  // Row cache of emulated cursors.
  int fetchRandomRow(uint32_t row, uint16_t *status, uint16_t lock) override;
  int cacheAllRows();
  int cacheCurrentRow(int32_t slot);
  int restoreCurrentRow(int32_t slot);
  int cacheStaticLongData(TarnfieldIRDRecord *c, uint16_t n, int32_t *length, int32_t *offset);
  int restoreStaticLongData(TarnfieldIRDRecord *c, int32_t capacity, uint8_t *destination,
                            int32_t *delivered, int32_t *remaining, int32_t offset,
                            const char *encoding);
  int cacheAllRowids();
  int createKeysetSelect();
  // The long-value limit of a static cursor in bytes.
  int32_t longValueLimit() const;
  // Byte offset of window slot d of a keyset-driven cursor.
  int64_t windowOffset(int32_t d) const;
  int fallBackToStatic();
  int freeColumnVariables();
  void discardCache();
  // Parameters are defined again at the next execution.
  void forgetParamDefinitions();

  TwlTmpFile rowsFile;
  TwlTmpFile longFile;
  uint8_t *rowidValue = nullptr;
  int32_t rowidLength = 0;
  int32_t longDataEnd = 0;
  int32_t longOverflow = 0;
  int32_t longReadPosition = 0;
  int32_t longReadEnd = 0;

 private:
  // 0 after a successful verb; otherwise posts the handle's diagnostics at
  // level and answers 1 when they hold an error. Called under the call lock.
  int verbFailed(int32_t result, int16_t level = 3);
  // 1 with HY008 posted when SQLCancel came before the execution's request
  // left: the client core has nothing to cancel yet, so it does not go.
  int cancelledBeforeRequest();
  int verbFailed(int32_t result, int16_t handle, int16_t level);
  void freeRowBuffer();
  void resetParamInfos();
  // The parameter's record and driver information (null when there is none).
  BaseIPDRecord *paramRecord(uint16_t number, TwlParamInfo **info) const;
  int sendProvide(int32_t id, int32_t value, int cache);
  // Pads a short CHAR or WCHAR value of column c in its slot.
  void padCharValue(TarnfieldIRDRecord *c);
};

#endif
