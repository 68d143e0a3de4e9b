// The diagnostic records of an ODBC handle as "<SQLSTATE> <text>" lines, for
// the messages of the tests that call the driver manager.
#ifndef TARNW_DRIVER_TESTS_DM_ODBCDIAG_H
#define TARNW_DRIVER_TESTS_DM_ODBCDIAG_H

#include <sql.h>

#include <string>

namespace dm_test {

inline std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  SQLCHAR state[6], text[512];
  SQLINTEGER native;
  SQLSMALLINT length;
  for (SQLSMALLINT n = 1;
       SQL_SUCCEEDED(SQLGetDiagRec(type, h, n, state, &native, text, sizeof text, &length)); n++)
    all += std::string((char *)state) + " " + (char *)text + "\n";
  return all;
}

// The SQLSTATE of a handle's first diagnostic record, "" when none.
inline std::string firstState(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLCHAR text[512];
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length)))
    return "";
  return (char *)state;
}

}  // namespace dm_test

#endif
