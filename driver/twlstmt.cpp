/*
 * Carries one ODBC statement from SQL text to rows over a client-core statement handle.
 * prepareCompile converts the text and associates it or keeps it for direct execution;
 * executePreparedStmt defines parameters, sends the request, then describes the result and defines
 * its columns. allocFields turns the server's description into IRD records, and allocFetchBuffers
 * lays the columns out in one row buffer whose slots defineVariables hands to the client core. The
 * flags paramsDefined, columnsDefined and resultsMoved record what the client core holds, so later
 * calls can skip or undo it. Calls on the statement handle run under the connection's call lock.
 */
#include "driver/twlstmt.h"

#include <string.h>

#include "driver/twlbcd.h"
#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/basecstr.h"
#include "odbc/connection/baseerror.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basesqls.h"

namespace {

// Provide operations and the statement-level row limit.
enum : int16_t { kProvideSet = 1 };
enum : int32_t { kPidMaxRows = 4000 };
// Result-column flag bit of describe attribute 18.
enum : int32_t { kRowVersionBit = 1 };
// Interval codes of the date and time types.
enum : int16_t { kIntervalDate = 1, kIntervalTime = 2, kIntervalTimestamp = 3 };
// PRECISION of TIME.
enum : int16_t { kTimePrecision = 8 };
// Fixed text lengths of NUMERIC and DECIMAL sent as text.
enum : int32_t { kTextScaleAbove = 7, kTextPointAndSign = 2 };

// Every form but NUMERIC and DECIMAL, shared by columns and parameters.
int commonForm(int16_t t, int32_t size, int isUnsigned, int32_t mbpc, int32_t charType,
               TwlTransferForm *f) {
  // Character and binary forms take their length from size; the types in the switch have fixed
  // lengths and ignore it. An unknown type returns 1 and leaves *f untouched.
  if (isCharSqlType(t)) {
    *f = {TWL_CT_TEXT, size, twlTextBytes(size, mbpc), charType};
    return 0;
  }
  if (isBinarySqlType(t)) {
    *f = {TWL_CT_BINARY, size, size, InternalBinary};
    return 0;
  }
  switch (t) {
    case SQL_INTEGER: *f = {TWL_CT_INT32, 4, 4, InternalInteger}; return 0;
    // An unsigned SMALLINT reaches 65535, which a signed 16-bit integer cannot hold, so it travels
    // in the next wider type. Unsigned TINYINT, up to 255, moves to 16 bits for the same reason.
    case SQL_SMALLINT:
      *f = isUnsigned ? TwlTransferForm{TWL_CT_INT32, 4, 4, InternalInteger}
                      : TwlTransferForm{TWL_CT_INT16, 2, 2, InternalSmallInt};
      return 0;
    case SQL_TINYINT:
      if (isUnsigned) {
        *f = {TWL_CT_INT16, 2, 2, InternalSmallInt};
        return 0;
      }
      *f = {TWL_CT_INT8, 1, 1, InternalTinyInt};
      return 0;
    case SQL_BIT: *f = {TWL_CT_INT8, 1, 1, InternalTinyInt}; return 0;
    case SQL_FLOAT:
    case SQL_DOUBLE: *f = {TWL_CT_DOUBLE, 8, 8, InternalDouble}; return 0;
    case SQL_REAL: *f = {TWL_CT_FLOAT, 4, 4, InternalReal}; return 0;
    case SQL_TYPE_DATE: *f = {TWL_CT_DATE, 6, 6, InternalDate}; return 0;
    case SQL_TYPE_TIME: *f = {TWL_CT_TIME, 6, 6, InternalTime}; return 0;
    case SQL_TYPE_TIMESTAMP: *f = {TWL_CT_TIMESTAMP, 16, 16, InternalTimestamp}; return 0;
    // Twenty digits hold the largest unsigned 64-bit value, 18446744073709551615, so signed and
    // unsigned columns share one form.
    case SQL_BIGINT: *f = {TWL_CT_PACKED, 20, twlPackedBytes(20), InternalPackedDecimal}; return 0;
    default: return 1;
  }
}

// Packed form needs a precision within the limit and a scale from 0 to the limit. A scale of -2,
// for example, goes as text whatever the precision.
bool decimalAsText(int32_t p, int32_t s) {
  return p > TWL_PACKED_LIMIT || s < 0 || s > TWL_PACKED_LIMIT;
}

}  // namespace

int twlColumnForm(int16_t t, int32_t length, int32_t p, int32_t c, int isUnsigned, int32_t mbpc,
                  int32_t charType, TwlTransferForm *f) {
  if (!isDecimalSqlType(t)) return commonForm(t, length, isUnsigned, mbpc, charType, f);
  if (decimalAsText(p, c)) {
    // With precision 5 and scale -2 the text needs 5 digits, 2 trailing zeros and a sign: 5 + 2 +
    // 1 = 8. A scale above the precision adds a fixed 7 to the digits; the remaining case adds a
    // point and a sign.
    int32_t n = c < 0 ? p - c + 1 : p < c ? p + kTextScaleAbove : p + kTextPointAndSign;
    *f = {TWL_CT_TEXT, n, n, InternalChar};
  } else {
    *f = {TWL_CT_PACKED, p, twlPackedBytes(p), InternalPackedDecimal};
  }
  return 0;
}

int twlParamForm(int16_t t, int32_t size, int32_t s, int isUnsigned, int32_t mbpc, int32_t charType,
                 TwlTransferForm *f) {
  if (!isDecimalSqlType(t)) return commonForm(t, size, isUnsigned, mbpc, charType, f);
  if (decimalAsText(size, s)) {
    // Adds to the digits a sign unless unsigned, a point for a positive scale, and the zeros of a
    // negative one: size 5 and scale -2 give 5 + 1 + 0 + 2 = 8 characters. Unlike column text, the
    // buffer is then sized in bytes through twlTextBytes.
    int32_t n = size + (isUnsigned ? 0 : 1) + (s > 0 ? 1 : 0) + (s < 0 ? -s : 0);
    *f = {TWL_CT_TEXT, n, twlTextBytes(n, mbpc), InternalChar};
  } else {
    *f = {TWL_CT_PACKED, size, twlPackedBytes(size), InternalPackedDecimal};
  }
  return 0;
}

