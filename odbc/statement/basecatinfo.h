// The in-memory result of a catalog function: the rows the driver returned,
// served in arrival order, and the chain of holders that nested catalog
// calls build.
#ifndef TARNW_ODBC_STATEMENT_BASECATINFO_H
#define TARNW_ODBC_STATEMENT_BASECATINFO_H

#include <stdint.h>

#include "foundation/vosarray.h"
#include "odbc/connection/basestr.h"

class BaseDescriptor;
class BaseStatement;

// The result set a holder serves.
enum DataDictionaryType : int32_t {
  DD_GET_TYPE_INFO = 0,
  DD_COLUMN_PRIVILEGES = 1,
  DD_COLUMNS = 2,
  DD_FOREIGN_KEYS = 3,
  DD_PRIMARY_KEYS = 4,
  DD_PROCEDURE_COLUMNS = 5,
  DD_PROCEDURES = 6,
  DD_SPECIAL_COLUMNS = 7,
  DD_STATISTICS = 8,
  DD_TABLE_PRIVILEGES = 9,
  DD_TABLES = 10
};

// Status of fetch and fetchRandom.
enum BaseCatalogFetchStatus : uint16_t {
  BASE_CAT_ROW = 0,
  BASE_CAT_NO_MORE_ROWS = 1,
  BASE_CAT_BEYOND_END = 3
};

enum { BASE_CAT_ROW_GROWTH = 512 };

// Precision of a catalog-name column when "UseLongQualifiers" is set.
enum : int16_t { BASE_CAT_LONG_QUALIFIER_PRECISION = 1024 };

// One column of a catalog result set's constant column table.
struct BaseResultColInfo {
  const char *name;
  int16_t sqlType;  // SQL_VARCHAR, SQL_CHAR, SQL_SMALLINT or SQL_INTEGER
  int16_t nullable;
  uint16_t size;  // 0 for the numeric columns
};

// Switches of "WorkArounds" and "WorkArounds2" that only the catalog
// functions read.
enum : uint32_t {
  BASE_CAT_WA_EMULATE_SPECIAL = 0x200,     // SQLSpecialColumns built from indexes
  BASE_CAT_WA_UPPER_ARGUMENTS = 0x400000,  // unquoted name arguments upper-cased
  BASE_CAT_WA2_COMPLEMENT_SEQUENCE = 0x4,  // type rows numbered by complement
  BASE_CAT_WA2_BRACE_LITERALS = 0x200,     // datetime literals as "{" and "}"
  BASE_CAT_WA2_WIDE_ASC_OR_DESC = 0x2000   // ASC_OR_DESC converted for SQL_C_WCHAR
};

class BaseCatalogInfo : public VoObject {
 public:
  BaseCatalogInfo(BaseStatement *statement, DataDictionaryType resultSet);
  // Deletes the rows, gives a saved IRD back to the statement and deletes
  // the rest of the chain.
  ~BaseCatalogInfo() override;

  // The next row: status 0, or 1 after the last row. 0.
  virtual int fetch(uint16_t *status);
  // Row `row` (0 before the first): status 0, or 3 beyond the last row. 0.
  virtual int fetchRandom(uint32_t row, uint16_t *status);
  // One column of the current row into the application's buffer.
  virtual int getData(uint16_t column, int16_t cType, BaseOutString *out) = 0;
  // The row test of a value against a search pattern (kind 1 for a table
  // or procedure name). The data source filters by the patterns it
  // receives, so every value passes: always 1.
  static int checkColumn(const char *value, const char *pattern, uint16_t kind);

  BaseStatement *statement;
  DataDictionaryType resultSet;
  VoSortedArray rows;           // owned, in the order they were added
  uint32_t currentRow;          // 1-based; 0 before the first row
  BaseCatalogInfo *nextHolder;  // owned
  BaseDescriptor *savedIrd;
  int16_t savedColumnCount;
  int16_t requestedType;
  // The form of the rows' texts: the creating call's (UTF-8 from the wide
  // calls), so that they reach the application whole.
  voCPType textForm;
};

// One text column of the driver's current row (throughHolder: of the
// current holder, for inner results) into buffer of size bytes as UTF-8,
// the form of a wide call's text, cut at a whole character; *isNull when
// NULL. 0, or 1.
int baseCatReadUtf8(BaseStatement *s, uint16_t column, char *buffer, int16_t size,
                    bool throughHolder, bool *isNull);

#endif
