/*
 * Builds and delivers the results of SQLTables and SQLColumns. The public calls restore saved
 * arguments, run an internal operation that can be suspended and resumed by stage, and let
 * baseCatFinish close the call. SQLTables puts one row in its holder for each driver row, or
 * builds the table-types list from a fixed word table. SQLColumns keeps tables that own their
 * columns, so its cursor is a pair of positions; where the driver does not do columns itself, it
 * may also list the tables through SQLTablesInternal and describe a query on each. What a resumed
 * call needs lies on the re-entry stack with the stage on top, so values must be popped in the
 * reverse of the order they were pushed.
 */
#include "odbc/statement/basecattables.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "foundation/voerror.h"
#include "odbc/connection/basedrec.h"
#include "odbc/statement/basedescribe.h"
#include "odbc/statement/basesqls.h"
#include "odbc/statement/basestmtfields.h"

namespace {

// Room for a catalog, schema or table name read while grouping rows.
enum : int16_t { NAME_BUFFER = 129 };
// Room for one text column of SQLColumns.
enum : int16_t { TEXT_BUFFER = 255 };

// SQL_CATALOG_LOCATION answers.
enum : intptr_t { CATALOG_AT_START = SQL_CL_START, CATALOG_AT_END = SQL_CL_END };

// selectAllText uses sizeof on this array, which counts the terminating NUL as well, 15 bytes for
// 14 characters.
const char kSelectAll[] = "SELECT * FROM ";

// The word has to be in upper case, because baseTableTypeBits raises the letters of the list
// before comparing. The bit goes into a set of eight.
struct TypeWord {
  const char *word;
  uint8_t bit;
};
const TypeWord kTypeWords[] = {{"TABLE", BASE_TT_TABLE},
                               {"VIEW", BASE_TT_VIEW},
                               {"SYSTEM TABLE", BASE_TT_SYSTEM_TABLE},
                               {"ALIAS", BASE_TT_ALIAS},
                               {"SYNONYM", BASE_TT_SYNONYM},
                               {"GLOBAL TEMPORARY", BASE_TT_GLOBAL_TEMPORARY},
                               {"LOCAL TEMPORARY", BASE_TT_LOCAL_TEMPORARY}};

// The rows of a table-types request, in their order.
const TypeWord kTypeRows[] = {{"TABLE", BASE_TT_TABLE},
                              {"SYSTEM TABLE", BASE_TT_SYSTEM_TABLE},
                              {"SYNONYM", BASE_TT_SYNONYM},
                              {"VIEW", BASE_TT_VIEW},
                              {"ALIAS", BASE_TT_ALIAS},
                              {"GLOBAL_TEMPORARY", BASE_TT_GLOBAL_TEMPORARY},
                              {"LOCAL_TEMPORARY", BASE_TT_LOCAL_TEMPORARY}};

// With an explicit length of 1 a single byte is read, so the text needs no terminator. A null
// pointer is not a percent.
bool isPercent(const SQLCHAR *text, SQLSMALLINT length) {
  if (text == nullptr) return false;
  if (length == 1) return text[0] == '%';
  return length == SQL_NTS && strcmp((const char *)text, "%") == 0;
}

// A null argument is not an empty one: the list requests of SQLTables need explicit empty strings,
// while null leaves the name unrestricted.
bool isEmptyArg(const SQLCHAR *text, SQLSMALLINT length) {
  if (text == nullptr) return false;
  return length == 0 || (length == SQL_NTS && text[0] == '\0');
}

// Null counts as a wildcard because it can stand for many names. An underscore counts too, so a
// plain name such as ORDER_ITEMS is treated as one that may match several tables.
bool hasWildcard(const char *text) {
  return text == nullptr || strchr(text, '%') != nullptr || strchr(text, '_') != nullptr;
}

int failMemory() { return failOdbc(BASE_ERR_MEMORY); }

// Copies a text of a row (null stays null); 0, or 1.
int copyText(char **to, const char *from) {
  // The target is left untouched for a null source, so the field must already be null for NULL to
  // be recorded.
  if (from == nullptr) return 0;
  *to = ramAllocStr(from);
  return *to == nullptr ? failMemory() : 0;
}

// One text column of the driver's current row into buffer (size bytes);
// *isNull when NULL. 0, or 1.
int readText(BaseStatement *s, uint16_t column, char *buffer, int16_t size, bool *isNull) {
  if (s->getTextCodePage() == voCPUTF8)
    return baseCatReadUtf8(s, column, buffer, size, false, isNull);
  SQLSMALLINT received = 0;
  // The buffer starts as an empty string, so it can be read as text even if the column delivers
  // nothing.
  buffer[0] = '\0';
  // The text form depends on the application: the locale's for an ANSI one, the statement's wide
  // code page otherwise.
  BaseOutString out(buffer, size, &received,
                    s->getConnection()->isAnsiApplication()
                        ? voCPLocale
                        : (voCPType)BaseStmtFields::wideCodePage(s));
  if (s->getData(column, SQL_C_CHAR, &out) != 0) return 1;
  *isNull = received == SQL_NULL_DATA;
  return 0;
}

// The same through the current holder (baseGetData), for inner results.
int readHolderText(BaseStatement *s, uint16_t column, char *buffer, int16_t size, bool *isNull) {
  if (s->getTextCodePage() == voCPUTF8)
    return baseCatReadUtf8(s, column, buffer, size, true, isNull);
  SQLSMALLINT received = 0;
  buffer[0] = '\0';
  // Unlike readText, this reads in the locale's form whatever the kind of application.
  BaseOutString out(buffer, size, &received, voCPLocale);
  if (s->baseGetData(column, SQL_C_CHAR, &out) != 0) return 1;
  *isNull = received == SQL_NULL_DATA;
  return 0;
}

// The size follows cType: SQL_C_SHORT gives 2 bytes and anything else 4, so value must point to an
// int16_t or an int32_t to match. Callers test isNull before they use the number.
int readNumber(BaseStatement *s, uint16_t column, int16_t cType, void *value, bool *isNull) {
  SQLINTEGER received = 0;
  BaseOutString out(value, (int32_t)(cType == SQL_C_SHORT ? sizeof(int16_t) : sizeof(int32_t)),
                    &received, nullptr);
  if (s->getData(column, cType, &out) != 0) return 1;
  *isNull = received == SQL_NULL_DATA;
  return 0;
}

// An unknown nullability gives an empty string, which is the ODBC answer for IS_NULLABLE in that
// case.
const char *nullableText(int16_t nullable) {
  return nullable == SQL_NO_NULLS ? "NO" : nullable == SQL_NULLABLE ? "YES" : "";
}

// Drops the diagnostics posted since the list held count records.
void dropDiagnosticsSince(VoErrorList *list, uint32_t count) {
  if (list == nullptr) return;
  // The flag is cleared whatever the count is, so a memory error noted while trying one table does
  // not stay behind in the list.
  list->listFlags &= (uint8_t)~VO_ERRLIST_MEMORY_PENDING;
  while (list->count > count) {
    VoError *gone = list->removeLastError();
    // A removed record belongs to this loop, which deletes it unless it reports itself as static.
    if (gone != nullptr && !gone->isStatic()) delete gone;
  }
}

// A null sorts before a text: null against "A" gives 0 - 1 = -1, and two nulls give 0. Other texts
// follow the collation of the current locale.
int compareText(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  return strcoll(a, b);
}

// The verbose type and subcode of the datetime and interval types.
enum : int16_t { VERBOSE_DATETIME = SQL_DATETIME, VERBOSE_INTERVAL = SQL_INTERVAL };
enum : int16_t { FIRST_INTERVAL = 101, LAST_INTERVAL = 113, INTERVAL_BASE = 100 };
// The distance from the ODBC 3 datetime codes to the ODBC 2 ones: 91 - 9 = 82, so 91, 92 and 93
// become 9, 10 and 11.
enum : int16_t { ODBC2_DATETIME_SHIFT = SQL_TYPE_DATE - SQL_DATE };

bool isDatetime(int16_t t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
bool isInterval(int16_t t) { return t >= FIRST_INTERVAL && t <= LAST_INTERVAL; }

// A precision or length deduction for a size that may not fit 16 bits.
int32_t precisionOf(int16_t type, int32_t size) {
  // deducePrecision takes 16 bits, so a larger size is returned as it stands. Cast down, 70000
  // would arrive there as 4464.
  if (size > INT16_MAX || size < INT16_MIN) return size;
  return deducePrecision(type, (int16_t)size, BASE_SIGN_UNKNOWN);
}

// Either number outside 16 bits bypasses deduceLength. A type sized in octets then answers with
// its size and another type with the length the driver gave, so size 100000 gives 100000 for the
// first kind.
int32_t lengthOf(int16_t type, int32_t size, int16_t scale, int32_t length) {
  if (size > INT16_MAX || size < INT16_MIN || length > INT16_MAX || length < INT16_MIN)
    return isOctetSizedSqlType(type) ? size : length;
  return deduceLength(type, (int16_t)size, scale, (int16_t)length);
}

}  // namespace

// The value of SQL_DATA_TYPE: the three datetime types share SQL_DATETIME and the intervals share
// SQL_INTERVAL, and baseCatSubcode tells them apart again.
int16_t baseCatVerboseType(int16_t type) {
  if (isDatetime(type)) return VERBOSE_DATETIME;
  if (isInterval(type)) return VERBOSE_INTERVAL;
  return type;
}

// SQL_TYPE_TIMESTAMP gives 93 - 91 + 1 = 3, and interval type 101 gives 101 - 100 = 1. The result
// 0 means that the type has no subcode, which getData turns into NULL.
int16_t baseCatSubcode(int16_t type) {
  if (isDatetime(type)) return (int16_t)(type - SQL_TYPE_DATE + SQL_CODE_DATE);
  if (isInterval(type)) return (int16_t)(type - INTERVAL_BASE);
  return 0;
}

// An application with ODBC 2 behaviour sees timestamp 93 as 93 - 82 = 11. Types outside the
// datetime range pass through unchanged.
int16_t baseCatAppType(BaseStatement *s, int16_t type) {
  return s->getConnection()->odbc2Behaviour() && isDatetime(type)
             ? (int16_t)(type - ODBC2_DATETIME_SHIFT)
             : type;
}

int32_t baseCatPrecision(int16_t type, int32_t size) { return precisionOf(type, size); }
int32_t baseCatLength(int16_t type, int32_t size, int16_t scale, int32_t length) {
  return lengthOf(type, size, scale, length);
}

// A null or empty list asks for every type. Otherwise the bits of the recognised words are joined:
// "TABLE,'view'" gives the table and view bits. Unknown words add nothing, so a list made up of
// them gives 0 and not BASE_TT_ALL.
uint8_t baseTableTypeBits(const char *list, int32_t length) {
  if (list == nullptr || length == 0 || (length == SQL_NTS && list[0] == '\0')) return BASE_TT_ALL;
  size_t n = length == SQL_NTS ? strlen(list) : (size_t)(length < 0 ? 0 : length);
  uint8_t bits = 0;
  size_t at = 0;
  // In "TABLE,VIEW" n is 10: the first item ends at 5 and the next starts at 6, ends at 10 and
  // sets at to 11, which ends the loop. After a trailing comma at equals n, and the empty item
  // there matches no word.
  while (at <= n) {
    while (at < n && list[at] == ' ') at++;
    size_t end = at;
    while (end < n && list[end] != ',') end++;
    size_t from = at, to = end;
    // One pair of single quotes is taken off. The length test keeps a lone quote from counting as
    // both the opening and the closing one.
    if (to - from >= 2 && list[from] == '\'' && list[to - 1] == '\'') from++, to--;
    for (const TypeWord &w : kTypeWords) {
      size_t wl = strlen(w.word);
      // Lengths must agree first, so TABLES does not match TABLE and the loop below stays inside
      // the item.
      if (to - from != wl) continue;
      bool same = true;
      for (size_t i = 0; i < wl && same; i++) {
        char c = list[from + i];
        // Only ASCII letters are raised, so the match does not depend on the locale.
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        same = c == w.word[i];
      }
      if (same) bits |= w.bit;
    }
    at = end + 1;
  }
  return bits;
}

// ---------------------------------------------------------------- SQLTables

TablesRowInfo::~TablesRowInfo() {
  ramFree(tableType);
  ramFree(tableCat);
  ramFree(tableSchem);
  ramFree(tableName);
  ramFree(remarks);
}

// Gives the address of the field and not its text, so the caller can store a pointer there as well
// as read one. The numbers are the ODBC column positions of SQLTables.
void *TablesRowInfo::place(uint16_t column) {
  switch (column) {
    case 1: return &tableCat;
    case 2: return &tableSchem;
    case 3: return &tableName;
    case 4: return &tableType;
    case 5: return &remarks;
    default: return nullptr;
  }
}

// The order is the one ODBC sets for SQLTables: type, catalog, schema, name. In the list modes a
// row has one field filled, and that field decides. Types are compared by bytes, names by the
// locale's collation.
int TablesRowInfo::compare(const VoObject *other) const {
  const TablesRowInfo *o = static_cast<const TablesRowInfo *>(other);
  int c = 0;
  if (tableType != nullptr &&
      (c = o->tableType == nullptr ? 1 : strcmp(tableType, o->tableType)) != 0)
    return c;
  if (tableCat != nullptr && (c = compareText(tableCat, o->tableCat)) != 0) return c;
  if (tableSchem != nullptr && (c = compareText(tableSchem, o->tableSchem)) != 0) return c;
  if (tableName != nullptr) return compareText(tableName, o->tableName);
  return 0;
}

int TablesRowInfo::isRowValid(BaseCatalogInfo *holder) {
  BaseTablesInfo *h = static_cast<BaseTablesInfo *>(holder);
  // The list modes never pass their arguments through verifyInputLength, so the holder has no
  // patterns to test and the row stays.
  if (h->mode != BASE_TABLES_ORDINARY) return 1;
  return BaseCatalogInfo::checkColumn(tableSchem, h->schemaPattern, 0) &&
         BaseCatalogInfo::checkColumn(tableName, h->tablePattern, 1);
}

BaseTablesInfo::~BaseTablesInfo() {
  ramFree(catalog);
  ramFree(schema);
  ramFree(table);
  ramFree(catalogPattern);
  ramFree(schemaPattern);
  ramFree(tablePattern);
}

// Adds a row for each type whose bit is set and fills TABLE_TYPE alone, as ODBC lays down for a
// type list. The caller has to make sure that some bit is set, or the result is empty.
int BaseTablesInfo::getTableTypeRows() {
  for (const TypeWord &w : kTypeRows) {
    if (!(typeBits & w.bit)) continue;
    TablesRowInfo *row = new TablesRowInfo();
    if (row == nullptr) return failMemory();
    row->tableType = ramAllocStr(w.word);
    // Until add succeeds the row belongs to this method, so both failures delete it here.
    // Afterwards the holder owns it.
    if (row->tableType == nullptr || rows.add(row) != 0) {
      delete row;
      return failMemory();
    }
  }
  return 0;
}

SQLRETURN BaseStatement::SQLTables(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                   SQLSMALLINT schemaLength, SQLCHAR *table,
                                   SQLSMALLINT tableLength, SQLCHAR *types,
                                   SQLSMALLINT typesLength) {
  BaseStatementCall call(this, SQL_API_SQLTABLES);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  // The entries hold the addresses of the parameters. That lets baseCatResume write saved values
  // into them, and baseCatFinish read them if the call is suspended.
  std::initializer_list<BaseCatArg> args = {
      baseCatArg(catalog), baseCatArg(catalogLength), baseCatArg(schema), baseCatArg(schemaLength),
      baseCatArg(table),   baseCatArg(tableLength),   baseCatArg(types),  baseCatArg(typesLength)};
  // This has to come before the parameters are used: on a resumed call the values to work with are
  // the saved ones, not those just passed.
  baseCatResume(this, args);
  int rc = SQLTablesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength,
                             types, typesLength, 0);
  return baseCatFinish(call, this, rc, args);
}

