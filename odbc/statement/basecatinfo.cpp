/*
 * Supports catalog functions on a statement: it prepares their name arguments, describes their
 * result columns, copies values out of the driver's rows and steps through rows held in memory.
 * Holders form a stack on catalogInfo. catalogStmtLink pushes one and, if another is already
 * there, parks the statement's IRD in it and installs a fresh one; catalogStmtUnlink or the
 * holder's destructor puts the old IRD back. catalogInit fills whichever IRD is current and sets
 * the column count, which linking resets to 0, so it has to follow the link.
 */
#include "odbc/statement/basecatinfo.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "foundation/vochar.h"
#include "odbc/connection/baseconn.h"
#include "odbc/connection/basedesc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/connection/baseerror.h"
#include "odbc/connection/basestr.h"
#include "odbc/connection/baseunicode.h"
#include "odbc/conversion/convtypes.h"
#include "odbc/statement/basestmt.h"
#include "odbc/statement/basestmtfields.h"

// Starts before the first row. A null statement is allowed and gives the locale code page.
BaseCatalogInfo::BaseCatalogInfo(BaseStatement *stmt, DataDictionaryType type)
    : statement(stmt),
      resultSet(type),
      currentRow(0),
      nextHolder(nullptr),
      savedIrd(nullptr),
      savedColumnCount(0),
      requestedType(0),
      textForm(stmt != nullptr ? stmt->getTextCodePage() : voCPLocale) {
  rows.growBy = BASE_CAT_ROW_GROWTH;
  rows.sortFlags |= VO_ARRAY_UNSORTED_1;
}

// Undoes a link that catalogStmtUnlink has not undone. The statement's present IRD is deleted
// before the saved one returns, and older holders are deleted last, so a chain unwinds from newest
// to oldest.
BaseCatalogInfo::~BaseCatalogInfo() {
  rows.deleteContents();
  if (savedIrd != nullptr && statement != nullptr) {
    delete statement->getIrd();
    BaseStmtFields::ird(statement) = savedIrd;
    savedIrd = nullptr;
  }
  delete nextHolder;
  nextHolder = nullptr;
}

// currentRow is both the count of rows fetched and the 1-based number of the current one. With 2
// rows, a third call reports the end and leaves it at 2.
int BaseCatalogInfo::fetch(uint16_t *status) {
  if (currentRow < rows.count) {
    currentRow++;
    *status = BASE_CAT_ROW;
  } else {
    *status = BASE_CAT_NO_MORE_ROWS;
  }
  return 0;
}

// Uses the same numbering as fetch: of 5 rows, 5 is the last and 6 is beyond the end, which leaves
// the position unchanged. Both outcomes return 0, so callers must look at the status.
int BaseCatalogInfo::fetchRandom(uint32_t row, uint16_t *status) {
  if (row > rows.count) {
    *status = BASE_CAT_BEYOND_END;
    return 0;
  }
  currentRow = row;
  *status = BASE_CAT_ROW;
  return 0;
}

int BaseCatalogInfo::checkColumn(const char *, const char *, uint16_t) { return 1; }

// ---------------------------------------------------------------- catalog support

