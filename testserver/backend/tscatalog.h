// Catalog requests of the SQLite back end (test code, never installed): the
// request-service numbers 1 to 10 a driver sends for the ODBC catalog
// functions, answered from the database's own description (sqlite_master and
// the table, index and foreign-key pragmas) with the request's input
// variables as names and search patterns, and number 11, the type
// information, from the back end's type map.
#ifndef TARNW_TESTSERVER_BACKEND_TSCATALOG_H
#define TARNW_TESTSERVER_BACKEND_TSCATALOG_H

#include <stdint.h>

#include <string>

#include "testserver/core/tsprofile.h"

struct sqlite3;

namespace twts {

// Request-service numbers, in the order the driver numbers them.
enum CatalogRequest : int32_t {
  kRsnColumnPrivileges = 1,
  kRsnColumns = 2,
  kRsnForeignKeys = 3,
  kRsnPrimaryKeys = 4,
  kRsnProcedureColumns = 5,
  kRsnProcedures = 6,
  kRsnSpecialColumns = 7,
  kRsnStatistics = 8,
  kRsnTablePrivileges = 9,
  kRsnTables = 10,
  kRsnTypeInfo = 11
};

// What shapes the answers besides the database.
struct CatalogSettings {
  bool catalogs = false;      // the server reports the catalog "main" (11148 not 0)
  bool schemas = false;       // and the schema "main" (11146 not 0)
  bool reversed = false;      // rows of requests 1 to 10 in reverse order
  bool deferrability = true;  // foreign keys with their 14th column (5.5 and later)
};

// Whether the back end answers this request-service number itself.
bool isCatalogRequest(int32_t rsn);

// The answer of request rsn with its inputs (the defined input variables in
// order) as rows of a script; false with "[SSSSS]text" when the database
// cannot be read.
bool catalogAnswer(sqlite3 *db, int32_t rsn, const Row &inputs, const CatalogSettings &settings,
                   Script *answer, std::string *failure);

// ODBC search-pattern match: '%' any run, '_' any one character, the
// escape character takes the next one literally; ASCII letters match
// without case, as SQLite matches names.
bool patternMatches(const std::string &value, const std::string &pattern, char escape = '\\');

// The SQL type, column size and scale of a declared column type as the back
// end describes it ("VARCHAR(32)": 12, 32, 0); false for a name the type map
// does not know.
bool sqliteDeclaredType(const char *declared, int32_t *sqlType, int32_t *size, int32_t *scale);
// A column's declared type as its table was declared (the SQLite back end
// may add a word that keeps the digits of a wide decimal).
std::string sqliteDeclaredText(const char *declared);

}  // namespace twts

#endif
