/*
 * Converts a single value between the formats an ODBC application and the database use for
 * numbers, text, dates and times. BaseConvertNum reads the source into a Working as an integer, a
 * double or a DecimalForm, then hands it to a writer that checks the range and stores it through
 * the Job, which carries target, limits, truncation mode and flags. Text, packed and numeric
 * targets are written from the decimal form, so integers and doubles are turned into digits first.
 * The rest converts between digit strings and binary magnitudes with a table of powers of ten, and
 * wraps ecvt in a lock because its result buffer is shared.
 */
#include "odbc/conversion/numengine.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "foundation/numconv.h"
#include "odbc/conversion/datetime.h"

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// ------------------------------------------------------------ limits

constexpr uint32_t kFormDigits = kMaxNumberDigits;  // capacity of the working decimal form
constexpr int32_t kSmallIntegerDigits = 9;          // read exactly when there is no fraction
constexpr int32_t kDoubleMinDigits = -306;          // integer-digit range of a double
constexpr int32_t kDoubleMaxDigits = 309;
constexpr uint32_t kDoubleSignificant = 16;  // digits that make a double
// The sign counts as one of the characters, so E+123 and E1234 are read while E+1234 is refused.
constexpr uint32_t kExponentChars = 4;       // characters of an exponent in text
constexpr int32_t kIntegerDigits32 = 10;     // 4294967295
constexpr int32_t kIntegerDigits64 = 20;     // 18446744073709551615
// The largest finite float, written as a double so that writeFromDouble can compare before it
// narrows.
constexpr double kRealMax = 3.4028234663852886e38;
constexpr uint32_t kEcvtDigits = 15;  // significant digits of a double as text
constexpr uint32_t kEcvtDigitsReal = 7;
constexpr uint32_t kEcvtWideMaximum = 38;  // the maximum that asks for one more digit
constexpr uint32_t kEcvtBuffer = 40;
constexpr int64_t kSecondsPerDay = 86400;
// 86400 seconds of 1e9 nanoseconds each, kept as a double because it scales fractions of a day.
constexpr double kNanosPerDay = 8.64e13;
constexpr uint32_t kNanosPerSecond = 1000000000u;

// The limits are widened to Int128 so that signed and unsigned bounds compare with a value
// directly, without a sign conversion changing either side.
constexpr Int128 kInt32Min = INT32_MIN;
constexpr Int128 kInt32Max = INT32_MAX;
constexpr Int128 kUInt32Max = UINT32_MAX;
constexpr Int128 kInt64Min = INT64_MIN;
constexpr Int128 kInt64Max = INT64_MAX;
constexpr Int128 kUInt64Max = UINT64_MAX;

// Takes the whole code unit, so a wide character such as 0x0130, whose low byte equals the code of
// '0', does not pass for a digit.
bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// ------------------------------------------------------------ decimal form

// The working decimal form: digits without leading or trailing zeros once
// normalised; zero is the digit 0 with one integer digit and no sign.
struct DecimalForm {
  // Place of the point counted from the first digit, which may lie outside the digits: 123.45 is
  // 12345 with 3, 1200 is 12 with 4, and 0.0012 is 12 with -2.
  int32_t integerDigits = 1;
  uint32_t count = 1;
  bool negative = false;
  // Set for values that came from a double or from a numeric marked so. It lets writeText use the
  // exponent form and keeps it from padding with zeros up to the scale.
  bool approximate = false;
  char digits[kFormDigits] = {'0'};

  // Clears the sign, so a negative zero turns into plain 0, but leaves the approximate flag as the
  // reader set it.
  void setZero() {
    integerDigits = 1;
    count = 1;
    negative = false;
    digits[0] = '0';
  }
  // Holds for a normalised form; a digit string such as 00 has to go through normalise before it
  // is recognised.
  bool isZero() const { return count == 1 && digits[0] == '0'; }
  // Digits behind the point (the form is normalised, so they are not all 0).
  bool hasFraction() const { return (int64_t)count > integerDigits; }

  // Strips zeros at both ends. Leading ones, blanks included, move the point, while trailing ones
  // do not: 0050 with two integer digits, that is 00.50, becomes the digit 5 with integerDigits 0.
  void normalise() {
    uint32_t lead = 0;
    while (lead < count && (digits[lead] == '0' || digits[lead] == ' ')) lead++;
    uint32_t end = count;
    while (end > lead && digits[end - 1] == '0') end--;
    if (lead == end) {
      setZero();
      return;
    }
    // Source and destination overlap when few digits are stripped, hence memmove.
    memmove(digits, digits + lead, end - lead);
    integerDigits -= (int32_t)lead;
    count = end - lead;
  }

  // The magnitude of the whole part; false when it passes `limitDigits`
  // integer digits.
  bool wholeMagnitude(int32_t limitDigits, UInt128 &magnitude) const {
    magnitude = 0;
    // A value below 1 has no integer digits and yields 0, so -0.5 gives magnitude 0 and the caller
    // has to deal with the fraction.
    if (isZero() || integerDigits <= 0) return true;
    if (integerDigits > limitDigits) return false;
    // Places past the stored digits count as zeros, so 12 with four integer digits gives 1200. The
    // limit checked above, at most 20 digits from the callers here, keeps the 128-bit product from
    // overflowing.
    for (int32_t i = 0; i < integerDigits; i++)
      magnitude = magnitude * 10 + ((uint32_t)i < count ? (uint32_t)(digits[i] - '0') : 0);
    return true;
  }
};

// The decimal form of an integer.
void integerToDecimal(Int128 value, DecimalForm &form) {
  uint64_t magnitude = (uint64_t)(value < 0 ? -value : value);  // integers stay below 2^64
  form.count = convert(form.digits, magnitude);
  form.integerDigits = (int32_t)form.count;
  form.negative = value < 0;
  form.approximate = false;
  // Needed because the digits may end in zeros: 1200 becomes 12 with four integer digits.
  form.normalise();
}

// The digits of a double (or of a real, fewer of them) as ecvt gives them.
void doubleToDecimal(double value, bool fromReal, uint32_t maximum, DecimalForm &form) {
  // A real gets fewer digits so that the noise of widening it stays hidden: 0.1 as a float widens
  // to 0.10000000149..., which seven digits bring back to 0.1.
  uint32_t ndigits = fromReal ? kEcvtDigitsReal : kEcvtDigits;
  if (maximum == kEcvtWideMaximum) ndigits++;
  char buffer[kEcvtBuffer];
  int point = 0, sign = 0;
  // The value must be finite, since ecvt writes infinities and NaN as words; BaseConvertNum turns
  // those away before it calls.
  tarnw::ecvt_r(value, (int)ndigits, &point, &sign, buffer, sizeof buffer);
  uint32_t n = (uint32_t)strlen(buffer);
  memcpy(form.digits, buffer, n);
  form.count = n;
  // ecvt counts the point from the first digit just as integerDigits does: 1234.5 gives digits
  // starting 12345 and point 4.
  form.integerDigits = point;
  form.negative = sign != 0;
  form.approximate = true;
  form.normalise();
}