// The width of SQLWCHAR depends on the driver manager's build settings, so the encoding name is
// derived from it instead of being fixed.
const char *twlWideEncoding() { return sizeof(SQLWCHAR) == 2 ? "UTF-16LE" : "UTF-32LE"; }

// ---------------------------------------------------------------- creation

TarnfieldStatement::TarnfieldStatement(TarnfieldConnection *connection)
    : BaseStatement(connection) {}

// Releases the statement's own buffers. The server-side handle is closed by setToAllocatedState
// with dropping set, which therefore has to run before destruction.
TarnfieldStatement::~TarnfieldStatement() {
  ramFree(savedSqlText);
  freeRowBuffer();
  ramFree(chunkBuffer);
  ramFree(rowidValue);
  freeDDAInputs();
}

// The static cast holds because the constructor accepts nothing but a TarnfieldConnection.
TarnfieldConnection *TarnfieldStatement::conn() const {
  return static_cast<TarnfieldConnection *>(getConnection());
}

// Column numbers start at 1. The result is null without an IRD, and also when another IRD's record
// is of a different type, so callers that may meet either must test it.
TarnfieldIRDRecord *TarnfieldStatement::column(uint16_t n) const {
  // The own IRD makes nothing but TarnfieldIRDRecord; another one (a
  // catalog result's) is asked.
  if (getIrd() != nullptr && getIrd() == ownIrd)
    return static_cast<TarnfieldIRDRecord *>(getIrd()->getRecord(n));
  return getIrd() != nullptr ? dynamic_cast<TarnfieldIRDRecord *>(getIrd()->getRecord(n)) : nullptr;
}

// A result other than TQ_SUCCESS is judged by its diagnostics: TWL_DIAGS_GO_ON lets the caller
// continue, so a return of 0 does not prove that the verb gave plain success. Callers still hold
// the call lock here, which keeps the diagnostics together with the call that produced them.
int TarnfieldStatement::verbFailed(int32_t result, int16_t handle, int16_t level) {
  if (result == TQ_SUCCESS) return 0;
  return processTarnfieldDiags(getConnection(), handle, level, 1) != TWL_DIAGS_GO_ON ? 1 : 0;
}

// Called after the call lock is taken, because a cancel may arrive while this thread waits for it.
// The error is posted here, and a return of 1 makes the callers skip their request.
int TarnfieldStatement::cancelledBeforeRequest() {
  if (!isCancelRequested()) return 0;
  addOdbcError(BASE_ERR_CANCELLED);
  return 1;
}

int TarnfieldStatement::verbFailed(int32_t result, int16_t level) {
  return verbFailed(result, statementHandle, level);
}

// Clearing the pointer and size allows repeated calls. The slot pointers of the column records aim
// into this buffer, so they must not be used until allocFetchBuffers has set them again.
void TarnfieldStatement::freeRowBuffer() {
  ramFree(rowBuffer);
  rowBuffer = nullptr;
  rowBufferSize = 0;
}

// Succeeds when the record exists and also carries a TwlParamInfo. *info is written in either
// case, so it is null whenever the return value is.
BaseIPDRecord *TarnfieldStatement::paramRecord(uint16_t number, TwlParamInfo **info) const {
  BaseIPDRecord *r = getParam(number);
  *info = r != nullptr ? twlParamInfo(r) : nullptr;
  return *info != nullptr ? r : nullptr;
}

// Must follow a successful release of the parameter variables; otherwise the infos and the client
// core would disagree about what is defined.
void TarnfieldStatement::resetParamInfos() {
  for (uint16_t j = 1; j <= getNumParams(); j++) {
    TwlParamInfo *info = nullptr;
    if (paramRecord(j, &info) != nullptr) info->reset();
  }
}

// ---------------------------------------------------------------- open and prepare

int TarnfieldStatement::initialize() {
  if (BaseStatement::initialize() != 0) return 1;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    // The statement handle does not exist until this call succeeds, so its diagnostics are read
    // from the session.
    if (verbFailed(TqOpen(conn()->session, nullptr, &statementHandle), conn()->session,
                   TWL_LEVEL_SESSION))
      return 1;
  }
  opened = 1;
  // setStmtOptionExtended sends nothing when the flag already has the requested value. Clearing
  // the inherited flag first makes the setting reach the server.
  if (getOptions().flags & BASE_STMT_NOSCAN) {
    setNoScan(false);
    if (setStmtOptionExtended(SQL_NOSCAN, SQL_NOSCAN_ON, 0, 1) != 0) return 1;
  }
  uint32_t t = getOptions().queryTimeout;
  if (t != 0) {
    // The same trick for the timeout: an inherited 30 is stored as 31 for a moment, so the
    // comparison sees a change, sends 30 and stores 30 again.
    setQueryTimeout(t + 1);
    return setStmtOptionExtended(SQL_QUERY_TIMEOUT, t, 0, 1);
  }
  return 0;
}

int TarnfieldStatement::allocIRD(BaseIRD **out) {
  // Keeping the pointer lets column() recognise this IRD and cast its records without a run-time
  // type check.
  ownIrd = new TarnfieldIRD(getConnection(), this);
  *out = ownIrd;
  return *out == nullptr ? 1 : 0;
}

int TarnfieldStatement::allocIPD(BaseIPD **out) {
  *out = new TarnfieldIPD(getConnection(), this);
  return *out == nullptr ? 1 : 0;
}

