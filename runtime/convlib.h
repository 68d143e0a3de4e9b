/* Conversion library: text and binary values without dependence on the
 * process locale (numbers are always read and printed in the C locale; only
 * a decimal separator named by the caller changes the text form).
 *
 * Nothing here takes an error stack: every operation returns one of the
 * conversion result codes below, 0 being success and CONV_TRUNCATION a
 * success whose value lost something. A value out-parameter is left untouched
 * when a conversion fails; length and count out-parameters and partly written
 * buffers are described with each operation. */
#ifndef TARNW_RUNTIME_CONVLIB_H
#define TARNW_RUNTIME_CONVLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Conversion result codes; CONV_ErrorMessage gives their texts. */
enum {
  CONV_OK = 0,
  CONV_BAD_BYTE_STRING = 1,
  CONV_BAD_DAY = 2,
  CONV_BAD_MONTH = 3,
  CONV_BAD_YEAR = 4,
  CONV_BAD_DAY_OF_WEEK = 5,
  CONV_BAD_SECOND = 6,
  CONV_BAD_MINUTE = 7,
  CONV_BAD_HOUR24 = 8,
  CONV_BAD_HOUR12 = 9,
  CONV_BAD_FRACTION = 10,
  CONV_BAD_FRACTION_BASE = 11,
  CONV_RESCAN = 12,
  CONV_TARGET_TOO_SMALL = 13,
  CONV_FORMAT_LEFT = 14,
  CONV_SOURCE_LEFT = 15,
  CONV_TRUNCATION = 16,
  CONV_SCAN_MISMATCH = 17,
  CONV_NO_MEMORY = 18,
  CONV_FAILED = 19,
  CONV_OVERFLOW = 20,
  CONV_NOT_A_NUMBER = 21,
  CONV_ROUND_TO_ZERO = 22,
  CONV_ERA_RANGE = 23,
  CONV_NO_ERA_NAMES = 24,
  CONV_NO_FIRST_YEAR = 25
};

/* Number-syntax flags of the text-to-number operations and CONV_IsNumber;
 * CONV_Trim uses the blank ones. The space is always a blank. */
enum {
  CONV_LEADING_BLANKS = 0x01,
  CONV_TRAILING_BLANKS = 0x02,
  CONV_SEPARATOR = 0x04,
  CONV_EXPONENT = 0x08,
  CONV_TAB_IS_BLANK = 0x10,
  CONV_LF_IS_BLANK = 0x20,
  CONV_D_EXPONENT = 0x40,
  CONV_NO_CHECK = 0x100
};

/* Styles of CONV_DoubleToString. */
enum { CONV_STYLE_EXPONENT = 1, CONV_STYLE_FIXED = 2, CONV_STYLE_SHORTEST = 3 };

/* ---- Result texts ---- */

/* Sets *message and *tag (an SQLSTATE in brackets) to the code's texts and
 * returns 1; for 0 and unknown codes sets both to "" and returns 0. */
int32_t CONV_ErrorMessage(int32_t code, const char **message, const char **tag);

/* ---- Text to number ---- */

/* 0 when the whole text is a number of the form the flags allow, else 21. */
int32_t CONV_IsNumber(const char *text, int32_t flags, char separator);