// ------------------------------------------------------------ text parsing

// Reads a number's text: white space around it, an optional sign followed by
// optional white space, digits with at most one point and an optional
// exponent of at most four characters. 0, or error 41.
int parseNumber(ConvText text, DecimalForm &form) {
  // The text is passed by value, so trimming changes only this copy. Trailing blanks have to go
  // first because the digit loop refuses them.
  text.trim();
  uint32_t i = 0;
  form.negative = false;
  form.approximate = false;
  if (i < text.units && (text.at(i) == '-' || text.at(i) == '+')) {
    form.negative = text.at(i) == '-';
    i++;
    while (i < text.units && text.blankAt(i)) i++;
  }
  // Empty text, blanks alone or a lone sign end here. A failure returns 1, which readSource turns
  // into BASE_ERR_BAD_CHARACTER.
  if (i >= text.units) return 1;

  int32_t integerDigits = 0;
  uint32_t stored = 0;
  // They are stored only once another non-zero digit follows, so the result needs no normalise:
  // 1.500 ends as the digits 15, and a long run of trailing zeros takes no room.
  uint32_t pendingZeros = 0;  // zeros behind the last significant digit
  bool point = false, anyDigit = false;
  for (; i < text.units; i++) {
    uint32_t c = text.at(i);
    if (isDigit(c)) {
      anyDigit = true;
      // In 0.05 the zero before the point changes nothing and the one behind it lowers
      // integerDigits to -1, so the stored 5 reads as 0.5 times 10 to the power -1.
      if (c == '0' && stored == 0) {
        // Leading zeros: behind the point they lower the integer digits.
        if (point) integerDigits--;
        continue;
      }
      if (c == '0') {
        pendingZeros++;
        if (!point) integerDigits++;
        continue;
      }
      // The zeros held back are counted too because they are about to be stored ahead of this
      // digit. Leading and trailing zeros do not use up the limit.
      if (stored + pendingZeros + 1 > kMaxTextDigits) return 1;
      while (pendingZeros > 0) {
        form.digits[stored++] = '0';
        pendingZeros--;
      }
      form.digits[stored++] = (char)c;
      if (!point) integerDigits++;
    } else if (c == '.') {
      if (point) return 1;
      point = true;
    } else if (c == 'E' || c == 'e') {
      break;
    } else {
      return 1;
    }
  }
  // Refuses a lone point or an exponent without digits in front, while .5 and 5. are both
  // accepted.
  if (!anyDigit) return 1;

  if (i < text.units) {  // the exponent
    i++;
    uint32_t length = text.units - i;
    if (length == 0 || length > kExponentChars) return 1;
    bool negativeExponent = false;
    if (text.at(i) == '-' || text.at(i) == '+') {
      negativeExponent = text.at(i) == '-';
      i++;
    }
    // A sign with no digits after it, as in 1E+, is refused.
    if (i >= text.units) return 1;
    // Four characters allow at most 9999, so the sum cannot overflow.
    int32_t exponent = 0;
    for (; i < text.units; i++) {
      if (!isDigit(text.at(i))) return 1;
      exponent = exponent * 10 + (int32_t)(text.at(i) - '0');
    }
    // The exponent just moves the point: 1.5E3 has digits 15 and integerDigits 1 + 3 = 4, which is
    // 1500.
    integerDigits += negativeExponent ? -exponent : exponent;
  }

  // Only zeros were read, so sign and exponent are dropped: -0.00E5 becomes plain 0.
  if (stored == 0) {
    form.setZero();
    return 0;
  }
  form.count = stored;
  form.integerDigits = integerDigits;
  return 0;
}

// ------------------------------------------------------------ the engine

enum WorkKind { WorkInteger, WorkDouble, WorkDecimal };

// A source value read into one of the engine's working kinds.
struct Working {
  // The integer cases in readSource rely on this default and set just the integer field.
  WorkKind kind = WorkInteger;
  // Wide enough for the ranges of both the signed and the unsigned 64-bit types.
  Int128 integer = 0;
  double real = 0;
  bool fromReal = false;  // a real widened to double
  // Copied into the Job after reading, where it influences which error number is posted and
  // whether a cut fraction is reported.
  bool textSource = false;
  DecimalForm decimal;
};

// One conversion: the target side and whether the source was text.
struct Job : ConvJob {
  bool textSource;

  int rangeFailure() const { return fail(rangeErrorNumber(textSource, flags)); }
};

// Depends on the enumerators from InternalBit to InternalUBigInt staying next to each other, with
// nothing but integer types between them.
bool isIntegerTarget(InternalType t) { return t >= InternalBit && t <= InternalUBigInt; }

bool isTextTarget(InternalType t) {
  return t == InternalChar || t == InternalUTF8 || t == InternalWChar || t == InternalUCS2 ||
         t == InternalUCS2Alt;
}

// ---- reading

template <class T>
T load(const void *source) {
  // Copying bytes avoids any alignment demand on the caller's buffer.
  T value;
  memcpy(&value, source, sizeof value);
  return value;
}

// Each byte holds two decimal digits, high nibble first, except that the low nibble of the last
// byte is the sign. Three bytes 12 34 5s with scale 2 give 12345 with 5 - 2 = 3 integer digits,
// which is 123.45. A length of zero reads as the value 0.
int readPacked(const uint8_t *bytes, uint32_t length, int16_t scale, DecimalForm &form) {
  if (length == 0) {
    form.setZero();
    return 0;
  }
  uint32_t digits = 2 * length - 1;
  if (digits > kFormDigits) return BASE_ERR_OUT_OF_RANGE;
  for (uint32_t i = 0; i < digits; i++) {
    uint32_t nibble = i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0xF;
    if (nibble > 9) return BASE_ERR_BAD_CHARACTER;
    form.digits[i] = (char)('0' + nibble);
  }
  form.count = digits;
  form.integerDigits = (int32_t)digits - scale;
  // A sign nibble other than PackedSignNegative, whatever its value, reads as positive.
  form.negative = (bytes[length - 1] & 0xF) == PackedSignNegative;
  form.approximate = false;
  form.normalise();
  return 0;
}

