/*
 * Tests conversions among dates, times, timestamps, intervals, GUIDs and their text forms. Three
 * tables of cases go through BaseConvertDateTime by way of runCases; the tests after them call the
 * calendar, parsing, interval and GUID functions directly. Expected values are built by small
 * helpers and mostly compared as raw bytes, so the helpers clear whole structures before filling
 * them. Diagnostics collect in a ScopedErrorList, and takeDiags empties it between steps so that
 * each step is checked against its own errors.
 */
#include "odbc/conversion/datetime.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "odbc/tests/convcase.h"

using namespace conv_test;
using found_test::ScopedErrorList;

namespace {

constexpr InternalType Txt = InternalChar;
constexpr InternalType TimeFr = InternalTimeFraction;

// Builds a time with its fraction in billionths of a second, so half a second is 500000000.
InternalTimeWithFraction timeFr(int h, int m, int s, uint32_t f) {
  InternalTimeWithFraction t;
  // Three 16-bit fields fill six bytes and the 32-bit fraction starts at byte eight. The two bytes
  // between are set by no assignment and would make a byte comparison unpredictable.
  memset(&t, 0, sizeof t);  // the padding too
  t.hour = (SQLUSMALLINT)h;
  t.minute = (SQLUSMALLINT)m;
  t.second = (SQLUSMALLINT)s;
  t.fraction = f;
  return t;
}

// The length a format 25 value reports.
constexpr int64_t kTimeFrLength = sizeof(InternalTimeWithFraction);

// Ten fraction digits, one more than a timestamp can hold. In the parsing table F3In refuses this
// text, F2In and F3Out cut it to 123456789 with a warning, and F2Out cuts it silently.
const std::string k30 = "2004-01-01 10:11:12.1234567891";  // 30 characters

// Text into dates, times and timestamps.
const std::vector<Case> kParsing = {
    {Txt, "2004-02-30", InternalDate, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "2004-02-30", InternalDate, 0, 0, TruncWarn, F2In, 1, "", {BASE_ERR_DATETIME_OVERFLOW}},
    {Txt, "2004-02-29", InternalDate, 0, 0, TruncWarn, F3In, 0, raw(date(2004, 2, 29)), {}},
    {Txt, "1900-02-29", InternalDate, 0, 0, TruncWarn, F3Out, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "2000-02-29", InternalDate, 0, 0, TruncWarn, F3Out, 0, raw(date(2000, 2, 29)), {}},
    {Txt, "200a-01-01", InternalDate, 0, 0, TruncWarn, F2Out, 1, "", {BASE_ERR_DATETIME_OVERFLOW}},
    {Txt, "  2004-01-01\t", InternalDate, 0, 0, TruncWarn, F3In, 0, raw(date(2004, 1, 1)), {}},
    {InternalWChar,
     units(" 2004-01-01 ", sizeof(SQLWCHAR)),
     InternalDate,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(date(2004, 1, 1)),
     {}},
    // A timestamp's text into a date: the time dropped is reported.
    {Txt,
     "2004-01-01 10:00:00",
     InternalDate,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(date(2004, 1, 1)),
     {W14}},
    {Txt,
     "2004-01-01 00:00:00",
     InternalDate,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(date(2004, 1, 1)),
     {}},
    // Timestamps.
    {Txt,
     "2004-01-01 12:30",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(stamp(2004, 1, 1, 12, 30, 0, 0)),
     {}},
    {Txt,
     "2004-01-01",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(stamp(2004, 1, 1, 0, 0, 0, 0)),
     {}},
    {Txt,
     "2004-01-01 10:11:12.5",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(stamp(2004, 1, 1, 10, 11, 12, 500000000)),
     {}},
    {Txt,
     "2004-01-01 10:11:12",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(stamp(2004, 1, 1, 10, 11, 12, 0)),
     {}},
    {Txt, k30, InternalTimestamp, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_DATETIME_OVERFLOW}},
    {Txt,
     k30,
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F2In,
     0,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     {W14}},
    {Txt,
     k30,
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     {W14}},
    {Txt,
     k30,
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F2Out,
     0,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     {}},
    {Txt,
     "2004-01-01 10:11:12x5",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     1,
     "",
     {BASE_ERR_BAD_CHARACTER}},
    {Txt,
     "2004-01-01 10:11:12 5",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(stamp(2004, 1, 1, 10, 11, 12, 500000000)),
     {}},
    {Txt,
     "2004-01-01 10:11:12.5a",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F2In,
     1,
     "",
     {BASE_ERR_DATETIME_OVERFLOW}},
    {Txt,
     "2004-01-01 24:00:00",
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     1,
     "",
     {BASE_ERR_BAD_CHARACTER}},
    {Txt, "2004-01", InternalTimestamp, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt, "2004-01", InternalTimestamp, 0, 0, TruncWarn, F2In, 1, "", {BASE_ERR_DATETIME_OVERFLOW}},
    // Times: the shape of a time is parsed as one, anything else as a timestamp.
    {Txt, "12:30:45", InternalTime, 0, 0, TruncWarn, F3In, 0, raw(timeOf(12, 30, 45)), {}},
    {Txt, "12:30:45.123", InternalTime, 0, 0, TruncWarn, F3In, 0, raw(timeOf(12, 30, 45)), {}},
    {Txt,
     "12:30:45.123",
     TimeFr,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(timeFr(12, 30, 45, 123000000)),
     {},
     kTimeFrLength},
    {Txt, "12:61:00", InternalTime, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_BAD_CHARACTER}},
    {Txt,
     "2004-01-01 12:30:45",
     InternalTime,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(timeOf(12, 30, 45)),
     {W14}},
    {Txt,
     "2004-01-01 12:30:45.25",
     TimeFr,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(timeFr(12, 30, 45, 250000000)),
     {W14},
     kTimeFrLength},
    {Txt, "12:30", InternalTime, 0, 0, TruncWarn, F3In, 1, "", {BASE_ERR_BAD_CHARACTER}},
};

