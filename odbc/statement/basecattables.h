// The results of SQLTables (its special requests and table-type list) and
// SQLColumns (rows grouped by table, columns sorted by ordinal, columns
// derived from the type).
#ifndef TARNW_ODBC_STATEMENT_BASECATTABLES_H
#define TARNW_ODBC_STATEMENT_BASECATTABLES_H

#include <stdint.h>

#include "foundation/vosarray.h"
#include "odbc/statement/basecatsets.h"

// What SQLTables is asked for.
enum BaseTablesMode : uint32_t {
  BASE_TABLES_ORDINARY = 0,
  BASE_TABLES_SCHEMAS = 1,
  BASE_TABLES_CATALOGS = 2,
  BASE_TABLES_TYPES = 3
};

// The table types a SQLTables request names.
enum : uint8_t {
  BASE_TT_TABLE = 0x01,
  BASE_TT_VIEW = 0x02,
  BASE_TT_SYSTEM_TABLE = 0x04,
  BASE_TT_ALIAS = 0x08,
  BASE_TT_SYNONYM = 0x10,
  BASE_TT_GLOBAL_TEMPORARY = 0x20,
  BASE_TT_LOCAL_TEMPORARY = 0x40,
  BASE_TT_ALL = 0x7F,
  BASE_TT_FROM_COLUMNS = 0x80  // SQLColumns asks: every type
};

// The table-type bits of a list as SQLTables takes it (length bytes or
// SQL_NTS): BASE_TT_ALL for a null or empty list.
uint8_t baseTableTypeBits(const char *list, int32_t length);

// Derived columns of the type columns: the verbose type (9 for datetime,
// 10 for interval types), the subcode (0: NULL), the type an ODBC 2
// application sees, and COLUMN_SIZE and BUFFER_LENGTH of a size that may
// not fit 16 bits.
int16_t baseCatVerboseType(int16_t type);
int16_t baseCatSubcode(int16_t type);
int16_t baseCatAppType(BaseStatement *s, int16_t type);
int32_t baseCatPrecision(int16_t type, int32_t size);
int32_t baseCatLength(int16_t type, int32_t size, int16_t scale, int32_t length);

class TablesRowInfo : public BaseCatRow {
 public:
  ~TablesRowInfo() override;
  void *place(uint16_t column) override;
  int compare(const VoObject *other) const override;
  int isRowValid(BaseCatalogInfo *holder);

  char *tableType = nullptr, *tableCat = nullptr, *tableSchem = nullptr, *tableName = nullptr;
  char *remarks = nullptr;
};

class BaseTablesInfo : public BaseCatRowsInfo {
 public:
  explicit BaseTablesInfo(BaseStatement *s) : BaseCatRowsInfo(s, DD_TABLES) {}
  ~BaseTablesInfo() override;
  // One row per set type bit; 0, or 1 when memory is short.
  int getTableTypeRows();

  char *catalog = nullptr, *schema = nullptr, *table = nullptr;
  char *catalogPattern = nullptr, *schemaPattern = nullptr, *tablePattern = nullptr;
  uint32_t mode = BASE_TABLES_ORDINARY;
  uint8_t typeBits = 0;
};

// One result row of SQLColumns.
class PerColumnInfo : public VoObject {
 public:
  ~PerColumnInfo() override;
  // Fills the fields from the driver's current row; 0, or 1.
  int initialize(BaseStatement *s);
  // By ordinal; never equal.
  int compare(const VoObject *other) const override;

  char *columnName = nullptr;
  int16_t dataType = 0;
  char *typeName = nullptr;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
  int16_t decimalDigits = 0;
  int16_t radix = 0;
  int16_t nullable = 0;
  char *remarks = nullptr;
  char *columnDef = nullptr;
  int32_t octetLength = 0;  // BASE_CAT_NULL_MARKER: NULL
  int32_t ordinal = 0;
  char *isNullable = nullptr;
};

// Marks a NULL 32-bit column.
enum : int32_t { BASE_CAT_NULL_MARKER = INT32_MIN };

// The columns of one table of SQLColumns, sorted by ordinal.
class PerTableInfo : public VoObject {
 public:
  PerTableInfo();
  ~PerTableInfo() override;
  // Copies the three names (length -1: null catalog or schema); 0, or 1.
  int initialize(const char *catalog, int32_t catalogLength, const char *schema,
                 int32_t schemaLength, const char *table, int32_t tableLength);
  int compare(const VoObject *other) const override;
  // The row tests of the table and its columns: 1 when it still has columns.
  int isRowValid(BaseCatalogInfo *holder);
  PerColumnInfo *column(uint32_t i) const { return static_cast<PerColumnInfo *>(columns.at(i)); }

  char *tableCat = nullptr, *tableSchem = nullptr, *tableName = nullptr;
  VoSortedArray columns;  // owned, PerColumnInfo
};

class BaseColumnsInfo : public BaseCatalogInfo {
 public:
  explicit BaseColumnsInfo(BaseStatement *s) : BaseCatalogInfo(s, DD_COLUMNS) {}
  ~BaseColumnsInfo() override;
  int fetch(uint16_t *status) override;
  int fetchRandom(uint32_t row, uint16_t *status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString *out) override;
  PerTableInfo *tableAt(uint32_t i) const { return static_cast<PerTableInfo *>(rows.at(i)); }

  char *catalog = nullptr, *schema = nullptr, *table = nullptr, *column = nullptr;
  char *schemaPattern = nullptr, *tablePattern = nullptr, *columnPattern = nullptr;
  uint32_t tablePosition = 0;
  uint16_t columnPosition = 0;
  char *queryText = nullptr;  // the query the second road describes
};

#endif