namespace {

// Room for one catalog text read from the driver, and what a row keeps.
enum : int16_t { CATALOG_TEXT_BUFFER = 255, CATALOG_TEXT_KEPT = 254 };
// A byte that continues a UTF-8 character: its top bits.
enum : uint8_t { UTF8_FOLLOW_MASK = 0xC0, UTF8_FOLLOW_BITS = 0x80 };

// The identifier case that keeps quoted and unquoted names as given.
enum : intptr_t { IDENTIFIER_CASE_SENSITIVE = 3 };

int16_t wideCatalogType(int16_t type) {
  switch (type) {
    case SQL_CHAR: return SQL_WCHAR;
    case SQL_VARCHAR: return SQL_WVARCHAR;
    case SQL_LONGVARCHAR: return SQL_WLONGVARCHAR;
    default: return type;
  }
}

void upperAscii(char *text) {
  for (; *text != '\0'; text++)
    if (*text >= 'a' && *text <= 'z') *text = (char)(*text - 'a' + 'A');
}

// A blank quote character is how ODBC reports that quoting is not supported. The length test keeps
// a lone quote from serving as both ends.
bool enclosedBy(const char *text, size_t length, char quote) {
  return quote != '\0' && quote != ' ' && length >= 2 && text[0] == quote &&
         text[length - 1] == quote;
}

// Removes the enclosing quotes and makes doubled inner quotes single.
void unquote(char *text, char quote) {
  size_t length = strlen(text);
  if (!enclosedBy(text, length, quote)) return;
  size_t to = 0;
  // Runs between the outer quotes. The from + 2 test stops the closing quote from pairing with the
  // one before it; "a""b" becomes a"b.
  for (size_t from = 1; from + 1 < length; from++) {
    text[to++] = text[from];
    if (text[from] == quote && from + 2 < length && text[from + 1] == quote) from++;
  }
  text[to] = '\0';
}

// A copy of n bytes with every '%' and '_' behind the escape character.
char *escapeWildcards(const char *text, size_t n, char escape) {
  // Twice the length plus a terminator covers text made up entirely of wildcards.
  char *out = (char *)ramAlloc(2 * n + 1);
  if (out == nullptr) return nullptr;
  size_t to = 0;
  for (size_t i = 0; i < n; i++) {
    if (text[i] == '%' || text[i] == '_') out[to++] = escape;
    out[to++] = text[i];
  }
  out[to] = '\0';
  return out;
}

// Resolves escapes in place: all of them (plain form), or only those not
// before '%', '_' or the escape itself (pattern form).
void resolveEscapes(char *text, char escape, bool keepPatternEscapes) {
  size_t to = 0;
  for (size_t from = 0; text[from] != '\0'; from++) {
    // With a backslash as escape, a\_b\c becomes a_bc in plain form and a\_bc in pattern form. An
    // escape at the very end has nothing to act on and stays.
    if (text[from] == escape && text[from + 1] != '\0') {
      char next = text[from + 1];
      if (!(keepPatternEscapes && (next == '%' || next == '_' || next == escape)))
        from++;
      else
        text[to++] = text[from++];
    }
    text[to++] = text[from];
  }
  text[to] = '\0';
}

uint16_t tooLongMessage(uint16_t infoType) {
  switch (infoType) {
    case SQL_MAX_CATALOG_NAME_LEN: return BASE_MSG_CATALOG_NAME_TOO_LONG;
    case SQL_MAX_SCHEMA_NAME_LEN: return BASE_MSG_SCHEMA_NAME_TOO_LONG;
    case SQL_MAX_TABLE_NAME_LEN: return BASE_MSG_TABLE_NAME_TOO_LONG;
    case SQL_MAX_PROCEDURE_NAME_LEN: return BASE_MSG_PROCEDURE_NAME_TOO_LONG;
    default: return BASE_MSG_COLUMN_NAME_TOO_LONG;
  }
}

}  // namespace

// A call being re-entered leaves the statement untouched. Otherwise an open cursor is an error,
// and any other state is first brought back to allocated.
int BaseStatement::catalogPreamble() {
  if (reentryPending()) return 0;
  if (state == BASE_STMT_CURSOR_OPEN) return failOdbc(BASE_ERR_CURSOR_STATE);
  if (state != BASE_STMT_ALLOCATED && resetToAllocated(0, 0) != 0) return 1;
  kind = BASE_KIND_CATALOG;
  return 0;
}

// The first holder works with the statement's own IRD; a nested one needs a fresh IRD so that the
// outer result keeps its column descriptions. The holder is linked last, so after a failure it is
// not on the stack and still belongs to the caller.
int BaseStatement::catalogStmtLink(BaseCatalogInfo *holder) {
  holder->savedColumnCount = (int16_t)numResultCols;
  if (catalogInfo != nullptr) {
    BaseDescriptor *own = ird;
    BaseIRD *fresh = nullptr;
    if (allocIRD(&fresh) != 0 || fresh == nullptr) {
      ird = own;
      return 1;
    }
    holder->savedIrd = own;
    ird = fresh;
  }
  numResultCols = 0;
  stmtFlags &= (uint8_t)~BASE_SF_RESULT_DESCRIBED;
  holder->nextHolder = catalogInfo;
  catalogInfo = holder;
  return 0;
}

