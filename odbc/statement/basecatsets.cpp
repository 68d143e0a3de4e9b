/*
 * Builds the result sets of several catalog functions: the constant column tables, a run loop that
 * can be suspended, and the row and holder classes that keep what the driver returned and convert
 * it for the application. A public function calls its Internal method, which creates a holder,
 * verifies the names into it and lets baseCatRun execute the query and store rows. A call that
 * must wait leaves its stage on the statement's reentry stack, with any saved arguments above it,
 * and the next call takes them off in reverse order. Later, getData finds a field through the
 * row's place and converts it by its descriptor type.
 */
#include "odbc/statement/basecatsets.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Sizes put into the column tables below. GRANTABLE is wide enough for the YES or NO that ODBC
// defines for IS_GRANTABLE.
enum : uint16_t { NAME = 128, LONG_TEXT = 254, GRANTABLE = 3, ONE_CHAR = 1 };
enum : int16_t { NULLS = SQL_NULLABLE, NO_NULLS = SQL_NO_NULLS };

// The four macros fill a BaseResultColInfo in its member order: name, type, nullability, size. The
// numeric ones give size 0. They are undefined after the last table, so that short names such as
// INT do not reach the code further down.
#define VC(name, nullable) \
  { name, SQL_VARCHAR, nullable, NAME }
#define LONGVC(name) \
  { name, SQL_VARCHAR, NULLS, LONG_TEXT }
#define SMALL(name, nullable) \
  { name, SQL_SMALLINT, nullable, 0 }
#define INT(name, nullable) \
  { name, SQL_INTEGER, nullable, 0 }

}  // namespace

const BaseResultColInfo BASE_TABLES_COL_INFO[] = {VC("TABLE_CAT", NULLS), VC("TABLE_SCHEM", NULLS),
                                                  VC("TABLE_NAME", NULLS), VC("TABLE_TYPE", NULLS),
                                                  LONGVC("REMARKS")};
// Each count is written by hand and must equal the number of entries in the table above it. It is
// passed along with the table to catalogInit, and the place methods use it as their upper bound,
// so a column added to a table needs the count and the row's field list changed with it.
const int16_t NUM_FIELDS_TABLES = 5;

const BaseResultColInfo BASE_TABLEPRIV_COL_INFO[] = {
    VC("TABLE_CAT", NULLS),
    VC("TABLE_SCHEM", NULLS),
    VC("TABLE_NAME", NO_NULLS),
    VC("GRANTOR", NULLS),
    VC("GRANTEE", NO_NULLS),
    VC("PRIVILEGE", NO_NULLS),
    {"IS_GRANTABLE", SQL_VARCHAR, NULLS, GRANTABLE}};
const int16_t NUM_FIELDS_TABLEPRIV = 7;

const BaseResultColInfo BASE_STATISTICS_COL_INFO[] = {
    VC("TABLE_CAT", NULLS),       VC("TABLE_SCHEM", NULLS),
    VC("TABLE_NAME", NO_NULLS),   SMALL("NON_UNIQUE", NULLS),
    VC("INDEX_QUALIFIER", NULLS), VC("INDEX_NAME", NULLS),
    SMALL("TYPE", NO_NULLS),      SMALL("ORDINAL_POSITION", NULLS),
    VC("COLUMN_NAME", NULLS),     {"ASC_OR_DESC", SQL_CHAR, NULLS, ONE_CHAR},
    INT("CARDINALITY", NULLS),    INT("PAGES", NULLS),
    VC("FILTER_CONDITION", NULLS)};
const int16_t NUM_FIELDS_STATISTICS = 13;

const BaseResultColInfo BASE_SPECIAL_COL_INFO[] = {
    SMALL("SCOPE", NULLS),          VC("COLUMN_NAME", NO_NULLS),  SMALL("DATA_TYPE", NO_NULLS),
    VC("TYPE_NAME", NO_NULLS),      INT("COLUMN_SIZE", NULLS),    INT("BUFFER_LENGTH", NULLS),
    SMALL("DECIMAL_DIGITS", NULLS), SMALL("PSEUDO_COLUMN", NULLS)};
const int16_t NUM_FIELDS_SPECIAL = 8;

// Columns 4 to 6, the counts, are declared so that the result set has its full shape, but
// ProcsRowInfo has no field for them and they are delivered as NULL.
const BaseResultColInfo BASE_PROCEDURE_COL_INFO[] = {VC("PROCEDURE_CAT", NULLS),
                                                     VC("PROCEDURE_SCHEM", NULLS),
                                                     VC("PROCEDURE_NAME", NO_NULLS),
                                                     INT("NUM_INPUT_PARAMS", NULLS),
                                                     INT("NUM_OUTPUT_PARAMS", NULLS),
                                                     INT("NUM_RESULT_SETS", NULLS),
                                                     LONGVC("REMARKS"),
                                                     SMALL("PROCEDURE_TYPE", NULLS)};
const int16_t NUM_FIELDS_PROCEDURE = 8;

const BaseResultColInfo BASE_PROCCOLS_COL_INFO[] = {VC("PROCEDURE_CAT", NULLS),
                                                    VC("PROCEDURE_SCHEM", NULLS),
                                                    VC("PROCEDURE_NAME", NO_NULLS),
                                                    VC("COLUMN_NAME", NO_NULLS),
                                                    SMALL("COLUMN_TYPE", NO_NULLS),
                                                    SMALL("DATA_TYPE", NO_NULLS),
                                                    VC("TYPE_NAME", NO_NULLS),
                                                    INT("COLUMN_SIZE", NULLS),
                                                    INT("BUFFER_LENGTH", NULLS),
                                                    SMALL("DECIMAL_DIGITS", NULLS),
                                                    SMALL("NUM_PREC_RADIX", NULLS),
                                                    SMALL("NULLABLE", NO_NULLS),
                                                    LONGVC("REMARKS"),
                                                    LONGVC("COLUMN_DEF"),
                                                    SMALL("SQL_DATA_TYPE", NO_NULLS),
                                                    SMALL("SQL_DATETIME_SUB", NULLS),
                                                    INT("CHAR_OCTET_LENGTH", NULLS),
                                                    SMALL("ORDINAL_POSITION", NO_NULLS),
                                                    LONGVC("IS_NULLABLE")};
const int16_t NUM_FIELDS_PROCCOLS = 19;

