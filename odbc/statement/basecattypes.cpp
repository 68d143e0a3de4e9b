/*
 * Answers SQLGetTypeInfo, SQLStatistics, SQLSpecialColumns and SQLProcedureColumns by collecting
 * rows into a holder, whose getData later turns the fields of the current row into result columns,
 * deriving some and reporting others as NULL. A call may be suspended while a reentry is pending
 * and is then entered again from the top; the stage says where to go on, so whatever later stages
 * need is kept in the holder or pushed for the reentry, not in locals. SQLSpecialColumns can also
 * build its answer from inner SQLStatistics and SQLColumns requests, whose holders stand in front
 * of its own until they are unlinked. The int functions that do this work return 0 on success and
 * nonzero on failure.
 */
#include "odbc/statement/basecattypes.h"

#include <string.h>

#include "foundation/ramalloc.h"
#include "odbc/connection/basedrec.h"
#include "odbc/conversion/convert.h"
#include "odbc/statement/basecattables.h"
#include "odbc/statement/basedescribe.h"

namespace {

int failMemory() { return failOdbc(BASE_ERR_MEMORY); }

// A null source is a success and leaves *to as it was, so a NULL column keeps the null its field
// started with. An old text in *to is not freed here; a caller that refills a field must free it
// first.
int copyText(char **to, const char *from) {
  if (from == nullptr) return 0;
  *to = ramAllocStr(from);
  return *to == nullptr ? failMemory() : 0;
}

// A holder of type t in the statement's chain, the current one first.
BaseCatalogInfo *holderOf(BaseStatement *s, DataDictionaryType t) {
  // The search is needed because an inner catalog request puts its own holder in front, so the
  // current holder need not be the one the outer function made.
  for (BaseCatalogInfo *h = s->getCatalogInfo(); h != nullptr; h = h->nextHolder)
    if (h->resultSet == t) return h;
  return nullptr;
}

// The SQLGetTypeInfo data types that are valid without a matching row.
bool knownDataType(int16_t d) {
  // In ODBC codes the ranges run from SQL_WLONGVARCHAR (-10) to SQL_LONGVARCHAR (-1), then 1 to
  // 10, 12, 91 to 93 for the ODBC 3 datetime types and 101 to 113 for intervals. A request for one
  // of these that finds no row gives an empty result instead of an error.
  return (d >= -10 && d <= -1) || (d >= 1 && d <= 10) || d == SQL_VARCHAR ||
         (d >= SQL_TYPE_DATE && d <= SQL_TYPE_TIMESTAMP) ||
         (d >= SQL_INTERVAL_YEAR && d <= SQL_INTERVAL_MINUTE_TO_SECOND);
}

// Below this data type, a type without rows belongs to the data source.
enum : int16_t { DRIVER_TYPE_LIMIT = -99 };
// ODBC 2 datetime types and their ODBC 3 forms.
enum : int16_t { ODBC2_TO_ODBC3 = SQL_TYPE_DATE - SQL_DATE };

// Types whose UNSIGNED_ATTRIBUTE and AUTO_UNIQUE apply.
bool numericType(int16_t t) {
  // The range covers the codes 2 to 8; SQL_TINYINT (-6) and SQL_BIGINT (-5) lie outside it and are
  // named apart.
  return (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_TINYINT || t == SQL_BIGINT;
}

// Literal prefixes that typeTableRows shortens to a bare brace when BASE_CAT_WA2_BRACE_LITERALS is
// set.
const char *const kBraceLiterals[] = {"{ts '", "{t '", "{d '"};

// The literal room of a driver resource text.
enum : size_t { RESOURCE_BUFFER = BASE_HOOK_BUFFER };

// Room for IS_NULLABLE of a procedure column.
enum : int16_t { IS_NULLABLE_BUFFER = 16 };

// Unknown nullability gives an empty string, as ODBC has it for IS_NULLABLE. The results are
// literals, so a row must store a copy: its destructor frees isNullable.
const char *nullableText(int16_t nullable) {
  return nullable == SQL_NO_NULLS ? "NO" : nullable == SQL_NULLABLE ? "YES" : "";
}

// Reads one column of the current holder through baseGetData.
int holderText(BaseStatement *s, uint16_t column, char *buffer, int16_t size, bool *isNull) {
  // Under a UTF-8 text code page the read goes through baseCatReadUtf8; otherwise the column is
  // fetched as SQL_C_CHAR, and a length of SQL_NULL_DATA tells a NULL from an empty text.
  if (s->getTextCodePage() == voCPUTF8)
    return baseCatReadUtf8(s, column, buffer, size, true, isNull);
  SQLSMALLINT received = 0;
  buffer[0] = '\0';
  BaseOutString out(buffer, size, &received, voCPLocale);
  if (s->baseGetData(column, SQL_C_CHAR, &out) != 0) return 1;
  *isNull = received == SQL_NULL_DATA;
  return 0;
}

int holderNumber(BaseStatement *s, uint16_t column, int32_t *value, bool *isNull) {
  // The length variable is 32 bits wide here, while the text read uses a 16-bit one. When the read
  // fails, *isNull is not set, so the return value has to be tested first.
  SQLINTEGER received = 0;
  BaseOutString out(value, (int32_t)sizeof *value, &received, nullptr);
  if (s->baseGetData(column, SQL_C_SLONG, &out) != 0) return 1;
  *isNull = received == SQL_NULL_DATA;
  return 0;
}

// Size of the stack buffers in which SQLSpecialColumns holds index, column and type names while it
// matches index columns with table columns.
enum : int16_t { NAME_BUFFER = 129 };

}  // namespace

// Rank of a column kind within one procedure, for ProcColsRowInfo::compare. The ODBC codes would
// not sort this way: SQL_RETURN_VALUE is 5 and SQL_RESULT_COL is 3, yet the return value has to
// come first. The three parameter kinds share rank 2, so that they are ordered by position and not
// by direction.
int colTypeOrder(int16_t columnType) {
  switch (columnType) {
    case SQL_RETURN_VALUE: return 1;
    case SQL_PARAM_INPUT:
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_OUTPUT: return 2;
    case SQL_RESULT_COL: return 3;
    default: return 4;
  }
}

// These versions do nothing and report success. SQLGetTypeInfo calls the first before the result
// columns are set up and the second once the rows are complete; a nonzero result from either fails
// the request.
int BaseStatement::getTypeInfoPreProcess(int16_t) { return 0; }
int BaseStatement::getTypeInfoPostProcess() { return 0; }

// ---------------------------------------------------------------- SQLGetTypeInfo

GetTypeRowInfo::~GetTypeRowInfo() {
  baseCatFreeAll({typeName, literalPrefix, literalSuffix, createParams, localTypeName});
}

// The address of the field for a 1-based column, or null when the column has none. Columns 16 and
// 17 are null because getData derives them from storedType. Column 2 leads to storedType, not
// appType, so appType has to be computed once storedType is filled.
void *GetTypeRowInfo::place(uint16_t column) {
  void *places[] = {&typeName,       &storedType, &columnSize,    &literalPrefix,    &literalSuffix,
                    &createParams,   &nullable,   &caseSensitive, &searchable,       &unsignedAttr,
                    &fixedPrecScale, &autoUnique, &localTypeName, &minimumScale,     &maximumScale,
                    nullptr,         nullptr,     &radix,         &intervalPrecision};
  return column >= 1 && column <= NUM_FIELDS_TYPEINFO ? places[column - 1] : nullptr;
}

// Sorts by the type code the application sees, then by sequence among rows of the same type. The
// result is never 0, not even for two rows with the same sequence.
int GetTypeRowInfo::compare(const VoObject *other) const {
  const GetTypeRowInfo *o = static_cast<const GetTypeRowInfo *>(other);
  if (appType != o->appType) return appType < o->appType ? -1 : 1;
  return sequence < o->sequence ? -1 : 1;
}

// The comparison uses the stored type because requestedType has already been changed to its ODBC 3
// form; 0 asks for every type.
int GetTypeRowInfo::isRowValid(BaseCatalogInfo *holder) {
  return holder->requestedType == 0 || holder->requestedType == storedType;
}

// The stored type t decides which columns are NULL, while column 2 reports appType. The rules
// below therefore work on one set of codes, whichever ODBC version the application follows.
int BaseGetTypesInfo::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  GetTypeRowInfo *r = static_cast<GetTypeRowInfo *>(current());
  if (r == nullptr || column == 0) return baseCatNull(cType, out);
  BaseStatement *s = statement;
  const int16_t t = r->storedType;
  auto small = [&](int16_t v) { return baseCatNumber(s, column, cType, out, v, InternalSmallInt); };
  switch (column) {
    case 1: return baseCatText(s, column, cType, out, r->typeName);
    case 2: return small(r->appType);
    case 3:
      // A size of 0 stands for a type without a column size.
      if (r->columnSize == 0) return baseCatNull(cType, out);
      return baseCatNumber(s, column, cType, out, r->columnSize, InternalInteger);
    case 4: return baseCatText(s, column, cType, out, r->literalPrefix);
    case 5: return baseCatText(s, column, cType, out, r->literalSuffix);
    case 6: return baseCatText(s, column, cType, out, r->createParams);
    case 7: return small(r->nullable);
    case 8: return small(r->caseSensitive);
    case 9: return small(r->searchable);
    case 10:
    case 12:
      if (!numericType(t)) return baseCatNull(cType, out);
      return small(column == 10 ? r->unsignedAttr : r->autoUnique);
    case 11: return small(r->fixedPrecScale);
    case 13: return baseCatText(s, column, cType, out, r->localTypeName);
    case 14:
    case 15: {
      const int16_t v = column == 14 ? r->minimumScale : r->maximumScale;
      // When the connection's type table carries scales, the stored value is reported as it is and
      // INT16_MIN means NULL. Otherwise the type decides: integer-like types report 0, numeric,
      // timestamp and interval types report the stored value, and the rest report NULL.
      if (s->getConnection()->typeTableHasScales())
        return v == INT16_MIN ? baseCatNull(cType, out) : small(v);
      switch (t) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_BIGINT:
        case SQL_TINYINT:
        case SQL_BIT:
        case SQL_GUID: return small(0);
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_TYPE_TIMESTAMP: return small(v);
        // The maximum scale decides for both columns. With a minimum of 0 and a maximum of 6 they
        // report 0 and 6; with a maximum of 0 both are NULL, even for column 14.
        case SQL_TYPE_TIME: return r->maximumScale != 0 ? small(v) : baseCatNull(cType, out);
        default:
          if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND) return small(v);
          return baseCatNull(cType, out);
      }
    }
    case 16: return small(baseCatVerboseType(t));
    case 17:
      if (baseCatSubcode(t) == 0) return baseCatNull(cType, out);
      return small(baseCatSubcode(t));
    case 18:
      // The marker is set when the row is built, so a type without a radix gives NULL and not a
      // number.
      if (r->radix == BASE_DEDUCE_NOT_APPLICABLE) return baseCatNull(cType, out);
      return baseCatNumber(s, column, cType, out, r->radix, InternalInteger);
    case 19:
      if (t < SQL_INTERVAL_YEAR || t > SQL_INTERVAL_MINUTE_TO_SECOND)
        return baseCatNull(cType, out);
      return small(r->intervalPrecision);
    default: return baseCatNull(cType, out);
  }
}

