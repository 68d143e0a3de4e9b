// Ending what a statement does: SQLFreeStmt, SQLCloseCursor and SQLCancel,
// and the cursor close they share with SQLMoreResults.
#ifndef TARNW_ODBC_STATEMENT_BASEFREE_H
#define TARNW_ODBC_STATEMENT_BASEFREE_H

#include <stdint.h>

#include "messages/oxtwl20i_mo_ids.h"
#include "odbc/connection/baseworkarounds.h"

class BaseStatement;

// Closes the cursor: back to prepared for a statement of kind 1, else to
// allocated. 0, or 1 when a reset fails.
int baseCloseCursor(BaseStatement *s);

#endif