const BaseResultColInfo BASE_PRIMARY_COL_INFO[] = {
    VC("TABLE_CAT", NULLS),      VC("TABLE_SCHEM", NULLS),   VC("TABLE_NAME", NO_NULLS),
    VC("COLUMN_NAME", NO_NULLS), SMALL("KEY_SEQ", NO_NULLS), VC("PK_NAME", NULLS)};
const int16_t NUM_FIELDS_PRIMARY = 6;

// NUM_PREC_RADIX is SQL_INTEGER in this table and SQL_SMALLINT in the two tables that describe
// columns. The declared type decides how many bytes a reader such as baseCatDeliver takes from a
// field, so the field must have the same width as its entry here.
const BaseResultColInfo BASE_TYPE_INFO_COL_INFO[] = {
    VC("TYPE_NAME", NO_NULLS),           SMALL("DATA_TYPE", NO_NULLS),
    INT("COLUMN_SIZE", NULLS),           VC("LITERAL_PREFIX", NULLS),
    VC("LITERAL_SUFFIX", NULLS),         VC("CREATE_PARAMS", NULLS),
    SMALL("NULLABLE", NO_NULLS),         SMALL("CASE_SENSITIVE", NO_NULLS),
    SMALL("SEARCHABLE", NO_NULLS),       SMALL("UNSIGNED_ATTRIBUTE", NULLS),
    SMALL("FIXED_PREC_SCALE", NO_NULLS), SMALL("AUTO_UNIQUE", NULLS),
    VC("LOCAL_TYPE_NAME", NULLS),        SMALL("MINIMUM_SCALE", NULLS),
    SMALL("MAXIMUM_SCALE", NULLS),       SMALL("SQL_DATA_TYPE", NO_NULLS),
    SMALL("SQL_DATETIME_SUB", NULLS),    INT("NUM_PREC_RADIX", NULLS),
    SMALL("INTERVAL_PRECISION", NULLS)};
const int16_t NUM_FIELDS_TYPEINFO = 19;

// ForeignRowInfo::place lists its fields in exactly this order. Moving an entry here without
// moving it there would make a column be read as another one, possibly with the wrong type.
const BaseResultColInfo BASE_FOREIGN_COL_INFO[] = {
    VC("PKTABLE_CAT", NULLS),      VC("PKTABLE_SCHEM", NULLS),    VC("PKTABLE_NAME", NO_NULLS),
    VC("PKCOLUMN_NAME", NO_NULLS), VC("FKTABLE_CAT", NULLS),      VC("FKTABLE_SCHEM", NULLS),
    VC("FKTABLE_NAME", NO_NULLS),  VC("FKCOLUMN_NAME", NO_NULLS), SMALL("KEY_SEQ", NO_NULLS),
    SMALL("UPDATE_RULE", NULLS),   SMALL("DELETE_RULE", NULLS),   VC("FK_NAME", NULLS),
    VC("PK_NAME", NULLS),          SMALL("DEFERRABILITY", NULLS)};
const int16_t NUM_FIELDS_FOREIGN = 14;

// ORDINAL_POSITION is SQL_INTEGER here but SQL_SMALLINT among the procedure columns, so the two
// result sets cannot share one field type for it.
const BaseResultColInfo BASE_COLUMNS_COL_INFO[] = {VC("TABLE_CAT", NULLS),
                                                   VC("TABLE_SCHEM", NULLS),
                                                   VC("TABLE_NAME", NO_NULLS),
                                                   VC("COLUMN_NAME", NO_NULLS),
                                                   SMALL("DATA_TYPE", NO_NULLS),
                                                   VC("TYPE_NAME", NO_NULLS),
                                                   INT("COLUMN_SIZE", NULLS),
                                                   INT("BUFFER_LENGTH", NULLS),
                                                   SMALL("DECIMAL_DIGITS", NULLS),
                                                   SMALL("NUM_PREC_RADIX", NULLS),
                                                   SMALL("NULLABLE", NO_NULLS),
                                                   LONGVC("REMARKS"),
                                                   LONGVC("COLUMN_DEF"),
                                                   SMALL("SQL_DATA_TYPE", NO_NULLS),
                                                   SMALL("DATETIME_CODE", NULLS),
                                                   INT("CHAR_OCTET_LENGTH", NULLS),
                                                   INT("ORDINAL_POSITION", NO_NULLS),
                                                   LONGVC("IS_NULLABLE")};
const int16_t NUM_FIELDS_COLUMNS = 18;

const BaseResultColInfo BASE_COLPRIV_COL_INFO[] = {
    VC("TABLE_CAT", NULLS),     VC("TABLE_SCHEM", NULLS),
    VC("TABLE_NAME", NO_NULLS), VC("COLUMN_NAME", NO_NULLS),
    VC("GRANTOR", NULLS),       VC("GRANTEE", NO_NULLS),
    VC("PRIVILEGE", NO_NULLS),  {"IS_GRANTABLE", SQL_VARCHAR, NULLS, GRANTABLE}};
const int16_t NUM_FIELDS_COLPRIV = 8;

#undef VC
#undef LONGVC
#undef SMALL
#undef INT

// ---------------------------------------------------------------- the frame

void baseCatResume(BaseStatement *s, std::initializer_list<BaseCatArg> args) {
  // Nothing pending means a first call, whose arguments are used as given. On a repeated call the
  // saved values replace what the application passes, since ODBC ignores the other arguments while
  // a function is still executing.
  if (!s->reentryPending()) return;
  // Goes backwards because baseCatFinish pushed the arguments front to back and the stack returns
  // the last one first. Both calls must therefore be given the same list.
  for (auto a = args.end(); a != args.begin();) {
    --a;
    // Width 0 marks a pointer, any other width a 16-bit length. A length of -3 (SQL_NTS) was saved
    // as 65533 and gets its sign back when these 16 bits are stored into the SQLSMALLINT.
    size_t v = s->popReentry();
    if (a->width == 0)
      *(void **)a->place = (void *)v;
    else
      *(uint16_t *)a->place = (uint16_t)v;
  }
}

