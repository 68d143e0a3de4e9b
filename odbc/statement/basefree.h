// Ending what a statement does: SQLFreeStmt, SQLCloseCursor and SQLCancel,
// and the cursor close they share with SQLMoreResults.
#ifndef TARNW_ODBC_STATEMENT_BASEFREE_H
#define TARNW_ODBC_STATEMENT_BASEFREE_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"

class BaseStatement;

// "WorkArounds" and "WorkArounds2" bits read here.
enum : uint32_t {
  BASE_WA_CLOSE_UNBINDS = 0x20,        // SQL_CLOSE also unbinds the columns
  BASE_WA2_KEEP_PARAMS = 0x10          // SQL_RESET_PARAMS does nothing
};

// Closes the cursor: back to prepared for a statement of kind 1, else to
// allocated. 0, or 1 when a reset fails.
int baseCloseCursor(BaseStatement *s);

#endif
