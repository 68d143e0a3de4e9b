// Preparation: SQLPrepare, the core `prepare` and the rewriting of
// positioned statements into searched statements on the cursor's keys.
#include "odbc/statement/baseprepare.h"

#include <string.h>
#include <strings.h>

#include "foundation/ramalloc.h"
#include "foundation/vochar.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basecall.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/baseworkarounds.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Resume points of a suspended prepare.
enum : size_t { RESUME_CURRENT_OF = 0, RESUME_COMPILE = 1 };

// Record 0 of the IRD describes the bookmark column; prepare presents it as a four-byte
// SQL_INTEGER, with this number as both octet length and precision.
enum { BOOKMARK_OCTETS = 4 };

// Both operators are padded to seven bytes, so choosing one or the other for a key column leaves
// the offsets of all following text the same. The static_asserts hold them to that width.
const char OP_EQUAL[] = " =     ";
const char OP_LIKE[] = " LIKE  ";
static_assert(sizeof OP_EQUAL - 1 == BASE_COFC_OPERATOR_WIDTH, "operator width");
static_assert(sizeof OP_LIKE - 1 == BASE_COFC_OPERATOR_WIDTH, "operator width");

// The C type and buffer size that carry a key value of SQL type `type`;
// false for a type the rewriting does not carry.
bool keyValueType(const BaseRecord *r, int16_t *cType, int32_t *maxLength) {
  // The C type decides how a key value is held between reading it from the cursor's row and
  // passing it as a parameter. The sizes are in bytes, and replaceCOfCClause allocates exactly
  // that much for each key.
  switch (r->conciseType) {
    // Character data, and SQL_BIGINT with it, travels as text, with one byte more for the
    // terminator: a CHAR(10) key gets 11 bytes.
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_BIGINT:
    case SQL_LONGVARCHAR:
      *cType = SQL_C_CHAR;
      *maxLength = r->length + 1;
      return true;
    // Decimals travel as text too. A DECIMAL(10,2) key gets 10 + 3 = 13 bytes, which leaves room
    // beyond the digits for a sign, a decimal point and the terminator.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      *cType = SQL_C_CHAR;
      *maxLength = r->precision + 3;
      return true;
    case SQL_INTEGER:
      *cType = SQL_C_LONG;
      *maxLength = 4;
      return true;
    case SQL_SMALLINT:
      *cType = SQL_C_SHORT;
      *maxLength = 2;
      return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      *cType = SQL_C_DOUBLE;
      *maxLength = 8;
      return true;
    case SQL_REAL:
      *cType = SQL_C_FLOAT;
      *maxLength = 4;
      return true;
    // The concise codes for date and time are the same in SQL and C, so the type is passed
    // through; both C structures consist of three 16-bit fields, hence 6 bytes.
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      *cType = r->conciseType;
      *maxLength = 6;
      return true;
    case SQL_TYPE_TIMESTAMP:
      *cType = SQL_TYPE_TIMESTAMP;
      *maxLength = 16;
      return true;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      *cType = SQL_C_WCHAR;
      *maxLength = r->length + 1;
      return true;
    case SQL_BIT:
    case SQL_TINYINT:
      *cType = SQL_C_TINYINT;
      *maxLength = 1;
      return true;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      *cType = SQL_C_BINARY;
      *maxLength = r->length + 1;
      return true;
    default: return false;
  }
}

// The name a key column is searched by: its base column name, else its
// name; null when it is no key column.
const char *keyColumnName(const BaseIRDRecord *r) {
  // A missing record, a column without the key flag and a column that is too wide all give null,
  // and the caller passes over them without an error.
  if (r == nullptr || !(r->recordFlags & BASE_REC_KEY) ||
      r->precision > BASE_COFC_MAX_KEY_PRECISION)
    return nullptr;
  // The rewritten WHERE clause is evaluated against the base table, where an alias from the
  // cursor's select list means nothing; hence the base column name goes first.
  const char *name =
      r->baseColumnName != nullptr && *r->baseColumnName ? r->baseColumnName : r->name;
  return name != nullptr && *name ? name : nullptr;
}

