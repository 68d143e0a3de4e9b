#include "runtime/convlib.h"
#include "runtime/glib.h"

#include <float.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>

#include "runtime/mmflat.h"

namespace {

// ---------------------------------------------------------------------------
// The C locale, whatever the host application set with setlocale.

locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return loc;
}

// snprintf in the C locale; the calling thread's locale is put back.
int printC(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int printC(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = GLIB_vsnprintf_CLocale(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The blank is the space; the flags add the tab and the line feed.
inline bool isBlank(char c, int32_t flags) {
  return c == ' ' || ((flags & CONV_TAB_IS_BLANK) && c == '\t') ||
         ((flags & CONV_LF_IS_BLANK) && c == '\n');
}

// White space as the C library's readers skip it in the C locale.
inline bool isSpaceC(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool overlaps(const void *a, size_t la, const void *b, size_t lb) {
  uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
  return pa < pb + lb && pb < pa + la;
}

// Longest text the number readers accept (the limit of the callers' texts).
const size_t kMaxNumberText = 999;

// Truncates a double toward zero into [lo, hi]; the bounds are compared
// before truncation.
int32_t doubleToInteger(double v, double lo, double hi, int64_t *out) {
  if (isnan(v)) return CONV_NOT_A_NUMBER;
  if (v < lo || v > hi) return CONV_OVERFLOW;
  double t = trunc(v);
  *out = (int64_t)t;
  return t != v ? CONV_TRUNCATION : CONV_OK;
}

// Fits a cleaned number text (sign, integer digits, separator, fraction)
// into size bytes: copied when it fits, else fraction digits are cut (16)
// while the integer part fits, else 13 with the buffer untouched. intLen is
// the length of the sign and integer part.
int32_t fitNumber(char *buffer, const char *text, size_t len, size_t intLen, int32_t size) {
  size_t room = (size_t)size - 1;
  if (len <= room) {
    memcpy(buffer, text, len);
    buffer[len] = '\0';
    return CONV_OK;
  }
  if (intLen > room) return CONV_TARGET_TOO_SMALL;
  size_t keep = room;
  if (keep == intLen + 1) keep = intLen;  // no separator without a digit after it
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

// Puts the caller's separator in place of the first '.'.
void setSeparator(char *text, char separator) {
  char *dot = strchr(text, '.');
  if (dot && separator) *dot = separator;
}

// An exponent text from "%E": separator for '.', no '+' and no leading zeros
// in the exponent. When it does not fit, mantissa digits are dropped (16)
// as long as the sign, one digit and the exponent fit; else 13.
int32_t fitExponent(char *buffer, const char *printed, int32_t size, char separator,
                    int32_t *length) {
  const char *e = strchr(printed, 'E');
  if (!e) return CONV_FAILED;
  char mant[256];
  size_t ml = (size_t)(e - printed);
  if (ml >= sizeof mant) return CONV_FAILED;
  memcpy(mant, printed, ml);
  mant[ml] = '\0';
  setSeparator(mant, separator);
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
  if (length) *length = (int32_t)total;
  size_t room = (size_t)size - 1;
  if (total <= room) {
    memcpy(buffer, mant, ml);
    memcpy(buffer + ml, expo, el + 1);
    return CONV_OK;
  }
  size_t minMant = mant[0] == '-' ? 2 : 1;
  if (room < el || room - el < minMant) return CONV_TARGET_TOO_SMALL;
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
  if (strnlen(text, kMaxNumberText + 1) > kMaxNumberText) return CONV_FAILED;
  const char *p = text;
  while (isSpaceC(*p)) p++;
  bool minus = *p == '-';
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
  if (isUnsigned && minus) return CONV_OVERFLOW;

  char buf[kMaxNumberText + 3];
  size_t o = 0;
  if (*p == '-' || *p == '+') buf[o++] = *p++;
  while (isSpaceC(*p)) p++;
  if (separator && *p == separator) buf[o++] = '0';
  bool sepDone = false;
  for (; *p; p++) {
    char c = *p;
    if (!sepDone && separator && c == separator) {
      c = '.';
      sepDone = true;
    }
    buf[o++] = c;
  }
  buf[o] = '\0';

  char *end = nullptr;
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
  if (end == buf) return CONV_NOT_A_NUMBER;
  int32_t r = CONV_OK;
  if (*end == '.') {
    for (const char *q = end + 1; isDigit(*q); q++)
      if (*q != '0') r = CONV_TRUNCATION;
  }
  *out = v;
  return r;
}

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

template <class T>
int32_t fromDouble(T *out, double value, double lo, double hi) {
  if (!out) return CONV_FAILED;
  int64_t v = 0;
  int32_t r = doubleToInteger(value, lo, hi, &v);
  if (r == CONV_OK || r == CONV_TRUNCATION) *out = (T)v;
  return r;
}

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

struct MessageRow {
  const char *text;
  const char *tag;
};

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
    {"The date specified is out of program range for era calculation (< 8 Sep 1868)",
     "[S1000]"},
    {"No era names were specified", "[S1000]"},
    {"No valid SYEAR was specified", "[S1000]"},
};

const int32_t kMessageCount = (int32_t)(sizeof kMessages / sizeof kMessages[0]);

}  // namespace

// ---------------------------------------------------------------------------
// Result texts

int32_t CONV_ErrorMessage(int32_t code, const char **message, const char **tag) {
  bool known = code >= 1 && code < kMessageCount;
  const MessageRow &row = kMessages[known ? code : 0];
  if (message) *message = row.text;
  if (tag) *tag = row.tag;
  return known ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Text to number

int32_t CONV_IsNumber(const char *text, int32_t flags, char separator) {
  if (flags & CONV_NO_CHECK) return CONV_OK;
  if (!text) return CONV_NOT_A_NUMBER;
  const char *p = text;
  bool sepAllowed = (flags & CONV_SEPARATOR) && separator != '\0';
  if (flags & CONV_LEADING_BLANKS)
    while (isBlank(*p, flags)) p++;
  if (*p == '+' || *p == '-') {
    p++;
    while (isBlank(*p, flags)) p++;
  }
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
    bool e = *p == 'E' || *p == 'e' ||
             ((flags & CONV_D_EXPONENT) && (*p == 'D' || *p == 'd'));
    if (e) {
      p++;
      if (isBlank(*p, flags)) p++;
      if (*p == '+' || *p == '-') p++;
      if (!isDigit(*p)) return CONV_NOT_A_NUMBER;
      while (isDigit(*p)) p++;
    }
  }
  if (flags & CONV_TRAILING_BLANKS)
    while (isBlank(*p, flags)) p++;
  return *p ? CONV_NOT_A_NUMBER : CONV_OK;
}

int32_t CONV_StringToDouble(double *value, const char *text, int32_t flags, char separator) {
  if (!value || !text) return CONV_FAILED;
  if (strnlen(text, kMaxNumberText + 1) > kMaxNumberText) return CONV_FAILED;
  if (!(flags & CONV_NO_CHECK)) {
    int32_t r = CONV_IsNumber(text, flags, separator);
    if (r != CONV_OK) return r;
  }
  char buf[kMaxNumberText + 1];
  size_t o = 0;
  const char *p = text;
  while (isSpaceC(*p)) p++;
  if (*p == '-')
    buf[o++] = *p++;
  else if (*p == '+')
    p++;
  while (isSpaceC(*p)) p++;
  while (*p) buf[o++] = *p++;
  buf[o] = '\0';

  if (flags & CONV_D_EXPONENT) {
    char *d = strpbrk(buf, "Dd");
    if (d) *d = 'E';
  }
  if (char *e = strchr(buf, 'e')) *e = 'E';
  if (char *e = strchr(buf, 'E')) {
    if (isBlank(e[1], flags)) memmove(e + 1, e + 2, strlen(e + 2) + 1);
  }
  if (separator && separator != '.') {
    if (char *s = strchr(buf, separator)) *s = '.';
  }

  locale_t loc = cLocale();
  if (!loc) return CONV_FAILED;
  char *end = nullptr;
  errno = 0;
  double v = strtod_l(buf, &end, loc);
  if (end == buf) return CONV_NOT_A_NUMBER;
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
int32_t CONV_Int32ToDouble(double *out, int32_t value) {
  if (!out) return CONV_FAILED;
  *out = value;
  return CONV_OK;
}
int32_t CONV_Int32ToFloat(float *out, int32_t value) {
  if (!out) return CONV_FAILED;
  *out = (float)value;
  return CONV_OK;
}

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

int32_t CONV_DoubleToString(char *buffer, double value, int32_t size, int32_t style,
                            int32_t digits, char separator, int32_t *length) {
  if (!buffer || size <= 1 || digits < 0 || digits > 100) return CONV_FAILED;
  if (isnan(value)) return CONV_NOT_A_NUMBER;
  if (fabs(value) > DBL_MAX) return CONV_OVERFLOW;
  // 1e308 in fixed notation with 100 digits is 410 characters.
  char tmp[512];
  switch (style) {
    case CONV_STYLE_FIXED:
      printC(tmp, sizeof tmp, "%-.*f", (int)digits, value);
      setSeparator(tmp, separator);
      return CONV_FormatNumString(buffer, tmp, size, separator, length);
    case CONV_STYLE_EXPONENT:
      printC(tmp, sizeof tmp, "%.*E", (int)digits, value);
      return fitExponent(buffer, tmp, size, separator, length);
    case CONV_STYLE_SHORTEST: {
      printC(tmp, sizeof tmp, "%.*G", (int)digits, value);
      if (strchr(tmp, 'E')) return fitExponent(buffer, tmp, size, separator, length);
      setSeparator(tmp, separator);
      int32_t r = CONV_FormatNumString(buffer, tmp, size, separator, length);
      if (r != CONV_TARGET_TOO_SMALL) return r;
      // The same significant digits in exponent notation.
      printC(tmp, sizeof tmp, "%.*E", (int)(digits > 0 ? digits - 1 : 0), value);
      return fitExponent(buffer, tmp, size, separator, length);
    }
    default:
      return CONV_FAILED;
  }
}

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
  if (length) *length = (int32_t)o;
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
  if ((int64_t)size < 2 * (int64_t)count + 1) {
    n = (size - 1) / 2;
    r = CONV_TRUNCATION;
  }
  const uint8_t *src = bytes;
  uint8_t *copy = nullptr;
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
inline int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int32_t CONV_StringToBinary(uint8_t *buffer, const char *text, int32_t *size) {
  if (!size || !text || !buffer) return CONV_FAILED;
  if (*size <= 0) return CONV_TARGET_TOO_SMALL;
  size_t len = strlen(text);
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
  if (flags & CONV_TRAILING_BLANKS) {
    size_t len = strlen(text);
    while (len > 0 && isBlank(text[len - 1], flags)) len--;
    text[len] = '\0';
  }
  if (flags & CONV_LEADING_BLANKS) {
    char *p = text;
    while (isBlank(*p, flags)) p++;
    if (p != text) memmove(text, p, strlen(p) + 1);
  }
}

void CONV_TrimWithStrlen(char *text, int32_t n) {
  if (!text || n < 0) return;
  text[CONV_GetTrimmedLength(text, n)] = '\0';
}

int32_t CONV_GetTrimmedLength(const char *text, int32_t n) {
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
  int64_t total = 0;
  if (codePoints) {
    for (int32_t i = 0; (maxCount < 0 || i < maxCount) && codePoints[i] != 0; i++)
      total += CONV_WCharToUTF8_BytesNeeded(codePoints[i]);
  }
  return total > INT32_MAX ? INT32_MAX : (int32_t)total;
}

// ===========================================================================
// Dates and times

namespace {

const char *const kBuiltinNames[CONV_NAME_ERA] = {
    "Sunday",   "Monday",   "Tuesday", "Wednesday", "Thursday", "Friday",  "Saturday",
    "Sun",      "Mon",      "Tue",     "Wed",       "Thu",      "Fri",     "Sat",
    "January",  "February", "March",   "April",     "May",      "June",    "July",
    "August",   "September", "October", "November", "December",
    "JAN",      "FEB",      "MAR",     "APR",       "MAY",      "JUN",     "JUL",
    "AUG",      "SEP",      "OCT",     "NOV",       "DEC",
    "AM",       "PM"};

const char *nameAt(const char *const *names, int32_t i) {
  if (names && names[i]) return names[i];
  return i < CONV_NAME_ERA ? kBuiltinNames[i] : nullptr;
}

enum FieldType {
  F_D, F_F, F_H, F_I, F_M, F_P, F_Q, F_S, F_T, F_U, F_V, F_W, F_Y, F_Z, F_E, F_J
};

// The eras: first day and the year before the era's year 1.
struct Era {
  int16_t year, month, day, base;
};
const Era kEras[4] = {{1868, 9, 8, 1867}, {1912, 7, 31, 1911}, {1926, 12, 26, 1925},
                      {1989, 1, 8, 1988}};

struct FieldSpec {
  int type;
  char flag;      // '-', '0' or 0
  int width;      // -1: none
  int precision;  // -1: none
  size_t length;  // characters the field takes in the format
};

// Parses a format field at '%'; false when it is none (the '%' is
// then literal text).
bool parseField(const char *f, FieldSpec *fmtField) {
  const char *p = f + 1;
  fmtField->flag = 0;
  if (*p == '-' || *p == '0') fmtField->flag = *p++;
  fmtField->width = -1;
  if (isDigit(*p)) {
    int w = 0, n = 0;
    while (isDigit(*p) && n < 3) w = w * 10 + (*p++ - '0'), n++;
    if (isDigit(*p) || w == 0) return false;
    fmtField->width = w;
  }
  fmtField->precision = -1;
  if (*p == '.') {
    p++;
    int v = 0, n = 0;
    while (isDigit(*p) && n < 3) v = v * 10 + (*p++ - '0'), n++;
    if (n == 0 || isDigit(*p) || v < 1 || v > 9) return false;
    fmtField->precision = v;
  }
  const char *letter = *p ? strchr(CONV_FIELD_LETTERS, *p) : nullptr;
  if (!letter) return false;
  fmtField->type = (int)(letter - CONV_FIELD_LETTERS);
  fmtField->length = (size_t)(p + 1 - f);
  return true;
}

bool isSet(int32_t v) { return v != CONV_NOT_SET; }

bool isLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Day and month combinations that cannot be (both set); the year only
// matters for 29 February.
bool impossibleDay(const CONV_DateTime &r) {
  if (!isSet(r.day) || !isSet(r.month)) return false;
  if (r.day == 31 && (r.month == 4 || r.month == 6 || r.month == 9 || r.month == 11)) return true;
  if (r.month == 2 && r.day > 29) return true;
  if (r.month == 2 && r.day == 29 && isSet(r.year) && !isLeapYear(r.year)) return true;
  return false;
}

// Day, month and year set and valid.
int32_t checkDate(const CONV_DateTime &r) {
  if (r.day < 1 || r.day > 31) return CONV_BAD_DAY;
  if (r.month < 1 || r.month > 12) return CONV_BAD_MONTH;
  if (!isSet(r.year)) return CONV_BAD_YEAR;
  if (impossibleDay(r)) return CONV_BAD_DAY;
  return CONV_OK;
}

int32_t powerOf10(int p) {
  int32_t v = 1;
  while (p-- > 0) v *= 10;
  return v;
}

int dateKey(int32_t y, int32_t m, int32_t d) { return y * 10000 + m * 100 + d; }

// The era of a valid date, or -1 before the first one.
int eraOf(const CONV_DateTime &r) {
  int key = dateKey(r.year, r.month, r.day);
  for (int e = 3; e >= 0; e--)
    if (key >= dateKey(kEras[e].year, kEras[e].month, kEras[e].day)) return e;
  return -1;
}

// ---- formatting ----

struct Writer {
  char *buf;
  size_t room;  // characters, the terminator excluded
  size_t used;

  size_t left() const { return room - used; }

  // Places a field's text by its width and flag; false when the room ran
  // out (what fits is written).
  bool place(const char *text, size_t len, const FieldSpec &fmtField) {
    size_t core = len, pad = 0;
    if (fmtField.width > 0) {
      if (core > (size_t)fmtField.width) core = (size_t)fmtField.width;
      pad = (size_t)fmtField.width - core;
    }
    bool leftJustified = fmtField.flag == '-';
    char padChar = fmtField.flag == '0' ? '0' : ' ';
    size_t total = core + pad;
    bool fits = total <= left();
    for (size_t i = 0; i < total && used < room; i++) {
      char c;
      if (leftJustified)
        c = i < core ? text[i] : ' ';
      else
        c = i < pad ? padChar : text[i - pad];
      buf[used++] = c;
    }
    return fits;
  }
};

// Builds a field's text; returns a result code. *text points into scratch or
// into the names.
int32_t formatField(const FieldSpec &fmtField, CONV_DateTime &r, const char *const *names,
                    char *scratch, size_t scratchSize, const char **text) {
  *text = scratch;
  scratch[0] = '\0';
  switch (fmtField.type) {
    case F_D:
      if (r.day < 1 || r.day > 31) return CONV_BAD_DAY;
      printC(scratch, scratchSize, "%d", r.day);
      return CONV_OK;
    case F_H:
      if (r.hour < 0 || r.hour > 24) return CONV_BAD_HOUR24;
      printC(scratch, scratchSize, "%d", r.hour);
      return CONV_OK;
    case F_I:
      if (r.minute < 0 || r.minute > 59) return CONV_BAD_MINUTE;
      printC(scratch, scratchSize, "%d", r.minute);
      return CONV_OK;
    case F_M:
      if (r.month < 1 || r.month > 12) return CONV_BAD_MONTH;
      printC(scratch, scratchSize, "%d", r.month);
      return CONV_OK;
    case F_P:
      if (r.hour < 0 || r.hour > 24) return CONV_BAD_HOUR24;
      printC(scratch, scratchSize, "%d", r.hour % 12 == 0 ? 12 : r.hour % 12);
      return CONV_OK;
    case F_Q:
      if (r.hour < 0 || r.hour > 24) return CONV_BAD_HOUR24;
      *text = nameAt(names, r.hour < 12 ? CONV_NAME_AM : CONV_NAME_PM);
      return CONV_OK;
    case F_S:
      if (r.second < 0 || r.second > 59) return CONV_BAD_SECOND;
      printC(scratch, scratchSize, "%d", r.second);
      return CONV_OK;
    case F_T:
    case F_U:
      if (r.dayOfWeek < 0 || r.dayOfWeek > 6) return CONV_BAD_DAY_OF_WEEK;
      *text = nameAt(names, (fmtField.type == F_T ? CONV_NAME_DAY : CONV_NAME_SHORT_DAY) + r.dayOfWeek);
      return CONV_OK;
    case F_V:
    case F_W:
      if (r.month < 1 || r.month > 12) return CONV_BAD_MONTH;
      *text = nameAt(names,
                     (fmtField.type == F_V ? CONV_NAME_MONTH : CONV_NAME_SHORT_MONTH) + r.month - 1);
      return CONV_OK;
    case F_Y:
      if (!isSet(r.year)) return CONV_BAD_YEAR;
      printC(scratch, scratchSize, "%d", ((r.year % 100) + 100) % 100);
      return CONV_OK;
    case F_Z:
      if (!isSet(r.year)) return CONV_BAD_YEAR;
      printC(scratch, scratchSize, "%d", r.year);
      return CONV_OK;
    case F_F: {
      int32_t p = r.precision;
      if (!isSet(p)) {
        if (r.fraction < 0 || r.fraction > 999999999) return CONV_BAD_FRACTION;
        printC(scratch, scratchSize, "%d", r.fraction);
        return CONV_OK;
      }
      if (p < 1 || p > 9) return CONV_BAD_FRACTION_BASE;
      if (r.fraction < 0 || r.fraction >= powerOf10(p)) return CONV_BAD_FRACTION;
      int n = printC(scratch, scratchSize, "%0*d", (int)p, r.fraction);
      while (n < fmtField.precision) scratch[n++] = '0';
      scratch[n] = '\0';
      return CONV_OK;
    }
    case F_E: {
      int32_t rc = checkDate(r);
      if (rc != CONV_OK) return rc;
      if (!names || !names[CONV_NAME_ERA]) return CONV_NO_ERA_NAMES;
      int e = eraOf(r);
      if (e < 0) return CONV_ERA_RANGE;
      if (!names[CONV_NAME_ERA + e]) return CONV_NO_ERA_NAMES;
      r.era = (int16_t)e;
      *text = names[CONV_NAME_ERA + e];
      return CONV_OK;
    }
    case F_J: {
      if (!isSet(r.year)) return CONV_BAD_YEAR;
      int32_t y = r.year;
      if (r.era >= 0 && r.era <= 3) y -= kEras[r.era].base;  // only an E of this call sets it
      if (y == 1) {
        if (!names || !names[CONV_NAME_FIRST_YEAR]) return CONV_NO_FIRST_YEAR;
        *text = names[CONV_NAME_FIRST_YEAR];
        return CONV_OK;
      }
      printC(scratch, scratchSize, "%d", (int)y);
      return CONV_OK;
    }
  }
  return CONV_FAILED;
}

}  // namespace

int32_t CONV_DateTimeToString(char *buffer, CONV_DateTime *record, int32_t size,
                              const char *format, const char *const *names, int32_t *fieldType,
                              int32_t *fieldCount) {
  int32_t type = -1, count = 0;
  if (fieldType) *fieldType = type;
  if (fieldCount) *fieldCount = count;
  if (!buffer || !record || !format) return CONV_FAILED;
  if (size < 1) return CONV_TARGET_TOO_SMALL;
  CONV_DateTime copy;
  CONV_DateTime *r = record;
  if (overlaps(buffer, (size_t)size, record, sizeof *record)) {
    copy = *record;
    r = &copy;
  }
  r->era = CONV_NOT_SET;

  Writer out{buffer, (size_t)size - 1, 0};
  int32_t result = CONV_OK;
  const char *f = format;
  while (*f) {
    if (out.left() == 0) {
      result = CONV_TARGET_TOO_SMALL;
      break;
    }
    FieldSpec fmtField;
    if (f[0] == '%' && f[1] == '%') {
      out.buf[out.used++] = '%';
      f += 2;
      continue;
    }
    if (f[0] != '%' || !parseField(f, &fmtField)) {
      out.buf[out.used++] = *f++;
      continue;
    }
    count++;
    type = fmtField.type;
    char scratch[32];
    const char *text = nullptr;
    result = formatField(fmtField, *r, names, scratch, sizeof scratch, &text);
    if (result != CONV_OK) break;
    if (!out.place(text, strlen(text), fmtField)) {
      result = fmtField.type == F_F ? CONV_TRUNCATION : CONV_TARGET_TOO_SMALL;
      break;
    }
    f += fmtField.length;
  }
  buffer[out.used] = '\0';
  if (fieldType) *fieldType = type;
  if (fieldCount) *fieldCount = count;
  return result;
}

// The year that prints widest: the record allows -32767 to 32767.
const int16_t kWidestYear = -32767;

int32_t CONV_CalcDateTimeLength(const char *format, const char *const *names, int32_t *length) {
  if (!length) return CONV_FAILED;
  *length = 0;
  if (!format) return CONV_TARGET_TOO_SMALL;
  // A sample whose day, month and marker names are the longest of their
  // groups; no era names, so an E field cannot be measured.
  const char *table[CONV_NAME_COUNT] = {};
  for (int32_t i = 0; i < CONV_NAME_ERA; i++) table[i] = nameAt(names, i);
  struct Group {
    int32_t first, count, sample;
  } groups[] = {{CONV_NAME_DAY, 7, 0},         {CONV_NAME_SHORT_DAY, 7, 0},
                {CONV_NAME_MONTH, 12, 9},      {CONV_NAME_SHORT_MONTH, 12, 9},
                {CONV_NAME_AM, 2, 1}};
  for (const Group &g : groups) {
    const char *longest = table[g.first];
    for (int32_t i = 1; i < g.count; i++)
      if (strlen(table[g.first + i]) > strlen(longest)) longest = table[g.first + i];
    table[g.first + g.sample] = longest;
  }
  // Every field at its widest: a two-digit day and month, the year of most
  // characters (five digits and a sign), the full hour and a nine-digit
  // fraction.
  CONV_DateTime sample = {10, 10, kWidestYear, 0, 59, 59, 23, 999999999, 9, CONV_NOT_SET};
  char buf[1000];
  if (CONV_DateTimeToString(buf, &sample, sizeof buf, format, table, nullptr, nullptr) !=
      CONV_OK)
    return CONV_TARGET_TOO_SMALL;
  *length = (int32_t)strlen(buf) + 1;
  return CONV_OK;
}

namespace {

inline int lowDigits(int32_t v, int32_t modulus) { return (int)((v < 0 ? -(int64_t)v : v) % modulus); }

void setFieldOutputs(int32_t *fieldType, int32_t *fieldCount, int32_t type, int32_t count) {
  if (fieldType) *fieldType = type;
  if (fieldCount) *fieldCount = count;
}

}  // namespace

int32_t CONV_DateTimeToODBCTSString(char *buffer, CONV_DateTime *record, int32_t size,
                                    int32_t *fieldType, int32_t *fieldCount) {
  if (!buffer || !record) return CONV_FAILED;
  if (size < 30)
    return CONV_DateTimeToString(buffer, record, size, "%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F",
                                 nullptr, fieldType, fieldCount);
  char fraction[16];
  int32_t p = record->precision;
  if (p >= 1 && p <= 9) {
    int n = printC(fraction, sizeof fraction, "%0*d", (int)p,
                   lowDigits(record->fraction, powerOf10(p)));
    while (n < 9) fraction[n++] = '0';
    fraction[n] = '\0';
  } else {
    printC(fraction, sizeof fraction, "%09d", lowDigits(record->fraction, 1000000000));
  }
  printC(buffer, 30, "%04d-%02d-%02d %02d:%02d:%02d.%s", lowDigits(record->year, 10000),
         lowDigits(record->month, 100), lowDigits(record->day, 100),
         lowDigits(record->hour, 100), lowDigits(record->minute, 100),
         lowDigits(record->second, 100), fraction);
  setFieldOutputs(fieldType, fieldCount, F_F, 7);
  return CONV_OK;
}

int32_t CONV_DateTimeToODBCTimeString(char *buffer, CONV_DateTime *record, int32_t size,
                                      int32_t *fieldType, int32_t *fieldCount) {
  if (!buffer || !record) return CONV_FAILED;
  if (size < 9)
    return CONV_DateTimeToString(buffer, record, size, "%02H:%02I:%02S", nullptr, fieldType,
                                 fieldCount);
  printC(buffer, 9, "%02d:%02d:%02d", lowDigits(record->hour, 100),
         lowDigits(record->minute, 100), lowDigits(record->second, 100));
  setFieldOutputs(fieldType, fieldCount, F_S, 3);
  return CONV_OK;
}

int32_t CONV_DateTimeToODBCDateString(char *buffer, CONV_DateTime *record, int32_t size,
                                      int32_t *fieldType, int32_t *fieldCount) {
  if (!buffer || !record) return CONV_FAILED;
  if (size < 11)
    return CONV_DateTimeToString(buffer, record, size, "%04Z-%02M-%02D", nullptr, fieldType,
                                 fieldCount);
  printC(buffer, 11, "%04d-%02d-%02d", lowDigits(record->year, 10000),
         lowDigits(record->month, 100), lowDigits(record->day, 100));
  setFieldOutputs(fieldType, fieldCount, F_D, 3);
  return CONV_OK;
}

int32_t CONV_CheckDateTime(const CONV_DateTime *record) {
  if (!record) return CONV_FAILED;
  const CONV_DateTime &r = *record;
  if (isSet(r.day) && (r.day < 1 || r.day > 31)) return CONV_BAD_DAY;
  if (isSet(r.month) && (r.month < 1 || r.month > 12)) return CONV_BAD_MONTH;
  if (impossibleDay(r)) return CONV_BAD_DAY;
  if (isSet(r.hour) && (r.hour < 0 || r.hour > 24)) return CONV_BAD_HOUR24;
  if (isSet(r.minute) && (r.minute < 0 || r.minute > 59)) return CONV_BAD_MINUTE;
  if (isSet(r.second) && (r.second < 0 || r.second > 59)) return CONV_BAD_SECOND;
  if (r.hour == 24 && ((isSet(r.minute) && r.minute != 0) || (isSet(r.second) && r.second != 0)))
    return CONV_BAD_HOUR24;
  if (isSet(r.precision) && (r.precision < 1 || r.precision > 9)) return CONV_BAD_FRACTION_BASE;
  if (isSet(r.fraction)) {
    int32_t limit = isSet(r.precision) ? powerOf10(r.precision) : 1000000000;
    if (r.fraction < 0 || r.fraction >= limit) return CONV_BAD_FRACTION;
  }
  return CONV_OK;
}

int32_t CONV_GetDayOfWeek(CONV_DateTime *record) {
  if (!record) return CONV_FAILED;
  int32_t rc = checkDate(*record);
  if (rc != CONV_OK) return rc;
  int32_t d = record->day, m = record->month, y = record->year;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  int32_t w = (d + (13 * m + 8) / 5 + y + y / 4 - y / 100 + y / 400) % 7;
  record->dayOfWeek = (int16_t)((w + 7) % 7);
  return CONV_OK;
}

// ---- scanning ----

namespace {

struct Scanner {
  const char *t;  // next text character
  const char *const *names;

  // A decimal number: without a width as strtol reads it (at least one
  // digit); with a width the w characters must be the whole number.
  int32_t number(const FieldSpec &fmtField, long *value) {
    locale_t loc = cLocale();
    if (!loc) return CONV_FAILED;
    char *end = nullptr;
    if (fmtField.width < 0) {
      long v = strtol_l(t, &end, 10, loc);
      if (end == t) return CONV_SCAN_MISMATCH;
      t = end;
      *value = v;
      return CONV_OK;
    }
    size_t w = (size_t)fmtField.width;
    if (strnlen(t, w) < w) return CONV_FORMAT_LEFT;
    char window[1000];
    memcpy(window, t, w);
    window[w] = '\0';
    long v = strtol_l(window, &end, 10, loc);
    if (end == window || *end != '\0') return CONV_SCAN_MISMATCH;
    t += w;
    *value = v;
    return CONV_OK;
  }

  // One of count names from entry first, compared case-sensitively in table
  // order; *index receives its place in the group.
  int32_t name(const FieldSpec &fmtField, int32_t first, int32_t count, int32_t *index) {
    size_t w = fmtField.width < 0 ? 0 : (size_t)fmtField.width;
    if (fmtField.width > 0 && strnlen(t, w) < w) return CONV_FORMAT_LEFT;
    for (int32_t i = 0; i < count; i++) {
      const char *nm = nameAt(names, first + i);
      if (!nm || !*nm) continue;
      size_t len = strlen(nm);
      if (fmtField.width < 0) {
        if (strncmp(t, nm, len) == 0) {
          t += len;
          *index = i;
          return CONV_OK;
        }
        continue;
      }
      if (len > w) continue;
      const char *at = fmtField.flag == '-' ? t : t + (w - len);
      if (memcmp(at, nm, len) == 0) {
        t += w;
        *index = i;
        return CONV_OK;
      }
    }
    return CONV_SCAN_MISMATCH;
  }

  // The fraction: a number below 10^9 without a width; with a width the
  // window's digits scaled to the record's precision.
  int32_t fraction(const FieldSpec &fmtField, int32_t precision, int32_t *value) {
    if (fmtField.width < 0) {
      long v = 0;
      int32_t rc = number(fmtField, &v);
      if (rc != CONV_OK) return rc;
      if (v < 0 || v > 999999999) return CONV_BAD_FRACTION;
      *value = (int32_t)v;
      return CONV_OK;
    }
    if (precision < 1 || precision > 9) return CONV_BAD_FRACTION_BASE;
    size_t w = (size_t)fmtField.width;
    if (strnlen(t, w) < w) return CONV_FORMAT_LEFT;
    const char *b = t, *e = t + w;
    if (fmtField.flag == 0)
      while (b < e && *b == ' ') b++;
    while (e > b && e[-1] == ' ') e--;
    if (b == e) return CONV_SCAN_MISMATCH;
    int64_t v = 0;
    int digits = 0;
    for (const char *p = b; p < e; p++) {
      if (!isDigit(*p)) return CONV_SCAN_MISMATCH;
      if (v < 1000000000) v = v * 10 + (*p - '0');
      digits++;
    }
    for (; digits < precision; digits++) v *= 10;
    if (v >= powerOf10(precision)) return CONV_BAD_FRACTION;
    t += w;
    *value = (int32_t)v;
    return CONV_OK;
  }
};

inline bool fitsYear(long v) { return v > CONV_NOT_SET && v <= INT16_MAX; }

// Turns an era year into a calendar year.
int32_t eraYearToYear(CONV_DateTime &r) {
  if (!isSet(r.era) || !isSet(r.year)) return CONV_OK;
  int e = r.era, y = r.year;
  bool dated = isSet(r.month) && isSet(r.day);
  int md = dated ? r.month * 100 + r.day : 0;
  static const int maxYear[4] = {45, 15, 64, INT16_MAX};
  if (y < 1 || y > maxYear[e]) return CONV_BAD_YEAR;
  if (dated && y == 1 && md < kEras[e].month * 100 + kEras[e].day) return CONV_BAD_YEAR;
  if (dated && e == 0 && y == 45 && md > 730) return CONV_BAD_YEAR;
  if (dated && e == 2 && y == 64 && md > 107) return CONV_BAD_YEAR;
  long year = (long)y + kEras[e].base;
  if (!fitsYear(year)) return CONV_BAD_YEAR;
  r.year = (int16_t)year;
  return CONV_OK;
}

int32_t scanField(Scanner &sc, const FieldSpec &fmtField, CONV_DateTime &r, int32_t yearBase,
                  bool *markerSeen, int32_t *marker, bool *hourFromP) {
  long v = 0;
  int32_t idx = 0, rc;
  switch (fmtField.type) {
    case F_D:
    case F_M:
    case F_H:
    case F_I:
    case F_S:
    case F_P: {
      struct Rule {
        int16_t CONV_DateTime::*field;
        long lo, hi;
        int32_t code;
      };
      static const Rule rules[] = {
          {&CONV_DateTime::day, 1, 31, CONV_BAD_DAY},          // D
          {nullptr, 0, 0, 0},                                  // F
          {&CONV_DateTime::hour, 0, 24, CONV_BAD_HOUR24},      // H
          {&CONV_DateTime::minute, 0, 59, CONV_BAD_MINUTE},    // I
          {&CONV_DateTime::month, 1, 12, CONV_BAD_MONTH},      // M
          {&CONV_DateTime::hour, 1, 12, CONV_BAD_HOUR12},      // P
          {nullptr, 0, 0, 0},                                  // Q
          {&CONV_DateTime::second, 0, 59, CONV_BAD_SECOND},    // S
      };
      const Rule &rule = rules[fmtField.type];
      if (isSet(r.*rule.field)) return CONV_RESCAN;
      if ((rc = sc.number(fmtField, &v)) != CONV_OK) return rc;
      if (v < rule.lo || v > rule.hi) return rule.code;
      r.*rule.field = (int16_t)v;
      if (fmtField.type == F_P) *hourFromP = true;
      return CONV_OK;
    }
    case F_Q:
      if (*markerSeen) return CONV_RESCAN;
      if ((rc = sc.name(fmtField, CONV_NAME_AM, 2, &idx)) != CONV_OK) return rc;
      *markerSeen = true;
      *marker = idx;
      return CONV_OK;
    case F_T:
    case F_U:
      if (isSet(r.dayOfWeek)) return CONV_RESCAN;
      rc = sc.name(fmtField, fmtField.type == F_T ? CONV_NAME_DAY : CONV_NAME_SHORT_DAY, 7, &idx);
      if (rc != CONV_OK) return rc;
      r.dayOfWeek = (int16_t)idx;
      return CONV_OK;
    case F_V:
    case F_W:
      if (isSet(r.month)) return CONV_RESCAN;
      rc = sc.name(fmtField, fmtField.type == F_V ? CONV_NAME_MONTH : CONV_NAME_SHORT_MONTH, 12, &idx);
      if (rc != CONV_OK) return rc;
      r.month = (int16_t)(idx + 1);
      return CONV_OK;
    case F_Y:
    case F_Z:
      if (isSet(r.year)) return CONV_RESCAN;
      if ((rc = sc.number(fmtField, &v)) != CONV_OK) return rc;
      // Past the int32 range no base brings a year back into range.
      if (v < INT32_MIN || v > INT32_MAX) return CONV_BAD_YEAR;
      if (fmtField.type == F_Y) v += yearBase;
      if (!fitsYear(v)) return CONV_BAD_YEAR;
      r.year = (int16_t)v;
      return CONV_OK;
    case F_E:
      if (isSet(r.era) || isSet(r.year)) return CONV_RESCAN;
      if (!sc.names || !sc.names[CONV_NAME_ERA]) return CONV_NO_ERA_NAMES;
      if ((rc = sc.name(fmtField, CONV_NAME_ERA, 4, &idx)) != CONV_OK) return rc;
      r.era = (int16_t)idx;
      return CONV_OK;
    case F_J:
      if (isSet(r.year)) return CONV_RESCAN;
      if (!sc.names || !sc.names[CONV_NAME_FIRST_YEAR]) return CONV_NO_FIRST_YEAR;
      if (sc.name(fmtField, CONV_NAME_FIRST_YEAR, 1, &idx) == CONV_OK) {
        r.year = 1;
        return CONV_OK;
      }
      if ((rc = sc.number(fmtField, &v)) != CONV_OK) return rc;
      if (!fitsYear(v)) return CONV_BAD_YEAR;
      r.year = (int16_t)v;
      return CONV_OK;
    case F_F: {
      if (isSet(r.fraction)) return CONV_RESCAN;
      int32_t f = 0;
      if ((rc = sc.fraction(fmtField, r.precision, &f)) != CONV_OK) return rc;
      r.fraction = f;
      return CONV_OK;
    }
  }
  return CONV_FAILED;
}

}  // namespace

int32_t CONV_StringToDateTime(CONV_DateTime *record, const char *text, const char *format,
                              int32_t yearBase, const char *const *names, int32_t *fieldType,
                              int32_t *fieldCount) {
  int32_t type = -1, count = 0;
  setFieldOutputs(fieldType, fieldCount, type, count);
  if (!record || !text || !format) return CONV_FAILED;
  char *copy = nullptr;
  size_t textLen = strlen(text);
  if (overlaps(text, textLen + 1, record, sizeof *record)) {
    if (textLen >= (size_t)INT32_MAX) return CONV_NO_MEMORY;
    copy = (char *)MMFLAT_New((int32_t)textLen + 1, MM_AT(nullptr));
    if (!copy) return CONV_NO_MEMORY;
    memcpy(copy, text, textLen + 1);
    text = copy;
  }
  CONV_DateTime &r = *record;
  int16_t precision = r.precision;
  r = CONV_DateTime{CONV_NOT_SET, CONV_NOT_SET, CONV_NOT_SET, CONV_NOT_SET, CONV_NOT_SET,
                    CONV_NOT_SET, CONV_NOT_SET, CONV_NOT_SET, precision,    CONV_NOT_SET};

  Scanner sc{text, names};
  const char *f = format;
  bool markerSeen = false, hourFromP = false;
  int32_t marker = 0;
  int32_t result = CONV_OK;
  while (*sc.t && *f) {
    FieldSpec fmtField;
    if (f[0] == '%' && f[1] != '%' && parseField(f, &fmtField)) {
      count++;
      type = fmtField.type;
      result = scanField(sc, fmtField, r, yearBase, &markerSeen, &marker, &hourFromP);
      if (result != CONV_OK) break;
      f += fmtField.length;
      continue;
    }
    if (f[0] == '%' && f[1] == '%') f++;  // "%%" is one literal '%'
    if (*f != *sc.t) {
      result = CONV_SCAN_MISMATCH;
      break;
    }
    f++;
    sc.t++;
  }
  if (result == CONV_OK) {
    if (hourFromP && markerSeen && marker == 1 && r.hour >= 1 && r.hour <= 11) r.hour += 12;
    result = eraYearToYear(r);
  }
  if (result == CONV_OK && r.hour == 24 &&
      ((isSet(r.minute) && r.minute != 0) || (isSet(r.second) && r.second != 0)))
    result = CONV_BAD_HOUR24;
  if (result == CONV_OK && impossibleDay(r)) result = CONV_BAD_DAY;
  if (result == CONV_OK) {
    if (*sc.t && !*f)
      result = CONV_SOURCE_LEFT;
    else if (*f && !*sc.t)
      result = CONV_FORMAT_LEFT;
  }
  if (copy) MMFLAT_Free(copy, MM_AT(nullptr));
  setFieldOutputs(fieldType, fieldCount, type, count);
  return result;
}

// ===========================================================================
// Packed decimals

namespace {

const int32_t kMaxDecimalDigits = 999;
const int kSignNegative = 0xD;
const int kSignPositive = 0xC;

// The digits of a library decimal as characters; 19 for a bad layout, size
// or digit.
int32_t unpackDecimal(const uint8_t *bytes, int32_t n, int32_t s, int32_t layout, char *digits,
                      bool *negative) {
  if (!bytes || n < 1 || n > kMaxDecimalDigits || s < 0 || s > n) return CONV_FAILED;
  int sign;
  if (layout == CONV_DECIMAL_UNPACKED) {
    for (int32_t i = 0; i < n; i++) digits[i] = (char)('0' + (bytes[i] & 0x0F));
    sign = bytes[n - 1] >> 4;
  } else if (layout == CONV_DECIMAL_PACKED) {
    int32_t first = n % 2 == 0 ? 1 : 0;  // a pad nibble leads an even count
    for (int32_t i = 0; i < n; i++) {
      int32_t k = first + i;
      int nibble = k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F;
      digits[i] = (char)('0' + nibble);
    }
    sign = bytes[n / 2] & 0x0F;
  } else {
    return CONV_FAILED;
  }
  for (int32_t i = 0; i < n; i++)
    if (digits[i] > '9') return CONV_FAILED;
  *negative = sign == kSignNegative;
  return CONV_OK;
}

// Packs a number text ('-', digits, separator, digits) into layout 2 with an
// odd digit count.
int32_t packDecimal(uint8_t *bytes, const char *text, int32_t room, int32_t *digitCount,
                    int32_t *scale, int32_t flags, char separator) {
  char buf[kMaxNumberText + 1];
  size_t len = strnlen(text, kMaxNumberText + 1);
  if (len > kMaxNumberText) return CONV_TARGET_TOO_SMALL;
  memcpy(buf, text, len + 1);
  CONV_Trim(buf, flags & (CONV_LEADING_BLANKS | CONV_TRAILING_BLANKS | CONV_TAB_IS_BLANK |
                          CONV_LF_IS_BLANK));
  const char *p = buf;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    p++;
  } else if (*p == '+') {
    return CONV_NOT_A_NUMBER;
  }
  while (isBlank(*p, flags)) p++;
  const char *intStart = p;
  while (isDigit(*p)) p++;
  int64_t intDigits = p - intStart;
  const char *fracStart = p;
  if (separator && *p == separator) {
    fracStart = ++p;
    while (isDigit(*p)) p++;
  }
  int64_t fracDigits = p - fracStart;
  if (intDigits + fracDigits == 0) return CONV_NOT_A_NUMBER;
  int64_t pad = (intDigits + fracDigits) % 2 == 0 ? 1 : 0;
  if (fracDigits + pad > 0 && !(flags & (CONV_SEPARATOR | CONV_NO_CHECK)))
    return CONV_NOT_A_NUMBER;
  int64_t maxDigits = 2 * (int64_t)room - 1;
  if (intDigits > maxDigits) return CONV_TARGET_TOO_SMALL;
  int32_t result = CONV_OK;
  if (intDigits + fracDigits > maxDigits) {
    fracDigits = maxDigits - intDigits;
    pad = 0;
    result = CONV_TRUNCATION;
  }
  int64_t total = intDigits + fracDigits + pad;
  int64_t nibbles = total + 1;
  for (int64_t k = 0; k < nibbles; k++) {
    int v;
    if (k < intDigits)
      v = intStart[k] - '0';
    else if (k < intDigits + fracDigits)
      v = fracStart[k - intDigits] - '0';
    else if (k < total)
      v = 0;
    else
      v = negative ? kSignNegative : kSignPositive;
    if (k % 2 == 0)
      bytes[k / 2] = (uint8_t)(v << 4);
    else
      bytes[k / 2] |= (uint8_t)v;
  }
  if (digitCount) *digitCount = (int32_t)total;
  if (scale) *scale = (int32_t)(fracDigits + pad);
  return result;
}

// A double as the decimal text of its value (50 fraction digits, trailing
// zeros removed), then packed.
int32_t doubleToDecimal(uint8_t *bytes, double value, int32_t room, int32_t *digitCount,
                        int32_t *scale, int32_t flags) {
  if (isnan(value)) return CONV_NOT_A_NUMBER;
  if (fabs(value) > DBL_MAX) return CONV_OVERFLOW;
  char text[512];
  printC(text, sizeof text, "%.50f", value);
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == '0') len--;
  if (len > 0 && text[len - 1] == '.') len--;
  text[len] = '\0';
  return packDecimal(bytes, text, room, digitCount, scale, flags, '.');
}

// A library decimal as a number text with '.' and no trailing fraction zeros.
int32_t decimalToPlainText(char *text, size_t size, const uint8_t *digits, int32_t n, int32_t s,
                           int32_t layout) {
  int32_t rc = CONV_DecimalToString(text, digits, (int32_t)size, n, s, '.', layout, nullptr);
  if (rc != CONV_OK) return rc;
  if (strchr(text, '.')) {
    size_t len = strlen(text);
    while (text[len - 1] == '0') len--;
    if (text[len - 1] == '.') len--;
    text[len] = '\0';
  }
  return CONV_OK;
}

template <class T>
int32_t decimalTo(T *value, const uint8_t *digits, int32_t n, int32_t s, int32_t layout,
                  int32_t (*read)(T *, const char *, int32_t, char)) {
  if (!value) return CONV_FAILED;
  char text[kMaxDecimalDigits + 4];
  int32_t rc = decimalToPlainText(text, sizeof text, digits, n, s, layout);
  if (rc != CONV_OK) return rc;
  if (text[0] == '\0' || strcmp(text, "-") == 0) strcpy(text, "0");
  return read(value, text, CONV_NO_CHECK, '.');
}

}  // namespace

int32_t CONV_DecimalToString(char *buffer, const uint8_t *digits, int32_t size, int32_t n,
                             int32_t s, char separator, int32_t layout, int32_t *length) {
  if (!buffer) return CONV_FAILED;
  char d[kMaxDecimalDigits];
  bool negative = false;
  int32_t rc = unpackDecimal(digits, n, s, layout, d, &negative);
  if (rc != CONV_OK) return rc;
  char text[kMaxDecimalDigits + 4];
  size_t o = 0;
  if (negative) text[o++] = '-';
  int32_t intDigits = n - s, i = 0;
  while (i < intDigits - 1 && d[i] == '0') i++;  // one zero stays
  for (; i < intDigits; i++) text[o++] = d[i];
  size_t intLen = o;
  if (s > 0) {
    text[o++] = separator;
    for (i = intDigits; i < n; i++) text[o++] = d[i];
  }
  text[o] = '\0';
  if (length) *length = (int32_t)o;
  if (size < 2) return CONV_TARGET_TOO_SMALL;
  return fitNumber(buffer, text, o, intLen, size);
}

int32_t CONV_StringToDecimal(uint8_t *bytes, const char *text, int32_t room, int32_t *digitCount,
                             int32_t *scale, int32_t flags, char separator) {
  if (!bytes || !text) return CONV_FAILED;
  if (strnlen(text, kMaxNumberText + 1) > kMaxNumberText || room <= 0)
    return CONV_TARGET_TOO_SMALL;
  if (!(flags & CONV_NO_CHECK) &&
      CONV_IsNumber(text, flags & ~(CONV_EXPONENT | CONV_D_EXPONENT), separator) != CONV_OK) {
    int32_t rc = CONV_IsNumber(text, flags, separator);
    if (rc != CONV_OK) return rc;
    double d = 0;
    rc = CONV_StringToDouble(&d, text, flags, separator);
    if (rc != CONV_OK && rc != CONV_ROUND_TO_ZERO) return rc;
    return doubleToDecimal(bytes, d, room, digitCount, scale, flags & CONV_SEPARATOR);
  }
  return packDecimal(bytes, text, room, digitCount, scale, flags, separator);
}

int32_t CONV_Int32ToDecimal(uint8_t *bytes, int32_t value, int32_t room, int32_t *digitCount,
                            int32_t *scale) {
  if (!bytes) return CONV_FAILED;
  if (room <= 0) return CONV_TARGET_TOO_SMALL;
  char text[16];
  printC(text, sizeof text, "%d", (int)value);
  return packDecimal(bytes, text, room, digitCount, scale, CONV_NO_CHECK, '.');
}

int32_t CONV_UInt32ToDecimal(uint8_t *bytes, uint32_t value, int32_t room, int32_t *digitCount,
                             int32_t *scale) {
  if (!bytes) return CONV_FAILED;
  if (room <= 0) return CONV_TARGET_TOO_SMALL;
  char text[16];
  printC(text, sizeof text, "%u", (unsigned)value);
  return packDecimal(bytes, text, room, digitCount, scale, CONV_NO_CHECK, '.');
}

int32_t CONV_DoubleToDecimal(uint8_t *bytes, double value, int32_t room, int32_t *digitCount,
                             int32_t *scale) {
  if (!bytes) return CONV_FAILED;
  if (room <= 0) return CONV_TARGET_TOO_SMALL;
  return doubleToDecimal(bytes, value, room, digitCount, scale, CONV_NO_CHECK);
}

int32_t CONV_DecimalToDouble(double *value, const uint8_t *digits, int32_t n, int32_t s,
                             int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToDouble);
}
int32_t CONV_DecimalToFloat(float *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToFloat);
}
int32_t CONV_DecimalToInt32(int32_t *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToInt32);
}
int32_t CONV_DecimalToUInt32(uint32_t *value, const uint8_t *digits, int32_t n, int32_t s,
                             int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToUInt32);
}
int32_t CONV_DecimalToInt16(int16_t *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToInt16);
}
int32_t CONV_DecimalToUInt16(uint16_t *value, const uint8_t *digits, int32_t n, int32_t s,
                             int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToUInt16);
}
int32_t CONV_DecimalToInt8(int8_t *value, const uint8_t *digits, int32_t n, int32_t s,
                           int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToInt8);
}
int32_t CONV_DecimalToUInt8(uint8_t *value, const uint8_t *digits, int32_t n, int32_t s,
                            int32_t layout) {
  return decimalTo(value, digits, n, s, layout, CONV_StringToUInt8);
}