// Turns the result of an Internal method into the return code of the ODBC function. An rc of 0
// covers both a finished and a suspended run, and the pending flag tells them apart. After an
// error the statement goes back to the allocated state, so no half-built result set can be
// fetched.
SQLRETURN baseCatFinish(BaseStatementCall &call, BaseStatement *s, int rc,
                        std::initializer_list<BaseCatArg> args) {
  if (rc != 0) {
    s->resetToAllocated(0, 0);
    return call.finish(SQL_ERROR);
  }
  if (!s->reentryPending()) return call.finish(SQL_SUCCESS);
  // The stage is already on the stack at this point, pushed by baseCatSuspend. The arguments go on
  // top of it, so the next call must take them off with baseCatResume before baseCatStage can find
  // the stage.
  for (const BaseCatArg &a : args) {
    size_t v = a.width == 0 ? (size_t) * (void **)a.place : (size_t) * (uint16_t *)a.place;
    if (s->pushReentry(v) != 0) return call.finish(SQL_ERROR);
  }
  return call.finish(SQL_STILL_EXECUTING);
}

// Tells an Internal method where to go on. It pops one entry, so it may run just once per call,
// after baseCatResume and before baseCatRunAgain clears the flag that it tests.
size_t baseCatStage(BaseStatement *s) {
  return s->reentryPending() ? s->popReentry() : (size_t)BASE_CAT_STAGE_NEW;
}

// Clears the pending flag just before a driver step is started or repeated. If the flag is set
// after the step, that step itself has to wait. Without the reset, a flag left from the previous
// call would make a finished step look suspended.
void baseCatRunAgain(BaseStatement *s) {
  BaseStmtFields::execFlags(s) &= (uint8_t)~BASE_EXEC_REENTRY_PENDING;
}

// Returns 0 when the stage was saved, which the caller passes on as success. The flag stays set,
// and from it baseCatFinish derives SQL_STILL_EXECUTING.
int baseCatSuspend(BaseStatement *s, size_t stage) { return s->pushReentry(stage) != 0 ? 1 : 0; }

// Fetches until the driver reports the end, handing each row to addRow. Rows added before a
// suspension stay in the holder, so a resumed loop goes on with the next fetch and does not start
// over.
int baseCatFetchLoop(BaseStatement *s, const std::function<int()> &addRow) {
  for (;;) {
    uint16_t status = 0;
    baseCatRunAgain(s);
    if (s->fetchRow(&status) != 0) return 1;
    // Must be tested before status, because a fetch that still has to wait has not delivered a
    // row, and its status of 0 would otherwise count as one.
    if (s->reentryPending()) return baseCatSuspend(s, BASE_CAT_STAGE_FETCH);
    // A status other than 0 ends the result. The driver's side is completed first, and the
    // execution is finalized only when that succeeded.
    if (status != 0) {
      if (s->catalogDriverFetchComplete() != 0) return 1;
      s->executeFinalize();
      return 0;
    }
    if (addRow() != 0) return 1;
  }
}

// Runs the two steps that can be suspended: hook, which executes the driver's query, and then the
// fetch loop, with row called for each row fetched. The returned 0 means done or suspended, 1 an
// error.
int baseCatRun(BaseStatement *s, size_t stage, const std::function<int()> &hook,
               const std::function<int()> &row) {
  // A new call and one suspended inside hook both enter here, the latter to call hook again. A
  // call suspended while fetching carries a higher stage and skips the block, so the query is not
  // executed twice and catalogDriverExecuted is not called again.
  if (stage <= BASE_CAT_STAGE_HOOK) {
    baseCatRunAgain(s);
    if (hook() != 0) return 1;
    if (s->reentryPending()) return baseCatSuspend(s, BASE_CAT_STAGE_HOOK);
    if (s->catalogDriverExecuted() != 0) return 1;
  }
  return baseCatFetchLoop(s, row);
}

// Checks the names in list order and stops at the first one refused. The results go through plain
// and pattern into members of the holder, which frees them in its destructor. A null pattern means
// that no pattern form is wanted for that name.
int baseCatVerifyNames(BaseStatement *s, std::initializer_list<BaseCatName> names) {
  for (const BaseCatName &n : names)
    if (s->verifyInputLength((const char *)n.text, n.length, n.infoType, n.plain, n.pattern) != 0)
      return 1;
  return 0;
}

// Takes over the row whatever happens: on success the holder's array owns it, on failure it is
// deleted here. A caller may go on filling the row after 0 but must not touch it after 1.
int baseCatAddRow(BaseCatalogInfo *h, VoObject *row) {
  if (row == nullptr) return failOdbc(BASE_ERR_MEMORY);
  if (h->rows.add(row) != 0) {
    delete row;
    return failOdbc(BASE_ERR_MEMORY);
  }
  return 0;
}

// Compares by the collation of the current locale, so two texts may sort differently from their
// byte order. Null comes before any text: null against "A" gives 0 - 1 = -1, and two nulls give 0.
int baseCatCompareText(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return strcoll(a, b);
}

void baseCatFreeAll(std::initializer_list<char *> texts) {
  for (char *t : texts) ramFree(t);
}

// Passes the size of one character of the target type: that of SQLWCHAR for SQL_C_WCHAR and 1 for
// everything else, numeric targets included.
int baseCatNull(int16_t cType, BaseOutString *out) {
  return out->setNull(cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1);
}

// The form tells the conversion how to read the bytes. A UTF-8 row labelled InternalChar would
// have its non-ASCII characters converted from the wrong character set. The length is counted in
// bytes, not characters.
int baseCatText(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                const char *text, voCPType form) {
  if (text == nullptr) return baseCatNull(cType, out);
  return convertInternalToC(s, column, cType, out, text, (uint32_t)strlen(text),
                            form == voCPUTF8 ? InternalUTF8 : InternalChar, 1);
}

// Hands the conversion a pointer to the value, so the size of the variable behind it must fit
// format: two bytes for InternalSmallInt, four for any other format.
int baseCatNumber(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                  int32_t value, InternalType format) {
  if (format == InternalSmallInt) {
    // The value is narrowed into a variable of its own because the first two bytes of an int32_t
    // hold its low half only on little-endian machines.
    int16_t small = (int16_t)value;
    return convertInternalToC(s, column, cType, out, &small, sizeof small, format, 1);
  }
  return convertInternalToC(s, column, cType, out, &value, sizeof value, format, 1);
}

