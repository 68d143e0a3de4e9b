// Positioned operations as generated SQL statements on a child statement:
// emulateSqlOp and emulateSqlAdd of BaseStatement
// (odbc/statement/basestmt.h), and the table part of a query they name.
#ifndef TARNW_ODBC_STATEMENT_BASEPOSSQL_H
#define TARNW_ODBC_STATEMENT_BASEPOSSQL_H

#include <stdint.h>

#include "foundation/vochar.h"

// The longest table text of a generated statement.
enum : uint32_t { BASE_TABLE_TEXT_MAX = 255 };

// The table part of a query's text into table (BASE_TABLE_TEXT_MAX + 1
// bytes): the tokens after FROM up to WHERE, ORDER, FOR, GROUP, INTERSECT,
// MINUS or HAVING, or up to a blank behind a token; empty without FROM.
// 0, or 1 when the table part is longer than BASE_TABLE_TEXT_MAX.
int basePositionedTableText(const char *sql, int32_t length, voCPType cp, char *table);

#endif