int TarnfieldStatement::allocCofC(BaseCofC **out) {
  *out = new TarnfieldCofC(getConnection());
  return *out == nullptr ? 1 : 0;
}

int TarnfieldStatement::prepareCompile(BaseSqlString *sql) {
  // Statement text goes out in the code page fetched text comes back in.
  char *text =
      conn()->toSessionText(sql->data != nullptr ? sql->data : "", sql->length, sql->cpType);
  // The library works on text already converted to the session code page. The input is freed
  // whether or not translation succeeds, and the null test below covers failure of either step.
  if (text != nullptr && getConnection()->hasTranslateLib()) {
    char *translated = conn()->applyToDataSource(text, getConverter());
    ramFree(text);
    text = translated;
  }
  if (text == nullptr) return 1;
  if (conn()->checkServerText(text, (uint32_t)strlen(text), getConverter()) != 0) {
    ramFree(text);
    return 1;
  }
  keysetEmulation = 0;
  // Remembered for setStmtOptionExtended, which refuses to change the cursor type of a statement
  // prepared this way.
  preparedForExecute = getFunctionId() == SQL_API_SQLPREPARE;
  sqlVerb = sql->getVerb();
  int save = 0;
  // Row cache: a keyset-driven SELECT is emulated over its rowids.
  if (sqlVerb == VoVerbSelect && getOptions().cursorType == SQL_CURSOR_KEYSET_DRIVEN) {
    keysetEmulation = 1;
    save = 1;
  }
  // SQLExecDirect without parameters needs no associated text: the text is kept and sent with the
  // execution itself, saving a request. Parameters need the association first, and keyset
  // emulation needs both the association and the saved text.
  if (getFunctionId() == SQL_API_SQLEXECDIRECT && getNumParams() == 0 && !keysetEmulation) {
    directExecution = 1;
    paramsDescribable = 0;
    save = 1;
  } else {
    directExecution = 0;
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqAssociate(statementHandle, text))) {
      ramFree(text);
      return 1;
    }
    if (conn()->describeParamSupported == 1) paramsDescribable = 1;
  }
  // The old description belongs to the previous text; marking it undescribed makes the next
  // execution call allocFields.
  markResultUndescribed();
  // From here the text has one owner: savedSqlText takes it over after the previous text is freed,
  // or it is released below.
  if (save) {
    ramFree(savedSqlText);
    savedSqlText = text;
    return 0;
  }
  ramFree(text);
  return 0;
}

// ---------------------------------------------------------------- execute

int TarnfieldStatement::executePreparedStmt() {
  outputParamsFetched = 0;  // this execution's output values are still to come
  // Row cache: the rowid query defines the parameters again.
  if (keysetEmulation && !cofcRewritten()) {
    VoLockGuard lock(getConnection()->getCallLock());
    // The client core lets go of the parameters before the local definition state is forgotten. If
    // the call fails, that state still matches what is defined.
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_PARAMS))) return 1;
    forgetParamDefinitions();
  }
  // Parameters must be bound before the request goes out. Columns wait until after it, when the
  // result has been described and has buffers to point at.
  if (defineVariables(TWL_DEFINE_PARAMS) != 0) return 1;
  int32_t rows = 0;
  int16_t kind = TWL_RESULT_NONE;
  int failed = 0;
  // Row cache: the keyset first; it may fall back to a static cursor.
  if (keysetEmulation) {
    // The column count decides whether there is a keyset to build. With no columns, emulation is
    // switched off and the statement takes one of the ordinary paths below.
    if (!resultDescribed() && calcNumResultCols() != 0) return 1;
    if (getResultColCount() == 0)
      keysetEmulation = 0;
    else if (cacheAllRowids() != 0)
      return 1;
    // Tested again because cacheAllRowids may have cleared the flag when it fell back to a static
    // cursor; the statement then has to be executed normally.
    if (keysetEmulation) {
      if (createKeysetSelect() != 0) return 1;
      kind = TWL_RESULT_SET;
      // Carries the stored count through the common assignment to rowCountValue below, which would
      // otherwise reset it to 0.
      rows = rowCountValue;
    }
  }
  if (keysetEmulation) {
    // Rows come one at a time from the keyset SELECT: nothing runs now.
  } else if (directExecution) {
    VoLockGuard lock(getConnection()->getCallLock());
    failed = cancelledBeforeRequest() ||
             verbFailed(TqExecDirect(statementHandle, savedSqlText, getDriverCursorName(), &rows,
                                     &kind, nullptr, 0));
  } else if (arrayExecution) {
    int32_t n = (int32_t) static_cast<BaseAXD *>(getApd())->arraySize;
    int32_t *statuses = (int32_t *)ramAllocZ(sizeof(int32_t) * (size_t)n);
    if (statuses == nullptr) return 1;
    int32_t returned = 0;
    VoErrorList *list = VoErrorKeeper::getCurrentList();
    // The number of records before the request; a higher count afterwards shows that the server's
    // own diagnostics were added.
    const uint32_t before = list != nullptr ? list->count : 0;
    {
      // This scope drops the call lock before the statuses are worked through, since that part
      // needs no further request.
      VoLockGuard lock(getConnection()->getCallLock());
      failed = cancelledBeforeRequest();
      if (!failed) {
        int32_t result = TqExecArray(statementHandle, n, &rows, statuses, &returned);
        // Success with information: a request of a split array was refused
        // whole while others went through. Its server records tell why its
        // sets failed; the execution itself succeeded.
        failed = result == TQ_SUCCESS_WITH_INFO
                     ? processTarnfieldDiags(getConnection(), statementHandle, TWL_LEVEL_STATEMENT,
                                             0) != TWL_DIAGS_GO_ON
                     : verbFailed(result);
      }
    }
    // Each set the server answered has its status (a row count, -2 done
    // without a count, another negative value failed; a request refused
    // whole answers each of its sets failed). Every answered set counts as
    // processed, a failed one too; the sets never answered (never sent, or
    // the connection broke) are unused.
    int32_t processed = 0, total = 0;
    // The application's status array is optional. With 5 sets and 3 answered, entries 3 and 4
    // become SQL_PARAM_UNUSED; a negative returned counts as 0, so the index cannot start below
    // the array.
    SQLUSMALLINT *status = getIpd()->arrayStatusPtr;
    const bool serverDiagnostics = list != nullptr && list->count > before;
    if (status != nullptr)
      for (int32_t i = returned < 0 ? 0 : returned; i < n; i++) status[i] = SQL_PARAM_UNUSED;
    // Bounded by n as well as returned, so neither array is read past its end. Statuses 4, -2 and
    // -5 give success, success and error, a total of 4 and 3 processed sets.
    for (int32_t i = 0; i < returned && i < n; i++) {
      bool done = statuses[i] >= 0 || statuses[i] == TWL_SET_DONE;
      // Counts are added up to a ceiling of INT32_MAX; the comparison comes before the addition so
      // that the sum cannot overflow.
      if (statuses[i] > 0)
        total = statuses[i] > INT32_MAX - total ? INT32_MAX : total + statuses[i];
      if (status != nullptr) status[i] = done ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
      processed++;
      // A set that failed while others went through: the execution
      // succeeds with information, a record naming the set, unless the
      // server's own records came with the answer (it tells no reason).
      if (!done && !failed && !serverDiagnostics) {
        // The record's row number starts at 1, while the set index starts at 0.
        if (BaseError *e = dynamic_cast<BaseError *>(&addOdbcWarning(BASE_ERR_GENERAL)))
          e->rowNumber = i + 1;
      }
    }
    // TWL_SET_DONE as the overall count means that no total was given, so the sum of the sets
    // replaces it. A real total is kept as it came.
    if (!failed && rows == TWL_SET_DONE) rows = total;
    // Done before the failure return below, so the application learns how many sets were answered
    // even when the execution fails.
    markRowsProcessed((SQLULEN)processed);
    ramFree(statuses);
    kind = TWL_RESULT_COUNT;
  } else {
    VoLockGuard lock(getConnection()->getCallLock());
    failed =
        cancelledBeforeRequest() ||
        verbFailed(TqExecute(statementHandle, getDriverCursorName(), &rows, &kind, nullptr, 0));
  }
  rowCountValue = rows;
  if (failed) return 1;
  if (kind == TWL_RESULT_SET) {
    // Description comes first because it creates the row buffer that the column definitions point
    // into. A repeated execution whose description and definitions still stand skips both steps.
    if (!resultDescribed() && allocFields() != 0) return 1;
    if (!columnsDefined && defineVariables(TWL_DEFINE_COLUMNS) != 0) return 1;
  } else {
    // Records a known result of zero columns, which differs from a result not yet described.
    markResultDescribed(0);
  }
  // Output values are read here when the connection delivers them after execution; with
  // TWL_OUTPUT_AT_END, moreResults reads them once the last result is passed.
  if (outputParams && (conn()->getOutputParams & TWL_OUTPUT_AFTER_EXECUTE) &&
      getOutputParams() != 0)
    return 1;
  // Row cache: a static cursor reads its whole result now.
  if (kind == TWL_RESULT_SET && getOptions().cursorType == SQL_CURSOR_STATIC && cacheAllRows() != 0)
    return 1;
  return changeCursorConcurrencyUnlessOdbc2ForwardOnly();
}

