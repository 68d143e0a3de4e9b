// Catalog requests: the framework describes each catalog function's result
// columns itself; the driver sends the function as one numbered server
// request (TqExecRSN) with its arguments as input variables, defines the
// described columns on the client core and then fetches like any result.
// SQLGetTypeInfo is answered from the connection's type information, which
// is collected on the first call when the logon did not.
#include <string.h>

#include "driver/twlconn.h"
#include "driver/twldiag.h"
#include "driver/twlstmt.h"
#include "foundation/ramalloc.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basecatsets.h"
#include "odbc/statement/basecattables.h"
#include "odbc/statement/basecattypes.h"

namespace {

// The length and indicator cells of one catalog argument.
enum { kArgCells = 2 };
// PRECISION given with a small-integer argument.
enum : int32_t { kSmallIntPrecision = 10 };

}  // namespace

// ---------------------------------------------------------------- arguments

void TarnfieldStatement::freeDDAInputs() {
  for (int16_t i = 0; i < ddaInputCount; i++) {
    ramFree(ddaInputs[i].data);
    ramFree(ddaInputs[i].length);  // the indicator shares its allocation
  }
  ramFree(ddaInputs);
  ddaInputs = nullptr;
  ddaInputCount = 0;
}

int TarnfieldStatement::allocDDAInputExtVarDefs(int16_t count) {
  freeDDAInputs();
  if (count <= 0) return 0;
  ddaInputs = (TqVarDef *)ramAllocZ(sizeof(TqVarDef) * (size_t)count);
  if (ddaInputs == nullptr) return 1;  // posted by the allocation
  ddaInputCount = count;
  return 0;
}

int TarnfieldStatement::initDDAInputParam(int16_t number, const void *value, int16_t kind) {
  if (number < 1 || number > ddaInputCount) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  TqVarDef &d = ddaInputs[number - 1];
  int32_t *cells = (int32_t *)ramAllocZ(sizeof(int32_t) * kArgCells);
  if (cells == nullptr) return 1;
  d.length = cells;
  d.indicator = cells + 1;
  d.ordinal = number;
  d.kind = TSP_VAR_INPUT;
  d.scale = 0;
  d.encoding = nullptr;
  if (kind == TWL_DDA_SMALLINT) {
    d.data = ramAlloc(sizeof(int16_t));
    if (d.data == nullptr) return 1;
    memcpy(d.data, value, sizeof(int16_t));
    d.type = TWL_CT_INT16;
    d.size = (int32_t)sizeof(int16_t);
    d.sqlType = SQL_SMALLINT;
    d.precision = kSmallIntPrecision;
    *d.length = (int32_t)sizeof(int16_t);
    *d.indicator = 0;
    return 0;
  }
  d.type = TWL_CT_TEXT;
  d.sqlType = SQL_VARCHAR;
  if (value == nullptr) {
    // The client core sends a variable from its buffer whatever the
    // indicator says: an empty one stands for the NULL.
    d.data = ramAllocZ(1);
    if (d.data == nullptr) return 1;
    d.size = d.precision = 0;
    *d.length = 0;
    *d.indicator = SQL_NULL_DATA;
    return 0;
  }
  // Names go out like statement text, from the form the call passed them in.
  char *text = conn()->toSessionText((const char *)value, (uint32_t)strlen((const char *)value),
                                     getTextCodePage());
  if (text != nullptr && getConnection()->hasTranslateLib()) {
    char *translated = conn()->applyToDataSource(text, getConverter());
    ramFree(text);
    if (translated == nullptr) addOdbcError(BASE_ERR_MEMORY, TWL_MSG_MEMORY);
    text = translated;
  }
  if (text == nullptr) return 1;
  if (conn()->checkServerText(text, (uint32_t)strlen(text), getConverter()) != 0) {
    ramFree(text);
    return 1;
  }
  d.data = text;
  d.size = d.precision = (int32_t)strlen(text);
  *d.length = d.size;
  *d.indicator = 0;
  return 0;
}

int TarnfieldStatement::runCatalogRequest(int16_t request, const TwlCatalogArg *args, int16_t count,
                                          int catalogGiven) {
  if (catalogGiven && !conn()->catalogsSupported) {
    addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
    return 1;
  }
  if (allocDDAInputExtVarDefs(count) != 0) return 1;
  for (int16_t i = 0; i < count; i++)
    if (initDDAInputParam((int16_t)(i + 1), args[i].value, args[i].kind) != 0) return 1;
  return executeDDA(request);
}

// ---------------------------------------------------------------- request and columns

