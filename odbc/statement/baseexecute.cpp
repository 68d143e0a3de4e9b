// Execution: SQLExecute, SQLExecDirect, the core `execute`, the key values
// of rewritten positioned statements and the concurrency downgrade.
#include "odbc/statement/baseexecute.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include "foundation/ramalloc.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/basetran.h"
#include "odbc/conversion/convert.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basebindcol.h"
#include "odbc/statement/baseprepare.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestatic.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Resume points of a suspended SQLExecute or SQLExecDirect.
enum : size_t { RESUME_NEW = SIZE_MAX, RESUME_PREPARE = 1, RESUME_EXECUTE = 2 };
// Resume points of a suspended execute.
enum : size_t { RESUME_KEYS = 0, RESUME_RUN = 1 };

// ODBC parameter statuses.
enum : SQLUSMALLINT {
  STATUS_SUCCESS = SQL_PARAM_SUCCESS,
  STATUS_ERROR = SQL_PARAM_ERROR,
  STATUS_WITH_INFO = SQL_PARAM_SUCCESS_WITH_INFO,
  STATUS_UNUSED = SQL_PARAM_UNUSED
};

// How processParam ended.
enum ParamOutcome { PARAM_BOUND, PARAM_FAILED, PARAM_NEEDS_DATA };

// The three texts have the same width, so a clause can switch between them by overwriting it in
// place. No later offset in the statement moves. The marker of the last two is their final
// character.
const char TEXT_IS_NULL[] = "IS NULL";
const char TEXT_EQUAL[] = "=     ?";
const char TEXT_LIKE[] = "LIKE  ?";
static_assert(sizeof TEXT_IS_NULL - 1 == BASE_COFC_OPERATOR_WIDTH, "operator width");
static_assert(sizeof TEXT_EQUAL - 1 == BASE_COFC_OPERATOR_WIDTH, "operator width");
static_assert(sizeof TEXT_LIKE - 1 == BASE_COFC_OPERATOR_WIDTH, "operator width");
// The key's marker within its operator region.
enum { COFC_MARKER_OFFSET = BASE_COFC_OPERATOR_WIDTH - 1 };

bool isCharacterLikeCType(int16_t cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// SQL types whose scale, or whose precision (column size), must stay the
// same between executions of a prepared statement.
bool scaleCounts(int16_t t) {
  // The datetime types appear under their ODBC 3 and their ODBC 2 codes, since an application may
  // bind with either.
  switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIME:
    case SQL_TIMESTAMP: return true;
    default: return false;
  }
}

bool precisionCounts(int16_t t) {
  // Wherever the scale counts, the precision counts too. The list below adds types for which only
  // the precision matters.
  if (scaleCounts(t)) return true;
  switch (t) {
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_CHAR:
    case SQL_DATE:
    case SQL_VARCHAR:
    case SQL_TYPE_DATE:
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_MINUTE: return true;
    default: return false;
  }
}

BaseAXD *paramDescriptor(const BaseStatement *s) { return static_cast<BaseAXD *>(s->getApd()); }
BaseAXDRecord *apdRecord(const BaseStatement *s, uint32_t n) {
  return static_cast<BaseAXDRecord *>(s->getApd()->getRecord(n));
}
BaseIPDRecord *ipdRecord(const BaseStatement *s, uint32_t n) {
  return static_cast<BaseIPDRecord *>(s->getIpd()->getRecord(n));
}

// The parameter-set count (SQL_DESC_ARRAY_SIZE of the APD), at least 1.
uint32_t paramSetCount(const BaseStatement *s) {
  // An array size of 0 is read as one set, so the loop in execute can rely on at least one.
  uint32_t size = paramDescriptor(s)->arraySize;
  return size != 0 ? size : 1;
}

bool returnValueRemoved(const BaseStatement *s) {
  return (BaseStmtFields::bindFlags(s) & BASE_BIND_RETURN_VALUE_REMOVED) != 0;
}

int switchAutocommit(BaseStatement *s, uint16_t value) {
  return s->getConnection()->reallySetConnectOption(SQL_ATTR_AUTOCOMMIT, value, 0);
}

// The checks of a new execution: every parameter is examined before the
// first failure is reported. 0, or 1 posted.
int checkNewExecution(BaseStatement *s) {
  int failed = 0;
  for (uint16_t i = 1; i <= BaseStmtFields::numParams(s); i++) {
    // The count is tested before the record is fetched, so a parameter beyond the end of either
    // descriptor is reported as not bound.
    BaseAXDRecord *a = s->getApd()->getCount() >= i ? apdRecord(s, i) : nullptr;
    BaseIPDRecord *p = s->getIpd()->getCount() >= i ? ipdRecord(s, i) : nullptr;
    if (a == nullptr || p == nullptr) {
      addOdbcError(BASE_ERR_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND) << (uint32_t)i;
      failed = 1;
    } else if (!p->isConsistent()) {
      addOdbcError(BASE_ERR_INCONSISTENT);
      failed = 1;
    } else if (a->dataPtr == nullptr && a->octetLengthPtr == nullptr &&
               p->declaredParamType != SQL_PARAM_OUTPUT) {
      // With neither a data nor a length pointer there is no value to send. Only a parameter
      // declared as pure output may look like this.
      addOdbcError(BASE_ERR_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND) << (uint32_t)i;
      failed = 1;
    }
  }
  if (failed) return 1;
  // A positioned statement whose cursor was freed has no row to work on.
  if (BaseStmtFields::positioned(s) && s->getCursorStmt() == nullptr) {
    addOdbcError(BASE_ERR_CURSOR_STATE, BASE_MSG_NO_CURRENT_ROW);
    return 1;
  }
  if (BaseStatement *cursor = s->getCursorStmt()) {
    const int32_t position = (int32_t)cursor->getRowsetStart();
    // A positioned statement needs an open cursor standing on a row. A rowset start of 0 or -1 is
    // treated as no current row.
    if (cursor->getState() != BASE_STMT_CURSOR_OPEN || position == 0 || position == -1) {
      addOdbcError(BASE_ERR_CURSOR_STATE, BASE_MSG_NO_CURRENT_ROW);
      return 1;
    }
    // Even on a valid position the row may be gone. Rows marked deleted, missing or in error
    // cannot be the target of a positioned statement.
    const uint16_t status = cursor->getRowStatus(BaseStmtFields::currentRow(cursor));
    if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR) {
      addOdbcError(BASE_ERR_CURSOR_POSITION);
      return 1;
    }
  }
  // The transaction is started after all the checks, so an execution that was refused leaves none
  // behind.
  if (s->getConnection()->startTransactionIfNecessary() != 0) return 1;
  s->resetAffectedRows();
  return 0;
}

