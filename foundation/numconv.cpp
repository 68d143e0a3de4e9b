/*
 * Converts between integers and decimal or hexadecimal text. Decimal parsing runs through
 * parseUnsigned: the signed 64-bit form adds the sign, and narrower types parse at 64 bits, check
 * their range and only then store, so a failed parse leaves the caller's output untouched. Errors
 * are posted where they are found, and outer layers just pass the 1 on. The hex decoders share
 * dehex and differ in how they feed it digits.
 */
#include "foundation/numconv.h"

#include <string.h>

#include "foundation/vochar.h"
#include "foundation/voerror.h"
#include "messages/oxtwl20i_mo_ids.h"

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

static const char *skipWhite(const char *p) {
  while (*p != '\0' && voIsWhiteSpace(p)) p++;
  return p;
}

// The base of every parser.
static int parseUnsigned(const char *text, uint64_t *out) {
  // Blanks and plus signs may be mixed in front, so "+ 7" gives 7. Text with no digits at all,
  // such as an empty string, gives 0 and succeeds.
  const char *p = text;
  while (*p != '\0' && (*p == '+' || voIsWhiteSpace(p))) p++;
  const char *from = p;
  uint64_t value = 0;
  for (; isDigit(*p); p++) {
    unsigned d = (unsigned)(*p - '0');
    // Tested before the multiplication, which would otherwise wrap. The constant is the largest
    // 64-bit value divided by 10, and that value ends in 5: 18446744073709551615 passes,
    // 18446744073709551616 is refused at its last digit.
    if (value > 1844674407370955161ULL || (value == 1844674407370955161ULL && d > 5)) {
      addError(VO_ERR_OUT_OF_RANGE) << from;
      return 1;
    }
    value = value * 10 + d;
  }
  // Trailing blanks are allowed, but "12 3" fails because the 3 is left over.
  p = skipWhite(p);
  if (*p != '\0') {
    addError(VO_ERR_NOT_A_NUMBER) << from;
    return 1;
  }
  *out = value;
  return 0;
}

int convert(const char *text, uint64_t *out) {
  uint64_t v;
  if (parseUnsigned(text ? text : "", &v)) return 1;
  *out = v;
  return 0;
}

int convert(const char *text, int64_t *out) {
  const char *p = skipWhite(text ? text : "");
  bool negative = *p == '-';
  // Only one minus is taken here; in "--5" the second one reaches parseUnsigned, which refuses it
  // as not a number.
  if (negative) p++;
  uint64_t magnitude;
  if (parseUnsigned(p, &magnitude)) return 1;
  // The negative side reaches one further than the positive: 9223372036854775808 is accepted only
  // after a minus. The negation below is done unsigned, so this value does not overflow.
  if (magnitude > 9223372036854775807ULL && !(negative && magnitude == 9223372036854775808ULL)) {
    addError(VO_ERR_OUT_OF_RANGE) << p;
    return 1;
  }
  *out = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
  return 0;
}

// Parses as signed 64-bit and checks [low, high].
static int parseSignedRange(const char *text, int64_t low, int64_t high, int64_t *out) {
  const char *p = skipWhite(text ? text : "");
  int64_t v;
  // The type of v selects the 64-bit overload, which has already posted its own error when it
  // fails.
  if (convert(p, &v)) return 1;
  if (v < low || v > high) {
    addError(VO_ERR_OUT_OF_RANGE) << p;
    return 1;
  }
  *out = v;
  return 0;
}

static int parseUnsignedRange(const char *text, uint64_t high, uint64_t *out) {
  const char *p = text ? text : "";
  uint64_t v;
  if (parseUnsigned(p, &v)) return 1;
  if (v > high) {
    addError(VO_ERR_OUT_OF_RANGE) << skipWhite(p);
    return 1;
  }
  *out = v;
  return 0;
}

int convert(const char *text, int32_t *out) {
  int64_t v;
  if (parseSignedRange(text, INT32_MIN, INT32_MAX, &v)) return 1;
  *out = (int32_t)v;
  return 0;
}

int convert(const char *text, uint32_t *out) {
  const char *p = skipWhite(text ? text : "");
  // parseUnsigned would refuse the minus as well; testing it here makes the posted text start
  // after the sign.
  if (*p == '-') {
    addError(VO_ERR_NOT_A_NUMBER) << p + 1;
    return 1;
  }
  uint64_t v;
  if (parseUnsignedRange(p, UINT32_MAX, &v)) return 1;
  if (out != nullptr) *out = (uint32_t)v;
  return 0;
}

int convert(const char *text, uint16_t *out) {
  uint64_t v;
  if (parseUnsignedRange(text, UINT16_MAX, &v)) return 1;
  *out = (uint16_t)v;
  return 0;
}

int convert(const char *text, int16_t *out) {
  int64_t v;
  if (parseSignedRange(text, INT16_MIN, INT16_MAX, &v)) return 1;
  *out = (int16_t)v;
  return 0;
}

int convert(const char *text, uint8_t *out) {
  uint64_t v;
  if (parseUnsignedRange(text, UINT8_MAX, &v)) return 1;
  *out = (uint8_t)v;
  return 0;
}

