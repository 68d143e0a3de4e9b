// Parameter binding: SQLBindParameter and SQLNumParams, the check of a
// bound parameter before it is used, the parameter numbering the driver
// sees, and the length of wide application text.
#ifndef TARNW_ODBC_STATEMENT_BASEBINDPARAM_H
#define TARNW_ODBC_STATEMENT_BASEBINDPARAM_H

#include <stdint.h>

#include "odbc/conversion/convtypes.h"

// WorkArounds bits read by parameter binding.
enum : uint32_t {
  BASE_WA_NUMERIC_PARAMS_40_20 = 0x80000,        // NUMERIC/DECIMAL described as (40, 20)
  BASE_WA_ZERO_SIZE_PARAMS = 0x100000,           // size 0: NUMERIC (15, 0), text 256
  BASE_WA_UNKNOWN_SIZE_PARAMS = 0x200000,        // text size -1 becomes 2000
  BASE_WA_REBIND_PARAMS = 0x20000000             // a rebind makes the driver forget its bindings
};

// WorkArounds2 bits read by parameter binding.
enum : uint32_t {
  BASE_WA2_TIMESTAMP_FROM_TYPE_INFO = 0x2,       // timestamp parameters sized by the type table
  BASE_WA2_NULL_CHECK_NO_OFFSET = 0x10           // the NULL check ignores the bind offset
};


#endif
