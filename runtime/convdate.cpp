// Conversion library, dates and times: formatting and scanning by a format,
// the ODBC texts, checks and the day of week.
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
// Dates and times

namespace {

// The order is that of the CONV_NAME_ groups: days from Sunday, short days, months, short months,
// then the two markers. Scanning is case-sensitive, so with these defaults a short month must read
// JAN, not Jan.
const char *const kBuiltinNames[CONV_NAME_ERA] = {
    "Sunday",   "Monday",   "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",  "Sun",
    "Mon",      "Tue",      "Wed",     "Thu",       "Fri",      "Sat",    "January",   "February",
    "March",    "April",    "May",     "June",      "July",     "August", "September", "October",
    "November", "December", "JAN",     "FEB",       "MAR",      "APR",    "MAY",       "JUN",
    "JUL",      "AUG",      "SEP",     "OCT",       "NOV",      "DEC",    "AM",        "PM"};

// A caller's table may have gaps: a null entry falls back to the built-in name. Entries from
// CONV_NAME_ERA on have no built-in, so there the result can be null.
const char *nameAt(const char *const *names, int32_t i) {
  if (names && names[i]) return names[i];
  return i < CONV_NAME_ERA ? kBuiltinNames[i] : nullptr;
}

// The order must match the letters in CONV_FIELD_LETTERS, because parseField turns a letter's
// position into the type. The rule table in scanField is indexed by it too.
enum FieldType { F_D, F_F, F_H, F_I, F_M, F_P, F_Q, F_S, F_T, F_U, F_V, F_W, F_Y, F_Z, F_E, F_J };

// The eras: first day and the year before the era's year 1.
struct Era {
  // Subtracting base from a calendar year gives the year of the era: 1989 - 1988 = 1.
  int16_t year, month, day, base;
};
const Era kEras[4] = {
    {1868, 9, 8, 1867}, {1912, 7, 31, 1911}, {1926, 12, 26, 1925}, {1989, 1, 8, 1988}};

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
  // Reads an optional flag, width and precision, then the letter. "%-9.9F" gives flag '-', width
  // 9, precision 9 and length 6. When the result is false, *fmtField may be partly filled.
  const char *p = f + 1;
  fmtField->flag = 0;
  if (*p == '-' || *p == '0') fmtField->flag = *p++;
  fmtField->width = -1;
  // Widths run from 1 to 999; zero or a fourth digit is refused. The 1000-byte window in
  // Scanner::number relies on this limit.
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
  // strchr also finds the terminating zero, so the end of the format is ruled out first.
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
  // Partial dates pass: day 31 without a month, or 29 February without a year, is not refused.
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

// p must not exceed 9, since 10^10 does not fit in int32. Zero or a negative p gives 1.
int32_t powerOf10(int p) {
  int32_t v = 1;
  while (p-- > 0) v *= 10;
  return v;
}

// Keys compare in date order because month and day together stay below 10000: 8 January 1989
// becomes 19890108.
int dateKey(int32_t y, int32_t m, int32_t d) { return y * 10000 + m * 100 + d; }

// The era of a valid date, or -1 before the first one.
int eraOf(const CONV_DateTime &r) {
  int key = dateKey(r.year, r.month, r.day);
  // Going from the latest era back makes the first hit the right one: 30 July 1912 misses era 1 by
  // a day and falls to era 0.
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
    // The width is exact: longer text keeps its first characters, shorter text is padded. Width 3
    // turns Monday into Mon, and 5 with flag '0' and width 2 becomes 05. With '-' the text comes
    // first and spaces follow.
    size_t core = len, pad = 0;
    if (fmtField.width > 0) {
      if (core > (size_t)fmtField.width) core = (size_t)fmtField.width;
      pad = (size_t)fmtField.width - core;
    }
    bool leftJustified = fmtField.flag == '-';
    char padChar = fmtField.flag == '0' ? '0' : ' ';
    size_t total = core + pad;
    // Taken before the loop, which uses up the room it measures.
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
      // Hours 0, 12 and 24 print as 12, and 13 prints as 1.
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
      *text =
          nameAt(names, (fmtField.type == F_T ? CONV_NAME_DAY : CONV_NAME_SHORT_DAY) + r.dayOfWeek);
      return CONV_OK;
    case F_V:
    case F_W:
      if (r.month < 1 || r.month > 12) return CONV_BAD_MONTH;
      *text = nameAt(
          names, (fmtField.type == F_V ? CONV_NAME_MONTH : CONV_NAME_SHORT_MONTH) + r.month - 1);
      return CONV_OK;
    case F_Y:
      if (!isSet(r.year)) return CONV_BAD_YEAR;
      // The remainder of a negative year is negative, hence the added 100: -1 gives 99. 2005 gives
      // 5, and only a zero-padded width makes that 05.
      printC(scratch, scratchSize, "%d", ((r.year % 100) + 100) % 100);
      return CONV_OK;
    case F_Z:
      if (!isSet(r.year)) return CONV_BAD_YEAR;
      printC(scratch, scratchSize, "%d", r.year);
      return CONV_OK;
    case F_F: {
      int32_t p = r.precision;
      // Without a precision in the record the scale is unknown, so the fraction prints as a plain
      // number with no leading zeros.
      if (!isSet(p)) {
        if (r.fraction < 0 || r.fraction > 999999999) return CONV_BAD_FRACTION;
        printC(scratch, scratchSize, "%d", r.fraction);
        return CONV_OK;
      }
      // Has to come before powerOf10, which cannot take more than 9.
      if (p < 1 || p > 9) return CONV_BAD_FRACTION_BASE;
      if (r.fraction < 0 || r.fraction >= powerOf10(p)) return CONV_BAD_FRACTION;
      // Fraction 45 at precision 3 is 045, and a format precision of 6 extends it to 045000. A
      // smaller format precision does not shorten the text; only a width cuts it.
      int n = printC(scratch, scratchSize, "%0*d", (int)p, r.fraction);
      while (n < fmtField.precision) scratch[n++] = '0';
      scratch[n] = '\0';
      return CONV_OK;
    }
    case F_E: {
      // An era can change within a year, so the whole date has to be valid before it is looked up.
      int32_t rc = checkDate(r);
      if (rc != CONV_OK) return rc;
      if (!names || !names[CONV_NAME_ERA]) return CONV_NO_ERA_NAMES;
      int e = eraOf(r);
      if (e < 0) return CONV_ERA_RANGE;
      if (!names[CONV_NAME_ERA + e]) return CONV_NO_ERA_NAMES;
      // Kept for a later J field of the same format, which then counts the year within this era.
      r.era = (int16_t)e;
      *text = names[CONV_NAME_ERA + e];
      return CONV_OK;
    }
    case F_J: {
      if (!isSet(r.year)) return CONV_BAD_YEAR;
      // After an E field, 2024 in era 3 prints as 36. A J placed before the E still prints the
      // calendar year.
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

int32_t CONV_DateTimeToString(char *buffer, CONV_DateTime *record, int32_t size, const char *format,
                              const char *const *names, int32_t *fieldType, int32_t *fieldCount) {
  int32_t type = -1, count = 0;
  // Set ahead of the argument checks, so an early return reports -1 and 0.
  if (fieldType) *fieldType = type;
  if (fieldCount) *fieldCount = count;
  if (!buffer || !record || !format) return CONV_FAILED;
  if (size < 1) return CONV_TARGET_TOO_SMALL;
  CONV_DateTime copy;
  CONV_DateTime *r = record;
  // Writing the text would overwrite fields still to be read, so a record sharing memory with the
  // buffer is worked on as a copy.
  if (overlaps(buffer, (size_t)size, record, sizeof *record)) {
    copy = *record;
    r = &copy;
  }
  // Clears an era left by an earlier call, which would otherwise shift the year of a J field.
  r->era = CONV_NOT_SET;

  Writer out{buffer, (size_t)size - 1, 0};
  int32_t result = CONV_OK;
  const char *f = format;
  while (*f) {
    // A full buffer is an error only while some format remains, so text that fills it exactly
    // succeeds.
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
    // A '%' that starts no valid field is copied as it stands, and the characters after it follow
    // as ordinary text.
    if (f[0] != '%' || !parseField(f, &fmtField)) {
      out.buf[out.used++] = *f++;
      continue;
    }
    // Counted before the field is formatted, so after a failure the outputs describe the field
    // that failed.
    count++;
    type = fmtField.type;
    char scratch[32];
    const char *text = nullptr;
    result = formatField(fmtField, *r, names, scratch, sizeof scratch, &text);
    if (result != CONV_OK) break;
    if (!out.place(text, strlen(text), fmtField)) {
      // A fraction cut short has lost only trailing digits, so it gets a code of its own.
      result = fmtField.type == F_F ? CONV_TRUNCATION : CONV_TARGET_TOO_SMALL;
      break;
    }
    f += fmtField.length;
  }
  // One byte was held back from the room, so this index is inside the buffer even when the text is
  // full. Errors in the loop also end here, leaving the text built so far terminated.
  buffer[out.used] = '\0';
  if (fieldType) *fieldType = type;
  if (fieldCount) *fieldCount = count;
  return result;
}

// The year that prints widest: the record allows -32767 to 32767.
const int16_t kWidestYear = -32767;

// Measures by formatting a widest-case record with the real formatter, then adds 1 for the
// terminator. An E field or a text above 999 characters makes that fail, and *length stays 0.
int32_t CONV_CalcDateTimeLength(const char *format, const char *const *names, int32_t *length) {
  if (!length) return CONV_FAILED;
  *length = 0;
  if (!format) return CONV_TARGET_TOO_SMALL;
  // A sample whose day, month and marker names are the longest of their
  // groups; no era names, so an E field cannot be measured.
  const char *table[CONV_NAME_COUNT] = {};
  for (int32_t i = 0; i < CONV_NAME_ERA; i++) table[i] = nameAt(names, i);
  // sample is the place within the group that the record below selects: month 10 is index 9, and
  // hour 23 takes the second marker.
  struct Group {
    int32_t first, count, sample;
  } groups[] = {{CONV_NAME_DAY, 7, 0},
                {CONV_NAME_SHORT_DAY, 7, 0},
                {CONV_NAME_MONTH, 12, 9},
                {CONV_NAME_SHORT_MONTH, 12, 9},
                {CONV_NAME_AM, 2, 1}};
  for (const Group &g : groups) {
    // Puts the longest name where the sample will look it up. With the built-in names Wednesday
    // lands in Sunday's place and September in October's.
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
  if (CONV_DateTimeToString(buf, &sample, sizeof buf, format, table, nullptr, nullptr) != CONV_OK)
    return CONV_TARGET_TOO_SMALL;
  *length = (int32_t)strlen(buf) + 1;
  return CONV_OK;
}

namespace {

// Drops the sign and keeps the lowest digits, so a number cannot outgrow its columns: 12024 with
// modulus 10000 gives 2024. Widening before the negation covers INT32_MIN, whose positive value
// does not fit in int32.
inline int lowDigits(int32_t v, int32_t modulus) {
  return (int)((v < 0 ? -(int64_t)v : v) % modulus);
}

void setFieldOutputs(int32_t *fieldType, int32_t *fieldCount, int32_t type, int32_t count) {
  if (fieldType) *fieldType = type;
  if (fieldCount) *fieldCount = count;
}

}  // namespace

int32_t CONV_DateTimeToODBCTSString(char *buffer, CONV_DateTime *record, int32_t size,
                                    int32_t *fieldType, int32_t *fieldCount) {
  if (!buffer || !record) return CONV_FAILED;
  // The full text takes 29 characters and the terminator. A shorter buffer goes through the
  // general formatter, which checks ranges and reports what did not fit: size 25 leaves four
  // fraction digits and returns CONV_TRUNCATION.
  if (size < 30)
    return CONV_DateTimeToString(buffer, record, size, "%04Z-%02M-%02D %02H:%02I:%02S.%-9.9F",
                                 nullptr, fieldType, fieldCount);
  char fraction[16];
  int32_t p = record->precision;
  // Precision 3 and fraction 45 become 045000000. Without a precision from 1 to 9 the fraction is
  // taken as a count of nine digits, giving 000000045.
  if (p >= 1 && p <= 9) {
    int n = printC(fraction, sizeof fraction, "%0*d", (int)p,
                   lowDigits(record->fraction, powerOf10(p)));
    while (n < 9) fraction[n++] = '0';
    fraction[n] = '\0';
  } else {
    printC(fraction, sizeof fraction, "%09d", lowDigits(record->fraction, 1000000000));
  }
  // There is no range check on this path: a value outside its range shows its low digits and the
  // call returns CONV_OK. The fields are read as arguments before anything is written, so the
  // buffer may share memory with the record.
  printC(buffer, 30, "%04d-%02d-%02d %02d:%02d:%02d.%s", lowDigits(record->year, 10000),
         lowDigits(record->month, 100), lowDigits(record->day, 100), lowDigits(record->hour, 100),
         lowDigits(record->minute, 100), lowDigits(record->second, 100), fraction);
  setFieldOutputs(fieldType, fieldCount, F_F, 7);
  return CONV_OK;
}

int32_t CONV_DateTimeToODBCTimeString(char *buffer, CONV_DateTime *record, int32_t size,
                                      int32_t *fieldType, int32_t *fieldCount) {
  if (!buffer || !record) return CONV_FAILED;
  // Eight characters and the terminator need 9 bytes; with less, the general formatter writes what
  // fits and returns the error.
  if (size < 9)
    return CONV_DateTimeToString(buffer, record, size, "%02H:%02I:%02S", nullptr, fieldType,
                                 fieldCount);
  printC(buffer, 9, "%02d:%02d:%02d", lowDigits(record->hour, 100), lowDigits(record->minute, 100),
         lowDigits(record->second, 100));
  setFieldOutputs(fieldType, fieldCount, F_S, 3);
  return CONV_OK;
}

int32_t CONV_DateTimeToODBCDateString(char *buffer, CONV_DateTime *record, int32_t size,
                                      int32_t *fieldType, int32_t *fieldCount) {
  if (!buffer || !record) return CONV_FAILED;
  // Ten characters and the terminator need 11 bytes.
  if (size < 11)
    return CONV_DateTimeToString(buffer, record, size, "%04Z-%02M-%02D", nullptr, fieldType,
                                 fieldCount);
  printC(buffer, 11, "%04d-%02d-%02d", lowDigits(record->year, 10000),
         lowDigits(record->month, 100), lowDigits(record->day, 100));
  // Reports what the general formatter would: the last field is the day, the third of three.
  setFieldOutputs(fieldType, fieldCount, F_D, 3);
  return CONV_OK;
}

// Looks only at fields that are set, so a record holding just a time passes. The first problem
// found decides the code.
int32_t CONV_CheckDateTime(const CONV_DateTime *record) {
  if (!record) return CONV_FAILED;
  const CONV_DateTime &r = *record;
  if (isSet(r.day) && (r.day < 1 || r.day > 31)) return CONV_BAD_DAY;
  if (isSet(r.month) && (r.month < 1 || r.month > 12)) return CONV_BAD_MONTH;
  if (impossibleDay(r)) return CONV_BAD_DAY;
  if (isSet(r.hour) && (r.hour < 0 || r.hour > 24)) return CONV_BAD_HOUR24;
  if (isSet(r.minute) && (r.minute < 0 || r.minute > 59)) return CONV_BAD_MINUTE;
  if (isSet(r.second) && (r.second < 0 || r.second > 59)) return CONV_BAD_SECOND;
  // Hour 24 is allowed only as the end of the day: 24:00:00 passes, 24:00:01 does not. Unset
  // minutes or seconds do not count against it.
  if (r.hour == 24 && ((isSet(r.minute) && r.minute != 0) || (isSet(r.second) && r.second != 0)))
    return CONV_BAD_HOUR24;
  if (isSet(r.precision) && (r.precision < 1 || r.precision > 9)) return CONV_BAD_FRACTION_BASE;
  if (isSet(r.fraction)) {
    // At precision 3 the fraction must be below 1000; without a precision nine digits are allowed.
    // The check above keeps powerOf10 within its limit.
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
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  // Sunday is 0. For 1 March 2024 the sum is 1 + 9 + 2024 + 506 - 20 + 5 = 2525, which leaves 5, a
  // Friday.
  int32_t w = (d + (13 * m + 8) / 5 + y + y / 4 - y / 100 + y / 400) % 7;
  // A negative year can leave a negative remainder; adding 7 brings it back to 0 to 6, the range
  // the day names are indexed by.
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
    // All digits in a row are taken, so adjacent numbers need widths: "%H%I" on 1230 reads 1230 as
    // the hour and fails its range check.
    if (fmtField.width < 0) {
      long v = strtol_l(t, &end, 10, loc);
      if (end == t) return CONV_SCAN_MISMATCH;
      t = end;
      *value = v;
      return CONV_OK;
    }
    size_t w = (size_t)fmtField.width;
    // Text shorter than the width is refused before memcpy could read past its end.
    if (strnlen(t, w) < w) return CONV_FORMAT_LEFT;
    char window[1000];
    memcpy(window, t, w);
    window[w] = '\0';
    long v = strtol_l(window, &end, 10, loc);
    // strtol skips leading blanks, but whatever follows the digits is refused: " 5" passes and "5
    // " does not. t moves only on success.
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
      // Without a width the first name that begins the text wins, so where one name is the start
      // of another, the earlier entry is taken.
      if (fmtField.width < 0) {
        if (strncmp(t, nm, len) == 0) {
          t += len;
          *index = i;
          return CONV_OK;
        }
        continue;
      }
      if (len > w) continue;
      // With '-' the name is expected at the left of the window, otherwise at the right: Monday in
      // a width of 9 is compared from the fourth character. The padding is not compared, and the
      // whole window is consumed.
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
    // Leading blanks are accepted only without a flag, trailing ones in either case.
    if (fmtField.flag == 0)
      while (b < e && *b == ' ') b++;
    while (e > b && e[-1] == ' ') e--;
    if (b == e) return CONV_SCAN_MISMATCH;
    int64_t v = 0;
    int digits = 0;
    for (const char *p = b; p < e; p++) {
      if (!isDigit(*p)) return CONV_SCAN_MISMATCH;
      // v stops growing once it reaches 10^9, so a window of up to 999 characters cannot overflow
      // it, and such a value fails the limit test below.
      if (v < 1000000000) v = v * 10 + (*p - '0');
      digits++;
    }
    // Missing digits count as trailing zeros: 5 at precision 3 becomes 500.
    for (; digits < precision; digits++) v *= 10;
    if (v >= powerOf10(precision)) return CONV_BAD_FRACTION;
    t += w;
    *value = (int32_t)v;
    return CONV_OK;
  }
};

// The lower bound is exclusive, so a scanned year can never equal the unset mark.
inline bool fitsYear(long v) { return v > CONV_NOT_SET && v <= INT16_MAX; }

// Turns an era year into a calendar year.
int32_t eraYearToYear(CONV_DateTime &r) {
  // Without an era the year is already a calendar year and stays as it is.
  if (!isSet(r.era) || !isSet(r.year)) return CONV_OK;
  int e = r.era, y = r.year;
  bool dated = isSet(r.month) && isSet(r.day);
  int md = dated ? r.month * 100 + r.day : 0;
  // The last year of each era, so 45 in era 0 means 1867 + 45 = 1912. The latest era has no end
  // here; fitsYear below limits it.
  static const int maxYear[4] = {45, 15, 64, INT16_MAX};
  if (y < 1 || y > maxYear[e]) return CONV_BAD_YEAR;
  // Year 1 begins on the era's first day, so 7 January of year 1 in era 3 is refused. This needs
  // both month and day; otherwise only the year is tested.
  if (dated && y == 1 && md < kEras[e].month * 100 + kEras[e].day) return CONV_BAD_YEAR;
  // Era 0 runs to 30 July of its year 45, and era 2 to 7 January of its year 64.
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
      // Rows follow the order of FieldType; those for F and Q only hold the place, as these types
      // have cases of their own.
      static const Rule rules[] = {
          {&CONV_DateTime::day, 1, 31, CONV_BAD_DAY},        // D
          {nullptr, 0, 0, 0},                                // F
          {&CONV_DateTime::hour, 0, 24, CONV_BAD_HOUR24},    // H
          {&CONV_DateTime::minute, 0, 59, CONV_BAD_MINUTE},  // I
          {&CONV_DateTime::month, 1, 12, CONV_BAD_MONTH},    // M
          {&CONV_DateTime::hour, 1, 12, CONV_BAD_HOUR12},    // P
          {nullptr, 0, 0, 0},                                // Q
          {&CONV_DateTime::second, 0, 59, CONV_BAD_SECOND},  // S
      };
      const Rule &rule = rules[fmtField.type];
      // A target is filled once. H and P share the hour, so a format with both returns CONV_RESCAN
      // at the second.
      if (isSet(r.*rule.field)) return CONV_RESCAN;
      if ((rc = sc.number(fmtField, &v)) != CONV_OK) return rc;
      if (v < rule.lo || v > rule.hi) return rule.code;
      r.*rule.field = (int16_t)v;
      if (fmtField.type == F_P) *hourFromP = true;
      return CONV_OK;
    }
    case F_Q:
      // The marker is only noted here, because it may stand before the hour it applies to.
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
      rc = sc.name(fmtField, fmtField.type == F_V ? CONV_NAME_MONTH : CONV_NAME_SHORT_MONTH, 12,
                   &idx);
      if (rc != CONV_OK) return rc;
      r.month = (int16_t)(idx + 1);
      return CONV_OK;
    case F_Y:
    case F_Z:
      if (isSet(r.year)) return CONV_RESCAN;
      if ((rc = sc.number(fmtField, &v)) != CONV_OK) return rc;
      // Past the int32 range no base brings a year back into range.
      if (v < INT32_MIN || v > INT32_MAX) return CONV_BAD_YEAR;
      // The base is added whatever the number of digits: 24 with base 2000 gives 2024.
      if (fmtField.type == F_Y) v += yearBase;
      if (!fitsYear(v)) return CONV_BAD_YEAR;
      r.year = (int16_t)v;
      return CONV_OK;
    case F_E:
      // The era has to come before its year; an E after any year field returns CONV_RESCAN.
      if (isSet(r.era) || isSet(r.year)) return CONV_RESCAN;
      if (!sc.names || !sc.names[CONV_NAME_ERA]) return CONV_NO_ERA_NAMES;
      if ((rc = sc.name(fmtField, CONV_NAME_ERA, 4, &idx)) != CONV_OK) return rc;
      r.era = (int16_t)idx;
      return CONV_OK;
    case F_J:
      if (isSet(r.year)) return CONV_RESCAN;
      if (!sc.names || !sc.names[CONV_NAME_FIRST_YEAR]) return CONV_NO_FIRST_YEAR;
      // A failed name leaves the text position alone, so the number below reads the same
      // characters.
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
  // The record is cleared before the text is read, so text lying in the record's memory is copied
  // first.
  if (overlaps(text, textLen + 1, record, sizeof *record)) {
    if (textLen >= (size_t)INT32_MAX) return CONV_NO_MEMORY;
    copy = (char *)MMFLAT_New((int32_t)textLen + 1, MM_AT(nullptr));
    if (!copy) return CONV_NO_MEMORY;
    memcpy(copy, text, textLen + 1);
    text = copy;
  }
  CONV_DateTime &r = *record;
  // The precision is input, used to scale a fraction read with a width, so it survives the reset.
  // The other fields start unset, which is how scanField notices a repeated one.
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
    // Literal characters, blanks included, must match exactly. A '%' that starts no valid field is
    // compared this way too.
    if (*f != *sc.t) {
      result = CONV_SCAN_MISMATCH;
      break;
    }
    f++;
    sc.t++;
  }
  if (result == CONV_OK) {
    // Applied once the text is read, when hour and marker are both known. Hour 3 with the second
    // marker becomes 15, 12 stays 12, and an hour read by H is not shifted.
    if (hourFromP && markerSeen && marker == 1 && r.hour >= 1 && r.hour <= 11) r.hour += 12;
    result = eraYearToYear(r);
  }
  if (result == CONV_OK && r.hour == 24 &&
      ((isSet(r.minute) && r.minute != 0) || (isSet(r.second) && r.second != 0)))
    result = CONV_BAD_HOUR24;
  // Has to follow the era conversion, since 29 February depends on the calendar year.
  if (result == CONV_OK && impossibleDay(r)) result = CONV_BAD_DAY;
  if (result == CONV_OK) {
    // Leftover text or format is reported last, so a bad value takes precedence. The record then
    // holds what was read.
    if (*sc.t && !*f)
      result = CONV_SOURCE_LEFT;
    else if (*f && !*sc.t)
      result = CONV_FORMAT_LEFT;
  }
  // The scanner points into the copy, so it is released only after the leftover test.
  if (copy) MMFLAT_Free(copy, MM_AT(nullptr));
  setFieldOutputs(fieldType, fieldCount, type, count);
  return result;
}
