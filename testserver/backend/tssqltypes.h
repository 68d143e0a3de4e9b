// The ODBC SQL data type codes the SQLite back end describes columns,
// parameters and catalog rows with.
#ifndef TARNW_TESTSERVER_BACKEND_TSSQLTYPES_H
#define TARNW_TESTSERVER_BACKEND_TSSQLTYPES_H

#include <stdint.h>

namespace twts {

enum : int32_t {
  kSqlChar = 1,
  kSqlNumeric = 3,
  kSqlInteger = 4,
  kSqlSmallInt = 5,
  kSqlDouble = 8,
  kSqlDatetime = 9,
  kSqlVarChar = 12,
  kSqlDate = 91,
  kSqlTime = 92,
  kSqlTimestamp = 93,
  kSqlLongVarChar = -1,
  kSqlVarBinary = -3,
  kSqlLongVarBinary = -4,
  kSqlBigInt = -5,
  kSqlTinyInt = -6
};

}  // namespace twts

#endif
