// Parameter binding: SQLBindParameter and SQLNumParams, the check of a
// bound parameter before it is used, the parameter numbering the driver
// sees, and the length of wide application text.
#ifndef TARNW_ODBC_STATEMENT_BASEBINDPARAM_H
#define TARNW_ODBC_STATEMENT_BASEBINDPARAM_H

#include <stdint.h>

#include "odbc/connection/baseworkarounds.h"
#include "odbc/conversion/convtypes.h"

#endif