namespace {

// A driver resource text into *to when number is not 0; 0, or 1.
int resourceText(BaseStatement *s, uint16_t number, char **to) {
  // Number 0 means the type has no such text; the field stays null and no resource is read.
  if (number == 0) return 0;
  char buffer[RESOURCE_BUFFER] = {};
  if (s->getConnection()->getDriverResourceStr(number, buffer) != 0) return 1;
  return copyText(to, buffer);
}

// The rows of the connection's type table for d (0: all); 0, or 1.
int typeTableRows(BaseStatement *s, BaseGetTypesInfo *h, int16_t d) {
  BaseConnection *c = s->getConnection();
  for (uint16_t i = 0; i < c->getTypeCount(); i++) {
    const BaseTypeInfo &e = c->getTypeTable()[i];
    if (d != 0 && e.dataType != d) continue;
    GetTypeRowInfo *r = new GetTypeRowInfo();
    // The row joins the holder before it is filled, so the later error returns leave it there and
    // do not delete it. The order works because nothing here depends on the row's sort fields yet.
    if (baseCatAddRow(h, r) != 0) return 1;
    // The complement turns the order round within one type: entries 0, 1 and 2 become 65535, 65534
    // and 65533, so the last table entry sorts first.
    r->sequence = (c->getWorkArounds2() & BASE_CAT_WA2_COMPLEMENT_SEQUENCE) ? (uint16_t)~i : i;
    if (copyText(&r->typeName, e.typeName) != 0) return 1;
    r->storedType = e.dataType;
    r->appType = baseCatAppType(s, e.dataType);
    r->columnSize = e.columnSize;
    bool braces = false;
    if ((c->getWorkArounds2() & BASE_CAT_WA2_BRACE_LITERALS) && e.literalPrefix != nullptr)
      for (const char *literal : kBraceLiterals)
        braces = braces || strcmp(e.literalPrefix, literal) == 0;
    // With a prefix such as "{d '" the row gets "{" and "}", and the suffix of the table entry is
    // not used. Other prefixes are copied unchanged together with their suffix.
    if (braces) {
      if (copyText(&r->literalPrefix, "{") != 0 || copyText(&r->literalSuffix, "}") != 0) return 1;
    } else if (copyText(&r->literalPrefix, e.literalPrefix) != 0 ||
               copyText(&r->literalSuffix, e.literalSuffix) != 0) {
      return 1;
    }
    // The table holds resource numbers for these two columns, not texts, so they are looked up
    // through the connection.
    if (resourceText(s, e.createParams, &r->createParams) != 0 ||
        resourceText(s, e.localTypeName, &r->localTypeName) != 0)
      return 1;
    r->nullable = e.nullable;
    r->searchable = e.searchable;
    r->minimumScale = e.minimumScale;
    r->maximumScale = e.maximumScale;
    r->intervalPrecision = e.intervalPrecision;
    // Each flag is reduced to 0 or 1, the values ODBC reports in these columns, rather than
    // passing on the bit mask.
    r->caseSensitive = (e.flags & BASE_TYPE_CASE_SENSITIVE) ? 1 : 0;
    r->unsignedAttr = (e.flags & BASE_TYPE_UNSIGNED) ? 1 : 0;
    r->fixedPrecScale = (e.flags & BASE_TYPE_FIXED_PREC_SCALE) ? 1 : 0;
    r->autoUnique = (e.flags & BASE_TYPE_AUTO_UNIQUE) ? 1 : 0;
    r->radix = deduceRadix(e.dataType, BASE_DEDUCE_NOT_APPLICABLE);
  }
  return 0;
}

}  // namespace