// Runs from the stage found on the re-entry stack: set up the holder, run the driver hook, collect
// rows. SQLColumnsInternal also calls it with fromColumns set to get a list of tables, and its
// holder then stands in front of the columns holder. Returns 0 on success and also when suspended,
// so callers must check reentryPending.
int BaseStatement::SQLTablesInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                     SQLSMALLINT schemaLength, SQLCHAR *table,
                                     SQLSMALLINT tableLength, SQLCHAR *types,
                                     SQLSMALLINT typesLength, uint32_t fromColumns) {
  // The type list as a NUL-terminated copy for the driver.
  char *typeText = nullptr;
  if (types != nullptr) {
    // A negative length other than SQL_NTS is treated as zero. The copy is made again on a resumed
    // call, since the hook may run again and needs it.
    size_t n = typesLength == SQL_NTS ? strlen((const char *)types)
                                      : (size_t)(typesLength < 0 ? 0 : typesLength);
    typeText = ramAllocStr((const char *)types, n);
    if (typeText == nullptr) return failMemory();
  }
  // Frees the copy on each return below, including suspensions and failures.
  struct Owned {
    char *text;
    ~Owned() { ramFree(text); }
  } owned{typeText};

  size_t stage = baseCatStage(this);
  // A resumed call finds the holder it linked earlier as the statement's current one.
  BaseTablesInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseTablesInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseTablesInfo(this);
    if (h == nullptr) return failMemory();
    // Linking hands the holder to the statement. A failure here must still delete it, while later
    // failures just return and leave it linked.
    if (catalogStmtLink(h) != 0) {
      delete h;
      return 1;
    }
    if (catalogInit(NUM_FIELDS_TABLES, BASE_TABLES_COL_INFO, 0) != 0) return 1;
    const bool noSchema = isEmptyArg(schema, schemaLength);
    const bool noTable = isEmptyArg(table, tableLength);
    intptr_t maximum = 0;
    // The special requests need the exact pairing of "%" with empty strings: catalogs for ("%",
    // "", ""), schemas for ("", "%", ""), types for ("", "", "") with "%" as the type list. A null
    // in place of an empty string makes the request an ordinary one.
    if (isPercent(catalog, catalogLength) && noSchema && noTable) {
      h->mode = BASE_TABLES_CATALOGS;
      if (connection->getIntInfo(SQL_MAX_CATALOG_NAME_LEN, &maximum) != 0) return 1;
      // A maximum length of 0 is taken to mean that the data source has no catalogs, so there is
      // nothing to list. Schemas are handled the same way below.
      if (maximum == 0) return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
    } else if (isEmptyArg(catalog, catalogLength) && isPercent(schema, schemaLength) && noTable) {
      h->mode = BASE_TABLES_SCHEMAS;
      if (connection->getIntInfo(SQL_MAX_SCHEMA_NAME_LEN, &maximum) != 0) return 1;
      if (maximum == 0) return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
    } else if (isEmptyArg(catalog, catalogLength) && noSchema && noTable &&
               isPercent(types, typesLength)) {
      // typeBits is not set from the arguments in this mode. The test after the hook decides
      // between the fixed rows and the driver's.
      h->mode = BASE_TABLES_TYPES;
    } else {
      h->mode = BASE_TABLES_ORDINARY;
      if (verifyInputLength((const char *)catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN,
                            &h->catalog, &h->catalogPattern) != 0 ||
          verifyInputLength((const char *)schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema,
                            &h->schemaPattern) != 0 ||
          verifyInputLength((const char *)table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table,
                            &h->tablePattern) != 0)
        return 1;
      // A missing list is passed with length 0 and gives BASE_TT_ALL. The extra bit marks a
      // request made on behalf of SQLColumns.
      h->typeBits = (uint8_t)((fromColumns ? BASE_TT_FROM_COLUMNS : 0) |
                              baseTableTypeBits(typeText, typeText != nullptr ? SQL_NTS : 0));
    }
  }
  if (stage <= BASE_CAT_STAGE_HOOK) {
    baseCatRunAgain(this);
    if (executeTables(typeText) != 0) return 1;
    // The hook has not finished, so the end of the execution must wait. The resumed call enters
    // this block again at the hook stage.
    if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_HOOK);
    if (catalogDriverExecuted() != 0) return 1;
  }
  // With bits known, the type list comes from the fixed table and no driver row is fetched, so the
  // request is completed here in place of the fetch loop.
  if (h->mode == BASE_TABLES_TYPES && h->typeBits != 0) {
    if (h->getTableTypeRows() != 0 || catalogDriverFetchComplete() != 0) return 1;
    executeFinalize();
    return 0;
  }
  return baseCatFetchLoop(this, [this, h]() {
    TablesRowInfo *row = new TablesRowInfo();
    if (row == nullptr) return failMemory();
    // The row is added before it is filled: if copying a column fails, the holder already owns the
    // row and nothing has to be freed here.
    if (h->rows.add(row) != 0) {
      delete row;
      return failMemory();
    }
    // A list request copies the one column it is about, and the row's other fields stay null.
    switch (h->mode) {
      case BASE_TABLES_SCHEMAS: return catalogCopyData(2, &row->tableSchem);
      case BASE_TABLES_CATALOGS: return catalogCopyData(1, &row->tableCat);
      case BASE_TABLES_TYPES: return catalogCopyData(4, &row->tableType);
      default: return baseCatCopyColumns(this, row, 1, NUM_FIELDS_TABLES);
    }
  });
}