// The long-data hint of a parameter about to be bound.
int32_t longDataHint(const BaseIPDRecord *p, const BaseAXDRecord *a, int16_t cType,
                     int32_t length) {
  // Types that are not long get 0. For input/output the smaller of buffer and value counts: a
  // buffer of 100 and a value of 40 give 40. Pure input uses the value's length if the C type is
  // character or binary.
  if (!isLongSqlType(p->conciseType)) return 0;
  switch (p->paramType) {
    case SQL_PARAM_OUTPUT: return a->octetLength;
    case SQL_PARAM_INPUT_OUTPUT: return a->octetLength < length ? a->octetLength : length;
    default: return isCharacterLikeCType(cType) ? length : BASE_LONG_DATA_HINT_OTHER;
  }
}

// The type check against the first execution after a prepare; 0, or 1
// posted.
int checkParamType(BaseStatement *s, uint16_t j, BaseIPDRecord *p) {
  if ((s->getConnection()->getWorkArounds() & BASE_WA_REBIND_PARAMS) || s->takesChangedParams())
    return 0;
  int16_t *first = p->driverValues;  // parameter type, SQL type, precision, scale
  // While the statement is marked freshly prepared, the four values are recorded and accepted.
  // Later executions are compared with them.
  if (BaseStmtFields::stmtFlags(s) & BASE_SF_FRESHLY_PREPARED) {
    first[0] = p->paramType;
    first[1] = p->conciseType;
    first[2] = p->precision;
    first[3] = p->scale;
    return 0;
  }
  const int16_t t = p->conciseType;
  // Parameter type and SQL type must always match. Scale and precision are compared only where
  // they count, so NUMERIC(10,2) followed by NUMERIC(10,3) is refused, while a new precision for
  // SQL_INTEGER passes.
  if (first[0] != p->paramType || first[1] != t || (scaleCounts(t) && first[3] != p->scale) ||
      (precisionCounts(t) && first[2] != p->precision)) {
    addOdbcError(BASE_ERR_GENERAL, BASE_MSG_PARAM_CHANGED) << (uint32_t)j;
    return 1;
  }
  return 0;
}

