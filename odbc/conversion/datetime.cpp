#include "odbc/conversion/datetime.h"

namespace {

constexpr int32_t kMonths = 12;
constexpr int32_t kMinYear = 1;
constexpr int32_t kMaxYear = 9999;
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

int32_t daysInMonth(int32_t year, int32_t month) {
  int32_t days = kDaysBefore[month] - kDaysBefore[month - 1];
  return month == 2 && isLeapYear(year) ? days + 1 : days;
}

}  // namespace

bool BaseIsValidDate(int32_t year, int32_t month, int32_t day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > kMonths || day < 1) return false;
  return day <= daysInMonth(year, month);
}

int32_t BaseDateToJulian(int32_t year, int32_t month, int32_t day) {
  if (month < 1 || month > kMonths) return 0;
  int32_t y = year - 1;
  int32_t days = y * kDaysPerYear + y / 4 - y / 100 + y / 400 + kDaysBefore[month - 1] + day;
  if (month > 2 && isLeapYear(year)) days++;
  return kJulianEpoch + days;
}

void BaseJulianToDate(int32_t julian, SQLSMALLINT *year, SQLUSMALLINT *month,
                      SQLUSMALLINT *day) {
  int32_t n = julian - kJulianFirstDay;  // days since 0001-01-01
  int32_t cycles400 = n / kDaysPer400Years;
  n %= kDaysPer400Years;
  int32_t cycles100 = n / kDaysPer100Years;
  if (cycles100 == 4) cycles100 = 3;  // the last day of a 400-year cycle
  n -= cycles100 * kDaysPer100Years;
  int32_t cycles4 = n / kDaysPer4Years;
  n %= kDaysPer4Years;
  int32_t years = n / kDaysPerYear;
  if (years == 4) years = 3;  // the last day of a leap cycle
  n -= years * kDaysPerYear;
  int32_t y = cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years + 1;
  int32_t m = 1;
  while (m < kMonths) {
    int32_t before = kDaysBefore[m] + (m >= 2 && isLeapYear(y) ? 1 : 0);
    if (n < before) break;
    m++;
  }
  int32_t monthStart = kDaysBefore[m - 1] + (m > 2 && isLeapYear(y) ? 1 : 0);
  *year = (SQLSMALLINT)y;
  *month = (SQLUSMALLINT)m;
  *day = (SQLUSMALLINT)(n - monthStart + 1);
}
