// Conversion library, packed decimals: to and from numbers and texts, and
// the middleware's own packed form.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/convint.h"
#include "runtime/convlib.h"
#include "runtime/glib.h"
#include "runtime/mmflat.h"

using namespace conv_internal;

// ===========================================================================
// Packed decimals

namespace {

// The limit unpackDecimal enforces, and what the stack buffers are sized by: 999 digits plus 4
// bytes leave room for a sign, a separator and the NUL.
const int32_t kMaxDecimalDigits = 999;
const int kSignNegative = 0xD;
const int kSignPositive = 0xC;

// Nibble k of packed bytes, the high nibble of a byte first.
int nibbleAt(const uint8_t *bytes, int64_t k) {
  return k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F;
}

// Sets nibble k of packed bytes that are filled in order from nibble 0.
void putNibble(uint8_t *bytes, int64_t k, int v) {
  // A high nibble overwrites the whole byte and so clears whatever the buffer held, while a low
  // nibble is only or-ed in. Filling out of order, or starting at an odd k, would mix in old bits.
  if (k % 2 == 0)
    bytes[k / 2] = (uint8_t)(v << 4);
  else
    bytes[k / 2] |= (uint8_t)v;
}

// Drops the trailing zeros of a number text's fraction, and its '.' when
// no digit is left after it.
void trimFraction(char *text) {
  // Without a '.' the zeros belong to the integer part, and trimming would turn "100" into "1".
  // With one, the loop below stops at the '.' at the latest. "12.500" becomes "12.5", "3.00"
  // becomes "3", and ".00" becomes an empty text.
  if (strchr(text, '.') == nullptr) return;
  size_t len = strlen(text);
  while (text[len - 1] == '0') len--;
  if (text[len - 1] == '.') len--;
  text[len] = '\0';
}

// The digits of a library decimal as characters; 19 for a bad layout, size
// or digit.
int32_t unpackDecimal(const uint8_t *bytes, int32_t n, int32_t s, int32_t layout, char *digits,
                      bool *negative) {
  // Runs before any digit is stored, so digits needs room for n characters and no NUL is added.
  if (!bytes || n < 1 || n > kMaxDecimalDigits || s < 0 || s > n) return CONV_FAILED;
  int sign;
  if (layout == CONV_DECIMAL_UNPACKED) {
    for (int32_t i = 0; i < n; i++) digits[i] = (char)('0' + (bytes[i] & 0x0F));
    sign = bytes[n - 1] >> 4;
  } else if (layout == CONV_DECIMAL_PACKED) {
    // For n = 4 the three bytes hold pad, four digits and sign, so the digits start at nibble 1.
    // For n = 3 the two bytes are full and they start at nibble 0. In both cases the sign is the
    // low nibble of bytes[n / 2].
    int32_t first = n % 2 == 0 ? 1 : 0;  // a pad nibble leads an even count
    for (int32_t i = 0; i < n; i++) digits[i] = (char)('0' + nibbleAt(bytes, first + i));
    sign = bytes[n / 2] & 0x0F;
  } else {
    return CONV_FAILED;
  }
  // Nibbles 10 to 15 became the characters just after '9', so one comparison finds them for both
  // layouts.
  for (int32_t i = 0; i < n; i++)
    if (digits[i] > '9') return CONV_FAILED;
  *negative = sign == kSignNegative;
  return CONV_OK;
}

// Packs a number text ('-', digits, separator, digits) into layout 2 with an
// odd digit count.
int32_t packDecimal(uint8_t *bytes, const char *text, int32_t room, int32_t *digitCount,
                    int32_t *scale, int32_t flags, char separator) {
  // Works on a copy because CONV_Trim changes its text in place and the caller's text is const.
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
  // The test for a zero separator matters: without it the terminating NUL would match and p would
  // step past the end of buf.
  if (separator && *p == separator) {
    fracStart = ++p;
    while (isDigit(*p)) p++;
  }
  int64_t fracDigits = p - fracStart;
  if (intDigits + fracDigits == 0) return CONV_NOT_A_NUMBER;
  // The sign takes one nibble, so only an odd digit count fills whole bytes. "12" is therefore
  // packed as 120 with scale 1, bytes 0x12 0x0C.
  int64_t pad = (intDigits + fracDigits) % 2 == 0 ? 1 : 0;
  // The pad digit raises the scale, so even the whole number "12" is refused with 21 unless a
  // separator or CONV_NO_CHECK is given.
  if (fracDigits + pad > 0 && !(flags & (CONV_SEPARATOR | CONV_NO_CHECK))) return CONV_NOT_A_NUMBER;
  // room bytes have 2 * room nibbles, one of them for the sign. The limit is thus odd, and an even
  // digit count below it still has space for its pad.
  int64_t maxDigits = 2 * (int64_t)room - 1;
  if (intDigits > maxDigits) return CONV_TARGET_TOO_SMALL;
  int32_t result = CONV_OK;
  // Only fraction digits are given up, and the count then equals the odd limit, so no pad is
  // needed. "12.345" in 2 bytes keeps 12.3: bytes 0x12 0x3C, scale 1, result 16.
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
    putNibble(bytes, k, v);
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
  // Only an infinity exceeds DBL_MAX.
  if (fabs(value) > DBL_MAX) return CONV_OVERFLOW;
  // The largest double has 309 integer digits; with sign, point, 50 fraction digits and NUL that
  // is 362 bytes.
  char text[512];
  printC(text, sizeof text, "%.50f", value);
  // Without this the 50 printed fraction digits would use up room and report truncation for exact
  // values. 2.5 is packed from "2.5", which gets a pad: 0x25 0x0C, scale 2.
  trimFraction(text);
  return packDecimal(bytes, text, room, digitCount, scale, flags, '.');
}

// A library decimal as a number text with '.' and no trailing fraction zeros.
int32_t decimalToPlainText(char *text, size_t size, const uint8_t *digits, int32_t n, int32_t s,
                           int32_t layout) {
  int32_t rc = CONV_DecimalToString(text, digits, (int32_t)size, n, s, '.', layout, nullptr);
  // Lets a value such as 5.00 reach the integer readers as "5", with no fraction left to drop.
  if (rc == CONV_OK) trimFraction(text);
  return rc;
}

// A whole number's text packed, after the checks the integer entries share.
int32_t packWhole(uint8_t *bytes, const char *text, int32_t room, int32_t *digitCount,
                  int32_t *scale) {
  if (!bytes) return CONV_FAILED;
  if (room <= 0) return CONV_TARGET_TOO_SMALL;
  // CONV_NO_CHECK admits the pad digit, which an even count of digits needs although the value has
  // no fraction.
  return packDecimal(bytes, text, room, digitCount, scale, CONV_NO_CHECK, '.');
}

// Shared body of the typed readers below: the decimal becomes plain text and read parses it, so
// range and truncation results are those of the matching text-to-number operation.
template <class T>
int32_t decimalTo(T *value, const uint8_t *digits, int32_t n, int32_t s, int32_t layout,
                  int32_t (*read)(T *, const char *, int32_t, char)) {
  if (!value) return CONV_FAILED;
  char text[kMaxDecimalDigits + 4];
  int32_t rc = decimalToPlainText(text, sizeof text, digits, n, s, layout);
  if (rc != CONV_OK) return rc;
  // With s equal to n there are no integer digits, so a zero's text is ".00" or "-.00" and
  // trimming leaves nothing or a lone '-'.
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
  // Digits 00123 with s = 2 give "1.23". When s equals n there is no integer digit to keep and the
  // text starts with the separator.
  int32_t intDigits = n - s, i = 0;
  while (i < intDigits - 1 && d[i] == '0') i++;  // one zero stays
  for (; i < intDigits; i++) text[o++] = d[i];
  // Marks where the sign and integer digits end, so that fitNumber can tell them from the
  // fraction.
  size_t intLen = o;
  if (s > 0) {
    text[o++] = separator;
    for (i = intDigits; i < n; i++) text[o++] = d[i];
  }
  text[o] = '\0';
  // Set before the size checks, so the caller learns the full length even when the text is cut or
  // refused.
  if (length) *length = (int32_t)o;
  if (size < 2) return CONV_TARGET_TOO_SMALL;
  return fitNumber(buffer, text, o, intLen, size);
}

int32_t CONV_StringToDecimal(uint8_t *bytes, const char *text, int32_t room, int32_t *digitCount,
                             int32_t *scale, int32_t flags, char separator) {
  if (!bytes || !text) return CONV_FAILED;
  if (strnlen(text, kMaxNumberText + 1) > kMaxNumberText || room <= 0) return CONV_TARGET_TOO_SMALL;
  // A plain number is packed digit by digit and keeps every digit that fits. Only a text that is
  // valid solely with an exponent goes through a double, and so has no more than a double's
  // precision.
  if (!(flags & CONV_NO_CHECK) &&
      CONV_IsNumber(text, flags & ~(CONV_EXPONENT | CONV_D_EXPONENT), separator) != CONV_OK) {
    int32_t rc = CONV_IsNumber(text, flags, separator);
    if (rc != CONV_OK) return rc;
    double d = 0;
    rc = CONV_StringToDouble(&d, text, flags, separator);
    // A value too small for a double (22) is let through, and d starts at 0.
    if (rc != CONV_OK && rc != CONV_ROUND_TO_ZERO) return rc;
    // The text made from the double has no blanks, so only the permission for a fraction is passed
    // on.
    return doubleToDecimal(bytes, d, room, digitCount, scale, flags & CONV_SEPARATOR);
  }
  return packDecimal(bytes, text, room, digitCount, scale, flags, separator);
}

int32_t CONV_Int32ToDecimal(uint8_t *bytes, int32_t value, int32_t room, int32_t *digitCount,
                            int32_t *scale) {
  // INT32_MIN needs 12 bytes with its NUL. Its 10 digits get a pad, so it packs into 6 bytes; with
  // a room of 5 the result is 13.
  char text[16];
  printC(text, sizeof text, "%d", (int)value);
  return packWhole(bytes, text, room, digitCount, scale);
}

int32_t CONV_UInt32ToDecimal(uint8_t *bytes, uint32_t value, int32_t room, int32_t *digitCount,
                             int32_t *scale) {
  char text[16];
  printC(text, sizeof text, "%u", (unsigned)value);
  return packWhole(bytes, text, room, digitCount, scale);
}

int32_t CONV_DoubleToDecimal(uint8_t *bytes, double value, int32_t room, int32_t *digitCount,
                             int32_t *scale) {
  if (!bytes) return CONV_FAILED;
  if (room <= 0) return CONV_TARGET_TOO_SMALL;
  // A fraction needs no permission here; one that does not fit is cut with result 16.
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
  // len stands for "no mark yet", which also makes a second mark fail with 21.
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
  // For "12.50" this is 2 and allDigits is 4; digitAt(2) skips the mark and yields '5'.
  size_t intDigits = mark - start;
  size_t allDigits = len - start - (mark < len ? 1 : 0);
  size_t first = allDigits, last = 0;
  for (size_t k = 0; k < allDigits; k++) {
    if (digitAt(k) != '0') {
      if (first == allDigits) first = k;
      last = k;
    }
  }
  // No nonzero digit was found, which includes an empty text. The sign is dropped, so "-0.00"
  // gives the same three bytes as "0".
  if (first == allDigits) {
    bytes[0] = 1;
    bytes[1] = 0;
    bytes[2] = kSignPositive;
    return CONV_OK;
  }
  // Fraction digits written, less the zeros after the last significant digit: "12.50" gives 2 - 1
  // = 1, "1200" gives 0 - 2 = -2.
  int64_t scale = (int64_t)(allDigits - intDigits) - (int64_t)(allDigits - 1 - last);
  size_t significant = last - first + 1;
  // A number of 1 or more keeps one leading zero when its text had one and
  // the significant digits leave a free nibble in the top byte.
  bool atLeastOne = first < intDigits;
  // "012" and "12" have the same digit bytes, 0x01 0x2C, but the counts 3 and 2: the kept zero
  // sits where the pad would be.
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
    putNibble(out, (int64_t)k, v);
  }
  bytes[0] = (uint8_t)count;
  // Stored as a two's complement byte, so -2 is 0xFE; CONV_TSPBCDToString casts it back.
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
  // Stricter than unpackDecimal, which takes any sign nibble but 0xD as positive. All checks come
  // before the first write to buffer.
  if (sign != kSignPositive && sign != kSignNegative) return CONV_NOT_A_NUMBER;
  char d[CONV_TSPBCD_MAX_DIGITS];
  int32_t firstNibble = n % 2 == 0 ? 1 : 0;
  for (int32_t i = 0; i < n; i++) {
    int v = nibbleAt(packed, firstNibble + i);
    if (v > 9) return CONV_NOT_A_NUMBER;
    d[i] = (char)('0' + v);
  }
  size_t o = 0;
  if (sign == kSignNegative) buffer[o++] = '-';
  // All digits lie behind the point: the digit 5 with scale 2 gives "0.05".
  if (s >= n) {
    buffer[o++] = '0';
    buffer[o++] = '.';
    for (int32_t i = 0; i < s - n; i++) buffer[o++] = '0';
    for (int32_t i = 0; i < n; i++) buffer[o++] = d[i];
  } else {
    int32_t intDigits = s > 0 ? n - s : n;
    int32_t i = 0;
    while (i < intDigits && d[i] == '0') i++;
    // False when the integer digits are all zeros; with a fraction one '0' is then written before
    // the point, so 005 with scale 1 gives "0.5".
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
        // A negative scale restores the zeros that packing removed: 12 with scale -2 gives "1200".
        // The longest text is a sign, 127 digits, 128 zeros and the NUL, 257 bytes.
        for (int32_t z = 0; z < -s; z++) buffer[o++] = '0';
      }
    }
  }
  buffer[o] = '\0';
  return CONV_OK;
}
