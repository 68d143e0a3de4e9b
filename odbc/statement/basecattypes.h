// The catalog results the framework partly builds itself: type
// information, statistics, special columns and procedure columns.
#ifndef TARNW_ODBC_STATEMENT_BASECATTYPES_H
#define TARNW_ODBC_STATEMENT_BASECATTYPES_H

#include <stdint.h>

#include "odbc/statement/basecatsets.h"

// The class of a procedure column type in the order of its rows: 1 return
// value, 2 parameters, 3 result columns, 4 others.
int colTypeOrder(int16_t columnType);

// place() returns an untyped pointer, so the compiler cannot check that whoever uses it agrees
// with the width of the field behind it. Before changing a field's type here, check place() and
// getData() as well. The same holds for the other row classes below.
class GetTypeRowInfo : public BaseCatRow {
 public:
  ~GetTypeRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;
  int isRowValid(BaseCatalogInfo *holder);

  uint16_t sequence = 0;
  char *typeName = nullptr;
  int16_t storedType = 0;
  int16_t appType = 0;
  int32_t columnSize = 0;
  char *literalPrefix = nullptr, *literalSuffix = nullptr, *createParams = nullptr;
  int16_t nullable = 0, caseSensitive = 0, searchable = 0, unsignedAttr = 0;
  int16_t fixedPrecScale = 0, autoUnique = 0;
  char *localTypeName = nullptr;
  int16_t minimumScale = 0, maximumScale = 0;
  int32_t radix = 0;  // BASE_DEDUCE_NOT_APPLICABLE: NULL
  int16_t intervalPrecision = 0;
};

class BaseGetTypesInfo : public BaseCatRowsInfo {
 public:
  // Its texts come from the connection's type table.
  explicit BaseGetTypesInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_GET_TYPE_INFO) {
    // Set while the object is built, so the text form is in place before getData() can run. The
    // other three result classes here leave textForm as their base sets it.
    textForm = voCPLocale;
  }
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;
};

class StatRowInfo : public BaseCatRow {
 public:
  // compare() receives nothing but the other row, so the collation it may need has to travel
  // inside each row. With no default constructor, whoever creates a row must supply it.
  explicit StatRowInfo(uint16_t nullCollation) : nullCollation(nullCollation) {}
  ~StatRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;

  char *tableCat = nullptr, *tableSchem = nullptr, *tableName = nullptr;
  int16_t nonUnique = 0;
  char *indexQualifier = nullptr, *indexName = nullptr;
  // In ODBC a type of 0 is SQL_TABLE_STAT, so a row whose type was never filled in reads as the
  // table's own statistics and not as an index entry.
  int16_t type = 0, ordinalPosition = 0;
  char *columnName = nullptr, *ascOrDesc = nullptr;
  // The NULL mark lies outside the range of real counts, so an empty table can still report 0.
  int32_t cardinality = -1, pages = -1;  // -1: NULL
  char *filterCondition = nullptr;
  uint16_t nullCollation;
};

class BaseStatisticsInfo : public BaseCatRowsInfo {
 public:
  explicit BaseStatisticsInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_STATISTICS) {}
  ~BaseStatisticsInfo() override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;

  char *catalog = nullptr, *schema = nullptr, *table = nullptr;
  int16_t unique = 0;
};

class SpecialRowInfo : public BaseCatRow {
 public:
  ~SpecialRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;

  // ODBC defines no such column for SQLSpecialColumns; the value belongs to the row but not to the
  // standard result.
  char *indexName = nullptr;  // the emulation's index
  int16_t scope = 0;
  char *columnName = nullptr;
  int16_t dataType = 0;
  char *typeName = nullptr;
  int32_t columnSize = 0, bufferLength = 0;  // BASE_CAT_NULL_MARKER: NULL
  // The 32-bit fields above use a different marker from this 16-bit one. All three start at 0,
  // which is a real value, so a NULL has to be stored explicitly.
  int16_t decimalDigits = 0;                 // INT16_MIN: NULL
  int16_t pseudoColumn = 0;
};

class BaseSpecialColumnsInfo : public BaseCatRowsInfo {
 public:
  explicit BaseSpecialColumnsInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_SPECIAL_COLUMNS) {}
  ~BaseSpecialColumnsInfo() override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;

  char *catalog = nullptr, *schema = nullptr, *table = nullptr;
  // These are the arguments of the request. The scope here is the one asked for, while
  // SpecialRowInfo::scope belongs to a single row.
  int16_t identifierType = 0, scope = 0, nullable = 0;
};

class ProcColsRowInfo : public BaseCatRow {
 public:
  ~ProcColsRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;
  int isRowValid(BaseCatalogInfo *holder);

  char *procedureCat = nullptr, *procedureSchem = nullptr, *procedureName = nullptr;
  char *columnName = nullptr;
  // The raw ODBC code does not give the row order: SQL_RETURN_VALUE is 5 and SQL_PARAM_INPUT is 1,
  // yet colTypeOrder() ranks them 1 and 2.
  int16_t columnType = 0, dataType = 0;
  char *typeName = nullptr;
  int32_t columnSize = 0, bufferLength = 0;
  int16_t decimalDigits = 0, numPrecRadix = 0, nullable = 0;
  char *remarks = nullptr, *columnDef = nullptr;
  int16_t ordinalPosition = 0;
  char *isNullable = nullptr;
};

class BaseProcedureColumnsInfo : public BaseCatRowsInfo {
 public:
  explicit BaseProcedureColumnsInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_PROCEDURE_COLUMNS) {}
  ~BaseProcedureColumnsInfo() override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;

  char *catalog = nullptr, *schema = nullptr, *procedure = nullptr, *column = nullptr;
  char *schemaPattern = nullptr, *procedurePattern = nullptr, *columnPattern = nullptr;
  // Kept in the result and not in the row, because a position depends on the rows kept before it.
  int16_t ordinalCounter = 0;  // the ordinal of the last kept row's position
};

#endif