// The value is a header followed by digitCount digit characters. The digits are all checked before
// any is copied, and bytes behind them are ignored.
int readNumeric(const uint8_t *source, uint32_t length, DecimalForm &form) {
  if (length < sizeof(InternalNumericHeader)) return BASE_ERR_BAD_CHARACTER;
  InternalNumericHeader header = load<InternalNumericHeader>(source);
  if (header.digitCount > kFormDigits) return BASE_ERR_OUT_OF_RANGE;
  // The subtraction cannot wrap because the length was checked against the header size above.
  if (length - sizeof header < header.digitCount || header.digitCount == 0)
    return BASE_ERR_BAD_CHARACTER;
  const char *digits = (const char *)source + sizeof header;
  for (uint32_t i = 0; i < header.digitCount; i++)
    if (!isDigit((uint8_t)digits[i])) return BASE_ERR_BAD_CHARACTER;
  memcpy(form.digits, digits, header.digitCount);
  form.count = header.digitCount;
  form.integerDigits = header.integerDigits;
  form.negative = header.negative == 1;
  form.approximate = header.approximate == 1;
  form.normalise();
  return 0;
}

bool validDate(const SQL_DATE_STRUCT &d) { return BaseIsValidDate(d.year, d.month, d.day); }

// The source as a working value; 0 or the error number to post.
int readSource(InternalType format, const void *source, uint32_t length, int16_t scale,
               Working &w) {
  // A fixed-size value shorter than its format is not read behind its end.
  bool fixedSize = (format >= InternalBit && format <= InternalUBigInt) ||
                   (format >= InternalReal && format <= InternalTimestamp);
  // A longer length passes, and the readers then take just the bytes of their type.
  if (fixedSize && length < internalTypeSize(format)) return BASE_ERR_BAD_CHARACTER;
  switch (format) {
    case InternalChar:
    case InternalUTF8:
    case InternalWChar:
    case InternalUCS2:
    case InternalUCS2Alt:
      w.kind = WorkDecimal;
      w.textSource = true;
      return parseNumber(makeConvText(format, source, length), w.decimal) ? BASE_ERR_BAD_CHARACTER
                                                                          : 0;
    case InternalBit: {
      uint8_t bit = load<uint8_t>(source);
      if (bit > 1) return BASE_ERR_BAD_CHARACTER;
      w.integer = bit;
      return 0;
    }
    case InternalTinyInt: w.integer = load<int8_t>(source); return 0;
    case InternalUTinyInt: w.integer = load<uint8_t>(source); return 0;
    case InternalSmallInt: w.integer = load<int16_t>(source); return 0;
    case InternalUSmallInt: w.integer = load<uint16_t>(source); return 0;
    case InternalInteger: w.integer = load<int32_t>(source); return 0;
    case InternalUInteger: w.integer = load<uint32_t>(source); return 0;
    case InternalBigInt: w.integer = load<int64_t>(source); return 0;
    case InternalUBigInt: w.integer = load<uint64_t>(source); return 0;
    case InternalPackedDecimal:
      w.kind = WorkDecimal;
      return readPacked((const uint8_t *)source, length, scale, w.decimal);
    case InternalNumeric:
      w.kind = WorkDecimal;
      return readNumeric((const uint8_t *)source, length, w.decimal);
    case InternalReal:
      w.kind = WorkDouble;
      w.real = load<float>(source);
      // Widening the float is exact; the mark makes doubleToDecimal ask for a float's digits
      // rather than a double's.
      w.fromReal = true;
      return 0;
    case InternalDouble:
      w.kind = WorkDouble;
      w.real = load<double>(source);
      return 0;
    case InternalDate: {
      SQL_DATE_STRUCT d = load<SQL_DATE_STRUCT>(source);
      if (!validDate(d)) return BASE_ERR_BAD_DATETIME;
      // A date travels as its Julian day number, so writeInteger can store it as a number, a date
      // or a timestamp at midnight.
      w.integer = BaseDateToJulian(d.year, d.month, d.day);
      return 0;
    }
    case InternalTime: {
      SQL_TIME_STRUCT t = load<SQL_TIME_STRUCT>(source);
      // Seconds since midnight: 01:02:03 becomes 3600 + 120 + 3 = 3723.
      w.integer = (Int128)t.hour * 3600 + t.minute * 60 + t.second;
      return 0;
    }
    case InternalTimestamp: {
      SQL_TIMESTAMP_STRUCT ts = load<SQL_TIMESTAMP_STRUCT>(source);
      if (!BaseIsValidDate(ts.year, ts.month, ts.day)) return BASE_ERR_BAD_DATETIME;
      int32_t day = BaseDateToJulian(ts.year, ts.month, ts.day);
      int64_t seconds = (int64_t)ts.hour * 3600 + ts.minute * 60 + ts.second;
      // At midnight the day number stays an exact integer. Otherwise the time becomes a fraction
      // of a day, so 06:00:00 adds 21600 / 86400 = 0.25.
      if (seconds == 0 && ts.fraction == 0) {
        w.integer = day;
      } else {
        w.kind = WorkDouble;
        w.real = day + (double)seconds / kSecondsPerDay + ts.fraction / kNanosPerDay;
      }
      return 0;
    }
    default: return BASE_ERR_NOT_CONVERTIBLE;
  }
}

// ---- integers, dates and times

// The whole part of a double into an integer target's reading range.
bool doubleWholeInRange(InternalType target, double whole) {
  // The ranges here are those of 32 or 64 bits, and writeInteger applies the narrower ones: 300
  // for InternalTinyInt passes here and fails there. NaN fails each comparison.
  switch (target) {
    case InternalTinyInt:
    case InternalSmallInt:
    case InternalInteger:
    case InternalDate: return whole >= -2147483648.0 && whole <= 2147483647.0;
    case InternalBit:
    case InternalUTinyInt:
    case InternalUSmallInt:
    case InternalUInteger:
    case InternalTime: return whole >= 0 && whole <= 4294967295.0;
    case InternalBigInt:  // the upper bounds are exclusive: 2^63 itself overflows
      return whole >= -9223372036854775808.0 && whole < 9223372036854775808.0;
    // Exclusive as well: UINT64_MAX has no exact double and would round to 2^64, so a comparison
    // with it would let 2^64 through.
    case InternalUBigInt: return whole >= 0 && whole < 18446744073709551616.0;
    default: return false;
  }
}

int writeDate(const Job &job, Int128 julian) {
  // The range has to be checked before the cast to int32_t, which would wrap a large value onto
  // some other day.
  if (julian < kJulianFirstDay || julian > kJulianLastDay) return job.fail(BASE_ERR_OUT_OF_RANGE);
  SQL_DATE_STRUCT d;
  BaseJulianToDate((int32_t)julian, &d.year, &d.month, &d.day);
  return job.store(d);
}