// Dates and times between each other.
const std::vector<Case> kValues = {
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 0, 0, 0)),
     InternalDate,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(date(2004, 1, 1)),
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 0, 0, 0)),
     InternalDate,
     0,
     0,
     TruncInputRules,
     F3In,
     1,
     "",
     {BASE_ERR_DATETIME_OVERFLOW}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 0, 0, 0)),
     InternalDate,
     0,
     0,
     TruncInputRules,
     F2In,
     0,
     raw(date(2004, 1, 1)),
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 0, 0, 0, 0)),
     InternalDate,
     0,
     0,
     TruncInputRules,
     F3In,
     0,
     raw(date(2004, 1, 1)),
     {}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 0)),
     InternalTime,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(timeOf(10, 11, 12)),
     {}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 5)),
     InternalTime,
     0,
     0,
     TruncWarn,
     F3Out,
     0,
     raw(timeOf(10, 11, 12)),
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 5)),
     InternalTime,
     0,
     0,
     TruncWarn,
     F3In,
     1,
     "",
     {BASE_ERR_DATETIME_OVERFLOW}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 5)),
     TimeFr,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(timeFr(10, 11, 12, 5)),
     {},
     kTimeFrLength},
    {TimeFr,
     raw(timeFr(10, 11, 12, 5)),
     InternalTime,
     0,
     0,
     TruncWarn,
     F2In,
     0,
     raw(timeOf(10, 11, 12)),
     {W14}},
    {InternalTime,
     raw(timeOf(10, 11, 12)),
     TimeFr,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(timeFr(10, 11, 12, 0)),
     {},
     kTimeFrLength},
    {InternalDate,
     raw(date(2004, 2, 29)),
     InternalTimestamp,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(stamp(2004, 2, 29, 0, 0, 0, 0)),
     {}},
    {InternalDate,
     raw(date(2004, 2, 29)),
     InternalDate,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(date(2004, 2, 29)),
     {}},
    // Every other pair is a number's.
    {InternalInteger,
     raw<int32_t>(2451545),
     InternalDate,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw(date(2000, 1, 1)),
     {}},
    {InternalDate,
     raw(date(2000, 1, 1)),
     InternalInteger,
     0,
     0,
     TruncWarn,
     F3In,
     0,
     raw<int32_t>(2451545),
     {}},
    {InternalTime,
     raw(timeOf(1, 2, 3)),
     InternalDate,
     0,
     0,
     TruncWarn,
     F3In,
     1,
     "",
     {BASE_ERR_OUT_OF_RANGE}},
    {Txt, "2451545", InternalDouble, 0, 0, TruncWarn, F3In, 0, raw<double>(2451545), {}},
};