SQLRETURN BaseStatement::SQLGetTypeInfo(SQLSMALLINT dataType) {
  BaseStatementCall call(this, SQL_API_SQLGETTYPEINFO);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  int16_t d = dataType;
  size_t stage = baseCatStage(this);
  // The type was pushed before the call was suspended with its stage, so the stage is taken first
  // and the type after it. It travels as an unsigned 16-bit value, and the cast restores negative
  // types: -5 is pushed as 65531 and becomes -5 again.
  if (stage == BASE_CAT_STAGE_HOOK) d = (int16_t)popReentry();
  auto body = [&]() -> int {
    BaseGetTypesInfo *h =
        stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseGetTypesInfo *>(catalogInfo);
    if (stage == BASE_CAT_STAGE_NEW) {
      h = new BaseGetTypesInfo(this);
      if (h == nullptr) return failMemory();
      // From here on the statement refers to the holder, so the error returns below do not delete
      // it.
      catalogInfo = h;
      // An ODBC 2 application names the datetime types 9, 10 and 11; adding 82 gives 91, 92 and
      // 93, the codes the rows are matched against.
      if (connection->odbc2Behaviour() && d >= SQL_DATE && d <= SQL_TIMESTAMP)
        d = (int16_t)(d + ODBC2_TO_ODBC3);
      if (getTypeInfoPreProcess(d) != 0 ||
          catalogInit(NUM_FIELDS_TYPEINFO, BASE_TYPE_INFO_COL_INFO, -1) != 0)
        return 1;
      // Kept in its converted form for a call resumed while fetching, which has nothing but the
      // raw argument.
      h->requestedType = d;
    }
    // A connection with a type table is answered from it, without asking the driver through
    // getTypeInfo.
    if (stage == BASE_CAT_STAGE_NEW && connection->typeTable != nullptr) {
      if (typeTableRows(this, h, d) != 0) return 1;
    } else {
      // A call resumed at a later stage must not run the request again; it goes straight on with
      // the fetch loop.
      if (stage <= BASE_CAT_STAGE_HOOK) {
        baseCatRunAgain(this);
        if (getTypeInfo(d) != 0) return 1;
        if (reentryPending())
          return pushReentry((size_t)(uint16_t)d) != 0 ? 1
                                                       : baseCatSuspend(this, BASE_CAT_STAGE_HOOK);
        if (catalogDriverExecuted() != 0) return 1;
      }
      // A call resumed in the fetch loop skipped the conversion above. If the application passed
      // 9, d is still 9 here while the holder has 91, and filtering on 9 would lose the rows.
      d = h->requestedType;
      int rc = baseCatFetchLoop(this, [this, h, d]() {
        GetTypeRowInfo *r = new GetTypeRowInfo();
        if (baseCatAddRow(h, r) != 0) return 1;
        // The position of the row just added, which keeps the driver's order among rows of the
        // same type.
        r->sequence = (uint16_t)(h->rows.count - 1);
        // Set before the copy, so that the column counts as NULL unless the copied data puts a
        // radix there.
        r->radix = BASE_DEDUCE_NOT_APPLICABLE;
        if (baseCatCopyColumns(this, r, 1, NUM_FIELDS_TYPEINFO) != 0) return 1;
        r->appType = baseCatAppType(this, r->storedType);
        // The type is not known until the columns are copied, so an unwanted row is added first
        // and then removed. This relies on a new row being the last one.
        if (d != 0 && r->storedType != d) h->rows.deleteAtIndex(h->rows.count - 1);
        return 0;
      });
      if (rc != 0 || reentryPending()) return rc;
    }
    if (catalogDriverFetchComplete() != 0) return 1;
    // An empty result is an error unless the type is a known one. For example, -150 lies below the
    // limit of -99 and gives the not-implemented error, 50 gives the bad-type error, and -3 gives
    // a result without rows.
    if (h->rows.count == 0) {
      if (d < DRIVER_TYPE_LIMIT) return failOdbc(BASE_ERR_NOT_IMPLEMENTED);
      if (!knownDataType(d)) return failOdbc(BASE_ERR_BAD_SQL_TYPE);
    }
    if (catalogDriverExecuted() != 0) return 1;
    return getTypeInfoPostProcess();
  };
  // No arguments are listed for a resumed call, since the type is kept by the reentry push or by
  // the holder.
  return baseCatFinish(call, this, body(), {});
}