// Offset of the first "from" (any case), or the text's length.
uint32_t findFrom(const VoSubString &text) {
  // A text shorter than four bytes never enters the loop. The caller uses the result as the length
  // of the part to search, so without a match it searches the whole text.
  for (uint32_t i = 0; i + 4 <= text.length; i++)
    if (strncasecmp(text.data + i, "from", 4) == 0) return i;
  return text.length;
}

// Replaces (to == 0: removes) every byte `from` of the text, character by
// character; the text must be the string's own.
void replaceChar(VoString &text, char from, char to) {
  // The write position j never overtakes the read position i, because no character grows; that is
  // what allows the work to be done in place.
  uint32_t j = 0;
  for (uint32_t i = 0; i < text.length;) {
    // Stepping by whole characters matters in double-byte code pages, where the second byte of a
    // character can have the value of a backquote and must not be replaced.
    uint32_t size = (uint32_t)voCharSize(text.data + i, text.cpType);
    // A size of zero or a character cut off by the end of the text would stall the loop or read
    // too far, so the remaining bytes are moved as one unit.
    if (size == 0 || i + size > text.length) size = text.length - i;
    if (size == 1 && text.data[i] == from) {
      if (to != 0) text.data[j++] = to;
      i++;
      continue;
    }
    // Once a character has been removed, source and target overlap, which memmove allows and
    // memcpy does not.
    memmove(text.data + j, text.data + i, size);
    i += size;
    j += size;
  }
  text.length = j;
  text.data[j] = '\0';
}

