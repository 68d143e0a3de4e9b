// The statement's state for the framework's own units beyond the
// statement's members: their helpers, the conversions and the catalog
// result holders. Nothing above the framework includes it.
#ifndef TARNW_ODBC_STATEMENT_BASESTMTFIELDS_H
#define TARNW_ODBC_STATEMENT_BASESTMTFIELDS_H

#include "odbc/statement/basestmt.h"

// Hands out references to the statement's own fields, so a caller reads and writes the live state
// and not a copy. Each accessor simply dereferences s, which therefore must not be null, and the
// reference lasts no longer than the statement. Free functions such as serverTextCall reach the
// fields this way, while the statement's own methods name them directly. No accessor checks a
// value or updates a related field, so a caller that writes has to keep the statement consistent
// itself.
struct BaseStmtFields {
  // The constness of the pointer picks the overload: a plain BaseStatement pointer gives a
  // writable reference, a const one a read-only view. A caller that wants to write must bind the
  // result with auto &, because plain auto makes a copy. As the result is a reference, a field
  // with a writable accessor cannot become a bit-field.
  static auto &lastGetDataCol(BaseStatement *s) { return s->lastGetDataCol; }
  static const auto &lastGetDataCol(const BaseStatement *s) { return s->lastGetDataCol; }
  static auto &lastGetDataCType(BaseStatement *s) { return s->lastGetDataCType; }
  static const auto &lastGetDataCType(const BaseStatement *s) { return s->lastGetDataCType; }
  static auto &boundPlan(BaseStatement *s) { return s->boundPlan; }
  static const auto &boundPlan(const BaseStatement *s) { return s->boundPlan; }
  // Writing through this reference bypasses the checks of setStmtOption, including the one on
  // foreign implicit descriptors.
  static auto &options(BaseStatement *s) { return s->options; }
  static const auto &options(const BaseStatement *s) { return s->options; }
  static auto &connection(BaseStatement *s) { return s->connection; }
  static const auto &connection(const BaseStatement *s) { return s->connection; }
  static auto &errorList(BaseStatement *s) { return s->errorList; }
  static const auto &errorList(const BaseStatement *s) { return s->errorList; }
  static auto &driverCursorName(BaseStatement *s) { return s->driverCursorName; }
  static const auto &driverCursorName(const BaseStatement *s) { return s->driverCursorName; }
  static auto &kind(BaseStatement *s) { return s->kind; }
  static const auto &kind(const BaseStatement *s) { return s->kind; }
  // The attribute calls use this value to decide what is allowed; a row count, for example, needs
  // BASE_STMT_CURSOR_OPEN.
  static auto &state(BaseStatement *s) { return s->state; }
  static const auto &state(const BaseStatement *s) { return s->state; }
  static auto &sqlCopy(BaseStatement *s) { return s->sqlCopy; }
  static const auto &sqlCopy(const BaseStatement *s) { return s->sqlCopy; }
  static auto &wideCodePage(BaseStatement *s) { return s->wideCodePage; }
  // This accessor and savedSqlCodePage take only a non-const statement. serverTextCall writes here
  // to state which form the call's text is in.
  static auto &textCodePage(BaseStatement *s) { return s->textCodePage; }
  static auto &savedSqlCodePage(BaseStatement *s) { return s->savedSqlCodePage; }
  static const auto &wideCodePage(const BaseStatement *s) { return s->wideCodePage; }
  static auto &numResultCols(BaseStatement *s) { return s->numResultCols; }
  static const auto &numResultCols(const BaseStatement *s) { return s->numResultCols; }
  static auto &getDataState(BaseStatement *s) { return s->getDataState; }
  static const auto &getDataState(const BaseStatement *s) { return s->getDataState; }
  static auto &paramRow(BaseStatement *s) { return s->paramRow; }
  static const auto &paramRow(const BaseStatement *s) { return s->paramRow; }
  static auto &verb(BaseStatement *s) { return s->verb; }
  static const auto &verb(const BaseStatement *s) { return s->verb; }
  static auto &noun(BaseStatement *s) { return s->noun; }
  static const auto &noun(const BaseStatement *s) { return s->noun; }
  static auto &positioned(BaseStatement *s) { return s->positioned; }
  static const auto &positioned(const BaseStatement *s) { return s->positioned; }
  static auto &hasGroupBy(BaseStatement *s) { return s->hasGroupBy; }
  static const auto &hasGroupBy(const BaseStatement *s) { return s->hasGroupBy; }
  static auto &hasUnion(BaseStatement *s) { return s->hasUnion; }
  static const auto &hasUnion(const BaseStatement *s) { return s->hasUnion; }
  static auto &hasIntersect(BaseStatement *s) { return s->hasIntersect; }
  static const auto &hasIntersect(const BaseStatement *s) { return s->hasIntersect; }
  static auto &hasHaving(BaseStatement *s) { return s->hasHaving; }
  static const auto &hasHaving(const BaseStatement *s) { return s->hasHaving; }
  static auto &multiTable(BaseStatement *s) { return s->multiTable; }
  static const auto &multiTable(const BaseStatement *s) { return s->multiTable; }
  static auto &catalogInfo(BaseStatement *s) { return s->catalogInfo; }
  static const auto &catalogInfo(const BaseStatement *s) { return s->catalogInfo; }
  static auto &stmtFlags(BaseStatement *s) { return s->stmtFlags; }
  static const auto &stmtFlags(const BaseStatement *s) { return s->stmtFlags; }
  static auto &converter(BaseStatement *s) { return s->converter; }
  static const auto &converter(const BaseStatement *s) { return s->converter; }
  static auto &cofcDesc(BaseStatement *s) { return s->cofcDesc; }
  static const auto &cofcDesc(const BaseStatement *s) { return s->cofcDesc; }
  // Holds several flags in one value, so set or clear single bits. A plain assignment could drop
  // BASE_BIND_BINDINGS_CHANGED, which setOption adds when the row descriptor is replaced.
  static auto &bindFlags(BaseStatement *s) { return s->bindFlags; }
  static const auto &bindFlags(const BaseStatement *s) { return s->bindFlags; }
  // Also a set of bits. While BASE_EXEC_IN_EXTENDED_FETCH is on, getOption answers the status and
  // operation array attributes from userRowStatus.
  static auto &execFlags(BaseStatement *s) { return s->execFlags; }
  static const auto &execFlags(const BaseStatement *s) { return s->execFlags; }
  // The values 0 and UINT32_MAX mean that there is no rowset to take a row number from;
  // SQLGetStmtAttr refuses both.
  static auto &rowsetStart(BaseStatement *s) { return s->rowsetStart; }
  static const auto &rowsetStart(const BaseStatement *s) { return s->rowsetStart; }
  // An offset within the rowset: SQLGetStmtAttr adds it to rowsetStart, so offset 0 is the
  // rowset's first row.
  static auto &currentRow(BaseStatement *s) { return s->currentRow; }
  static const auto &currentRow(const BaseStatement *s) { return s->currentRow; }
  static auto &highestBoundCol(BaseStatement *s) { return s->highestBoundCol; }
  static const auto &highestBoundCol(const BaseStatement *s) { return s->highestBoundCol; }
  static auto &numParams(BaseStatement *s) { return s->numParams; }
  static const auto &numParams(const BaseStatement *s) { return s->numParams; }
  static auto &cofcOrigDesc(BaseStatement *s) { return s->cofcOrigDesc; }
  static const auto &cofcOrigDesc(const BaseStatement *s) { return s->cofcOrigDesc; }
  static auto &savedSql(BaseStatement *s) { return s->savedSql; }
  static const auto &savedSql(const BaseStatement *s) { return s->savedSql; }
  static auto &savedSqlLen(BaseStatement *s) { return s->savedSqlLen; }
  static const auto &savedSqlLen(const BaseStatement *s) { return s->savedSqlLen; }
  static auto &hiddenCols(BaseStatement *s) { return s->hiddenCols; }
  static const auto &hiddenCols(const BaseStatement *s) { return s->hiddenCols; }
  // The application can replace apd and ard through the statement attributes, so read them again
  // after such a call and do not keep an old pointer. The const overload protects just the pointer
  // held in the statement; the descriptor behind it can still be changed.
  static auto &apd(BaseStatement *s) { return s->apd; }
  static const auto &apd(const BaseStatement *s) { return s->apd; }
  static auto &ard(BaseStatement *s) { return s->ard; }
  static const auto &ard(const BaseStatement *s) { return s->ard; }
  // setOption changes fields inside ipd and ird but does not replace these two descriptors, unlike
  // apd and ard.
  static auto &ipd(BaseStatement *s) { return s->ipd; }
  static const auto &ipd(const BaseStatement *s) { return s->ipd; }
  static auto &ird(BaseStatement *s) { return s->ird; }
  static const auto &ird(const BaseStatement *s) { return s->ird; }
  static auto &consumedBytes(BaseStatement *s) { return s->consumedBytes; }
  static const auto &consumedBytes(const BaseStatement *s) { return s->consumedBytes; }
};

#endif