// Expects nanosOfDay to be at least 0 and less than a full day; callers carry whole days into
// julian. 3723000000005 splits into 01:02:03 and a fraction of 5 nanoseconds.
int writeTimestamp(const Job &job, Int128 julian, int64_t nanosOfDay) {
  if (julian < kJulianFirstDay || julian > kJulianLastDay) return job.fail(BASE_ERR_OUT_OF_RANGE);
  SQL_TIMESTAMP_STRUCT ts;
  BaseJulianToDate((int32_t)julian, &ts.year, &ts.month, &ts.day);
  int64_t seconds = nanosOfDay / kNanosPerSecond;
  ts.hour = (SQLUSMALLINT)(seconds / 3600);
  ts.minute = (SQLUSMALLINT)(seconds / 60 % 60);
  ts.second = (SQLUSMALLINT)(seconds % 60);
  ts.fraction = (SQLUINTEGER)(nanosOfDay % kNanosPerSecond);
  return job.store(ts);
}

// An integer value into targets 2 to 10, 15 and 16.
int writeInteger(const Job &job, Int128 v) {
  auto within = [&](Int128 low, Int128 high) { return v >= low && v <= high; };
  switch (job.target) {
    case InternalBit:
      // The two sides differ: above 1 the error is BASE_ERR_OUT_OF_RANGE for any source, below 0
      // it depends on the source and flags through rangeFailure.
      if (v > 1) return job.fail(BASE_ERR_OUT_OF_RANGE);
      if (v < 0) return job.rangeFailure();
      return job.store((uint8_t)v);
    case InternalTinyInt:
      return within(INT8_MIN, INT8_MAX) ? job.store((int8_t)v) : job.rangeFailure();
    case InternalUTinyInt: return within(0, UINT8_MAX) ? job.store((uint8_t)v) : job.rangeFailure();
    case InternalSmallInt:
      return within(INT16_MIN, INT16_MAX) ? job.store((int16_t)v) : job.rangeFailure();
    case InternalUSmallInt:
      return within(0, UINT16_MAX) ? job.store((uint16_t)v) : job.rangeFailure();
    case InternalInteger:
      return within(kInt32Min, kInt32Max) ? job.store((int32_t)v) : job.rangeFailure();
    case InternalUInteger:
      return within(0, kUInt32Max) ? job.store((uint32_t)v) : job.rangeFailure();
    case InternalBigInt:
      return within(kInt64Min, kInt64Max) ? job.store((int64_t)v) : job.rangeFailure();
    case InternalUBigInt:
      return within(0, kUInt64Max) ? job.store((uint64_t)v) : job.rangeFailure();
    case InternalDate: return writeDate(job, v);
    case InternalTime: {
      // Accepts 0 to 86399, the inverse of the reading of a time: 3723 becomes 01:02:03.
      if (!within(0, kSecondsPerDay - 1)) return job.fail(BASE_ERR_OUT_OF_RANGE);
      SQL_TIME_STRUCT t;
      t.hour = (SQLUSMALLINT)(v / 3600);
      t.minute = (SQLUSMALLINT)(v / 60 % 60);
      t.second = (SQLUSMALLINT)(v % 60);
      return job.store(t);
    }
    // An integer is a day number, so the time of day is midnight.
    case InternalTimestamp: return writeTimestamp(job, v, 0);
    default: return job.fail(BASE_ERR_NOT_CONVERTIBLE);
  }
}

// The whole part of a decimal form for an integer, date or time target; 0
// with the value or the error posted.
int decimalWhole(const Job &job, const DecimalForm &d, Int128 &v) {
  // Drops the fraction without a word; writeFromDecimal reports it. Targets other than the 64-bit
  // ones are read within -2147483648 to 4294967295, and writeInteger then narrows to the actual
  // type.
  UInt128 magnitude = 0;
  bool wide = job.target == InternalBigInt || job.target == InternalUBigInt;
  if (wide) {
    // Up to 18446744073709551615, then the sign's own limits.
    if (!d.wholeMagnitude(kIntegerDigits64, magnitude) || magnitude > (UInt128)kUInt64Max)
      return job.fail(BASE_ERR_OUT_OF_RANGE);
    // The negative side reaches one further, since -9223372036854775808 is valid while its
    // positive counterpart is not.
    if (job.target == InternalBigInt &&
        (d.negative ? magnitude > (UInt128)kInt64Max + 1 : magnitude > (UInt128)kInt64Max))
      return job.fail(BASE_ERR_OUT_OF_RANGE);
    // A magnitude of 0 is let through, so -0.5 converts to 0 instead of failing on its sign.
    if (job.target == InternalUBigInt && d.negative && magnitude != 0)
      return job.fail(BASE_ERR_OUT_OF_RANGE);
  } else {
    if (!d.wholeMagnitude(kIntegerDigits32, magnitude) || magnitude > (UInt128)kUInt32Max ||
        (d.negative && magnitude > (UInt128)kInt32Max + 1))
      return job.rangeFailure();
  }
  v = d.negative ? -(Int128)magnitude : (Int128)magnitude;
  return 0;
}

// ---- doubles

// A decimal form as a double; 0 or the error number.
int decimalToDouble(const DecimalForm &d, double &out) {
  // Also the way zero is handled: it has one integer digit and no fraction, and would otherwise
  // run into the check below that treats a zero result as a failure.
  if (!d.hasFraction() && d.integerDigits <= kSmallIntegerDigits) {
    UInt128 magnitude = 0;
    d.wholeMagnitude(kSmallIntegerDigits, magnitude);
    out = d.negative ? -(double)magnitude : (double)magnitude;
    return 0;
  }
  if (d.integerDigits < kDoubleMinDigits || d.integerDigits > kDoubleMaxDigits)
    return BASE_ERR_OUT_OF_RANGE;
  // Digits past the sixteenth are cut, not rounded; the exponent below accounts for the ones that
  // were kept.
  uint32_t used = d.count < kDoubleSignificant ? d.count : kDoubleSignificant;
  // The extra room covers the E and an exponent of at most four characters, the lowest being -306
  // - 16 = -322.
  char text[kDoubleSignificant + 16];
  memcpy(text, d.digits, used);
  text[used] = 'E';
  // The digits are written as an integer and scaled: 12345 with three integer digits becomes
  // 12345E-2, which is 123.45. The sign is applied after parsing.
  std::to_chars_result end =
      std::to_chars(text + used + 1, text + sizeof text, d.integerDigits - (int32_t)used);
  double value = 0;
  std::from_chars_result r = std::from_chars(text, end.ptr, value);
  // from_chars gives the same code for too large and too small, so the place of the point tells
  // them apart.
  if (r.ec == std::errc::result_out_of_range)
    return d.integerDigits > 0 ? BASE_ERR_OUT_OF_RANGE : BASE_ERR_BAD_CHARACTER;
  // Zero itself was answered above, so a zero here means that the value underflowed.
  if (value == 0) return BASE_ERR_BAD_CHARACTER;
  if (isinf(value)) return BASE_ERR_OUT_OF_RANGE;
  out = d.negative ? -value : value;
  return 0;
}