// Steps up to the rewriting: saved text, escapes, analysis, transaction
// and FOR UPDATE. 0, or 1 (reset already done where due).
int analyse(BaseStatement *s, BaseSqlString *sql, bool *addedForUpdate) {
  BaseConnection *c = s->getConnection();
  // The text is saved before any rewriting below, since SQLPrepare compares it with what the
  // application passes next time. Text that is already saved is kept.
  if (BaseStmtFields::savedSql(s) == nullptr) {
    // The two extra bytes are zeroed and stay so, which ends the text with a terminator for
    // two-byte characters as well: 20 bytes of SQL take 22.
    BaseStmtFields::savedSql(s) = (char *)ramAlloc((size_t)sql->length + 2);
    if (BaseStmtFields::savedSql(s) == nullptr) return 1;
    memset(BaseStmtFields::savedSql(s), 0, (size_t)sql->length + 2);
    memcpy(BaseStmtFields::savedSql(s), sql->data, sql->length);
    BaseStmtFields::savedSqlLen(s) = (int32_t)sql->length;
    BaseStmtFields::savedSqlCodePage(s) = (int32_t)sql->cpType;
  }
  s->dropDescribedParams();
  if (c->getWorkArounds() & BASE_WA_DOUBLE_TO_BACKQUOTE) {
    // replaceChar writes into the text, so the string must first have a copy of its own.
    if (sql->makeCopy() != 0) return 1;
    replaceChar(*sql, '"', '`');
  }
  // Cleared first, because with BASE_STMT_NOSCAN the escapes are not expanded and the kind left by
  // an earlier statement would otherwise remain.
  s->setProcedureCall(0);
  uint32_t markers = 0;
  int returnValueRemoved = 0;
  bool noScan = (s->getOptions().flags & BASE_STMT_NOSCAN) != 0;
  if (!noScan) {
    int procedureKind = 0;
    if (c->expandEscapes(sql, 0, &markers, &returnValueRemoved, 0, &procedureKind) != 0) {
      s->resetToAllocated(0, 0);
      return 1;
    }
    s->setProcedureCall((uint32_t)procedureKind);
  }
  returnValueRemoved &= 1;
  if (returnValueRemoved)
    BaseStmtFields::bindFlags(s) |= BASE_BIND_RETURN_VALUE_REMOVED;
  else
    BaseStmtFields::bindFlags(s) &= (uint8_t)~BASE_BIND_RETURN_VALUE_REMOVED;

  VoSqlVerb verb = sql->getVerb();
  uint32_t flags = 0;
  if (verb == VoVerbSelect || verb == VoVerbUpdate || verb == VoVerbDelete)
    flags = BASE_SCAN_POSITIONED;
  // The markers must be located when the escape expansion counted some, when a return value marker
  // was taken out, or when the expansion was skipped and the count is therefore unknown.
  if (markers != 0 || noScan || returnValueRemoved) flags |= BASE_SCAN_MARKERS;
  if (flags != 0) {
    memcpy(sql->quoteChars, c->getQuoteChars(), sizeof sql->quoteChars);
    if ((c->getWorkArounds() & BASE_WA_ORDER_BY_REWRITE) && s->getKind() != BASE_KIND_CATALOG &&
        verb == VoVerbSelect) {
      uint32_t from = findFrom(*sql);
      // A '*' ahead of FROM rules out the ORDER BY analysis. In "SELECT a FROM t" FROM is at
      // offset 9, so the nine bytes before it are searched; "SELECT * FROM t" does not get the
      // flag.
      if (memchr(sql->data, '*', from) == nullptr) flags |= BASE_SCAN_ORDER_BY;
    }
    uint16_t hidden = 0;
    sql->scanSql(flags, &hidden);  // a failing analysis does not stop the preparation
    BaseStmtFields::hiddenCols(s) = hidden;
    // A removed return value still counts as a parameter for the application: one marker found in
    // the text plus the removed one makes 2.
    BaseStmtFields::numParams(s) =
        (uint16_t)(sql->paramOffsets.count + (returnValueRemoved ? 1 : 0));
  }
  // The text object is deleted once the preparation ends, so the findings that later calls need
  // are copied into the statement.
  BaseStmtFields::verb(s) = sql->getVerb();
  BaseStmtFields::noun(s) = sql->noun;
  BaseStmtFields::positioned(s) = sql->currentOfPos != 0;
  BaseStmtFields::hasGroupBy(s) = (uint32_t)sql->hasGroupBy;
  BaseStmtFields::hasUnion(s) = (uint32_t)sql->hasUnion;
  BaseStmtFields::hasIntersect(s) = (uint32_t)sql->hasIntersect;
  BaseStmtFields::hasHaving(s) = (uint32_t)sql->hasHaving;
  BaseStmtFields::multiTable(s) = (uint32_t)sql->multiTable;

  if (c->startTransactionIfNecessary() != 0) return 1;
  // Both bits describe the text being prepared now, so what a previous statement left must go
  // before they are set again.
  BaseStmtFields::stmtFlags(s) &= (uint8_t) ~(BASE_SF_COFC_REWRITTEN | BASE_SF_FOR_UPDATE);
  if (sql->forUpdatePos != 0) BaseStmtFields::stmtFlags(s) |= BASE_SF_FOR_UPDATE;
  // The clause is added just to a plain updatable query: rows made by grouping or set operations
  // do not correspond to single table rows that could be locked, and a read-only cursor needs no
  // lock.
  if ((c->getWorkArounds() & BASE_WA_ADD_FOR_UPDATE) && s->getSqlVerb() == VoVerbSelect &&
      !(BaseStmtFields::stmtFlags(s) & BASE_SF_FOR_UPDATE) && !BaseStmtFields::hasGroupBy(s) &&
      !BaseStmtFields::hasUnion(s) && !BaseStmtFields::hasIntersect(s) &&
      !BaseStmtFields::hasHaving(s) && s->getOptions().concurrency != SQL_CONCUR_READ_ONLY) {
    if (sql->addForUpdate() != 0) {
      s->resetToAllocated(0, 0);
      return 1;
    }
    BaseStmtFields::stmtFlags(s) |= BASE_SF_FOR_UPDATE;
    *addedForUpdate = true;
  }
  if (c->getWorkArounds2() & BASE_WA2_BACKQUOTE) {
    if (sql->makeCopy() != 0) {
      s->resetToAllocated(0, 0);
      return 1;
    }
    replaceChar(*sql, '`', 0);
  }
  return 0;
}

}  // namespace