// Binds parameters, columns or both with one request. A group that is excluded by kind or already
// defined counts as zero, so calling this again costs nothing.
int TarnfieldStatement::defineVariables(DefineType kind) {
  uint16_t params = (kind != TWL_DEFINE_COLUMNS && !paramsDefined) ? getNumParams() : 0;
  uint16_t columns = (kind != TWL_DEFINE_PARAMS && !columnsDefined) ? getResultColCount() : 0;
  if (params == 0 && columns == 0) return 0;
  // Sized for the case where no variable is skipped. Entries are filled without gaps, so the
  // ordinal, not the array position, tells which variable an entry describes. Zero filling leaves
  // fields not set below at zero or null.
  TqVarDef *defs = (TqVarDef *)ramAllocZ(sizeof(TqVarDef) * ((size_t)params + columns));
  if (defs == nullptr) return 1;
  int32_t count = 0;
  for (uint16_t j = 1; j <= params; j++) {
    TwlParamInfo *info = nullptr;
    BaseIPDRecord *r = paramRecord(j, &info);
    if (r == nullptr) continue;
    // Looked up before the skip below, so that long-data parameters get their encoding name too. A
    // name already present is kept.
    if (isCharSqlType(r->conciseType) && info->encodingName == nullptr) {
      char encoding[TWL_DESCRIBE_BUFFER] = "";
      getParamEncoding(j, encoding);
      info->encodingName = ramAllocStr(encoding);
    }
    // A parameter still defined must not be sent twice, and a long-data parameter gets no fixed
    // buffer definition here.
    if (info->defined || info->longData) continue;
    TqVarDef &d = defs[count++];
    d.ordinal = (int16_t)j;
    d.kind = r->paramType == SQL_PARAM_INPUT_OUTPUT ? TSP_VAR_INOUT
             : r->paramType == SQL_PARAM_OUTPUT     ? TSP_VAR_OUTPUT
                                                    : TSP_VAR_INPUT;
    d.type = info->clientType;
    d.size = info->elementSize;
    d.data = info->valueBuffer;
    d.length = info->lengths;
    d.indicator = info->indicators;
    d.sqlType = twlNarrowSqlType(r->conciseType);
    // Character and binary parameters are described by their length, as ODBC descriptors do; the
    // other types use the precision field.
    d.precision = (isCharSqlType(r->conciseType) || isBinarySqlType(r->conciseType)) ? r->length
                                                                                     : r->precision;
    d.scale = r->scale;
    d.encoding = twlEncodingOrNull(info->encodingName);
  }
  for (uint16_t i = 1; i <= columns; i++) {
    TarnfieldIRDRecord *c = column(i);
    // Long columns have no full-size value buffer in the row, so they are left out here and
    // fetched piecewise.
    if (c == nullptr || c->longColumn) continue;
    TqVarDef &d = defs[count++];
    d.ordinal = (int16_t)i;
    d.kind = TSP_VAR_COLUMN;
    d.type = c->clientType;
    // This is the value length from the transfer form. The slot's spacing uses bufferLength, which
    // can be larger for text.
    d.size = c->definedLength;
    d.data = c->slotData;
    d.length = c->slotLength;
    d.indicator = c->slotIndicator;
    d.encoding = twlEncodingOrNull(c->encodingName);
  }
  // When every variable was skipped no request is sent, yet the flags below are still set, so the
  // next call does not go through the same variables again.
  if (count > 0) {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqExtendedDefine(statementHandle, count, defs))) {
      // The client core keeps what it defined before the failure: those
      // variables would outlive the buffers they point into.
      TqFreeVariables(statementHandle, params == 0    ? TWL_FREE_COLUMNS
                                       : columns == 0 ? TWL_FREE_PARAMS
                                                      : TWL_FREE_ALL);
      ramFree(defs);
      return 1;
    }
  }
  if (kind != TWL_DEFINE_PARAMS) columnsDefined = 1;
  if (kind != TWL_DEFINE_COLUMNS) {
    paramsDefined = 1;
    for (int32_t k = 0; k < count; k++) {
      // The array may hold both groups; column entries have no parameter info to update.
      if (defs[k].kind == TSP_VAR_COLUMN) continue;
      TwlParamInfo *info = nullptr;
      if (paramRecord((uint16_t)defs[k].ordinal, &info) != nullptr) {
        info->defined = 1;
        BaseIPDRecord *r = getParam((uint16_t)defs[k].ordinal);
        // Keeps the attributes as they were sent, because the application can change the IPD
        // record after the definition.
        info->definedPrecision = r->precision;
        info->definedScale = r->scale;
        info->definedSqlType = r->conciseType;
        info->definedParamType = r->paramType;
      }
    }
  }
  ramFree(defs);
  return 0;
}