int BaseStatement::catalogStmtUnlink() {
  BaseCatalogInfo *popped = catalogInfo;
  if (popped == nullptr) return 0;
  // A holder without a saved IRD was linked first, and the statement keeps the IRD it has.
  if (popped->savedIrd != nullptr) {
    delete ird;
    ird = popped->savedIrd;
  }
  numResultCols = (uint16_t)popped->savedColumnCount;
  stmtFlags |= BASE_SF_RESULT_DESCRIBED;
  catalogInfo = popped->nextHolder;
  // Both pointers must be cleared before the delete; otherwise the destructor would delete the IRD
  // just restored and the holders still on the stack.
  popped->savedIrd = nullptr;
  popped->nextHolder = nullptr;
  delete popped;
  return 0;
}

int BaseStatement::catalogInit(uint16_t n, const BaseResultColInfo *table, int16_t k) {
  if (allocArrays(n, BASE_ARRAYS_IRD) != 0) return 1;
  // Text columns are described as wide only for an application that is not ANSI, on a connection
  // with a Unicode catalog.
  const bool wide = connection->unicodeCatalog && !connection->ansiApplication;
  for (uint16_t i = 1; i <= n; i++) {
    BaseIRDRecord *r = static_cast<BaseIRDRecord *>(ird->getRecord(i));
    if (r == nullptr) return 1;
    const BaseResultColInfo &c = table[i - 1];
    // The old name is released before its pointer is replaced. The new one points into the table
    // and is marked as borrowed, so the table's strings must outlive this use of the record.
    r->freeName();
    r->name = (char *)c.name;
    r->stateBits |= BASE_REC_NAME_BORROWED;
    r->conciseType = wide ? wideCatalogType(c.sqlType) : c.sqlType;
    r->length = c.size;
    r->precision = (int16_t)c.size;
    if (isOctetSizedSqlType(r->conciseType)) r->octetLength = c.size;
    r->nullable = c.nullable;
    r->recordFlags = 0;
    r->updatable = SQL_ATTR_READONLY;
    r->searchable = SQL_PRED_NONE;
  }
  // k is a zero-based column index, while records count from 1; a negative k selects no column.
  if (connection->useLongQualifiers && k >= 0 && k < (int16_t)n) {
    BaseRecord *r = ird->getRecord((uint32_t)k + 1);
    if (r != nullptr) r->precision = BASE_CAT_LONG_QUALIFIER_PRECISION;
  }
  numResultCols = n;
  stmtFlags |= BASE_SF_RESULT_DESCRIBED;
  calcPrecisionAndScale();
  stmtFlags |= BASE_SF_FRESHLY_PREPARED;
  return 0;
}