// The BaseSqlString belongs to this call. When the work suspends, its pointer goes onto the
// re-entry stack and the next call takes it from there, ignoring its own arguments; on the other
// ways out after creation it is deleted here.
SQLRETURN BaseStatement::SQLPrepare(SQLCHAR *text, SQLINTEGER length) {
  BaseStatementCall call(this, SQL_API_SQLPREPARE);
  if (!call.entered()) return call.finish(SQL_ERROR);
  BaseSqlString *sql = nullptr;
  if (reentryPending()) {
    sql = (BaseSqlString *)popReentry();
  } else {
    if (text == nullptr) {  // the statement stays as it was
      addOdbcError(BASE_ERR_NULL_POINTER);
      return call.finish(SQL_ERROR);
    }
    if (length < 0 && length != SQL_NTS) {
      addOdbcError(BASE_ERR_BAD_LENGTH);
      return call.finish(SQL_ERROR);
    }
    if (state == BASE_STMT_CURSOR_OPEN) {
      addOdbcError(BASE_ERR_CURSOR_STATE);
      return call.finish(SQL_ERROR);
    }
    // Dropping the saved text makes the comparison below fail, which forces a full preparation.
    if (connection->workArounds2 & BASE_WA2_NEVER_REUSE_PREPARED) {
      ramFree(savedSql);
      savedSql = nullptr;
      savedSqlLen = 0;
    }
    // The length is compared as passed, so SQL_NTS (-3) does not match a saved length and such a
    // call is prepared anew. This also keeps a negative length away from memcmp.
    if (savedSql != nullptr && length == savedSqlLen && savedSqlCodePage == textCodePage &&
        memcmp(savedSql, text, (size_t)length) == 0) {
      intptr_t behaviour = SQL_CB_DELETE;
      // Under SQL_CB_DELETE a commit discards prepared statements at the data source, so equal
      // text is no proof that the earlier preparation still exists. If the behaviour can't be
      // read, the text is prepared again.
      if (connection->getIntInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) == 0 &&
          behaviour != SQL_CB_DELETE) {
        kind = BASE_KIND_PREPARED;
        return call.finish(SQL_SUCCESS);
      }
    }
    if (state != BASE_STMT_ALLOCATED) resetToAllocated(0, 0);
    kind = BASE_KIND_PREPARED;
    sql = new BaseSqlString((const char *)text, length, (voCPType)textCodePage);
    if (sql == nullptr) return call.finish(SQL_ERROR);
  }
  if (prepare(sql) != 0) {
    delete sql;
    return call.finish(SQL_ERROR);
  }
  // prepare has pushed its own resume point already; the text pointer goes on top because
  // SQLPrepare pops before prepare does.
  if (reentryPending()) {
    if (pushReentry((size_t)sql) != 0) {
      delete sql;
      return call.finish(SQL_ERROR);
    }
    return call.finish(SQL_STILL_EXECUTING);
  }
  delete sql;
  return call.finish(SQL_SUCCESS);
}