// Counting the columns and describing them is one step, so asking for the count also replaces the
// IRD records and the row buffer.
int TarnfieldStatement::calcNumResultCols() { return allocFields(); }

// Rebuilds the whole result description: the old records and buffer go first, then each column is
// described, given its ODBC attributes and transfer form, and finally placed in a new row buffer.
// Column definitions left in the client core must be freed by the caller beforehand, as
// moreResults does.
int TarnfieldStatement::allocFields() {
  fetchMode = CL_FETCH_BUFFERED;
  deleteFields();
  freeRowBuffer();
  // A positioned statement returns no rows, so it is recorded as having zero columns without
  // asking the server.
  if (isPositioned()) {
    markResultDescribed(0);
    return 0;
  }
  int32_t count = 0;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    // Index 0 with no structure asks for the column count; indexes from 1 describe single columns.
    if (verbFailed(TqGetDescribe(statementHandle, TWL_DESCRIBE_CURSOR, 0, nullptr, &count)))
      return 1;
  }
  markResultDescribed((uint16_t)count);
  if (count == 0) return 0;
  // These stack buffers receive the texts of one column at a time. Whatever must outlast the loop
  // pass has to be copied into the record.
  char texts[TWL_DESCRIBE_TEXTS][TWL_DESCRIBE_BUFFER];
  DescribeCursorStruct d = {};
  char **slots[TWL_DESCRIBE_TEXTS] = {&d.catalogName,  &d.columnName,    &d.baseColumnName,
                                      &d.schemaName,   &d.tableName,     &d.typeName,
                                      &d.encodingName, &d.literalPrefix, &d.literalSuffix};
  if (allocArrays((uint16_t)count, BASE_ARRAYS_IRD) != 0) return 1;
  longColumns = 0;
  TarnfieldConnection *c = conn();
  // Returns an allocated copy that the caller must free or store, translated for the application
  // when a library is loaded. Null means failure; the results are tested together after all copies
  // are made.
  auto copyText = [&](const char *text) -> char * {
    return getConnection()->hasTranslateLib() ? c->applyToDriver(text, getConverter())
                                              : ramAllocStr(text);
  };
  for (int32_t i = 1; i <= count; i++) {
    for (int k = 0; k < TWL_DESCRIBE_TEXTS; k++) {
      // Clearing the texts and resetting the pointers on each pass keeps a text that the call
      // leaves unwritten from showing the previous column's value.
      texts[k][0] = 0;
      *slots[k] = texts[k];
    }
    {
      VoLockGuard lock(getConnection()->getCallLock());
      int32_t n = 0;
      if (verbFailed(TqGetDescribe(statementHandle, TWL_DESCRIBE_CURSOR, i, &d, &n))) return 1;
    }
    TarnfieldIRDRecord *r = column((uint16_t)i);
    if (r == nullptr) return 1;
    int16_t t = (int16_t)d.sqlType;
    int32_t s = d.columnSize;
    // No size the row buffer could be laid out with.
    if (s < 0) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_BAD_COLUMN_SIZE) << (uint32_t)i;
      return 1;
    }
    // A nonzero lccs caps the plain character and binary types: with lccs 255, a CHAR of 1000 is
    // handled as 255. This precedes the precision, length and buffer calculations so that all of
    // them use the capped size. Wide and long types keep their size.
    if (c->lccs != 0 &&
        (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_BINARY || t == SQL_VARBINARY) && c->lccs < s)
      s = c->lccs;
    r->conciseType = t;
    r->scale = (int16_t)d.scale;
    r->nullable = (int16_t)d.nullable;
    r->searchable = (int16_t)d.searchable;
    r->updatable = (int16_t)d.updatable;
    // A column without a name of its own is labelled with its base column name.
    const char *label = d.columnName[0] != 0 ? d.columnName : d.baseColumnName;
    char *name = copyText(label);
    r->baseColumnName = copyText(d.baseColumnName);
    r->catalogName = copyText(d.catalogName);
    r->schemaName = copyText(d.schemaName);
    r->tableName = copyText(d.tableName);
    r->encodingName = ramAllocStr(d.encodingName);
    int failed = name == nullptr || r->baseColumnName == nullptr || r->catalogName == nullptr ||
                 r->schemaName == nullptr || r->tableName == nullptr ||
                 r->encodingName == nullptr || r->setName(name, strlen(name)) != 0;
    ramFree(name);
    if (failed) return 1;
    r->typeInfo = c->findTypeInfo(&d);
    r->ownsTypeInfo = 0;
    // Without a matching type entry the record takes the name the server sent, and the copy stays
    // with the record for as long as the type name refers to it.
    if (r->typeInfo == nullptr) {
      r->typeNameCopy = copyText(d.typeName);
      if (r->typeNameCopy == nullptr || r->setTypeName(r->typeNameCopy) != 0) return 1;
    }
    // The range runs over the ODBC codes from NUMERIC to DOUBLE. For character, binary and date
    // types the attribute is ignored, so the sign arithmetic below is confined to numbers.
    int isUnsigned = d.isUnsigned == 1 &&
                     (t == SQL_TINYINT || t == SQL_BIGINT || (t >= SQL_NUMERIC && t <= SQL_DOUBLE));
    if (isUnsigned) r->recordFlags |= BASE_REC_UNSIGNED;
    if (d.fixedPrecScale == 1) r->recordFlags |= BASE_REC_FIXED_PREC_SCALE;
    if (d.autoUnique == 1) r->recordFlags |= BASE_REC_AUTO_UNIQUE;
    if (d.caseSensitive == 1) r->recordFlags |= BASE_REC_CASE_SENSITIVE;
    if (d.rowVersion & kRowVersionBit) r->recordFlags |= BASE_REC_ROWVER;
    // PRECISION.
    int32_t p = 0;
    // A character size beyond the limit is shown as -1 because the field has 16 bits. A decimal
    // size includes point and sign: size 12, scale 2 and signed give 12 - 1 - 1 = 10 digits.
    if (isCharSqlType(t) || isBinarySqlType(t))
      p = s > TWL_PRECISION_LIMIT ? -1 : s;
    else if (isDecimalSqlType(t))
      p = s - (r->scale > 0 ? 1 : 0) - (isUnsigned ? 0 : 1);
    else if (t == SQL_TYPE_TIME)
      p = kTimePrecision;
    else if (t == SQL_TYPE_TIMESTAMP)
      p = s;
    r->precision = (int16_t)p;
    // LENGTH and OCTET_LENGTH.
    int32_t cs = r->scale;
    int32_t length = 0, octets = 0;
    if (isWideCharSqlType(t)) {
      length = s;
      // Multiplied in 64 bits, because a large column would overflow 32. With two-byte characters
      // 100 becomes 200 octets; a product over INT32_MAX falls back to the character count.
      int64_t wide = (int64_t)s * (int64_t)sizeof(SQLWCHAR);
      octets = wide > INT32_MAX ? s : (int32_t)wide;
    } else if (isCharSqlType(t) || isBinarySqlType(t)) {
      length = octets = s;
    } else if (isDecimalSqlType(t)) {
      // Display length of the number. Signed examples: precision 10, scale 2 gives 10 + 1 + 1 =
      // 12; precision 3, scale 5 gives 5 + 1 + 1 = 7, as in -.00123; precision 5, scale -2 gives 5
      // + 2 + 1 = 8.
      length = p < cs ? cs + 1 : cs < 0 ? p - cs : p + (cs != 0 ? 1 : 0);
      if (!isUnsigned) length++;
      octets = length;
    } else {
      switch (t) {
        case SQL_INTEGER:
        case SQL_REAL: length = 4; break;
        case SQL_SMALLINT: length = 2; break;
        case SQL_FLOAT:
        case SQL_DOUBLE: length = 8; break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME: length = 6; break;
        case SQL_TYPE_TIMESTAMP: length = 16; break;
        case SQL_BIT:
        case SQL_TINYINT: length = 1; break;
        case SQL_BIGINT: length = 20; break;
        default: addOdbcError(BASE_ERR_GENERAL, TWL_MSG_BAD_SQL_TYPE); return 1;
      }
      octets = length;
    }
    r->length = length;
    r->octetLength = octets;
    TwlTransferForm form;
    // Character and binary columns are sized from length, decimals from p and cs; the fixed types
    // ignore all three.
    if (twlColumnForm(t, length, p, cs, isUnsigned, c->maxBytesPerChar, c->charWireType, &form) !=
        0) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_BAD_SQL_TYPE);
      return 1;
    }
    r->clientType = form.clientType;
    r->definedLength = form.valueLength;
    r->bufferLength = form.bufferLength;
    r->internalType = form.internalType;
    if (t == SQL_TYPE_DATE) r->intervalCode = kIntervalDate;
    if (t == SQL_TYPE_TIME) r->intervalCode = kIntervalTime;
    if (t == SQL_TYPE_TIMESTAMP) r->intervalCode = kIntervalTimestamp;
    // The type alone does not make a column long: a long type within the limit is still fetched
    // inline with its row.
    r->longColumn = isLongSqlType(t) && s > TWL_LONG_COLUMN_LIMIT;
    if (r->longColumn) longColumns = 1;
    bool plain = !(t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_LONGVARCHAR ||
                   t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE);
    if (plain)
      r->irdFlags |= BASE_IRD_DRIVER_COLUMN;
    else
      r->irdFlags &= (uint8_t)~BASE_IRD_DRIVER_COLUMN;
  }
  // One long column switches the whole result to single-row fetching, since its pieces belong to
  // the current row. allocFetchBuffers can still make the same switch for an oversized column.
  if (longColumns || (isForUpdate() && c->blockFetchForUpdate == 0)) fetchMode = CL_FETCH_SINGLE;
  return allocFetchBuffers();
}