// Turns one name argument into a plain form and, if asked for, a search pattern. The caller owns
// both strings and frees them with ramFree. They stay null on an error, and also on success for an
// accepted null argument or a lone '%' used as a pattern.
int BaseStatement::verifyInputLength(const char *text, int32_t length, uint16_t infoType,
                                     char **plain, char **pattern) {
  *plain = nullptr;
  if (pattern != nullptr) *pattern = nullptr;
  const bool metadataId = (options.flags & BASE_STMT_METADATA_ID) != 0;
  if (text == nullptr) {
    // When arguments are identifiers, null is an error unless the data source reports a maximum of
    // 0 for this kind of name.
    if (!metadataId) return 0;
    intptr_t maximum = 0;
    if (connection->getIntInfo(infoType, &maximum) != 0) return 1;
    return maximum != 0 ? failOdbc(BASE_ERR_NULL_POINTER) : 0;
  }
  intptr_t identifierCase = 0;
  char quote = '\0', escape = '\0';
  if (connection->getIntInfo(SQL_IDENTIFIER_CASE, &identifierCase) != 0 ||
      connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0 ||
      connection->getCharInfo(SQL_SEARCH_PATTERN_ESCAPE, &escape) != 0)
    return 1;
  if (length == SQL_NTS) {
    length = (int32_t)strlen(text);
  } else if (length < 0) {
    return failOdbc(BASE_ERR_BAD_LENGTH);
  }
  size_t n = (size_t)length;
  // Blanks are trimmed before the quote test, so a quoted name with blanks around it is still
  // recognised as quoted.
  if (metadataId) {
    while (n > 0 && *text == ' ') text++, n--;
    while (n > 0 && text[n - 1] == ' ') n--;
  }
  const bool quoted = enclosedBy(text, n, quote);
  char *work = nullptr;
  if (pattern != nullptr && !metadataId && n == 1 && text[0] == '%') return 0;
  // An identifier's wildcards are ordinary characters. With a backslash as escape, A_B becomes
  // A\_B here, and the later steps turn that into plain A_B and pattern A\_B.
  if (pattern != nullptr && metadataId && escape != '\0')
    work = escapeWildcards(text, n, escape);
  else
    work = ramAllocStr(text, n);
  if (work == nullptr) return failOdbc(BASE_ERR_MEMORY);
  // Only an unquoted identifier on a data source that is not case-sensitive is folded to upper
  // case. unquote leaves a name without enclosing quotes as it is.
  if (identifierCase == IDENTIFIER_CASE_SENSITIVE || !metadataId || quoted)
    unquote(work, quote);
  else
    upperAscii(work);
  // Done before the copy is made, so both forms lose the extension.
  catalogRemoveFileNameExtension(infoType == SQL_MAX_TABLE_NAME_LEN ? work : nullptr);
  char *other = nullptr;
  if (pattern != nullptr) {
    other = ramAllocStr(work);
    if (other == nullptr) {
      ramFree(work);
      return failOdbc(BASE_ERR_MEMORY);
    }
    // The catalog argument of SQLTables keeps its escapes in both forms.
    if (escape != '\0' &&
        !(functionId == SQL_API_SQLTABLES && infoType == SQL_MAX_CATALOG_NAME_LEN)) {
      resolveEscapes(work, escape, false);
      resolveEscapes(other, escape, true);
    }
  }
  intptr_t maximum = 0;
  if (connection->getIntInfo(infoType, &maximum) != 0) {
    ramFree(work);
    ramFree(other);
    return 1;
  }
  // The plain form is measured, so escapes kept in the pattern do not count against the maximum; 0
  // means no limit.
  if (maximum != 0 &&
      voCharLen(work, (uint32_t)strlen(work), (voCPType)textCodePage) > (uint32_t)maximum) {
    addOdbcError(BASE_ERR_BAD_LENGTH, tooLongMessage(infoType)) << work << (uint32_t)maximum;
    ramFree(work);
    ramFree(other);
    return 1;
  }
  // The quotes may be gone from the text by now, so this relies on the test made on the argument
  // as passed.
  if ((connection->workArounds & BASE_CAT_WA_UPPER_ARGUMENTS) && !quoted) {
    upperAscii(work);
    if (other != nullptr) upperAscii(other);
  }
  *plain = work;
  if (pattern != nullptr) *pattern = other;
  return 0;
}

int BaseStatement::catalogDriverExecuted() {
  executeFinalize();
  if (numResultCols != 0 && driverCursorName == nullptr) return genDfltCursorName();
  return 0;
}

