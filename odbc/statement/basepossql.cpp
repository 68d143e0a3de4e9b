// Positioned operations as generated SQL: an update or delete of the
// cursor's current row becomes UPDATE ... WHERE CURRENT OF or DELETE ...
// WHERE CURRENT OF on a child statement of the same connection, an added
// row an INSERT with one marker per bound column; the row's values travel
// as the child's parameters, copied from the bound column records.
#include "odbc/statement/basepossql.h"

#include <string.h>

#include <memory>

#include "foundation/voscan.h"
#include "foundation/vostring.h"
#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestmt.h"

namespace {

// Resume points of a suspended emulation.
enum : size_t { RESUME_PREPARE = 0, RESUME_EXECUTE = 1 };

// Words that end the table part of a query.
const char *const kTableEnds[] = {"WHERE", "ORDER", "FOR", "GROUP", "INTERSECT", "MINUS", "HAVING"};

bool endsTable(VoScanner &scanner, VoToken &token) {
  for (const char *word : kTableEnds)
    if (scanner.isEqualCi(token, word)) return true;
  return false;
}

// The value behind a record's octet-length pointer, or 0 (taken) without.
SQLLEN boundLengthWord(const BaseRecord *a) {
  // Without a length pointer the column counts as present. The word is copied with memcpy because
  // the application's pointer need not be aligned.
  if (a->octetLengthPtr == nullptr) return 0;
  SQLLEN word = 0;
  memcpy(&word, a->octetLengthPtr, sizeof word);
  return word;
}

// SQL_LEN_DATA_AT_EXEC(20) is -120 and passes the last test, since the offset is -100.
// SQL_COLUMN_IGNORE (-6) passes none, so the caller has to test for it separately.
bool takesColumn(SQLLEN length) {
  return length >= 0 || length == SQL_NULL_DATA || length == SQL_DATA_AT_EXEC ||
         length == SQL_NTS || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

const char *nonEmpty(const char *text) { return text != nullptr && text[0] != 0 ? text : nullptr; }

}  // namespace

// Copies the text after the first FROM: "select a from scott.emp e where b=1" gives "scott.emp".
// The result is 1 only for a name that is too long; a query without FROM gives 0 and an empty
// text. The table buffer needs BASE_TABLE_TEXT_MAX + 1 bytes.
int basePositionedTableText(const char *sql, int32_t length, voCPType cp, char *table) {
  table[0] = 0;
  if (sql == nullptr || length <= 0) return 0;
  VoScanner scanner(sql, (uint32_t)length, cp);
  VoToken token(cp);
  for (;;) {
    scanner.getToken(token);
    if (token.type == VoTokEnd || token.length == 0) return 0;
    if (scanner.isEqualCi(token, "FROM")) break;
  }
  uint32_t n = 0;
  for (;;) {
    // Tokens are joined without blanks, so owner, dot and name come out as one qualified name.
    scanner.getToken(token);
    if (token.type == VoTokEnd || token.length == 0) break;
    if (endsTable(scanner, token)) break;
    // A name that would not fit is refused: a cut name may name another
    // table.
    if (n + token.length > BASE_TABLE_TEXT_MAX) return 1;
    memcpy(table + n, token.data, token.length);
    n += token.length;
    table[n] = 0;
    // A blank right after a token ends the name, which keeps a following alias out of the
    // generated statement.
    const uint32_t after = token.startOffset + token.length;
    if (after < (uint32_t)length && sql[after] == ' ') break;
  }
  return 0;
}

// ---------------------------------------------------------------- the text

int BaseStatement::buildEmulatedSql(BaseStatement *c, uint32_t row, uint16_t operation,
                                    VoString *text) {
  char table[BASE_TABLE_TEXT_MAX + 1];
  if (basePositionedTableText(savedSql, savedSqlLen, (voCPType)textCodePage, table) != 0)
    return failOdbc(BASE_ERR_GENERAL, BASE_MSG_TABLE_TEXT_TOO_LONG);
  // A blank from the driver means that identifiers are not quoted; names are then written as they
  // are.
  char quote = ' ';
  if (connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0) return 1;
  const char *cursor = driverCursorName != nullptr ? driverCursorName : "";
  // A delete carries no values, so the child's descriptors are left as they are.
  if (operation == SQL_DELETE) {
    if (text->concat(" DELETE FROM ") != 0 || text->concat(table) != 0 ||
        text->concat(" WHERE CURRENT OF ") != 0 || text->concat(cursor) != 0)
      return failOdbc(BASE_ERR_MEMORY);
    return 0;
  }
  const bool update = operation == SQL_UPDATE;
  if (text->concat(update ? " UPDATE " : " INSERT INTO ") != 0 || text->concat(table) != 0 ||
      text->concat(update ? " SET " : "(") != 0)
    return failOdbc(BASE_ERR_MEMORY);
  // Room for the highest bound column is made first, as the number of columns really written is
  // known only after the loop; both counts are cut to it then.
  if (c->apd->setCount(highestBoundCol) != 0 || c->ipd->setCount(highestBoundCol) != 0) return 1;
  BaseAXD *rowDescriptor = static_cast<BaseAXD *>(ard);
  int16_t k = 0;
  // Errors raised in the loop take their column number from k. It is a local variable, so the
  // pointer has to be cleared on every way out, which is what the lambda is for.
  errorList.columnNumberSource = &k;
  auto fail = [&] {
    errorList.columnNumberSource = nullptr;
    return 1;
  };
  for (uint32_t col = 1; col <= highestBoundCol; col++) {
    BaseAXDRecord *a = static_cast<BaseAXDRecord *>(ard->getRecord(col));
    BaseIRDRecord *r = dynamic_cast<BaseIRDRecord *>(ird->getRecord(col));
    if (a == nullptr || r == nullptr || a->dataPtr == nullptr) continue;
    // Moves the record's pointers to the wanted row of the rowset, so that the length and the
    // copied record refer to that row. The record belongs to the application's binding, so each
    // path below has to move them back.
    a->bumpUpDataPtr(rowDescriptor->bindType, row);
    const SQLLEN length = boundLengthWord(a);
    // The base column name comes first because the name in the result may be an alias, which an
    // UPDATE or INSERT could not use.
    const char *name = nonEmpty(r->baseColumnName) ? r->baseColumnName : nonEmpty(r->name);
    // Read-only and unnamed columns are passed over silently, but only with a valid length; a bad
    // length in such a column is still reported below.
    if (length == SQL_COLUMN_IGNORE ||
        (takesColumn(length) && (name == nullptr || r->updatable == SQL_ATTR_READONLY))) {
      a->bumpBackDataPtr(rowDescriptor->bindType, row);
      continue;
    }
    if (!takesColumn(length)) {
      a->bumpBackDataPtr(rowDescriptor->bindType, row);
      addOdbcError(BASE_ERR_BAD_LENGTH);
      return fail();
    }
    // Markers are numbered without gaps: with columns 1 and 3 bound, column 3 becomes parameter 2
    // of the child.
    k++;
    // The copy is made while the pointers stand on the row, so the child reads its values straight
    // from the application's buffers.
    int rc = c->ipd->getRecord((uint32_t)k)->copy(r) | c->apd->getRecord((uint32_t)k)->copy(a);
    a->bumpBackDataPtr(rowDescriptor->bindType, row);
    if (rc != 0) return fail();
    VoSubString view(name, (uint32_t)strlen(name), (voCPType)textCodePage);
    if ((k > 1 && text->concat(',') != 0) ||
        (quote != ' ' ? text->addQuotedBytes(view, quote) : text->concat(name)) != 0 ||
        (update && text->concat("=?") != 0)) {
      addOdbcError(BASE_ERR_MEMORY);
      return fail();
    }
  }
  errorList.columnNumberSource = nullptr;
  // Every column was unbound, ignored or not writable, which leaves no statement to run.
  if (k == 0) return failOdbc(BASE_ERR_DEGREE_MISMATCH);
  if (c->apd->setCount((uint16_t)k) != 0 || c->ipd->setCount((uint16_t)k) != 0) return 1;
  int rc = 0;
  // Two columns A and C give "SET A=?,C=? WHERE CURRENT OF" with the cursor name, or
  // "(A,C)values(?,?)" for an insert.
  if (update) {
    rc = text->concat(" WHERE CURRENT OF ") | text->concat(cursor);
  } else {
    rc = text->concat(")values(?");
    for (int16_t i = 1; i < k && rc == 0; i++) rc = text->concat(",?");
    if (rc == 0) rc = text->concat(')');
  }
  return rc != 0 ? failOdbc(BASE_ERR_MEMORY) : 0;
}

// ---------------------------------------------------------------- the operations

int BaseStatement::emulateSqlOp(uint32_t row, uint16_t *needData, uint16_t *changed) {
  return emulateRowOp(row, posOperation, needData, changed);
}

// Passes SQL_ADD itself instead of posOperation and takes no count of changed rows.
int BaseStatement::emulateSqlAdd(uint32_t row, uint16_t *needData) {
  return emulateRowOp(row, SQL_ADD, needData, nullptr);
}

int BaseStatement::emulateRowOp(uint32_t row, uint16_t operation, uint16_t *needData,
                                uint16_t *changed) {
  *needData = 0;
  if (changed != nullptr) *changed = 0;
  size_t resume = SIZE_MAX;
  // The text of a suspended prepare, kept under its resume point: the
  // child's prepare goes on with the text it analysed.
  std::unique_ptr<BaseSqlString> sql;
  // The entries come off in the reverse of the order in which they were pushed: first the resume
  // point, then, for a prepare, the text, which is owned here again.
  if (reentryPending()) {
    const size_t point = popReentry();
    execFlags &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
    if (point == RESUME_PREPARE || point == RESUME_EXECUTE) resume = point;
    if (point == RESUME_PREPARE) sql.reset((BaseSqlString *)popReentry());
  }
  // The child is held in the local variable while the work goes on and put back only when the
  // operation has to wait, so a failure deletes it exactly once and leaves no dangling member.
  BaseStatement *c = child;
  child = nullptr;
  auto fail = [&] {
    if (c != nullptr) {
      c->resetToAllocated(1, 0);
      delete c;
    }
    return 1;
  };
  // A child without a resume point was waiting for a value at execution, which has been put by
  // now; it is prepared already and only its execution continues.
  if (c != nullptr && resume == SIZE_MAX) resume = RESUME_EXECUTE;
  if (c == nullptr) {
    // Without a child there is nothing to resume, so a leftover resume point or text is dropped
    // and the execution starts from parameter 0.
    resume = SIZE_MAX;
    sql.reset();
    dataParam = 0;
    if (connection->allocStatement(&c) != 0 || c == nullptr) return 1;
    c->textCodePage = textCodePage;
    c->wideCodePage = wideCodePage;
  }
  if (resume != RESUME_EXECUTE) {
    if (sql == nullptr) {
      VoString text((voCPType)textCodePage);
      if (buildEmulatedSql(c, row, operation, &text) != 0) return fail();
      sql.reset(new BaseSqlString(text.data != nullptr ? text.data : "", (int32_t)text.length,
                                  (voCPType)textCodePage));
      if (sql == nullptr || sql->makeCopy() != 0) {
        addOdbcError(BASE_ERR_MEMORY);
        return fail();
      }
    }
    // The flag is set on this statement only while the child prepares an update or delete. It is
    // restored before the result is looked at, so a failure does not leave it changed.
    const uint8_t forUpdate = stmtFlags & BASE_SF_FOR_UPDATE;
    if (operation != SQL_ADD) stmtFlags |= BASE_SF_FOR_UPDATE;
    const int rc = c->prepare(sql.get());
    stmtFlags = (uint8_t)((stmtFlags & ~BASE_SF_FOR_UPDATE) | forUpdate);
    if (rc != 0) return fail();
    if (c->reentryPending()) {
      // A suspension returns 0 like a success, so callers have to ask reentryPending() as well.
      // The text is released from its owner only once it has been pushed.
      child = c;
      execFlags |= BASE_EXEC_REENTRY_PENDING;
      if (pushReentry((size_t)sql.get()) != 0) return 1;
      sql.release();
      return pushReentry(RESUME_PREPARE) != 0 ? 1 : 0;
    }
  }
  if (c->execute(dataParam, needData, changed) != 0) return fail();
  if (c->reentryPending()) {
    child = c;
    execFlags |= BASE_EXEC_REENTRY_PENDING;
    return pushReentry(RESUME_EXECUTE) != 0 ? 1 : 0;
  }
  if (*needData) {
    // With this flag and the child kept, SQLPutData and SQLParamData work on the child's parameter
    // descriptors, under the parameter number taken over below.
    execFlags |= BASE_EXEC_ROW_MODIFICATION;
    child = c;
    state = BASE_STMT_NEED_DATA;
    dataParam = c->dataParam;
    return 0;
  }
  // Data at execution may have moved the state on, so it is set back to the open cursor.
  state = BASE_STMT_CURSOR_OPEN;
  c->resetToAllocated(1, 0);
  delete c;
  return 0;
}
