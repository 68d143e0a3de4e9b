#include "driver/twlbcd.h"

#include <string.h>

#include "runtime/convlib.h"

namespace {

enum : uint8_t { kSignPositive = 0x0C, kSignNegative = 0x0D, kNibble = 0x0F };

// Nibble k (from 0, most significant first) of packed bytes.
uint8_t nibbleAt(const uint8_t *bytes, int32_t k) {
  return k % 2 == 0 ? (uint8_t)(bytes[k / 2] >> 4) : (uint8_t)(bytes[k / 2] & kNibble);
}

void setNibble(uint8_t *bytes, int32_t k, uint8_t v) {
  if (k % 2 == 0)
    bytes[k / 2] = (uint8_t)((bytes[k / 2] & kNibble) | (v << 4));
  else
    bytes[k / 2] = (uint8_t)((bytes[k / 2] & 0xF0) | (v & kNibble));
}

}  // namespace

int CONV_TSPBCDToDecimal(uint8_t *destination, int32_t p, int32_t s, const uint8_t *source) {
  char text[CONV_TSPBCD_MAX_TEXT];
  if (CONV_TSPBCDToString(text, source) != CONV_OK) return 1;
  const char *c = text;
  bool negative = *c == '-';
  if (negative) c++;
  // Digits and the count after the point.
  char digits[CONV_TSPBCD_MAX_TEXT];
  int32_t n = 0, fraction = -1;
  for (; *c != 0; c++) {
    if (*c == '.')
      fraction = 0;
    else {
      digits[n++] = *c;
      if (fraction >= 0) fraction++;
    }
  }
  if (fraction < 0) fraction = 0;
  // Trailing fractional zeros beyond the scale are no digits of the value.
  while (fraction > s && n > 0 && digits[n - 1] == '0') {
    n--;
    fraction--;
  }
  if (fraction > s) return 1;
  int32_t total = p | 1;
  int32_t bytes = twlDecimalBytes(p);
  memset(destination, 0, (size_t)bytes);
  // Digit i lands at position last - (n - 1 - i), last being the digit
  // s - fraction places before the end.
  int32_t last = total - 1 - (s - fraction);
  int32_t nibbleBase = bytes * 2 - 1 - total;  // a pad nibble when p | 1 < 2 * bytes - 1
  for (int32_t i = 0; i < n; i++) {
    int32_t at = last - (n - 1 - i);
    uint8_t v = (uint8_t)(digits[i] - '0');
    if (at < 0) {
      if (v != 0) return 1;
      continue;
    }
    setNibble(destination, nibbleBase + at, v);
  }
  setNibble(destination, bytes * 2 - 1, negative ? kSignNegative : kSignPositive);
  return 0;
}

int CONV_DecimalToTSPBCD(uint8_t *destination, const uint8_t *source, int32_t p, int32_t s) {
  int32_t total = p | 1;
  int32_t bytes = twlDecimalBytes(p);
  uint8_t sign = nibbleAt(source, bytes * 2 - 1);
  int32_t nibbleBase = bytes * 2 - 1 - total;
  char text[CONV_TSPBCD_MAX_TEXT + 2];
  size_t o = 0;
  if (sign == kSignNegative) text[o++] = '-';
  int32_t intDigits = total - s;
  if (intDigits <= 0) {
    text[o++] = '0';
    text[o++] = '.';
    for (int32_t i = intDigits; i < 0; i++) text[o++] = '0';
  }
  // Digits above the first that is shown as integer part come as they are;
  // fractional digits beyond the stored ones read as zero.
  for (int32_t i = 0; i < total && o < CONV_TSPBCD_MAX_TEXT; i++) {
    // Without integer digits the point is already written.
    if (i == intDigits && intDigits > 0) {
      if (o == 0 || text[o - 1] == '-') text[o++] = '0';
      text[o++] = '.';
    }
    uint8_t v = nibbleAt(source, nibbleBase + i);
    if (v > 9) return 1;
    // Leading zeros of the integer part are no digits of the value.
    bool leading = i < intDigits && v == 0 && (o == 0 || text[o - 1] == '-');
    if (!leading) text[o++] = (char)('0' + v);
  }
  // A negative scale stands for that many zeros after the digits.
  for (int32_t i = 0; i < -s && o < CONV_TSPBCD_MAX_TEXT; i++) text[o++] = '0';
  text[o] = 0;
  return CONV_StringToTSPBCD(destination, text) == CONV_OK ? 0 : 1;
}