// Delivers one field by the type in the IRD record of the column. place must point to an int16_t
// for SQL_SMALLINT, an int32_t for SQL_INTEGER and a char pointer for all other types. Nothing
// checks this, so the row classes and the column tables have to agree.
int baseCatDeliver(BaseStatement *s, uint16_t column, int16_t cType, BaseOutString *out,
                   void *place, voCPType form) {
  BaseRecord *r = s->getIrd()->getRecord(column);
  // Column 0, a column without a field, a missing row and a missing record all end as NULL rather
  // than as an error. The test must come before the switch, which reads both the record and the
  // field.
  if (column == 0 || place == nullptr || r == nullptr) return baseCatNull(cType, out);
  switch (r->conciseType) {
    case SQL_SMALLINT:
      return baseCatNumber(s, column, cType, out, *(int16_t *)place, InternalSmallInt);
    case SQL_INTEGER:
      return baseCatNumber(s, column, cType, out, *(int32_t *)place, InternalInteger);
    default: return baseCatText(s, column, cType, out, *(char **)place, form);
  }
}

// Fills the fields for columns first to last, both included, from the driver's current row. After
// a failure the row is partly filled, and it is up to its owner to delete it.
int baseCatCopyColumns(BaseStatement *s, BaseCatRow *row, uint16_t first, uint16_t last) {
  for (uint16_t c = first; c <= last; c++) {
    void *place = row->place(c);
    // A column for which place returns null is skipped and never requested from the driver.
    // Columns 4 to 6 of SQLProcedures take this way.
    if (place != nullptr && s->catalogCopyData(c, place) != 0) return 1;
  }
  return 0;
}