// Works in two passes: the first settles which columns are long and adds up the slot sizes, the
// second hands out the slots. Both must use the same size for a column, or the slots would run
// past the buffer.
int TarnfieldStatement::allocFetchBuffers() {
  int64_t size = 0;
  for (uint16_t i = 1; i <= getResultColCount(); i++) {
    TarnfieldIRDRecord *c = column(i);
    if (c == nullptr) return 1;
    // Long columns are exempt because their slot has a fixed size and does not depend on
    // bufferLength.
    if (!c->longColumn && c->bufferLength < 0) {
      addOdbcError(BASE_ERR_GENERAL, TWL_MSG_BAD_COLUMN_SIZE) << (uint32_t)i;
      return 1;
    }
    // A column larger than a row may hold inline is fetched piecewise, as
    // a long column is: the sizes come from the server.
    if (!c->longColumn &&
        TWL_SLOT_VALUE + AlignedBufferSize(c->bufferLength) > TWL_ROW_BUFFER_MAX) {
      // Changed before the size is added, so the column counts as TWL_LONG_SLOT and no longer as
      // its full value.
      c->longColumn = 1;
      longColumns = 1;
      fetchMode = CL_FETCH_SINGLE;
    }
    size += c->longColumn ? (int64_t)TWL_LONG_SLOT
                          : TWL_SLOT_VALUE + AlignedBufferSize(c->bufferLength);
  }
  freeRowBuffer();
  // Columns that fit one by one can still be too large together. The sum is kept in 64 bits so
  // that it cannot wrap before this comparison.
  if (size > TWL_ROW_BUFFER_MAX) {
    addOdbcError(BASE_ERR_GENERAL, TWL_MSG_ROW_TOO_LARGE) << (uint32_t)TWL_ROW_BUFFER_MAX;
    return 1;
  }
  // Zero-filled: bytes the client core does not write reach the rows file.
  rowBuffer = (uint8_t *)ramAllocZ((size_t)size);
  if (rowBuffer == nullptr && size > 0) return 1;  // posted by the allocation
  rowBufferSize = (int32_t)size;
  uint8_t *slot = rowBuffer;
  for (uint16_t i = 1; i <= getResultColCount(); i++) {
    TarnfieldIRDRecord *c = column(i);
    // A long slot holds its length first and the data area right behind it, with no indicator.
    // Ordinary slots put indicator, length and value at the TWL_SLOT offsets.
    if (c->longColumn) {
      c->slotLength = (int32_t *)slot;
      c->slotData = slot + sizeof(int32_t);
      c->slotIndicator = nullptr;
      slot += TWL_LONG_SLOT;
    } else {
      c->slotIndicator = (int32_t *)(slot + TWL_SLOT_INDICATOR);
      c->slotLength = (int32_t *)(slot + TWL_SLOT_LENGTH);
      c->slotData = slot + TWL_SLOT_VALUE;
      slot += TWL_SLOT_VALUE + AlignedBufferSize(c->bufferLength);
    }
  }
  return 0;
}