// ---------------------------------------------------------------- SQLStatistics

StatRowInfo::~StatRowInfo() {
  baseCatFreeAll({tableCat, tableSchem, tableName, indexQualifier, indexName, columnName, ascOrDesc,
                  filterCondition});
}

void *StatRowInfo::place(uint16_t column) {
  void *places[] = {&tableCat,    &tableSchem, &tableName,       &nonUnique,  &indexQualifier,
                    &indexName,   &type,       &ordinalPosition, &columnName, &ascOrDesc,
                    &cardinality, &pages,      &filterCondition};
  return column >= 1 && column <= NUM_FIELDS_STATISTICS ? places[column - 1] : nullptr;
}

// Follows the ODBC order: NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME, ORDINAL_POSITION. Unique
// indexes come first because their NON_UNIQUE is 0.
int StatRowInfo::compare(const VoObject *other) const {
  const StatRowInfo *o = static_cast<const StatRowInfo *>(other);
  // A table statistics row has a NULL in NON_UNIQUE, so its place follows the null collation of
  // the data source and not the number stored in the field.
  const bool mine = type == SQL_TABLE_STAT, theirs = o->type == SQL_TABLE_STAT;
  if (mine != theirs) {
    // With SQL_NC_HIGH or SQL_NC_END the statistics row goes after the index rows. If this row is
    // the statistics row, mine and last are both true and the result is 1; seen from the index row
    // it is -1.
    const bool last = nullCollation == SQL_NC_HIGH || nullCollation == SQL_NC_END;
    return mine == last ? 1 : -1;
  }
  if (nonUnique != o->nonUnique) return nonUnique - o->nonUnique;
  if (type != o->type) return type - o->type;
  int c = 0;
  if (indexQualifier != nullptr && (c = baseCatCompareText(indexQualifier, o->indexQualifier)) != 0)
    return c;
  if (indexName != nullptr && (c = baseCatCompareText(indexName, o->indexName)) != 0) return c;
  return ordinalPosition - o->ordinalPosition;
}

BaseStatisticsInfo::~BaseStatisticsInfo() { baseCatFreeAll({catalog, schema, table}); }

// Columns that describe an index are NULL in a table statistics row, whatever the field holds.
// SQLSpecialColumns depends on this: a NULL index name tells it to pass over such a row.
int BaseStatisticsInfo::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  StatRowInfo *r = static_cast<StatRowInfo *>(current());
  if (r == nullptr || column == 0) return baseCatNull(cType, out);
  const bool tableStat = r->type == SQL_TABLE_STAT;
  switch (column) {
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 13:
      if (tableStat) return baseCatNull(cType, out);
      break;
    case 11:
    // Row count and page count are reported for the table statistics row alone, and -1 there means
    // that the value is not known.
    case 12: {
      const int32_t v = column == 11 ? r->cardinality : r->pages;
      if (!tableStat || v == -1) return baseCatNull(cType, out);
      return baseCatNumber(statement, column, cType, out, v, InternalInteger);
    }
    default: break;
  }
  BaseConnection *c = statement->getConnection();
  // With this work-around the single letter is converted to a wide character here instead of by
  // the base class. The converted buffer belongs to this function and is freed once setValue has
  // used it.
  if (column == 10 && cType == SQL_C_WCHAR && r->ascOrDesc != nullptr &&
      (c->getWorkArounds2() & BASE_CAT_WA2_WIDE_ASC_OR_DESC)) {
    void *wide = nullptr;
    int32_t wideLength = 0;
    if (c->applyCodePage(InternalChar, r->ascOrDesc, 1, InternalWChar, &wide, &wideLength,
                         c->getUnicodeInfo(), 0, 0, 0) != 0)
      return 1;
    out->setValue(wide, 1, 1, 1);
    ramFree(wide);
    return 0;
  }
  return BaseCatRowsInfo::getData(column, cType, out);
}

