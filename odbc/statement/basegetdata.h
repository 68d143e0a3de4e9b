// Column values into application buffers: SQLGetData with its piece
// accounting, the one place that reads a value of the current row
// (baseGetData) and the copy of the bound columns of a fetched row.
#ifndef TARNW_ODBC_STATEMENT_BASEGETDATA_H
#define TARNW_ODBC_STATEMENT_BASEGETDATA_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"

// "WorkArounds" and "WorkArounds2" bits read when a value is read
// (BASE_WA_NO_CATALOGS, 2, is in baseconn.h).
enum : uint32_t {
  BASE_WA_NULL_INDEX_QUALIFIER = 16,      // INDEX_QUALIFIER of statistics reads as NULL
  BASE_WA_EMPTY_AS_NULL = 128,            // a value of length 0 reads as NULL
  BASE_WA2_LONG_DEFAULT_LENGTH = 256,     // no room for a long value: its default length
  BASE_WA2_EMPTY_AS_NUL_BYTE = 4096       // a value of length 0 reads as one NUL byte
};

#endif