// Two nulls are the same, but null and an empty text are not. The comparison is by bytes and so
// case-sensitive, unlike the collation used by baseCatCompareText.
bool baseCatSameText(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Follows the convention of strcmp: 0 when the texts are the same, 1 when they differ. Used as a
// truth value, it therefore means "different".
int colTest(const char *first, const char *second) {
  return baseCatSameText(first, second) ? 0 : 1;
}

// Compares a stored text with one that has a separate length and needs no terminator.
int colTest(const char *stored, const char *received, int16_t length) {
  // A length of -1 is SQL_NULL_DATA, a received NULL, which equals only a stored null. The
  // received pointer is not looked at in that case.
  if (length == -1) return stored == nullptr ? 0 : 1;
  if (stored == nullptr || received == nullptr) return 1;
  // The lengths are compared first, so memcmp runs only when both sides have that many bytes.
  // Stored "ABC" against length 2 gives 1. Another negative length becomes a huge size_t, which no
  // text reaches, and also gives 1.
  return strlen(stored) == (size_t)length && memcmp(stored, received, (size_t)length) == 0 ? 0 : 1;
}

namespace {

// Copies a row whose columns are all texts; 0, or 1.
template <typename Row>
Row *copyOf(const Row *source, std::initializer_list<char * Row::*> fields) {
  // The caller owns the returned copy, and null means that memory ran out. Members not named in
  // fields are not copied and keep what the row's constructor gives them.
  Row *copy = new Row();
  if (copy == nullptr) return nullptr;
  for (char *Row::*f : fields) {
    if (source->*f == nullptr) continue;
    copy->*f = ramAllocStr(source->*f);
    // Deleting the copy also frees the texts duplicated so far, through the row's destructor. The
    // source is left unchanged.
    if (copy->*f == nullptr) {
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

}  // namespace

// ---------------------------------------------------------------- rows

ForeignRowInfo::ForeignRowInfo()
    : pktableCat(nullptr),
      pktableSchem(nullptr),
      pktableName(nullptr),
      pkcolumnName(nullptr),
      fktableCat(nullptr),
      fktableSchem(nullptr),
      fktableName(nullptr),
      fkcolumnName(nullptr),
      keySeq(0),
      updateRule(-1),
      deleteRule(-1),
      fkName(nullptr),
      pkName(nullptr),
      deferrability(-1) {}

// Frees the ten text columns. The numeric ones need nothing, and a new text member has to be added
// to this list as well as to place.
ForeignRowInfo::~ForeignRowInfo() {
  baseCatFreeAll({pktableCat, pktableSchem, pktableName, pkcolumnName, fktableCat, fktableSchem,
                  fktableName, fkcolumnName, fkName, pkName});
}

// Returns the address of the field, not its value, so that the same method serves both for filling
// a row and for reading it. Columns count from 1: column 9 gives places[8], the address of keySeq.
// Column 0 or 15 gives null.
void *ForeignRowInfo::place(uint16_t column) {
  void *places[] = {&pktableCat,   &pktableSchem, &pktableName,  &pkcolumnName, &fktableCat,
                    &fktableSchem, &fktableName,  &fkcolumnName, &keySeq,       &updateRule,
                    &deleteRule,   &fkName,       &pkName,       &deferrability};
  return column >= 1 && column <= NUM_FIELDS_FOREIGN ? places[column - 1] : nullptr;
}

// Orders by primary key table, then foreign key table, then position in the key. A catalog or
// schema that is null in this row is passed over, and the next part decides. other must be a
// ForeignRowInfo, as the cast is not checked.
int ForeignRowInfo::compare(const VoObject *other) const {
  const ForeignRowInfo *o = static_cast<const ForeignRowInfo *>(other);
  int c = 0;
  if (pktableCat != nullptr && (c = baseCatCompareText(pktableCat, o->pktableCat)) != 0) return c;
  if (pktableSchem != nullptr && (c = baseCatCompareText(pktableSchem, o->pktableSchem)) != 0)
    return c;
  if ((c = baseCatCompareText(pktableName, o->pktableName)) != 0) return c;
  if (fktableCat != nullptr && (c = baseCatCompareText(fktableCat, o->fktableCat)) != 0) return c;
  if (fktableSchem != nullptr && (c = baseCatCompareText(fktableSchem, o->fktableSchem)) != 0)
    return c;
  if ((c = baseCatCompareText(fktableName, o->fktableName)) != 0) return c;
  // Both operands are promoted to int, so the difference of two SMALLINT values cannot overflow.
  // Sequence 2 against 5 gives -3, which puts this row first.
  return keySeq - o->keySeq;
}

PrimaryRowInfo::~PrimaryRowInfo() {
  baseCatFreeAll({tableCat, tableSchem, tableName, columnName, pkName});
}

void *PrimaryRowInfo::place(uint16_t column) {
  void *places[] = {&tableCat, &tableSchem, &tableName, &columnName, &keySeq, &pkName};
  return column >= 1 && column <= NUM_FIELDS_PRIMARY ? places[column - 1] : nullptr;
}

// Looks at the key position alone. This is enough while all rows belong to one table, which
// SQLPrimaryKeys requires its caller to name.
int PrimaryRowInfo::compare(const VoObject *other) const {
  return keySeq - static_cast<const PrimaryRowInfo *>(other)->keySeq;
}

ProcsRowInfo::~ProcsRowInfo() {
  baseCatFreeAll({procedureCat, procedureSchem, procedureName, remarks});
}

// A switch instead of a table, because the columns with a field are not contiguous. Column 7 is
// the remarks and column 8 the type.
void *ProcsRowInfo::place(uint16_t column) {
  switch (column) {
    case 1: return &procedureCat;
    case 2: return &procedureSchem;
    case 3: return &procedureName;
    case 7: return &remarks;
    case 8: return &procedureType;
    default: return nullptr;  // the three counts are not kept
  }
}

int ProcsRowInfo::compare(const VoObject *other) const {
  const ProcsRowInfo *o = static_cast<const ProcsRowInfo *>(other);
  int c = 0;
  if (procedureCat != nullptr && (c = baseCatCompareText(procedureCat, o->procedureCat)) != 0)
    return c;
  if (procedureSchem != nullptr && (c = baseCatCompareText(procedureSchem, o->procedureSchem)) != 0)
    return c;
  return baseCatCompareText(procedureName, o->procedureName);
}

// holder must be the BaseProceduresInfo that the row was fetched for, since the cast is unchecked
// and the patterns are read from it.
int ProcsRowInfo::isRowValid(BaseCatalogInfo *holder) {
  BaseProceduresInfo *h = static_cast<BaseProceduresInfo *>(holder);
  return BaseCatalogInfo::checkColumn(procedureSchem, h->schemaPattern, 0) &&
         BaseCatalogInfo::checkColumn(procedureName, h->procedurePattern, 1);
}

TablePrivsRowInfo::~TablePrivsRowInfo() {
  baseCatFreeAll({tableCat, tableSchem, tableName, grantor, grantee, privilege, isGrantable});
}

void *TablePrivsRowInfo::place(uint16_t column) {
  void *places[] = {&tableCat, &tableSchem, &tableName,  &grantor,
                    &grantee,  &privilege,  &isGrantable};
  return column >= 1 && column <= NUM_FIELDS_TABLEPRIV ? places[column - 1] : nullptr;
}

// Orders by table and then by privilege. Grantor and grantee take no part, so rows that differ
// only in those compare as equal.
int TablePrivsRowInfo::compare(const VoObject *other) const {
  const TablePrivsRowInfo *o = static_cast<const TablePrivsRowInfo *>(other);
  int c = 0;
  if (tableCat != nullptr && (c = baseCatCompareText(tableCat, o->tableCat)) != 0) return c;
  if (tableSchem != nullptr && (c = baseCatCompareText(tableSchem, o->tableSchem)) != 0) return c;
  if ((c = baseCatCompareText(tableName, o->tableName)) != 0) return c;
  return baseCatCompareText(privilege, o->privilege);
}

int TablePrivsRowInfo::isRowValid(BaseCatalogInfo *holder) {
  BaseTablePrivilegesInfo *h = static_cast<BaseTablePrivilegesInfo *>(holder);
  return BaseCatalogInfo::checkColumn(tableSchem, h->schemaPattern, 0) &&
         BaseCatalogInfo::checkColumn(tableName, h->tablePattern, 1);
}

ColPrivsRowInfo::~ColPrivsRowInfo() {
  baseCatFreeAll(
      {tableCat, tableSchem, tableName, columnName, grantor, grantee, privilege, isGrantable});
}

void *ColPrivsRowInfo::place(uint16_t column) {
  void *places[] = {&tableCat, &tableSchem, &tableName, &columnName,
                    &grantor,  &grantee,    &privilege, &isGrantable};
  return column >= 1 && column <= NUM_FIELDS_COLPRIV ? places[column - 1] : nullptr;
}

// Needs no table names, as SQLColumnPrivileges requires one table. Columns are ordered first, then
// the privileges within a column.
int ColPrivsRowInfo::compare(const VoObject *other) const {
  const ColPrivsRowInfo *o = static_cast<const ColPrivsRowInfo *>(other);
  int c = baseCatCompareText(columnName, o->columnName);
  return c != 0 ? c : baseCatCompareText(privilege, o->privilege);
}

// Only the column name is tested, because it is the one argument of SQLColumnPrivileges for which
// a pattern is kept.
int ColPrivsRowInfo::isRowValid(BaseCatalogInfo *holder) {
  BaseColumnPrivilegesInfo *h = static_cast<BaseColumnPrivilegesInfo *>(holder);
  return BaseCatalogInfo::checkColumn(columnName, h->columnPattern, 0);
}

// ---------------------------------------------------------------- holders

BaseCatRow *BaseCatRowsInfo::current() const {
  // currentRow counts from 1 while the array counts from 0, so row 3 is at(2). Before the first
  // row and past the last one there is no current row, and the methods that read data must expect
  // null.
  if (currentRow == 0 || currentRow > rows.count) return nullptr;
  return static_cast<BaseCatRow *>(rows.at(currentRow - 1));
}

// Without a current row the field address is null, and baseCatDeliver then sets NULL. The text
// form comes from the holder, so it is the one the rows were fetched in.
int BaseCatRowsInfo::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  BaseCatRow *row = current();
  return baseCatDeliver(statement, column, cType, out,
                        row != nullptr ? row->place(column) : nullptr, textForm);
}

BaseForeignKeysInfo::~BaseForeignKeysInfo() {
  baseCatFreeAll({pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable});
}

// Handles the three columns in which -1 stands for NULL and leaves the others to the base class.
// The cast relies on this holder containing ForeignRowInfo rows only.
int BaseForeignKeysInfo::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  ForeignRowInfo *row = static_cast<ForeignRowInfo *>(current());
  if (row == nullptr) return baseCatNull(cType, out);
  int16_t rule = 0;
  switch (column) {
    case 10: rule = row->updateRule; break;
    case 11:
      rule = row->deleteRule;
      // RESTRICT and NO ACTION are reported as one rule, named after the ODBC version the
      // application follows: a stored SQL_RESTRICT (1) reaches an ODBC 3 application as
      // SQL_NO_ACTION (3). Other rules pass unchanged. The stored value is not altered, so
      // repeated reads give the same answer.
      if (rule == SQL_RESTRICT || rule == SQL_NO_ACTION)
        rule = statement->getConnection()->odbc2Behaviour() ? SQL_RESTRICT : SQL_NO_ACTION;
      break;
    case 14: rule = row->deferrability; break;
    default: return BaseCatRowsInfo::getData(column, cType, out);
  }
  // The constructor sets these fields to -1. Zero could not mark a missing rule, because 0 is
  // SQL_CASCADE.
  if (rule == -1) return baseCatNull(cType, out);
  return baseCatNumber(statement, column, cType, out, rule, InternalSmallInt);
}

BasePrimaryKeysInfo::~BasePrimaryKeysInfo() { baseCatFreeAll({catalog, schema, table}); }

BaseProceduresInfo::~BaseProceduresInfo() {
  baseCatFreeAll({catalog, schema, procedure, schemaPattern, procedurePattern});
}

// The count columns are answered without consulting the row, in agreement with
// ProcsRowInfo::place, which has no field for them.
int BaseProceduresInfo::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  if (column >= 4 && column <= 6) return baseCatNull(cType, out);
  return BaseCatRowsInfo::getData(column, cType, out);
}

BaseTablePrivilegesInfo::~BaseTablePrivilegesInfo() {
  baseCatFreeAll({catalog, schema, table, schemaPattern, tablePattern});
}

BaseColumnPrivilegesInfo::~BaseColumnPrivilegesInfo() {
  baseCatFreeAll({catalog, schema, table, column, columnPattern});
}

// ---------------------------------------------------------------- operations

namespace {

// The order matters: a column privilege expansion uses just the first four names, so DELETE, which
// does not apply to a single column, has to stay last.
const char *const kAllTablePrivileges[] = {"SELECT", "INSERT", "UPDATE", "REFERENCES", "DELETE"};
enum : size_t { COLUMN_PRIVILEGE_COUNT = 4, TABLE_PRIVILEGE_COUNT = 5 };
const char kSystemGrantor[] = "_SYSTEM";

// The second catalog-name column of SQLForeignKeys.
enum : uint16_t { FKTABLE_CAT_COLUMN = 5 };

// Adds row, or for PRIVILEGE "ALL" the row as SELECT followed by copies
// for the other privileges. 0, or 1.
template <typename Row>
int addPrivilegeRows(BaseCatalogInfo *h, Row *row, size_t count,
                     std::initializer_list<char * Row::*> fields,
                     const std::function<int(Row *)> &finish) {
  // The match is exact, so a privilege that is null or written "all" is added as a single
  // unchanged row. Ownership of row passes to this function, which either adds it or deletes it.
  if (row->privilege == nullptr || strcmp(row->privilege, "ALL") != 0) {
    if (finish(row) != 0) {
      delete row;
      return 1;
    }
    return baseCatAddRow(h, row);
  }
  // For "ALL" on a table this adds five rows, SELECT to DELETE, and on a column four, SELECT to
  // REFERENCES. If a later round fails, the rows already added stay with the holder, and no
  // attempt is made to take them back.
  for (size_t i = 0; i < count; i++) {
    // The first round reuses row itself. Later rounds copy from it after it was added, which works
    // because the holder keeps it alive and at the same address. finish has already run on it by
    // then, so the copies start with its changes.
    Row *each = i == 0 ? row : copyOf(row, fields);
    char *name = each != nullptr ? ramAllocStr(kAllTablePrivileges[i]) : nullptr;
    if (name == nullptr) {
      if (i == 0 || each != nullptr) delete each;
      return failOdbc(BASE_ERR_MEMORY);
    }
    // The new name is allocated before the old one is freed. The fields list leaves out the
    // privilege, so every copy receives its own name here.
    ramFree(each->privilege);
    each->privilege = name;
    // finish runs before the row is added, while this function still owns the row and can delete
    // it. After baseCatAddRow fails, the row is already gone and must not be deleted again.
    if (finish(each) != 0) {
      delete each;
      return 1;
    }
    if (baseCatAddRow(h, each) != 0) return 1;
  }
  return 0;
}

}  // namespace

SQLRETURN BaseStatement::SQLForeignKeys(SQLCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                        SQLCHAR *pkSchema, SQLSMALLINT pkSchemaLength,
                                        SQLCHAR *pkTable, SQLSMALLINT pkTableLength,
                                        SQLCHAR *fkCatalog, SQLSMALLINT fkCatalogLength,
                                        SQLCHAR *fkSchema, SQLSMALLINT fkSchemaLength,
                                        SQLCHAR *fkTable, SQLSMALLINT fkTableLength) {
  BaseStatementCall call(this, SQL_API_SQLFOREIGNKEYS);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  // The entries point to the parameters themselves, so baseCatResume can write saved values into
  // them before the Internal call and baseCatFinish can read them afterwards.
  std::initializer_list<BaseCatArg> args = {
      baseCatArg(pkCatalog),      baseCatArg(pkCatalogLength), baseCatArg(pkSchema),
      baseCatArg(pkSchemaLength), baseCatArg(pkTable),         baseCatArg(pkTableLength),
      baseCatArg(fkCatalog),      baseCatArg(fkCatalogLength), baseCatArg(fkSchema),
      baseCatArg(fkSchemaLength), baseCatArg(fkTable),         baseCatArg(fkTableLength)};
  // Has to come before SQLForeignKeysInternal, which pops the stage lying under the arguments.
  baseCatResume(this, args);
  int rc = SQLForeignKeysInternal(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable,
                                  pkTableLength, fkCatalog, fkCatalogLength, fkSchema,
                                  fkSchemaLength, fkTable, fkTableLength);
  return baseCatFinish(call, this, rc, args);
}

int BaseStatement::SQLForeignKeysInternal(SQLCHAR *pkCatalog, SQLSMALLINT pkCatalogLength,
                                          SQLCHAR *pkSchema, SQLSMALLINT pkSchemaLength,
                                          SQLCHAR *pkTable, SQLSMALLINT pkTableLength,
                                          SQLCHAR *fkCatalog, SQLSMALLINT fkCatalogLength,
                                          SQLCHAR *fkSchema, SQLSMALLINT fkSchemaLength,
                                          SQLCHAR *fkTable, SQLSMALLINT fkTableLength) {
  // On a repeated call the holder is the one created by the first call, found again through
  // catalogInfo. The cast holds because the pending call on this statement is the same function.
  size_t stage = baseCatStage(this);
  BaseForeignKeysInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseForeignKeysInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseForeignKeysInfo(this);
    if (h == nullptr) return failOdbc(BASE_ERR_MEMORY);
    // Stored in the statement before anything else can fail. The error returns below just leave,
    // without deleting the holder, since it no longer belongs to this method.
    catalogInfo = h;
    if (catalogInit(NUM_FIELDS_FOREIGN, BASE_FOREIGN_COL_INFO, 0) != 0) return 1;
    // The column table gives FKTABLE_CAT the size 128. With long qualifiers its descriptor record
    // gets 1024 instead, and this must follow catalogInit, which is what receives the table.
    if (connection->useLongQualifiers)
      ird->getRecord(FKTABLE_CAT_COLUMN)->precision = BASE_CAT_LONG_QUALIFIER_PRECISION;
    // Every pattern is null here, so all six names are taken as plain names. The arguments are
    // read only in this block, and later stages work from the members of the holder.
    if (baseCatVerifyNames(
            this, {{pkCatalog, pkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->pkCatalog, nullptr},
                   {pkSchema, pkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->pkSchema, nullptr},
                   {pkTable, pkTableLength, SQL_MAX_TABLE_NAME_LEN, &h->pkTable, nullptr},
                   {fkCatalog, fkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->fkCatalog, nullptr},
                   {fkSchema, fkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->fkSchema, nullptr},
                   {fkTable, fkTableLength, SQL_MAX_TABLE_NAME_LEN, &h->fkTable, nullptr}}) != 0)
      return 1;
  }
  return baseCatRun(
      this, stage, [this]() { return executeForeign(); },
      [this, h]() {
        ForeignRowInfo *row = new ForeignRowInfo();
        // The row is added while still empty, so the holder deletes it if copying a column fails.
        // Filling it afterwards through the same pointer is possible because the array stores the
        // pointer.
        if (baseCatAddRow(h, row) != 0) return 1;
        return baseCatCopyColumns(this, row, 1, NUM_FIELDS_FOREIGN);
      });
}

