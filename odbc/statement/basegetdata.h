// Column values into application buffers: SQLGetData with its piece
// accounting, the one place that reads a value of the current row
// (baseGetData) and the copy of the bound columns of a fetched row.
#ifndef TARNW_ODBC_STATEMENT_BASEGETDATA_H
#define TARNW_ODBC_STATEMENT_BASEGETDATA_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseworkarounds.h"

#endif