SQLRETURN BaseStatement::SQLStatistics(SQLCHAR *catalog, SQLSMALLINT catalogLength, SQLCHAR *schema,
                                       SQLSMALLINT schemaLength, SQLCHAR *table,
                                       SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                       SQLUSMALLINT accuracy) {
  BaseStatementCall call(this, SQL_API_SQLSTATISTICS);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  std::initializer_list<BaseCatArg> args = {
      baseCatArg(catalog), baseCatArg(catalogLength), baseCatArg(schema), baseCatArg(schemaLength),
      baseCatArg(table),   baseCatArg(tableLength),   baseCatArg(unique), baseCatArg(accuracy)};
  // Taken before baseCatResume, which works on the reentry state. The null test on table below
  // applies to a first call and not to a resumed one.
  const bool fresh = !reentryPending();
  baseCatResume(this, args);
  if (fresh && table == nullptr)
    return baseCatFinish(call, this, failOdbc(BASE_ERR_NULL_POINTER), {});
  // The last argument is 0 for a request from the application; SQLSpecialColumns passes 1 when it
  // uses this function for its own purposes.
  int rc = SQLStatisticsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength,
                                 unique, accuracy, 0);
  return baseCatFinish(call, this, rc, args);
}

int BaseStatement::SQLStatisticsInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                         SQLCHAR *schema, SQLSMALLINT schemaLength, SQLCHAR *table,
                                         SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT,
                                         uint16_t flag) {
  // Read on each pass, a resumed one included, because the row callback below gives it to every
  // new row for sorting.
  intptr_t collation = 0;
  if (connection->getIntInfo(SQL_NULL_COLLATION, &collation) != 0) return 1;
  size_t stage = baseCatStage(this);
  BaseStatisticsInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseStatisticsInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseStatisticsInfo(this);
    if (h == nullptr) return failMemory();
    // The holder is linked in and not simply assigned, since SQLSpecialColumns may already have
    // one on this statement that must survive. If linking fails nobody else holds the new one, so
    // it is deleted here; after success it must not be.
    if (catalogStmtLink(h) != 0) {
      delete h;
      return 1;
    }
    if (catalogInit(NUM_FIELDS_STATISTICS, BASE_STATISTICS_COL_INFO, 0) != 0) return 1;
    // Widens INDEX_QUALIFIER, column 5. This has to follow catalogInit, which sets up the result
    // columns.
    if (connection->useLongQualifiers)
      ird->getRecord(5)->precision = BASE_CAT_LONG_QUALIFIER_PRECISION;
    // The null last member of each entry means that no pattern is kept: these three names are not
    // search patterns.
    if (baseCatVerifyNames(
            this, {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, nullptr},
                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table, nullptr}}) != 0)
      return 1;
    // The row callback needs this value after a resumption too, so it goes into the holder.
    h->unique = (int16_t)unique;
  }
  return baseCatRun(
      this, stage, [this, flag]() { return executeStatistics(flag); },
      [this, h, collation]() {
        StatRowInfo *r = new StatRowInfo((uint16_t)collation);
        if (baseCatAddRow(h, r) != 0 || baseCatCopyColumns(this, r, 1, NUM_FIELDS_STATISTICS) != 0)
          return 1;
        // When unique indexes alone are asked for, rows with NON_UNIQUE 1 are taken out again. The
        // table statistics row stays, as it describes no index.
        if (h->unique == SQL_INDEX_UNIQUE && r->nonUnique == 1 && r->type != SQL_TABLE_STAT)
          h->rows.deleteAtIndex(h->rows.count - 1);
        return 0;
      });
}

// ---------------------------------------------------------------- SQLSpecialColumns

SpecialRowInfo::~SpecialRowInfo() { baseCatFreeAll({indexName, columnName, typeName}); }

void *SpecialRowInfo::place(uint16_t column) {
  void *places[] = {&scope,      &columnName,   &dataType,      &typeName,
                    &columnSize, &bufferLength, &decimalDigits, &pseudoColumn};
  return column >= 1 && column <= NUM_FIELDS_SPECIAL ? places[column - 1] : nullptr;
}

// Scope is the sole key, so rows of one scope compare as equal.
int SpecialRowInfo::compare(const VoObject *other) const {
  return scope - static_cast<const SpecialRowInfo *>(other)->scope;
}

BaseSpecialColumnsInfo::~BaseSpecialColumnsInfo() { baseCatFreeAll({catalog, schema, table}); }

// Size, length and digits have marker values for NULL, which keeps 0 usable as a real value. The
// markers are caught here, before the base class would report them as numbers.
int BaseSpecialColumnsInfo::getData(uint16_t column, int16_t cType, BaseOutString *out) {
  SpecialRowInfo *r = static_cast<SpecialRowInfo *>(current());
  if (r == nullptr || column == 0) return baseCatNull(cType, out);
  switch (column) {
    case 5:
    case 6: {
      const int32_t v = column == 5 ? r->columnSize : r->bufferLength;
      if (v == BASE_CAT_NULL_MARKER) return baseCatNull(cType, out);
      return baseCatNumber(statement, column, cType, out, v, InternalInteger);
    }
    case 7:
      if (r->decimalDigits == INT16_MIN) return baseCatNull(cType, out);
      break;
    default: break;
  }
  return BaseCatRowsInfo::getData(column, cType, out);
}

SQLRETURN BaseStatement::SQLSpecialColumns(SQLUSMALLINT identifierType, SQLCHAR *catalog,
                                           SQLSMALLINT catalogLength, SQLCHAR *schema,
                                           SQLSMALLINT schemaLength, SQLCHAR *table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                           SQLUSMALLINT nullable) {
  BaseStatementCall call(this, SQL_API_SQLSPECIALCOLUMNS);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  std::initializer_list<BaseCatArg> args = {baseCatArg(identifierType), baseCatArg(catalog),
                                            baseCatArg(catalogLength),  baseCatArg(schema),
                                            baseCatArg(schemaLength),   baseCatArg(table),
                                            baseCatArg(tableLength),    baseCatArg(nullable)};
  baseCatResume(this, args);
  int rc = SQLSpecialColumnsInternal(identifierType, catalog, catalogLength, schema, schemaLength,
                                     table, tableLength, scope, nullable);
  return baseCatFinish(call, this, rc, args);
}

