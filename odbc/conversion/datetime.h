// Date, time, interval and GUID values: the calendar and Julian day numbers
// through which dates become numbers.
#ifndef TARNW_ODBC_CONVERSION_DATETIME_H
#define TARNW_ODBC_CONVERSION_DATETIME_H

#include <stdint.h>

#include "odbc/conversion/convtypes.h"

// Julian day numbers of 0001-01-01 and 9999-12-31, the calendar's range.
constexpr int32_t kJulianFirstDay = 1721426;
constexpr int32_t kJulianLastDay = 5373484;

// True when the date keeps the calendar rules (year 1 to 9999, month 1 to
// 12, the month's days with leap years of the Gregorian calendar).
bool BaseIsValidDate(int32_t year, int32_t month, int32_t day);

// The Julian day number of a date of the proleptic Gregorian calendar; 0 for
// a month outside 1 to 12.
int32_t BaseDateToJulian(int32_t year, int32_t month, int32_t day);
// The date of a Julian day number from kJulianFirstDay up.
void BaseJulianToDate(int32_t julian, SQLSMALLINT *year, SQLUSMALLINT *month, SQLUSMALLINT *day);

#endif