// Parameter j of the current set: checked, its length worked out and
// handed to the driver. The APD record is back in place on every outcome.
ParamOutcome processParam(BaseStatement *s, uint16_t j, uint16_t *needsData) {
  BaseAXDRecord *a = apdRecord(s, j);
  BaseIPDRecord *p = ipdRecord(s, j);
  if (a == nullptr || p == nullptr) {
    addOdbcError(BASE_ERR_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND) << (uint32_t)j;
    return PARAM_FAILED;
  }
  // With current-of-cursor keys the record's pointers are left where they are, and both lambdas
  // below do nothing.
  const bool moves = (BaseStmtFields::bindFlags(s) & BASE_BIND_COFC_PARAMS) == 0;
  const uint32_t rowSize = paramDescriptor(s)->bindType;
  // This changes the shared APD record itself, so each moveTo needs one moveBack before the
  // function returns. A missing one would make the next set start from shifted pointers.
  auto moveTo = [&] {
    if (moves) a->bumpUpDataPtr(rowSize, s->getParamRow());
  };
  auto moveBack = [&] {
    if (moves) a->bumpBackDataPtr(rowSize, s->getParamRow());
  };
  auto fail = [&] {
    moveBack();
    return PARAM_FAILED;
  };

  // The pointers must stand on the current set before the length is read, since the length comes
  // through them as well.
  moveTo();
  int32_t length = baseClampLength(baseBoundLength(a));
  if (length == SQL_DEFAULT_PARAM) {
    addOdbcError(BASE_ERR_NOT_IMPLEMENTED, BASE_MSG_DEFAULT_PARAM);
    return fail();
  }
  if (p->paramType == SQL_PARAM_INPUT && (p->paramFlags & BASE_IPD_VALIDATED) == 0) {
    // The check finds the value of the set itself.
    moveBack();
    // This returns directly and not through fail, because the pointers have already been moved
    // back and a second moveBack would shift them too far.
    if (s->validateParam(j, a, p, 1) != 0) return PARAM_FAILED;
    moveTo();
  }
  const bool output = p->paramType == SQL_PARAM_OUTPUT;
  // With two or more sets, a data pointer whose buffer length is SQL_NULL_DATA is refused.
  if (paramSetCount(s) >= 2 && a->octetLength == SQL_NULL_DATA && a->dataPtr != nullptr) {
    addOdbcError(BASE_ERR_NOT_BOUND, BASE_MSG_ARRAY_NEEDS_LENGTH) << (uint32_t)j;
    return fail();
  }
  // A parameter is supplied later if its length is SQL_DATA_AT_EXEC or encodes a byte count at or
  // below -100. For a long type the count is decoded: an application announcing 500 bytes passes
  // -600, and -100 - (-600) gives 500.
  if (!output && (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
    if (isLongSqlType(p->conciseType) && a->octetLength != SQL_NULL_DATA &&
        length <= SQL_LEN_DATA_AT_EXEC_OFFSET)
      p->length = SQL_LEN_DATA_AT_EXEC_OFFSET - length;
    p->longDataHint = p->length;
    // The statement remembers which parameter it waits for. This is not an error: execute returns
    // 0 with *needsData set, and a later execute goes on at start + 1.
    BaseStmtFields::state(s) = BASE_STMT_NEED_DATA;
    s->setDataParam(j);
    *needsData = 1;
    moveBack();
    return PARAM_NEEDS_DATA;
  }
  if (a->dataPtr == nullptr && !output && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM) {
    addOdbcError(BASE_ERR_NOT_BOUND, BASE_MSG_PARAM_NOT_BOUND) << (uint32_t)j;
    return fail();
  }
  int16_t cType = a->conciseType;
  // SQL_C_DEFAULT is resolved first, because the length rules below depend on the actual C type.
  if (cType == SQL_C_DEFAULT)
    cType = BaseMapSqlTypeToCType(p->conciseType, s->getConnection()->isAnsiApplication());
  // An output buffer holds nothing yet: its length is not read.
  if (!output && length < 0 && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM &&
      isCharacterLikeCType(cType)) {
    // Data-at-execution lengths were handled above, so SQL_NTS is the one negative length still
    // accepted for character and binary input. A value such as -50 is an error.
    if (length != SQL_NTS) {
      addOdbcError(BASE_ERR_BAD_LENGTH, BASE_MSG_BAD_NEGATIVE_LENGTH) << (uint32_t)j;
      return fail();
    }
    // A terminated string is measured in bytes without its terminator, so "abc" as SQL_C_CHAR
    // gives 3. Wide text needs the connection's Unicode information to find its width.
    if (a->dataPtr != nullptr)
      length = (int32_t)(cType == SQL_C_WCHAR
                             ? baseWideNtsBytes(a->dataPtr, s->getConnection()->getUnicodeInfo())
                             : strlen((const char *)a->dataPtr));
  }
  p->longDataHint = longDataHint(p, a, cType, length);
  const bool removed = returnValueRemoved(s);
  // A removed return value is parameter 1 for the application but has no marker in the driver's
  // text. It is not bound, and the others move down by one: parameter 3 is bound as 2.
  if (!(j == 1 && removed)) {
    // The count before the call marks where its diagnostics begin. They are numbered with j, the
    // number the application knows, and not with the shifted one.
    const uint32_t firstPos = s->getErrorList().count;
    const int rc =
        s->bindParam((uint16_t)(removed ? j - 1 : j), a->dataPtr, length, BASE_CHUNK_WHOLE);
    addParameterNumber2(s, firstPos, &s->getErrorList(), j);
    if (rc != 0) return fail();
  }
  if (checkParamType(s, j, p) != 0) return fail();
  moveBack();
  return PARAM_BOUND;
}

// What an executed set reports: its status, and the row count summed.
// 0, or 1 for the failure path; *finished when a result set ends the run.
int afterSetExecuted(BaseStatement *s, int rc, uint32_t listBefore, int32_t mode,
                     uint16_t *rowsChanged, bool *finished) {
  SQLUSMALLINT *status = s->getIpd()->arrayStatusPtr;
  // The status is stored before rc is acted on, so a failing set still gets its error status. A
  // longer diagnostic list after a successful set means that it succeeded with information.
  if (mode == BASE_PARAM_ARRAY_PER_SET && paramSetCount(s) >= 2 && status != nullptr)
    status[s->getParamRow()] = rc != 0                                ? STATUS_ERROR
                               : s->getErrorList().count > listBefore ? STATUS_WITH_INFO
                                                                      : STATUS_SUCCESS;
  if (rc != 0) return 1;
  s->calcPrecisionAndScale();
  s->executeFinalize();
  if (s->getResultColCount() != 0) {
    // A result set needs a cursor name, so a default one is generated if the driver has none yet.
    // *finished then ends the loop in execute, and any remaining parameter sets are not run.
    if (BaseStmtFields::driverCursorName(s) == nullptr && s->genDfltCursorName() != 0) return 1;
    *finished = true;
    return 0;
  }
  int32_t count = 0;
  if (s->rowCount(&count) != 0) return 1;
  s->addAffectedRows(count);
  // The flag is only ever raised here. execute clears it once at its start, so it tells whether
  // any set of the run changed rows.
  if (count != 0 && rowsChanged != nullptr) *rowsChanged = 1;
  // A positioned statement is expected to hit exactly one row. None or several give a warning, not
  // a failure, and the ODBC version selects which one.
  if ((BaseStmtFields::bindFlags(s) & BASE_BIND_COFC_PARAMS) && (count >= 2 || count == 0)) {
    const bool odbc2 = s->getConnection()->odbc2Behaviour();
    if (count >= 2)
      addOdbcWarning(odbc2 ? BASE_ERR_ROWS_UPDATED_ODBC2 : BASE_ERR_POSITIONED_ROWS,
                     BASE_MSG_SEVERAL_ROWS);
    else
      addOdbcWarning(odbc2 ? BASE_ERR_NO_ROW_UPDATED_ODBC2 : BASE_ERR_POSITIONED_ROWS,
                     BASE_MSG_NO_ROW);
  }
  return 0;
}

// The end of a complete execution; 0, or 1.
int finishRun(BaseStatement *s, bool autocommitOff, uint16_t *needsData) {
  BaseConnection *c = s->getConnection();
  s->getErrorList().rowNumberSource = nullptr;
  int rc = 0;
  // Autocommit was off for the whole array, so the sets are committed here together, and
  // autocommit goes back on only after that. A failure of either step fails the run.
  if (autocommitOff) {
    if (c->endTransaction(SQL_COMMIT) == 0)
      c->markTransactionEnded();
    else
      rc = 1;
    // Back on even when the commit failed.
    if (switchAutocommit(s, SQL_AUTOCOMMIT_ON) != 0) rc = 1;
    if (rc != 0) return 1;
  }
  intptr_t behaviour = -1;
  // Where a commit deletes prepared statements and the workaround is on, the prepared statements
  // of the connection are marked. SQLExecute sees the mark and prepares the saved text again
  // before running it.
  if ((c->getWorkArounds() & BASE_WA_CB_DELETE_AS_CLOSE) && s->getResultColCount() == 0 &&
      c->getAutocommit() == SQL_AUTOCOMMIT_ON &&
      c->getIntInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 && behaviour == SQL_CB_DELETE) {
    // The lock is held until the end of the walk, so that the connection's statement list does not
    // change under it.
    VoLockGuard hold(c->getHandlesLock());
    const VoList &statements = c->getStatements();
    // The list is circular, with the tail pointing at the head. The walk is therefore bounded by
    // the count, as following next would not end at null.
    VoNode *node = statements.tail != nullptr ? statements.tail->next : nullptr;
    for (uint32_t i = 0; i < statements.count && node != nullptr; i++, node = node->next) {
      BaseStatement *other = static_cast<BaseStatement *>(node);
      if (other->getKind() == BASE_KIND_PREPARED)
        BaseStmtFields::bindFlags(other) |= BASE_BIND_NEEDS_REPREPARE;
    }
  }
  *needsData = 0;
  // For a static cursor served from the cache the rows are fetched now, as part of the execution,
  // and a failure there fails the execution.
  if ((BaseStmtFields::stmtFlags(s) & BASE_SF_RESULT_DESCRIBED) && s->getResultColCount() != 0 &&
      baseStaticCacheServes(s) && s->cacheStaticRows() != 0)
    return 1;
  return 0;
}

// Reports an output target of parameter record a as NULL; with required
// set, a parameter without length or indicator target is error 33.
// 0, or 1 posted.
int reportNull(BaseStatement *s, BaseAXDRecord *a, bool required) {
  // With neither a length nor an indicator target there is nowhere to report NULL. That is an
  // error only if the caller insists on it.
  if (a == nullptr || (a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr)) {
    if (!required) return 0;
    addOdbcError(BASE_ERR_NULL_NO_INDICATOR);
    return 1;
  }
  const uint32_t rowSize = paramDescriptor(s)->bindType;
  a->bumpUpDataPtr(rowSize, 0);
  BaseOutString out(a->dataPtr, a->octetLength, nullptr, nullptr);
  // The length target is preferred and the indicator is the fallback. If both point to the same
  // place it is set once, as the length, and not a second time as the indicator.
  out.length64 = a->octetLengthPtr != nullptr ? a->octetLengthPtr : a->indicatorPtr;
  if (a->indicatorPtr != out.length64) out.indicator = a->indicatorPtr;
  const int rc = out.setNull(1);
  a->bumpBackDataPtr(rowSize, 0);
  return rc;
}

// The steps after a complete SQLExecute or SQLExecDirect; 0, or 1 posted.
int finishExecution(BaseStatement *s) {
  // A removed return value never reached the driver, so parameter 1 is reported as NULL. It must
  // have a length or indicator target for that.
  if (returnValueRemoved(s) && reportNull(s, apdRecord(s, 1), true) != 0) return 1;
  for (uint16_t i = 1; i <= BaseStmtFields::numParams(s); i++) {
    BaseIPDRecord *p = ipdRecord(s, i);
    BaseAXDRecord *a = apdRecord(s, i);
    if (p == nullptr || a == nullptr) continue;
    // An output parameter without data, length or indicator pointer has nowhere to receive its
    // value. This is found only now, after the statement has run.
    if ((p->paramType == SQL_PARAM_OUTPUT || p->paramType == SQL_PARAM_INPUT_OUTPUT) &&
        a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr && a->dataPtr == nullptr) {
      addOdbcError(BASE_ERR_NULL_NO_INDICATOR);
      return 1;
    }
    // An input/output parameter that travelled as input brings nothing back.
    if ((p->paramFlags & BASE_IPD_INPUT_ONLY) && !(i == 1 && returnValueRemoved(s)))
      reportNull(s, a, false);
  }
  return s->changeCursorConcurrency();
}

// Reads the key value of record r from the cursor's current row; 0, or 1
// with the column named on the last diagnostic.
int readKeyValue(BaseStatement *s, BaseCofCRecord *r) {
  BaseStatement *cursor = s->getCursorStmt();
  if (r->valueCType == SQL_C_WCHAR) {
    // The key's characters in the application's wide width.
    const int32_t wide = (r->length + 1) * s->getConnection()->getUnicodeInfo().appWideType;
    if (r->valueMaxLength < wide) {
      // The old buffer is freed and set to null so that the allocation below makes a larger one.
      // Its content is not needed, as the value is read anew each time.
      ramFree(r->valueBuffer);
      r->valueBuffer = nullptr;
      r->valueMaxLength = wide;
    }
  }
  if (r->valueBuffer == nullptr) {
    // At least one byte is requested, so a null result always means a failed allocation.
    r->valueBuffer = (char *)ramAlloc(r->valueMaxLength > 0 ? (size_t)r->valueMaxLength : 1);
    if (r->valueBuffer == nullptr) return 1;
  }
  BaseOutString out(r->valueBuffer, r->valueMaxLength, nullptr, nullptr,
                    (voCPType)BaseStmtFields::wideCodePage(s));
  // The length of the key arrives here, or SQL_NULL_DATA for a NULL key. The callers recognise
  // NULL keys by this field.
  out.length64 = &r->valueLength;
  int32_t saved[3];
  // The cursor's progress in reading column data is saved, cleared for this read and put back
  // afterwards, also on failure. Otherwise reading a key would disturb a column the application
  // has read in part.
  memcpy(saved, BaseStmtFields::getDataState(cursor), sizeof saved);
  memset(BaseStmtFields::getDataState(cursor), 0, sizeof saved);
  const uint16_t column = (uint16_t)r->valueCarried16;
  const int rc = baseStaticCacheServes(cursor) ? cursor->getStaticData(column, r->valueCType, &out)
                                               : cursor->getData(column, r->valueCType, &out);
  memcpy(BaseStmtFields::getDataState(cursor), saved, sizeof saved);
  if (rc == 0) return 0;
  if (VoError *e = appendTextToLastError(BASE_MSG_KEY_NOT_READ)) *e << (uint32_t)r->valueCarried16;
  return 1;
}

// A new cofcDesc holding the non-NULL keys of cofcOrigDesc in order.
int keepNonNullKeys(BaseStatement *s, uint16_t nonNull) {
  // The new list belongs to this function until it is complete, and each failure deletes it. The
  // statement's cofcDesc is replaced only at the end.
  BaseCofC *keys = nullptr;
  if (s->allocCofC(&keys) != 0 || keys == nullptr) return 1;
  if (keys->setCount(nonNull) != 0) {
    delete keys;
    return 1;
  }
  uint16_t k = 0;
  for (int32_t i = 1; i <= BaseStmtFields::cofcOrigDesc(s)->getCount(); i++) {
    BaseCofCRecord *r =
        static_cast<BaseCofCRecord *>(BaseStmtFields::cofcOrigDesc(s)->getRecord((uint32_t)i));
    // Skipped keys close the gap: if the second of three keys is NULL, keys 1 and 3 become records
    // 1 and 2. The caller must pass a count equal to the keys that are left.
    if (r->valueLength == SQL_NULL_DATA) continue;
    if (keys->getRecord(++k)->copy(r) != 0) {
      delete keys;
      return 1;
    }
  }
  BaseStmtFields::cofcDesc(s) = keys;
  return 0;
}

// Writes the operator regions and key markers of sqlCopy for the values
// just read; 0, or 1.
int rewriteKeyClauses(BaseStatement *s) {
  BaseSqlString *text = s->getSqlCopy();
  // These are the application's own markers in the text. A removed return value is counted in
  // numParams but has no marker there.
  const uint32_t markers = BaseStmtFields::numParams(s) -
                           (returnValueRemoved(s) && BaseStmtFields::numParams(s) > 0 ? 1u : 0u);
  // The key markers of an earlier rewrite are cut off, and those needed now are appended below.
  // Without this, each rewrite would add them again.
  if (text->paramOffsets.count > markers) text->paramOffsets.count = markers;
  for (int32_t i = 1; i <= BaseStmtFields::cofcOrigDesc(s)->getCount(); i++) {
    BaseCofCRecord *r =
        static_cast<BaseCofCRecord *>(BaseStmtFields::cofcOrigDesc(s)->getRecord((uint32_t)i));
    const uint32_t at = (uint32_t)r->valueCarried32;
    // The region must lie entirely inside the text, as the copies below write its full width
    // without another check.
    if (at + BASE_COFC_OPERATOR_WIDTH > text->length) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    if (r->valueLength == SQL_NULL_DATA) {
      // A NULL key cannot be matched with "=", so the clause becomes IS NULL. It has no marker
      // then, hence the jump past the offset added below.
      memcpy(text->data + at, TEXT_IS_NULL, BASE_COFC_OPERATOR_WIDTH);
      r->valueFlags |= BASE_COFC_IS_NULL;
      continue;
    }
    // Only a clause that was IS NULL before needs its operator and marker written back. Otherwise
    // the text already holds them.
    if (r->valueFlags & BASE_COFC_IS_NULL) {
      memcpy(text->data + at, (r->valueFlags & BASE_COFC_LIKE) ? TEXT_LIKE : TEXT_EQUAL,
             BASE_COFC_OPERATOR_WIDTH);
      r->valueFlags &= (uint8_t)~BASE_COFC_IS_NULL;
    }
    // Adding at the current count appends the offset, which keeps the markers in key order. A
    // region at 40 has its marker at 46.
    if (text->paramOffsets.addAtIndex((void *)(uintptr_t)(at + COFC_MARKER_OFFSET),
                                      text->paramOffsets.count) != 0)
      return 1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- public calls

SQLRETURN BaseStatement::SQLExecDirect(SQLCHAR *text, SQLINTEGER length) {
  BaseStatementCall call(this, SQL_API_SQLEXECDIRECT);
  if (!call.entered()) return call.finish(SQL_ERROR);
  // A resumed call ignores the arguments just passed and takes back those of the first call. The
  // pending flag stays set for prepare or execute, which hold resume points of their own.
  const bool resumed = reentryPending();
  if (resumed) {
    // suspend pushes the resume point, the text and the length, so the length comes off first and
    // the point is popped last, further down.
    length = (SQLINTEGER)(intptr_t)popReentry();
    text = (SQLCHAR *)popReentry();
  } else if (length < 0 && length != SQL_NTS) {
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return call.finish(SQL_ERROR);
  }
  // The object is built again on each call, since the one from a suspended call ended with that
  // call. The application's text must therefore stay valid until the operation is complete.
  std::unique_ptr<BaseSqlString> sql(
      new BaseSqlString((const char *)text, length, (voCPType)textCodePage));
  if (sql == nullptr) return call.finish(SQL_ERROR);
  auto suspend = [&](size_t point) {
    if (pushReentry(point) != 0 || pushReentry((size_t)text) != 0 ||
        pushReentry((size_t)(intptr_t)length) != 0)
      return call.finish(SQL_ERROR);
    return call.finish(SQL_STILL_EXECUTING);
  };
  size_t resume = resumed ? popReentry() : RESUME_NEW;
  if (resume != RESUME_PREPARE && resume != RESUME_EXECUTE) {
    resume = RESUME_NEW;
    // An open cursor is refused and not closed. In any other state that is not freshly allocated,
    // the earlier statement is discarded first.
    if (state == BASE_STMT_CURSOR_OPEN) {
      addOdbcError(BASE_ERR_CURSOR_STATE);
      return call.finish(SQL_ERROR);
    }
    if (state != BASE_STMT_ALLOCATED && resetToAllocated(0, 0) != 0) return call.finish(SQL_ERROR);
    kind = BASE_KIND_DIRECT;
  }
  if (resume != RESUME_EXECUTE) {
    if (prepare(sql.get()) != 0) {
      resetToAllocated(0, 0);
      return call.finish(SQL_ERROR);
    }
    if (reentryPending()) return suspend(RESUME_PREPARE);
    paramRow = 0;
  }
  uint16_t needsData = 0;
  if (execute(0, &needsData, nullptr) != 0) {
    // After a failure nothing prepared is left behind, as the text was given for this one
    // execution. SQLExecute does not reset here, so its statement stays prepared.
    resetToAllocated(0, 0);
    return call.finish(SQL_ERROR);
  }
  // execute returns 0 for a complete run, a suspension and a wait for data. The pending flag and
  // needsData tell them apart, and finishExecution may follow only a complete run.
  if (reentryPending()) return suspend(RESUME_EXECUTE);
  if (needsData) return call.finish(SQL_NEED_DATA);
  if (finishExecution(this) != 0) return call.finish(SQL_ERROR);
  return call.finish(SQL_SUCCESS);
}

// This runs the statement prepared earlier. It may first prepare the saved text again if a commit
// has deleted the prepared form. A resumed call skips the state checks and goes on at the step
// that was suspended.
SQLRETURN BaseStatement::SQLExecute() {
  BaseStatementCall call(this, SQL_API_SQLEXECUTE);
  if (!call.entered()) return call.finish(SQL_ERROR);
  auto suspend = [&](size_t point) {
    return call.finish(pushReentry(point) != 0 ? SQL_ERROR : SQL_STILL_EXECUTING);
  };
  size_t resume = reentryPending() ? popReentry() : RESUME_NEW;
  if (resume != RESUME_PREPARE && resume != RESUME_EXECUTE) {
    resume = RESUME_NEW;
    if (kind != BASE_KIND_PREPARED) {
      addOdbcError(BASE_ERR_SEQUENCE);
      return call.finish(SQL_ERROR);
    }
    if (state == BASE_STMT_CURSOR_OPEN) {
      addOdbcError(BASE_ERR_CURSOR_STATE);
      return call.finish(SQL_ERROR);
    }
    if ((bindFlags & BASE_BIND_NEEDS_REPREPARE) &&
        (connection->workArounds & BASE_WA_CB_DELETE_AS_CLOSE)) {
      // The saved text outlives the reset.
      char *saved = savedSql;
      const int32_t savedLength = savedSqlLen;
      // Taking the text out of the statement keeps the reset from releasing it. It is put back
      // before rc is tested, so a failed reset does not lose it either.
      savedSql = nullptr;
      savedSqlLen = 0;
      const int rc = resetToAllocated(0, 0);
      savedSql = saved;
      savedSqlLen = savedLength;
      if (rc != 0) return call.finish(SQL_ERROR);
      resume = RESUME_PREPARE;
    }
  }
  if (resume == RESUME_PREPARE) {
    // The saved text keeps the form it came in; the call works in it.
    textCodePage = savedSqlCodePage;
    BaseSqlString sql(savedSql, savedSqlLen, (voCPType)textCodePage);
    if (prepare(&sql) != 0) return call.finish(SQL_ERROR);
    if (reentryPending()) return suspend(RESUME_PREPARE);
    kind = BASE_KIND_PREPARED;
  }
  // A resumed run must keep its current parameter set. In the other cases the array starts again
  // from the first one.
  if (resume != RESUME_EXECUTE) paramRow = 0;
  uint16_t needsData = 0;
  if (execute(0, &needsData, nullptr) != 0) return call.finish(SQL_ERROR);
  if (reentryPending()) return suspend(RESUME_EXECUTE);
  if (needsData) return call.finish(SQL_NEED_DATA);
  if (finishExecution(this) != 0) return call.finish(SQL_ERROR);
  return call.finish(SQL_SUCCESS);
}

// ---------------------------------------------------------------- the core

int BaseStatement::execute(uint16_t start, uint16_t *needsData, uint16_t *rowsChanged) {
  // Each parameter set passes through the same steps: read the cursor's keys, bind the parameters,
  // bind the keys, run and collect the outcome. A nonzero start continues a set whose parameters
  // up to start have been dealt with.
  if (rowsChanged != nullptr) *rowsChanged = 0;
  *needsData = 0;
  size_t resume = RESUME_NEW;
  if (reentryPending()) {
    resume = popReentry();
    execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  }
  const uint32_t size = paramSetCount(this);
  const bool cofc = (bindFlags & BASE_BIND_COFC_PARAMS) != 0;
  bool autocommitOff = false;
  // The array mode is kept in execFlags, so a resumed call finds the mode chosen at the start
  // without determining it again.
  int32_t mode = (execFlags & BASE_EXEC_PARAM_ARRAY_MODE) >> 1;
  if (resume == RESUME_NEW) {
    // Only the beginning of the first set counts as a new execution. Continuing after a wait for
    // data must not repeat the checks or clear the affected rows.
    const bool fresh = paramRow == 0 && start == 0;
    if (fresh && checkNewExecution(this) != 0) return 1;
    mode = determineParamArray();
    execFlags = (uint8_t)((execFlags & ~BASE_EXEC_PARAM_ARRAY_MODE) |
                          ((mode << 1) & BASE_EXEC_PARAM_ARRAY_MODE));
    // All statuses start as unused, so sets that are never reached after a failure keep that mark.
    if (fresh && size >= 2 && ipd->arrayStatusPtr != nullptr)
      for (uint32_t r = 0; r < size; r++) ipd->arrayStatusPtr[r] = STATUS_UNUSED;
  }
  // Diagnostics take their row number from paramRow through this pointer. It is cleared on the
  // ways out of the loop, so later errors are not tied to a parameter set.
  errorList.rowNumberSource = (int32_t *)&paramRow;

  auto failure = [&] {
    if (cofc) appendTextToErrorAtPos(BASE_MSG_POSITIONED_FAILED, 0);
    errorList.rowNumberSource = nullptr;
    if (autocommitOff) switchAutocommit(this, SQL_AUTOCOMMIT_ON);
    return 1;
  };

  // If a commit deletes prepared statements, autocommit after the first set would destroy the
  // statement the next sets need. The array therefore runs with autocommit off and is committed
  // once in finishRun.
  if (resume == RESUME_NEW && numResultCols == 0 && size >= 2 &&
      connection->autocommit == SQL_AUTOCOMMIT_ON && mode == BASE_PARAM_ARRAY_PER_SET) {
    intptr_t behaviour = -1;
    if (connection->getIntInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) != 0) return failure();
    if (behaviour == SQL_CB_DELETE) {
      if (switchAutocommit(this, SQL_AUTOCOMMIT_OFF) != 0) return failure();
      const int32_t dtc = connection->dtcEnlistState;
      autocommitOff = dtc != BASE_DTC_ENLISTED && dtc != BASE_DTC_XA;
      if (connection->startTransactionIfNecessary() != 0) return failure();
    }
  }

  for (;;) {
    // A run that was suspended has its keys and parameters bound already, so it goes straight to
    // executePreparedStmt.
    if (resume != RESUME_RUN) {
      if (resume == RESUME_NEW && ipd->rowsProcessedPtr != nullptr)
        *ipd->rowsProcessedPtr = (SQLULEN)paramRow + 1;
      // With a nonzero start the keys of this set were read before the wait for data, so they are
      // not read again.
      if (cofc && start == 0) {
        if (processCurrentOfCursorParams() != 0) return failure();
        if (reentryPending()) {
          errorList.rowNumberSource = nullptr;
          return pushReentry(RESUME_KEYS) != 0 ? 1 : 0;
        }
      }
      resume = RESUME_NEW;
      for (uint32_t j = (uint32_t)start + 1; j <= numParams; j++) {
        const ParamOutcome outcome = processParam(this, (uint16_t)j, needsData);
        if (outcome == PARAM_FAILED) return failure();
        if (outcome == PARAM_NEEDS_DATA) {
          errorList.rowNumberSource = nullptr;
          if (autocommitOff && switchAutocommit(this, SQL_AUTOCOMMIT_ON) != 0) return 1;
          return 0;
        }
      }
      // The keys come after the application's parameters, since their markers follow all others in
      // the rewritten text.
      if (cofc && bindCurrentOfCursorParams() != 0) return failure();
    }
    // In per-set mode every set is run. Otherwise the sets are only bound until the last one: with
    // three sets the statement runs once, when paramRow is 2.
    const bool run = mode == BASE_PARAM_ARRAY_PER_SET || paramRow + 1 >= size;
    int rc = 0;
    uint32_t listBefore = 0;
    if (run) {
      resume = RESUME_NEW;
      listBefore = errorList.count;
      rc = executePreparedStmt();
      if (rc == 0 && reentryPending()) {
        errorList.rowNumberSource = nullptr;
        return pushReentry(RESUME_RUN) != 0 ? 1 : 0;
      }
    }
    // This comes after the return for a suspension, so a run that is still going keeps its
    // data-at-execution values.
    for (uint16_t i = 1; i <= numParams; i++)
      if (BaseIPDRecord *p = ipdRecord(this, i)) p->freeDataAtExec();
    if (run) {
      bool finished = false;
      if (afterSetExecuted(this, rc, listBefore, mode, rowsChanged, &finished) != 0)
        return failure();
      if (finished) break;
    }
    // The start number applies only to the set that was interrupted. The next sets begin with
    // their first parameter.
    if (++paramRow >= size) break;
    start = 0;
  }
  return finishRun(this, autocommitOff, needsData);
}

// ---------------------------------------------------------------- steps

int BaseStatement::changeCursorConcurrency() {
  // ODBC 2 applications, statements without a described result and cursors that are already
  // read-only are left alone.
  if (connection->odbc2Behaviour() || !(stmtFlags & BASE_SF_RESULT_DESCRIBED) ||
      numResultCols == 0 || options.concurrency == SQL_CONCUR_READ_ONLY)
    return 0;
  // Grouping, set operations and several tables lead straight to the downgrade without looking at
  // the columns. Otherwise one column that is, or may be, writable is enough to keep the
  // concurrency.
  if (!hasGroupBy && !hasUnion && !hasIntersect && !multiTable) {
    for (uint32_t i = 1; i <= numResultCols; i++) {
      const BaseIRDRecord *r = static_cast<const BaseIRDRecord *>(ird->getRecord(i));
      if (r != nullptr &&
          (r->updatable == SQL_ATTR_WRITE || r->updatable == SQL_ATTR_READWRITE_UNKNOWN))
        return 0;
    }
  }
  // The requested concurrency is saved before it is overwritten, and the application learns of the
  // change through a warning, not a failure.
  options.savedConcurrency = options.concurrency;
  options.concurrency = SQL_CONCUR_READ_ONLY;
  addOdbcWarning(BASE_ERR_VALUE_CHANGED);
  return 0;
}

// The keys of the current row decide which clauses read IS NULL. The text is rewritten and
// compiled again only when a key has changed between NULL and a value, or when it has not been
// compiled since the prepare.
int BaseStatement::processCurrentOfCursorParams() {
  if (cursorStmt == nullptr || cofcOrigDesc == nullptr || sqlCopy == nullptr) return 0;
  uint16_t nulls = 0;
  bool change = false;
  const int32_t keys = cofcOrigDesc->getCount();
  for (int32_t i = 1; i <= keys; i++) {
    BaseCofCRecord *r = static_cast<BaseCofCRecord *>(cofcOrigDesc->getRecord((uint32_t)i));
    if (readKeyValue(this, r) != 0) return 1;
    const bool isNull = r->valueLength == SQL_NULL_DATA;
    const bool marked = (r->valueFlags & BASE_COFC_IS_NULL) != 0;
    if (isNull) nulls++;
    // A changed value needs only new binding. A change to or from NULL alters the text.
    if (isNull != marked) change = true;
  }
  const bool fresh = (stmtFlags & BASE_SF_FRESHLY_PREPARED) != 0;
  if (change && !fresh && resetForRePrepare() != 0) return 1;
  // The working list may be the original list itself, which must survive. Only a separate copy
  // from an earlier row is deleted.
  if (cofcDesc != cofcOrigDesc) delete cofcDesc;
  cofcDesc = cofcOrigDesc;
  if (nulls != 0 && keepNonNullKeys(this, (uint16_t)(keys - nulls)) != 0) return 1;
  if (change) {
    if (rewriteKeyClauses(this) != 0) return 1;
  } else if (!fresh) {
    // The text still fits and is compiled, so binding the new values is enough.
    return 0;
  }
  if (prepareCompile(sqlCopy) != 0) return 1;
  if (reentryPending()) return 0;
  state = BASE_STMT_PREPARED;
  stmtFlags |= BASE_SF_FRESHLY_PREPARED;
  return 0;
}

int BaseStatement::bindCurrentOfCursorParams() {
  if (cofcDesc == nullptr) return 0;
  // The first key follows the last bound parameter: with three parameters it gets number 4, or 3
  // if the first of them was a removed return value.
  const uint32_t first = numParams + 1u - (returnValueRemoved(this) ? 1u : 0u);
  for (int32_t k = 1; k <= cofcDesc->getCount(); k++) {
    BaseCofCRecord *r = static_cast<BaseCofCRecord *>(cofcDesc->getRecord((uint32_t)k));
    if (bindParam((uint16_t)(first + (uint32_t)k - 1), r->valueBuffer,
                  baseClampLength(r->valueLength), BASE_CHUNK_WHOLE) != 0)
      return 1;
  }
  return 0;
}