// ---------------------------------------------------------------- SQLColumns

PerColumnInfo::~PerColumnInfo() {
  ramFree(columnName);
  ramFree(typeName);
  ramFree(remarks);
  ramFree(columnDef);
  ramFree(isNullable);
}

int PerColumnInfo::compare(const VoObject *other) const {
  return ordinal < static_cast<const PerColumnInfo *>(other)->ordinal ? -1 : 1;
}

// Reads what belongs to the column from the driver's current row. Catalog, schema and table (1 to
// 3) are read by the caller for grouping, and 14 and 15 are derived from dataType in getData. The
// order matters: the octet length needs dataType and columnSize, and the IS_NULLABLE text needs
// nullable.
int PerColumnInfo::initialize(BaseStatement *s) {
  char buffer[TEXT_BUFFER];
  bool isNull = false;
  struct TextColumn {
    uint16_t column;
    char **field;
  };
  const TextColumn texts[] = {{4, &columnName}, {6, &typeName}, {12, &remarks}, {13, &columnDef}};
  for (const TextColumn &t : texts) {
    if (readText(s, t.column, buffer, TEXT_BUFFER, &isNull) != 0) return 1;
    if (!isNull && copyText(t.field, buffer) != 0) return 1;
  }
  struct SmallColumn {
    uint16_t column;
    int16_t *field;
  };
  // A NULL number is kept as 0. For the ordinal the caller reads 0 as not given and puts in the
  // column's position.
  const SmallColumn smalls[] = {{5, &dataType}, {9, &decimalDigits}, {10, &radix}, {11, &nullable}};
  for (const SmallColumn &c : smalls) {
    int16_t v = 0;
    if (readNumber(s, c.column, SQL_C_SHORT, &v, &isNull) != 0) return 1;
    *c.field = isNull ? 0 : v;
  }
  struct IntColumn {
    uint16_t column;
    int32_t *field;
  };
  const IntColumn ints[] = {{7, &columnSize}, {8, &bufferLength}, {17, &ordinal}};
  for (const IntColumn &c : ints) {
    int32_t v = 0;
    if (readNumber(s, c.column, SQL_C_LONG, &v, &isNull) != 0) return 1;
    *c.field = isNull ? 0 : v;
  }
  int32_t octets = 0;
  if (readNumber(s, 16, SQL_C_LONG, &octets, &isNull) != 0) return 1;
  // Without an octet length from the driver, a type sized in octets uses its column size. Other
  // types get the marker that getData delivers as NULL.
  octetLength = !isNull                         ? octets
                : isOctetSizedSqlType(dataType) ? columnSize
                                                : BASE_CAT_NULL_MARKER;
  if (readText(s, 18, buffer, TEXT_BUFFER, &isNull) != 0) return 1;
  return copyText(&isNullable, isNull ? nullableText(nullable) : buffer);
}

