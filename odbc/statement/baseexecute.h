// Executing statements: SQLExecute, SQLExecDirect and the execution core
// that binds every parameter set, stops for data at execution, writes the
// parameter statuses and sums the row counts; the key values of rewritten
// positioned statements; the concurrency lowered after an execution.
#ifndef TARNW_ODBC_STATEMENT_BASEEXECUTE_H
#define TARNW_ODBC_STATEMENT_BASEEXECUTE_H

#include <stdint.h>

#include "odbc/connection/baseworkarounds.h"

// Parameter-array modes (the answer of determineParamArray).
enum : int32_t {
  BASE_PARAM_ARRAY_PER_SET = 0,  // every set executed on its own, with its status
  BASE_PARAM_ARRAY_DRIVER = 1    // every set bound, one execution after the last
};

// Bytes the long-data hint gives a long value of a C type other than text.
enum { BASE_LONG_DATA_HINT_OTHER = 100 };

#endif