int convert(const char *text, int8_t *out) {
  int64_t v;
  if (parseSignedRange(text, INT8_MIN, INT8_MAX, &v)) return 1;
  *out = (int8_t)v;
  return 0;
}

// Counted forms parse a NUL-terminated copy of at most 99 characters.
namespace {
struct CountedCopy {
  char text[100];
  CountedCopy(const char *bytes, uint32_t count) {
    // One byte is kept back for the NUL. Copying also ends at a NUL inside the count, and null
    // bytes give an empty string.
    uint32_t n = count < sizeof text - 1 ? count : (uint32_t)sizeof text - 1;
    uint32_t i = 0;
    for (; i < n && bytes != nullptr && bytes[i] != '\0'; i++) text[i] = bytes[i];
    text[i] = '\0';
  }
};
}  // namespace

int convert(const char *text, uint32_t count, uint64_t *out) {
  // The temporary copy lives until the end of the full expression, so its text is valid for the
  // whole parse.
  return convert(CountedCopy(text, count).text, out);
}
int convert(const char *text, uint32_t count, int64_t *out) {
  return convert(CountedCopy(text, count).text, out);
}
int convert(const char *text, uint32_t count, uint32_t *out) {
  return convert(CountedCopy(text, count).text, out);
}
int convert(const char *text, uint32_t count, int32_t *out) {
  return convert(CountedCopy(text, count).text, out);
}
int convert(const char *text, uint32_t count, uint16_t *out) {
  return convert(CountedCopy(text, count).text, out);
}

uint32_t convert(char *buffer, uint64_t value) {
  char digits[24];
  uint32_t n = 0;
  // Digits come out lowest first and are reversed afterwards. The loop runs at least once so that
  // 0 gives "0". The largest value has 20 digits, so the buffer needs up to 21 bytes.
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < n; i++) buffer[i] = digits[n - 1 - i];
  buffer[n] = '\0';
  return n;
}

uint32_t convert(char *buffer, int64_t value) {
  if (value < 0) {
    buffer[0] = '-';
    // Subtracting in unsigned arithmetic gives the right magnitude even for the lowest int64_t,
    // whose signed negation would overflow.
    return 1 + convert(buffer + 1, (uint64_t)0 - (uint64_t)value);
  }
  return convert(buffer, (uint64_t)value);
}

// Fixed-width field: positions [first, first + positions) receive the digits.
static uint32_t fixedField(char *buffer, uint32_t width, uint64_t magnitude, bool negative,
                           int leftAlign) {
  // The buffer must hold width + 1 bytes.
  memset(buffer, ' ', width);
  buffer[width] = '\0';
  uint32_t room = negative ? (width ? width - 1 : 0) : width;
  // A wider field gains no digits: at width 20, the value 10000000000 still does not fit.
  uint32_t positions = room < 10 ? room : 10;
  // The field part that holds the digits (and the sign in front of them).
  uint32_t used = positions + (negative ? 1 : 0);
  if (used > width) used = width;
  char *field = leftAlign ? buffer : buffer + (width - used);
  char *digitsAt = field + (negative ? 1 : 0);

  // The first magnitude that is too large. At width 5 a negative value has 4 positions, so the
  // limit is 10000: -9999 fits, -10000 does not.
  uint64_t limit = 1;
  for (uint32_t i = 0; i < positions; i++) limit *= 10;
  if (positions == 0 || magnitude >= limit) {
    if (magnitude == 0 && positions == 0) return 0;
    // Does not fit: every position but the last becomes "*".
    if (negative && leftAlign && width > 0) buffer[0] = '-';
    // For -123456 at width 5 this gives "-*** " left-aligned and "****-" right-aligned.
    uint32_t starFrom = negative && leftAlign ? 1 : 0;
    uint32_t starTo = width ? width - 1 : 0;
    for (uint32_t i = starFrom; i < starTo; i++) buffer[i] = '*';
    if (negative && !leftAlign && width > 1) buffer[width - 1] = '-';
    return 0;
  }
  char digits[24];
  uint32_t n = 0;
  for (uint64_t v = magnitude; v != 0; v /= 10) digits[n++] = (char)('0' + v % 10);
  if (n == 0) return 0;  // zero leaves the field blank
  if (leftAlign) {
    if (negative) field[0] = '-';
    for (uint32_t i = 0; i < n; i++) digitsAt[i] = digits[n - 1 - i];
  } else {
    // Filled backwards from the field's end, with the sign directly before the first digit: -42 at
    // width 6 gives three blanks and "-42". The sign is not counted in the result.
    char *end = buffer + width;
    for (uint32_t i = 0; i < n; i++) end[-1 - (int)i] = digits[i];
    if (negative) end[-1 - (int)n] = '-';
  }
  return n;
}

uint32_t convert(char *buffer, uint32_t width, uint64_t value, int leftAlign) {
  return fixedField(buffer, width, value, false, leftAlign);
}

