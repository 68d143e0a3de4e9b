// Positioned operations: SQLSetPos, SQLBulkOperations and the row work of
// baseSetPos, members of BaseStatement (odbc/statement/basestmt.h).
#ifndef TARNW_ODBC_STATEMENT_BASESETPOS_H
#define TARNW_ODBC_STATEMENT_BASESETPOS_H

#endif
