/*
 * Converts dates, times, timestamps, intervals and GUIDs between their binary structures and text,
 * and dates to and from Julian day numbers. BaseConvertDateTime picks a path by source and target
 * format: a date or time value is widened to a timestamp by asTimestamp and then written as text
 * or narrowed to the target, while text is parsed by fixed character positions. A DateTimeJob
 * carries the target and notes what was dropped, so that finish() reports it once after the value
 * is stored. Pairs it does not handle go to BaseConvertNum. Intervals and GUIDs have separate
 * entry points that do not use the job.
 */
#include "odbc/conversion/datetime.h"

#include <string.h>
#include <time.h>

#include "foundation/numconv.h"
#include "runtime/bigend.h"

namespace {

constexpr int32_t kMonths = 12;
constexpr int32_t kMinYear = 1;
constexpr int32_t kMaxYear = 9999;
// A 400-year cycle has 97 leap days, 400 * 365 + 97 = 146097. Four centuries of 36524 days come to
// 146096, one day short, and four common years are one day short of 1461. BaseJulianToDate has to
// correct for both leftover days.
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPer100Years = 36524;
constexpr int32_t kDaysPer4Years = 1461;
constexpr int32_t kDaysPerYear = 365;
// Julian day number of the day before 0001-01-01.
constexpr int32_t kJulianEpoch = kJulianFirstDay - 1;

// Days before each month in a common year, and the days of each month.
constexpr int32_t kDaysBefore[kMonths + 1] = {0,   31,  59,  90,  120, 151, 181,
                                              212, 243, 273, 304, 334, 365};

bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, because it indexes the table at month and month - 1. February
// 2024 gives 59 - 31 = 28, plus 1 for the leap year.
int32_t daysInMonth(int32_t year, int32_t month) {
  int32_t days = kDaysBefore[month] - kDaysBefore[month - 1];
  return month == 2 && isLeapYear(year) ? days + 1 : days;
}

}  // namespace

bool BaseIsValidDate(int32_t year, int32_t month, int32_t day) {
  // The month range is tested before daysInMonth is called, which would otherwise read outside its
  // table. Negative fields, which readField can produce from signed text, are refused here too.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > kMonths || day < 1) return false;
  return day <= daysInMonth(year, month);
}

int32_t BaseDateToJulian(int32_t year, int32_t month, int32_t day) {
  // Only the month is checked, since it indexes the table; a result of 0 marks a bad one. Callers
  // that need a real calendar date must check year and day themselves.
  if (month < 1 || month > kMonths) return 0;
  int32_t y = year - 1;
  // Counts the days of the full years before this one, then the days within it. For 2000-03-01, y
  // is 1999: 729635 + 499 - 19 + 4 leap days, + 59 + 1 = 730179, and the leap day of 2000 itself
  // makes it 730180.
  int32_t days = y * kDaysPerYear + y / 4 - y / 100 + y / 400 + kDaysBefore[month - 1] + day;
  if (month > 2 && isLeapYear(year)) days++;
  return kJulianEpoch + days;
}

// The inverse of BaseDateToJulian, peeling off 400-, 100-, 4- and 1-year cycles. The day number
// must not lie before 0001-01-01, as the divisions expect a count of zero or more. The outputs are
// not range checked.
void BaseJulianToDate(int32_t julian, SQLSMALLINT *year, SQLUSMALLINT *month, SQLUSMALLINT *day) {
  int32_t n = julian - kJulianFirstDay;  // days since 0001-01-01
  int32_t cycles400 = n / kDaysPer400Years;
  n %= kDaysPer400Years;
  int32_t cycles100 = n / kDaysPer100Years;
  // For 2000-12-31 the rest is 146096, and 146096 / 36524 gives 4. Without the cap the date would
  // slip into a fifth century of the cycle; with 3 the rest is 36524 and the year still comes out
  // as 2000.
  if (cycles100 == 4) cycles100 = 3;  // the last day of a 400-year cycle
  n -= cycles100 * kDaysPer100Years;
  int32_t cycles4 = n / kDaysPer4Years;
  n %= kDaysPer4Years;
  int32_t years = n / kDaysPerYear;
  // Continuing that example, 36524 leaves 1460 after 24 leap cycles, and 1460 / 365 gives 4.
  // Capped to 3, the rest is 365, the zero-based day of December 31 in a leap year.
  if (years == 4) years = 3;  // the last day of a leap cycle
  n -= years * kDaysPerYear;
  int32_t y = cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years + 1;
  int32_t m = 1;
  while (m < kMonths) {
    // kDaysBefore[m] is where month m + 1 starts, so the leap day counts from m = 2 here, but only
    // from m = 3 when the start of month m itself is taken below.
    int32_t before = kDaysBefore[m] + (m >= 2 && isLeapYear(y) ? 1 : 0);
    if (n < before) break;
    m++;
  }
  int32_t monthStart = kDaysBefore[m - 1] + (m > 2 && isLeapYear(y) ? 1 : 0);
  *year = (SQLSMALLINT)y;
  *month = (SQLUSMALLINT)m;
  *day = (SQLUSMALLINT)(n - monthStart + 1);
}

// The result has the opposite sense of BaseIsValidDate: 0 for a valid date, 1 after the error has
// been posted.
int BaseValidateDate(int32_t year, int32_t month, int32_t day) {
  if (BaseIsValidDate(year, month, day)) return 0;
  postConversionError(BASE_ERR_BAD_DATETIME);
  return 1;
}

// ------------------------------------------------------------ text parsers