uint32_t convert(char *buffer, uint32_t width, int64_t value, int leftAlign) {
  bool negative = value < 0;
  return fixedField(buffer, width, negative ? (uint64_t)0 - (uint64_t)value : (uint64_t)value,
                    negative, leftAlign);
}

static const char kHex[] = "0123456789ABCDEF";

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty range counts as hexadecimal, and an odd count is accepted.
int isHexString(const char *bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (hexValue(bytes[i]) < 0) return 0;
  return 1;
}

// Expands from the end, so target and source may be the same buffer.
uint32_t hexifyHuge(char *target, const void *source, size_t count) {
  const unsigned char *s = (const unsigned char *)source;
  // Byte i - 1 expands to offset 2 * (i - 1), never before its own place, so no unread byte is
  // overwritten. No NUL is added.
  for (size_t i = count; i > 0; i--) {
    unsigned char b = s[i - 1];
    target[2 * (i - 1) + 1] = kHex[b & 0xF];
    target[2 * (i - 1)] = kHex[b >> 4];
  }
  return (uint32_t)(2 * count);
}

uint32_t hexify(char *target, const void *source, uint32_t count) {
  return hexifyHuge(target, source, count);
}

uint32_t hexify(char *target, uint32_t value, uint32_t minimumDigits) {
  char digits[8];
  uint32_t n = 0;
  for (uint32_t v = value; v != 0; v >>= 4) digits[n++] = kHex[v & 0xF];
  // Padding is capped at 32, but significant digits are not cut: 0x2F with a minimum of 4 gives
  // "002F", and 0 with a minimum of 0 gives "0". The target needs room for the NUL too.
  uint32_t total = minimumDigits > 32 ? 32 : minimumDigits;
  if (total < n) total = n;
  if (total == 0) total = 1;
  for (uint32_t i = 0; i < total; i++) target[i] = i < total - n ? '0' : digits[total - 1 - i];
  target[total] = '\0';
  return total;
}

uint32_t wideHexify(void *target, const void *source, uint32_t count) {
  const unsigned char *s = (const unsigned char *)source;
  unsigned char *t = (unsigned char *)target;
  // Each byte becomes two 16-bit units, low byte first: 0x4A is stored as '4', 0, 'A', 0. Going
  // from the end allows expansion in place.
  for (uint32_t i = count; i > 0; i--) {
    unsigned char b = s[i - 1];
    unsigned char *at = t + 4 * (size_t)(i - 1);
    at[3] = 0;
    at[2] = (unsigned char)kHex[b & 0xF];
    at[1] = 0;
    at[0] = (unsigned char)kHex[b >> 4];
  }
  return 4 * count;
}

// Reads digits through `next` (which skips what is not text); escape < 0: none.
template <class Next>
static int dehex(unsigned char *t, size_t digits, int escape, size_t *written, Next next) {
  // Counts finished output bytes. After a bad digit the bytes decoded so far stay in the target.
  size_t w = 0;
  for (size_t i = 0; i < digits; i++) {
    int v = hexValue(next());
    if (v < 0) {
      *written = w;
      addError(VO_ERR_BAD_HEX_DIGIT);
      return 1;
    }
    if (i % 2 == 0) {
      t[w] = (unsigned char)(v << 4);
      // An odd last digit becomes the high half of a final byte: "ABC" gives AB C0.
      if (i + 1 == digits) w++;
    } else {
      t[w] = (unsigned char)(t[w] | v);
      // A decoded byte equal to the escape is doubled: with escape 0x27, "4127" gives 41 27 27.
      // The target may therefore need as many bytes as there are digits.
      if (escape >= 0 && t[w] == (unsigned char)escape) {
        t[w + 1] = t[w];
        w++;
      }
      w++;
    }
  }
  *written = w;
  return 0;
}

int dehexifyHuge(void *target, const char *hex, size_t digits) {
  size_t i = 0, w = 0;
  // Each digit is read before its half byte is stored at or before that position, so target and
  // hex may be the same buffer.
  return dehex((unsigned char *)target, digits, -1, &w, [&] { return hex[i++]; });
}

int dehexify(void *target, const char *hex, uint32_t digits) {
  return dehexifyHuge(target, hex, digits);
}

int dehexify(void *target, const char *hex, uint32_t digits, uint8_t escape, uint32_t *countOut) {
  size_t i = 0, w = 0;
  int rc = dehex((unsigned char *)target, digits, escape, &w, [&] { return hex[i++]; });
  if (countOut != nullptr) *countOut = (uint32_t)(w / 4);
  return rc;
}

int wideDehexify(void *target, const void *hexUnits, uint32_t bytes) {
  const char *p = (const char *)hexUnits;
  uint32_t digits = 0;
  // Zero bytes are the padding halves of wide characters. Counting the others first tells dehex
  // how many digits to expect, whichever half comes first.
  for (uint32_t i = 0; i < bytes; i++)
    if (p[i] != '\0') digits++;
  uint32_t i = 0;
  size_t w = 0;
  return dehex((unsigned char *)target, digits, -1, &w, [&] {
    while (i < bytes && p[i] == '\0') i++;
    return i < bytes ? p[i++] : '\0';
  });
}