int BaseStatement::SQLSpecialColumnsInternal(SQLUSMALLINT identifierType, SQLCHAR *catalog,
                                             SQLSMALLINT catalogLength, SQLCHAR *schema,
                                             SQLSMALLINT schemaLength, SQLCHAR *table,
                                             SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                             SQLUSMALLINT nullable) {
  size_t stage = baseCatStage(this);
  // While an inner request is suspended its holder is the current one, so this function's own
  // holder is looked up by type. A first call replaces the result with a new holder.
  BaseSpecialColumnsInfo *h =
      static_cast<BaseSpecialColumnsInfo *>(holderOf(this, DD_SPECIAL_COLUMNS));
  if (stage == BASE_CAT_STAGE_NEW) {
    if (table == nullptr) return failOdbc(BASE_ERR_NULL_POINTER);
    h = new BaseSpecialColumnsInfo(this);
    if (h == nullptr) return failMemory();
    catalogInfo = h;
    if (catalogInit(NUM_FIELDS_SPECIAL, BASE_SPECIAL_COL_INFO, -1) != 0 ||
        baseCatVerifyNames(
            this, {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
                   {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, nullptr},
                   {table, tableLength, SQL_MAX_TABLE_NAME_LEN, &h->table, nullptr}}) != 0)
      return 1;
    // Later stages read the identifier type and the nullable option from the holder, where they
    // outlast a suspended call.
    h->identifierType = (int16_t)identifierType;
    h->scope = (int16_t)scope;
    h->nullable = (int16_t)nullable;
  }
  if (h == nullptr) return failOdbc(BASE_ERR_GENERAL);
  const bool emulate = (connection->workArounds & BASE_CAT_WA_EMULATE_SPECIAL) != 0;
  // The driver is asked first unless the work-around demands emulation. If executeSpecial sets
  // noResult, the driver has no answer and the code below builds one. A call resumed while
  // fetching finds noResult at 0 and carries on with the loop.
  if (stage <= BASE_CAT_STAGE_FETCH && !emulate) {
    uint16_t noResult = 0;
    if (stage <= BASE_CAT_STAGE_HOOK) {
      baseCatRunAgain(this);
      if (executeSpecial(&noResult) != 0) return 1;
      if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_HOOK);
    }
    if (noResult == 0) {
      if (stage <= BASE_CAT_STAGE_HOOK && catalogDriverExecuted() != 0) return 1;
      int rc = baseCatFetchLoop(this, [this, h]() {
        SpecialRowInfo *r = new SpecialRowInfo();
        if (baseCatAddRow(h, r) != 0 || baseCatCopyColumns(this, r, 1, NUM_FIELDS_SPECIAL) != 0)
          return 1;
        // The stored type is replaced by the one the application should see, so getData can report
        // it without converting.
        r->dataType = baseCatAppType(this, r->dataType);
        return 0;
      });
      if (rc != 0 || reentryPending()) return rc;
      return catalogDriverExecuted();
    }
    stage = BASE_CAT_STAGE_NEW;
  }
  // Emulation from the first unique index.
  if (h->identifierType == SQL_ROWVER) return catalogDriverExecuted();
  // Collects one row for each column of the unique indexes. A call resumed in the column request
  // skips this, because the rows are already in h.
  if (stage <= BASE_CAT_STAGE_INNER_1) {
    if (SQLStatisticsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength,
                              SQL_INDEX_UNIQUE, 0, 1) != 0)
      return 1;
    if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_INNER_1);
    for (;;) {
      uint16_t status = 0;
      // The inner holder is the current one here, so the fetch and the two reads work on
      // SQLStatistics rows while the new rows go into h.
      if (catalogInfo->fetch(&status) != 0) return 1;
      if (status != BASE_CAT_ROW) break;
      char index[NAME_BUFFER], column[NAME_BUFFER];
      bool indexNull = false, columnNull = false;
      if (holderText(this, 6, index, NAME_BUFFER, &indexNull) != 0 ||
          holderText(this, 9, column, NAME_BUFFER, &columnNull) != 0)
        return 1;
      // This is the table statistics row, which belongs to no index.
      if (indexNull) continue;
      SpecialRowInfo *r = new SpecialRowInfo();
      if (baseCatAddRow(h, r) != 0 || copyText(&r->indexName, index) != 0 ||
          copyText(&r->columnName, columnNull ? nullptr : column) != 0)
        return 1;
      r->scope = SQL_SCOPE_SESSION;
    }
    // Takes the inner holder away, so that h is current again before the function returns or
    // starts the column request.
    if (catalogStmtUnlink() != 0) return 1;
    // Without a unique index no columns can identify a row; the result is empty and the column
    // request is spared.
    if (h->rows.count == 0) return catalogDriverExecuted();
  }
  // The null column name asks for all columns of the table, so that one request supplies the types
  // for the columns of every index.
  if (SQLColumnsInternal(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr,
                         0) != 0)
    return 1;
  if (reentryPending()) return baseCatSuspend(this, BASE_CAT_STAGE_INNER_2);
  for (;;) {
    uint16_t status = 0;
    if (catalogInfo->fetch(&status) != 0) return 1;
    if (status != BASE_CAT_ROW) break;
    char name[NAME_BUFFER], typeName[NAME_BUFFER];
    bool nameNull = false, typeNull = false, isNull[5] = {};
    int32_t values[5] = {};
    // The SQLColumns columns DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS and NULLABLE,
    // in the order in which values and isNull are used below.
    const uint16_t numbers[5] = {5, 7, 8, 9, 11};
    if (holderText(this, 4, name, NAME_BUFFER, &nameNull) != 0 ||
        holderText(this, 6, typeName, NAME_BUFFER, &typeNull) != 0)
      return 1;
    for (int i = 0; i < 5; i++)
      if (holderNumber(this, numbers[i], &values[i], &isNull[i]) != 0) return 1;
    if (nameNull) continue;
    // The search does not stop at the first match, since one column can belong to several indexes.
    for (uint32_t i = 0; i < h->rows.count; i++) {
      SpecialRowInfo *r = static_cast<SpecialRowInfo *>(h->rows.at(i));
      if (r->columnName == nullptr || strcmp(r->columnName, name) != 0) continue;
      r->dataType = (int16_t)values[0];
      // copyText does not free what it replaces. The type name also serves as a sign: a row that
      // still has none after this loop matched no column and is dropped.
      ramFree(r->typeName);
      r->typeName = nullptr;
      if (copyText(&r->typeName, typeNull ? nullptr : typeName) != 0) return 1;
      r->columnSize = isNull[1] ? BASE_CAT_NULL_MARKER : values[1];
      r->bufferLength = isNull[2] ? BASE_CAT_NULL_MARKER : values[2];
      r->decimalDigits = isNull[3] ? (int16_t)INT16_MIN : (int16_t)values[3];
      r->pseudoColumn = SQL_PC_NOT_PSEUDO;
      // An application that does not accept nullable columns cannot use an index that contains
      // one, so the whole index is ruled out. With an index on id and code where code is nullable,
      // both rows lose their column name. Clearing the names instead of deleting rows keeps the
      // positions valid for the loops that are still running.
      if (h->nullable != SQL_NULLABLE && !isNull[4] && values[4] == SQL_NULLABLE) {
        const char *index = r->indexName;
        for (uint32_t j = 0; j < h->rows.count; j++) {
          SpecialRowInfo *same = static_cast<SpecialRowInfo *>(h->rows.at(j));
          if (same != r && baseCatSameText(same->indexName, index)) {
            ramFree(same->columnName);
            same->columnName = nullptr;
          }
        }
        ramFree(r->columnName);
        r->columnName = nullptr;
      }
    }
  }
  if (catalogStmtUnlink() != 0) return 1;
  // The index name of the first usable row; rows of other indexes are dropped. If the rows belong
  // to A, B and C and A was ruled out, the rows of B remain. The pointer is borrowed from a row
  // that this loop keeps.
  const char *kept = nullptr;
  // Deleting moves the next row to position i, so i advances only past a row that is kept.
  for (uint32_t i = 0; i < h->rows.count;) {
    SpecialRowInfo *r = static_cast<SpecialRowInfo *>(h->rows.at(i));
    bool drop = r->typeName == nullptr || r->columnName == nullptr;
    if (!drop && kept == nullptr) kept = r->indexName;
    if (!drop && !baseCatSameText(kept, r->indexName)) drop = true;
    if (drop)
      h->rows.deleteAtIndex(i);
    else
      i++;
  }
  return catalogDriverExecuted();
}