// Columns are added before their ordinals are read, so the array starts out marked unsorted.
// sortColumns clears the mark and sorts once the table is complete.
PerTableInfo::PerTableInfo() { columns.sortFlags |= VO_ARRAY_UNSORTED_1; }

PerTableInfo::~PerTableInfo() {
  columns.deleteContents();
  ramFree(tableCat);
  ramFree(tableSchem);
  ramFree(tableName);
}

// A length of -1 means NULL for catalog and schema and leaves the field null. A table name with a
// negative length becomes an empty text instead.
int PerTableInfo::initialize(const char *catalog, int32_t catalogLength, const char *schema,
                             int32_t schemaLength, const char *table, int32_t tableLength) {
  if (catalog != nullptr && catalogLength != -1) {
    tableCat = ramAllocStr(catalog, (size_t)catalogLength);
    if (tableCat == nullptr) return failMemory();
  }
  if (schema != nullptr && schemaLength != -1) {
    tableSchem = ramAllocStr(schema, (size_t)schemaLength);
    if (tableSchem == nullptr) return failMemory();
  }
  if (table != nullptr) {
    tableName = ramAllocStr(table, (size_t)(tableLength < 0 ? 0 : tableLength));
    if (tableName == nullptr) return failMemory();
  }
  return 0;
}

