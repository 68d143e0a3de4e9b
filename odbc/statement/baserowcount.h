// SQLRowCount and SQLMoreResults.
#ifndef TARNW_ODBC_STATEMENT_BASEROWCOUNT_H
#define TARNW_ODBC_STATEMENT_BASEROWCOUNT_H

#include <stdint.h>

// "WorkArounds" bit: SQLRowCount reports 1 where the data source cannot
// tell (-1).
enum : uint32_t { BASE_WA_ROW_COUNT_ONE = 0x8 };

#endif
