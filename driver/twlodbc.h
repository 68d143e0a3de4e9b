// The driver's exported ODBC entry points (declared by the ODBC headers):
// forwarding to the framework object behind each handle, handle allocation
// and release, transactions, diagnostics and the per-process shared
// connection.
#ifndef TARNW_DRIVER_TWLODBC_H
#define TARNW_DRIVER_TWLODBC_H

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

// The driver number the environment is made for.
enum { TWL_DRIVER_NUMBER = 22 };

// Most extra users of a shared connection (BASE_WA_SHARE_COUNT_MASK).
enum : uint32_t { TWL_SHARE_COUNT_MAX = 15 };

#endif