// Lost fraction digits of a double are reported only for ODBC 2
// applications, towards the application, for text sources and bit targets.
bool reportsDoubleFraction(const Job &job) {
  // When none of these hold, a double of 2.7 is stored into an integer as 2 and the conversion
  // succeeds without a message.
  return job.odbc2() || job.towardsApplication() || job.textSource || job.target == InternalBit;
}

// An earlier failure wins, so no second error is posted on top of it. When truncation is reported,
// the cut value is already in the target.
int finishWithFraction(const Job &job, int rc, bool lost) {
  if (rc != 0 || !lost) return rc;
  return reportTruncation(job.mode, job.flags);
}

int writeFromDouble(const Job &job, double value) {
  switch (job.target) {
    case InternalReal:
      // Written as a negated comparison so that NaN is refused along with the infinities and
      // values too large for a float.
      if (!(fabs(value) <= kRealMax)) return job.fail(BASE_ERR_OUT_OF_RANGE);
      return job.store((float)value);
    case InternalDouble: return job.store(value);
    case InternalTimestamp: {
      if (!isfinite(value)) return job.fail(BASE_ERR_OUT_OF_RANGE);
      double day = trunc(value);
      // Checked before the cast to Int128 and the arithmetic on the day below.
      if (day < kJulianFirstDay || day > kJulianLastDay) return job.fail(BASE_ERR_OUT_OF_RANGE);
      // The part behind the point is the time of day, rounded to nanoseconds: 0.25 gives
      // 21600000000000, which is 06:00:00.
      int64_t nanos = llround((value - day) * kNanosPerDay);
      Int128 julian = (Int128)day;
      // If rounding reaches a full day, it is carried into the next one, whose range
      // writeTimestamp checks again.
      if (nanos >= (int64_t)kNanosPerDay) {
        julian++;
        nanos -= (int64_t)kNanosPerDay;
      }
      if (nanos < 0) nanos = 0;
      return writeTimestamp(job, julian, nanos);
    }
    default: break;
  }
  // Has to come before the truncation, which would turn -0.5 into 0 and store it as a valid bit.
  if (job.target == InternalBit && value < 0) return job.fail(BASE_ERR_OUT_OF_RANGE);
  if (!isfinite(value)) return job.fail(BASE_ERR_OUT_OF_RANGE);
  // Cuts towards zero, so -2.7 becomes -2.
  double whole = trunc(value);
  if (!doubleWholeInRange(job.target, whole)) return job.rangeFailure();
  int rc = writeInteger(job, (Int128)whole);
  return finishWithFraction(job, rc, whole != value && reportsDoubleFraction(job));
}

// ---- packed decimal and numeric targets

int writePacked(const Job &job, const DecimalForm &d) {
  uint32_t precision = job.maximum;
  uint32_t bytes = packedDecimalLength(precision);
  int32_t scale = job.scale;
  // Only precision - scale places lie before the point. Zero is exempt because its form has one
  // integer digit, which would not fit when scale equals precision.
  if (!d.isZero() && d.integerDigits > (int32_t)precision - scale) return job.rangeFailure();
  uint8_t *out = (uint8_t *)job.out;
  // The nibbles are filled with |= below, so they must start at zero; places that get no digit
  // then read as 0.
  memset(out, 0, bytes);
  // Nibble j (0 first) holds the digit of power precision - scale - 1 - k,
  // k = j - leading, behind `leading` zero digits that an even precision adds.
  uint32_t nibbles = 2 * bytes - 1;
  uint32_t leading = nibbles - precision;
  bool lost = false;
  if (!d.isZero()) {
    for (uint32_t i = 0; i < d.count; i++) {
      // Trace for 12.3 with precision 4, scale 2 and 3 bytes: there are 5 nibbles, so leading is
      // 1. Digit 1 has power 1 and k 0, which puts it in nibble 1; 2 and 3 follow in nibbles 2 and
      // 3. The bytes are 01 23 0s, with s the sign.
      int64_t power = (int64_t)d.integerDigits - 1 - i;
      int64_t k = (int64_t)precision - scale - 1 - power;
      if (power < -(int64_t)scale || k < 0 || k >= (int64_t)precision) {
        lost = lost || power < -(int64_t)scale;
        continue;
      }
      uint32_t j = leading + (uint32_t)k;
      uint8_t digit = (uint8_t)(d.digits[i] - '0');
      out[j / 2] |= j % 2 == 0 ? (uint8_t)(digit << 4) : digit;
    }
  }
  out[bytes - 1] |= d.negative ? PackedSignNegative : PackedSignPositive;
  job.setLength(bytes);
  // Cut digits behind the scale are reported for ODBC 2 applications only.
  return lost && job.odbc2() ? reportTruncation(job.mode, job.flags) : 0;
}

int writeNumeric(const Job &job, DecimalForm &d) {
  // The target buffer is input as well: its header must be filled in before the call. An
  // approximate field of 0 asks for precision and scale to be applied; otherwise the digits are
  // copied uncut.
  InternalNumericHeader target = load<InternalNumericHeader>(job.out);
  bool lost = false;
  if (target.approximate == 0 && !d.isZero()) {
    int32_t precision = (int32_t)job.maximum;
    int32_t scale = job.scale;
    if (d.integerDigits > precision - scale) return job.rangeFailure();
    if (scale < 0) {
      // With scale -2 the value must reach the hundreds, so 1200 goes on while 50 is refused.
      if (d.integerDigits <= -scale) return job.rangeFailure();
      // With scale -2, 1200 passes and 1250 fails because its 5 stands in the tens. Fraction
      // digits fail the same way.
      if (job.mode != TruncInputRules) {
        // The last -scale integer digits must be zeros.
        for (uint32_t i = 0; i < d.count; i++)
          if (d.integerDigits - 1 - (int32_t)i < -scale && d.digits[i] != '0')
            return job.rangeFailure();
      }
    }
    if (scale >= 0 && (int64_t)d.count > (int64_t)d.integerDigits + scale) {
      // The number of leading digits that stay: 12.345 with scale 2 keeps 2 + 2 = 4 digits and
      // becomes 12.34. For 0.001 it is -2 + 2 = 0, so nothing remains but zero.
      int64_t keep = (int64_t)d.integerDigits + scale;
      lost = true;
      if (keep <= 0) {
        d.setZero();
      } else {
        d.count = (uint32_t)keep;
        // The cut may leave zeros at the end: 1.204 with scale 2 keeps 120, which is stored as 12.
        d.normalise();
      }
    }
  }
  // The header holds this count in 16 bits, so it is checked before the narrowing.
  if (d.integerDigits < INT16_MIN || d.integerDigits > INT16_MAX) return job.rangeFailure();
  InternalNumericHeader header;
  header.integerDigits = (int16_t)d.integerDigits;
  header.digitCount = (uint16_t)d.count;
  header.negative = d.negative ? 1 : 0;
  header.approximate = d.approximate ? 1 : 0;
  memcpy(job.out, &header, sizeof header);
  memcpy((char *)job.out + sizeof header, d.digits, d.count);
  job.setLength((uint32_t)(sizeof header + d.count));
  bool reported = job.odbc2() || job.towardsApplication() || job.textSource;
  return lost && reported ? reportTruncation(job.mode, job.flags) : 0;
}