int PerTableInfo::compare(const VoObject *other) const {
  const PerTableInfo *o = static_cast<const PerTableInfo *>(other);
  int c = 0;
  if (tableCat != nullptr && (c = compareText(tableCat, o->tableCat)) != 0) return c;
  if (tableSchem != nullptr && (c = compareText(tableSchem, o->tableSchem)) != 0) return c;
  return compareText(tableName, o->tableName);
}

// This test also changes the table: columns that do not match the column pattern are deleted, and
// a table left without columns is itself invalid.
int PerTableInfo::isRowValid(BaseCatalogInfo *holder) {
  BaseColumnsInfo *h = static_cast<BaseColumnsInfo *>(holder);
  if (!BaseCatalogInfo::checkColumn(tableSchem, h->schemaPattern, 0) ||
      !BaseCatalogInfo::checkColumn(tableName, h->tablePattern, 1))
    return 0;
  // The loop runs from the end because a deletion moves the later columns down. Counting from
  // count to 1 also keeps the unsigned index from wrapping.
  for (uint32_t i = columns.count; i > 0; i--)
    if (!BaseCatalogInfo::checkColumn(column(i - 1)->columnName, h->columnPattern, 0))
      columns.deleteAtIndex(i - 1);
  return columns.count != 0 ? 1 : 0;
}

BaseColumnsInfo::~BaseColumnsInfo() {
  ramFree(catalog);
  ramFree(schema);
  ramFree(table);
  ramFree(column);
  ramFree(schemaPattern);
  ramFree(tablePattern);
  ramFree(columnPattern);
  ramFree(queryText);
}

// Moves the pair (tablePosition, columnPosition) to the next column, while currentRow counts rows
// from 1 and is 0 before the first. With tables of 2 and 3 columns, rows 1 and 2 are (0,0) and
// (0,1); for row 3 the column index reaches 2, and the loop goes on to (1,0).
int BaseColumnsInfo::fetch(uint16_t *status) {
  uint32_t t = tablePosition;
  uint32_t c = columnPosition;
  if (currentRow == 0) {
    t = 0;
    c = 0;
  } else if (t < rows.count) {
    c++;
  }
  // A loop and not a single step, so that tables without columns are passed over.
  while (t < rows.count && c >= tableAt(t)->columns.count) {
    t++;
    c = 0;
  }
  // The positions are left as they were, so another fetch at the end gives the same answer.
  if (t >= rows.count) {
    *status = BASE_CAT_NO_MORE_ROWS;
    return 0;
  }
  tablePosition = t;
  columnPosition = (uint16_t)c;
  currentRow++;
  *status = BASE_CAT_ROW;
  return 0;
}

// Rows count from 1. The cursor moves forward only, so an earlier row means starting over, and the
// cost grows with the row number. If the result is too short, the cursor stays on its last row and
// the status says so.
int BaseColumnsInfo::fetchRandom(uint32_t row, uint16_t *status) {
  if (row < currentRow) {
    currentRow = 0;
    tablePosition = 0;
    columnPosition = 0;
  }
  while (currentRow < row) {
    if (fetch(status) != 0) return 1;
    if (*status != BASE_CAT_ROW) {
      *status = BASE_CAT_BEYOND_END;
      return 0;
    }
  }
  *status = BASE_CAT_ROW;
  return 0;
}

int BaseColumnsInfo::getData(uint16_t col, int16_t cType, BaseOutString *out) {
  // Without a current row, every column reads as NULL instead of indexing past the arrays.
  if (col == 0 || currentRow == 0 || tablePosition >= rows.count) return baseCatNull(cType, out);
  PerTableInfo *t = tableAt(tablePosition);
  if (columnPosition >= t->columns.count) return baseCatNull(cType, out);
  PerColumnInfo *c = t->column(columnPosition);
  BaseStatement *s = statement;
  const int16_t type = c->dataType;
  switch (col) {
    case 1: return baseCatText(s, col, cType, out, t->tableCat, textForm);
    case 2: return baseCatText(s, col, cType, out, t->tableSchem, textForm);
    case 3: return baseCatText(s, col, cType, out, t->tableName, textForm);
    case 4: return baseCatText(s, col, cType, out, c->columnName, textForm);
    case 5: return baseCatNumber(s, col, cType, out, baseCatAppType(s, type), InternalSmallInt);
    case 6: return baseCatText(s, col, cType, out, c->typeName, textForm);
    case 7:
      // Size, length, scale and radix are stored as the driver gave them and deduced from the type
      // on delivery.
      return baseCatNumber(s, col, cType, out, precisionOf(type, c->columnSize), InternalUInteger);
    case 8:
      return baseCatNumber(s, col, cType, out,
                           lengthOf(type, c->columnSize, c->decimalDigits, c->bufferLength),
                           InternalUInteger);
    case 9:
    case 10: {
      int32_t v = col == 9 ? deduceScale(type, c->decimalDigits) : deduceRadix(type, c->radix);
      // Scale and radix have a marker for types they do not apply to, which has to become NULL and
      // not a number.
      if (v == BASE_DEDUCE_NOT_APPLICABLE) return baseCatNull(cType, out);
      return baseCatNumber(s, col, cType, out, v, InternalSmallInt);
    }
    case 11: return baseCatNumber(s, col, cType, out, c->nullable, InternalSmallInt);
    case 12: return baseCatText(s, col, cType, out, c->remarks, textForm);
    case 13: return baseCatText(s, col, cType, out, c->columnDef, textForm);
    case 14: return baseCatNumber(s, col, cType, out, baseCatVerboseType(type), InternalSmallInt);
    case 15:
      // A subcode exists for datetime and interval types alone, so 0 becomes NULL.
      if (baseCatSubcode(type) == 0) return baseCatNull(cType, out);
      return baseCatNumber(s, col, cType, out, baseCatSubcode(type), InternalSmallInt);
    case 16:
      if (c->octetLength == BASE_CAT_NULL_MARKER) return baseCatNull(cType, out);
      return baseCatNumber(s, col, cType, out, c->octetLength, InternalInteger);
    case 17: return baseCatNumber(s, col, cType, out, c->ordinal, InternalUInteger);
    case 18: return baseCatText(s, col, cType, out, c->isNullable, textForm);
    default: return baseCatNull(cType, out);
  }
}

