// Parameter values as literals in the statement's text: textualBindParam
// of BaseStatement (odbc/statement/basestmt.h) and the rule that keeps a
// long floating-point text a floating-point literal.
#ifndef TARNW_ODBC_STATEMENT_BASETEXTUALBIND_H
#define TARNW_ODBC_STATEMENT_BASETEXTUALBIND_H

#include <stdint.h>

// The longest text of an approximate number that stands as it is.
enum : uint32_t { BASE_FLOAT_TEXT_PLAIN_MAX = 9 };

// Whether the text of a FLOAT, REAL or DOUBLE value (length bytes of
// single-byte characters) gets "E0" behind it: longer than
// BASE_FLOAT_TEXT_PLAIN_MAX and without an "E".
bool baseFloatTextNeedsExponent(const char *text, uint32_t length);

#endif
