// Date, time, interval and GUID values: the calendar and Julian day numbers
// through which dates become numbers, the text forms of dates and times and
// their parsers, the date and time engine, interval literal text, the
// conversion between interval types and the text form of GUIDs.
#ifndef TARNW_ODBC_CONVERSION_DATETIME_H
#define TARNW_ODBC_CONVERSION_DATETIME_H

#include <stdint.h>

#include "odbc/conversion/convtypes.h"
#include "odbc/conversion/numengine.h"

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

// 0 for a valid date, else error 36 posted and 1.
int BaseValidateDate(int32_t year, int32_t month, int32_t day);

// Parsers of date and time text at fixed positions (year 0-3, month 5-6,
// day 8-9; hour 0-1, minute 3-4, second 6-7; a timestamp's time from 11 and
// its fraction from 20). A failure posts error 41 for ODBC 3 applications
// and 37 for ODBC 2 applications (flag word) and returns 1.
int BaseStrToDate(const char *text, SQL_DATE_STRUCT *date, uint16_t flags);
// target: InternalTime (out is SQL_TIME_STRUCT, a fraction ignored) or
// InternalTimeFraction (out is InternalTimeWithFraction).
int BaseStrToTime(const char *text, uint32_t length, void *out, InternalType target,
                  uint16_t flags);
int BaseStrToTimestamp(const char *text, uint32_t length, SQL_TIMESTAMP_STRUCT *timestamp,
                       uint16_t flags);
// True when the text has the shape of a time: hh:mm:ss, optionally followed
// by '.' and more.
bool isValidTime(const char *text, uint32_t length);

// The date and time engine: dates, times, timestamps and times with fraction
// between each other and their text forms; every other pair goes to
// BaseConvertNum. The arguments as BaseConvertNum's. 0, or 1 after posting
// an error.
int BaseConvertDateTime(InternalType sourceFormat, const void *source, uint32_t sourceLength,
                        InternalType targetFormat, void *target, uint32_t *outLength,
                        uint32_t maximum, int16_t scale, uint16_t truncationMode, uint16_t flags);

// ------------------------------------------------------------ intervals

// Bytes reported for an interval structure.
constexpr uint32_t kIntervalLength = sizeof(SQL_INTERVAL_STRUCT);
// A buffer of this size holds every interval literal and its NUL.
constexpr uint32_t kIntervalTextSize = 96;

// Interval classes and the field bits of an interval code.
enum IntervalClass { IntervalYearMonth = 1, IntervalDayTime = 2 };
enum IntervalField : int {
  IntervalFieldSecond = 1,
  IntervalFieldMinute = 2,
  IntervalFieldHour = 4,
  IntervalFieldDay = 8,
  IntervalFieldMonth = 16,
  IntervalFieldYear = 32
};

// The class and field mask of an interval code 1 to 13; other codes leave
// both untouched.
void getMeaningfulIntervalFields(int code, int *intervalClass, int *mask);

// Writes the interval literal ("INTERVAL '-3-11' YEAR(2) TO MONTH") with the
// leading precision taken from the column size; text must hold
// kIntervalTextSize bytes. 0, or 1 with error 40.
int BaseConvertIntervalToString(int code, const SQL_INTERVAL_STRUCT *value, char *text,
                                int32_t columnSize, int16_t secondsPrecision);
// Reads an interval literal's value (from behind its first quote) as the
// fields of code. 0, or 1 with error 41 (not an interval) or 40 (a field out
// of range).
int BaseConvertStringToInterval(int code, const char *text, SQL_INTERVAL_STRUCT *value);
// Converts between interval codes of one class (1 without a diagnostic for
// codes of different classes); a remainder no target field takes gives
// warning 14. 0, or 1 with error 40 for a field above 4294967295.
int BaseConvertInterval(int sourceCode, const SQL_INTERVAL_STRUCT *source, int targetCode,
                        SQL_INTERVAL_STRUCT *target);

// ------------------------------------------------------------ GUIDs

// Characters of a GUID's text form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
constexpr uint32_t kGuidTextLength = 38;

// Writes the text form and a NUL (upper-case digits); 1 when text is null.
int BaseStringFromGUID(SQLGUID guid, char *text);
// Reads the text form (either case; '{' required, the '-' and the closing
// brace not checked). 1 without a diagnostic for a missing '{', with error
// 41 for a text shorter than the form's digits, or with the hexadecimal
// decoder's diagnostic at a bad digit.
int BaseGUIDFromString(const char *text, SQLGUID *guid);

#endif