// The type behind place must match the column: a char pointer for text, int16_t for SQL_SMALLINT,
// int32_t for SQL_INTEGER. A NULL value leaves it unchanged and still returns 0, as does a column
// of any other type.
int BaseStatement::catalogCopyData(uint16_t column, void *place) {
  BaseRecord *r = ird->getRecord(column);
  if (r == nullptr) return 1;
  switch (r->conciseType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: {
      char buffer[CATALOG_TEXT_BUFFER] = {};
      if (textCodePage == voCPUTF8) {
        bool isNull = false;
        if (baseCatReadUtf8(this, column, buffer, CATALOG_TEXT_BUFFER, false, &isNull) != 0)
          return 1;
        if (isNull) return 0;
      } else {
        SQLSMALLINT received = 0;
        BaseOutString out(buffer, (int16_t)CATALOG_TEXT_BUFFER, &received,
                          connection->ansiApplication ? voCPLocale : (voCPType)wideCodePage);
        if (getData(column, SQL_C_CHAR, &out) != 0) return 1;
        if (received == SQL_NULL_DATA) return 0;
      }
      size_t kept = strnlen(buffer, CATALOG_TEXT_KEPT);
      char *copy = ramAllocStr(buffer, kept);
      if (copy == nullptr) return failOdbc(BASE_ERR_MEMORY);
      // The old text is freed once its replacement exists, so a memory failure leaves it in place.
      // The pointer must therefore be initialised before the first call.
      ramFree(*(char **)place);
      *(char **)place = copy;
      return 0;
    }
    case SQL_SMALLINT:
    case SQL_INTEGER: {
      int32_t value = 0;
      SQLINTEGER received = 0;
      BaseOutString out(&value, (int32_t)sizeof value, &received, nullptr);
      if (getData(column, SQL_C_SLONG, &out) != 0) return 1;
      if (received == SQL_NULL_DATA) return 0;
      // Writing all 32 bits into a 16-bit field would overwrite what follows it.
      if (r->conciseType == SQL_SMALLINT)
        *(int16_t *)place = (int16_t)value;
      else
        *(int32_t *)place = value;
      return 0;
    }
    default: return 0;
  }
}

int BaseStatement::catalogDriverFetchComplete() { return setToAllocatedState(0) != 0 ? 1 : 0; }

// Cuts at the last point, so a.b.dbf becomes a.b. Walking by characters of the text code page
// keeps a byte inside a longer character from being taken for a point.
int BaseStatement::catalogRemoveFileNameExtension(char *table) {
  if (table == nullptr || !connection->stripFileExtensions) return 0;
  const char *last = nullptr;
  for (const char *p = table; *p != '\0'; p = voCharNext(p, (voCPType)textCodePage))
    if (*p == '.') last = p;
  if (last != nullptr) table[last - table] = '\0';
  return 0;
}

// Reads a text column as wide characters and converts it to UTF-8 itself, so that a value too long
// for the buffer can be cut between characters. A size of 1 or less gives an empty string without
// reading the column.
int baseCatReadUtf8(BaseStatement *s, uint16_t column, char *buffer, int16_t size,
                    bool throughHolder, bool *isNull) {
  buffer[0] = '\0';
  *isNull = false;
  if (size <= 1) return 0;
  // A wide unit for every byte of the room: the UTF-8 form of a character
  // never takes fewer bytes than its units.
  const int32_t room = (int32_t)size * BASE_WIDE_UNIT;
  // The extra zeroed unit lies outside the room given to the driver.
  SQLWCHAR *wide = (SQLWCHAR *)ramAllocZ((size_t)room + BASE_WIDE_UNIT);
  if (wide == nullptr) return failOdbc(BASE_ERR_MEMORY);
  SQLINTEGER received = 0;
  BaseOutString out(wide, room, &received, nullptr, voCPUCS2);
  int rc = throughHolder ? s->baseGetData(column, SQL_C_WCHAR, &out)
                         : s->getData(column, SQL_C_WCHAR, &out);
  if (rc == 0 && received == SQL_NULL_DATA) *isNull = true;
  if (rc != 0 || *isNull) {
    ramFree(wide);
    return rc;
  }
  int32_t units = 0;
  while (units < size && wide[units] != 0) units++;
  voUnicodeInfo info;
  setUnicodeInfo(info, voCPUTF8);
  void *text = nullptr;
  int32_t length = 0;
  rc = s->getConnection()->applyCodePage(InternalWChar, wide, units * BASE_WIDE_UNIT, InternalChar,
                                         &text, &length, info, 1, 0, 0);
  ramFree(wide);
  if (rc != 0) return 1;
  // Cut before a character that does not fit whole.
  int32_t kept = length < size ? length : size - 1;
  // With size 4 and the bytes 61 62 C3 A9, kept starts at 3 on a continuation byte and moves back
  // to 2, the lead byte, so the result is "ab" rather than half a character.
  if (kept < length)
    while (kept > 0 && (((const uint8_t *)text)[kept] & UTF8_FOLLOW_MASK) == UTF8_FOLLOW_BITS)
      kept--;
  memcpy(buffer, text, (size_t)kept);
  buffer[kept] = '\0';
  ramFree(text);
  return 0;
}