// Text forms.
const std::vector<Case> kTexts = {
    {InternalDate, raw(date(2004, 2, 29)), Txt, 10, 0, TruncWarn, F3Out, 0, "2004-02-29", {}},
    {InternalDate, raw(date(4, 2, 9)), Txt, 10, 0, TruncWarn, F3Out, 0, "0004-02-09", {}},
    {InternalDate,
     raw(date(2004, 2, 29)),
     Txt,
     9,
     0,
     TruncWarn,
     F3Out,
     1,
     "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalDate,
     raw(date(2004, 2, 29)),
     Txt,
     9,
     0,
     TruncWarn,
     F3In,
     1,
     "",
     {BASE_ERR_RIGHT_TRUNCATION}},
    {InternalDate,
     raw(date(2004, 13, 1)),
     Txt,
     10,
     0,
     TruncWarn,
     F3Out,
     1,
     "",
     {BASE_ERR_BAD_DATETIME}},
    {InternalDate,
     raw(date(2004, 2, 29)),
     InternalUCS2,
     20,
     0,
     TruncWarn,
     F3Out,
     0,
     units("2004-02-29", 2),
     {}},
    {InternalDate,
     raw(date(2004, 2, 29)),
     InternalWChar,
     10 * sizeof(SQLWCHAR),
     0,
     TruncWarn,
     F3Out,
     0,
     units("2004-02-29", sizeof(SQLWCHAR)),
     {}},
    {InternalTime, raw(timeOf(1, 2, 3)), Txt, 8, 0, TruncWarn, F3Out, 0, "01:02:03", {}},
    {InternalTime,
     raw(timeOf(24, 0, 0)),
     Txt,
     8,
     0,
     TruncWarn,
     F3Out,
     1,
     "",
     {BASE_ERR_BAD_DATETIME}},
    {TimeFr, raw(timeFr(1, 2, 3, 500000000)), Txt, 20, 2, TruncWarn, F3Out, 0, "01:02:03.50", {}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 500000000)),
     Txt,
     40,
     3,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11:12.500",
     {}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 0)),
     Txt,
     40,
     0,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11:12",
     {}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     Txt,
     40,
     12,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11:12.123456789",
     {}},
    // Fraction digits, seconds or minutes the scale drops are reported.
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     Txt,
     40,
     3,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11:12.123",
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 0)),
     Txt,
     40,
     -2,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11",
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 0, 0)),
     Txt,
     40,
     -2,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11",
     {}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 0, 0)),
     Txt,
     40,
     -4,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10",
     {W14}},
    // Longer than the maximum: cut by modes 1 and 2, full length in mode 0.
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     Txt,
     25,
     9,
     TruncWarn,
     F3Out,
     0,
     "2004-01-01 10:11:12.12345",
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     Txt,
     25,
     9,
     TruncSilent,
     F3Out,
     0,
     "2004-01-01 10:11:12.12345",
     {},
     29},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     Txt,
     25,
     9,
     TruncInputRules,
     F3In,
     1,
     "",
     {BASE_ERR_RIGHT_TRUNCATION}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 123456789)),
     Txt,
     25,
     9,
     TruncInputRules,
     F2In,
     0,
     "2004-01-01 10:11:12.12345",
     {W14}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 0)),
     Txt,
     18,
     0,
     TruncWarn,
     F3Out,
     1,
     "",
     {BASE_ERR_OUT_OF_RANGE}},
    {InternalTimestamp,
     raw(stamp(2004, 1, 1, 10, 11, 12, 0)),
     InternalUCS2,
     36,
     0,
     TruncWarn,
     F3In,
     1,
     "",
     {BASE_ERR_RIGHT_TRUNCATION}},
};

// A case lists source type and bytes, target type, maximum size, scale, truncation mode and flags,
// then the expected result code, bytes and diagnostics, and in some cases the length reported.
TEST(DateTimeEngine, Tables) {
  // Unreadable text gives BASE_ERR_BAD_CHARACTER under the F3 flags and BASE_ERR_DATETIME_OVERFLOW
  // under the F2 flags. A clock time dropped on the way to a date is reported unless it is
  // midnight, where nothing is lost.
  runCases(BaseConvertDateTime, kParsing, "parsing");
  // The same loss can be a warning or an error: a timestamp at 10:00 into a date under
  // TruncInputRules fails with F3In but passes with a warning with F2In. Numbers stand for Julian
  // days, 2451545 being 2000-01-01.
  runCases(BaseConvertDateTime, kValues, "values");
  // The maximum counts bytes, so a ten-character date needs 20 in UCS2. Scale sets the fraction
  // digits, 12 being held to nine; -2 drops the seconds and -4 the minutes as well. A fraction may
  // be cut to fit, 29 characters becoming 25, but a limit of 18 characters would cut into the
  // seconds and is an error.
  runCases(BaseConvertDateTime, kTexts, "texts");
}

