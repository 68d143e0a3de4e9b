// SQLRowCount and SQLMoreResults.
#ifndef TARNW_ODBC_STATEMENT_BASEROWCOUNT_H
#define TARNW_ODBC_STATEMENT_BASEROWCOUNT_H

#include <stdint.h>

#include "odbc/connection/baseworkarounds.h"

#endif