namespace {

// Sorts a table's columns by ordinal; 0, or 1.
int sortColumns(PerTableInfo *t) {
  // Null is expected here: the first road calls this before it has a first table. A single column
  // needs no sorting.
  if (t == nullptr || t->columns.count < 2) return 0;
  t->columns.sortFlags &= (uint8_t)~VO_ARRAY_UNSORTED_1;
  if (t->columns.realResort() != 0) return failMemory();
  return 0;
}

// A new table with copies of the names (null for NULL) added to h; null.
PerTableInfo *addTable(BaseColumnsInfo *h, const char *cat, const char *schem, const char *name) {
  PerTableInfo *t = new PerTableInfo();
  if (t == nullptr) {
    failMemory();
    return nullptr;
  }
  // Adding comes last, so whichever step fails, the table is not yet in the holder and can be
  // deleted here.
  if (copyText(&t->tableCat, cat) != 0 || copyText(&t->tableSchem, schem) != 0 ||
      copyText(&t->tableName, name) != 0 || h->rows.add(t) != 0) {
    delete t;
    failMemory();
    return nullptr;
  }
  return t;
}

// The columns of a described query, one per IRD record; 0, or 1.
int addDescribedColumns(BaseStatement *s, PerTableInfo *t, uint16_t count) {
  for (uint16_t i = 1; i <= count; i++) {
    BaseIRDRecord *r = static_cast<BaseIRDRecord *>(s->getIrd()->getRecord(i));
    // A missing record is passed over, but the later columns keep their position in the query as
    // ordinal.
    if (r == nullptr) continue;
    PerColumnInfo *c = new PerColumnInfo();
    if (c == nullptr) return failMemory();
    if (t->columns.add(c) != 0) {
      delete c;
      return failMemory();
    }
    // The base column's name is preferred, since the record's own name may be a label. It is used
    // when the base name is null or empty.
    const char *name =
        r->baseColumnName != nullptr && r->baseColumnName[0] != '\0' ? r->baseColumnName : r->name;
    if (copyText(&c->columnName, name) != 0) return 1;
    if (r->typeInfo != nullptr && copyText(&c->typeName, r->typeInfo->typeName) != 0) return 1;
    c->dataType = r->conciseType;
    // Types sized in octets, and GUIDs, take size and octet length from the record's length. The
    // others take the precision, and their octet length is delivered as NULL.
    if (isOctetSizedSqlType(r->conciseType) || r->conciseType == SQL_GUID) {
      c->columnSize = r->length;
      c->octetLength = r->length;
    } else {
      c->columnSize = r->precision;
      c->octetLength = BASE_CAT_NULL_MARKER;
    }
    c->decimalDigits = r->scale;
    c->nullable = r->nullable;
    c->ordinal = i;
    if (copyText(&c->isNullable, nullableText(r->nullable)) != 0) return 1;
  }
  return 0;
}

// Appends text with every quote character doubled.
void appendQuoted(BaseStatement *, char *to, size_t *at, const char *text, char quote) {
  // With a double quote as the quote character, a"b becomes a""b. The caller must provide up to
  // twice the length of text, and adds the enclosing quotes and the terminator itself.
  for (const char *p = text; *p != '\0'; p++) {
    to[(*at)++] = *p;
    if (*p == quote) to[(*at)++] = quote;
  }
}

// "SELECT * FROM " and the table's qualified name; null when memory is short.
char *selectAllText(PerTableInfo *t, char quote, const char *separator, intptr_t location) {
  const bool hasCatalog = t->tableCat != nullptr && t->tableCat[0] != '\0';
  const bool hasSchema = t->tableSchem != nullptr && t->tableSchem[0] != '\0';
  // The schema counts twice because each of its characters could be a quote to double. The 4
  // covers two enclosing quotes and the dot, with one byte over. The terminator is already in
  // sizeof kSelectAll.
  size_t room = sizeof kSelectAll + 2 * strlen(separator) + 4 +
                (hasCatalog ? strlen(t->tableCat) : 0) +
                (hasSchema ? 2 * strlen(t->tableSchem) : 0) +
                (t->tableName != nullptr ? strlen(t->tableName) : 0);
  char *text = (char *)ramAlloc(room);
  if (text == nullptr) return nullptr;
  size_t at = 0;
  auto put = [&](const char *s) {
    size_t n = strlen(s);
    memcpy(text + at, s, n);
    at += n;
  };
  put(kSelectAll);
  if (location == CATALOG_AT_START && hasCatalog) {
    put(t->tableCat);
    put(separator);
  }
  if (hasSchema) {
    // A blank is the ODBC answer for a source without quoted identifiers, so it turns quoting off.
    const bool quoting = quote != ' ' && quote != '\0';
    if (quoting) text[at++] = quote;
    if (quoting)
      appendQuoted(nullptr, text, &at, t->tableSchem, quote);
    else
      put(t->tableSchem);
    if (quoting) text[at++] = quote;
    // The dot after the schema is fixed. The separator asked from the connection joins the catalog
    // alone.
    text[at++] = '.';
  }
  if (t->tableName != nullptr) put(t->tableName);
  // With the catalog at the end and "@" as separator, table T of catalog C ends up as T@C.
  if (location == CATALOG_AT_END && hasCatalog) {
    put(separator);
    put(t->tableCat);
  }
  text[at] = '\0';
  return text;
}

}  // namespace