SQLRETURN BaseStatement::SQLPrimaryKeys(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                        SQLCHAR *schema, SQLSMALLINT schemaLength, SQLCHAR *table,
                                        SQLSMALLINT tableLength) {
  BaseStatementCall call(this, SQL_API_SQLPRIMARYKEYS);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  int rc = SQLPrimaryKeysInternal(catalog, catalogLength, schema, schemaLength, table, tableLength);
  // An empty list means that only the stage is kept across a suspension. That is enough because
  // the Internal method reads its arguments at the new stage alone. There must then be no
  // baseCatResume either, or it would take the stage for an argument.
  return baseCatFinish(call, this, rc, {});
}

int BaseStatement::SQLPrimaryKeysInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                          SQLCHAR *schema, SQLSMALLINT schemaLength, SQLCHAR *table,
                                          SQLSMALLINT tableLength) {
  size_t stage = baseCatStage(this);
  BasePrimaryKeysInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BasePrimaryKeysInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    // Tested only for a new call and before a holder exists. A repeated call does not look at the
    // table pointer.
    if (table == nullptr) return failOdbc(BASE_ERR_NULL_POINTER);
    h = new BasePrimaryKeysInfo(this);
    if (h == nullptr) return failOdbc(BASE_ERR_MEMORY);
    catalogInfo = h;
    if (catalogInit(NUM_FIELDS_PRIMARY, BASE_PRIMARY_COL_INFO, 0) != 0 ||
        baseCatVerifyNames(
            this, {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, nullptr},
                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table, nullptr}}) != 0)
      return 1;
  }
  return baseCatRun(
      this, stage, [this]() { return executePrimary(); },
      [this, h]() {
        PrimaryRowInfo *row = new PrimaryRowInfo();
        if (baseCatAddRow(h, row) != 0) return 1;
        return baseCatCopyColumns(this, row, 1, NUM_FIELDS_PRIMARY);
      });
}