int TarnfieldStatement::executeDDA(int16_t request) {
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_PARAMS))) return 1;
    if (verbFailed(TqExtendedDefine(statementHandle, ddaInputCount, ddaInputs))) {
      // What the client core defined before it refused a later argument
      // would point into arguments that are freed with the statement's
      // next request.
      TqFreeVariables(statementHandle, TWL_FREE_PARAMS);
      return 1;
    }
  }
  paramsDefined = 1;
  if (bindDDAColumns() != 0) {
    VoLockGuard lock(getConnection()->getCallLock());
    TqFreeVariables(statementHandle, TWL_FREE_PARAMS);
    paramsDefined = 0;
    return 1;
  }
  // Deferred: the request goes chained ahead of the first fetch.
  VoLockGuard lock(getConnection()->getCallLock());
  return verbFailed(TqExecRSN(statementHandle, request, 1));
}

int TarnfieldStatement::bindDDAColumns() {
  TarnfieldConnection *c = conn();
  uint16_t defined = getResultColCount();
  // DEFERRABILITY is unknown to older servers; getData answers it NULL.
  if (getFunctionId() == SQL_API_SQLFOREIGNKEYS && c->serverVersion < TWL_VERSION_5_5 &&
      defined > TWL_FOREIGN_COLUMNS_BEFORE_5_5)
    defined = TWL_FOREIGN_COLUMNS_BEFORE_5_5;
  fetchMode = CL_FETCH_BUFFERED;
  for (uint16_t i = 1; i <= getResultColCount(); i++) {
    TarnfieldIRDRecord *r = column(i);
    if (r == nullptr) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    int isUnsigned = (r->recordFlags & BASE_REC_UNSIGNED) != 0;
    r->longColumn = 0;
    switch (r->conciseType) {
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_WCHAR:
      case SQL_WVARCHAR:
        r->length = r->octetLength = r->precision;
        r->clientType = TWL_CT_TEXT;
        r->definedLength = r->precision;
        r->bufferLength = twlTextBytes(r->precision, c->maxBytesPerChar);
        r->internalType = c->charWireType;
        break;
      case SQL_INTEGER:
        r->length = (int32_t)sizeof(int32_t);
        r->clientType = TWL_CT_INT32;
        r->definedLength = r->bufferLength = (int32_t)sizeof(int32_t);
        r->internalType = isUnsigned ? InternalUInteger : InternalInteger;
        break;
      case SQL_SMALLINT:
        r->length = (int32_t)sizeof(int16_t);
        r->clientType = TWL_CT_INT16;
        r->definedLength = r->bufferLength = (int32_t)sizeof(int16_t);
        r->internalType = isUnsigned ? InternalUSmallInt : InternalSmallInt;
        break;
      default: addOdbcError(BASE_ERR_GENERAL, TWL_MSG_BAD_SQL_TYPE); return 1;
    }
  }
  if (allocFetchBuffers() != 0) return 1;
  TqVarDef *defs = (TqVarDef *)ramAllocZ(sizeof(TqVarDef) * (defined > 0 ? defined : 1));
  if (defs == nullptr) return 1;
  for (uint16_t i = 1; i <= defined; i++) {
    TarnfieldIRDRecord *r = column(i);
    TqVarDef &d = defs[i - 1];
    d.ordinal = (int16_t)i;
    d.kind = TSP_VAR_COLUMN;
    d.type = r->clientType;
    d.size = r->definedLength;
    d.data = r->slotData;
    d.length = r->slotLength;
    d.indicator = r->slotIndicator;
  }
  int failed = 0;
  {
    VoLockGuard lock(getConnection()->getCallLock());
    if (verbFailed(TqExtendedDefine(statementHandle, defined, defs))) {
      // No column of the request stays defined on buffers of a result
      // that never came.
      TqFreeVariables(statementHandle, TWL_FREE_COLUMNS);
      failed = 1;
    }
  }
  ramFree(defs);
  if (failed) return 1;
  columnsDefined = 1;
  return 0;
}

// ---------------------------------------------------------------- type information

int TarnfieldStatement::getTypeInfoPreProcess(int16_t) {
  TarnfieldConnection *c = conn();
  if (c->getTypeTable() != nullptr) return 0;
  VoLockGuard lock(getConnection()->getCallLock());
  int rc = c->collectTypeInfo(statementHandle);
  // The collection's variables go, whatever it found.
  if (verbFailed(TqFreeVariables(statementHandle, TWL_FREE_ALL))) rc = 1;
  return rc;
}

int TarnfieldStatement::getTypeInfoPostProcess() { return 0; }

// Reached only when the server reported no type information at all: it
// has no types to describe.
int TarnfieldStatement::getTypeInfo(int16_t) {
  addOdbcError(BASE_ERR_NOT_IMPLEMENTED);
  return 1;
}

// ---------------------------------------------------------------- the hooks
// Each reads the call's names from the current holder: the search-pattern
// form where the function takes a pattern, else the plain form.

namespace {

TwlCatalogArg text(const char *value) { return {value, TWL_DDA_TEXT}; }
TwlCatalogArg smallInt(const int16_t *value) { return {value, TWL_DDA_SMALLINT}; }

// What executeTables sends for the special requests.
const char kAll[] = "%";
const char kNone[] = "";

}  // namespace