// ---------------------------------------------------------------- SQLProcedureColumns

ProcColsRowInfo::~ProcColsRowInfo() {
  baseCatFreeAll({procedureCat, procedureSchem, procedureName, columnName, typeName, remarks,
                  columnDef, isNullable});
}

// Columns 15 to 17 have no field because getData derives them from the data type and sizes.
// Columns 18 and 19 have one, but SQLProcedureColumnsInternal fills them separately from the first
// 14.
void *ProcColsRowInfo::place(uint16_t column) {
  void *places[] = {&procedureCat, &procedureSchem, &procedureName,   &columnName,   &columnType,
                    &dataType,     &typeName,       &columnSize,      &bufferLength, &decimalDigits,
                    &numPrecRadix, &nullable,       &remarks,         &columnDef,    nullptr,
                    nullptr,       nullptr,         &ordinalPosition, &isNullable};
  return column >= 1 && column <= NUM_FIELDS_PROCCOLS ? places[column - 1] : nullptr;
}

// Orders by catalog, schema, procedure, rank of the column kind and ordinal. The result is never
// 0, so two rows with the same ordinal still do not count as equal.
int ProcColsRowInfo::compare(const VoObject *other) const {
  const ProcColsRowInfo *o = static_cast<const ProcColsRowInfo *>(other);
  int c = 0;
  if (procedureCat != nullptr && (c = baseCatCompareText(procedureCat, o->procedureCat)) != 0)
    return c;
  if (procedureSchem != nullptr && (c = baseCatCompareText(procedureSchem, o->procedureSchem)) != 0)
    return c;
  if ((c = baseCatCompareText(procedureName, o->procedureName)) != 0) return c;
  if ((c = colTypeOrder(columnType) - colTypeOrder(o->columnType)) != 0) return c;
  return ordinalPosition < o->ordinalPosition ? -1 : 1;
}

// Tests the three names that SQLProcedureColumns takes as patterns. The catalog is not among them,
// since no pattern is kept for it.
int ProcColsRowInfo::isRowValid(BaseCatalogInfo *holder) {
  BaseProcedureColumnsInfo *h = static_cast<BaseProcedureColumnsInfo *>(holder);
  return BaseCatalogInfo::checkColumn(procedureSchem, h->schemaPattern, 0) &&
         BaseCatalogInfo::checkColumn(procedureName, h->procedurePattern, 1) &&
         BaseCatalogInfo::checkColumn(columnName, h->columnPattern, 0);
}

BaseProcedureColumnsInfo::~BaseProcedureColumnsInfo() {
  baseCatFreeAll(
      {catalog, schema, procedure, column, schemaPattern, procedurePattern, columnPattern});
}

