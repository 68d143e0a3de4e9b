// Fetching and scrolling: SQLFetch, SQLFetchScroll and SQLExtendedFetch
// over one core that checks the bindings, works out the new rowset from the
// fetch orientation, fetches its rows through the driver and fills the
// row-status arrays; and the row count found by probing row numbers.
#ifndef TARNW_ODBC_STATEMENT_BASEFETCH_H
#define TARNW_ODBC_STATEMENT_BASEFETCH_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"

class BaseStatement;

// The call that runs baseFetch.
enum BaseFetchOp : int {
  BASE_FETCH_OP_FETCH = 1,    // SQLFetch
  BASE_FETCH_OP_SCROLL = 2,   // SQLFetchScroll
  BASE_FETCH_OP_EXTENDED = 3  // SQLExtendedFetch
};

// BaseStatement::rowsetStart after the last row (-1 as a signed value).
enum : uint32_t { BASE_ROWSET_AFTER_END = 0xFFFFFFFFu };

#endif