int32_t CONV_StringToDouble(double *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToFloat(float *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToInt32(int32_t *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToUInt32(uint32_t *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToInt16(int16_t *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToUInt16(uint16_t *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToInt8(int8_t *value, const char *text, int32_t flags, char separator);
int32_t CONV_StringToUInt8(uint8_t *value, const char *text, int32_t flags, char separator);

/* ---- Number to number (20 out of range, 16 a fraction dropped; a NaN
 * given to an integer target is 21) ---- */

int32_t CONV_DoubleToInt32(int32_t *out, double value);
int32_t CONV_DoubleToUInt32(uint32_t *out, double value);
int32_t CONV_DoubleToInt16(int16_t *out, double value);
int32_t CONV_DoubleToUInt16(uint16_t *out, double value);
int32_t CONV_DoubleToInt8(int8_t *out, double value);
int32_t CONV_DoubleToUInt8(uint8_t *out, double value);
int32_t CONV_DoubleToFloat(float *out, double value);

int32_t CONV_Int32ToUInt32(uint32_t *out, int32_t value);
int32_t CONV_Int32ToInt16(int16_t *out, int32_t value);
int32_t CONV_Int32ToUInt16(uint16_t *out, int32_t value);
int32_t CONV_Int32ToInt8(int8_t *out, int32_t value);
int32_t CONV_Int32ToUInt8(uint8_t *out, int32_t value);
int32_t CONV_Int32ToDouble(double *out, int32_t value);
int32_t CONV_Int32ToFloat(float *out, int32_t value);

int32_t CONV_UInt32ToInt32(int32_t *out, uint32_t value);
int32_t CONV_UInt32ToInt16(int16_t *out, uint32_t value);
int32_t CONV_UInt32ToUInt16(uint16_t *out, uint32_t value);
int32_t CONV_UInt32ToInt8(int8_t *out, uint32_t value);
int32_t CONV_UInt32ToUInt8(uint8_t *out, uint32_t value);
int32_t CONV_UInt32ToDouble(double *out, uint32_t value);
int32_t CONV_UInt32ToFloat(float *out, uint32_t value);

/* ---- Number to text ---- */

/* Decimal text; 13 (buffer untouched) when text and NUL do not fit. */
int32_t CONV_Int32ToString(char *buffer, int32_t value, int32_t size);
int32_t CONV_UInt32ToString(char *buffer, uint32_t value, int32_t size);

/* style 1 exponent, 2 fixed, 3 shortest; digits 0..100. *length (may be
 * null) receives the untruncated length. On 13 the buffer is untouched. */
int32_t CONV_DoubleToString(char *buffer, double value, int32_t size, int32_t style, int32_t digits,
                            char separator, int32_t *length);

/* Cleans a number text (blanks, leading zeros, '+') and fits it into size
 * bytes, cutting fraction digits (16) when only the integer part fits. */
int32_t CONV_FormatNumString(char *buffer, const char *number, int32_t size, char separator,
                             int32_t *length);

/* ---- Hexadecimal byte strings ---- */

int32_t CONV_BinaryToString(char *buffer, const uint8_t *bytes, int32_t size, int32_t count);
/* *size: room in bytes on entry, bytes written on return. Only upper-case
 * digits are accepted; a bad text writes nothing. */
int32_t CONV_StringToBinary(uint8_t *buffer, const char *text, int32_t *size);

/* ---- Trimming and lengths ---- */

void CONV_Trim(char *text, int32_t flags);
/* The text must have n + 1 writable bytes when it has no trailing spaces. */
void CONV_TrimWithStrlen(char *text, int32_t n);
int32_t CONV_GetTrimmedLength(const char *text, int32_t n);
int32_t CONV_GetTrimmedLengthUTF8Chars(const char *text, int32_t n, int32_t m);

/* ---- UTF-8 (up to six bytes per code point; no NUL is ever added) ---- */

int32_t CONV_WCharToUTF8_BytesNeeded(uint32_t codePoint);
/* *written receives the byte count even when it does not fit (13). Code
 * points above 0x7FFFFFFF have no form: 19, nothing written. */
int32_t CONV_WCharToUTF8(uint32_t codePoint, char *buffer, int32_t room, int32_t *written);
/* Convert until a 0 unit or maxCount units (a negative maxCount: until the 0
 * unit); *written totals the bytes of the units converted. */
int32_t CONV_WCharStrToUTF8(const uint32_t *codePoints, int32_t maxCount, char *buffer,
                            int32_t room, int32_t *written);
int32_t CONV_WChar16StrToUTF8(const uint16_t *units, int32_t maxCount, char *buffer, int32_t room,
                              int32_t *written);
int32_t CONV_WCharStrToUTF8_BytesNeeded(const uint32_t *codePoints, int32_t maxCount);

/* ======================================================================
 * Dates and times
 * ====================================================================== */

/* A field holding CONV_NOT_SET is not set. */
enum { CONV_NOT_SET = -32768 };

typedef struct CONV_DateTime {
  int16_t day;       /* 1..31 */
  int16_t month;     /* 1..12 */
  int16_t year;      /* any but CONV_NOT_SET */
  int16_t dayOfWeek; /* 0 Sunday .. 6 Saturday */
  int16_t second;    /* 0..59 */
  int16_t minute;    /* 0..59 */
  int16_t hour;      /* 0..24 (24 only on the full hour) */
  int32_t fraction;  /* 0..999999999, or below 10^precision */
  int16_t precision; /* fraction digits 1..9 */
  int16_t era;       /* 0..3 */
} CONV_DateTime;

/* The names table: CONV_NAME_COUNT text pointers; a null table or entry
 * takes the built-in English text (entries 0 to 39 only). */
enum {
  CONV_NAME_DAY = 0,          /* 7 day names, Sunday first */
  CONV_NAME_SHORT_DAY = 7,    /* 7 short day names */
  CONV_NAME_MONTH = 14,       /* 12 month names */
  CONV_NAME_SHORT_MONTH = 26, /* 12 short month names */
  CONV_NAME_AM = 38,
  CONV_NAME_PM = 39,
  CONV_NAME_ERA = 40,        /* 4 era names */
  CONV_NAME_FIRST_YEAR = 44, /* the name of an era's first year */
  CONV_NAME_COUNT = 45
};

/* Format fields: '%' ['-' | '0'] [width 1..999] ['.' precision 1..9]
 * letter; the field type reported is the letter's index in this text. */
#define CONV_FIELD_LETTERS "DFHIMPQSTUVWYZEJ"

/* Formats the record by the format into size bytes (NUL-terminated). The
 * record's era is reset and set again by an E field. fieldType (last field's
 * letter index, -1 before any) and fieldCount may be null. */
int32_t CONV_DateTimeToString(char *buffer, CONV_DateTime *record, int32_t size, const char *format,
                              const char *const *names, int32_t *fieldType, int32_t *fieldCount);
/* Scans the text by the format; every field of the record but the precision
 * (an input) is reset first. Y adds yearBase to the year it reads. */
int32_t CONV_StringToDateTime(CONV_DateTime *record, const char *text, const char *format,
                              int32_t yearBase, const char *const *names, int32_t *fieldType,
                              int32_t *fieldCount);
/* The largest length, NUL included, the format can produce. */
int32_t CONV_CalcDateTimeLength(const char *format, const char *const *names, int32_t *length);

/* ODBC texts: YYYY-MM-DD HH:MI:SS.fffffffff (size >= 30 written directly),
 * HH:MI:SS (size >= 9), YYYY-MM-DD (size >= 11); smaller sizes are formatted
 * field by field. */
int32_t CONV_DateTimeToODBCTSString(char *buffer, CONV_DateTime *record, int32_t size,
                                    int32_t *fieldType, int32_t *fieldCount);
int32_t CONV_DateTimeToODBCTimeString(char *buffer, CONV_DateTime *record, int32_t size,
                                      int32_t *fieldType, int32_t *fieldCount);
int32_t CONV_DateTimeToODBCDateString(char *buffer, CONV_DateTime *record, int32_t size,
                                      int32_t *fieldType, int32_t *fieldCount);

/* 0 when every set field is valid, else the first failing field's code. */
int32_t CONV_CheckDateTime(const CONV_DateTime *record);
/* Sets the day of week from a valid day, month and year. */
int32_t CONV_GetDayOfWeek(CONV_DateTime *record);

/* ======================================================================
 * Packed decimals
 * ====================================================================== */

/* Library decimal layouts: n digits, scale s (0 <= s <= n, n at most 999).
 * Layout 1: one digit per byte (low nibble), n bytes, the sign in the high
 * nibble of the last byte. Layout 2: two digits per byte, high nibble first,
 * n / 2 + 1 bytes, a pad nibble first when n is even, the sign in the low
 * nibble of the last byte. Sign 0xD negative, else positive (0xC written). */
enum { CONV_DECIMAL_UNPACKED = 1, CONV_DECIMAL_PACKED = 2 };

int32_t CONV_DecimalToString(char *buffer, const uint8_t *digits, int32_t size, int32_t n,
                             int32_t s, char separator, int32_t layout, int32_t *length);
/* Writes layout 2 with an odd digit count (an even count gets a trailing
 * zero digit and one more scale digit, which counts as a fraction). */
int32_t CONV_StringToDecimal(uint8_t *bytes, const char *text, int32_t room, int32_t *digitCount,
                             int32_t *scale, int32_t flags, char separator);
int32_t CONV_Int32ToDecimal(uint8_t *bytes, int32_t value, int32_t room, int32_t *digitCount,
                            int32_t *scale);
int32_t CONV_UInt32ToDecimal(uint8_t *bytes, uint32_t value, int32_t room, int32_t *digitCount,
                             int32_t *scale);
int32_t CONV_DoubleToDecimal(uint8_t *bytes, double value, int32_t room, int32_t *digitCount,
                             int32_t *scale);

int32_t CONV_DecimalToDouble(double *value, const uint8_t *digits, int32_t n, int32_t s,
                             int32_t layout);
int32_t CONV_DecimalToFloat(float *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout);
int32_t CONV_DecimalToInt32(int32_t *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout);
int32_t CONV_DecimalToUInt32(uint32_t *value, const uint8_t *digits, int32_t n, int32_t s,
                             int32_t layout);
int32_t CONV_DecimalToInt16(int16_t *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout);
int32_t CONV_DecimalToUInt16(uint16_t *value, const uint8_t *digits, int32_t n, int32_t s,
                             int32_t layout);
int32_t CONV_DecimalToInt8(int8_t *value, const uint8_t *digits, int32_t n, int32_t s,
                           int32_t layout);
int32_t CONV_DecimalToUInt8(uint8_t *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout);

/* The middleware's packed decimal (TSP BCD): byte 0 the digit count 1..127,
 * byte 1 the signed scale (negative: that many trailing zeros), then
 * count / 2 + 1 bytes of digits (a pad nibble first for an even count) with
 * the sign nibble 0xC or 0xD last. Zero is {1, 0, 0x0C}. */
enum {
  CONV_TSPBCD_MAX_DIGITS = 127,
  CONV_TSPBCD_MAX_BYTES = 2 + CONV_TSPBCD_MAX_DIGITS / 2 + 1, /* 66 */
  CONV_TSPBCD_MAX_TEXT = 257                                  /* longest text with its NUL */
};

/* bytes needs CONV_TSPBCD_MAX_BYTES; more than 127 significant digits or a
 * scale outside -128..127 is 20 with nothing written. */
int32_t CONV_StringToTSPBCD(uint8_t *bytes, const char *text);
/* buffer needs CONV_TSPBCD_MAX_TEXT bytes. */
int32_t CONV_TSPBCDToString(char *buffer, const uint8_t *bytes);

#ifdef __cplusplus
}
#endif

#endif
