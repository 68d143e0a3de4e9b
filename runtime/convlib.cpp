// Conversion library, numbers, strings and result codes: result texts, text
// to number and back, number to number, hexadecimal byte strings, trimming
// and UTF-8. Dates and times are in convdate.cpp, packed decimals in
// convpack.cpp.
#include "runtime/convlib.h"

#include <errno.h>
#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/convint.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"

using namespace conv_internal;

namespace conv_internal {

// ---------------------------------------------------------------------------
// The C locale, whatever the host application set with setlocale.

locale_t cLocale() {
  // The locale object is created on the first call and kept for the life of the process; a
  // function-local static is initialised once even when threads race to it. newlocale can fail and
  // leave a null locale, so CONV_StringToDouble tests the result before using it.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return loc;
}

int printC(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The count goes back unchanged. CONV_Int32ToString and CONV_UInt32ToString test it for a
  // negative value before they copy.
  int n = GLIB_vsnprintf_CLocale(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace conv_internal

namespace {

// White space as the C library's readers skip it in the C locale.
inline bool isSpaceC(char c) {
  // Unlike isBlank, this set does not depend on the flags. Unless CONV_NO_CHECK is given,
  // CONV_IsNumber has already decided which blanks are allowed, and the readers then skip them
  // here.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Truncates a double toward zero into [lo, hi]; the bounds are compared
// before truncation.
int32_t doubleToInteger(double v, double lo, double hi, int64_t *out) {
  // NaN has to be caught first: both comparisons below are false for it, and converting it to
  // int64_t is undefined.
  if (isnan(v)) return CONV_NOT_A_NUMBER;
  // Because the untruncated value is compared, 127.5 against an upper bound of 127 is an overflow,
  // and so is -0.5 against a lower bound of 0. The check also keeps the cast below within int64_t
  // for the 32-bit and narrower bounds used here.
  if (v < lo || v > hi) return CONV_OVERFLOW;
  double t = trunc(v);
  *out = (int64_t)t;
  // A lost fraction still delivers a value: -2.7 stores -2 and returns CONV_TRUNCATION. Callers
  // therefore treat that code as a success with a warning.
  return t != v ? CONV_TRUNCATION : CONV_OK;
}

}  // namespace

namespace conv_internal {

// Fits a cleaned number text (sign, integer digits, separator, fraction)
// into size bytes: copied when it fits, else fraction digits are cut (16)
// while the integer part fits, else 13 with the buffer untouched. intLen is
// the length of the sign and integer part.
int32_t fitNumber(char *buffer, const char *text, size_t len, size_t intLen, int32_t size) {
  // One byte is kept for the terminator. size must be at least 1, since 0 would wrap to a huge
  // room.
  size_t room = (size_t)size - 1;
  if (len <= room) {
    memcpy(buffer, text, len);
    buffer[len] = '\0';
    return CONV_OK;
  }
  // Integer digits are not cut, because that would change the magnitude of the number; only the
  // fraction may be shortened.
  if (intLen > room) return CONV_TARGET_TOO_SMALL;
  size_t keep = room;
  // For "12.345" with intLen 2, a size of 5 leaves room for "12.3", while a size of 4 would end in
  // "12." and so gives "12". Digits are cut, not rounded.
  if (keep == intLen + 1) keep = intLen;  // no separator without a digit after it
  // The integer part can be empty or a bare sign, as in ".5" or "-.5", so the kept part may hold
  // no digit at all. With a size of 2 both end up as "0", which needs two bytes;
  // CONV_FormatNumString has already refused smaller sizes.
  bool digit = false;
  for (size_t i = 0; i < keep; i++) digit = digit || isDigit(text[i]);
  if (!digit) {
    // Nothing of the value is left but a sign or nothing: it is zero.
    buffer[0] = '0';
    buffer[1] = '\0';
    return CONV_TRUNCATION;
  }
  memcpy(buffer, text, keep);
  buffer[keep] = '\0';
  return CONV_TRUNCATION;
}

}  // namespace conv_internal

namespace {

// Puts the caller's separator in place of the first '.'.
void setSeparator(char *text, char separator) {
  // A separator of '\0' means none was given, and the '.' stays. Writing it would end the text
  // early.
  char *dot = strchr(text, '.');
  if (dot && separator) *dot = separator;
}

// An exponent text from "%E": separator for '.', no '+' and no leading zeros
// in the exponent. When it does not fit, mantissa digits are dropped (16)
// as long as the sign, one digit and the exponent fit; else 13.
int32_t fitExponent(char *buffer, const char *printed, int32_t size, char separator,
                    int32_t *length) {
  // NaN and infinity would print without an 'E'; CONV_DoubleToString turns them away before it
  // prints.
  const char *e = strchr(printed, 'E');
  if (!e) return CONV_FAILED;
  char mant[256];
  size_t ml = (size_t)(e - printed);
  if (ml >= sizeof mant) return CONV_FAILED;
  memcpy(mant, printed, ml);
  mant[ml] = '\0';
  setSeparator(mant, separator);
  // The exponent is rebuilt in its shortest form: "E+05" becomes "E5" and "E-07" becomes "E-7".
  // The zero loop stops before the last digit, so "E+00" becomes "E0" and not a bare "E".
  char expo[16];
  size_t el = 0;
  expo[el++] = 'E';
  const char *q = e + 1;
  if (*q == '-') expo[el++] = '-';
  if (*q == '+' || *q == '-') q++;
  while (*q == '0' && isDigit(q[1])) q++;
  while (isDigit(*q) && el < sizeof expo - 1) expo[el++] = *q++;
  expo[el] = '\0';
  size_t total = ml + el;
  // The length is that of the complete text and is stored before the fit is tested, so the caller
  // learns the size needed even when the text is cut or refused.
  if (length) *length = (int32_t)total;
  size_t room = (size_t)size - 1;
  if (total <= room) {
    memcpy(buffer, mant, ml);
    memcpy(buffer + ml, expo, el + 1);
    return CONV_OK;
  }
  size_t minMant = mant[0] == '-' ? 2 : 1;
  // The first comparison must come first, because room - el is unsigned and would wrap when the
  // exponent alone is too long.
  if (room < el || room - el < minMant) return CONV_TARGET_TOO_SMALL;
  // The exponent is kept whole and the mantissa gives way, since a shortened exponent would change
  // the magnitude. For "-1.2345E5" and a size of 6, room is 5 and keep is 3; that would end in the
  // separator, so one more character goes and "-1E5" remains.
  size_t keep = room - el;
  if (keep > 0 && mant[keep - 1] == separator) keep--;
  memcpy(buffer, mant, keep);
  memcpy(buffer + keep, expo, el + 1);
  return CONV_TRUNCATION;
}

// Reads an integer text into [lo, hi] (the unsigned reader when lo is 0 and
// the text must not carry a '-').
int32_t stringToInteger(int64_t *out, const char *text, int32_t flags, char separator,
                        bool isUnsigned, int64_t lo, int64_t hi) {
  if (!out || !text) return CONV_FAILED;
  // This bound is what makes buf below large enough: 999 characters, one inserted '0' and the
  // terminator need 1001 bytes. strnlen stops looking one character past the limit.
  if (strnlen(text, kMaxNumberText + 1) > kMaxNumberText) return CONV_FAILED;
  const char *p = text;
  while (isSpaceC(*p)) p++;
  bool minus = *p == '-';
  // The text is first tested with the exponent flags removed, so plain integers take the strtoll
  // or strtoull path below. Only a text that fails this test is tried with the caller's full
  // flags; "1.5E3" with separator and exponent allowed is then read as a double and gives 1500.
  if (!(flags & CONV_NO_CHECK) &&
      CONV_IsNumber(text, flags & ~(CONV_EXPONENT | CONV_D_EXPONENT), separator) != 0) {
    // Not a plain number: it must be one with an exponent, read as a double.
    int32_t r = CONV_IsNumber(text, flags, separator);
    if (r != CONV_OK) return r;
    if (isUnsigned && minus) return CONV_OVERFLOW;
    double d = 0;
    r = CONV_StringToDouble(&d, text, flags, separator);
    if (r == CONV_ROUND_TO_ZERO)
      d = 0.1;  // a value that vanished still lost its fraction
    else if (r != CONV_OK)
      return r;
    return doubleToInteger(d, (double)lo, (double)hi, out);
  }
  // strtoull accepts a '-' and negates the result in the unsigned type, so the sign has to be
  // refused beforehand. This refuses "-0" as well.
  if (isUnsigned && minus) return CONV_OVERFLOW;

  char buf[kMaxNumberText + 3];
  size_t o = 0;
  // The sign is copied first and the spaces after it are dropped, because strtoll would not accept
  // "- 5" but does read "-5".
  if (*p == '-' || *p == '+') buf[o++] = *p++;
  while (isSpaceC(*p)) p++;
  // The readers below need a digit in front. With '.' as separator, ".5" is turned into "0.5",
  // which gives 0 with a truncation instead of CONV_NOT_A_NUMBER.
  if (separator && *p == separator) buf[o++] = '0';
  bool sepDone = false;
  for (; *p; p++) {
    char c = *p;
    // Only the first separator is mapped to '.', which is the character the fraction test after
    // the conversion looks for.
    if (!sepDone && separator && c == separator) {
      c = '.';
      sepDone = true;
    }
    buf[o++] = c;
  }
  buf[o] = '\0';

  char *end = nullptr;
  // errno must be cleared, because strtoull and strtoll set it on a range error but do not reset
  // it on success.
  errno = 0;
  int64_t v;
  if (isUnsigned) {
    unsigned long long u = strtoull(buf, &end, 10);
    if (end != buf && (errno == ERANGE || u > (unsigned long long)hi)) return CONV_OVERFLOW;
    v = (int64_t)u;
  } else {
    long long s = strtoll(buf, &end, 10);
    if (end != buf && (errno == ERANGE || s < lo || s > hi)) return CONV_OVERFLOW;
    v = s;
  }
  // No digit was consumed. The range tests above are skipped in that case, so the text is reported
  // as not a number and not as an overflow.
  if (end == buf) return CONV_NOT_A_NUMBER;
  int32_t r = CONV_OK;
  // Zeros after the separator lose nothing: "12.00" returns CONV_OK, while "12.05" stores 12 and
  // returns CONV_TRUNCATION.
  if (*end == '.') {
    for (const char *q = end + 1; isDigit(*q); q++)
      if (*q != '0') r = CONV_TRUNCATION;
  }
  *out = v;
  return r;
}

// Reads through the signed 32-bit reader and then applies the narrow range, for signed and
// unsigned targets alike. "300" for an 8-bit target is read as 300 and then refused as an
// overflow. The range is applied after truncation, so "127.5" fits an int8_t as 127 when a
// separator is allowed. On failure the target is left unchanged.
template <class T>
int32_t narrowInt32(T *value, const char *text, int32_t flags, char separator, int64_t lo,
                    int64_t hi) {
  if (!value) return CONV_FAILED;
  int32_t v = 0;
  int32_t r = CONV_StringToInt32(&v, text, flags, separator);
  if (r != CONV_OK && r != CONV_TRUNCATION) return r;
  if (v < lo || v > hi) return CONV_OVERFLOW;
  *value = (T)v;
  return r;
}

// The result goes through a local int64_t, so *out changes only when a value was delivered. lo and
// hi must be the limits of T or lie within them, or the final cast would alter the value.
template <class T>
int32_t fromDouble(T *out, double value, double lo, double hi) {
  if (!out) return CONV_FAILED;
  int64_t v = 0;
  int32_t r = doubleToInteger(value, lo, hi, &v);
  if (r == CONV_OK || r == CONV_TRUNCATION) *out = (T)v;
  return r;
}

// int64_t holds every int32_t and uint32_t exactly, so one comparison serves both sources without
// mixing signed and unsigned operands.
template <class T>
int32_t fromInteger(T *out, int64_t value, int64_t lo, int64_t hi) {
  if (!out) return CONV_FAILED;
  if (value < lo || value > hi) return CONV_OVERFLOW;
  *out = (T)value;
  return CONV_OK;
}

// ---------------------------------------------------------------------------
// UTF-8

const uint32_t kMaxEncodable = 0x7FFFFFFF;

// Fills the bytes from the last to the first, six bits at a time, and puts what is left into the
// lead byte. For 0x20AC with n = 3 that gives 0xAC, then 0x82, then 0xE0 | 2 = 0xE2. n must be the
// count from CONV_WCharToUTF8_BytesNeeded for the same cp, and out needs room for n bytes; no
// terminator is written.
void encodeUTF8(uint32_t cp, int32_t n, char *out) {
  static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  if (n == 1) {
    out[0] = (char)cp;
    return;
  }
  for (int32_t i = n - 1; i > 0; i--) {
    out[i] = (char)(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = (char)(lead[n] | cp);
}

// Converts units up to a zero unit or maxCount; a negative maxCount means the zero alone ends the
// input. It stops before the first character that does not fit, so no sequence is split. written
// is the number of bytes stored up to that point, on failure too, and no terminator is added.
template <class U>
int32_t unitsToUTF8(const U *units, int32_t maxCount, char *buffer, int32_t room,
                    int32_t *written) {
  int32_t total = 0;
  int32_t r = CONV_OK;
  if (units) {
    for (int32_t i = 0; (maxCount < 0 || i < maxCount) && units[i] != 0; i++) {
      uint32_t cp = (uint32_t)units[i];
      if (cp > kMaxEncodable) {
        r = CONV_FAILED;
        break;
      }
      int32_t n = CONV_WCharToUTF8_BytesNeeded(cp);
      // Written as a subtraction, since total + n could overflow when room is close to INT32_MAX.
      if (!buffer || room - total < n) {
        r = CONV_TARGET_TOO_SMALL;
        break;
      }
      encodeUTF8(cp, n, buffer + total);
      total += n;
    }
  }
  if (written) *written = total;
  return r;
}

// One result text with its bracketed tag; both point to string literals, so they stay valid for
// the whole run and must not be freed.
struct MessageRow {
  const char *text;
  const char *tag;
};

// The index of a row is the result code, for example 13 for the target that is too small and 16
// for truncation. Rows must not be reordered, and a new code needs its row at exactly that
// position. Row 0 is the empty answer for codes without a text.
const MessageRow kMessages[] = {
    {"", ""},
    {"Illegal string representation of a byte stream", "[22005]"},
    {"Illegal value for a day field", "[22008]"},
    {"Illegal value for a month field", "[22008]"},
    {"Illegal value for a year field", "[22008]"},
    {"Illegal value for a day of the week field", "[22008]"},
    {"Illegal value for second field", "[22008]"},
    {"Illegal value for minutes field", "[22008]"},
    {"Illegal value for hour (24) field", "[22008]"},
    {"Illegal value for hour (12) field", "[22008]"},
    {"Illegal value for fractions of a second field", "[22008]"},
    {"Illegal value for fractions of a second field base", "[S1000]"},
    {"Rescan of a field", "[S1000]"},
    {"Target too small to contain data", "[22003]"},
    {"Date/Time data left in format string", "[22008]"},
    {"Date/Time data left in source string", "[22008]"},
    {"Truncation", "[01004]"},
    {"Date/Time scan mismatch", "[22008]"},
    {"Memory allocation failed", "[S1001]"},
    {"Conversion failed", "[S1000]"},
    {"Number overflow", "[22003]"},
    {"Not a number", "[22005]"},
    {"Round to zero", "[01004]"},
    {"The date specified is out of program range for era calculation (< 8 Sep 1868)", "[S1000]"},
    {"No era names were specified", "[S1000]"},
    {"No valid SYEAR was specified", "[S1000]"},
};

const int32_t kMessageCount = (int32_t)(sizeof kMessages / sizeof kMessages[0]);

}  // namespace

// ---------------------------------------------------------------------------
// Result texts

int32_t CONV_ErrorMessage(int32_t code, const char **message, const char **tag) {
  // Code 0, negative codes and codes past the table all get the empty row and a return of 0.
  // Either output pointer may be null.
  bool known = code >= 1 && code < kMessageCount;
  const MessageRow &row = kMessages[known ? code : 0];
  if (message) *message = row.text;
  if (tag) *tag = row.tag;
  return known ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Text to number

int32_t CONV_IsNumber(const char *text, int32_t flags, char separator) {
  // With CONV_NO_CHECK even a null text passes, so the readers test the pointer themselves.
  if (flags & CONV_NO_CHECK) return CONV_OK;
  if (!text) return CONV_NOT_A_NUMBER;
  const char *p = text;
  // The separator character counts only together with its flag; without either one a fraction
  // makes the text invalid.
  bool sepAllowed = (flags & CONV_SEPARATOR) && separator != '\0';
  if (flags & CONV_LEADING_BLANKS)
    while (isBlank(*p, flags)) p++;
  if (*p == '+' || *p == '-') {
    // Blanks between sign and digits are accepted whether or not CONV_LEADING_BLANKS is set; the
    // readers drop them before converting.
    p++;
    while (isBlank(*p, flags)) p++;
  }
  // A digit is needed on at least one side of the separator: "5." and ".5" pass when it is
  // allowed, a lone "." does not.
  if (isDigit(*p)) {
    while (isDigit(*p)) p++;
    if (sepAllowed && *p == separator) {
      p++;
      while (isDigit(*p)) p++;
    }
  } else if (sepAllowed && *p == separator && isDigit(p[1])) {
    p++;
    while (isDigit(*p)) p++;
  } else {
    return CONV_NOT_A_NUMBER;
  }
  if (flags & CONV_EXPONENT) {
    // CONV_D_EXPONENT has an effect only together with CONV_EXPONENT.
    bool e = *p == 'E' || *p == 'e' || ((flags & CONV_D_EXPONENT) && (*p == 'D' || *p == 'd'));
    if (e) {
      p++;
      // At most one blank may follow the exponent letter, and CONV_StringToDouble removes exactly
      // one. The two places have to stay in step.
      if (isBlank(*p, flags)) p++;
      if (*p == '+' || *p == '-') p++;
      if (!isDigit(*p)) return CONV_NOT_A_NUMBER;
      while (isDigit(*p)) p++;
    }
  }
  if (flags & CONV_TRAILING_BLANKS)
    while (isBlank(*p, flags)) p++;
  // The whole text must have been consumed; anything left, including blanks without
  // CONV_TRAILING_BLANKS, makes it invalid.
  return *p ? CONV_NOT_A_NUMBER : CONV_OK;
}

int32_t CONV_StringToDouble(double *value, const char *text, int32_t flags, char separator) {
  if (!value || !text) return CONV_FAILED;
  // Keeps buf below from overflowing: it holds 999 characters and the terminator, and the cleaning
  // steps only drop or replace characters.
  if (strnlen(text, kMaxNumberText + 1) > kMaxNumberText) return CONV_FAILED;
  if (!(flags & CONV_NO_CHECK)) {
    int32_t r = CONV_IsNumber(text, flags, separator);
    if (r != CONV_OK) return r;
  }
  char buf[kMaxNumberText + 1];
  size_t o = 0;
  const char *p = text;
  while (isSpaceC(*p)) p++;
  // A '+' is dropped and a '-' is joined to the digits, because strtod_l does not accept spaces
  // after a sign.
  if (*p == '-')
    buf[o++] = *p++;
  else if (*p == '+')
    p++;
  while (isSpaceC(*p)) p++;
  while (*p) buf[o++] = *p++;
  buf[o] = '\0';

  // strtod_l knows no 'D' exponent, so "1.5D3" is rewritten as "1.5E3". This and the 'e' step come
  // before the blank is removed, since that step looks for 'E' only.
  if (flags & CONV_D_EXPONENT) {
    char *d = strpbrk(buf, "Dd");
    if (d) *d = 'E';
  }
  if (char *e = strchr(buf, 'e')) *e = 'E';
  if (char *e = strchr(buf, 'E')) {
    // "1E 5" becomes "1E5"; strtod_l would otherwise stop after the 1. The moved length includes
    // the terminator, and memmove is needed as the ranges overlap.
    if (isBlank(e[1], flags)) memmove(e + 1, e + 2, strlen(e + 2) + 1);
  }
  // The conversion below runs in the C locale, where only '.' starts the fraction.
  if (separator && separator != '.') {
    if (char *s = strchr(buf, separator)) *s = '.';
  }

  locale_t loc = cLocale();
  if (!loc) return CONV_FAILED;
  char *end = nullptr;
  errno = 0;
  double v = strtod_l(buf, &end, loc);
  // Only a text without any number is refused here. With CONV_NO_CHECK, characters after a valid
  // number are ignored.
  if (end == buf) return CONV_NOT_A_NUMBER;
  // A range error has three outcomes: infinity is an overflow and stores nothing, zero is stored
  // with CONV_ROUND_TO_ZERO, and a tiny but nonzero result is stored as an ordinary success.
  if (errno == ERANGE) {
    if (isinf(v)) return CONV_OVERFLOW;
    if (v == 0) {
      *value = v;
      return CONV_ROUND_TO_ZERO;
    }
  }
  *value = v;
  return CONV_OK;
}

int32_t CONV_StringToFloat(float *value, const char *text, int32_t flags, char separator) {
  if (!value) return CONV_FAILED;
  double d = 0;
  int32_t r = CONV_StringToDouble(&d, text, flags, separator);
  if (r != CONV_OK && r != CONV_ROUND_TO_ZERO) return r;
  int32_t r2 = CONV_DoubleToFloat(value, d);
  // A failure of the narrowing, such as "1E300" being too large for a float, outranks the reader's
  // code; otherwise CONV_ROUND_TO_ZERO is passed on with the stored 0.
  return r2 != CONV_OK ? r2 : r;
}

int32_t CONV_StringToInt32(int32_t *value, const char *text, int32_t flags, char separator) {
  if (!value) return CONV_FAILED;
  int64_t v = 0;
  int32_t r = stringToInteger(&v, text, flags, separator, false, INT32_MIN, INT32_MAX);
  if (r == CONV_OK || r == CONV_TRUNCATION) *value = (int32_t)v;
  return r;
}

int32_t CONV_StringToUInt32(uint32_t *value, const char *text, int32_t flags, char separator) {
  if (!value) return CONV_FAILED;
  int64_t v = 0;
  // The reader works in int64_t, which holds the full range up to UINT32_MAX, so the cast below
  // loses nothing.
  int32_t r = stringToInteger(&v, text, flags, separator, true, 0, UINT32_MAX);
  if (r == CONV_OK || r == CONV_TRUNCATION) *value = (uint32_t)v;
  return r;
}

int32_t CONV_StringToInt16(int16_t *value, const char *text, int32_t flags, char separator) {
  return narrowInt32(value, text, flags, separator, INT16_MIN, INT16_MAX);
}

int32_t CONV_StringToUInt16(uint16_t *value, const char *text, int32_t flags, char separator) {
  return narrowInt32(value, text, flags, separator, 0, UINT16_MAX);
}

int32_t CONV_StringToInt8(int8_t *value, const char *text, int32_t flags, char separator) {
  return narrowInt32(value, text, flags, separator, INT8_MIN, INT8_MAX);
}

int32_t CONV_StringToUInt8(uint8_t *value, const char *text, int32_t flags, char separator) {
  return narrowInt32(value, text, flags, separator, 0, UINT8_MAX);
}

// ---------------------------------------------------------------------------
// Number to number

int32_t CONV_DoubleToInt32(int32_t *out, double value) {
  return fromDouble(out, value, INT32_MIN, INT32_MAX);
}
int32_t CONV_DoubleToUInt32(uint32_t *out, double value) {
  return fromDouble(out, value, 0, UINT32_MAX);
}
int32_t CONV_DoubleToInt16(int16_t *out, double value) {
  return fromDouble(out, value, INT16_MIN, INT16_MAX);
}
int32_t CONV_DoubleToUInt16(uint16_t *out, double value) {
  return fromDouble(out, value, 0, UINT16_MAX);
}
int32_t CONV_DoubleToInt8(int8_t *out, double value) {
  return fromDouble(out, value, INT8_MIN, INT8_MAX);
}
int32_t CONV_DoubleToUInt8(uint8_t *out, double value) {
  return fromDouble(out, value, 0, UINT8_MAX);
}

int32_t CONV_DoubleToFloat(float *out, double value) {
  if (!out) return CONV_FAILED;
  if (fabs(value) > 3.4028238720334565e38) return CONV_OVERFLOW;
  // From FLT_MAX plus half a unit in the last place on, the conversion would
  // round to infinity.
  static const double kFloatLimit = (double)FLT_MAX + ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
  // FLT_MAX is 2^128 - 2^104 and the added half unit is 2^103, so the limit is 2^128 - 2^103.
  // Values between FLT_MAX and that limit still round down to FLT_MAX and are accepted.
  if (fabs(value) >= kFloatLimit) return CONV_OVERFLOW;
  *out = (float)value;
  return CONV_OK;
}

int32_t CONV_Int32ToUInt32(uint32_t *out, int32_t value) {
  return fromInteger(out, value, 0, UINT32_MAX);
}
int32_t CONV_Int32ToInt16(int16_t *out, int32_t value) {
  return fromInteger(out, value, INT16_MIN, INT16_MAX);
}
int32_t CONV_Int32ToUInt16(uint16_t *out, int32_t value) {
  return fromInteger(out, value, 0, UINT16_MAX);
}
int32_t CONV_Int32ToInt8(int8_t *out, int32_t value) {
  return fromInteger(out, value, INT8_MIN, INT8_MAX);
}
int32_t CONV_Int32ToUInt8(uint8_t *out, int32_t value) {
  return fromInteger(out, value, 0, UINT8_MAX);
}
// Exact for every input, since a double has 53 bits of precision.
int32_t CONV_Int32ToDouble(double *out, int32_t value) {
  if (!out) return CONV_FAILED;
  *out = value;
  return CONV_OK;
}
// A float has 24 bits of precision, so larger values may be rounded and still return CONV_OK:
// 16777217 becomes 16777216.
int32_t CONV_Int32ToFloat(float *out, int32_t value) {
  if (!out) return CONV_FAILED;
  *out = (float)value;
  return CONV_OK;
}

// An unsigned source cannot be negative, so here and in the functions below only the upper bound
// can fail.
int32_t CONV_UInt32ToInt32(int32_t *out, uint32_t value) {
  return fromInteger(out, value, 0, INT32_MAX);
}
int32_t CONV_UInt32ToInt16(int16_t *out, uint32_t value) {
  return fromInteger(out, value, 0, INT16_MAX);
}
int32_t CONV_UInt32ToUInt16(uint16_t *out, uint32_t value) {
  return fromInteger(out, value, 0, UINT16_MAX);
}
int32_t CONV_UInt32ToInt8(int8_t *out, uint32_t value) {
  return fromInteger(out, value, 0, INT8_MAX);
}
int32_t CONV_UInt32ToUInt8(uint8_t *out, uint32_t value) {
  return fromInteger(out, value, 0, UINT8_MAX);
}
int32_t CONV_UInt32ToDouble(double *out, uint32_t value) {
  if (!out) return CONV_FAILED;
  *out = value;
  return CONV_OK;
}
int32_t CONV_UInt32ToFloat(float *out, uint32_t value) {
  if (!out) return CONV_FAILED;
  *out = (float)value;
  return CONV_OK;
}

// ---------------------------------------------------------------------------
// Number to text

int32_t CONV_Int32ToString(char *buffer, int32_t value, int32_t size) {
  char tmp[32];
  int n = printC(tmp, sizeof tmp, "%-ld", (long)value);
  // n leaves out the terminator: "-123" has n = 4 and needs a size of 5. A number is not
  // shortened; when it does not fit, the buffer stays untouched.
  if (!buffer || size <= 0 || n < 0 || n + 1 > size) return CONV_TARGET_TOO_SMALL;
  memcpy(buffer, tmp, (size_t)n + 1);
  return CONV_OK;
}

int32_t CONV_UInt32ToString(char *buffer, uint32_t value, int32_t size) {
  char tmp[32];
  int n = printC(tmp, sizeof tmp, "%-lu", (unsigned long)value);
  if (!buffer || size <= 0 || n < 0 || n + 1 > size) return CONV_TARGET_TOO_SMALL;
  memcpy(buffer, tmp, (size_t)n + 1);
  return CONV_OK;
}

int32_t CONV_DoubleToString(char *buffer, double value, int32_t size, int32_t style, int32_t digits,
                            char separator, int32_t *length) {
  if (!buffer || size <= 1 || digits < 0 || digits > 100) return CONV_FAILED;
  if (isnan(value)) return CONV_NOT_A_NUMBER;
  // NaN is already handled, so only the infinities exceed DBL_MAX.
  if (fabs(value) > DBL_MAX) return CONV_OVERFLOW;
  // 1e308 in fixed notation with 100 digits is 410 characters.
  char tmp[512];
  switch (style) {
    case CONV_STYLE_FIXED:
      printC(tmp, sizeof tmp, "%-.*f", (int)digits, value);
      // The separator must be in place before CONV_FormatNumString runs, because it finds the end
      // of the integer part by searching for that character.
      setSeparator(tmp, separator);
      return CONV_FormatNumString(buffer, tmp, size, separator, length);
    case CONV_STYLE_EXPONENT:
      printC(tmp, sizeof tmp, "%.*E", (int)digits, value);
      return fitExponent(buffer, tmp, size, separator, length);
    case CONV_STYLE_SHORTEST: {
      printC(tmp, sizeof tmp, "%.*G", (int)digits, value);
      if (strchr(tmp, 'E')) return fitExponent(buffer, tmp, size, separator, length);
      setSeparator(tmp, separator);
      // Too small means that the integer part does not fit; a long fraction is simply cut. For
      // 123456 with 6 digits and a size of 6, the plain text needs 7 bytes, so the value is
      // printed again as "1.23456E+05" and fitted as "1.2E5". %G counts significant digits and %E
      // those after the point, hence digits - 1.
      int32_t r = CONV_FormatNumString(buffer, tmp, size, separator, length);
      if (r != CONV_TARGET_TOO_SMALL) return r;
      // The same significant digits in exponent notation.
      printC(tmp, sizeof tmp, "%.*E", (int)(digits > 0 ? digits - 1 : 0), value);
      return fitExponent(buffer, tmp, size, separator, length);
    }
    default: return CONV_FAILED;
  }
}

// Cleans the number in a local copy and leaves the fitting to fitNumber. Outer spaces, a '+',
// spaces after the sign and extra leading zeros go, so " +007,50 " becomes "7,50"; the last zero
// before a separator stays. As the input is fully read before anything is written, buffer may be
// the same memory as number.
int32_t CONV_FormatNumString(char *buffer, const char *number, int32_t size, char separator,
                             int32_t *length) {
  if (!number || !buffer) return CONV_FAILED;
  size_t len = strnlen(number, kMaxNumberText + 1);
  if (len > kMaxNumberText || size <= 1) return CONV_TARGET_TOO_SMALL;
  const char *p = number;
  const char *end = number + len;
  while (p < end && *p == ' ') p++;
  while (end > p && end[-1] == ' ') end--;
  char text[kMaxNumberText + 2];
  size_t o = 0;
  if (p < end && (*p == '-' || *p == '+')) {
    if (*p == '-') text[o++] = '-';
    p++;
    while (p < end && *p == ' ') p++;
  }
  while (p + 1 < end && *p == '0' && isDigit(p[1])) p++;
  while (p < end) text[o++] = *p++;
  text[o] = '\0';
  // The length of the cleaned text before any cut, so the caller can tell how much room the full
  // number needs.
  if (length) *length = (int32_t)o;
  // Without a separator the whole text counts as the integer part, so it either fits or is
  // refused, but is not cut.
  const char *sep = separator ? (const char *)memchr(text, separator, o) : nullptr;
  size_t intLen = sep ? (size_t)(sep - text) : o;
  return fitNumber(buffer, text, o, intLen, size);
}

// ---------------------------------------------------------------------------
// Hexadecimal byte strings

int32_t CONV_BinaryToString(char *buffer, const uint8_t *bytes, int32_t size, int32_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!buffer || size <= 0) return CONV_TARGET_TOO_SMALL;
  if (count < 0 || (!bytes && count > 0)) return CONV_FAILED;
  int32_t n = count;
  int32_t r = CONV_OK;
  // Computed in 64 bits, because 2 * count + 1 can exceed int32_t. With a size of 6 and 4 bytes, 9
  // would be needed; n becomes 2, giving four digits and the terminator.
  if ((int64_t)size < 2 * (int64_t)count + 1) {
    n = (size - 1) / 2;
    r = CONV_TRUNCATION;
  }
  const uint8_t *src = bytes;
  uint8_t *copy = nullptr;
  // Each byte becomes two characters, so writing into overlapping memory would overwrite source
  // bytes not yet read. The copy holds just the n bytes needed and is freed before returning.
  if (n > 0 && overlaps(buffer, (size_t)size, bytes, (size_t)count)) {
    copy = (uint8_t *)MMFLAT_New(n, MM_AT(nullptr));
    if (!copy) return CONV_NO_MEMORY;
    memcpy(copy, bytes, (size_t)n);
    src = copy;
  }
  for (int32_t i = 0; i < n; i++) {
    buffer[2 * i] = kHex[src[i] >> 4];
    buffer[2 * i + 1] = kHex[src[i] & 0x0F];
  }
  buffer[2 * n] = '\0';
  if (copy) MMFLAT_Free(copy, MM_AT(nullptr));
  return r;
}

namespace {
// Accepts capital letters only, matching what CONV_BinaryToString writes; -1 marks any other
// character.
inline int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// size carries the capacity in and the number of stored bytes out; it is updated only on success
// or truncation.
int32_t CONV_StringToBinary(uint8_t *buffer, const char *text, int32_t *size) {
  if (!size || !text || !buffer) return CONV_FAILED;
  if (*size <= 0) return CONV_TARGET_TOO_SMALL;
  size_t len = strlen(text);
  // The whole text is checked before anything is stored, so a bad character leaves the buffer
  // untouched, even one beyond the part that would fit.
  for (size_t i = 0; i < len; i++)
    if (upperHexValue(text[i]) < 0) return CONV_BAD_BYTE_STRING;
  size_t pairs = len / 2;
  size_t n = pairs;
  int32_t r = CONV_OK;
  if (pairs > (size_t)*size) {
    n = (size_t)*size;
    r = CONV_TRUNCATION;
  }
  const char *src = text;
  char *copy = nullptr;
  if (n > 0 && overlaps(buffer, (size_t)*size, text, len + 1)) {
    // The allocation size is passed as int32_t, so a larger count must be refused before the cast.
    if (2 * n > (size_t)INT32_MAX) return CONV_NO_MEMORY;
    copy = (char *)MMFLAT_New((int32_t)(2 * n), MM_AT(nullptr));
    if (!copy) return CONV_NO_MEMORY;
    memcpy(copy, text, 2 * n);
    src = copy;
  }
  for (size_t i = 0; i < n; i++)
    buffer[i] = (uint8_t)(upperHexValue(src[2 * i]) << 4 | upperHexValue(src[2 * i + 1]));
  if (copy) MMFLAT_Free(copy, MM_AT(nullptr));
  *size = (int32_t)n;
  return r;
}

// ---------------------------------------------------------------------------
// Trimming and lengths

void CONV_Trim(char *text, int32_t flags) {
  if (!text) return;
  // Trailing blanks go first, which leaves less to move afterwards. A text of blanks only ends up
  // empty with either flag.
  if (flags & CONV_TRAILING_BLANKS) {
    size_t len = strlen(text);
    while (len > 0 && isBlank(text[len - 1], flags)) len--;
    text[len] = '\0';
  }
  if (flags & CONV_LEADING_BLANKS) {
    char *p = text;
    while (isBlank(*p, flags)) p++;
    // The ranges overlap, hence memmove; the extra byte moves the terminator along.
    if (p != text) memmove(text, p, strlen(p) + 1);
  }
}

void CONV_TrimWithStrlen(char *text, int32_t n) {
  if (!text || n < 0) return;
  // When there is no trailing space the terminator lands at text[n], so the memory must hold n + 1
  // bytes.
  text[CONV_GetTrimmedLength(text, n)] = '\0';
}

int32_t CONV_GetTrimmedLength(const char *text, int32_t n) {
  // Only the space counts here, not the tab or line feed. The text is read backwards from n and
  // needs no terminator.
  if (!text || n <= 0) return 0;
  while (n > 0 && text[n - 1] == ' ') n--;
  return n;
}

int32_t CONV_GetTrimmedLengthUTF8Chars(const char *text, int32_t n, int32_t m) {
  (void)text;
  if (n <= 0 || m <= 0) return 0;
  return n < m ? n : m;
}

// ---------------------------------------------------------------------------
// UTF-8

int32_t CONV_WCharToUTF8_BytesNeeded(uint32_t codePoint) {
  // The limits follow from the payload bits: 7 for one byte, then 11, 16, 21, 26 and 31. Five and
  // six bytes serve the values from 0x200000 up to kMaxEncodable.
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint <= 0xFFFF) return 3;
  if (codePoint < 0x200000) return 4;
  if (codePoint < 0x4000000) return 5;
  return 6;
}

int32_t CONV_WCharToUTF8(uint32_t codePoint, char *buffer, int32_t room, int32_t *written) {
  if (codePoint > kMaxEncodable) {
    if (written) *written = 0;
    return CONV_FAILED;
  }
  int32_t n = CONV_WCharToUTF8_BytesNeeded(codePoint);
  // Stored before the room is tested, so a call with a null buffer reports the bytes needed. The
  // string versions differ: they report the bytes actually written.
  if (written) *written = n;
  if (!buffer || room < n) return CONV_TARGET_TOO_SMALL;
  encodeUTF8(codePoint, n, buffer);
  return CONV_OK;
}

int32_t CONV_WCharStrToUTF8(const uint32_t *codePoints, int32_t maxCount, char *buffer,
                            int32_t room, int32_t *written) {
  return unitsToUTF8(codePoints, maxCount, buffer, room, written);
}

int32_t CONV_WChar16StrToUTF8(const uint16_t *units, int32_t maxCount, char *buffer, int32_t room,
                              int32_t *written) {
  return unitsToUTF8(units, maxCount, buffer, room, written);
}

int32_t CONV_WCharStrToUTF8_BytesNeeded(const uint32_t *codePoints, int32_t maxCount) {
  // Summed in 64 bits and capped at INT32_MAX at the end, as up to six bytes per character can
  // exceed int32_t. The terminator is not included.
  int64_t total = 0;
  if (codePoints) {
    for (int32_t i = 0; (maxCount < 0 || i < maxCount) && codePoints[i] != 0; i++)
      total += CONV_WCharToUTF8_BytesNeeded(codePoints[i]);
  }
  return total > INT32_MAX ? INT32_MAX : (int32_t)total;
}
