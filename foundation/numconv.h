// Decimal text to integers with range checks, integers to decimal text, and
// hexadecimal text. Parse failures post 2701 (out of range) or 2702 (trailing
// text or a sign where none is allowed) with the offending text; parsers give
// 0 or 1.
#ifndef TARNW_FOUNDATION_NUMCONV_H
#define TARNW_FOUNDATION_NUMCONV_H

#include <stddef.h>
#include <stdint.h>

int convert(const char *text, uint64_t *out);
int convert(const char *text, int64_t *out);
int convert(const char *text, int32_t *out);
int convert(const char *text, uint32_t *out);  // out may be null: validate only
int convert(const char *text, uint16_t *out);
int convert(const char *text, int16_t *out);
int convert(const char *text, uint8_t *out);
int convert(const char *text, int8_t *out);
// Counted forms: the first count characters (at most 99) are parsed.
int convert(const char *text, uint32_t count, uint64_t *out);
int convert(const char *text, uint32_t count, int64_t *out);
int convert(const char *text, uint32_t count, uint32_t *out);
int convert(const char *text, uint32_t count, int32_t *out);
int convert(const char *text, uint32_t count, uint16_t *out);

// Decimal digits and a NUL; the length written.
uint32_t convert(char *buffer, uint64_t value);
uint32_t convert(char *buffer, int64_t value);
// Fixed-width fields of width bytes and a NUL (at most 10 digit positions);
// the number of digits written, 0 when the value does not fit.
uint32_t convert(char *buffer, uint32_t width, uint64_t value, int leftAlign);
uint32_t convert(char *buffer, uint32_t width, int64_t value, int leftAlign);

int isHexString(const char *bytes, uint32_t count);
uint32_t hexify(char *target, const void *source, uint32_t count);
uint32_t hexifyHuge(char *target, const void *source, size_t count);
uint32_t hexify(char *target, uint32_t value, uint32_t minimumDigits);
uint32_t wideHexify(void *target, const void *source, uint32_t count);
int dehexify(void *target, const char *hex, uint32_t digits);
int dehexifyHuge(void *target, const char *hex, size_t digits);
int dehexify(void *target, const char *hex, uint32_t digits, uint8_t escape, uint32_t *countOut);
int wideDehexify(void *target, const void *hexUnits, uint32_t bytes);

#endif
