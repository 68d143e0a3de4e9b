// Fetching and scrolling: SQLFetch, SQLFetchScroll and SQLExtendedFetch
// over one core that checks the bindings, works out the new rowset from the
// fetch orientation, fetches its rows through the driver and fills the
// row-status arrays; and the row count found by probing row numbers.
#ifndef TARNW_ODBC_STATEMENT_BASEFETCH_H
#define TARNW_ODBC_STATEMENT_BASEFETCH_H

#include <stdint.h>

class BaseStatement;

// The call that runs baseFetch.
enum BaseFetchOp : int {
  BASE_FETCH_OP_FETCH = 1,      // SQLFetch
  BASE_FETCH_OP_SCROLL = 2,     // SQLFetchScroll
  BASE_FETCH_OP_EXTENDED = 3    // SQLExtendedFetch
};

// BaseStatement::rowsetStart after the last row (-1 as a signed value).
enum : uint32_t { BASE_ROWSET_AFTER_END = 0xFFFFFFFFu };

// ODBC error numbers of fetching and reading columns (19 is
// BASE_ERR_BAD_RECORD).
enum BaseFetchError : uint16_t {
  BASE_ERR_ROW_ERROR = 8,           // 01S01, ahead of a failed row's diagnostics
  BASE_ERR_ROWSET_MOVED = 13,       // 01S06, the rowset start became row 1
  BASE_ERR_CURSOR_STATE = 44,       // 24000
  BASE_ERR_FETCH_TYPE = 96,         // HY106
  BASE_ERR_ROW_RANGE = 97,          // HY107
  BASE_ERR_CURSOR_POSITION = 99,    // HY109
  BASE_ERR_BOOKMARK_VALUE = 101     // HY111
};

// Message texts of fetching.
enum BaseFetchMessage : uint16_t {
  BASE_MSG_BOUND_BEYOND_RESULT = 6033,
  BASE_MSG_FORWARD_ONLY_SCROLL = 6064
};

#endif