SQLRETURN BaseStatement::SQLProcedures(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                       SQLSMALLINT schemaLength, SQLCHAR *procedure,
                                       SQLSMALLINT procedureLength) {
  BaseStatementCall call(this, SQL_API_SQLPROCEDURES);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  int rc = SQLProceduresInternal(catalog, catalogLength, schema, schemaLength, procedure,
                                 procedureLength);
  return baseCatFinish(call, this, rc, {});
}

int BaseStatement::SQLProceduresInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                         SQLCHAR *schema, SQLSMALLINT schemaLength,
                                         SQLCHAR *procedure, SQLSMALLINT procedureLength) {
  size_t stage = baseCatStage(this);
  BaseProceduresInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseProceduresInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseProceduresInfo(this);
    if (h == nullptr) return failOdbc(BASE_ERR_MEMORY);
    catalogInfo = h;
    // Schema and procedure are asked for in two forms, plain and pattern, while the catalog has no
    // pattern. The patterns are used again for each fetched row.
    if (catalogInit(NUM_FIELDS_PROCEDURE, BASE_PROCEDURE_COL_INFO, 0) != 0 ||
        baseCatVerifyNames(
            this, {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, &h->schemaPattern},
                   {procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, &h->procedure,
                    &h->procedurePattern}}) != 0)
      return 1;
  }
  return baseCatRun(
      this, stage, [this]() { return executeProcedures(); },
      [this, h]() {
        ProcsRowInfo *row = new ProcsRowInfo();
        if (baseCatAddRow(h, row) != 0) return 1;
        if (baseCatCopyColumns(this, row, 1, NUM_FIELDS_PROCEDURE) != 0) return 1;
        // The test needs the copied names, so it can run only after the row was added and filled.
        // The row to remove is the last one, because rows keep the order in which they were added.
        if (!BaseCatalogInfo::checkColumn(row->procedureSchem, h->schemaPattern, 0) ||
            !BaseCatalogInfo::checkColumn(row->procedureName, h->procedurePattern, 1))
          h->rows.deleteAtIndex(h->rows.count - 1);
        return 0;
      });
}