// ---- the middleware's packed decimal ----

int32_t CONV_StringToTSPBCD(uint8_t *bytes, const char *text) {
  if (!bytes || !text) return CONV_FAILED;
  size_t len = strlen(text);
  // Sign only first, at most one decimal mark, digits.
  size_t start = (len > 0 && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool negative = len > 0 && text[0] == '-';
  size_t mark = len;
  for (size_t i = start; i < len; i++) {
    char c = text[i];
    if (isDigit(c)) continue;
    if ((c == '.' || c == ',') && mark == len) {
      mark = i;
      continue;
    }
    return CONV_NOT_A_NUMBER;
  }
  // The digit sequence runs from start to len without the mark; positions
  // below are in that sequence.
  auto digitAt = [&](size_t k) { return text[start + k + (start + k >= mark ? 1 : 0)]; };
  size_t intDigits = mark - start;
  size_t allDigits = len - start - (mark < len ? 1 : 0);
  size_t first = allDigits, last = 0;
  for (size_t k = 0; k < allDigits; k++) {
    if (digitAt(k) != '0') {
      if (first == allDigits) first = k;
      last = k;
    }
  }
  if (first == allDigits) {
    bytes[0] = 1;
    bytes[1] = 0;
    bytes[2] = kSignPositive;
    return CONV_OK;
  }
  int64_t scale = (int64_t)(allDigits - intDigits) - (int64_t)(allDigits - 1 - last);
  size_t significant = last - first + 1;
  // A number of 1 or more keeps one leading zero when its text had one and
  // the significant digits leave a free nibble in the top byte.
  bool atLeastOne = first < intDigits;
  size_t count = significant + ((atLeastOne && first > 0 && significant % 2 == 0) ? 1 : 0);
  if (count > CONV_TSPBCD_MAX_DIGITS || scale < -128 || scale > 127) return CONV_OVERFLOW;
  // Nibbles: a pad nibble for an even count, a kept zero, the digits, the sign.
  size_t nibbles = count / 2 * 2 + 2;
  size_t lead = nibbles - 1 - significant;  // pad and kept zero, both 0
  uint8_t *out = bytes + 2;
  for (size_t k = 0; k < nibbles; k++) {
    int v;
    if (k < lead)
      v = 0;
    else if (k < nibbles - 1)
      v = digitAt(first + (k - lead)) - '0';
    else
      v = negative ? kSignNegative : kSignPositive;
    if (k % 2 == 0)
      out[k / 2] = (uint8_t)(v << 4);
    else
      out[k / 2] |= (uint8_t)v;
  }
  bytes[0] = (uint8_t)count;
  bytes[1] = (uint8_t)(int8_t)scale;
  return CONV_OK;
}

int32_t CONV_TSPBCDToString(char *buffer, const uint8_t *bytes) {
  if (!buffer || !bytes) return CONV_FAILED;
  int32_t n = bytes[0];
  int32_t s = (int8_t)bytes[1];
  if (n < 1 || n > CONV_TSPBCD_MAX_DIGITS) return CONV_NOT_A_NUMBER;
  const uint8_t *packed = bytes + 2;
  int sign = packed[n / 2] & 0x0F;
  if (sign != kSignPositive && sign != kSignNegative) return CONV_NOT_A_NUMBER;
  char d[CONV_TSPBCD_MAX_DIGITS];
  int32_t firstNibble = n % 2 == 0 ? 1 : 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t k = firstNibble + i;
    int v = k % 2 == 0 ? packed[k / 2] >> 4 : packed[k / 2] & 0x0F;
    if (v > 9) return CONV_NOT_A_NUMBER;
    d[i] = (char)('0' + v);
  }
  size_t o = 0;
  if (sign == kSignNegative) buffer[o++] = '-';
  if (s >= n) {
    buffer[o++] = '0';
    buffer[o++] = '.';
    for (int32_t i = 0; i < s - n; i++) buffer[o++] = '0';
    for (int32_t i = 0; i < n; i++) buffer[o++] = d[i];
  } else {
    int32_t intDigits = s > 0 ? n - s : n;
    int32_t i = 0;
    while (i < intDigits && d[i] == '0') i++;
    bool any = i < intDigits;
    if (!any && s <= 0) {
      buffer[o++] = '0';  // a zero value: no trailing zeros either
    } else {
      if (!any) buffer[o++] = '0';
      for (; i < intDigits; i++) buffer[o++] = d[i];
      if (s > 0) {
        buffer[o++] = '.';
        for (i = intDigits; i < n; i++) buffer[o++] = d[i];
      } else {
        for (int32_t z = 0; z < -s; z++) buffer[o++] = '0';
      }
    }
  }
  buffer[o] = '\0';
  return CONV_OK;
}