int TarnfieldStatement::moreResults(uint16_t *noMore) {
  int32_t rows = 0;
  int16_t kind = TWL_RESULT_NONE;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqNextResult(statementHandle, &rows, &kind))) return 1;
  }
  // Output values due at the end are read once the server reports no further result, not between
  // results.
  if (kind == TWL_RESULT_NONE) {
    *noMore = 1;
    if (outputParams && (conn()->getOutputParams & TWL_OUTPUT_AT_END)) return getOutputParams();
    return 0;
  }
  *noMore = 0;
  // Tells setToPreparedState that the current description is no longer that of the statement's
  // first result.
  resultsMoved = 1;
  if (kind == TWL_RESULT_COUNT) {
    rowCountValue = rows;
    markResultDescribed(0);
    return 0;
  }
  // Any other kind leaves the row count and the description as they were.
  if (kind != TWL_RESULT_SET) return 0;
  // The definitions point into the row buffer that allocFields is about to free, so the client
  // core has to drop them first. The flag is cleared after success, so a failure leaves it
  // matching the client core.
  if (columnsDefined) {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_COLUMNS))) return 1;
    columnsDefined = 0;
  }
  // The new result may have other columns, so it is described and given buffers before its slots
  // are defined.
  if (allocFields() != 0) return 1;
  if (defineVariables(TWL_DEFINE_COLUMNS) != 0) return 1;
  // Row cache: a static cursor reads each result whole.
  return getOptions().cursorType == SQL_CURSOR_STATIC ? cacheAllRows() : 0;
}

// Gives the count stored by the latest execution or count result; no request is made.
int TarnfieldStatement::rowCount(int32_t *count) {
  *count = rowCountValue;
  return 0;
}

int TarnfieldStatement::setToPreparedState() {
  // If no further result was visited, the description and column definitions still fit the first
  // one and are kept for the next execution. Otherwise they are dropped here.
  if (resultsMoved) {
    deleteFields();
    if (columnsDefined) {
      VoLockGuard lock(getConnection()->getCallLock());
      if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_COLUMNS))) return 1;
      columnsDefined = 0;
    }
    // Reached after the variables are freed, so a failed attempt is repeated by the next call.
    resultsMoved = 0;
  }
  {
    VoLockGuard lock(getConnection()->getCallLock());
    // Sent on each call, whether or not the result was read to its end.
    if (verbFailed(TqCloseCursor(statementHandle))) return 1;
  }
  outputParamsFetched = 0;
  return 0;
}