// ---- text forms

uint32_t decimalLength(int64_t value) {
  // Counts the minus sign, so -15 has length 3; used for the exponent, which is written without a
  // plus sign.
  uint32_t n = value < 0 ? 2 : 1;
  for (int64_t v = value < 0 ? -value : value; v >= 10; v /= 10) n++;
  return n;
}

// The plain and exponent text forms of a decimal value in a character target.
struct TextForm {
  // A reference, so the form must outlive this object and stay unchanged while it is used.
  const DecimalForm &d;
  bool sign;              // '-' written
  int64_t integerChars;   // characters before the point
  int64_t fractionChars;  // characters behind the point, padding included
  // The exponent form has one digit before the point, so 1234.5, with four integer digits, is
  // 1.2345E3.
  int64_t exponent;       // of the exponent form

  TextForm(const DecimalForm &form, uint32_t capacity, int16_t scale)
      : d(form), sign(form.negative && capacity > 1) {
    integerChars = d.integerDigits > 0 ? d.integerDigits : 0;
    int64_t digitsBehind = (int64_t)d.count - d.integerDigits;
    fractionChars = digitsBehind > 0 ? digitsBehind : 0;
    // Exact values are padded up to the scale: 1.5 with scale 3 is written as 1.500.
    if (!d.approximate && scale > fractionChars) fractionChars = scale;
    exponent = (int64_t)d.integerDigits - 1;
  }

  // A value below 1 cut to no fraction digits is written as a bare 0.
  bool bareZero(int64_t fraction) const { return integerChars == 0 && fraction == 0; }
  // Length of the plain form keeping `fraction` characters behind the point.
  int64_t plainLength(int64_t fraction) const {
    // No zero is written before the point: 0.05 is .05 with length 3, and -123.45 has 1 + 3 + 1 +
    // 2 = 7 characters.
    if (bareZero(fraction)) return 1;
    return (sign ? 1 : 0) + integerChars + (fraction > 0 ? 1 + fraction : 0);
  }
  // Significant digits the plain form keeps with `fraction` characters.
  int64_t plainDigits(int64_t fraction) const {
    // Zeros directly behind the point do not count as kept digits: 0.05 with one fraction
    // character keeps -1 + 1 = 0 of them. Padding is left out by the cap at count.
    int64_t kept = (int64_t)d.integerDigits + fraction;
    return kept < 0 ? 0 : kept > d.count ? d.count : kept;
  }
  // Length of the exponent form keeping `behind` digits behind the point.
  int64_t exponentLength(int64_t behind) const {
    return (sign ? 1 : 0) + 1 + (behind > 0 ? 1 + behind : 0) + 1 + decimalLength(exponent);
  }

  void writePlain(ConvTextWriter &w, int64_t fraction) const {
    if (bareZero(fraction)) {
      w.put('0');
      return;
    }
    if (sign) w.put('-');
    for (int64_t i = 0; i < integerChars; i++) w.put(i < d.count ? d.digits[i] : '0');
    if (fraction > 0) {
      w.put('.');
      for (int64_t j = 0; j < fraction; j++) {
        // Index into the digits: negative for the zeros between the point and the first digit,
        // past count for padding, and both are written as 0.
        int64_t at = (int64_t)d.integerDigits + j;
        w.put(at >= 0 && at < d.count ? d.digits[at] : '0');
      }
    }
  }
  void writeExponent(ConvTextWriter &w, int64_t behind) const {
    if (sign) w.put('-');
    w.put(d.digits[0]);
    if (behind > 0) {
      w.put('.');
      // The caller must keep behind at or below count - 1, since the digits are copied without a
      // further check.
      w.put(d.digits + 1, (uint32_t)behind);
    }
    w.put('E');
    char text[24];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, exponent);
    w.put(text, (uint32_t)(r.ptr - text));
  }
};

int writeText(const Job &job, const DecimalForm &d) {
  uint32_t unit = textUnitSize(job.target);
  // The maximum is in bytes, while the lengths below are in characters. No terminator is added.
  uint32_t capacity = job.maximum / unit;
  ConvTextWriter w{job.out, unit, capacity};
  TextForm form(d, capacity, job.scale);
  int64_t fullPlain = form.plainLength(form.fractionChars);
  // With one integer digit the exponent would be 0, and that form would only be longer than the
  // plain one.
  bool exponentAllowed = d.approximate && d.integerDigits != 1;
  int64_t fullExponent = form.exponentLength((int64_t)d.count - 1);

  // The complete plain form comes first, then the complete exponent form, and only then a cut one.
  // The approximate value 1E20 needs 21 characters in plain form, so with room for 10 it is
  // written as 1E20.
  if (fullPlain <= capacity) {
    form.writePlain(w, form.fractionChars);
    job.setLength(w.bytes());
    return 0;
  }
  if (exponentAllowed && fullExponent <= capacity) {
    form.writeExponent(w, (int64_t)d.count - 1);
    job.setLength(w.bytes());
    return 0;
  }

  // Cut fraction digits of the form that keeps the most digits.
  int64_t plainFraction = -1, plainKept = -1;
  // Integer digits are not cut. For 123.456 with room for 5, the whole part takes 3 and the point
  // 1, which leaves one fraction digit: 123.4.
  int64_t minimumPlain = form.plainLength(0);
  if (minimumPlain <= capacity) {
    int64_t room = (int64_t)capacity - minimumPlain - 1;
    plainFraction = room > 0 ? (room < form.fractionChars ? room : form.fractionChars) : 0;
    plainKept = form.plainDigits(plainFraction);
  }
  int64_t exponentBehind = -1, exponentKept = -1;
  if (exponentAllowed && form.exponentLength(0) <= capacity) {
    // For the approximate value 1234567 with room for 6, the shortest form 1E6 takes 3 and the
    // point 1, which leaves two digits: 1.23E6.
    int64_t room = (int64_t)capacity - form.exponentLength(0) - 1;
    exponentBehind = room > 0 ? (room < (int64_t)d.count - 1 ? room : (int64_t)d.count - 1) : 0;
    exponentKept = 1 + exponentBehind;
  }
  if (plainKept < 0 && exponentKept < 0)
    return job.fail(job.odbc3Input() ? BASE_ERR_RIGHT_TRUNCATION : BASE_ERR_OUT_OF_RANGE);
  // On a tie the plain form wins; a form that does not fit at all stands at -1 and loses.
  bool plain = plainKept >= exponentKept;
  int64_t kept = plain ? plainKept : exponentKept;
  if (plain)
    form.writePlain(w, plainFraction);
  else
    form.writeExponent(w, exponentBehind);
  // An exact 1.5 with scale 4 and room for 4 becomes 1.50, which still holds both digits and
  // counts as complete.
  if (kept >= d.count) {  // only padding zeros fell away
    job.setLength(w.bytes());
    return 0;
  }
  int64_t full = plain ? fullPlain : fullExponent;
  // Silent truncation posts no message, so the length of the uncut text is what tells the caller
  // that something is missing.
  job.setLength(job.mode == TruncSilent ? (uint32_t)full * unit : w.bytes());
  return reportTruncation(job.mode, job.flags);
}

