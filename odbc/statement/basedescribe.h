// Length, precision, scale and radix of an SQL type for the catalog result
// sets; BASE_DEDUCE_NOT_APPLICABLE means the value does not apply (NULL).
#ifndef TARNW_ODBC_STATEMENT_BASEDESCRIBE_H
#define TARNW_ODBC_STATEMENT_BASEDESCRIBE_H

#include <stdint.h>

enum : int32_t { BASE_DEDUCE_NOT_APPLICABLE = 32767 };

// Signedness for deducePrecision: 0 signed, 1 unsigned, 2 unknown.
enum { BASE_SIGNED = 0, BASE_UNSIGNED = 1, BASE_SIGN_UNKNOWN = 2 };

int32_t deduceLength(int16_t type, int16_t precision, int16_t scale, int16_t length);
int32_t deducePrecision(int16_t type, int16_t precision, int16_t signedness);
int32_t deduceScale(int16_t type, int16_t scale);
int32_t deduceRadix(int16_t type, int16_t radix);

#endif