// A result of 0 means prepared or suspended, so callers must test reentryPending() before they
// treat the statement as ready.
int BaseStatement::prepare(BaseSqlString *sql) {
  bool addedForUpdate = false;
  // SIZE_MAX stands for a fresh start, since 0 is itself a valid resume point. A resumed call must
  // not run analyse again on text that has already been changed.
  size_t resume = SIZE_MAX;
  if (reentryPending()) resume = popReentry();
  if (resume == SIZE_MAX && analyse(this, sql, &addedForUpdate) != 0) return 1;

  if (resume != RESUME_COMPILE && positioned) {
    if (prepareCurrentOfCursor(sql) != 0) {
      resetToAllocated(0, 0);
      return 1;
    }
    if (reentryPending()) return pushReentry(RESUME_CURRENT_OF) != 0 ? 1 : 0;
  }
  if (!(bindFlags & BASE_BIND_COFC_PARAMS)) {
    // A rewritten positioned statement is compiled at each execution, once
    // its key values are known.
    execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
    int rc = prepareCompile(sql);
    // A data source may refuse a FOR UPDATE the application never wrote. The errors of that
    // attempt are dropped and the query is compiled once more without the clause, so just the
    // second result is reported.
    if (rc != 0 && addedForUpdate) {
      errorList.clear();
      setToAllocatedState(0);
      sql->stripForUpdate();
      sql->forUpdatePos = 0;
      // With this bit cleared, prepareCurrentOfCursor refuses positioned statements that name this
      // cursor.
      stmtFlags &= (uint8_t)~BASE_SF_FOR_UPDATE;
      rc = prepareCompile(sql);
    }
    if (rc != 0) {
      resetToAllocated(0, 0);
      return 1;
    }
    if (reentryPending()) return pushReentry(RESUME_COMPILE) != 0 ? 1 : 0;
    if (stmtFlags & BASE_SF_RESULT_DESCRIBED) calcPrecisionAndScale();
  }
  // The caller deletes its text object, while the rewritten statement is compiled at execution, so
  // the statement keeps a copy.
  if (stmtFlags & BASE_SF_COFC_REWRITTEN) {
    delete sqlCopy;
    sqlCopy = new BaseSqlString((voCPType)textCodePage);
    if (sqlCopy == nullptr || sqlCopy->copyConstruct(*sql) != 0) {
      resetToAllocated(0, 0);
      return 1;
    }
  }
  state = BASE_STMT_PREPARED;
  stmtFlags |= BASE_SF_FRESHLY_PREPARED;
  if (options.useBookmarks != 0 && ird != nullptr) {
    if (BaseIRDRecord *r = static_cast<BaseIRDRecord *>(ird->getRecord(0))) {
      r->conciseType = SQL_INTEGER;
      r->octetLength = BOOKMARK_OCTETS;
      r->precision = BOOKMARK_OCTETS;
      r->scale = 0;
      r->searchable = 0;
      r->recordFlags = 0;
    }
  }
  return 0;
}

int BaseStatement::prepareCurrentOfCursor(BaseSqlString *sql) {
  BaseStatement *found =
      sql->cursorName.length != 0 ? connection->findStmtByCursorName(&sql->cursorName) : nullptr;
  if (found == nullptr) {
    addOdbcError(BASE_ERR_INVALID_CURSOR_NAME, BASE_MSG_NO_SUCH_CURSOR);
    return 1;
  }
  // The bit is set both for a FOR UPDATE written by the application and for one added in analyse.
  if (!(found->stmtFlags & BASE_SF_FOR_UPDATE)) {
    addOdbcError(BASE_ERR_INVALID_CURSOR_NAME, BASE_MSG_NOT_FOR_UPDATE);
    return 1;
  }
  cursorStmt = found;
  // On resumption the text was copied in the first pass, so only the pending mark has to go.
  if (reentryPending())
    execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
  else if (sql->makeCopy() != 0)
    return 1;
  return replaceCOfCClause(found, sql) != 0 ? 1 : 0;
}