SQLRETURN BaseStatement::SQLColumns(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                    SQLSMALLINT schemaLength, SQLCHAR *table,
                                    SQLSMALLINT tableLength, SQLCHAR *column,
                                    SQLSMALLINT columnLength) {
  BaseStatementCall call(this, SQL_API_SQLCOLUMNS);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  std::initializer_list<BaseCatArg> args = {
      baseCatArg(catalog), baseCatArg(catalogLength), baseCatArg(schema), baseCatArg(schemaLength),
      baseCatArg(table),   baseCatArg(tableLength),   baseCatArg(column), baseCatArg(columnLength)};
  baseCatResume(this, args);
  int rc = SQLColumnsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength,
                              column, columnLength);
  return baseCatFinish(call, this, rc, args);
}

// Fills the columns holder by two roads. The first groups the driver's own rows by table. The
// second, for a driver that does not do columns itself, lists the tables and describes a SELECT on
// each. Both can be suspended, and the stage says which step goes on. Rows are filtered against
// the patterns once everything is collected.
int BaseStatement::SQLColumnsInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                      SQLSMALLINT schemaLength, SQLCHAR *table,
                                      SQLSMALLINT tableLength, SQLCHAR *column,
                                      SQLSMALLINT columnLength) {
  size_t stage = baseCatStage(this);
  size_t quoteUnder = 0;
  // At these stages a second value lies under the stage: the current table's address for a fetch,
  // the quote character for a prepare or describe. It must come off here so that the stack is
  // level again.
  if (stage == BASE_CAT_STAGE_FETCH || stage == BASE_CAT_STAGE_PREPARE ||
      stage == BASE_CAT_STAGE_DESCRIBE)
    quoteUnder = popReentry();
  // The columns holder: current, or behind an inner holder.
  BaseColumnsInfo *h = nullptr;
  for (BaseCatalogInfo *i = catalogInfo; i != nullptr && stage != BASE_CAT_STAGE_NEW;
       i = i->nextHolder)
    if (i->resultSet == DD_COLUMNS) {
      h = static_cast<BaseColumnsInfo *>(i);
      break;
    }
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseColumnsInfo(this);
    if (h == nullptr) return failMemory();
    if (catalogStmtLink(h) != 0) {
      delete h;
      return 1;
    }
    // The catalog has no pattern form, since PerTableInfo::isRowValid filters by schema, table and
    // column.
    if (catalogInit(NUM_FIELDS_COLUMNS, BASE_COLUMNS_COL_INFO, 0) != 0 ||
        verifyInputLength((const char *)catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN,
                          &h->catalog, nullptr) != 0 ||
        verifyInputLength((const char *)schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema,
                          &h->schemaPattern) != 0 ||
        verifyInputLength((const char *)table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table,
                          &h->tablePattern) != 0 ||
        verifyInputLength((const char *)column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &h->column,
                          &h->columnPattern) != 0)
      return 1;
  }
  if (h == nullptr) return failOdbc(BASE_ERR_GENERAL);
  // The first road: the driver's rows.
  if (stage <= BASE_CAT_STAGE_FETCH) {
    if (stage <= BASE_CAT_STAGE_HOOK) {
      baseCatRunAgain(this);
      if (executeColumns() != 0) return 1;
      if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_HOOK);
    }
    // The saved address still holds on a resumed call because the table is owned by the columns
    // holder, which stays linked during the suspension.
    PerTableInfo *current = stage == BASE_CAT_STAGE_FETCH ? (PerTableInfo *)quoteUnder : nullptr;
    for (;;) {
      uint16_t status = 0;
      baseCatRunAgain(this);
      if (fetchRow(&status) != 0) return 1;
      if (reentryPending())
        return pushReentry((size_t)current) != 0 ? 1 : baseCatSuspend(this, BASE_CAT_STAGE_FETCH);
      if (status != 0) break;
      char names[3][NAME_BUFFER];
      bool nulls[3] = {};
      for (uint16_t i = 0; i < 3; i++)
        if (readText(this, (uint16_t)(i + 1), names[i], NAME_BUFFER, &nulls[i]) != 0) return 1;
      const char *cat = nulls[0] ? nullptr : names[0];
      const char *schem = nulls[1] ? nullptr : names[1];
      const char *name = nulls[2] ? nullptr : names[2];
      // A change in one of the three names starts a new table. The rows of a table therefore have
      // to arrive together: a name that comes back later opens a second entry.
      if (current == nullptr || !baseCatSameText(current->tableCat, cat) ||
          !baseCatSameText(current->tableSchem, schem) ||
          !baseCatSameText(current->tableName, name)) {
        // The table just left is complete and can be sorted. The last one is sorted after the
        // loop.
        if (sortColumns(current) != 0) return 1;
        current = addTable(h, cat, schem, name);
        if (current == nullptr) return 1;
      }
      PerColumnInfo *c = new PerColumnInfo();
      if (c == nullptr) return failMemory();
      // The table owns the column before it is filled, so a failed initialize needs no cleanup
      // here.
      if (current->columns.add(c) != 0) {
        delete c;
        return failMemory();
      }
      if (c->initialize(this) != 0) return 1;
      // The count already includes this column, so the first one gets 1.
      if (c->ordinal == 0) c->ordinal = (int32_t)current->columns.count;
    }
    if (sortColumns(current) != 0 || catalogDriverFetchComplete() != 0) return 1;
    // The second road completes what the driver could not.
    if (connection->driverDoesColumns) stage = BASE_CAT_STAGE_NEW;
    // A driver that does columns itself is done: the stage was set to a value that skips the
    // second road. Otherwise more tables may have to be looked for.
    if (!connection->driverDoesColumns) {
      intptr_t schemas = 0;
      if (connection->getIntInfo(SQL_MAX_SCHEMA_NAME_LEN, &schemas) != 0) return 1;
      // The second road is skipped when rows were found and the names are exact, as with table
      // ORDERS in schema SALES: no further table could match. The schema counts only where the
      // source has schemas.
      const bool wanted =
          h->rows.count == 0 || hasWildcard(h->table) || (schemas != 0 && hasWildcard(h->schema));
      // With these arguments SQLTablesInternal would list catalogs or schemas and not tables, and
      // there would be nothing to describe.
      const bool listRequest =
          (isPercent(catalog, catalogLength) && isEmptyArg(schema, schemaLength) &&
           isEmptyArg(table, tableLength)) ||
          (isEmptyArg(catalog, catalogLength) && isPercent(schema, schemaLength) &&
           isEmptyArg(table, tableLength));
      if (listRequest) return 0;
      stage = wanted ? BASE_CAT_STAGE_INNER_1 : BASE_CAT_STAGE_NEW;
      if (wanted) {
        if (SQLTablesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength,
                              nullptr, 0, 1) != 0)
          return 1;
        // The inner operation has already pushed its own stage. This one goes on top, so the
        // resumed call reads INNER_1 first and SQLTablesInternal then finds its own below.
        if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_INNER_1);
      }
    }
  } else if (stage == BASE_CAT_STAGE_INNER_1) {
    if (SQLTablesInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr,
                          0, 1) != 0)
      return 1;
    if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_INNER_1);
  }
  if (stage == BASE_CAT_STAGE_INNER_1) {
    // The tables found: each becomes a table of the columns holder.
    h->tablePosition = h->rows.count;
    // The current holder is the inner tables holder, while addTable appends to the columns holder
    // behind it. tablePosition was set to the old row count, so it marks the first table that
    // still needs its columns.
    for (;;) {
      uint16_t status = 0;
      if (catalogInfo->fetch(&status) != 0) return 1;
      if (status != BASE_CAT_ROW) break;
      char names[3][NAME_BUFFER];
      bool nulls[3] = {};
      for (uint16_t i = 0; i < 3; i++)
        if (readHolderText(this, (uint16_t)(i + 1), names[i], NAME_BUFFER, &nulls[i]) != 0)
          return 1;
      if (addTable(h, nulls[0] ? nullptr : names[0], nulls[1] ? nullptr : names[1],
                   nulls[2] ? nullptr : names[2]) == nullptr)
        return 1;
    }
    // The names have been copied, so the tables holder can go, which makes the columns holder the
    // current one again.
    if (catalogStmtUnlink() != 0) return 1;
  }
  if (stage >= BASE_CAT_STAGE_INNER_1) {
    char quote = (char)quoteUnder;
    intptr_t location = 0;
    intptr_t value = 0;
    BaseInfoValType valueType;
    int mustFree = 0;
    // The quote character is asked for unless a resumed prepare or describe brought it from the
    // stack. Separator and location are fetched again on each entry.
    if ((stage == BASE_CAT_STAGE_INNER_1 &&
         connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0) ||
        connection->getInfo(SQL_CATALOG_NAME_SEPARATOR, &value, &valueType, &mustFree) != 0 ||
        connection->getIntInfo(SQL_CATALOG_LOCATION, &location) != 0)
      return 1;
    const char *separator = value != 0 && valueType == BASE_INFO_STRING ? (const char *)value : ".";
    // The separator may point into this value, so it is released when the block is left and not
    // before the loop is over.
    struct Freed {
      intptr_t v;
      int must;
      ~Freed() {
        if (must) ramFree((void *)v);
      }
    } freed{value, mustFree};
    // Each turn either deletes the table at tablePosition or moves past it, so the loop ends.
    // Suspended in the middle of a table, it goes on with that same table.
    while (h->tablePosition < h->rows.count) {
      PerTableInfo *t = h->tableAt(h->tablePosition);
      VoErrorList *list = VoErrorKeeper::getCurrentList();
      // Remembers how many diagnostics there were, so that those of a table that cannot be
      // described can be dropped again.
      uint32_t mark = list != nullptr ? list->count : 0;
      int failed = 0;
      // A resumed prepare or describe skips this block: the extra holder, the query text and
      // sqlCopy are still there from before the suspension.
      if (stage != BASE_CAT_STAGE_PREPARE && stage != BASE_CAT_STAGE_DESCRIBE) {
        BaseTablesInfo *fresh = new BaseTablesInfo(this);
        if (fresh == nullptr) return failMemory();
        if (catalogStmtLink(fresh) != 0) {
          delete fresh;
          return 1;
        }
        ramFree(h->queryText);
        h->queryText = selectAllText(t, quote, separator, location);
        if (h->queryText == nullptr) return failMemory();
        delete sqlCopy;
        sqlCopy =
            new BaseSqlString(h->queryText, (int32_t)strlen(h->queryText), (voCPType)textCodePage);
        if (sqlCopy == nullptr) return failMemory();
        // The statement acts as a prepared one while the query is described, and the kind is set
        // back at the end of the turn.
        kind = BASE_KIND_PREPARED;
      }
      if (stage != BASE_CAT_STAGE_DESCRIBE) {
        baseCatRunAgain(this);
        // A failure is kept and not returned: a table that cannot be queried drops out of the
        // result, and the call goes on with the others.
        failed = prepareCompile(sqlCopy);
        if (!failed && reentryPending())
          return pushReentry((size_t)(uint8_t)quote) != 0
                     ? 1
                     : baseCatSuspend(this, BASE_CAT_STAGE_PREPARE);
      }
      uint16_t count = 0;
      if (!failed) {
        baseCatRunAgain(this);
        failed = getNumResultCols(&count);
        if (!failed && reentryPending())
          return pushReentry((size_t)(uint8_t)quote) != 0
                     ? 1
                     : baseCatSuspend(this, BASE_CAT_STAGE_DESCRIBE);
      }
      if (failed)
        dropDiagnosticsSince(list, mark);
      else if (addDescribedColumns(this, t, count) != 0)
        return 1;
      // Deleting moves the next table into this position, so the index advances only when the
      // table stays. With tables A, B and C at 4, 5 and 6, removing A puts B at 4.
      if (t->columns.count == 0)
        h->rows.deleteAtIndex(h->tablePosition);
      else
        h->tablePosition++;
      // Runs for a failed table as well: the request must be finished and the extra holder
      // unlinked before the next table links its own.
      if (catalogDriverFetchComplete() != 0 || catalogStmtUnlink() != 0) return 1;
      delete sqlCopy;
      sqlCopy = nullptr;
      ramFree(h->queryText);
      h->queryText = nullptr;
      kind = BASE_KIND_CATALOG;
      // After a resumed turn, this makes the next table start with a new holder and query instead
      // of skipping that setup.
      stage = BASE_CAT_STAGE_INNER_1;
    }
  }
  // Tables from both roads pass the patterns here, from the end because deletions move later rows
  // down. The test also removes columns that do not match.
  for (uint32_t i = h->rows.count; i > 0; i--)
    if (!h->tableAt(i - 1)->isRowValid(h)) h->rows.deleteAtIndex(i - 1);
  return catalogDriverExecuted();
}