SQLRETURN BaseStatement::SQLTablePrivileges(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                            SQLCHAR *schema, SQLSMALLINT schemaLength,
                                            SQLCHAR *table, SQLSMALLINT tableLength) {
  BaseStatementCall call(this, SQL_API_SQLTABLEPRIVILEGES);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  int rc =
      SQLTablePrivilegesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength);
  return baseCatFinish(call, this, rc, {});
}

int BaseStatement::SQLTablePrivilegesInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                              SQLCHAR *schema, SQLSMALLINT schemaLength,
                                              SQLCHAR *table, SQLSMALLINT tableLength) {
  size_t stage = baseCatStage(this);
  BaseTablePrivilegesInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseTablePrivilegesInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseTablePrivilegesInfo(this);
    if (h == nullptr) return failOdbc(BASE_ERR_MEMORY);
    catalogInfo = h;
    if (catalogInit(NUM_FIELDS_TABLEPRIV, BASE_TABLEPRIV_COL_INFO, 0) != 0 ||
        baseCatVerifyNames(
            this, {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, &h->schemaPattern},
                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table, &h->tablePattern}}) != 0)
      return 1;
  }
  return baseCatRun(
      this, stage, [this]() { return executeTablePriv(); },
      [this, h]() {
        TablePrivsRowInfo *row = new TablePrivsRowInfo();
        if (row == nullptr) return failOdbc(BASE_ERR_MEMORY);
        // Unlike the foreign key rows, this row stays outside the holder until it is complete,
        // because an "ALL" row still has to be expanded. Until it is passed to addPrivilegeRows,
        // each early return has to delete it.
        if (baseCatCopyColumns(this, row, 1, NUM_FIELDS_TABLEPRIV) != 0) {
          delete row;
          return 1;
        }
        if (!row->isRowValid(h)) {
          delete row;
          return 0;
        }
        // The listed members are the ones duplicated for an expanded "ALL" row. privilege is left
        // out on purpose, as each copy gets its own. A text column added to the row class belongs
        // here too, or the copies would lack it.
        return addPrivilegeRows<TablePrivsRowInfo>(
            h, row, TABLE_PRIVILEGE_COUNT,
            {&TablePrivsRowInfo::tableCat, &TablePrivsRowInfo::tableSchem,
             &TablePrivsRowInfo::tableName, &TablePrivsRowInfo::grantor,
             &TablePrivsRowInfo::grantee, &TablePrivsRowInfo::isGrantable},
            [](TablePrivsRowInfo *) { return 0; });
      });
}

SQLRETURN BaseStatement::SQLColumnPrivileges(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                             SQLCHAR *schema, SQLSMALLINT schemaLength,
                                             SQLCHAR *table, SQLSMALLINT tableLength,
                                             SQLCHAR *column, SQLSMALLINT columnLength) {
  BaseStatementCall call(this, SQL_API_SQLCOLUMNPRIVILEGES);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  std::initializer_list<BaseCatArg> args = {
      baseCatArg(catalog), baseCatArg(catalogLength), baseCatArg(schema), baseCatArg(schemaLength),
      baseCatArg(table),   baseCatArg(tableLength),   baseCatArg(column), baseCatArg(columnLength)};
  // Restores the eight arguments in the order opposite to that in which baseCatFinish saved them,
  // and leaves the stage on top for the Internal method.
  baseCatResume(this, args);
  int rc = SQLColumnPrivilegesInternal(catalog, catalogLength, schema, schemaLength, table,
                                       tableLength, column, columnLength);
  return baseCatFinish(call, this, rc, args);
}

int BaseStatement::SQLColumnPrivilegesInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                               SQLCHAR *schema, SQLSMALLINT schemaLength,
                                               SQLCHAR *table, SQLSMALLINT tableLength,
                                               SQLCHAR *column, SQLSMALLINT columnLength) {
  size_t stage = baseCatStage(this);
  BaseColumnPrivilegesInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseColumnPrivilegesInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    // ODBC does not allow a null table name for this function. The check comes first, so that no
    // holder is created for a refused call.
    if (table == nullptr) return failOdbc(BASE_ERR_NULL_POINTER);
    h = new BaseColumnPrivilegesInfo(this);
    if (h == nullptr) return failOdbc(BASE_ERR_MEMORY);
    catalogInfo = h;
    if (catalogInit(NUM_FIELDS_COLPRIV, BASE_COLPRIV_COL_INFO, 0) != 0 ||
        baseCatVerifyNames(
            this,
            {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
             {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, nullptr},
             {table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table, nullptr},
             {column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &h->column, &h->columnPattern}}) != 0)
      return 1;
  }
  return baseCatRun(
      this, stage, [this]() { return executeColPriv(); },
      [this, h]() {
        ColPrivsRowInfo *row = new ColPrivsRowInfo();
        if (row == nullptr) return failOdbc(BASE_ERR_MEMORY);
        if (baseCatCopyColumns(this, row, 1, NUM_FIELDS_COLPRIV) != 0) {
          delete row;
          return 1;
        }
        // A row that fails the pattern is dropped with 0, so the fetch loop goes on with the next
        // one instead of ending in an error.
        if (!row->isRowValid(h)) {
          delete row;
          return 0;
        }
        return addPrivilegeRows<ColPrivsRowInfo>(
            h, row, COLUMN_PRIVILEGE_COUNT,
            {&ColPrivsRowInfo::tableCat, &ColPrivsRowInfo::tableSchem, &ColPrivsRowInfo::tableName,
             &ColPrivsRowInfo::columnName, &ColPrivsRowInfo::grantor, &ColPrivsRowInfo::grantee,
             &ColPrivsRowInfo::isGrantable},
            [](ColPrivsRowInfo *r) {
              // When the grantee has the same name as the schema, the privilege counts as the
              // owner's own and is reported as granted by _SYSTEM. A row of schema "SALES" granted
              // to "SALES" is changed, one granted to "sales" is not. A null on either side leaves
              // the grantor as the driver gave it.
              if (r->tableSchem == nullptr || r->grantee == nullptr ||
                  strcmp(r->tableSchem, r->grantee) != 0)
                return 0;
              // Allocated before the old grantor is freed, so a failure leaves the row intact for
              // addPrivilegeRows to delete. Each row needs its own copy of the constant, because
              // the row's destructor frees the grantor.
              char *system = ramAllocStr(kSystemGrantor);
              if (system == nullptr) return failOdbc(BASE_ERR_MEMORY);
              ramFree(r->grantor);
              r->grantor = system;
              return 0;
            });
      });
}