// The row keeps the driver's values, and sizes, scale, radix and type codes are worked out when a
// column is read. All of these start from the stored type t, also where column 6 reports another
// code to the application.
int BaseProcedureColumnsInfo::getData(uint16_t col, int16_t cType, BaseOutString *out) {
  ProcColsRowInfo *r = static_cast<ProcColsRowInfo *>(current());
  if (r == nullptr || col == 0) return baseCatNull(cType, out);
  BaseStatement *s = statement;
  const int16_t t = r->dataType;
  auto small = [&](int32_t v) { return baseCatNumber(s, col, cType, out, v, InternalSmallInt); };
  switch (col) {
    case 6: return small(baseCatAppType(s, t));
    case 8:
      return baseCatNumber(s, col, cType, out, baseCatPrecision(t, r->columnSize),
                           InternalUInteger);
    case 9:
      return baseCatNumber(s, col, cType, out,
                           baseCatLength(t, r->columnSize, r->decimalDigits, r->bufferLength),
                           InternalUInteger);
    case 10:
    case 11: {
      // Both helpers return the same marker for a type without a scale or radix, which becomes
      // NULL here.
      int32_t v = col == 10 ? deduceScale(t, r->decimalDigits) : deduceRadix(t, r->numPrecRadix);
      return v == BASE_DEDUCE_NOT_APPLICABLE ? baseCatNull(cType, out) : small(v);
    }
    case 15: return small(baseCatVerboseType(t));
    case 16: return baseCatSubcode(t) == 0 ? baseCatNull(cType, out) : small(baseCatSubcode(t));
    case 17:
      // The octet length exists just for types measured in octets; for those it is the same figure
      // as column 9.
      if (!isOctetSizedSqlType(t)) return baseCatNull(cType, out);
      return baseCatNumber(s, col, cType, out,
                           baseCatLength(t, r->columnSize, r->decimalDigits, r->bufferLength),
                           InternalUInteger);
    default: return BaseCatRowsInfo::getData(col, cType, out);
  }
}

SQLRETURN BaseStatement::SQLProcedureColumns(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                             SQLCHAR *schema, SQLSMALLINT schemaLength,
                                             SQLCHAR *procedure, SQLSMALLINT procedureLength,
                                             SQLCHAR *column, SQLSMALLINT columnLength) {
  BaseStatementCall call(this, SQL_API_SQLPROCEDURECOLUMNS);
  if (!call.entered() || catalogPreamble() != 0) return call.finish(SQL_ERROR);
  int rc = SQLProcedureColumnsInternal(catalog, catalogLength, schema, schemaLength, procedure,
                                       procedureLength, column, columnLength);
  // A resumed call needs none of the arguments, because the first pass has copied the names and
  // patterns into the holder.
  return baseCatFinish(call, this, rc, {});
}

int BaseStatement::SQLProcedureColumnsInternal(SQLCHAR *catalog, SQLSMALLINT catalogLength,
                                               SQLCHAR *schema, SQLSMALLINT schemaLength,
                                               SQLCHAR *procedure, SQLSMALLINT procedureLength,
                                               SQLCHAR *column, SQLSMALLINT columnLength) {
  size_t stage = baseCatStage(this);
  BaseProcedureColumnsInfo *h =
      stage == BASE_CAT_STAGE_NEW ? nullptr : static_cast<BaseProcedureColumnsInfo *>(catalogInfo);
  if (stage == BASE_CAT_STAGE_NEW) {
    h = new BaseProcedureColumnsInfo(this);
    if (h == nullptr) return failMemory();
    catalogInfo = h;
    // Schema, procedure and column also fill a pattern, which isRowValid applies to the rows
    // later; the catalog entry passes null there.
    if (catalogInit(NUM_FIELDS_PROCCOLS, BASE_PROCCOLS_COL_INFO, 0) != 0 ||
        baseCatVerifyNames(
            this,
            {{catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &h->catalog, nullptr},
             {schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &h->schema, &h->schemaPattern},
             {procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, &h->procedure,
              &h->procedurePattern},
             {column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &h->column, &h->columnPattern}}) != 0)
      return 1;
  }
  return baseCatRun(
      this, stage, [this]() { return executeProcCols(); },
      [this, h]() {
        // Unlike the other requests, this one keeps the row out of the holder until it has passed
        // its tests. Until then the callback owns it and must delete it on each early return.
        ProcColsRowInfo *r = new ProcColsRowInfo();
        if (r == nullptr) return failMemory();
        if (baseCatCopyColumns(this, r, 1, 14) != 0 ||
            catalogCopyData(18, &r->ordinalPosition) != 0) {
          delete r;
          return 1;
        }
        char text[IS_NULLABLE_BUFFER] = {};
        SQLSMALLINT received = 0;
        BaseOutString out(text, IS_NULLABLE_BUFFER, &received,
                          connection->ansiApplication ? voCPLocale : (voCPType)wideCodePage);
        // A driver that gives NULL for IS_NULLABLE gets the text derived from NULLABLE, for
        // example "NO" for SQL_NO_NULLS. This needs r->nullable, so it has to come after the
        // column copy.
        if (getData(19, SQL_C_CHAR, &out) != 0 ||
            copyText(&r->isNullable,
                     received == SQL_NULL_DATA ? nullableText(r->nullable) : text) != 0) {
          delete r;
          return 1;
        }
        // A row that fails the patterns is not an error; returning 0 lets the fetch go on.
        if (!r->isRowValid(h)) {
          delete r;
          return 0;
        }
        // Ordinals count within a procedure; a return value is ordinal 0.
        const ProcColsRowInfo *previous =
            h->rows.count != 0 ? static_cast<ProcColsRowInfo *>(h->rows.at(h->rows.count - 1))
                               : nullptr;
        // The comparison is with the last row kept, so the count is right when the driver delivers
        // the rows of one procedure together. A change in any of the three names starts again at
        // 1.
        if (previous == nullptr || !baseCatSameText(previous->procedureCat, r->procedureCat) ||
            !baseCatSameText(previous->procedureSchem, r->procedureSchem) ||
            !baseCatSameText(previous->procedureName, r->procedureName))
          h->ordinalCounter = 1;
        else
          h->ordinalCounter++;
        // An ordinal from the driver is kept; the counter fills in where the driver gave 0.
        if (r->ordinalPosition == 0) r->ordinalPosition = h->ordinalCounter;
        // The counter is stepped back so that the return value uses up no number. For a return
        // value followed by a and b without ordinals, it goes 1, back to 0, then 1 and 2: the rows
        // get 0, 1 and 2.
        if (r->columnType == SQL_RETURN_VALUE) {
          r->ordinalPosition = 0;
          h->ordinalCounter--;
        }
        return baseCatAddRow(h, r);
      });
}