// Returns the statement to its state before any SQL, or closes its handle when dropping. Local
// buffers go in both cases; requests are made only while the handle is open.
int TarnfieldStatement::setToAllocatedState(uint16_t dropping) {
  // Puts back the cursor type that was set aside in savedCursorType; zero means that none is
  // waiting.
  if (savedCursorType != 0) {
    setCursorType((uint32_t)savedCursorType);
    savedCursorType = 0;
  }
  freeRowBuffer();
  ramFree(chunkBuffer);
  chunkBuffer = nullptr;
  chunkBufferSize = 0;
  directExecution = 0;
  ramFree(savedSqlText);
  savedSqlText = nullptr;
  if (opened) {
    discardCache();  // row cache
    if (dropping) {
      VoLockGuard lock(getConnection()->getCallLock());
      int32_t result = TqClose(statementHandle);
      // The client core lets its statement go whatever the server answered:
      // closed here too, so that a later reset sends nothing and succeeds.
      opened = 0;
      // The statement handle has gone by now, so the diagnostics are taken from the session.
      if (verbFailed(result, conn()->session, TWL_LEVEL_SESSION)) return 1;
    } else {
      // When SQLPrepare or SQLExecDirect itself causes the reset, no separate close request is
      // sent.
      if (getFunctionId() != SQL_API_SQLEXECDIRECT && getFunctionId() != SQL_API_SQLPREPARE) {
        VoLockGuard lock(getConnection()->getCallLock());
        if (verbFailed(TqCloseCursor(statementHandle))) return 1;
      }
      fetchMode = CL_FETCH_NONE;
      if (columnsDefined || paramsDefined) {
        VoLockGuard lock(getConnection()->getCallLock());
        if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_ALL))) return 1;
      }
      // Cleared after the client core has freed its variables; after a failed call the flags still
      // report them as defined.
      longColumns = columnsDefined = paramsDefined = outputParams = 0;
      resetParamInfos();
    }
  }
  paramsDescribable = 0;
  outputParamsFetched = 0;
  // Like the two flags above, this applies to both paths, but is reached only if no request
  // failed.
  freeDDAInputs();
  return 0;
}

// ---------------------------------------------------------------- options and cancel

int TarnfieldStatement::sendProvide(int32_t id, int32_t value, int cache) {
  // Wraps the value as one integer record for the statement level. The cache argument goes through
  // to TqProvide: initialize passes 1, setStmtOption passes 0.
  TSPProvide record = {id, (int32_t)sizeof(int32_t), TSP_PROVIDE_INTEGER, &value};
  VoLockGuard lock(getConnection()->getCallLock());
  return verbFailed(
      TqProvide(statementHandle, TWL_LEVEL_STATEMENT, kProvideSet, 1, &record, cache));
}

int TarnfieldStatement::setStmtOption(int32_t attribute, SQLULEN value, int32_t length) {
  return setStmtOptionExtended(attribute, value, length, 0);
}

int TarnfieldStatement::setStmtOptionExtended(int32_t attribute, SQLULEN value, int32_t length,
                                              int cache) {
  // Settings meant for the server are sent before the local option changes, so a refused value is
  // not reported as set. Cases that break are stored by the base class; those that return 0 have
  // finished here.
  switch (attribute) {
    case SQL_NOSCAN: {
      int on = value == SQL_NOSCAN_ON;
      int current = (getOptions().flags & BASE_STMT_NOSCAN) != 0;
      // An unchanged setting costs no request, which is why initialize clears the flag before it
      // calls this.
      if (on == current) return 0;
      if (sendProvide(kRSRVC_PID_NOSCAN, on, cache) != 0) return 1;
      setNoScan(on != 0);
      return 0;
    }
    case SQL_QUERY_TIMEOUT:
      // Without server support the option is refused, instead of storing a timeout that would have
      // no effect.
      if (conn()->provideInteger(kRSRVC_PID_SUPPORTSQUERYTIMEOUT) == 0) {
        addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
        return 1;
      }
      if (value != getOptions().queryTimeout) {
        if (sendProvide(kRSRVC_PID_QUERYTIMEOUT, (int32_t)value, cache) != 0) return 1;
        setQueryTimeout((uint32_t)value);
        return 0;
      }
      // An unchanged timeout sends nothing and goes on to the base class.
      break;
    case SQL_MAX_ROWS:
      if (sendProvide(kPidMaxRows, (int32_t)value, cache) != 0) return 1;
      break;
    case SQL_CURSOR_TYPE:
      // Whether a keyset is emulated is settled when SQLPrepare runs: a
      // later change would execute the statement as the other kind.
      if (preparedForExecute && getState() != BASE_STMT_ALLOCATED &&
          value != getOptions().cursorType) {
        addOdbcError(BASE_ERR_BAD_STATE);
        return 1;
      }
      break;
    default: break;
  }
  return BaseStatement::setStmtOption(attribute, value, length);
}

int TarnfieldStatement::getStmtOption(int32_t attribute, SQLPOINTER value, int32_t bufferLength,
                                      SQLINTEGER *stringLength) {
  if (attribute != SQL_QUERY_TIMEOUT)
    return BaseStatement::getStmtOption(attribute, value, bufferLength, stringLength);
  // Reading the timeout is refused under the same condition as setting it, so both calls agree on
  // whether the option exists.
  if (conn()->provideInteger(kRSRVC_PID_SUPPORTSQUERYTIMEOUT) == 0) {
    addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
    return 1;
  }
  // The value is written at the full width of SQLULEN, which the caller's buffer must provide. A
  // null pointer skips the write and still succeeds.
  if (value != nullptr) *(SQLULEN *)value = getOptions().queryTimeout;
  return 0;
}

// Runs on any thread, a call of another thread possibly under way: the
// client core lets its cancel through on a busy connection.
void TarnfieldStatement::cancelServerOp() { TqCancel(conn()->clientConnection); }