namespace {

constexpr uint32_t kDateChars = 10;          // yyyy-mm-dd
constexpr uint32_t kTimeChars = 8;           // hh:mm:ss
constexpr uint32_t kTimestampChars = 19;     // yyyy-mm-dd hh:mm:ss
constexpr uint32_t kTimestampTimeAt = 11;    // where a timestamp's time begins
constexpr uint32_t kTimestampPointAt = 19;   // the separator before the fraction
constexpr uint32_t kTimestampLongText = 30;  // refused from ODBC 3 input, else warned
constexpr uint32_t kTimePointAt = 8;         // the separator of a time's fraction
constexpr uint32_t kFractionDigits = 9;
constexpr uint32_t kMaxHour = 23;
constexpr uint32_t kMaxMinute = 59;
constexpr uint32_t kMaxSecond = 59;
constexpr uint32_t kNanosPerSecond = 1000000000u;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;

bool odbc3(uint16_t flags) { return (flags & ConvFlagOdbc3) != 0; }
// Narrower than odbc3: the data must also come from the application. Such input is refused in
// places where other data only loses something.
bool odbc3Input(uint16_t flags) {
  return (flags & ConvFlagOdbc3) && (flags & ConvFlagFromApplication);
}

// A text that does not parse: 41 for ODBC 3 applications, 37 for ODBC 2.
int parseFailure(uint16_t flags) {
  return failConversion(odbc3(flags) ? BASE_ERR_BAD_CHARACTER : BASE_ERR_DATETIME_OVERFLOW);
}

bool isDigitCode(uint32_t c) { return c >= '0' && c <= '9'; }
bool isPunctuation(uint32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// A signed decimal number in the characters [at, at + count).
bool readField(const ConvText &text, uint32_t at, uint32_t count, int32_t &value) {
  // Refuses a field that would reach past the end of the text, so callers may ask for fixed
  // positions without checking the length first.
  if (at + count > text.units) return false;
  uint32_t i = at;
  bool negative = false;
  // A sign takes up one of the field's characters, so "-5" in a two-character field reads as -5.
  // The range checks of the callers then reject the negative number.
  if (text.at(i) == '-' || text.at(i) == '+') {
    negative = text.at(i) == '-';
    i++;
  }
  if (i == at + count) return false;
  int32_t v = 0;
  for (; i < at + count; i++) {
    if (!isDigitCode(text.at(i))) return false;
    v = v * 10 + (int32_t)(text.at(i) - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Up to nine fraction digits from `at` to the end, scaled to nanoseconds;
// every character must be a digit, those past the ninth are dropped.
bool readFraction(const ConvText &text, uint32_t at, uint32_t &nanos) {
  // Nine digits give at most 999999999, which fits 32 bits. The digits "123" become 123000000, and
  // an empty fraction becomes 0.
  uint32_t value = 0, digits = 0;
  for (uint32_t i = at; i < text.units; i++) {
    if (!isDigitCode(text.at(i))) return false;
    if (digits < kFractionDigits) {
      value = value * 10 + (text.at(i) - '0');
      digits++;
    }
  }
  for (; digits < kFractionDigits; digits++) value *= 10;
  nanos = value;
  return true;
}

// Reads the digits at positions 0, 5 and 8; the separators between them are not examined, nor is
// anything behind the tenth character. Callers decide by length whether a time may follow. The
// output is set only when the date is valid.
bool parseDate(const ConvText &text, SQL_DATE_STRUCT &date) {
  int32_t y = 0, m = 0, d = 0;
  if (!readField(text, 0, 4, y) || !readField(text, 5, 2, m) || !readField(text, 8, 2, d))
    return false;
  if (!BaseIsValidDate(y, m, d)) return false;
  date = SQL_DATE_STRUCT{(SQLSMALLINT)y, (SQLUSMALLINT)m, (SQLUSMALLINT)d};
  return true;
}

// A time with fraction, its padding zeroed.
InternalTimeWithFraction timeWithFraction(uint32_t h, uint32_t m, uint32_t s, uint32_t fraction) {
  InternalTimeWithFraction t;
  // The structure is later copied out byte by byte, so bytes between its fields would otherwise
  // carry stack contents to the target.
  memset(&t, 0, sizeof t);
  t.hour = (SQLUSMALLINT)h;
  t.minute = (SQLUSMALLINT)m;
  t.second = (SQLUSMALLINT)s;
  t.fraction = fraction;
  return t;
}

bool validTime(int32_t h, int32_t m, int32_t s) {
  return h >= 0 && h <= (int32_t)kMaxHour && m >= 0 && m <= (int32_t)kMaxMinute && s >= 0 &&
         s <= (int32_t)kMaxSecond;
}

// Reads hh:mm:ss starting at the given position, without examining the separators. The fraction is
// set to zero here, and a caller that wants one must read it afterwards.
bool parseClock(const ConvText &text, uint32_t at, InternalTimeWithFraction &time) {
  int32_t h = 0, m = 0, s = 0;
  if (!readField(text, at, 2, h) || !readField(text, at + 3, 2, m) ||
      !readField(text, at + 6, 2, s) || !validTime(h, m, s))
    return false;
  time = timeWithFraction((uint32_t)h, (uint32_t)m, (uint32_t)s, 0);
  return true;
}

// A time; with the fraction for format 25.
bool parseTime(const ConvText &text, bool withFraction, InternalTimeWithFraction &time) {
  if (!parseClock(text, 0, time)) return false;
  // A fraction needs at least ten characters: the clock, a separator and one digit. Anything
  // shorter keeps the zero fraction from parseClock, and without withFraction the tail is not
  // looked at.
  if (!withFraction || text.units <= kTimePointAt + 1) return true;
  uint32_t c = text.at(kTimePointAt);
  if (!isPunctuation(c) && !text.blankAt(kTimePointAt)) return false;
  return readFraction(text, kTimePointAt + 1, time.fraction);
}

// Accepts a date alone, a date with a partial time, or a full timestamp with an optional fraction.
// Errors are posted here, so a caller only passes the failure on. The output is written after all
// parts have parsed.
int strToTimestamp(const ConvText &text, SQL_TIMESTAMP_STRUCT &ts, uint16_t flags) {
  if (text.units < kDateChars) return parseFailure(flags);
  // Nineteen characters, a separator and nine digits make 29, so a text of 30 or more holds digits
  // beyond nanoseconds. ODBC 3 application input is refused for its length before anything is
  // parsed.
  if (text.units >= kTimestampLongText && odbc3Input(flags)) {
    postConversionError(BASE_ERR_DATETIME_OVERFLOW);
    return 1;
  }
  SQL_DATE_STRUCT date;
  if (!parseDate(text, date)) return parseFailure(flags);
  InternalTimeWithFraction time{};
  if (text.units < kTimestampChars) {
    // The characters from the time's place laid over midnight.
    char clock[kTimeChars] = {'0', '0', ':', '0', '0', ':', '0', '0'};
    // "2024-01-31 09:30" puts "09:30" over the start of the midnight text and gives 09:30:00; a
    // bare date stays at midnight. A character from 0x80 up becomes 0x7F, because a plain cast
    // could turn a wide one into a digit, as 0x131 into '1'.
    for (uint32_t i = kTimestampTimeAt; i < text.units; i++)
      clock[i - kTimestampTimeAt] = (char)(text.at(i) < 0x80 ? text.at(i) : 0x7F);
    if (!parseClock(ConvText{clock, kTimeChars, 1}, 0, time)) return parseFailure(flags);
  } else {
    if (!parseClock(text, kTimestampTimeAt, time)) return parseFailure(flags);
    // The character behind the seconds must be punctuation or a blank, and the rest must be
    // digits. With a separator and nothing after it the fraction is zero.
    if (text.units > kTimestampPointAt) {
      uint32_t c = text.at(kTimestampPointAt);
      if ((!isPunctuation(c) && !text.blankAt(kTimestampPointAt)) ||
          !readFraction(text, kTimestampPointAt + 1, time.fraction))
        return parseFailure(flags);
    }
  }
  ts = SQL_TIMESTAMP_STRUCT{date.year,   date.month,  date.day,     time.hour,
                            time.minute, time.second, time.fraction};
  // Strict input has already been refused above, so what remains is other ODBC 3 data and ODBC 2
  // application input. The value is still delivered and the result is success, with a warning for
  // the dropped digits.
  if (text.units >= kTimestampLongText && (odbc3(flags) || (flags & ConvFlagFromApplication)))
    postConversionError(BASE_ERR_FRACTION_TRUNCATED, 0, ErrTypeWarning);
  return 0;
}

// Tests the shape alone, not the ranges, so "99:99:99" passes and fails later in parseClock.
// Exactly eight characters need colons at 2 and 5; a longer text also needs a '.' at 8. The length
// test comes first so that a short text is not read past its end, and the tail test then rejects
// it.
bool looksLikeTime(const ConvText &text) {
  bool colons = text.units < kTimeChars || (text.at(2) == ':' && text.at(5) == ':');
  bool tail = text.units > kTimeChars ? text.at(kTimePointAt) == '.' : text.units >= kTimeChars;
  return colons && tail;
}

ConvText narrowText(const char *text, uint32_t length) { return ConvText{text, length, 1}; }

}  // namespace

int BaseStrToDate(const char *text, SQL_DATE_STRUCT *date, uint16_t flags) {
  // At most ten characters are measured, so the text needs no terminator when it is that long, and
  // whatever follows the date is ignored.
  if (!parseDate(narrowText(text, (uint32_t)strnlen(text, kDateChars)), *date))
    return parseFailure(flags);
  return 0;
}

// The target decides how many bytes are written: InternalTimeFraction gets the larger structure,
// any other target a plain SQL_TIME_STRUCT. The copies by memcpy let out have any alignment, and
// out is untouched when parsing fails.
int BaseStrToTime(const char *text, uint32_t length, void *out, InternalType target,
                  uint16_t flags) {
  InternalTimeWithFraction time{};
  bool withFraction = target == InternalTimeFraction;
  if (!parseTime(narrowText(text, length), withFraction, time)) return parseFailure(flags);
  if (withFraction) {
    memcpy(out, &time, sizeof time);
  } else {
    SQL_TIME_STRUCT t{time.hour, time.minute, time.second};
    memcpy(out, &t, sizeof t);
  }
  return 0;
}

int BaseStrToTimestamp(const char *text, uint32_t length, SQL_TIMESTAMP_STRUCT *timestamp,
                       uint16_t flags) {
  return strToTimestamp(narrowText(text, length), *timestamp, flags);
}

bool isValidTime(const char *text, uint32_t length) {
  return looksLikeTime(narrowText(text, length));
}

// ------------------------------------------------------------ the engine

namespace {

// One date and time conversion, and whether something was dropped on the
// way.
struct DateTimeJob : ConvJob {
  // Set by any step that loses information and turned into a report by finish(), so several losses
  // in one conversion lead to a single report.
  bool truncated = false;

  // Reports what was dropped by the truncation mode.
  int finish() { return truncated ? reportTruncation(mode, flags) : 0; }
  // A time or fraction that a date or time drops: error 37 for an ODBC 3
  // application's input, else truncated.
  bool dropNonZero(bool nonZero) {
    // A false result means the error has been raised and the caller must stop before storing. Zero
    // parts are not a loss: a timestamp at midnight becomes a date without complaint.
    if (!nonZero) return true;
    if (odbc3Input()) {
      fail(BASE_ERR_DATETIME_OVERFLOW);
      return false;
    }
    truncated = true;
    return true;
  }
};

bool isDateTimeFormat(InternalType f) {
  return f == InternalDate || f == InternalTime || f == InternalTimestamp ||
         f == InternalTimeFraction;
}

// The pairs of date and time formats the engine converts itself; a date and
// a time meet only through the day number (BaseConvertNum).
bool dateTimePair(InternalType source, InternalType target) {
  // A timestamp on either side pairs with every format here, which leaves the two kinds of time as
  // the only other mix.
  if (source == target || target == InternalTimestamp || source == InternalTimestamp) return true;
  return (target == InternalTime && source == InternalTimeFraction) ||
         (target == InternalTimeFraction && source == InternalTime);
}

// Any date or time value as a timestamp; today's date for times.
SQL_TIMESTAMP_STRUCT asTimestamp(InternalType format, const void *source) {
  // Starts zeroed, so a date becomes midnight. Sources are read with memcpy because they may be
  // unaligned. Nothing is validated here; writeDateTimeText does that for itself.
  SQL_TIMESTAMP_STRUCT ts{};
  switch (format) {
    case InternalDate: {
      SQL_DATE_STRUCT d;
      memcpy(&d, source, sizeof d);
      ts.year = d.year;
      ts.month = d.month;
      ts.day = d.day;
      break;
    }
    case InternalTime:
    case InternalTimeFraction: {
      // The date is taken in the local time zone at the moment of the call, so the same time value
      // can give different timestamps on different days.
      time_t now = time(nullptr);
      struct tm local;
      localtime_r(&now, &local);
      ts.year = (SQLSMALLINT)(local.tm_year + 1900);
      ts.month = (SQLUSMALLINT)(local.tm_mon + 1);
      ts.day = (SQLUSMALLINT)local.tm_mday;
      InternalTimeWithFraction t{};
      // Relies on SQL_TIME_STRUCT having the same layout as the first three fields of the larger
      // structure. Only its own size is read for a plain time, so the source is not overrun.
      memcpy(&t, source, format == InternalTime ? sizeof(SQL_TIME_STRUCT) : sizeof t);
      ts.hour = t.hour;
      ts.minute = t.minute;
      ts.second = t.second;
      ts.fraction = format == InternalTime ? 0 : t.fraction;
      break;
    }
    default: memcpy(&ts, source, sizeof ts); break;
  }
  return ts;
}

// Two decimal digits, or four for the year.
void putNumber(char *at, uint32_t value, uint32_t width) {
  // Fills from the right and pads with zeros, so 7 in width 2 gives "07". A value with more digits
  // than the width loses its leading ones, and no terminator is written. The fraction uses a width
  // of nine.
  for (uint32_t i = width; i > 0; i--) {
    at[i - 1] = (char)('0' + value % 10);
    value /= 10;
  }
}

// A date or time value as text.
int writeDateTimeText(DateTimeJob &job, InternalType source, const void *value) {
  SQL_TIMESTAMP_STRUCT ts = asTimestamp(source, value);
  bool hasDate = source == InternalDate || source == InternalTimestamp;
  bool hasTime = source != InternalDate;
  if ((hasDate && !BaseIsValidDate(ts.year, ts.month, ts.day)) ||
      (hasTime && (!validTime(ts.hour, ts.minute, ts.second) || ts.fraction >= kNanosPerSecond))) {
    postConversionError(BASE_ERR_BAD_DATETIME);
    return 1;
  }
  // The longest text is 19 + 1 + 9 = 29 characters.
  char text[kTimestampLongText];
  uint32_t length = 0, minimum = 0;
  if (hasDate) {
    putNumber(text, (uint32_t)ts.year, 4);
    text[4] = '-';
    putNumber(text + 5, ts.month, 2);
    text[7] = '-';
    putNumber(text + 8, ts.day, 2);
    length = kDateChars;
  }
  if (hasTime) {
    if (hasDate) text[length++] = ' ';
    char *clock = text + length;
    putNumber(clock, ts.hour, 2);
    clock[2] = ':';
    putNumber(clock + 3, ts.minute, 2);
    clock[5] = ':';
    putNumber(clock + 6, ts.second, 2);
    length += kTimeChars;
  }
  minimum = length;
  bool withFraction = source == InternalTimestamp || source == InternalTimeFraction;
  if (withFraction && job.scale > 0) {
    // The fraction is cut, not rounded. With scale 3, 123456789 is written as ".123" and counts as
    // truncated because of the '4' behind it; 120000000 with scale 2 loses nothing.
    uint32_t digits = job.scale > (int16_t)kFractionDigits ? kFractionDigits : (uint32_t)job.scale;
    char all[kFractionDigits];
    putNumber(all, ts.fraction, kFractionDigits);
    text[length++] = '.';
    memcpy(text + length, all, digits);
    length += digits;
    for (uint32_t i = digits; i < kFractionDigits; i++) job.truncated |= all[i] != '0';
  } else if (withFraction) {
    job.truncated |= ts.fraction != 0;
  }
  if (source == InternalTimestamp && job.scale <= -2) {
    // -2 ends the text behind the minutes, -4 behind the hours.
    bool hoursOnly = job.scale <= -4;
    // "2024-01-31 09:30:15" ends after 16 characters for a scale of -2 or -3, and after 13 from -4
    // down. The minimum shrinks too, so a smaller target is enough, and nonzero parts that are
    // left out count as truncated.
    length = hoursOnly ? kTimestampTimeAt + 2 : kTimestampTimeAt + 5;
    minimum = length;
    job.truncated |= ts.second != 0 || (hoursOnly && ts.minute != 0);
  }

  uint32_t unit = textUnitSize(job.target);
  // The maximum is in bytes while the texts are counted in characters: 39 bytes hold 19 characters
  // of two bytes.
  uint32_t capacity = job.maximum / unit;
  if (capacity < minimum) {
    return job.fail(job.odbc3Input() ? BASE_ERR_RIGHT_TRUNCATION : BASE_ERR_OUT_OF_RANGE);
  }
  ConvTextWriter w{job.out, unit, capacity};
  w.put(text, length);
  bool cut = length > capacity;
  job.truncated |= cut;
  // In silent mode a cut text reports the length it would have needed, in bytes, which lets the
  // caller see the loss without an error. 23 characters of two bytes into room for 20 report 46.
  job.setLength(cut && job.mode == TruncSilent ? length * unit : w.bytes());
  return job.finish();
}

// Text into a date, time, timestamp or time with fraction.
int textToDateTime(DateTimeJob &job, ConvText text) {
  // Trimming comes before the shape and length tests, which would otherwise misjudge a padded
  // column value.
  text.trim();
  SQL_TIMESTAMP_STRUCT ts{};
  InternalTimeWithFraction time{};
  bool isTime = looksLikeTime(text);
  switch (job.target) {
    case InternalDate: {
      SQL_DATE_STRUCT d;
      // Exactly ten characters are a date alone. Any other length must parse as a timestamp, whose
      // time is then dropped and counts as a loss unless it is midnight.
      if (text.units == kDateChars) {
        if (!parseDate(text, d)) return parseFailure(job.flags);
      } else {
        if (strToTimestamp(text, ts, job.flags) != 0) return 1;
        d = SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
        job.truncated = ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0;
      }
      job.store(d);
      return job.finish();
    }
    case InternalTime:
    case InternalTimeFraction: {
      bool withFraction = job.target == InternalTimeFraction;
      if (isTime) {
        if (!parseTime(text, withFraction, time)) return parseFailure(job.flags);
      } else {
        if (strToTimestamp(text, ts, job.flags) != 0) return 1;
        time = timeWithFraction(ts.hour, ts.minute, ts.second, withFraction ? ts.fraction : 0);
        // Dropping the date counts as a loss even when the whole time is kept, unlike in
        // dateTimeToDateTime, where the date goes unreported.
        job.truncated = true;  // the date
      }
      if (withFraction)
        job.store(time);
      else
        job.store(SQL_TIME_STRUCT{time.hour, time.minute, time.second});
      return job.finish();
    }
    default: {  // InternalTimestamp
      // The shape of a time first: "hh:mm:ss.f" has a date's length too.
      if (isTime) {
        // The fraction of a time text is not read here, so the timestamp gets today's date and a
        // zero fraction.
        if (!parseTime(text, false, time)) return parseFailure(job.flags);
        ts = asTimestamp(InternalTimeFraction, &time);
      } else if (text.units == kDateChars) {
        SQL_DATE_STRUCT d;
        if (!parseDate(text, d)) return parseFailure(job.flags);
        ts = asTimestamp(InternalDate, &d);
      } else if (strToTimestamp(text, ts, job.flags) != 0) {
        return 1;
      }
      job.store(ts);
      return job.finish();
    }
  }
}

// A date or time value into a date or time format.
int dateTimeToDateTime(DateTimeJob &job, InternalType source, const void *value) {
  // Equal formats are copied as they are, without checking the fields, so an invalid date passes
  // through unchanged.
  if (source == job.target) {
    uint32_t size = internalTypeSize(source);
    memcpy(job.out, value, size);
    job.setLength(size);
    return 0;
  }
  SQL_TIMESTAMP_STRUCT ts = asTimestamp(source, value);
  switch (job.target) {
    case InternalDate:  // from a timestamp
      // The check comes before the store, so a refused conversion leaves the target untouched.
      if (!job.dropNonZero(ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0))
        return 1;
      job.store(SQL_DATE_STRUCT{ts.year, ts.month, ts.day});
      return job.finish();
    case InternalTime:  // from a timestamp or a time with fraction; the date goes silently
      if (!job.dropNonZero(ts.fraction != 0)) return 1;
      job.store(SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second});
      return job.finish();
    case InternalTimeFraction:
      job.store(timeWithFraction(ts.hour, ts.minute, ts.second, ts.fraction));
      return 0;
    default:  // a timestamp from a date, a time or a time with fraction
      job.store(ts);
      return 0;
  }
}

}  // namespace

// Text is recognised by a nonzero unit size. Text to text, a date to a time and the reverse, and
// pairs with any other format fall through to BaseConvertNum with the original arguments; the job
// is then unused.
int BaseConvertDateTime(InternalType sourceFormat, const void *source, uint32_t sourceLength,
                        InternalType targetFormat, void *target, uint32_t *outLength,
                        uint32_t maximum, int16_t scale, uint16_t truncationMode, uint16_t flags) {
  DateTimeJob job{{targetFormat, target, outLength, maximum, scale, truncationMode, flags}};
  bool textSource = textUnitSize(sourceFormat) != 0;
  bool textTarget = textUnitSize(targetFormat) != 0;
  bool dateSource = isDateTimeFormat(sourceFormat);
  bool dateTarget = isDateTimeFormat(targetFormat);
  if (textTarget && dateSource) return writeDateTimeText(job, sourceFormat, source);
  if (dateTarget && textSource)
    return textToDateTime(job, makeConvText(sourceFormat, source, sourceLength));
  if (dateTarget && dateSource && dateTimePair(sourceFormat, targetFormat))
    return dateTimeToDateTime(job, sourceFormat, source);
  return BaseConvertNum(sourceFormat, source, sourceLength, targetFormat, target, outLength,
                        maximum, scale, truncationMode, flags);
}

// ------------------------------------------------------------ intervals

namespace {

constexpr int kIntervalCodes = 13;
constexpr uint64_t kMaxIntervalField = 4294967295u;
constexpr uint32_t kMaxMonthInYear = 11;
constexpr uint64_t kMonthsPerYear = 12;
constexpr uint64_t kSecondsPerDay = 86400;

// The class tells whether an interval counts in months or in seconds, and the mask which fields it
// has. Row 0 is empty so that a code can index the table directly, which makes knownInterval a
// precondition of each lookup.
struct IntervalRow {
  int intervalClass;
  int mask;
};

// By interval code 1 (year) to 13 (minute to second).
constexpr IntervalRow kIntervals[kIntervalCodes + 1] = {
    {0, 0},
    {IntervalYearMonth, IntervalFieldYear},
    {IntervalYearMonth, IntervalFieldMonth},
    {IntervalDayTime, IntervalFieldDay},
    {IntervalDayTime, IntervalFieldHour},
    {IntervalDayTime, IntervalFieldMinute},
    {IntervalDayTime, IntervalFieldSecond},
    {IntervalYearMonth, IntervalFieldYear | IntervalFieldMonth},
    {IntervalDayTime, IntervalFieldDay | IntervalFieldHour},
    {IntervalDayTime, IntervalFieldDay | IntervalFieldHour | IntervalFieldMinute},
    {IntervalDayTime,
     IntervalFieldDay | IntervalFieldHour | IntervalFieldMinute | IntervalFieldSecond},
    {IntervalDayTime, IntervalFieldHour | IntervalFieldMinute},
    {IntervalDayTime, IntervalFieldHour | IntervalFieldMinute | IntervalFieldSecond},
    {IntervalDayTime, IntervalFieldMinute | IntervalFieldSecond},
};

bool knownInterval(int code) { return code >= 1 && code <= kIntervalCodes; }

// The fields from the largest down, with their keywords, units (in months or
// seconds) and upper limits after another field.
struct FieldInfo {
  int bit;
  const char *keyword;
  uint64_t unit;
  uint64_t limitAfterOther;
};
// The order carries meaning: writing, parsing and splitting a total all walk this table from the
// largest unit down. Year and day have the full 32-bit limit because no field of their class can
// come before them.
constexpr FieldInfo kFields[] = {
    {IntervalFieldYear, "YEAR", kMonthsPerYear, kMaxIntervalField},
    {IntervalFieldMonth, "MONTH", 1, kMaxMonthInYear},
    {IntervalFieldDay, "DAY", kSecondsPerDay, kMaxIntervalField},
    {IntervalFieldHour, "HOUR", kSecondsPerHour, kMaxHour},
    {IntervalFieldMinute, "MINUTE", kSecondsPerMinute, kMaxMinute},
    {IntervalFieldSecond, "SECOND", 1, kMaxSecond},
};

// The two groups of fields share storage in a union, so the bit must belong to the interval's
// class. The pointer leads into v and is valid only as long as v is.
SQLUINTEGER *fieldOf(SQL_INTERVAL_STRUCT &v, int bit) {
  switch (bit) {
    case IntervalFieldYear: return &v.intval.year_month.year;
    case IntervalFieldMonth: return &v.intval.year_month.month;
    case IntervalFieldDay: return &v.intval.day_second.day;
    case IntervalFieldHour: return &v.intval.day_second.hour;
    case IntervalFieldMinute: return &v.intval.day_second.minute;
    default: return &v.intval.day_second.second;
  }
}

// The leading precision of a code from the column size n and the seconds
// precision s.
int64_t leadingPrecision(int code, int64_t n, int64_t s) {
  // Subtracts the room of everything behind the first field: 3 for "-mm", " hh" or ":mm", 6 for
  // two such fields, 9 for three, and one more plus s when there is a decimal point. DAY TO SECOND
  // with n = 15 and s = 3 leaves 15 - 10 - 3 = 2.
  switch (code) {
    case SQL_IS_YEAR_TO_MONTH:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_HOUR_TO_MINUTE: return n - 3;
    case SQL_IS_DAY_TO_MINUTE: return n - 6;
    case SQL_IS_DAY_TO_SECOND: return s == 0 ? n - 9 : n - 10 - s;
    case SQL_IS_HOUR_TO_SECOND: return s == 0 ? n - 6 : n - 7 - s;
    case SQL_IS_MINUTE_TO_SECOND: return s == 0 ? n - 3 : n - 4 - s;
    default: return n;
  }
}

// A bounded text builder.
struct TextOut {
  char *text;
  uint32_t size;
  uint32_t length = 0;
  void put(char c) {
    // One place is kept free for the terminator, which the caller adds at length. Characters that
    // do not fit are dropped without notice.
    if (length + 1 < size) text[length++] = c;
  }
  void put(const char *s) {
    while (*s) put(*s++);
  }
  // Returns the digit count of the number, which the caller compares with the leading precision.
  // No zeros are padded.
  uint32_t putNumber(uint64_t value) {
    char digits[24];
    uint32_t n = convert(digits, value);
    for (uint32_t i = 0; i < n; i++) put(digits[i]);
    return n;
  }
};

}  // namespace

void getMeaningfulIntervalFields(int code, int *intervalClass, int *mask) {
  // An unknown code leaves both outputs unchanged, so callers should set them beforehand.
  if (!knownInterval(code)) return;
  *intervalClass = kIntervals[code].intervalClass;
  *mask = kIntervals[code].mask;
}

// Five days 4:03:02.5 as DAY TO SECOND, with a column size of 13 and precision 1, gives INTERVAL
// '5 4:3:2.5' DAY(2) TO SECOND(1). The text is built locally and copied at the end, so a failure
// leaves the caller's buffer alone. That buffer must have room for the literal and its terminator.
int BaseConvertIntervalToString(int code, const SQL_INTERVAL_STRUCT *value, char *text,
                                int32_t columnSize, int16_t secondsPrecision) {
  if (!knownInterval(code)) return failConversion(BASE_ERR_BAD_CHARACTER);
  SQL_INTERVAL_STRUCT v = *value;
  int mask = kIntervals[code].mask;
  char literal[kIntervalTextSize];
  TextOut out{literal, sizeof literal};
  out.put("INTERVAL '");
  if (v.interval_sign == SQL_TRUE) out.put('-');
  uint32_t firstDigits = 0;
  const FieldInfo *first = nullptr;
  const FieldInfo *last = nullptr;
  for (const FieldInfo &f : kFields) {
    if (!(mask & f.bit)) continue;
    uint64_t field = *fieldOf(v, f.bit);
    if (first != nullptr) {
      // Only fields after the first have a natural limit: 30 hours are fine in an HOUR interval
      // but overflow behind a day.
      if (field > f.limitAfterOther) return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
      out.put(f.bit == IntervalFieldMonth ? '-' : last->bit == IntervalFieldDay ? ' ' : ':');
      out.putNumber(field);
    } else {
      first = &f;
      firstDigits = out.putNumber(field);
    }
    last = &f;
  }
  if (secondsPrecision < 0) return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
  uint32_t precision =
      secondsPrecision > (int16_t)kFractionDigits ? kFractionDigits : (uint32_t)secondsPrecision;
  bool seconds = (mask & IntervalFieldSecond) != 0;
  if (seconds) {
    uint32_t fraction = v.intval.day_second.fraction;
    if (fraction >= kNanosPerSecond) return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
    char digits[kFractionDigits];
    putNumber(digits, fraction, kFractionDigits);
    // Digits that the precision cannot show are an error here, not a truncation: 123000000 with
    // precision 2 fails on the '3'.
    for (uint32_t i = precision; i < kFractionDigits; i++)
      if (digits[i] != '0') return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
    if (precision > 0) {
      out.put('.');
      for (uint32_t i = 0; i < precision; i++) out.put(digits[i]);
    }
  }
  int64_t lead = leadingPrecision(code, columnSize, precision);
  // The cast of lead to unsigned below depends on this check, since a negative lead is smaller
  // than any digit count and fails here.
  if ((int64_t)firstDigits > lead) return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
  out.put("' ");
  out.put(first->keyword);
  out.put('(');
  out.putNumber((uint64_t)lead);
  // A single SECOND field puts both precisions into one pair of parentheses, as in SECOND(5,2).
  // With two ends, each keyword carries its own, and only seconds have one at the far end.
  if (first == last) {
    if (seconds) {
      out.put(',');
      out.putNumber(precision);
    }
    out.put(')');
  } else {
    out.put(") TO ");
    out.put(last->keyword);
    if (seconds) {
      out.put('(');
      out.putNumber(precision);
      out.put(')');
    }
  }
  literal[out.length] = '\0';
  memcpy(text, literal, out.length + 1);
  return 0;
}

namespace {

// Reads the interval literal's fields; a small cursor over the text.
struct IntervalReader {
  const char *p;

  void skipBlanks() {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  }
  bool number(uint64_t &value) {
    if (!isDigitCode((uint8_t)*p)) return false;
    value = 0;
    for (; isDigitCode((uint8_t)*p); p++) {
      value = value * 10 + (uint64_t)(*p - '0');
      // Checked after each digit, so the 64-bit value cannot wrap and the result fits a 32-bit
      // interval field.
      if (value > kMaxIntervalField) return false;
    }
    return true;
  }
};

}  // namespace

// Reads only what stands between the quotes. The words before and after are ignored, and the code
// alone decides which fields are expected. The text must be terminated, as the search for the
// quote and the cursor both run on until they meet a character that stops them.
int BaseConvertStringToInterval(int code, const char *text, SQL_INTERVAL_STRUCT *value) {
  if (!knownInterval(code)) return failConversion(BASE_ERR_BAD_CHARACTER);
  const char *quote = strchr(text, '\'');
  if (quote == nullptr) return failConversion(BASE_ERR_BAD_CHARACTER);
  IntervalReader r{quote + 1};
  SQLSMALLINT sign = SQL_FALSE;
  // The sign must follow the quote directly; blanks are allowed only behind it.
  if (*r.p == '+' || *r.p == '-') {
    sign = *r.p == '-' ? SQL_TRUE : SQL_FALSE;
    r.p++;
  }
  int mask = kIntervals[code].mask;
  // Starting from the caller's value keeps the fields that the code does not use, and working on a
  // copy leaves the caller's value unchanged on failure.
  SQL_INTERVAL_STRUCT parsed = *value;
  const FieldInfo *previous = nullptr;
  for (const FieldInfo &f : kFields) {
    if (!(mask & f.bit)) continue;
    if (previous != nullptr) {
      char separator = f.bit == IntervalFieldMonth         ? '-'
                       : previous->bit == IntervalFieldDay ? ' '
                                                           : ':';
      if (separator == ' ') {
        // Between day and hour the blank is itself the separator, so at least one is required, and
        // skipBlanks below takes the rest. Around '-' and ':' blanks are optional.
        if (*r.p != ' ' && !(*r.p >= '\t' && *r.p <= '\r'))
          return failConversion(BASE_ERR_BAD_CHARACTER);
      } else {
        r.skipBlanks();
        if (*r.p != separator) return failConversion(BASE_ERR_BAD_CHARACTER);
        r.p++;
      }
    }
    r.skipBlanks();
    uint64_t field = 0;
    // A SECOND interval may start with its point: '.5' reads as 0 seconds and a fraction of
    // 500000000. After another field the whole seconds are required.
    bool loneSecond = f.bit == IntervalFieldSecond && previous == nullptr && *r.p == '.';
    if (!loneSecond && !r.number(field)) return failConversion(BASE_ERR_BAD_CHARACTER);
    if (previous != nullptr && field > f.limitAfterOther)
      return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
    *fieldOf(parsed, f.bit) = (SQLUINTEGER)field;
    if (f.bit == IntervalFieldSecond) {
      uint32_t fraction = 0;
      if (*r.p == '.') {
        r.p++;
        uint32_t digits = 0;
        for (; isDigitCode((uint8_t)*r.p); r.p++, digits++) {
          // A tenth digit is refused instead of being dropped, which also keeps the fraction
          // within 32 bits. A point without digits is refused as well.
          if (digits == kFractionDigits) return failConversion(BASE_ERR_BAD_CHARACTER);
          fraction = fraction * 10 + (uint32_t)(*r.p - '0');
        }
        if (digits == 0) return failConversion(BASE_ERR_BAD_CHARACTER);
        for (; digits < kFractionDigits; digits++) fraction *= 10;
      }
      parsed.intval.day_second.fraction = fraction;
    }
    previous = &f;
  }
  r.skipBlanks();
  if (*r.p != '\'') return failConversion(BASE_ERR_BAD_CHARACTER);
  parsed.interval_type = (SQLINTERVAL)code;
  parsed.interval_sign = sign;
  *value = parsed;
  return 0;
}

// Adds the source up in the smallest unit of its class, months or seconds, and divides it among
// the target's fields. Months and seconds have no fixed ratio, so a change of class returns 1,
// with no error posted here. The target is written last, so it may be the same object as the
// source.
int BaseConvertInterval(int sourceCode, const SQL_INTERVAL_STRUCT *source, int targetCode,
                        SQL_INTERVAL_STRUCT *target) {
  if (!knownInterval(sourceCode) || !knownInterval(targetCode) ||
      kIntervals[sourceCode].intervalClass != kIntervals[targetCode].intervalClass)
    return 1;
  SQL_INTERVAL_STRUCT s = *source;
  int sourceMask = kIntervals[sourceCode].mask;
  int targetMask = kIntervals[targetCode].mask;
  uint64_t total = 0;
  for (const FieldInfo &f : kFields)
    if (sourceMask & f.bit) total += *fieldOf(s, f.bit) * f.unit;

  SQL_INTERVAL_STRUCT t;
  memset(&t, 0, sizeof t);
  for (const FieldInfo &f : kFields) {
    if (!(targetMask & f.bit)) continue;
    // Each field takes as much as it can and leaves the rest to the smaller ones. 1 day 2:30 is
    // 95400 seconds; for an HOUR target that gives 26 and leaves 1800, which raises the warning at
    // the end. The limit matters for the leading field: 4294967295 days do not fit as seconds.
    uint64_t field = total / f.unit;
    if (field > kMaxIntervalField) return failConversion(BASE_ERR_INTERVAL_OVERFLOW);
    *fieldOf(t, f.bit) = (SQLUINTEGER)field;
    total -= field * f.unit;
  }
  // The fraction is not part of the total, so it is carried over separately when both sides have
  // seconds.
  if ((sourceMask & IntervalFieldSecond) && (targetMask & IntervalFieldSecond))
    t.intval.day_second.fraction = s.intval.day_second.fraction;
  t.interval_type = (SQLINTERVAL)targetCode;
  t.interval_sign = s.interval_sign;
  *target = t;
  if (total != 0) postConversionError(BASE_ERR_FRACTION_TRUNCATED, 0, ErrTypeWarning);
  return 0;
}

// ------------------------------------------------------------ GUIDs

namespace {

// Where the parts of the text form begin.
constexpr uint32_t kGuidData1At = 1;
// Each part begins one place behind a hyphen, so the writer puts the hyphens at these positions
// minus 1.
constexpr uint32_t kGuidData2At = 10;
constexpr uint32_t kGuidData3At = 15;
constexpr uint32_t kGuidData4At = 20;
constexpr uint32_t kGuidData4RestAt = 25;
constexpr uint32_t kGuidDigitsEnd = 37;  // behind the last digit

}  // namespace

// The buffer must hold kGuidTextLength characters and the terminator. For Data1 to Data3 the last
// argument of hexify counts digits, while for Data4 it counts bytes: 2 bytes make the 4 digits
// before the last hyphen and 6 bytes the 12 after it.
int BaseStringFromGUID(SQLGUID guid, char *text) {
  if (text == nullptr) return 1;
  text[0] = '{';
  hexify(text + kGuidData1At, (uint32_t)guid.Data1, 8);
  text[kGuidData2At - 1] = '-';
  hexify(text + kGuidData2At, (uint32_t)guid.Data2, 4);
  text[kGuidData3At - 1] = '-';
  hexify(text + kGuidData3At, (uint32_t)guid.Data3, 4);
  text[kGuidData4At - 1] = '-';
  hexify(text + kGuidData4At, guid.Data4, 2);
  text[kGuidData4RestAt - 1] = '-';
  hexify(text + kGuidData4RestAt, guid.Data4 + 2, 6);
  text[kGuidDigitsEnd] = '}';
  text[kGuidTextLength] = '\0';
  return 0;
}

int BaseGUIDFromString(const char *text, SQLGUID *guid) {
  if (text == nullptr || text[0] != '{') return 1;
  // With 37 characters present, every digit position read below lies inside the text. The hyphens
  // and the closing brace are not examined.
  if (strnlen(text, kGuidDigitsEnd) < kGuidDigitsEnd) return failConversion(BASE_ERR_BAD_CHARACTER);
  uint8_t data1[4], data2[2], data3[2], data4[8];
  // The counts are hex digits here, two for each byte of the arrays. Decoding into local arrays
  // keeps the caller's GUID unchanged when a part is bad.
  if (dehexify(data1, text + kGuidData1At, 8) != 0 ||
      dehexify(data2, text + kGuidData2At, 4) != 0 ||
      dehexify(data3, text + kGuidData3At, 4) != 0 ||
      dehexify(data4, text + kGuidData4At, 4) != 0 ||
      dehexify(data4 + 2, text + kGuidData4RestAt, 12) != 0)
    return 1;
  // The text has the most significant digit first, so the bytes are read as big-endian: "12345678"
  // gives 0x12345678 on any host. Data4 is a plain byte array and is copied in text order.
  guid->Data1 = BIGEND_Get32(data1);
  guid->Data2 = BIGEND_Get16(data2);
  guid->Data3 = BIGEND_Get16(data3);
  memcpy(guid->Data4, data4, sizeof data4);
  return 0;
}
