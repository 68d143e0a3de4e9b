// Statement attributes: the attribute block's store and read, and the
// framework's checked setting of one attribute on a statement.
#ifndef TARNW_ODBC_STATEMENT_BASESTMTATTR_H
#define TARNW_ODBC_STATEMENT_BASESTMTATTR_H

#include <stdint.h>

// The flag of BaseStmtOptions::flags an attribute sets, or 0.
uint8_t baseStmtOptionFlag(int32_t attribute);

#endif