// ---- dispatch

int writeFromDecimal(const Job &job, DecimalForm &d) {
  if (isTextTarget(job.target)) return writeText(job, d);
  switch (job.target) {
    case InternalPackedDecimal: return writePacked(job, d);
    case InternalNumeric: return writeNumeric(job, d);
    case InternalReal:
    case InternalDouble:
    case InternalTimestamp: {
      // A timestamp is read as a day number with a fraction for the time, so it shares the way
      // through a double.
      double value = 0;
      int rc = decimalToDouble(d, value);
      if (rc != 0) return job.fail((uint16_t)rc);
      return writeFromDouble(job, value);
    }
    default: break;
  }
  Int128 v = 0;
  // The error is already posted at this point, so it is only passed on.
  if (decimalWhole(job, d, v) != 0) return 1;
  // Here a cut fraction is handed to reportTruncation whatever the source, without the exceptions
  // that reportsDoubleFraction makes for doubles: 12.7 as text stores 12 and is then reported.
  return finishWithFraction(job, writeInteger(job, v), d.hasFraction());
}

}  // namespace

// ------------------------------------------------------------ shared pieces

uint32_t textUnitSize(InternalType format) {
  switch (format) {
    case InternalChar:
    case InternalUTF8: return 1;
    case InternalUCS2:
    case InternalUCS2Alt: return sizeof(uint16_t);
    case InternalWChar: return sizeof(SQLWCHAR);
    default: return 0;
  }
}

uint32_t ConvText::at(uint32_t i) const {
  // Reading past the end yields 0, which is neither a digit, a sign nor a blank, so the parser's
  // tests simply fail there.
  if (i >= units) return 0;
  const uint8_t *p = (const uint8_t *)data + (size_t)i * unitSize;
  if (unitSize == 1) return *p;
  if (unitSize == 2) return load<uint16_t>(p);
  return load<uint32_t>(p);
}

bool ConvText::blankAt(uint32_t i) const {
  uint32_t c = at(i);
  // The range covers tab, line feed, vertical tab, form feed and carriage return.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void ConvText::trim() {
  uint32_t start = 0;
  while (start < units && blankAt(start)) start++;
  while (units > start && blankAt(units - 1)) units--;
  // Text made of blanks only ends with zero units. The start is counted in units and has to be
  // scaled to bytes.
  data = (const uint8_t *)data + (size_t)start * unitSize;
  units -= start;
}

ConvText makeConvText(InternalType format, const void *source, uint32_t bytes) {
  uint32_t unit = textUnitSize(format);
  // Keeps the division below from dividing by zero when the format is not a text format.
  if (unit == 0) unit = 1;
  // An incomplete unit at the end is dropped: five bytes of two-byte units make two units.
  return ConvText{source, bytes / unit, unit};
}

void ConvTextWriter::put(char c) {
  // Characters beyond the capacity are dropped and not counted, so the writer stays inside the
  // target.
  if (written >= capacity) return;
  uint8_t *at = (uint8_t *)target + (size_t)written * unitSize;
  if (unitSize == 1) {
    *at = (uint8_t)c;
  } else if (unitSize == 2) {
    // Going through uint8_t prevents a negative char from being sign-extended into the wider unit.
    uint16_t u = (uint8_t)c;
    memcpy(at, &u, sizeof u);
  } else {
    uint32_t u = (uint8_t)c;
    memcpy(at, &u, sizeof u);
  }
  written++;
}

void ConvTextWriter::put(const char *text, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) put(text[i]);
}

uint16_t rangeErrorNumber(bool textSource, uint16_t flags) {
  // All three conditions are needed: an ODBC 3 application, data coming from it, and text as the
  // source.
  return (flags & ConvFlagOdbc3) && (flags & ConvFlagFromApplication) && textSource
             ? BASE_ERR_RIGHT_TRUNCATION
             : BASE_ERR_OUT_OF_RANGE;
}

int reportTruncation(uint16_t mode, uint16_t flags) {
  // Returns 0 when the cut value may stand and 1 when the conversion counts as failed. Callers
  // have stored the value beforehand, so a failure does not undo the write.
  switch (mode) {
    case TruncSilent: return 0;
    case TruncWarn: postConversionError(BASE_ERR_FRACTION_TRUNCATED, 0, ErrTypeWarning); return 0;
    default:
      if (flags & ConvFlagOdbc2) {
        postConversionError(BASE_ERR_FRACTION_TRUNCATED, 0, ErrTypeWarning);
        return 0;
      }
      // The error number depends on the direction: right truncation for data from the application,
      // out of range towards it.
      postConversionError((flags & ConvFlagFromApplication) ? BASE_ERR_RIGHT_TRUNCATION
                                                            : BASE_ERR_OUT_OF_RANGE);
      return 1;
  }
}

// ------------------------------------------------------------ the engine