// Turns WHERE CURRENT OF into comparisons such as ("A" =     ?) AND ("B" =     ?), with one
// BaseCofCRecord per key column for its value. The flags that announce the rewriting are set last,
// so a failure on the way does not leave them set by this call.
int BaseStatement::replaceCOfCClause(BaseStatement *cursor, BaseSqlString *sql) {
  uint16_t visible = 0;
  if (cursor->getNumResultCols(&visible) != 0) return 1;
  // The cursor is a different statement; its suspension is passed on to this one, whose caller is
  // the one that has to come back.
  if (cursor->reentryPending()) {
    execFlags |= BASE_EXEC_REENTRY_PENDING;
    return 0;
  }
  uint16_t n = cursor->numResultCols;
  BaseCofC *cofc = nullptr;
  if (allocCofC(&cofc) != 0 || cofc == nullptr) return 1;
  // The two pointers may name the same object, which must be deleted once.
  if (cofcDesc != cofcOrigDesc) delete cofcDesc;
  delete cofcOrigDesc;
  cofcDesc = cofcOrigDesc = cofc;
  char quote = ' ';
  // Room is made for all result columns first and cut down to the number of keys at the end. A
  // blank as quote character means that the data source does not quote identifiers.
  if (cofc->setCount(n) != 0 || connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0)
    return 1;

  voCPType cp = sql->cpType;
  uint32_t at = sql->currentOfPos;
  VoString clause(cp);
  VoArrayU32 markers;
  uint16_t keys = 0;
  for (uint16_t i = 1; i <= n; i++) {
    BaseIRDRecord *col = static_cast<BaseIRDRecord *>(cursor->ird->getRecord(i));
    const char *name = keyColumnName(col);
    if (name == nullptr) continue;
    // Key records are numbered without gaps: keys in result columns 1 and 3 become records 1 and
    // 2, with valueCarried16 keeping 1 and 3.
    BaseCofCRecord *r = static_cast<BaseCofCRecord *>(cofc->getRecord(++keys));
    r->valueCarried16 = (int16_t)i;
    r->conciseType = col->conciseType;
    r->length = col->length;
    r->precision = col->precision;
    r->scale = col->scale;
    r->paramType = SQL_PARAM_INPUT;
    // SQL_PRED_CHAR marks a column that can be searched with LIKE but not with a comparison.
    bool like = col->searchable == SQL_PRED_CHAR;
    r->valueFlags = like ? BASE_COFC_LIKE : 0;
    int16_t cType = 0;
    int32_t maxLength = 0;
    if (keyValueType(col, &cType, &maxLength)) {
      r->valueCType = cType;
      r->valueMaxLength = maxLength;
      ramFree(r->valueBuffer);
      r->valueBuffer = (char *)ramAlloc((size_t)maxLength);
      if (r->valueBuffer == nullptr) return 1;
    }
    VoSubString nameView(name, (uint32_t)strlen(name), cp);
    if ((keys > 1 && clause.concat(" AND ") != 0) || clause.concat('(') != 0) return 1;
    if (quote != ' ' && quote != '\0' ? clause.addQuotedBytes(nameView, quote) != 0
                                      : clause.concat(name) != 0)
      return 1;
    // The 1 steps over the operator's leading blank. With the clause at 30 and ("A" taking 4
    // bytes, '=' is at 35 and the marker at 30 + 4 + 7 = 41; the seven bytes from 35 to 41 are as
    // long as IS NULL.
    r->valueCarried32 = (int32_t)(at + clause.length + 1);
    if (clause.concat(like ? OP_LIKE : OP_EQUAL) != 0) return 1;
    uint32_t marker = at + clause.length;
    if (markers.addAtIndex((void *)(uintptr_t)marker, markers.count) != 0 ||
        clause.concat("?)") != 0)
      return 1;
  }
  // Without a key nothing would tie the statement to the cursor's row, so it is refused.
  if (keys == 0) {
    addOdbcError(BASE_ERR_INVALID_CURSOR_NAME, BASE_MSG_NO_KEY_COLUMN);
    return 1;
  }
  VoSubString part(sql->data + at, (uint32_t)sql->currentOfLen, cp);
  if (sql->replaceSubString(part, clause.data, clause.length) != 0) return 1;
  // The offsets of the key markers are appended behind those already found, so the application's
  // own parameters keep their numbers.
  for (uint32_t k = 0; k < markers.count; k++)
    if (sql->paramOffsets.addAtIndex(markers.slots[k], sql->paramOffsets.count) != 0) return 1;
  if (cofc->setCount(keys) != 0) return 1;
  bindFlags |= BASE_BIND_COFC_PARAMS;
  stmtFlags |= BASE_SF_COFC_REWRITTEN;
  return 0;
}
