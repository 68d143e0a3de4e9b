// Preparing SQL text: SQLPrepare, the preparation core shared with the
// execute calls, and the rewriting of positioned UPDATE and DELETE
// statements into searched statements on the cursor's key columns.
#ifndef TARNW_ODBC_STATEMENT_BASEPREPARE_H
#define TARNW_ODBC_STATEMENT_BASEPREPARE_H

#include <stdint.h>

// Bits of BaseCofCRecord::valueFlags.
enum : uint8_t {
  BASE_COFC_LIKE = 0x01,    // the operator is LIKE
  BASE_COFC_IS_NULL = 0x02  // the text holds IS NULL instead of the operator
};

// Width of every operator region of a rewritten clause ("=     ?",
// "LIKE  ?", "IS NULL").
enum { BASE_COFC_OPERATOR_WIDTH = 7 };

// Widest key column the rewriting accepts.
enum { BASE_COFC_MAX_KEY_PRECISION = 4096 };

// What BaseCofCRecord carries besides its IPD fields: valueCarried16 is the
// column number in the cursor's result, valueCarried32 the byte offset of
// the operator in the rewritten text.

#endif