int BaseConvertNum(InternalType sourceFormat, const void *source, uint32_t sourceLength,
                   InternalType targetFormat, void *target, uint32_t *outLength, uint32_t maximum,
                   int16_t scale, uint16_t truncationMode, uint16_t flags) {
  // These targets report success without touching the target or the length.
  if (targetFormat == InternalBinary || targetFormat == InternalUnused ||
      targetFormat == InternalGuid)
    return 0;
  Working w;
  Job job{{targetFormat, target, outLength, maximum, scale, truncationMode, flags}, false};
  if (!isTextTarget(targetFormat) && !isIntegerTarget(targetFormat) &&
      (targetFormat < InternalPackedDecimal || targetFormat > InternalTimestamp))
    return job.fail(BASE_ERR_NOT_CONVERTIBLE);
  // The same scale serves both sides: it places the point of a packed source and limits the
  // fraction of a packed, numeric or text target.
  int error = readSource(sourceFormat, source, sourceLength, scale, w);
  if (error != 0) return job.fail((uint16_t)error);
  job.textSource = w.textSource;

  if (w.kind == WorkDouble) {
    // Copies the float as it is, so infinities and NaN pass here although writeFromDouble would
    // refuse them for this target.
    if (sourceFormat == InternalReal && targetFormat == InternalReal)
      return job.store(load<float>(source));
    bool viaDecimal = isTextTarget(targetFormat) || targetFormat == InternalPackedDecimal ||
                      targetFormat == InternalNumeric;
    if (!viaDecimal) return writeFromDouble(job, w.real);
    // Infinities and NaN have no digits, so they must not reach ecvt.
    if (!isfinite(w.real)) return job.fail(BASE_ERR_OUT_OF_RANGE);
    doubleToDecimal(w.real, w.fromReal, maximum, w.decimal);
    return writeFromDecimal(job, w.decimal);
  }
  if (w.kind == WorkInteger) {
    // Integers go straight to the integer writer; past the two floating targets below, only text,
    // packed and numeric remain and need digits.
    if (isIntegerTarget(targetFormat) || targetFormat == InternalDate ||
        targetFormat == InternalTime || targetFormat == InternalTimestamp)
      return writeInteger(job, w.integer);
    if (targetFormat == InternalReal) return job.store((float)w.integer);
    if (targetFormat == InternalDouble) return job.store((double)w.integer);
    integerToDecimal(w.integer, w.decimal);
  }
  return writeFromDecimal(job, w.decimal);
}

// ------------------------------------------------------------ powers of ten

namespace {

// Wraps the array because a function cannot return a plain one.
struct Grid {
  uint32_t words[kNumericGridPowers][kNumericMagnitudeBytes];
};

// Row k holds 10 to the power k, one byte per word with the lowest first: 1000 is 0x3E8, so row 3
// starts with 0xE8 and 0x03.
constexpr Grid makeGrid() {
  Grid grid{};
  UInt128 power = 1;
  for (uint32_t k = 0; k < kNumericGridPowers; k++) {
    for (uint32_t b = 0; b < kNumericMagnitudeBytes; b++)
      grid.words[k][b] = (uint32_t)((power >> (8 * b)) & 0xFF);
    power *= 10;
  }
  return grid;
}

// Computed at compile time, so the table is ready before any static initialiser runs.
constexpr Grid kGrid = makeGrid();

}  // namespace

const uint32_t (&NumericConversionGrid)[kNumericGridPowers][kNumericMagnitudeBytes] = kGrid.words;

int BaseConvertHexHugeToNumString(const uint8_t *magnitude, char *text) {
  UInt128 value = 0;
  // The lowest byte comes first in memory, so the loop starts at the top: bytes E8 03 followed by
  // zeros give 1000.
  for (uint32_t b = kNumericMagnitudeBytes; b > 0; b--) value = (value << 8) | magnitude[b - 1];
  char reversed[kNumericGridPowers + 1];
  uint32_t n = 0;
  // Division yields the last digit first, hence the reversal below. Running at least once makes a
  // value of zero come out as 0 rather than empty text.
  do {
    reversed[n++] = (char)('0' + (int)(value % 10));
    value /= 10;
  } while (value != 0);
  // The caller's buffer must hold the digits and the terminator; the largest 128-bit value has 39
  // digits.
  for (uint32_t i = 0; i < n; i++) text[i] = reversed[n - 1 - i];
  text[n] = '\0';
  return 0;
}

int BaseConvertNumStringToHexHuge(const char *digits, uint32_t count, uint8_t *magnitude) {
  // Leading zeros must not count against the limit below. An empty or all-zero string ends as
  // magnitude 0.
  while (count > 0 && *digits == '0') {
    digits++;
    count--;
  }
  if (count > kNumericGridPowers) {
    postConversionError(BASE_ERR_OUT_OF_RANGE);
    return 1;
  }
  uint32_t sum[kNumericMagnitudeBytes] = {};
  for (uint32_t i = 0; i < count; i++) {
    if (!isDigit((uint8_t)digits[i])) {
      postConversionError(BASE_ERR_BAD_CHARACTER);
      return 1;
    }
    uint32_t digit = (uint32_t)(digits[i] - '0');
    // The digit at i stands for 10 to the power count - 1 - i, and the limit on count keeps this
    // index inside the table.
    const uint32_t *power = NumericConversionGrid[count - 1 - i];
    uint32_t carry = 0;
    for (uint32_t b = 0; b < kNumericMagnitudeBytes; b++) {
      // Long addition in base 256: at most 255 + 9 * 255 + 9 = 2559, so the carry stays at 9 or
      // below and the word cannot overflow.
      uint32_t v = sum[b] + digit * power[b] + carry;
      sum[b] = v & 0xFF;
      carry = v >> 8;
    }
    if (carry != 0) {  // above 2^128 - 1
      postConversionError(BASE_ERR_OUT_OF_RANGE);
      return 1;
    }
  }
  // Written only after all digits were accepted, so a failure leaves the caller's magnitude
  // unchanged.
  for (uint32_t b = 0; b < kNumericMagnitudeBytes; b++) magnitude[b] = (uint8_t)sum[b];
  return 0;
}

// Returns the place behind the digits so that the caller can read on: from 12,5 it takes 12 and
// returns a pointer to the comma. Without a leading digit, a sign included, or above UINT32_MAX it
// returns nullptr and leaves value alone.
const char *getNumFromString(const char *text, uint32_t *value) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
  if (!isDigit((uint8_t)*text)) return nullptr;
  uint64_t v = 0;
  for (; isDigit((uint8_t)*text); text++) {
    v = v * 10 + (uint64_t)(*text - '0');
    // Checking after each digit keeps v small enough that the 64-bit product cannot overflow,
    // however long the number is.
    if (v > UINT32_MAX) return nullptr;
  }
  *value = (uint32_t)v;
  return text;
}

// ------------------------------------------------------------ ecvt

VoCriticalSection &ECVT_R_LOCK() {
  // Constructed on first use, which C++ makes thread-safe, so the lock also works for callers that
  // run during static initialisation.
  static VoCriticalSection lock;
  return lock;
}

namespace {
// Holds the lock for the lifetime of the object, so it is released on each way out of the scope.
struct EcvtHold {
  VoCriticalSection &lock;
  EcvtHold() : lock(ECVT_R_LOCK()) { lock.enter(); }
  ~EcvtHold() { lock.leave(); }
};
}  // namespace

namespace tarnw {

// ecvt returns a pointer to a static buffer that its next call overwrites, so the lock has to be
// held until the text is copied. Text that does not fit is cut and still terminated; with size 0
// the buffer is not touched.
char *ecvt_r(double value, int digits, int *decimalPoint, int *sign, char *buffer, size_t size) {
  EcvtHold hold;
  const char *text = ::ecvt(value, digits, decimalPoint, sign);
  if (size > 0) {
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  return buffer;
}

}  // namespace tarnw