template <typename Holder>
Holder *TarnfieldStatement::currentHolder() {
  Holder *h = dynamic_cast<Holder *>(getCatalogInfo());
  if (h == nullptr) addOdbcError(BASE_ERR_GENERAL);
  return h;
}

int TarnfieldStatement::executeColPriv() {
  BaseColumnPrivilegesInfo *h = currentHolder<BaseColumnPrivilegesInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schema), text(h->table),
                                text(h->columnPattern)};
  return runCatalogRequest(TWL_RSN_COLUMN_PRIVILEGES, args, 4, h->catalog != nullptr);
}

int TarnfieldStatement::executeColumns() {
  BaseColumnsInfo *h = currentHolder<BaseColumnsInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schemaPattern), text(h->tablePattern),
                                text(h->columnPattern)};
  return runCatalogRequest(TWL_RSN_COLUMNS, args, 4, h->catalog != nullptr);
}

int TarnfieldStatement::executeForeign() {
  BaseForeignKeysInfo *h = currentHolder<BaseForeignKeysInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->pkCatalog), text(h->pkSchema), text(h->pkTable),
                                text(h->fkCatalog), text(h->fkSchema), text(h->fkTable)};
  return runCatalogRequest(TWL_RSN_FOREIGN_KEYS, args, 6,
                           h->pkCatalog != nullptr || h->fkCatalog != nullptr);
}

int TarnfieldStatement::executePrimary() {
  BasePrimaryKeysInfo *h = currentHolder<BasePrimaryKeysInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schema), text(h->table)};
  return runCatalogRequest(TWL_RSN_PRIMARY_KEYS, args, 3, h->catalog != nullptr);
}

int TarnfieldStatement::executeProcCols() {
  BaseProcedureColumnsInfo *h = currentHolder<BaseProcedureColumnsInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schemaPattern), text(h->procedurePattern),
                                text(h->columnPattern)};
  return runCatalogRequest(TWL_RSN_PROCEDURE_COLUMNS, args, 4, h->catalog != nullptr);
}

int TarnfieldStatement::executeProcedures() {
  BaseProceduresInfo *h = currentHolder<BaseProceduresInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schemaPattern),
                                text(h->procedurePattern)};
  return runCatalogRequest(TWL_RSN_PROCEDURES, args, 3, h->catalog != nullptr);
}

int TarnfieldStatement::executeSpecial(uint16_t *noResult) {
  *noResult = 0;  // the server answers; the framework need not emulate
  BaseSpecialColumnsInfo *h = currentHolder<BaseSpecialColumnsInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {
      smallInt(&h->identifierType), text(h->catalog),      text(h->schema), text(h->table),
      smallInt(&h->scope),          smallInt(&h->nullable)};
  return runCatalogRequest(TWL_RSN_SPECIAL_COLUMNS, args, 6, h->catalog != nullptr);
}

int TarnfieldStatement::executeStatistics(uint16_t) {
  BaseStatisticsInfo *h = currentHolder<BaseStatisticsInfo>();
  if (h == nullptr) return 1;
  // The accuracy option is not passed.
  static const int16_t kAccuracy = 0;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schema), text(h->table),
                                smallInt(&h->unique), smallInt(&kAccuracy)};
  return runCatalogRequest(TWL_RSN_STATISTICS, args, 5, h->catalog != nullptr);
}

int TarnfieldStatement::executeTablePriv() {
  BaseTablePrivilegesInfo *h = currentHolder<BaseTablePrivilegesInfo>();
  if (h == nullptr) return 1;
  const TwlCatalogArg args[] = {text(h->catalog), text(h->schemaPattern), text(h->tablePattern)};
  return runCatalogRequest(TWL_RSN_TABLE_PRIVILEGES, args, 3, h->catalog != nullptr);
}

int TarnfieldStatement::executeTables(const char *typeList) {
  BaseTablesInfo *h = currentHolder<BaseTablesInfo>();
  if (h == nullptr) return 1;
  TwlCatalogArg args[] = {text(h->catalog), text(h->schemaPattern), text(h->tablePattern),
                          text(typeList)};
  switch (h->mode) {
    case BASE_TABLES_CATALOGS:
      args[0] = text(kAll), args[1] = args[2] = args[3] = text(kNone);
      break;
    case BASE_TABLES_SCHEMAS:
      args[1] = text(kAll), args[0] = args[2] = args[3] = text(kNone);
      break;
    case BASE_TABLES_TYPES: args[3] = text(kAll), args[0] = args[1] = args[2] = text(kNone); break;
    default: break;
  }
  int catalogGiven =
      h->mode == BASE_TABLES_CATALOGS || (h->mode == BASE_TABLES_ORDINARY && h->catalog != nullptr);
  return runCatalogRequest(TWL_RSN_TABLES, args, 4, catalogGiven);
}