// The local date now.
SQL_DATE_STRUCT today() {
  time_t now = time(nullptr);
  struct tm local;
  // Fills the caller's own structure, unlike localtime, which hands out shared static storage.
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0, so both are shifted to calendar
  // numbers.
  return date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Compares the three date fields one by one, because the two structures are different types and
// the timestamp goes on with the clock time.
bool sameDate(const SQL_TIMESTAMP_STRUCT &ts, const SQL_DATE_STRUCT &d) {
  return ts.year == d.year && ts.month == d.month && ts.day == d.day;
}

// A time becomes a timestamp on today's date: the date before or after the
// call, so that midnight between them does not matter.
TEST(DateTimeEngine, TimesGetTodaysDate) {
  ScopedErrorList errors;
  struct Case {
    InternalType from;
    std::string source;
    SQL_TIMESTAMP_STRUCT clock;  // the date fields unused
  } cases[] = {
      {Txt, "23:59:59", stamp(0, 0, 0, 23, 59, 59, 0)},
      {Txt, "00:00:01.5", stamp(0, 0, 0, 0, 0, 1, 0)},
      {InternalTime, raw(timeOf(7, 8, 9)), stamp(0, 0, 0, 7, 8, 9, 0)},
      {TimeFr, raw(timeFr(7, 8, 9, 10)), stamp(0, 0, 0, 7, 8, 9, 10)},
  };
  for (const Case &c : cases) {
    // Taken again after the conversion. If midnight passes in between, the timestamp may carry
    // either date, and both are accepted.
    SQL_DATE_STRUCT before = today();
    SQL_TIMESTAMP_STRUCT ts;
    // Fills the target with a pattern no valid time has, so a field the conversion fails to write
    // reads 65535 and fails the comparisons.
    memset(&ts, 0xFF, sizeof ts);
    uint32_t length = 0;
    ASSERT_EQ(BaseConvertDateTime(c.from, c.source.data(), (uint32_t)c.source.size(),
                                  InternalTimestamp, &ts, &length, 0, 0, TruncWarn, F3Out),
              0)
        << c.source << " " << (takeDiags(errors).empty() ? "" : "diagnosed");
    SQL_DATE_STRUCT after = today();
    EXPECT_TRUE(sameDate(ts, before) || sameDate(ts, after));
    EXPECT_EQ(length, sizeof ts);
    EXPECT_EQ(ts.hour, c.clock.hour);
    EXPECT_EQ(ts.minute, c.clock.minute);
    EXPECT_EQ(ts.second, c.clock.second);
    // A fraction in time text is dropped without a diagnostic, 00:00:01.5 giving 0, while a TimeFr
    // source hands its fraction on, here 10.
    EXPECT_EQ(ts.fraction, c.clock.fraction);
  }
  EXPECT_TRUE(takeDiags(errors).empty());
}

// ------------------------------------------------------------ calendar

TEST(Calendar, JulianDayNumbers) {
  // Days are numbered by the Gregorian leap-year rules carried back to year 1, so 0001-01-01 is
  // day 1721426.
  EXPECT_EQ(BaseDateToJulian(1, 1, 1), 1721426);
  EXPECT_EQ(BaseDateToJulian(1970, 1, 1), 2440588);
  EXPECT_EQ(BaseDateToJulian(2000, 1, 1), 2451545);
  EXPECT_EQ(BaseDateToJulian(9999, 12, 31), kJulianLastDay);
  // Zero is the answer for an impossible date and lies below kJulianFirstDay, so it cannot be
  // mistaken for a day.
  EXPECT_EQ(BaseDateToJulian(2000, 13, 1), 0);
  // Every day of the calendar follows the one before.
  SQLSMALLINT y = 0;
  SQLUSMALLINT m = 0, d = 0;
  BaseJulianToDate(kJulianFirstDay, &y, &m, &d);
  // ASSERT, because the walk below compares each day with the one before and needs a correct
  // start.
  ASSERT_EQ(raw(date(y, m, d)), raw(date(1, 1, 1)));
  // Walks about 3.65 million days, checking each one's order, validity and conversion back to its
  // number.
  for (int32_t j = kJulianFirstDay + 1; j <= kJulianLastDay; j++) {
    SQLSMALLINT y2;
    SQLUSMALLINT m2, d2;
    BaseJulianToDate(j, &y2, &m2, &d2);
    // A successor is the next day, the first of the next month or the first of the next year. It
    // does not check that the old month was really over; a day skipped that way would shift the
    // end of the walk, which the comparison after the loop catches.
    bool next = (y2 == y && m2 == m && d2 == d + 1) || (y2 == y && m2 == m + 1 && d2 == 1) ||
                (y2 == y + 1 && m2 == 1 && d2 == 1);
    // Tested with a plain condition and left at the first failure, because a single slip would
    // otherwise be reported for millions of days.
    if (!next || !BaseIsValidDate(y2, m2, d2) || BaseDateToJulian(y2, m2, d2) != j) {
      ADD_FAILURE() << "day " << j << ": " << y2 << "-" << m2 << "-" << d2;
      break;
    }
    y = y2;
    m = m2;
    d = d2;
  }
  EXPECT_EQ(raw(date(y, m, d)), raw(date(9999, 12, 31)));
}

// Accepted years run from 1 to 9999. 1900 is no leap year, being divisible by 100 but not by 400,
// while 2000 is one.
TEST(Calendar, ValidateDate) {
  ScopedErrorList errors;
  struct Case {
    int y, m, d, rc;
  } cases[] = {{2004, 2, 29, 0}, {1900, 2, 29, 1}, {2000, 2, 29, 0},
               {2001, 4, 31, 1}, {2001, 5, 31, 0}, {0, 1, 1, 1},
               {10000, 1, 1, 1}, {2001, 0, 1, 1},  {2001, 1, 0, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(BaseValidateDate(c.y, c.m, c.d), c.rc) << c.y << "-" << c.m << "-" << c.d;
    // Taking the diagnostics in each round empties the list, so a refusal has to post exactly one
    // and a valid date none.
    EXPECT_EQ(takeDiags(errors), c.rc ? Diags{BASE_ERR_BAD_DATETIME} : Diags{});
  }
}

TEST(DateTimeParsers, FixedPositions) {
  ScopedErrorList errors;
  SQL_DATE_STRUCT d;
  // No length is passed: the date is read from the first ten characters and what follows is
  // ignored.
  ASSERT_EQ(BaseStrToDate("2004-02-29 and more", &d, F3In), 0);
  EXPECT_EQ(raw(d), raw(date(2004, 2, 29)));
  // The same short text is tried with both flags; the list afterwards shows the two different
  // errors in the order of the calls.
  EXPECT_EQ(BaseStrToDate("2004-02", &d, F3In), 1);
  EXPECT_EQ(BaseStrToDate("2004-02", &d, F2In), 1);
  EXPECT_EQ(takeDiags(errors), (Diags{BASE_ERR_BAD_CHARACTER, BASE_ERR_DATETIME_OVERFLOW}));

  SQL_TIME_STRUCT t;
  ASSERT_EQ(BaseStrToTime("23:59:59", 8, &t, InternalTime, F3In), 0);
  EXPECT_EQ(raw(t), raw(timeOf(23, 59, 59)));
  InternalTimeWithFraction tf;
  // Length 9 takes in the terminating null of the literal. It counts as the end of the time, and
  // the fraction becomes 0.
  ASSERT_EQ(BaseStrToTime("01:02:03", 9, &tf, TimeFr, F3In), 0);
  EXPECT_EQ(raw(tf), raw(timeFr(1, 2, 3, 0)));
  // A blank may stand in place of the point. Digits are read from the left as a decimal fraction,
  // so 000012 is twelve millionths of a second, or 12000 billionths.
  ASSERT_EQ(BaseStrToTime("01:02:03 000012", 15, &tf, TimeFr, F3In), 0);
  EXPECT_EQ(tf.fraction, 12000u);
  EXPECT_EQ(BaseStrToTime("01:02:03a5", 10, &tf, TimeFr, F3In), 1);
  // Seconds end at 59, so a leap second's 60 is refused.
  EXPECT_EQ(BaseStrToTime("01:02:60", 8, &t, InternalTime, F2Out), 1);
  EXPECT_EQ(takeDiags(errors), (Diags{BASE_ERR_BAD_CHARACTER, BASE_ERR_DATETIME_OVERFLOW}));

  SQL_TIMESTAMP_STRUCT ts;
  // A lone hour digit counts as the tens: the text ends in 1 and the hour read is 10. Minutes and
  // seconds that are missing become 0.
  ASSERT_EQ(BaseStrToTimestamp("2004-01-01 1", 12, &ts, F3In), 0);
  EXPECT_EQ(raw(ts), raw(stamp(2004, 1, 1, 10, 0, 0, 0)));
  EXPECT_TRUE(takeDiags(errors).empty());

  // isValidTime decides by shape and needs all of hours, minutes and seconds. A bare trailing
  // point still passes; 12:30 does not, which is why the parsing table expects it to fail as a
  // timestamp.
  struct Shape {
    const char *text;
    bool time;
  } shapes[] = {{"12:30:45", true},  {"12:30:45.5", true}, {"12:30", false},
                {"12-30-45", false}, {"12:30:45x", false}, {"2004-01-01", false},
                {"12:30:45.", true}};
  for (const Shape &s : shapes)
    EXPECT_EQ(isValidTime(s.text, (uint32_t)strlen(s.text)), s.time) << s.text;
}

// ------------------------------------------------------------ intervals

SQL_INTERVAL_STRUCT yearMonth(int code, bool negative, uint32_t y, uint32_t m) {
  SQL_INTERVAL_STRUCT v;
  // Year and month share a union with the larger day-time fields. Clearing everything first gives
  // the unused bytes a known value for byte comparisons.
  memset(&v, 0, sizeof v);
  // Takes the interval codes 1 to 13, such as 7 for SQL_IS_YEAR_TO_MONTH, not the type codes above
  // 100.
  v.interval_type = (SQLINTERVAL)code;
  v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  v.intval.year_month.year = y;
  v.intval.year_month.month = m;
  return v;
}

SQL_INTERVAL_STRUCT dayTime(int code, bool negative, uint32_t d, uint32_t h, uint32_t mi,
                            uint32_t s, uint32_t f) {
  SQL_INTERVAL_STRUCT v;
  memset(&v, 0, sizeof v);
  v.interval_type = (SQLINTERVAL)code;
  v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
  // The order follows the structure: day, hour, minute, second, fraction.
  v.intval.day_second = {d, h, mi, s, f};
  return v;
}

TEST(Intervals, LiteralText) {
  ScopedErrorList errors;
  struct Case {
    int code;
    SQL_INTERVAL_STRUCT value;
    // The digits allowed for the leading field follow from this size less the room of the later
    // fields: DAY TO SECOND with size 13 and precision 1 loses 9 for the blank and hh:mm:ss and 2
    // for the point and digit, leaving DAY(2). A day of 123 at size 5 for DAY TO HOUR is therefore
    // too long.
    int32_t columnSize;
    // Digits after the point. A fraction that does not fit is refused rather than cut, so .55 at
    // precision 1 is an error, and so is a negative precision.
    int16_t secondsPrecision;
    const char *text;  // null: error 40
  } cases[] = {
      {SQL_IS_YEAR_TO_MONTH, yearMonth(7, true, 3, 11), 5, 0, "INTERVAL '-3-11' YEAR(2) TO MONTH"},
      {SQL_IS_DAY_TO_MINUTE, dayTime(9, false, 1, 2, 3, 0, 0), 8, 0,
       "INTERVAL '1 2:3' DAY(2) TO MINUTE"},
      {SQL_IS_YEAR, yearMonth(1, false, 0, 0), 1, 0, "INTERVAL '0' YEAR(1)"},
      {SQL_IS_MONTH, yearMonth(2, false, 0, 47), 3, 0, "INTERVAL '47' MONTH(3)"},
      {SQL_IS_SECOND, dayTime(6, false, 0, 0, 0, 5, 250000000), 6, 2,
       "INTERVAL '5.25' SECOND(6,2)"},
      {SQL_IS_DAY_TO_SECOND, dayTime(10, true, 1, 2, 3, 4, 500000000), 13, 1,
       "INTERVAL '-1 2:3:4.5' DAY(2) TO SECOND(1)"},
      {SQL_IS_MINUTE_TO_SECOND, dayTime(13, false, 0, 0, 3, 4, 0), 5, 0,
       "INTERVAL '3:4' MINUTE(2) TO SECOND(0)"},
      {SQL_IS_HOUR_TO_MINUTE, dayTime(11, false, 0, 100, 59, 0, 0), 6, 0,
       "INTERVAL '100:59' HOUR(3) TO MINUTE"},
      {SQL_IS_YEAR_TO_MONTH, yearMonth(7, false, 3, 12), 5, 0, nullptr},
      {SQL_IS_DAY_TO_HOUR, dayTime(8, false, 1, 24, 0, 0, 0), 5, 0, nullptr},
      {SQL_IS_HOUR_TO_SECOND, dayTime(12, false, 0, 1, 60, 0, 0), 9, 0, nullptr},
      {SQL_IS_SECOND, dayTime(6, false, 0, 0, 0, 5, 550000000), 6, 1, nullptr},
      {SQL_IS_SECOND, dayTime(6, false, 0, 0, 0, 5, 1000000000), 6, 9, nullptr},
      {SQL_IS_SECOND, dayTime(6, false, 0, 0, 0, 5, 0), 6, -1, nullptr},
      {SQL_IS_DAY_TO_HOUR, dayTime(8, false, 123, 1, 0, 0, 0), 5, 0, nullptr},
  };
  for (const Case &c : cases) {
    char text[kIntervalTextSize];
    // With no zero byte in the buffer beforehand, the string comparison succeeds only if the
    // function writes its own terminator.
    memset(text, 0x7F, sizeof text);
    int rc = BaseConvertIntervalToString(c.code, &c.value, text, c.columnSize, c.secondsPrecision);
    if (c.text != nullptr) {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_STREQ(text, c.text);
      EXPECT_TRUE(takeDiags(errors).empty());
    } else {
      // On failure the buffer is not looked at; the result and the single diagnostic are what
      // count.
      EXPECT_EQ(rc, 1) << c.code;
      EXPECT_EQ(takeDiags(errors), Diags{BASE_ERR_INTERVAL_OVERFLOW}) << c.code;
    }
  }
}

// The quotes are required, the INTERVAL keyword and qualifier are not. The leading field may
// exceed its usual range, so 75 seconds or 25 hours pass, but a later field may not: '1 24'
// overflows. A leading number beyond 4294967295 counts as a bad character, not as an overflow.
TEST(Intervals, ParseLiteralText) {
  ScopedErrorList errors;
  struct Case {
    int code;
    const char *text;
    int error;  // 0: parsed into expected
    SQL_INTERVAL_STRUCT expected;
  } cases[] = {
      {7, "INTERVAL '-3-11' YEAR TO MONTH", 0, yearMonth(7, true, 3, 11)},
      {7, "'+3-11'", 0, yearMonth(7, false, 3, 11)},
      {7, "'1-12'", BASE_ERR_INTERVAL_OVERFLOW, {}},
      {7, "'3-11", BASE_ERR_BAD_CHARACTER, {}},
      {7, "3-11", BASE_ERR_BAD_CHARACTER, {}},
      {7, "", BASE_ERR_BAD_CHARACTER, {}},
      {10, "' 1  2:03:04.123456789 '", 0, dayTime(10, false, 1, 2, 3, 4, 123456789)},
      {10, "'1 2:3:4.1234567891'", BASE_ERR_BAD_CHARACTER, {}},
      {10, "'1 2:3:4.'", BASE_ERR_BAD_CHARACTER, {}},
      {6, "'.5'", 0, dayTime(6, false, 0, 0, 0, 0, 500000000)},
      {6, "'75'", 0, dayTime(6, false, 0, 0, 0, 75, 0)},
      {8, "'1 24'", BASE_ERR_INTERVAL_OVERFLOW, {}},
      {4, "'25'", 0, dayTime(4, false, 0, 25, 0, 0, 0)},
      {3, "'4294967295'", 0, dayTime(3, false, 4294967295u, 0, 0, 0, 0)},
      {3, "'4294967296'", BASE_ERR_BAD_CHARACTER, {}},
      {12, "'1:60:00'", BASE_ERR_INTERVAL_OVERFLOW, {}},
      {9, "'1:2:3'", BASE_ERR_BAD_CHARACTER, {}},
      {2, "'-x'", BASE_ERR_BAD_CHARACTER, {}},
  };
  for (const Case &c : cases) {
    SQL_INTERVAL_STRUCT v;
    // The parser leaves alone the fields its code does not cover, so they must be zero beforehand
    // to equal the bytes of the expected value.
    memset(&v, 0, sizeof v);
    int rc = BaseConvertStringToInterval(c.code, c.text, &v);
    EXPECT_EQ(rc, c.error ? 1 : 0) << c.text;
    EXPECT_EQ(takeDiags(errors), c.error ? Diags{c.error} : Diags{}) << c.text;
    // Refused texts have no expected value, so the structure is compared on success alone.
    if (c.error == 0) {
      EXPECT_EQ(raw(v), raw(c.expected)) << c.text;
    }
  }
  // Fields outside the code are not written.
  SQL_INTERVAL_STRUCT v;
  // Set to all ones to tell a field left alone from one written as zero: after parsing a plain
  // year, the month must still read 0xFFFFFFFF.
  memset(&v, 0xFF, sizeof v);
  ASSERT_EQ(BaseConvertStringToInterval(SQL_IS_YEAR, "'5'", &v), 0);
  EXPECT_EQ(v.intval.year_month.year, 5u);
  EXPECT_EQ(v.intval.year_month.month, 0xFFFFFFFFu);
  EXPECT_EQ(v.interval_type, SQL_IS_YEAR);
  EXPECT_EQ(v.interval_sign, SQL_FALSE);
}

// Units are carried within a class: 1 day 2:03:04 is 24 + 2 = 26 hours with a warning for the
// minutes and seconds lost, and 47 months are 3 years 11 months with nothing lost. A dropped
// fraction alone goes unreported, as with 120 seconds into 2 minutes.
TEST(Intervals, ConvertBetweenCodes) {
  ScopedErrorList errors;
  struct Case {
    SQL_INTERVAL_STRUCT source;
    int targetCode;
    int rc;
    Diags diags;
    SQL_INTERVAL_STRUCT expected;
  } cases[] = {
      {dayTime(10, false, 1, 2, 3, 4, 0), SQL_IS_HOUR, 0, {W14}, dayTime(4, false, 0, 26, 0, 0, 0)},
      {yearMonth(2, true, 0, 47), SQL_IS_YEAR_TO_MONTH, 0, {}, yearMonth(7, true, 3, 11)},
      {yearMonth(2, false, 0, 47), SQL_IS_YEAR, 0, {W14}, yearMonth(1, false, 3, 0)},
      {dayTime(6, false, 0, 0, 0, 125, 7),
       SQL_IS_MINUTE_TO_SECOND,
       0,
       {},
       dayTime(13, false, 0, 0, 2, 5, 7)},
      {dayTime(6, false, 0, 0, 0, 120, 7), SQL_IS_MINUTE, 0, {}, dayTime(5, false, 0, 0, 2, 0, 0)},
      {dayTime(3, false, 4294967295u, 0, 0, 0, 0),
       SQL_IS_HOUR,
       1,
       {BASE_ERR_INTERVAL_OVERFLOW},
       {}},
      {dayTime(3, false, 1, 0, 0, 0, 0), SQL_IS_YEAR, 1, {}, {}},
  };
  for (const Case &c : cases) {
    SQL_INTERVAL_STRUCT t;
    memset(&t, 0, sizeof t);
    // Two kinds of refusal appear: 4294967295 days exceed 32 bits once multiplied by 24 and post
    // an overflow, while a day interval into years fails without a diagnostic.
    EXPECT_EQ(BaseConvertInterval(c.source.interval_type, &c.source, c.targetCode, &t), c.rc);
    EXPECT_EQ(takeDiags(errors), c.diags);
    if (c.rc == 0) {
      EXPECT_EQ(raw(t), raw(c.expected)) << c.targetCode;
    }
  }
}

TEST(Intervals, MeaningfulFields) {
  int cls = -1, mask = -1;
  getMeaningfulIntervalFields(SQL_IS_DAY_TO_SECOND, &cls, &mask);
  EXPECT_EQ(cls, IntervalDayTime);
  // Four bits are set, one for each of day, hour, minute and second.
  EXPECT_EQ(mask, 15);
  getMeaningfulIntervalFields(SQL_IS_YEAR_TO_MONTH, &cls, &mask);
  EXPECT_EQ(cls, IntervalYearMonth);
  // 48 is 32 + 16, two bits for year and month that lie clear of the four day-time bits.
  EXPECT_EQ(mask, 48);
  getMeaningfulIntervalFields(14, &cls, &mask);
  EXPECT_EQ(mask, 48);
}

// ------------------------------------------------------------ GUIDs

class GuidText : public found_test::CatalogueTest {};

TEST_F(GuidText, WrittenAndRead) {
  ScopedErrorList errors;
  SQLGUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Room for the text, its terminator and one guard byte, which is checked below to still hold
  // 0x7F.
  char text[kGuidTextLength + 2];
  memset(text, 0x7F, sizeof text);
  ASSERT_EQ(BaseStringFromGUID(g, text), 0);
  // The first three groups are printed as numbers and the last two from the bytes of Data4 in
  // order, 4 and 5 giving 0405. Letters are written in upper case.
  EXPECT_STREQ(text, "{00000001-0002-0003-0405-060708090A0B}");
  EXPECT_EQ(text[kGuidTextLength + 1], 0x7F);
  SQLGUID back;
  memset(&back, 0, sizeof back);
  ASSERT_EQ(BaseGUIDFromString(text, &back), 0);
  // A byte comparison is enough here because the 16 bytes of a GUID have no gaps between the
  // fields.
  EXPECT_EQ(memcmp(&back, &g, sizeof g), 0);

  // Hex digits are read in either case, and the x in the last place shows that the closing brace
  // is not checked.
  ASSERT_EQ(BaseGUIDFromString("{89abcdef-ABCD-ef01-a2b3-c4d5e6f70819x", &back), 0);
  EXPECT_EQ(back.Data1, 0x89ABCDEFu);
  EXPECT_EQ(back.Data2, 0xABCD);
  EXPECT_EQ(back.Data3, 0xEF01);
  const uint8_t data4[8] = {0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08, 0x19};
  EXPECT_EQ(memcmp(back.Data4, data4, 8), 0);
  // A missing buffer is refused by the result alone, as the empty diagnostics on the next line
  // confirm.
  EXPECT_EQ(BaseStringFromGUID(back, nullptr), 1);
  EXPECT_TRUE(takeDiags(errors).empty());

  // No brace, no text: no diagnostic; a bad digit: the decoder's own.
  EXPECT_EQ(BaseGUIDFromString("00000001-0002-0003-0405-060708090A0B}", &back), 1);
  EXPECT_EQ(BaseGUIDFromString(nullptr, &back), 1);
  EXPECT_EQ(errors.list.count, 0u);
  EXPECT_EQ(BaseGUIDFromString("{0000000G-0002-0003-0405-060708090A0B}", &back), 1);
  ASSERT_EQ(errors.list.count, 1u);
  EXPECT_EQ(errors.lastNumber(), 2708);
  // Clears the decoder's error so that takeDiags below sees nothing but the one for the shortened
  // text.
  errors.list.deleteContents();
  // This text starts with a brace but ends inside the third group. Unlike a missing brace, that is
  // reported, as a bad character.
  EXPECT_EQ(BaseGUIDFromString("{00000001-0002", &back), 1);
  EXPECT_EQ(takeDiags(errors), Diags{BASE_ERR_BAD_CHARACTER});
}

}  // namespace
